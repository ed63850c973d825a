#include "terminal/session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t CaptureBytes = 4096;
constexpr std::size_t RestoreBytes = 256;

// Everything the signal handlers read, set up before they are installed. Only what the
// handlers need lives here; the rest of the back end is the back end's own.
struct SignalShared {
  volatile sig_atomic_t armed = 0;        // the terminal is in our modes
  volatile sig_atomic_t inAltScreen = 0;  // the alternate screen is shown
  volatile sig_atomic_t resized = 0;
  volatile sig_atomic_t stopRequested = 0;
  volatile sig_atomic_t continued = 0;
  int ttyFd = -1;           // -1 on a network connection: no terminal modes to set
  bool cancelFirst = true;  // the restore begins with CAN (not on a BBS client, which draws it)
  int writeFd = -1;         // non-blocking, on the same terminal
  int flagsFd = -1;         // a descriptor made non-blocking for the output, and its flags before
  int flags = -1;
  int errFd = 2;               // the original standard error
  bool errOnTerminal = false;  // it is the same terminal: messages go through writeFd
  int wakeRead = -1;
  int wakeWrite = -1;
  struct termios original {};
  char restore[RestoreBytes] = {};
  std::size_t restoreLength = 0;
  // The last bytes libraries wrote to standard error, oldest first from captureStart.
  char capture[CaptureBytes] = {};
  std::size_t captureStart = 0;
  std::size_t captureLength = 0;
  int captureRead = -1;
  bool plain = false;  // plain mode: no terminal modes, standard error left alone
};

SignalShared shared;
void (*signalCleanup)() = nullptr;
void (*signalNote)(const char* signalName) = nullptr;

