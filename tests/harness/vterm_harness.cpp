#include "tests/harness/vterm_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

struct VtermHarness::State {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  int master = -1;
  bool masterGone = false;  // the program has ended and its terminal output is all read
  int inputPipe = -1;       // write end of standard input when it is a pipe
  int outputPipe = -1;      // read end of standard output when it is a pipe
  int errorPipe = -1;       // read end of standard error when it is a pipe
  pid_t pid = -1;           // the session leader standing in for a shell
  pid_t programPid = -1;    // the program itself
  bool reaped = false;
  ExitStatus exitStatus;
  SpawnOptions options;

  bool altScreen = false;
  bool cursorVisible = true;
  bool cursorBlink = false;
  int cursorShape = VTERM_PROP_CURSORSHAPE_BLOCK;
  int bells = 0;
  std::vector<std::string> scrollback;
  std::string errorOutput;
  std::string output;
  std::string terminalBytes;
  // The start of a UTF-8 character that a read cut off, held back for the next read: libvterm
  // decodes a character split between two writes as replacement characters.
  std::string utf8Tail;
  int pendingResizeRows = 0;
  int pendingResizeColumns = 0;

  bool watching = false;
  VTermPos watched{};
  std::vector<CellView> looks;

  CellView ReadCell(VTermPos pos) const;
  void NoteWatched();
  void Feed(const char* data, std::size_t n);
};

namespace {

using Clock = std::chrono::steady_clock;

void AppendUtf8(std::string& s, std::uint32_t u) {
  if (u < 0x80) {
    s.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (u >> 6)));
    s.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (u >> 12)));
    s.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (u >> 18)));
    s.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

std::string CellsText(const VTermScreenCell* cells, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (cells[i].chars[0] == 0) {
      if (cells[i].width != 0) s.push_back(' ');
      continue;
    }
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cells[i].chars[k] != 0; ++k) {
      AppendUtf8(s, cells[i].chars[k]);
    }
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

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

void OnOutput(const char* s, size_t len, void* user) {
  auto* st = static_cast<VtermHarness::State*>(user);
  if (st->options.answerQueries && st->master >= 0) WriteAll(st->master, s, len);
}

int OnDamage(VTermRect rect, void* user) {
  auto* st = static_cast<VtermHarness::State*>(user);
  if (st->watching && st->watched.row >= rect.start_row && st->watched.row < rect.end_row &&
      st->watched.col >= rect.start_col && st->watched.col < rect.end_col) {
    st->NoteWatched();
  }
  return 1;
}

int OnTermProp(VTermProp prop, VTermValue* val, void* user) {
  auto* st = static_cast<VtermHarness::State*>(user);
  switch (prop) {
    case VTERM_PROP_ALTSCREEN:
      st->altScreen = val->boolean != 0;
      break;
    case VTERM_PROP_CURSORVISIBLE:
      st->cursorVisible = val->boolean != 0;
      break;
    case VTERM_PROP_CURSORBLINK:
      st->cursorBlink = val->boolean != 0;
      break;
    case VTERM_PROP_CURSORSHAPE:
      st->cursorShape = val->number;
      break;
    default:
      break;
  }
  return 1;
}

int OnBell(void* user) {
  ++static_cast<VtermHarness::State*>(user)->bells;
  return 1;
}

int OnPushLine(int cols, const VTermScreenCell* cells, void* user) {
  static_cast<VtermHarness::State*>(user)->scrollback.push_back(CellsText(cells, cols));
  return 1;
}

int OnUnknownCsi(const char* leader, const long args[], int argcount, const char* intermed,
                 char command, void* user) {
  auto* st = static_cast<VtermHarness::State*>(user);
  if (command == 't' && !leader && !intermed && argcount >= 3 && CSI_ARG(args[0]) == 8 &&
      st->options.honourResizeRequests) {
    st->pendingResizeRows = static_cast<int>(CSI_ARG(args[1]));
    st->pendingResizeColumns = static_cast<int>(CSI_ARG(args[2]));
    return 1;
  }
  return 0;
}

const VTermScreenCallbacks ScreenCallbacks = {
    OnDamage, nullptr, nullptr, OnTermProp, OnBell, nullptr, OnPushLine, nullptr,
};

const VTermParserCallbacks Fallbacks = {
    nullptr, nullptr, nullptr, OnUnknownCsi, nullptr, nullptr, nullptr,
};

Rgb ToRgb(const VTermScreen* screen, VTermColor c) {
  vterm_screen_convert_color_to_rgb(screen, &c);
  return {c.rgb.red, c.rgb.green, c.rgb.blue};
}

}  // namespace

