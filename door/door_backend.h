// The console back end for a caller of a bulletin board, on a telnet connection.
//
// The caller's terminal is a stranger's program across the network: it is told apart by its
// telnet terminal type and its answers to a few queries, and every byte from it is taken as
// hostile (the telnet layer strips the protocol, the key decoder bounds every sequence, every
// queue has a fixed size). ANSI-BBS clients (SyncTERM, NetRunner, "ANSI") get code page 437
// bytes, the 16 colours with bright foregrounds as bold and their own keys; the bottom-right
// cell, which scrolls their screen when written, is drawn only on a client known to turn its
// autowrap off (SyncTERM, by its CTerm answer), with autowrap off for the whole call.
// xterm-like clients get UTF-8 as a local terminal does. Fades go
// through the client's palette where it says it can redefine it, elsewhere each screen simply
// appears. The 50-row pages are shown through the same window as on a small local terminal.
//
// A caller is ended when the connection is lost, after a time without a key, when the board's
// time for them runs out, or when they stop reading what is sent; nothing is written for an
// unfinished application.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "door/telnet.h"
#include "terminal/capabilities.h"
#include "terminal/framed_backend.h"

// What program the caller's terminal is, as far as glyphs, colours and keys go.
enum class ClientKind : std::uint8_t { AnsiBbs, XtermLike };

// The kind of a client from its telnet terminal type (lower-case); an unknown or missing type is
// taken for an ANSI-BBS client, the board's own default.
ClientKind ClientKindOf(std::string_view terminalType);

// How a client is drawn: the frame's view settings other than the window.
struct ClientLook {
  ColourMode mode = ColourMode::Basic16;
  GlyphEncoding glyphs = GlyphEncoding::Cp437;
  bool boldBright = true;
  bool skipCorner = true;
  // Autowrap is turned off (CSI ? 7 l) for the call and back on (CSI ? 7 h) on every way out:
  // a glyph in the last column then neither moves the cursor nor scrolls.
  bool autowrapOff = false;
  bool cursorShapes = false;
};

// The look of a client of `kind` with terminal type `terminalType` that answered `replies`.
ClientLook ChooseClientLook(ClientKind kind, std::string_view terminalType,
                            const ProbeReplies& replies);

// The keys an ANSI-BBS client sends where they differ from xterm's: Delete as 7F, End as
// CSI K, Insert as CSI @, Page Up and Down as CSI V and CSI U.
const KeyTable& BbsKeys();

// An ANSI-BBS client types code page 437 bytes (é is 82): each byte from 80 up becomes the UTF-8
// of its glyph, which the key decoder turns back into that code. `out` holds 3 * in.size().
// Returns the bytes written.
std::size_t Cp437InputToUtf8(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

struct DoorSettings {
  int inFd = 0;
  int outFd = 1;
  bool negotiate = true;  // false: a board negotiated already (DOOR32.SYS); IAC is still read
  int idleMinutes = 10;   // no key for this long ends the caller
  int minutesLeft = -1;   // the board's time left for the caller; -1 none
  int maxMinutes = 180;   // the longest a call lasts, whatever the caller does; 0 no limit
  // Code page 437 callers get printable look-alikes for every control-range glyph, for a board
  // that translates code page 437 for its UTF-8 callers.
  bool asciiGlyphs = false;
  // The colour route for every caller (--colour); none: chosen from the client's answers.
  std::optional<ColourMode> colour;
};

// What ends a call by the clock, if anything does.
enum class CallTimeEnd : std::uint8_t { None, Idle, TimeLeft, MaxLength };

// Whether a call that began at startMs, whose last key reached the form at lastKeyMs (0: none
// yet), is over at nowMs: after idleMinutes without a key, when the board's time left has run
// out, or after maxMinutes in all; the first of these in that order.
CallTimeEnd CallTimeOver(const DoorSettings& settings, std::uint64_t startMs,
                         std::uint64_t lastKeyMs, std::uint64_t nowMs);

class DoorBackend final : public FramedBackend {
 public:
  DoorBackend();

  // Takes over the connection: telnet negotiation, the client's kind and size, its look.
  // Returns 0, or the errno of what failed.
  int Open(const DoorSettings& settings);
  // Normal end: the last screen stays on the caller's screen with the colours and cursor reset.
  void Close();

  ClientKind Kind() const { return kind_; }
  const ClientLook& Look() const { return look_; }
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

 private:
  void Send(std::string_view bytes) override;
  bool OnScreen() const override { return onScreen_; }
  void StartScreen() override { onScreen_ = true; }
  std::size_t ReadInput(std::size_t most) override;
  [[noreturn]] void InputEnded() override;
  void OnInputEvent(InputEvent event) override;
  [[noreturn]] void Lost() override;
  void HandleEvents() override;
  void AfterWait() override { CheckDeadlines(); }
  std::span<char> FrameSpace() override { return frame_; }
  void CommitFrame(std::size_t n) override;

  void Negotiate();
  void Probe();
  void TakeTelnetChanges();
  void CheckDeadlines();
  void SendRaw(std::string_view bytes);
  [[noreturn]] void EndCall(std::string_view toCaller, std::string_view toLog, int code);

  DoorSettings settings_;
  TelnetConnection telnet_;
  ClientKind kind_ = ClientKind::AnsiBbs;
  ClientLook look_;
  bool onScreen_ = false;
  std::uint64_t startMs_ = 0;
  std::uint64_t lastProgressMs_ = 0;  // when the caller last took output we had waiting
  std::uint64_t lastBytesSent_ = 0;
  int lastQueued_ = 0;

  std::array<std::uint8_t, 1024> raw_{};        // bytes read from the connection
  std::array<std::uint8_t, 1024> data_{};       // the same without the telnet protocol
  std::array<char, FrameBufferBytes> frame_{};  // a frame before its telnet encoding
};

// Runs `run` for the caller on the connection of `settings` and returns its exit code. The
// device menu, music and SDL are not part of a door: the caller's PC is not ours to play on.
// A run that ends with a run-time error (the application could not be written) leaves its
// last screen, the error's line included, on the caller's screen for a few seconds before the
// call ends. The call's line goes to the call log (door/call_log.h) whatever the end; standard
// error, when it is the caller's connection, is sent to /dev/null first.
int RunAsDoor(int (*run)(), const DoorSettings& settings);

// How long the caller sees the run-time error before the call ends.
inline constexpr std::uint32_t RunTimeErrorShownMs = 5000;