// Writes without ever blocking for long: gives up when a non-blocking descriptor is full.
void SafeWrite(int fd, const char* data, std::size_t n) {
  int again = 0;
  while (n > 0 && fd >= 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN && ++again < 3) continue;
    if (w <= 0) return;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

void SafeWriteText(int fd, const char* text) {
  SafeWrite(fd, text, std::strlen(text));
}

int MessageFd() {
  return shared.errOnTerminal && shared.writeFd >= 0 ? shared.writeFd : shared.errFd;
}

struct SignalName {
  int number;
  const char* name;
};

// Signals whose default ends the process: the terminal is restored, a line names the signal,
// and the process ends with 128 + its number.
constexpr std::array<SignalName, 15> TerminatingSignals = {{
    {SIGTERM, "SIGTERM"},
    {SIGHUP, "SIGHUP"},
    {SIGINT, "SIGINT"},
    {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"},
    {SIGALRM, "SIGALRM"},
    {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},
    {SIGIO, "SIGIO"},
    {SIGPWR, "SIGPWR"},
    {SIGXCPU, "SIGXCPU"},
    {SIGSYS, "SIGSYS"},
    {SIGTRAP, "SIGTRAP"},
    {SIGSTKFLT, "SIGSTKFLT"},
}};

// Faults of the program itself: restored, then the signal raised again with its default action.
constexpr std::array<SignalName, 5> CrashSignals = {{
    {SIGSEGV, "SIGSEGV"},
    {SIGABRT, "SIGABRT"},
    {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},
}};

const char* NameOfSignal(int sig) {
  const char* name = "a real-time signal";
  for (const SignalName& s : TerminatingSignals) {
    if (s.number == sig) name = s.name;
  }
  for (const SignalName& s : CrashSignals) {
    if (s.number == sig) name = s.name;
  }
  return name;
}

void WriteSignalMessage(const char* what, int sig) {
  const char* name = NameOfSignal(sig);
  const int fd = MessageFd();
  // In plain mode the signal usually comes from the keyboard in the middle of an answer line.
  if (shared.plain) SafeWriteText(fd, "\n");
  SafeWriteText(fd, "halcyon: ");
  SafeWriteText(fd, what);
  SafeWriteText(fd, shared.plain && sig == SIGINT ? "Ctrl-C" : name);
  SafeWriteText(fd, "\n");
}

// Shows what libraries wrote to standard error: the kept bytes, then what the pipe still holds.
void ShowCapturedErrors() {
  const int fd = MessageFd();
  for (std::size_t i = 0; i < shared.captureLength; ++i) {
    SafeWrite(fd, &shared.capture[(shared.captureStart + i) % CaptureBytes], 1);
  }
  char buf[512];
  if (shared.captureRead < 0) return;
  for (;;) {
    ssize_t n = ::read(shared.captureRead, buf, sizeof buf);
    if (n <= 0) break;
    SafeWrite(fd, buf, static_cast<std::size_t>(n));
  }
}

void OnTerminatingSignal(int sig) {
  SessionRestore();
  if (signalCleanup) signalCleanup();
  if (signalNote) {
    signalNote(NameOfSignal(sig));
  } else {
    WriteSignalMessage("ended by ", sig);
  }
  _exit(128 + sig);
}

void OnCrashSignal(int sig) {
  SessionRestore();
  if (signalCleanup) signalCleanup();
  if (shared.errFd != 2) dup2(shared.errFd, 2);
  ShowCapturedErrors();
  WriteSignalMessage("crashed with ", sig);
  if (signalNote) signalNote(NameOfSignal(sig));
  signal(sig, SIG_DFL);
  raise(sig);
}

void Wake() {
  const char b = 0;
  int saved = errno;
  if (shared.wakeWrite >= 0) {
    ssize_t r = ::write(shared.wakeWrite, &b, 1);
    (void)r;
  }
  errno = saved;
}

void OnWinch(int) {
  shared.resized = 1;
  Wake();
}
void OnTstp(int) {
  shared.stopRequested = 1;
  Wake();
}
void OnCont(int) {
  shared.continued = 1;
  Wake();
}

alignas(16) char alternateStack[64 * 1024];

void Install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

void InstallHandlers() {
  stack_t ss{};
  ss.ss_sp = alternateStack;
  ss.ss_size = sizeof alternateStack;
  sigaltstack(&ss, nullptr);
  for (const SignalName& s : TerminatingSignals) Install(s.number, OnTerminatingSignal, 0);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Install(sig, OnTerminatingSignal, 0);
  for (const SignalName& s : CrashSignals) {
    Install(s.number, OnCrashSignal, SA_ONSTACK | SA_NODEFER);
  }
  Install(SIGWINCH, OnWinch, SA_RESTART);
  Install(SIGTSTP, OnTstp, SA_RESTART);
  Install(SIGCONT, OnCont, SA_RESTART);
  Install(SIGPIPE, SIG_IGN, 0);
  Install(SIGXFSZ, SIG_IGN, 0);
}

void InstallPlainHandlers() {
  for (const SignalName& s : TerminatingSignals) Install(s.number, OnTerminatingSignal, 0);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Install(sig, OnTerminatingSignal, 0);
  for (const SignalName& s : CrashSignals) Install(s.number, OnCrashSignal, SA_NODEFER);
  Install(SIGXFSZ, SIG_IGN, 0);
}

void RemoveHandlers() {
  for (const SignalName& s : TerminatingSignals) signal(s.number, SIG_DFL);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signal(sig, SIG_DFL);
  for (const SignalName& s : CrashSignals) signal(s.number, SIG_DFL);
  signal(SIGWINCH, SIG_DFL);
  signal(SIGTSTP, SIG_DFL);
  signal(SIGCONT, SIG_DFL);
}

struct termios RawMode(const struct termios& t) {
  struct termios raw = t;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

void SessionSetSignalCleanup(void (*cleanup)()) {
  signalCleanup = cleanup;
}

void SessionSetSignalNote(void (*note)(const char* signalName)) {
  signalNote = note;
}

namespace {

int StartOn(int fd, bool terminal, bool cancelFirst) {
  struct termios original {};
  if (terminal && tcgetattr(fd, &original) != 0) return errno ? errno : ENOTTY;
  shared.ttyFd = terminal ? fd : -1;
  shared.cancelFirst = cancelFirst;
  shared.writeFd = fd;
  shared.original = original;
  shared.armed = 0;
  shared.inAltScreen = 0;
  shared.resized = 0;
  shared.stopRequested = 0;
  shared.continued = 0;
  shared.captureStart = shared.captureLength = 0;
  shared.restoreLength = 0;
  shared.flagsFd = -1;
  shared.plain = false;

  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
  shared.wakeRead = wake[0];
  shared.wakeWrite = wake[1];

  // Standard error goes to a pipe while the terminal is ours.
  shared.errOnTerminal = SameFile(2, fd) && (!terminal || isatty(2));
  int capture[2];
  if (pipe2(capture, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    CloseFd(shared.wakeRead);
    CloseFd(shared.wakeWrite);
    return error;
  }
  const int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved >= 0) {
    shared.errFd = saved;
    dup2(capture[1], 2);
    shared.captureRead = capture[0];
  } else {
    ::close(capture[0]);
  }
  ::close(capture[1]);
  InstallHandlers();
  return 0;
}

}  // namespace

int SessionStart(int ttyFd) {
  return StartOn(ttyFd, true, true);
}

int SessionStartOnConnection(int fd) {
  // A board may run the door on a pseudo-terminal of its own: that one is put in raw mode.
  return StartOn(fd, isatty(fd) != 0, false);
}

void SessionStartPlain() {
  shared.ttyFd = -1;
  shared.writeFd = -1;
  shared.errFd = 2;
  shared.errOnTerminal = false;
  shared.armed = 0;
  shared.inAltScreen = 0;
  shared.restoreLength = 0;
  shared.captureStart = shared.captureLength = 0;
  shared.flagsFd = -1;
  shared.plain = true;
  InstallPlainHandlers();
}

void SessionSetOutput(int writeFd) {
  shared.writeFd = writeFd;
}

void SessionSetFlagsToRestore(int fd, int flags) {
  shared.flags = flags;
  shared.flagsFd = flags >= 0 ? fd : -1;
}

void SessionSetRestore(std::string_view bytes) {
  // Written whole before the handlers can read it: the handlers take its length last.
  shared.restoreLength = 0;
  const std::size_t n = std::min(bytes.size(), RestoreBytes);
  std::memcpy(shared.restore, bytes.data(), n);
  shared.restoreLength = n;
}

void SessionEnterRawMode() {
  if (shared.ttyFd >= 0) {
    struct termios raw = RawMode(shared.original);
    tcsetattr(shared.ttyFd, TCSANOW, &raw);
  }
  shared.armed = 1;
}

void SessionSetAltScreen(bool shown) {
  shared.inAltScreen = shown ? 1 : 0;
}

bool SessionAltScreen() {
  return shared.inAltScreen != 0;
}

bool SessionArmed() {
  return shared.armed != 0;
}

void SessionRestore() {
  if (!shared.armed) return;
  shared.armed = 0;
  // CAN first: it ends an escape sequence that a frame cut short may have left open.
  if (shared.cancelFirst) SafeWrite(shared.writeFd, "\x18", 1);
  SafeWrite(shared.writeFd, shared.restore, shared.restoreLength);
  if (shared.inAltScreen) SafeWriteText(shared.writeFd, "\x1b[?1049l");
  shared.inAltScreen = 0;
  if (shared.ttyFd >= 0) tcsetattr(shared.ttyFd, TCSANOW, &shared.original);
  if (shared.flagsFd >= 0) fcntl(shared.flagsFd, F_SETFL, shared.flags);
}

int SessionWakeFd() {
  return shared.wakeRead;
}

int SessionCaptureFd() {
  return shared.captureRead;
}

void SessionDrainCapture() {
  if (shared.captureRead < 0) return;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(shared.captureRead, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (shared.captureLength < CaptureBytes) {
        shared.capture[(shared.captureStart + shared.captureLength++) % CaptureBytes] = buf[i];
      } else {
        shared.capture[shared.captureStart] = buf[i];
        shared.captureStart = (shared.captureStart + 1) % CaptureBytes;
      }
    }
  }
}

SessionEvents SessionTakeEvents() {
  SessionEvents e;
  if (!shared.stopRequested && !shared.continued && !shared.resized) return e;
  char buf[64];
  while (shared.wakeRead >= 0 && ::read(shared.wakeRead, buf, sizeof buf) > 0) {
  }
  e.stop = shared.stopRequested != 0;
  e.continued = shared.continued != 0;
  e.resized = shared.resized != 0;
  shared.stopRequested = 0;
  shared.continued = 0;
  shared.resized = 0;
  return e;
}

void SessionSuspend() {
  SessionRestore();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  // Running again.
  Install(SIGTSTP, OnTstp, SA_RESTART);
  shared.continued = 0;
  SessionEnterRawMode();
}

void SessionWriteError(std::string_view message) {
  SafeWrite(MessageFd(), message.data(), message.size());
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t w = ::write(fd, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(w));
  }
}

void SessionEnd() {
  RemoveHandlers();
  if (shared.errFd != 2) {
    dup2(shared.errFd, 2);
    ::close(shared.errFd);
    shared.errFd = 2;
  }
  CloseFd(shared.captureRead);
  CloseFd(shared.wakeRead);
  CloseFd(shared.wakeWrite);
}

bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}
