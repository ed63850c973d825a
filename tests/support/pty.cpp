/*
 * Opens the master side of a pseudo-terminal, unlocks its slave side and sets the size before the
 * caller learns the slave's name.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

bool OpenPty(int rows, int columns, Pty& pty) {
  pty = Pty{};
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    close(master);
    return false;
  }
  SetPtySize(master, rows, columns);
  // Set only once nothing can fail, so a false return leaves master at -1.
  pty.master = master;
  pty.slaveName = name;
  return true;
}

void SetPtySize(int master, int rows, int columns) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  ioctl(master, TIOCSWINSZ, &ws);
}
