/*
 * Connects a full-screen program to a terminal: screen states go in through Present, keys come out
 * through WaitKeys. Present stores the newest state and marks a frame as due; Pump builds it once
 * the link is empty, so states that arrive meanwhile replace each other. WaitOnce does the polling
 * for both the start-up probe and key waits, and handles signals, captured errors, input and
 * output there. RunOnTerminal opens the terminal, runs the program and closes it; a lost terminal
 * or an interrupt leaves through EndRun instead, which exits the process.
 */
#include "terminal/terminal_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "screen/cp437.h"
#include "terminal/clock.h"
#include "terminal/session.h"

namespace {

constexpr int ProbeTimeoutMs = 1000;
constexpr int CloseDrainMs = 5000;
// Output the terminal has accepted but not yet read, above which no new frame is built.
constexpr int MaxQueuedBytes = 2048;
// Poll cannot report that the kernel's queue has fallen below the limit, so a held frame is
// checked again on this timer.
constexpr int QueueRecheckMs = 5;

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The order matters: the restore leaves the alternate screen first, so that the message stays
// readable on the normal one. Both may be written through the link's descriptor, so the link is
// closed after them.
[[noreturn]] void EndRun(OutputLink& link, std::string_view message, int code) {
  SessionRestore();
  SessionWriteError(message);
  link.Close();
  SessionEnd();
  std::exit(code);
}

constexpr std::string_view GoneMessage = "halcyon: the terminal has gone away\n";

}  // namespace

int TerminalBackend::Open(int inFd, int outFd, std::optional<ColourMode> forced) {
  if (open_ || !isatty(outFd)) return ENOTTY;
  if (const int error = SessionStart(outFd); error != 0) return error;
  inFd_ = inFd;
  outFd_ = outFd;
  link_.Open(outFd);
  // The session needs the descriptor and the old flags before raw mode is entered, because from
  // then on a signal may run the restore at any moment.
  SessionSetOutput(link_.Fd());
  SessionSetFlagsToRestore(outFd, link_.SavedFlags());
  input_.Reset();
  shown_ = ShownScreen{};
  latestValid_ = frameDue_ = noticeShown_ = false;
  plainLength_ = 0;
  bells_ = 0;
  viewTop_ = 0;
  askedRows_ = 0;
  breakIsKey_ = false;

  TerminalTraits traits;
  traits.term = Env("TERM");
  traits.colorTerm = Env("COLORTERM");
  traits.insideTmux = !Env("TMUX").empty();
  // STY is inherited by whatever is started inside a screen session, another terminal included, so
  // TERM has to agree before it counts.
  traits.insideScreen =
      !Env("STY").empty() && !traits.insideTmux && StartsWith(traits.term, "screen");
  ReadTerminfo(traits);
  input_.SetKeys(traits.terminfoKeys);
  keypadOn_ = traits.keypadOn;
  keypadOff_ = traits.keypadOff;
  ChooseRoute(traits, forced);  // for the restore; refined by the answers below
  cursorStyle_ = 0;
  // Must precede SessionEnterRawMode, which arms the restore. The bytes are built again after the
  // probe, when the colour route and cursor style may have changed.
  BuildRestore();
  SessionEnterRawMode();
  open_ = true;
  ReadSize();
  // Queries wait for raw mode: before it the terminal driver would echo the answers and hold them
  // back until a line end.
  if (ProbeUseful(traits)) {
    Probe(traits);
    ChooseRoute(traits, forced);
    const KnownTerminal known = IdentifyTerminal(traits);
    if (traits.replies.cursorStyle >= 0) {
      cursorStyle_ = traits.replies.cursorStyle;
    } else if (known == KnownTerminal::Xterm || known == KnownTerminal::RxvtUnicode) {
      cursorStyle_ = 2;  // their default: a steady block
    }
    BuildRestore();
  }
  // Without background colour erase, clearing does not fill with the current background, so the
  // margins have to be painted.
  paintMargins_ = !traits.terminfoBce;
  return 0;
}

