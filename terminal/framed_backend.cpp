#include "terminal/framed_backend.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "screen/cp437.h"
#include "terminal/clock.h"
#include "terminal/session.h"

namespace {

constexpr int QueueRecheckMs = 5;

}  // namespace

void FramedBackend::ResetFrames() {
  input_.Reset();
  budget_.Reset(MonotonicMs());
  shown_ = ShownScreen{};
  latestValid_ = frameDue_ = noticeShown_ = false;
  plainLength_ = 0;
  bells_ = 0;
  viewTop_ = 0;
  breakIsKey_ = false;
}

void FramedBackend::SetScreenSize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  if (OnScreen()) {
    shown_.valid = false;
    noticeShown_ = false;
    frameDue_ = true;
  }
}

void FramedBackend::EnterScreen() {
  StartScreen();
  shown_.valid = false;
  shown_.cursorShape = -1;
  shown_.penValid = false;
  shown_.paletteKnown = 0;
  noticeShown_ = false;
  frameDue_ = true;
}

void FramedBackend::FlushPlain() {
  if (plainLength_ == 0) return;
  const std::size_t n = plainLength_;
  plainLength_ = 0;
  Send(std::string_view(plain_.data(), n));
}

void FramedBackend::CommitFrame(std::size_t n) {
  if (link_.Commit(n) == LinkStatus::Gone) Lost();
}

void FramedBackend::AwaitReplies(ProbeReplies& replies, int timeoutMs) {
  probe_ = &replies;
  const std::uint64_t until = MonotonicMs() + static_cast<std::uint64_t>(timeoutMs);
  while (!replies.done) {
    const std::uint64_t now = MonotonicMs();
    if (now >= until) break;
    WaitOnce(static_cast<int>(until - now));
  }
  probe_ = nullptr;
}

bool FramedBackend::WaitOnce(int timeoutMs) {
  // Past its budget the input is only watched for its end until the budget allows a read.
  const int budgetWaitMs = budget_.WaitMs(MonotonicMs());
  const bool mayRead = budgetWaitMs == 0;
  pollfd fds[4] = {{SessionWakeFd(), POLLIN, 0},
                   {SessionCaptureFd(), POLLIN, 0},
                   {input_.HasRoom() ? inFd_ : -1,
                    static_cast<short>(mayRead ? POLLIN | POLLRDHUP : POLLRDHUP), 0},
                   {link_.Idle() ? -1 : link_.Fd(), POLLOUT, 0}};
  int wait = timeoutMs;
  if (longestWaitMs_ >= 0 && (wait < 0 || wait > longestWaitMs_)) wait = longestWaitMs_;
  if (!mayRead && (wait < 0 || wait > budgetWaitMs)) wait = budgetWaitMs;
  // A frame held back while the link's queue drains is looked at again shortly, even when the
  // queue drained since it was held back.
  if (frameDue_ && link_.Idle()) {
    if (wait < 0 || wait > QueueRecheckMs) wait = QueueRecheckMs;
  }
  const std::uint64_t due = input_.SettleDueMs();
  if (due != 0) {
    const std::uint64_t now = MonotonicMs();
    const int escape = due > now ? static_cast<int>(due - now) : 0;
    if (wait < 0 || escape < wait) wait = escape;
  }
  const int n = poll(fds, 4, wait);
  AfterWait();
  if (n < 0) return errno == EINTR;
  if (n == 0) {
    Pump();
    if (due != 0 && MonotonicMs() >= due) {
      OnInputEvent(input_.Settle(MonotonicMs(), Policy()));
      return true;
    }
    return false;
  }
  if (fds[0].revents) HandleEvents();
  if (fds[1].revents) SessionDrainCapture();
  // A connection whose other end has shut down is over at once: what it sent before may be
  // far more than the program would take in a second.
  if (fds[2].revents & POLLRDHUP) {
    InputEnded();
  } else if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
    // A hung-up or broken input is read past the budget: what it says is its end.
    const std::size_t most = mayRead ? budget_.Allowance(MonotonicMs()) : ReadBudget::ChunkBytes;
    budget_.Spend(ReadInput(most));
  } else if (fds[2].revents & POLLNVAL) {
    Lost();
  }
  if (fds[3].revents & (POLLERR | POLLNVAL)) Lost();
  Pump();
  return true;
}

