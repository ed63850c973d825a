// A pseudo-terminal the test holds: its master side open, the slave's name to open where the
// program under test runs.
#pragma once

#include <string>

struct Pty {
  int master = -1;  // non-blocking off, close-on-exec, not the test's controlling terminal
  std::string slaveName;
};

// Opens a pseudo-terminal of rows × columns; false (and master -1) when that failed.
bool OpenPty(int rows, int columns, Pty& pty);
// Tells the terminal of `master` its new size.
void SetPtySize(int master, int rows, int columns);