void TerminalBackend::ChooseRoute(const TerminalTraits& traits, std::optional<ColourMode> forced) {
  mode_ = ChooseColourMode(traits);
  cellMode_ = ChooseCellMode(traits);
  if (!forced) return;
  // A forced mode normally replaces both choices. The terminal palette replaces just mode_: Close
  // resets that palette before it draws the final screen, which therefore still needs the colours
  // of cellMode_. Where cellMode_ is LinuxPalette, forcing the terminal palette changes nothing.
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
    // The final screen is built after leaving the alternate one, so it remains visible once the
    // program has ended. Clearing the session's flag keeps SessionRestore from sending the leave
    // sequence a second time.
    Send("\x1b[?1049l");
    SessionSetAltScreen(false);
    const std::size_t n = BuildFinalScreen(finalState, cellMode_, link_.Space());
    link_.Commit(n);
  }
  // SessionRestore writes straight to the descriptor, past the link's buffer, so queued output has
  // to go first. What a slow terminal has not taken after 5 seconds is dropped by the link's
  // Close.
  link_.Drain(CloseDrainMs);
  SessionRestore();
  link_.Close();
  SessionEnd();
  open_ = false;
}

void TerminalBackend::BuildRestore() {
  char text[128];
  // Resets attributes, turns line wrap back on, sets the cursor style and shows the cursor, then
  // resets the palette if the mode changed it and leaves keypad mode.
  int n = std::snprintf(text, sizeof text, "\x1b[0m\x1b[?7h\x1b[%d q\x1b[?25h%s%.*s", cursorStyle_,
                        mode_ == ColourMode::LinuxPalette      ? "\x1b]R"
                        : mode_ == ColourMode::TerminalPalette ? "\x1b]104\x1b\\"
                                                               : "",
                        static_cast<int>(keypadOff_.length), keypadOff_.text.data());
  // snprintf returns the length it wanted, not what it stored: a result of 140 would mean 127
  // usable bytes here.
  n = std::min(n, static_cast<int>(sizeof text) - 1);
  SessionSetRestore(std::string_view(text, n > 0 ? static_cast<std::size_t>(n) : 0));
}

void TerminalBackend::ReadSize() {
  winsize ws{};
  // A terminal can report success with a size of 0 by 0, which is treated like a failed query.
  if (ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    termRows_ = ws.ws_row;
    termColumns_ = ws.ws_col;
  } else {
    termRows_ = 24;
    termColumns_ = 80;
  }
}

// Sends the start-up queries and takes the answers until DA1's, for at most ProbeTimeoutMs.
void TerminalBackend::Probe(TerminalTraits& traits) {
  ProbeReplies replies;
  // While this is set, ReadInput hands it to the input parser, which fills in the answers. It
  // points to a local variable, so it must be cleared before returning.
  probe_ = &replies;
  Send(ProbeQueries);
  // The deadline is fixed once, so other input arriving meanwhile cannot prolong the probe.
  const std::uint64_t until = MonotonicMs() + ProbeTimeoutMs;
  while (!replies.done) {
    const std::uint64_t now = MonotonicMs();
    if (now >= until) break;
    WaitOnce(static_cast<int>(until - now));
  }
  probe_ = nullptr;
  traits.replies = replies;
}

void TerminalBackend::Send(std::string_view bytes) {
  if (link_.Send(bytes) == LinkStatus::Gone) EndRun(link_, GoneMessage, 1);
}

void TerminalBackend::FlushPlain() {
  if (plainLength_ == 0) return;
  const std::size_t n = plainLength_;
  plainLength_ = 0;
  Send(std::string_view(plain_.data(), n));
}

