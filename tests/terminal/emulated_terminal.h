// A terminal emulator inside the test (libvterm, no pseudo-terminal): bytes go in, the cells,
// colours and cursor a terminal would show come out. Besides what libvterm understands by
// itself it applies what frames send to redefine the palette: OSC 4 entries (libvterm hands
// them on unhandled), the Linux console's ESC ] P nrrggbb (which libvterm would take for the
// start of an OSC string) and the resets OSC 104 and ESC ] R.
//
// Colours come back as 24-bit values. An indexed colour from 16 up is converted through the
// xterm table the frames aim at: libvterm's own cube has other levels.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

struct TermCell {
  char32_t glyph = U' ';  // U' ' for an empty cell
  std::uint32_t fg = 0;   // 0xRRGGBB as shown
  std::uint32_t bg = 0;
  bool blink = false;
  bool bold = false;
};

struct TermCursor {
  int column = 1;  // from 1
  int row = 1;
  bool visible = true;
  bool block = true;  // else an underline (or a bar)
  bool blinking = false;
};

// The 24-bit colour of entry 16..255 of the xterm 256-colour table.
std::uint32_t Xterm256Rgb(int index);

class EmulatedTerminal {
 public:
  // A Linux console shows a bold foreground in the bright colour.
  explicit EmulatedTerminal(int rows, int columns = 80, bool linuxConsole = false);
  ~EmulatedTerminal();
  EmulatedTerminal(const EmulatedTerminal&) = delete;
  EmulatedTerminal& operator=(const EmulatedTerminal&) = delete;

  void Feed(std::string_view bytes);

  int Rows() const;
  int Columns() const;
  TermCell Cell(int column, int row) const;  // from 1
  TermCursor Cursor() const;
  // Palette entry 0..15 as the terminal has it now, and as it had it at the start.
  std::uint32_t Palette(int index) const;
  std::uint32_t DefaultPalette(int index) const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};
