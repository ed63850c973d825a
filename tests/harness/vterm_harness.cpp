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
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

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
  int pendingResizeRows = 0;
  int pendingResizeColumns = 0;

  bool watching = false;
  VTermPos watched{};
  std::vector<CellView> looks;

  std::string held;  // output not yet given to libvterm: the start of an unfinished sequence
  std::array<VTermColor, 256> startPalette{};
  // The throttled reader: bytes it may read now, and when that was worked out.
  double readCredit = 0;
  std::chrono::steady_clock::time_point creditAt{};

  CellView ReadCell(VTermPos pos) const;
  void NoteWatched();
  void Feed(const char* data, std::size_t n);
  void SetPalette(std::string_view entries);
  void ResetPalette(std::string_view indices);
  // How many bytes the throttled reader may read now; when none, the milliseconds until it may.
  std::size_t ReadAllowance(int& waitMs);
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

// The ';'-separated fields of an OSC, one at a time.
struct Fields {
  std::string_view rest;
  bool Next(std::string_view& field) {
    if (rest.data() == nullptr) return false;
    const std::size_t end = rest.find(';');
    field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return true;
  }
};

bool ParseIndex(std::string_view s, int& index) {
  if (s.empty() || s.size() > 3) return false;
  index = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    index = index * 10 + (c - '0');
  }
  return index < 256;
}

// A colour as X writes it: "rgb:r/g/b" with 1 to 4 hex digits a component, or "#rrggbb".
bool ParseColour(std::string_view colour, Rgb& rgb) {
  auto hex = [](std::string_view digits, std::uint8_t& out) {
    if (digits.empty() || digits.size() > 4) return false;
    unsigned long value = 0;
    for (char c : digits) {
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      value = value * 16 + static_cast<unsigned long>(d);
    }
    const unsigned long top = (1ul << (4 * digits.size())) - 1;
    out = static_cast<std::uint8_t>((value * 255 + top / 2) / top);
    return true;
  };
  if (colour.substr(0, 4) == "rgb:") {
    colour.remove_prefix(4);
    const std::size_t a = colour.find('/');
    const std::size_t b = a == std::string_view::npos ? a : colour.find('/', a + 1);
    if (b == std::string_view::npos) return false;
    return hex(colour.substr(0, a), rgb.red) && hex(colour.substr(a + 1, b - a - 1), rgb.green) &&
           hex(colour.substr(b + 1), rgb.blue);
  }
  if (colour.size() == 7 && colour[0] == '#') {
    return hex(colour.substr(1, 2), rgb.red) && hex(colour.substr(3, 2), rgb.green) &&
           hex(colour.substr(5, 2), rgb.blue);
  }
  return false;
}

// OSC 4 (set or query palette entries) and OSC 104 (reset them), which libvterm leaves to us.
int OnOsc(const char* command, size_t length, void* user) {
  auto* st = static_cast<VtermHarness::State*>(user);
  const std::string_view text(command, length);
  if (text.substr(0, 2) == "4;") {
    st->SetPalette(text.substr(2));
    return 1;
  }
  if (text == "104" || text.substr(0, 4) == "104;") {
    st->ResetPalette(text.size() > 4 ? text.substr(4) : std::string_view());
    return 1;
  }
  return 0;
}

// How much of `bytes` libvterm can take in one write: all but an unfinished control string
// (OSC, DCS, ...), escape or UTF-8 character at the end. libvterm drops the part of a string
// that came in an earlier write and garbles a character split between writes.
std::size_t WholeLength(std::string_view bytes) {
  constexpr std::size_t None = std::string_view::npos;
  const std::size_t n = bytes.size();
  std::size_t stringStart = None;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    if (stringStart != None) {
      if (c == '\a' || c == '\x18' || c == '\x1a') {
        stringStart = None;
        continue;
      }
      if (c != '\x1b') continue;
      if (i + 1 == n) break;  // ST or not: not known yet
      stringStart = None;
      if (bytes[i + 1] == '\\') {
        ++i;
        continue;
      }
      // Any other escape cuts the string short and begins a sequence of its own.
    }
    if (c != '\x1b') continue;
    if (i + 1 == n) return i;
    if (std::string_view("]P_^X").find(bytes[i + 1]) != std::string_view::npos) {
      stringStart = i;
      ++i;
    }
  }
  if (stringStart != None) return stringStart;
  // A UTF-8 lead byte whose continuation bytes have not all come.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? n - back : n;
  }
  return n;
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
    nullptr, nullptr, nullptr, OnUnknownCsi, OnOsc, nullptr, nullptr,
};

Rgb ToRgb(const VTermScreen* screen, VTermColor c) {
  vterm_screen_convert_color_to_rgb(screen, &c);
  return {c.rgb.red, c.rgb.green, c.rgb.blue};
}