void TerminalBackend::EnterScreen() {
  // Line wrap is turned off so that writing the last column cannot push the cursor to the next row
  // or scroll the screen.
  Send("\x1b[?1049h\x1b[?7l");
  Send(keypadOn_.View());
  SessionSetAltScreen(true);
  // Nothing remembered about the display holds on a newly entered screen. Forgetting it makes the
  // next frame start from unknown contents instead of sending differences against the old ones.
  shown_.valid = false;
  shown_.cursorShape = -1;
  shown_.penValid = false;
  shown_.paletteKnown = 0;
  noticeShown_ = false;
  frameDue_ = true;
}

// EndRun does not return, so these cases need no break. The code 130 is 128 + 2, the shell's
// convention for a program ended by SIGINT.
void TerminalBackend::OnInputEvent(InputEvent event) {
  switch (event) {
    case InputEvent::None:
      return;
    case InputEvent::Interrupt:
      EndRun(link_, "halcyon: interrupted\n", 130);
    case InputEvent::ThreeBreaks:
      EndRun(link_, "halcyon: ended by Ctrl-C pressed three times\n", 130);
    case InputEvent::QuitNotice:
      EndRun(link_, "halcyon: ended while the terminal was too small\n", 130);
  }
}

void TerminalBackend::ReadInput() {
  // With a full buffer the bytes stay in the kernel until keys have been taken out.
  if (!input_.HasRoom()) return;
  const std::span<std::uint8_t> space = input_.ReadSpace();
  const ssize_t n = ::read(inFd_, space.data(), space.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n == 0) EndRun(link_, "halcyon: standard input has ended\n", 1);
  if (n < 0) EndRun(link_, GoneMessage, 1);
  const InputPolicy policy{breakIsKey_, noticeShown_, probe_};
  OnInputEvent(input_.Arrived(static_cast<std::size_t>(n), MonotonicMs(), policy));
}

void TerminalBackend::HandleEvents() {
  const SessionEvents e = SessionTakeEvents();
  if (e.stop) {
    const bool wasOnScreen = SessionAltScreen();
    FlushPlain();
    // Unsent frame bytes must not reach the shell's screen after the stop. Dropping them may cut a
    // sequence in half, which the CAN sent on return ends.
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
  if (e.resized) {
    ReadSize();
    if (SessionAltScreen()) {
      shown_.valid = false;
      noticeShown_ = false;
      frameDue_ = true;
    }
  }
}

// Waits up to timeoutMs (negative: no limit) for input, room on the terminal or a signal and
// takes in what came. Returns false when the time ran out with nothing.
bool TerminalBackend::WaitOnce(int timeoutMs) {
  // Poll skips negative descriptors. Input is left out when the buffer is full and output when
  // nothing is queued; otherwise a descriptor that is ready but not served would make each poll
  // return at once.
  pollfd fds[4] = {{SessionWakeFd(), POLLIN, 0},
                   {SessionCaptureFd(), POLLIN, 0},
                   {input_.HasRoom() ? inFd_ : -1, POLLIN, 0},
                   {link_.Idle() ? -1 : link_.Fd(), POLLOUT, 0}};
  int wait = timeoutMs;
  // A frame held back while the terminal's queue drains is looked at again shortly.
  if (frameDue_ && link_.Idle() && link_.QueuedInKernel() > MaxQueuedBytes) {
    if (wait < 0 || wait > QueueRecheckMs) wait = QueueRecheckMs;
  }
  // Input that is still ambiguous, such as a lone Esc, has a time at which it is decided. If that
  // is 25 ms away and the caller allows 1000, the wait becomes 25; if it has passed, 0.
  const std::uint64_t due = input_.SettleDueMs();
  if (due != 0) {
    const std::uint64_t now = MonotonicMs();
    const int escape = due > now ? static_cast<int>(due - now) : 0;
    if (wait < 0 || escape < wait) wait = escape;
  }
  const int n = poll(fds, 4, wait);
  // A signal that interrupts poll counts as something having happened; its wake byte is still in
  // the pipe for the next call.
  if (n < 0) return errno == EINTR;
  const InputPolicy policy{breakIsKey_, noticeShown_, probe_};
  if (n == 0) {
    Pump();
    if (due != 0 && MonotonicMs() >= due) {
      OnInputEvent(input_.Settle(MonotonicMs(), policy));
      return true;
    }
    return false;
  }
  // Signals come before input and output, so a resize is known before Pump builds a frame.
  if (fds[0].revents) HandleEvents();
  if (fds[1].revents) SessionDrainCapture();
  // A hang-up also goes through read, so that bytes sent before it are still taken; the end of
  // input then shows as a read of 0.
  if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
    ReadInput();
  } else if (fds[2].revents & POLLNVAL) {
    EndRun(link_, GoneMessage, 1);
  }
  if (fds[3].revents & (POLLERR | POLLNVAL)) EndRun(link_, GoneMessage, 1);
  Pump();
  return true;
}

