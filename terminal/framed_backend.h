// The part of a console back end that draws the emulated screen as frames on a byte stream,
// shared by the back end for a local terminal and the one for a door caller.
//
// It keeps the latest state the console presented and sends it as one frame once the link has
// taken everything before it (link.h), so that a slow reader sees fewer states but never an old
// one; bells ride in the next frame. A screen smaller than MinimumColumns by MinimumRows shows a
// notice instead, larger ones a window of the emulated screen that follows the cursor. It waits
// for keys, room on the link and the session's signals in one poll, and collects the answers to
// the start-up queries.
//
// What a back end does differently it provides through the hooks below: how bytes reach the
// link (plain, or encoded for telnet), how the screen is taken over, how input is read, what
// ends the run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "screen/console.h"
#include "terminal/capabilities.h"
#include "terminal/frame.h"
#include "terminal/input.h"
#include "terminal/link.h"

// Below these the screen is not shown: a notice asks for a larger one.
inline constexpr int MinimumColumns = ScreenColumns;
inline constexpr int MinimumRows = 12;

// Output the link has accepted but not yet passed on, above which no new frame is built.
inline constexpr int MaxQueuedBytes = 2048;

// The words of the size notice that differ between back ends: what is too small ("terminal"),
// what follows the size line (its punctuation and a request), and what Esc ends ("program").
struct SizeNoticeWords {
  std::string_view screen;
  std::string_view afterSize;
  std::string_view ends;
};

class FramedBackend : public ConsoleBackend {
 public:
  void Present(const ScreenState& state) final;
  void PlainWrite(std::uint8_t ch) final;
  std::size_t WaitKeys(int timeoutMs, std::span<std::uint8_t> out) final;
  std::uint64_t NowMs() final;
  void Bell() final;
  void SetBreakIsKey(bool isKey) final;

 protected:
  explicit FramedBackend(SizeNoticeWords words) : noticeWords_(words) {}

  // Our own output, as the link needs it; ends the run when the link is gone.
  virtual void Send(std::string_view bytes) = 0;
  // Whether the screen is taken over, and taking it over (the first frame then follows).
  virtual bool OnScreen() const = 0;
  virtual void StartScreen() = 0;
  // Reads at most `most` (at least 1) bytes of what the input descriptor has and hands them to
  // input_; returns how many were read.
  virtual std::size_t ReadInput(std::size_t most) = 0;
  // Ends the run for input that has ended (the other end shut down).
  [[noreturn]] virtual void InputEnded() = 0;
  // Acts on what the decoded input asks beyond its keys (None: nothing).
  virtual void OnInputEvent(InputEvent event) = 0;
  // Ends the run for a link that is gone.
  [[noreturn]] virtual void Lost() = 0;
  // The session's signals have been noted.
  virtual void HandleEvents() = 0;
  // Before every state is looked at.
  virtual void BeforePresent() {}
  // A new state is to be shown.
  virtual void NewState(const ScreenState& state) { (void)state; }
  // After every wait, whatever ended it.
  virtual void AfterWait() {}
  // Where a frame is built, and queuing the n > 0 bytes built there on the link: straight into
  // the link's space unless the back end encodes them.
  virtual std::span<char> FrameSpace() { return link_.Space(); }
  virtual void CommitFrame(std::size_t n);

  // Forgets every frame, the input and the settings of the last run.
  void ResetFrames();
  // The screen's size in rows and columns; a change on screen redraws it whole.
  void SetScreenSize(int rows, int columns);
  // Takes over the screen: nothing on it is known any more.
  void EnterScreen();
  void FlushPlain();
  // Sends what is waiting; once the link has taken everything, the latest state goes out.
  void Pump();
  // Waits up to timeoutMs (negative: no limit, and never more than longestWaitMs_ when that is
  // set) for input, room on the link or a signal and takes in what came. Returns false when the
  // time ran out with nothing. Input is read as the budget allows; an end of the input is seen
  // at once all the same.
  bool WaitOnce(int timeoutMs);
  // Takes the answers to queries just sent into `replies` until the last one, for at most
  // timeoutMs; no key is taken meanwhile.
  void AwaitReplies(ProbeReplies& replies, int timeoutMs);
  // How the decoded keys are taken now.
  InputPolicy Policy() const { return InputPolicy{breakIsKey_, noticeShown_, probe_}; }

  int inFd_ = 0;
  int rows_ = 24;
  int columns_ = 80;
  int longestWaitMs_ = -1;  // a wait is cut to this, so that AfterWait runs often; -1 none
  // How frames are drawn, but for the window and the width, which each frame fits; its glyphs
  // are also those of plain output.
  FrameView view_{};
  bool noticeShown_ = false;
  ProbeReplies* probe_ = nullptr;  // the replies being collected while the queries are open

  OutputLink link_;
  KeyInput input_;
  ReadBudget budget_;
  ScreenState latest_{};  // the state last presented
  bool latestValid_ = false;
  bool frameDue_ = false;  // latest_ is not yet in a frame
  ShownScreen shown_{};

 private:
  void SendFrame();
  void ShowSizeNotice();

  SizeNoticeWords noticeWords_;
  bool breakIsKey_ = false;
  int bells_ = 0;
  int viewTop_ = 0;
  std::array<char, 4096> plain_{};
  std::size_t plainLength_ = 0;
};