char HexDigit(unsigned v) {
  return "0123456789abcdef"[v & 15];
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
  held.append(data, n);
  const std::size_t whole = WholeLength(held);
  vterm_input_write(vt, held.data(), whole);
  held.erase(0, whole);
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

// "index;colour;index;colour...": each entry set, or for a colour "?" its value answered.
void VtermHarness::State::SetPalette(std::string_view entries) {
  Fields fields{entries};
  std::string_view indexText, colour;
  bool changed = false;
  while (fields.Next(indexText) && fields.Next(colour)) {
    int index = 0;
    if (!ParseIndex(indexText, index)) continue;
    if (colour == "?") {
      if (!options.answerQueries || !options.answerPaletteQueries || master < 0) continue;
      VTermColor c;
      vterm_state_get_palette_color(state, index, &c);
      std::string answer = "\x1b]4;" + std::to_string(index) + ";rgb:";
      for (std::uint8_t v : {c.rgb.red, c.rgb.green, c.rgb.blue}) {
        if (answer.back() != ':') answer.push_back('/');
        for (int k = 0; k < 2; ++k) {  // 16 bits a component, as xterm answers
          answer.push_back(HexDigit(v >> 4u));
          answer.push_back(HexDigit(v));
        }
      }
      answer += "\x1b\\";
      WriteAll(master, answer.data(), answer.size());
      continue;
    }
    Rgb rgb;
    if (!ParseColour(colour, rgb)) continue;
    VTermColor c;
    vterm_color_rgb(&c, rgb.red, rgb.green, rgb.blue);
    vterm_state_set_palette_color(state, index, &c);
    changed = true;
  }
  // No cell is damaged, but those drawn in the entry now show its new colour.
  if (changed && watching) NoteWatched();
}

// "" resets every entry, else the entries listed.
void VtermHarness::State::ResetPalette(std::string_view indices) {
  if (indices.empty()) {
    for (int i = 0; i < 256; ++i) {
      vterm_state_set_palette_color(state, i, &startPalette[static_cast<std::size_t>(i)]);
    }
  }
  Fields fields{indices};
  std::string_view indexText;
  while (!indices.empty() && fields.Next(indexText)) {
    int index = 0;
    if (ParseIndex(indexText, index)) {
      vterm_state_set_palette_color(state, index, &startPalette[static_cast<std::size_t>(index)]);
    }
  }
  if (watching) NoteWatched();
}

std::size_t VtermHarness::State::ReadAllowance(int& waitMs) {
  waitMs = 0;
  const long rate = options.readBytesPerSecond;
  if (rate <= 0) return std::numeric_limits<std::size_t>::max();
  // A link carries nothing for the time nobody reads: at most 10 ms of credit builds up, and
  // reads come in pieces of about a millisecond's worth.
  const double burst = std::max(64.0, rate / 100.0);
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
  for (std::size_t i = 0; i < options.palette.size() && i < 256; ++i) {
    VTermColor c;
    vterm_color_rgb(&c, options.palette[i].red, options.palette[i].green, options.palette[i].blue);
    vterm_state_set_palette_color(st.state, static_cast<int>(i), &c);
  }
  for (int i = 0; i < 256; ++i) {
    vterm_state_get_palette_color(st.state, i, &st.startPalette[static_cast<std::size_t>(i)]);
  }
  st.readCredit = 0;
  st.creditAt = Clock::now();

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
    // A throttled reader leaves the terminal unread until it may read again.
    int creditWaitMs = 0;
    const std::size_t allowance = st.masterGone ? 0 : st.ReadAllowance(creditWaitMs);
    const bool readTerminal = !st.masterGone && allowance > 0;
    pollfd fds[3] = {{readTerminal ? st.master : -1, POLLIN, 0},
                     {st.outputPipe, POLLIN, 0},
                     {st.errorPipe, POLLIN, 0}};
    long wait = any ? 0 : std::max<long>(left, 0);
    if (!readTerminal && creditWaitMs > 0) wait = std::min<long>(wait, creditWaitMs);
    int n = poll(fds, 3, static_cast<int>(wait));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return any;
    if (n == 0) {
      if (any || wait == left || Clock::now() >= until) return any;
      continue;  // the throttled reader may read again
    }
    bool got = false, hungUp = false;
    char buf[65536];
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const std::size_t size = i == 0 ? std::min(sizeof buf, allowance) : sizeof buf;
      ssize_t r = ::read(fds[i].fd, buf, size);
      if (r > 0) {
        got = true;
        if (i == 0) {
          if (st.options.readBytesPerSecond > 0) st.readCredit -= static_cast<double>(r);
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

Rgb VtermHarness::PaletteEntry(int index) const {
  VTermColor c;
  vterm_state_get_palette_color(s_->state, index, &c);
  return {c.rgb.red, c.rgb.green, c.rgb.blue};
}

bool VtermHarness::PaletteChanged() const {
  for (int i = 0; i < 16; ++i) {
    const VTermColor& start = s_->startPalette[static_cast<std::size_t>(i)];
    if (!(PaletteEntry(i) == Rgb{start.rgb.red, start.rgb.green, start.rgb.blue})) return true;
  }
  return false;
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