// The notice shown while the terminal is too small for the screen, in short lines so that a
// narrow terminal shows it whole. The run goes on behind it.
void TerminalBackend::ShowSizeNotice() {
  char text[400];
  const int n = std::snprintf(text, sizeof text,
                              "\x1b[0m\x1b[?25l\x1b[H\x1b[2J"
                              "The application form needs a terminal\r\n"
                              "of at least %d columns and %d rows.\r\n"
                              "This one has %d columns and %d rows:\r\n"
                              "please make it larger.\r\n"
                              "Esc or Ctrl-C ends the program.",
                              MinimumColumns, MinimumRows, termColumns_, termRows_);
  if (n > 0) Send(std::string_view(text, std::min<std::size_t>(n, sizeof text - 1)));
  // The notice has overwritten the screen, so the next real frame cannot be a difference against
  // what was there.
  shown_.valid = false;
  shown_.cursorShape = 0;
  shown_.penValid = false;
  noticeShown_ = true;
}

// Asks a terminal too small for the screen's rows to grow, once per text mode; many terminals
// ignore it, and the run never waits for it.
void TerminalBackend::AskToGrow(int modeRows) {
  if (askedRows_ == modeRows) return;
  if (termColumns_ >= ScreenColumns && termRows_ >= ContentRows(modeRows)) return;
  askedRows_ = modeRows;
  char ask[32];
  // The larger of each pair is requested, so the terminal is never asked to shrink: one with 60
  // rows but too few columns keeps its 60 rows in a 50-row mode.
  const int n = std::snprintf(ask, sizeof ask, "\x1b[8;%d;%dt", std::max(termRows_, modeRows),
                              std::max(termColumns_, ScreenColumns));
  if (n > 0) Send(std::string_view(ask, static_cast<std::size_t>(n)));
}

// Sends what is waiting; once the terminal has taken everything, the latest state goes out.
// A frame waits while the terminal still has more than MaxQueuedBytes of earlier output queued
// (a slow link): built later, it carries a newer state and reaches the applicant sooner than
// a frame stuck behind the queue.
void TerminalBackend::Pump() {
  if (link_.Flush() == LinkStatus::Gone) EndRun(link_, GoneMessage, 1);
  if (link_.Idle() && frameDue_ && link_.QueuedInKernel() <= MaxQueuedBytes) SendFrame();
}

void TerminalBackend::SendFrame() {
  // Cleared even if nothing can be drawn; a new state, a resize or entering the screen sets it
  // again.
  frameDue_ = false;
  if (!latestValid_ || !latest_.fullScreen || !SessionAltScreen()) return;
  if (termColumns_ < MinimumColumns || termRows_ < MinimumRows) {
    if (!noticeShown_) ShowSizeNotice();
    bells_ = 0;
    return;
  }
  noticeShown_ = false;
  FrameView view;
  view.mode = mode_;
  view.columns = termColumns_;
  view.paintMargins = paintMargins_;
  FitWindow(view, latest_, termRows_, viewTop_);
  const std::span<char> space = link_.Space();
  std::size_t n = BuildFrame(latest_, view, shown_, space);
  // Bells travel behind the frame in the same commit. Those that find no space are dropped below
  // rather than kept for a later frame.
  while (bells_ > 0 && n < space.size()) {
    space[n++] = '\a';
    --bells_;
  }
  bells_ = 0;
  if (n > 0 && link_.Commit(n) == LinkStatus::Gone) EndRun(link_, GoneMessage, 1);
}

