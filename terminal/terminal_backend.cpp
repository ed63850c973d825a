/*
 * Runs a console program on a real terminal: it takes the terminal over, probes what it can do,
 * picks the colour modes, feeds key bytes to the input decoder and hands the terminal back at the
 * end. Ordinary output goes through link_, while the session keeps a separate restore string that
 * it writes straight to the descriptor, so a signal can put the terminal back without the link.
 * Open therefore has to set up session, link and restore string before raw mode. The run ends
 * either through Close, which leaves the final screen behind, or through EndRun, which exits at
 * once.
 */
#include "terminal/terminal_backend.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terminal/clock.h"
#include "terminal/session.h"

namespace {

constexpr int ProbeTimeoutMs = 1000;
constexpr int CloseDrainMs = 5000;

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The restore comes first so that the message lands on the normal screen. The link is closed only
// after the message, which may be written through its descriptor.
[[noreturn]] void EndRun(OutputLink& link, std::string_view message, int code) {
  SessionRestore();
  SessionWriteError(message);
  link.Close();
  SessionEnd();
  std::exit(code);
}

constexpr std::string_view GoneMessage = "halcyon: the terminal has gone away\n";

}  // namespace

TerminalBackend::TerminalBackend()
    : FramedBackend({"terminal", ":\r\nplease make it larger.", "program"}) {}

int TerminalBackend::Open(int inFd, int outFd, std::optional<ColourMode> forced) {
  if (open_ || !isatty(outFd)) return ENOTTY;
  // SessionStart resets the output descriptor and the saved flags, so the two session setters
  // below have to come after it.
  if (const int error = SessionStart(outFd); error != 0) return error;
  inFd_ = inFd;
  outFd_ = outFd;
  link_.Open(outFd);
  SessionSetOutput(link_.Fd());
  SessionSetFlagsToRestore(outFd, link_.SavedFlags());
  ResetFrames();
  askedRows_ = 0;

  TerminalTraits traits;
  traits.term = Env("TERM");
  traits.colorTerm = Env("COLORTERM");
  traits.insideTmux = !Env("TMUX").empty();
  // TMUX wins over STY: with both set and TERM "screen-256color", only insideTmux becomes true.
  traits.insideScreen =
      !Env("STY").empty() && !traits.insideTmux && StartsWith(traits.term, "screen");
  ReadTerminfo(traits);
  input_.SetKeys(traits.terminfoKeys);
  keypadOn_ = traits.keypadOn;
  keypadOff_ = traits.keypadOff;
  ChooseRoute(traits, forced);  // for the restore; refined by the answers below
  cursorStyle_ = 0;
  // A signal can arrive as soon as raw mode is on, so a usable restore string, with cursor style
  // 0, must already be in place.
  BuildRestore();
  SessionEnterRawMode();
  open_ = true;
  ReadSize();
  if (ProbeUseful(traits)) {
    Probe(traits);
    ChooseRoute(traits, forced);
    const KnownTerminal known = IdentifyTerminal(traits);
    // A negative style means that no answer was taken; the restore is then built from the known
    // terminal's default or stays at 0.
    if (traits.replies.cursorStyle >= 0) {
      cursorStyle_ = traits.replies.cursorStyle;
    } else if (known == KnownTerminal::Xterm || known == KnownTerminal::RxvtUnicode) {
      cursorStyle_ = 2;  // their default: a steady block
    }
    BuildRestore();
  }
  view_ = FrameView{};
  view_.mode = mode_;
  view_.paintMargins = !traits.terminfoBce;
  return 0;
}

// A forced mode other than TerminalPalette replaces both modes. Forcing TerminalPalette changes
// mode_ alone, and does nothing where cellMode_ is LinuxPalette.
void TerminalBackend::ChooseRoute(const TerminalTraits& traits, std::optional<ColourMode> forced) {
  mode_ = ChooseColourMode(traits);
  cellMode_ = ChooseCellMode(traits);
  if (!forced) return;
  if (*forced != ColourMode::TerminalPalette) {
    mode_ = cellMode_ = *forced;
  } else if (cellMode_ != ColourMode::LinuxPalette) {
    mode_ = ColourMode::TerminalPalette;
  }
}

