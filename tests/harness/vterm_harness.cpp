#include "tests/harness/vterm_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "tests/support/child_process.h"
#include "tests/support/pty.h"

extern char** environ;

struct VtermHarness::State {
  int master = -1;
  bool masterGone = false;  // the program has ended and its terminal output is all read
  int inputPipe = -1;       // write end of standard input when it is a pipe
  int outputPipe = -1;      // read end of standard output when it is a pipe
  int errorPipe = -1;       // read end of standard error when it is a pipe
  pid_t pid = -1;           // the session leader standing in for a shell
  pid_t programPid = -1;    // the program itself
  // Set once pid has been waited for; from then on the pids may belong to other processes and must
  // not be signalled.
  bool reaped = false;
  ExitStatus exitStatus;
  SpawnOptions options;

  std::string errorOutput;
  std::string output;

  // The throttled reader: bytes it may read now, and when that was worked out.
  double readCredit = 0;
  std::chrono::steady_clock::time_point creditAt{};

  // How many bytes the throttled reader may read now; when none, the milliseconds until it may.
  std::size_t ReadAllowance(int& waitMs);
};

namespace {

using Clock = std::chrono::steady_clock;

// Copes with short writes and with a non-blocking descriptor: a full one is polled for room and
// tried again, while any other error drops the rest.
void WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (w <= 0) return;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

// A token bucket: credit grows with the time since the last call, up to burst, and Pump takes off
// what it reads. At 9600 bytes a second piece is 9.6; with a credit of 3.6 the result is 0 and
// waitMs is 1 (6 bytes take 0.625 ms, rounded up).
std::size_t VtermHarness::State::ReadAllowance(int& waitMs) {
  waitMs = 0;
  const long rate = options.readBytesPerSecond;
  if (rate <= 0) return std::numeric_limits<std::size_t>::max();
  // A link carries nothing for the time nobody reads: at most 10 ms of credit builds up, and
  // reads come in pieces of about a millisecond's worth.
  const double burst = std::max(64.0, rate / 100.0);
  // The floor of 1 matters below 1000 bytes a second: a fraction of a byte would pass the test, be
  // cut to 0 by the cast and leave waitMs at 0.
  const double piece = std::max(1.0, rate / 1000.0);
  const auto now = Clock::now();
  readCredit =
      std::min(burst, readCredit + rate * std::chrono::duration<double>(now - creditAt).count());
  creditAt = now;
  if (readCredit >= piece) return static_cast<std::size_t>(readCredit);
  waitMs = std::max(1, static_cast<int>(std::ceil((piece - readCredit) * 1000.0 / rate)));
  return 0;
}

VtermHarness::VtermHarness() : s_(std::make_unique<State>()) {}

VtermHarness::~VtermHarness() {
  // For looking into a failure: HARNESS_DUMP names a file that gets every byte the program
  // wrote to the terminal.
  if (const char* dump = std::getenv("HARNESS_DUMP")) {
    if (FILE* f = std::fopen(dump, "wb")) {
      std::fwrite(TerminalBytes().data(), 1, TerminalBytes().size(), f);
      std::fclose(f);
    }
  }
  // Start sets programPid before pid, so this test covers both; kill with -1 would signal every
  // process it may. Only the leader is our direct child, so only it is waited for.
  if (s_->pid > 0 && !s_->reaped) {
    kill(s_->programPid, SIGKILL);
    kill(s_->pid, SIGKILL);
    int st = 0;
    waitpid(s_->pid, &st, 0);
  }
  for (int fd : {s_->master, s_->inputPipe, s_->outputPipe, s_->errorPipe}) {
    if (fd >= 0) close(fd);
  }
}

bool VtermHarness::Start(const std::string& program, const SpawnOptions& options) {
  State& st = *s_;
  st.options = options;
  ScreenOptions screen;
  screen.rows = options.rows;
  screen.columns = options.columns;
  screen.answerPaletteQueries = options.answerPaletteQueries;
  screen.palette = options.palette;
  Reset(screen);
  SetAnswering(options.answerQueries);
  SetAnswerSink([&st](std::string_view answer) {
    if (st.master >= 0) WriteAll(st.master, answer.data(), answer.size());
  });
  if (options.honourResizeRequests) {
    HonourResizeRequests([&st](int rows, int columns) { SetPtySize(st.master, rows, columns); });
  }
  st.readCredit = 0;
  st.creditAt = Clock::now();

  Pty pty;
  if (!OpenPty(options.rows, options.columns, pty)) return false;
  st.master = pty.master;
  const char* slaveName = pty.slaveName.c_str();

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (options.stdinFromPipe && pipe2(in, O_CLOEXEC) != 0) return false;
  if (options.stdoutToPipe && pipe2(out, O_CLOEXEC) != 0) return false;
  if (!options.stderrToTerminal && pipe2(err, O_CLOEXEC) != 0) return false;

  // The environment: a small base, then the options' changes.
  ChildCommand command = MakeChildCommand(
      program, options.args, {"TERM=xterm-256color", "COLORTERM=truecolor"}, options.env);

  // As under a shell: a session leader that holds the terminal, and the program in its own
  // foreground process group below it (so that job-control stops work), reporting back the
  // program's pid and passing on how it ended.
  int pidPipe[2];
  if (pipe2(pidPipe, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    setsid();
    int slave = open(slaveName, O_RDWR);
    if (slave < 0) _exit(127);
    ioctl(slave, TIOCSCTTY, 0);
    pid_t child = fork();
    if (child < 0) _exit(127);
    if (child == 0) {
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(slave, getpid());
      dup2(options.stdinFromPipe ? in[0] : slave, 0);
      dup2(options.stdoutToPipe ? out[1] : slave, 1);
      dup2(options.stderrToTerminal ? slave : err[1], 2);
      if (slave > 2) close(slave);
      ExecChild(command, options.workingDirectory);
    }
    setpgid(child, child);
    close(slave);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) close(fd);
    }
    ssize_t w = write(pidPipe[1], &child, sizeof child);
    (void)w;
    signal(SIGHUP, SIG_IGN);
    int ws = 0;
    while (waitpid(child, &ws, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(ws)) {
      rlimit none{0, 0};
      setrlimit(RLIMIT_CORE, &none);
      signal(WTERMSIG(ws), SIG_DFL);
      kill(getpid(), WTERMSIG(ws));
    }
    _exit(WIFEXITED(ws) ? WEXITSTATUS(ws) : 127);
  }
  close(pidPipe[1]);
  pid_t child = -1;
  ssize_t got = read(pidPipe[0], &child, sizeof child);
  close(pidPipe[0]);
  if (got != sizeof child) return false;
  st.programPid = child;
  st.pid = pid;
  if (in[0] >= 0) close(in[0]);
  if (out[1] >= 0) close(out[1]);
  if (err[1] >= 0) close(err[1]);
  st.inputPipe = in[1];
  st.outputPipe = out[0];
  st.errorPipe = err[0];
  for (int fd : {st.master, st.outputPipe, st.errorPipe}) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return true;
}

pid_t VtermHarness::Pid() const {
  return s_->programPid;
}

void VtermHarness::Type(std::string_view keys) {
  Send(keys);
}

void VtermHarness::Send(std::string_view bytes) {
  int fd = s_->options.stdinFromPipe ? s_->inputPipe : s_->master;
  if (fd >= 0) WriteAll(fd, bytes.data(), bytes.size());
}

// Gives the program end of file on a piped standard input. On a terminal, or when called again, it
// does nothing.
void VtermHarness::CloseInput() {
  if (s_->inputPipe >= 0) {
    close(s_->inputPipe);
    s_->inputPipe = -1;
  }
}

void VtermHarness::Signal(int signal) {
  if (s_->programPid > 0 && !s_->reaped) kill(s_->programPid, signal);
}

void VtermHarness::Resize(int rows, int columns) {
  ScreenEmulator::Resize(rows, columns);
  SetPtySize(s_->master, rows, columns);
}

// Waits only for the first bytes: once any have come the poll timeout is 0, so the loop drains
// what is ready and returns at the first empty poll.
bool VtermHarness::Pump(int timeoutMs) {
  State& st = *s_;
  bool any = false;
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // A throttled reader leaves the terminal unread until it may read again.
    int creditWaitMs = 0;
    const std::size_t allowance = st.masterGone ? 0 : st.ReadAllowance(creditWaitMs);
    const bool readTerminal = !st.masterGone && allowance > 0;
    // poll skips negative descriptors, which leaves out closed pipes and a terminal waiting for
    // credit.
    pollfd fds[3] = {{readTerminal ? st.master : -1, POLLIN, 0},
                     {st.outputPipe, POLLIN, 0},
                     {st.errorPipe, POLLIN, 0}};
    long wait = any ? 0 : std::max<long>(left, 0);
    if (!readTerminal && creditWaitMs > 0) wait = std::min<long>(wait, creditWaitMs);
    int n = poll(fds, 3, static_cast<int>(wait));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return any;
    if (n == 0) {
      // With 50 ms left and a credit wait of 3, wait is 3 and differs from left, so the loop goes
      // round again.
      if (any || wait == left || Clock::now() >= until) return any;
      continue;  // the throttled reader may read again
    }
    bool got = false, hungUp = false;
    char buf[65536];
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // The cap keeps the credit from falling below zero.
      const std::size_t size = i == 0 ? std::min(sizeof buf, allowance) : sizeof buf;
      ssize_t r = ::read(fds[i].fd, buf, size);
      if (r > 0) {
        got = true;
        if (i == 0) {
          if (st.options.readBytesPerSecond > 0) st.readCredit -= static_cast<double>(r);
          Feed(std::string_view(buf, static_cast<std::size_t>(r)));
        } else if (i == 1) {
          st.output.append(buf, static_cast<std::size_t>(r));
        } else {
          st.errorOutput.append(buf, static_cast<std::size_t>(r));
        }
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // On Linux, reading a master whose slave nobody has open fails with EIO, while a finished
      // pipe returns 0.
      if (i == 0) {
        hungUp = true;  // nobody has the terminal open (yet, or any more)
      } else if (i == 1) {
        close(st.outputPipe);
        st.outputPipe = -1;
      } else {
        close(st.errorPipe);
        st.errorPipe = -1;
      }
    }
    if (got) {
      any = true;
      continue;
    }
    if (hungUp) {
      // Before the leader is reaped the slave may just not be open yet. As poll reports the
      // hang-up at once each time, the short sleep keeps the loop from spinning.
      if (st.reaped) {
        st.masterGone = true;
      } else {
        usleep(1000);
      }
    }
    if (Clock::now() >= until) return any;
  }
}