void TerminalBackend::Present(const ScreenState& state) {
  HandleEvents();
  if (!state.fullScreen) {
    FlushPlain();
    Pump();
    return;
  }
  if (!SessionAltScreen()) {
    // Earlier plain text is sent first so that it lands on the normal screen.
    FlushPlain();
    EnterScreen();
  }
  // A pending bell makes a frame due even when the screen is unchanged, since bells go out with
  // frames.
  if (!SameScreenState(state, latest_, latestValid_) || bells_ > 0) {
    latest_ = state;
    latestValid_ = true;
    frameDue_ = true;
    AskToGrow(state.rows);
  }
  Pump();
}

void TerminalBackend::PlainWrite(std::uint8_t ch) {
  // Four bytes is the longest UTF-8 sequence, so one more character fits after this check.
  if (plainLength_ + 4 > plain_.size()) FlushPlain();
  // Bell, backspace, line feed and carriage return keep their effect. Other codes go through the
  // CP437 table: 196, a horizontal line, takes 3 bytes in UTF-8.
  if (ch == 7 || ch == 8 || ch == 10 || ch == 13) {
    plain_[plainLength_++] = static_cast<char>(ch);
  } else {
    plainLength_ += Cp437ToUtf8(ch, plain_.data() + plainLength_);
  }
}

std::size_t TerminalBackend::WaitKeys(int timeoutMs, std::span<std::uint8_t> out) {
  // A prompt still in the plain buffer has to be visible before the program waits for its answer.
  FlushPlain();
  return WaitForKeys(input_, timeoutMs, out, [this](int ms) { return WaitOnce(ms); });
}

std::uint64_t TerminalBackend::NowMs() {
  return MonotonicMs();
}

void TerminalBackend::Bell() {
  // Bells asked for between two frames add up to 16 at most; further ones are ignored.
  if (bells_ < 16) ++bells_;
}

void TerminalBackend::SetBreakIsKey(bool isKey) {
  breakIsKey_ = isKey;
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
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is handed out, so going upwards from 0 the new descriptor is normally
    // fd itself and must then stay open.
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      ::close(null);
    }
  }
}

void WriteStandardError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t w = ::write(2, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(w));
  }
}

}  // namespace

int RunOnTerminal(int (*run)(), bool inputMustBeTerminal, std::optional<ColourMode> forced) {
  static TerminalBackend terminal;
  // Comes before the check below: a closed standard output now leads to /dev/null, which isatty
  // rejects.
  MakeStandardDescriptorsValid();
  if (!TerminalUsable(inputMustBeTerminal)) {
    WriteStandardError(NeedsTerminalMessage);
    return 1;
  }
  if (const int error = terminal.Open(0, 1, forced); error != 0) {
    if (error == ENOTTY) {
      WriteStandardError(NeedsTerminalMessage);
    } else {
      char text[160];
      const int n = std::snprintf(text, sizeof text, "halcyon: cannot take over the terminal: %s\n",
                                  std::strerror(error));
      if (n > 0)
        WriteStandardError(std::string_view(text, std::min<std::size_t>(n, sizeof text - 1)));
    }
    return 1;
  }
  ConsoleStart(terminal);
  const int code = run();
  // Reached when run returns normally: the console's last state becomes the final screen, and
  // run's result the exit code.
  terminal.Close(ConsoleState());
  return code;
}