// The notice shown while the screen is too small, in short lines so that a narrow one shows it
// whole. The run goes on behind it.
void FramedBackend::ShowSizeNotice() {
  const SizeNoticeWords& w = noticeWords_;
  char text[400];
  const int n = std::snprintf(text, sizeof text,
                              "\x1b[0m\x1b[?25l\x1b[H\x1b[2J"
                              "The application form needs a %.*s\r\n"
                              "of at least %d columns and %d rows.\r\n"
                              "This one has %d columns and %d rows%.*s\r\n"
                              "Esc or Ctrl-C ends the %.*s.",
                              static_cast<int>(w.screen.size()), w.screen.data(), MinimumColumns,
                              MinimumRows, columns_, rows_, static_cast<int>(w.afterSize.size()),
                              w.afterSize.data(), static_cast<int>(w.ends.size()), w.ends.data());
  if (n > 0) Send(std::string_view(text, std::min<std::size_t>(n, sizeof text - 1)));
  shown_.valid = false;
  shown_.cursorShape = 0;
  shown_.penValid = false;
  noticeShown_ = true;
}

// A frame waits while the link still has more than MaxQueuedBytes of earlier output queued (a
// slow link): built later, it carries a newer state and reaches the reader sooner than a frame
// stuck behind the queue.
void FramedBackend::Pump() {
  if (link_.Flush() == LinkStatus::Gone) Lost();
  if (link_.Idle() && frameDue_ && link_.QueuedInKernel() <= MaxQueuedBytes) SendFrame();
}

void FramedBackend::SendFrame() {
  frameDue_ = false;
  if (!latestValid_ || !latest_.fullScreen || !OnScreen()) return;
  if (columns_ < MinimumColumns || rows_ < MinimumRows) {
    if (!noticeShown_) ShowSizeNotice();
    bells_ = 0;
    return;
  }
  noticeShown_ = false;
  FrameView view = view_;
  view.columns = columns_;
  FitWindow(view, latest_, rows_, viewTop_);
  const std::span<char> space = FrameSpace();
  std::size_t n = BuildFrame(latest_, view, shown_, space);
  while (bells_ > 0 && n < space.size()) {
    space[n++] = '\a';
    --bells_;
  }
  bells_ = 0;
  if (n > 0) CommitFrame(n);
}

void FramedBackend::Present(const ScreenState& state) {
  BeforePresent();
  if (!state.fullScreen) {
    FlushPlain();
    Pump();
    return;
  }
  if (!OnScreen()) {
    FlushPlain();
    EnterScreen();
  }
  if (!SameScreenState(state, latest_, latestValid_) || bells_ > 0) {
    latest_ = state;
    latestValid_ = true;
    frameDue_ = true;
    NewState(state);
  }
  Pump();
}

void FramedBackend::PlainWrite(std::uint8_t ch) {
  if (plainLength_ + 4 > plain_.size()) FlushPlain();
  if (ch == 7 || ch == 8 || ch == 10 || ch == 13) {
    plain_[plainLength_++] = static_cast<char>(ch);
  } else if (view_.glyphs != GlyphEncoding::Utf8) {
    plain_[plainLength_++] = static_cast<char>(Cp437ByteFor(view_.glyphs, ch));
  } else {
    plainLength_ += Cp437ToUtf8(ch, plain_.data() + plainLength_);
  }
}

std::size_t FramedBackend::WaitKeys(int timeoutMs, std::span<std::uint8_t> out) {
  FlushPlain();
  return WaitForKeys(input_, timeoutMs, out, [this](int ms) { return WaitOnce(ms); });
}

std::uint64_t FramedBackend::NowMs() {
  return MonotonicMs();
}

void FramedBackend::Bell() {
  if (bells_ < 16) ++bells_;
}

void FramedBackend::SetBreakIsKey(bool isKey) {
  breakIsKey_ = isKey;
}