// Output is pumped while waiting, since a program blocked on a full terminal or pipe could not
// end. On a timeout the status has neither exited nor signalled set.
bool VtermHarness::WaitForExit(int timeoutMs, ExitStatus* status) {
  State& st = *s_;
  bool done = WaitUntil(
      [&] {
        // A later call must use the stored status, because a child can be waited for only once.
        if (st.reaped) return true;
        int ws = 0;
        if (waitpid(st.pid, &ws, WNOHANG) != st.pid) return false;
        st.reaped = true;
        if (WIFEXITED(ws)) {
          st.exitStatus.exited = true;
          st.exitStatus.code = WEXITSTATUS(ws);
        } else if (WIFSIGNALED(ws)) {
          st.exitStatus.signalled = true;
          st.exitStatus.signal = WTERMSIG(ws);
        }
        return true;
      },
      timeoutMs);
  // With reaped set, Pump can now mark the terminal as gone; the loop ends at the first 20 ms
  // without bytes.
  if (done) {
    // Take in whatever output is still on its way.
    while (Pump(20)) {
    }
  }
  if (status) *status = st.exitStatus;
  return done;
}

bool VtermHarness::WaitForStop(int timeoutMs) {
  const std::string statPath = "/proc/" + std::to_string(s_->programPid) + "/stat";
  return WaitUntil(
      [&] {
        char buf[512] = {};
        int fd = open(statPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        if (n <= 0) return false;
        // The state letter follows the command name, which may itself hold brackets: in "12 (a) b)
        // T" only the last one leads to T.
        const char* end = std::strrchr(buf, ')');
        return end && end[1] == ' ' && (end[2] == 'T' || end[2] == 't');
      },
      timeoutMs);
}

// On Linux the master gives the slave's settings, so this shows whether echo, line editing, signal
// keys and CR-to-NL input are all on at once.
bool VtermHarness::LineMode() const {
  termios t{};
  if (tcgetattr(s_->master, &t) != 0) return false;
  return (t.c_lflag & ECHO) && (t.c_lflag & ICANON) && (t.c_lflag & ISIG) && (t.c_iflag & ICRNL);
}

const std::string& VtermHarness::ErrorOutput() const {
  return s_->errorOutput;
}
// Stays empty unless standard output was sent to a pipe; otherwise those bytes went to the screen.
const std::string& VtermHarness::Output() const {
  return s_->output;
}
