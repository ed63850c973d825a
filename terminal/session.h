// The terminal session: raw mode, the alternate screen, the way back to the terminal as it was
// found, the signals, and the capture of standard error while the screen is ours.
//
// The restore is armed before anything is changed and runs on every way out: the normal end, a
// lost terminal or ended input, every signal whose default ends the process, and the crash
// signals (re-raised afterwards). It is safe in a signal handler and never blocks: it writes
// through the non-blocking descriptor and gives up on a terminal that takes nothing. SIGTSTP
// leaves the screen; SIGCONT and SIGWINCH are noted for the main loop, which is woken through a
// pipe. Standard error goes to a pipe that is drained into a ring of its last bytes, shown after
// a crash; SIGXFSZ is ignored, so that a file-size limit is an error of the write.
#pragma once

#include <cstddef>
#include <string_view>

// Everything the handlers noted since the last call.
struct SessionEvents {
  bool stop = false;
  bool resized = false;
  bool continued = false;
};

// Work that must be done before a signal ends the program (async-signal-safe), such as
// removing a half-written file.
void SessionSetSignalCleanup(void (*cleanup)());
// Called after the cleanup with the signal's name ("SIGTERM") to record the end elsewhere
// (async-signal-safe); for a signal that ends the program it takes the place of the line the
// session writes itself.
void SessionSetSignalNote(void (*note)(const char* signalName));
// Saves the modes of the terminal on ttyFd, makes the wake pipe and the standard-error capture
// and installs the handlers. Returns 0, or the errno of what could not be made.
int SessionStart(int ttyFd);
// The same for a caller on a network connection `fd` (or a board's pseudo-terminal, which is
// put in raw mode as a terminal is): the restore written without the CAN in front, which BBS
// clients draw as a glyph.
int SessionStartOnConnection(int fd);
// The same for plain mode, whose text is ordinary lines on standard input and output: nothing
// of the terminal is changed and standard error stays as it is; the handlers only run the
// clean-up and say on a line of its own (after the half-typed answer) why the program ended.
// Job control and a closed pipe keep their default actions.
void SessionStartPlain();
// The non-blocking descriptor through which the restore is written.
void SessionSetOutput(int writeFd);
// Flags to put back on fd after the restore, when the output had to make the terminal's own
// descriptor non-blocking (-1: nothing to put back).
void SessionSetFlagsToRestore(int fd, int flags);
// The bytes that put the terminal's modes, colours, palette and cursor back (at most 255).
void SessionSetRestore(std::string_view bytes);
void SessionEnterRawMode();
// The alternate screen is shown (the restore leaves it) or not.
void SessionSetAltScreen(bool shown);
bool SessionAltScreen();
bool SessionArmed();
// Puts the terminal back as it was found. Safe in a signal handler.
void SessionRestore();

int SessionWakeFd();
int SessionCaptureFd();
// Moves what libraries wrote to standard error into the ring.
void SessionDrainCapture();
SessionEvents SessionTakeEvents();
// Stops the process for SIGTSTP with the terminal restored; back in raw mode when continued.
void SessionSuspend();
// Writes a message to the original standard error, without blocking on a stalled terminal.
void SessionWriteError(std::string_view message);
// Writes all of `text` to `fd`, waiting as long as it takes; stops at the first error.
void WriteAll(int fd, std::string_view text);
// Whether two descriptors are open on the same file (or the same device).
bool SameFile(int a, int b);
// Gives back standard error, removes the handlers and closes the pipes.
void SessionEnd();
