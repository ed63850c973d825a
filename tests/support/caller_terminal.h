// The terminal of a telnet caller: the program's bytes (telnet already taken off) as the
// caller's terminal takes them, onto a ScreenEmulator.
//
// A BBS terminal (cp437) reads code page 437 bytes: every byte from 0x80 up and the control
// range's pictures (01-06, 0E-1A, 1C-1F, 7F) outside escape sequences are glyphs, and only BEL,
// BS, HT, LF, VT, FF, CR and ESC act. It also keeps watch for what would spoil a BBS client's
// screen, noting each as a fault: a glyph written in the bottom-right cell while autowrap is on
// (the client then scrolls the whole screen up; a SyncTERM terminal turns autowrap off for
// CSI ? 7 l, other BBS terminals keep it), the alternate screen, a colour beyond the 16 ANSI
// ones. An xterm-like terminal reads UTF-8 as it is.
//
// Queries are answered as the terminal does (QueryAnswers); a SyncTERM terminal answers its own
// device attributes (CSI < c, CSI c) itself and leaves the cursor report to the emulator.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/screen_emulator.h"

enum class QueryAnswers : std::uint8_t {
  Xterm,                // everything the emulator answers: DA1, cursor reports, DECRQSS, ...
  SyncTermPalette,      // SyncTERM in its own window: its palette can be redefined
  SyncTermTextConsole,  // SyncTERM on a text console: no palette
  CursorReportsOnly,    // a plain telnet client's terminal
  Nothing,
};

// SyncTERM's answers to its own device attributes query (CSI < c), in its window and on a text
// console, and to DA1.
inline constexpr std::string_view SyncTermPaletteAttributes = "\x1b[<0;1;2;3;4;5;6;7;8c";
inline constexpr std::string_view SyncTermTextConsoleAttributes = "\x1b[<0;7c";
inline constexpr std::string_view SyncTermDeviceAttributes = "\x1b[=67;84;101;114;109;1;332c";

// The 16 colours of a VGA text screen in ANSI order, as BBS terminals show them.
const std::vector<Rgb>& VgaPalette();

class CallerTerminal {
 public:
  using Reply = std::function<void(std::string_view)>;

  CallerTerminal(ScreenEmulator& screen, bool cp437, QueryAnswers answers, Reply reply);

  // Bytes from the connection, in any pieces.
  void Take(std::string_view bytes);
  const std::vector<std::string>& Faults() const { return faults_; }
  // Whether a glyph was written in the bottom-right cell while autowrap was off.
  bool CornerDrawnWithoutWrap() const { return cornerDrawn_; }

 private:
  enum class Mode : std::uint8_t { Ground, Escape, EscapeIntermediate, Csi, String, StringEscape };

  void TakeByte(unsigned char byte);
  void FlushText();
  void WriteControl(char control);
  void EndSequence();
  void WriteSequence(bool answered);
  void CheckSgr(std::string_view parameters);
  void Fault(std::string what);

  ScreenEmulator& screen_;
  bool cp437_;
  QueryAnswers answers_;
  Reply reply_;
  Mode mode_ = Mode::Ground;
  std::string sequence_;   // the escape sequence or string being collected, from its ESC
  std::string text_;       // glyphs not yet written, as UTF-8
  std::size_t taken_ = 0;  // bytes taken so far, for the faults' positions
  std::vector<std::string> faults_;
  bool sawAltScreen_ = false;
  bool autowrap_ = true;
  bool cornerDrawn_ = false;
};