void TerminalBackend::Close(const ScreenState& finalState) {
  if (!open_) return;
  FlushPlain();
  if (SessionAltScreen()) {
    // A frame still on its way is cut short: CAN ends a sequence it may have left open.
    link_.Discard();
    Send("\x18\x1b[0m");
    if (mode_ == ColourMode::TerminalPalette) Send("\x1b]104\x1b\\");
    if (mode_ == ColourMode::LinuxPalette) Send("\x1b]R");
    Send("\x1b[?1049l");
    // Cleared here so that SessionRestore does not leave the alternate screen a second time, after
    // the final screen has been drawn on the normal one.
    SessionSetAltScreen(false);
    const std::size_t n = BuildFinalScreen(finalState, cellMode_, link_.Space());
    link_.Commit(n);
  }
  // SessionRestore writes past the link's buffer, so whatever is queued has to go out before it.
  link_.Drain(CloseDrainMs);
  SessionRestore();
  link_.Close();
  SessionEnd();
  open_ = false;
}

void TerminalBackend::BuildRestore() {
  char text[128];
  int n = std::snprintf(text, sizeof text, "\x1b[0m\x1b[?7h\x1b[%d q\x1b[?25h%s%.*s", cursorStyle_,
                        mode_ == ColourMode::LinuxPalette      ? "\x1b]R"
                        : mode_ == ColourMode::TerminalPalette ? "\x1b]104\x1b\\"
                                                               : "",
                        static_cast<int>(keypadOff_.length), keypadOff_.text.data());
  // snprintf returns the length it wanted, not what fitted: a result of 140 is cut to the 127
  // characters text really holds.
  n = std::min(n, static_cast<int>(sizeof text) - 1);
  SessionSetRestore(std::string_view(text, n > 0 ? static_cast<std::size_t>(n) : 0));
}

void TerminalBackend::ReadSize() {
  winsize ws{};
  if (ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    SetScreenSize(ws.ws_row, ws.ws_col);
  } else {
    SetScreenSize(24, 80);
  }
}

// Sends the start-up queries and takes the answers until DA1's, for at most ProbeTimeoutMs.
void TerminalBackend::Probe(TerminalTraits& traits) {
  ProbeReplies replies;
  Send(ProbeQueries);
  AwaitReplies(replies, ProbeTimeoutMs);
  traits.replies = replies;
}

// Pending is no error, as the bytes wait in the link. Gone does not return to the caller, because
// Lost exits.
void TerminalBackend::Send(std::string_view bytes) {
  if (link_.Send(bytes) == LinkStatus::Gone) Lost();
}

void TerminalBackend::Lost() {
  EndRun(link_, GoneMessage, 1);
}

bool TerminalBackend::OnScreen() const {
  return SessionAltScreen();
}

void TerminalBackend::StartScreen() {
  Send("\x1b[?1049h\x1b[?7l");
  Send(keypadOn_.View());
  SessionSetAltScreen(true);
}

void TerminalBackend::OnInputEvent(InputEvent event) {
  switch (event) {
    case InputEvent::None:
      return;
    case InputEvent::Interrupt:
      // EndRun never returns, so no case falls into the next. 130 is 128 + SIGINT (2), the shell's
      // code for Ctrl-C.
      EndRun(link_, "halcyon: interrupted\n", 130);
    case InputEvent::ThreeBreaks:
      EndRun(link_, "halcyon: ended by Ctrl-C pressed three times\n", 130);
    case InputEvent::QuitNotice:
      EndRun(link_, "halcyon: ended while the terminal was too small\n", 130);
  }
}