CellView VtermHarness::State::ReadCell(VTermPos pos) const {
  VTermScreenCell cell{};
  CellView v;
  if (!vterm_screen_get_cell(screen, pos, &cell)) return v;
  if (cell.chars[0] == 0) {
    v.glyph.push_back(' ');
  } else {
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) {
      AppendUtf8(v.glyph, cell.chars[k]);
    }
  }
  v.fg = ToRgb(screen, cell.fg);
  v.bg = ToRgb(screen, cell.bg);
  v.blink = cell.attrs.blink != 0;
  v.bold = cell.attrs.bold != 0;
  if (cell.attrs.reverse) std::swap(v.fg, v.bg);
  return v;
}

void VtermHarness::State::NoteWatched() {
  CellView v = ReadCell(watched);
  if (looks.empty() || !(looks.back() == v)) looks.push_back(v);
}

void VtermHarness::State::Feed(const char* data, std::size_t n) {
  terminalBytes.append(data, n);
  std::string chunk = utf8Tail;
  chunk.append(data, n);
  utf8Tail.clear();
  // Hold back a lead byte and its continuation bytes when the character is not complete.
  for (std::size_t back = 1; back <= 3 && back <= chunk.size(); ++back) {
    const unsigned char b = static_cast<unsigned char>(chunk[chunk.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (need > back) {
      utf8Tail = chunk.substr(chunk.size() - back);
      chunk.resize(chunk.size() - back);
    }
    break;
  }
  vterm_input_write(vt, chunk.data(), chunk.size());
  vterm_screen_flush_damage(screen);
  if (pendingResizeRows > 0 && pendingResizeColumns > 0) {
    int rows = pendingResizeRows, columns = pendingResizeColumns;
    pendingResizeRows = pendingResizeColumns = 0;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    vterm_set_size(vt, rows, columns);
    ioctl(master, TIOCSWINSZ, &ws);
  }
}

VtermHarness::VtermHarness() : s_(std::make_unique<State>()) {}

VtermHarness::~VtermHarness() {
  // For looking into a failure: HARNESS_DUMP names a file that gets every byte the program
  // wrote to the terminal.
  if (const char* dump = std::getenv("HARNESS_DUMP")) {
    if (FILE* f = std::fopen(dump, "wb")) {
      std::fwrite(s_->terminalBytes.data(), 1, s_->terminalBytes.size(), f);
      std::fclose(f);
    }
  }
  if (s_->pid > 0 && !s_->reaped) {
    kill(s_->programPid, SIGKILL);
    kill(s_->pid, SIGKILL);
    int st = 0;
    waitpid(s_->pid, &st, 0);
  }
  for (int fd : {s_->master, s_->inputPipe, s_->outputPipe, s_->errorPipe}) {
    if (fd >= 0) close(fd);
  }
  if (s_->vt) vterm_free(s_->vt);
}

bool VtermHarness::Start(const std::string& program, const SpawnOptions& options) {
  State& st = *s_;
  st.options = options;
  st.vt = vterm_new(options.rows, options.columns);
  vterm_set_utf8(st.vt, 1);
  vterm_output_set_callback(st.vt, OnOutput, &st);
  st.screen = vterm_obtain_screen(st.vt);
  st.state = vterm_obtain_state(st.vt);
  vterm_screen_set_callbacks(st.screen, &ScreenCallbacks, &st);
  vterm_screen_set_unrecognised_fallbacks(st.screen, &Fallbacks, &st);
  vterm_screen_set_damage_merge(st.screen, VTERM_DAMAGE_CELL);
  vterm_screen_enable_altscreen(st.screen, 1);
  vterm_screen_reset(st.screen, 1);

  st.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (st.master < 0 || grantpt(st.master) != 0 || unlockpt(st.master) != 0) return false;
  char slaveName[128];
  if (ptsname_r(st.master, slaveName, sizeof slaveName) != 0) return false;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.columns);
  ioctl(st.master, TIOCSWINSZ, &ws);

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (options.stdinFromPipe && pipe2(in, O_CLOEXEC) != 0) return false;
  if (options.stdoutToPipe && pipe2(out, O_CLOEXEC) != 0) return false;
  if (!options.stderrToTerminal && pipe2(err, O_CLOEXEC) != 0) return false;

  // The environment: a small base, then the options' changes.
  std::vector<std::string> env = {"TERM=xterm-256color", "COLORTERM=truecolor"};
  for (const char* keep : {"PATH", "HOME", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  for (const std::string& change : options.env) {
    std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = {program};
  argStore.insert(argStore.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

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
      for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
        _exit(127);
      }
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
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

void VtermHarness::Send(std::string_view bytes) {
  int fd = s_->options.stdinFromPipe ? s_->inputPipe : s_->master;
  if (fd >= 0) WriteAll(fd, bytes.data(), bytes.size());
}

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
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  vterm_set_size(s_->vt, rows, columns);
  ioctl(s_->master, TIOCSWINSZ, &ws);
}

bool VtermHarness::Pump(int timeoutMs) {
  State& st = *s_;
  bool any = false;
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd fds[3] = {{st.masterGone ? -1 : st.master, POLLIN, 0},
                     {st.outputPipe, POLLIN, 0},
                     {st.errorPipe, POLLIN, 0}};
    int n = poll(fds, 3, any ? 0 : static_cast<int>(std::max<long>(left, 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    bool got = false, hungUp = false;
    char buf[65536];
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        got = true;
        if (i == 0) {
          st.Feed(buf, static_cast<std::size_t>(r));
        } else if (i == 1) {
          st.output.append(buf, static_cast<std::size_t>(r));
        } else {
          st.errorOutput.append(buf, static_cast<std::size_t>(r));
        }
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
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
      if (st.reaped) {
        st.masterGone = true;
      } else {
        usleep(1000);
      }
    }
    if (Clock::now() >= until) return any;
  }
}

bool VtermHarness::WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Pump(0);
    if (condition()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    Pump(static_cast<int>(std::min<long>(left.count(), 20)));
  }
}

bool VtermHarness::WaitForText(std::string_view text, int timeoutMs) {
  return WaitUntil([&] { return Contains(text); }, timeoutMs);
}

bool VtermHarness::WaitForExit(int timeoutMs, ExitStatus* status) {
  State& st = *s_;
  bool done = WaitUntil(
      [&] {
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
        const char* end = std::strrchr(buf, ')');
        return end && end[1] == ' ' && (end[2] == 'T' || end[2] == 't');
      },
      timeoutMs);
}

int VtermHarness::Rows() const {
  int rows = 0, cols = 0;
  vterm_get_size(s_->vt, &rows, &cols);
  return rows;
}

int VtermHarness::Columns() const {
  int rows = 0, cols = 0;
  vterm_get_size(s_->vt, &rows, &cols);
  return cols;
}

CellView VtermHarness::Cell(int column, int row) const {
  return s_->ReadCell(VTermPos{row - 1, column - 1});
}

std::string VtermHarness::RowText(int row) const {
  std::vector<VTermScreenCell> cells(static_cast<std::size_t>(Columns()));
  for (int c = 0; c < Columns(); ++c) {
    vterm_screen_get_cell(s_->screen, VTermPos{row - 1, c}, &cells[static_cast<std::size_t>(c)]);
  }
  return CellsText(cells.data(), Columns());
}

std::string VtermHarness::ScreenText() const {
  std::string s;
  for (int r = 1; r <= Rows(); ++r) {
    if (r > 1) s.push_back('\n');
    s += RowText(r);
  }
  return s;
}

bool VtermHarness::Contains(std::string_view text) const {
  return ScreenText().find(text) != std::string::npos;
}

CursorView VtermHarness::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(s_->state, &pos);
  CursorView c;
  c.column = pos.col + 1;
  c.row = pos.row + 1;
  c.visible = s_->cursorVisible;
  c.shape = static_cast<CursorShape>(s_->cursorShape);
  c.blinking = s_->cursorBlink;
  return c;
}

bool VtermHarness::LineMode() const {
  termios t{};
  if (tcgetattr(s_->master, &t) != 0) return false;
  return (t.c_lflag & ECHO) && (t.c_lflag & ICANON) && (t.c_lflag & ISIG) && (t.c_iflag & ICRNL);
}

bool VtermHarness::AltScreen() const {
  return s_->altScreen;
}
int VtermHarness::Bells() const {
  return s_->bells;
}
const std::vector<std::string>& VtermHarness::Scrollback() const {
  return s_->scrollback;
}
const std::string& VtermHarness::ErrorOutput() const {
  return s_->errorOutput;
}
const std::string& VtermHarness::Output() const {
  return s_->output;
}
const std::string& VtermHarness::TerminalBytes() const {
  return s_->terminalBytes;
}

void VtermHarness::WatchCell(int column, int row) {
  s_->watching = true;
  s_->watched = VTermPos{row - 1, column - 1};
  s_->looks.clear();
  s_->NoteWatched();
}

const std::vector<CellView>& VtermHarness::WatchedLooks() const {
  return s_->looks;
}