// Returns 0 when nothing could be taken for now. `most` must be above 0, since a read of zero
// bytes also gives 0 and would count as ended input.
std::size_t TerminalBackend::ReadInput(std::size_t most) {
  if (!input_.HasRoom()) return 0;
  const std::span<std::uint8_t> space = input_.ReadSpace();
  const ssize_t n = ::read(inFd_, space.data(), std::min(space.size(), most));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  if (n == 0) InputEnded();
  if (n < 0) Lost();
  OnInputEvent(input_.Arrived(static_cast<std::size_t>(n), MonotonicMs(), Policy()));
  return static_cast<std::size_t>(n);
}

void TerminalBackend::InputEnded() {
  EndRun(link_, "halcyon: standard input has ended\n", 1);
}

void TerminalBackend::HandleEvents() {
  const SessionEvents e = SessionTakeEvents();
  if (e.stop) {
    // Noted before SessionSuspend, whose restore clears the alternate-screen flag.
    const bool wasOnScreen = SessionAltScreen();
    FlushPlain();
    link_.Discard();
    SessionSuspend();
    // Running again.
    if (wasOnScreen) {
      Send("\x18");
      EnterScreen();
    }
  }
  if (e.continued && SessionArmed()) {
    // Continued after a stop we did not see coming: the shell may have reset the modes.
    SessionEnterRawMode();
    if (SessionAltScreen()) EnterScreen();
  }
  if (e.resized) ReadSize();
}

void TerminalBackend::BeforePresent() {
  HandleEvents();
}

// Asks a terminal too small for the screen's rows to grow, once per text mode; many terminals
// ignore it, and the run never waits for it.
void TerminalBackend::AskToGrow(int modeRows) {
  if (askedRows_ == modeRows) return;
  if (columns_ >= ScreenColumns && rows_ >= ContentRows(modeRows)) return;
  askedRows_ = modeRows;
  char ask[32];
  // The larger value is kept for each dimension: a window of 30 rows that is only too narrow for a
  // 25-row mode is asked to stay at 30.
  const int n = std::snprintf(ask, sizeof ask, "\x1b[8;%d;%dt", std::max(rows_, modeRows),
                              std::max(columns_, ScreenColumns));
  if (n > 0) Send(std::string_view(ask, static_cast<std::size_t>(n)));
}

void TerminalBackend::NewState(const ScreenState& state) {
  AskToGrow(state.rows);
}

bool TerminalUsable(bool inputMustBeTerminal) {
  std::string_view term = Env("TERM");
  if (term.empty() || term == "dumb") return false;
  if (inputMustBeTerminal && !isatty(0)) return false;
  return isatty(1) != 0;
}

namespace {

// Points a closed standard descriptor at /dev/null, so that no pipe or file the program makes
// takes its number.
void MakeStandardDescriptorsValid() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Going upwards from 0, open returns the lowest free number, which is normally fd itself; then
    // there is nothing to duplicate or close.
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace

int RunOnTerminal(int (*run)(), bool inputMustBeTerminal, std::optional<ColourMode> forced) {
  static TerminalBackend terminal;
  MakeStandardDescriptorsValid();
  if (!TerminalUsable(inputMustBeTerminal)) {
    WriteAll(2, NeedsTerminalMessage);
    return 1;
  }
  // Open can fail only before standard error is redirected to the capture pipe, so the messages
  // below still reach descriptor 2.
  if (const int error = terminal.Open(0, 1, forced); error != 0) {
    if (error == ENOTTY) {
      WriteAll(2, NeedsTerminalMessage);
    } else {
      char text[160];
      const int n = std::snprintf(text, sizeof text, "halcyon: cannot take over the terminal: %s\n",
                                  std::strerror(error));
      if (n > 0) WriteAll(2, std::string_view(text, std::min<std::size_t>(n, sizeof text - 1)));
    }
    return 1;
  }
  ConsoleStart(terminal);
  const int code = run();
  terminal.Close(ConsoleState());
  return code;
}
