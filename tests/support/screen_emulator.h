// A terminal's screen as a real terminal emulator (libvterm) keeps it, fed with whatever bytes a
// program sent, from any source: a pseudo-terminal, a telnet connection, a buffer.
//
// Reset(options) makes a fresh screen of the given size; Feed(bytes) records the bytes and
// writes them to the emulator (UTF-8). A source that decodes the bytes first records them with
// Record and writes its own UTF-8 with Write. Answers the emulator gives to queries (DA1,
// DECRQSS, cursor reports, and with options.answerPaletteQueries OSC 4 colour queries) go to the
// answer sink while answering is on.
//
// Then read the screen:
//   Cell(column, row)   glyph (UTF-8), foreground and background as RGB, blink, bold
//   RowText(row)        a row as UTF-8 with trailing blanks removed; ScreenText() every row
//   Cursor()            position, visibility, shape (block, underline, bar), blinking
//   AltScreen(), Bells(), Scrollback(), TerminalBytes() (everything recorded)
// Columns and rows count from 1.
//
// The 16 ANSI colours are a palette, as in a real terminal: OSC 4 redefines entries (cells drawn
// in them change colour at once, as Cell and WatchCell see), OSC 104 puts them back;
// PaletteEntry() reads one, StartPaletteEntry() the one the screen started with. The Linux
// console's own palette sequences (ESC ] P nrrggbb, ESC ] R to reset) act on the same palette.
// An indexed colour from 16 up shows as xterm's 256-colour table has it (libvterm's own cube
// has other levels).
//
// WatchCell(column, row) records every distinct look (glyph and colours) the cell takes while
// bytes are written, in order, however they were split: one entry per frame that changed it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
  // As 0xRRGGBB.
  std::uint32_t Value() const {
    return (std::uint32_t{red} << 16) | (std::uint32_t{green} << 8) | blue;
  }
};

// Entry 16..255 of xterm's 256-colour table.
Rgb Xterm256Rgb(int index);

struct CellView {
  std::string glyph;  // UTF-8; " " for an empty cell
  Rgb fg;
  Rgb bg;
  bool blink = false;
  bool bold = false;
  friend bool operator==(const CellView&, const CellView&) = default;
};

enum class CursorShape { Block = 1, Underline = 2, Bar = 3 };

struct CursorView {
  int column = 1;
  int row = 1;
  bool visible = true;
  CursorShape shape = CursorShape::Block;
  bool blinking = false;
};

struct ScreenOptions {
  int rows = 25;
  int columns = 80;
  bool answerPaletteQueries = false;  // answer OSC 4 colour queries (while answering)
  std::vector<Rgb> palette;           // the palette's first entries; empty: libvterm's own
  // SGR 1 also brightens colours 0 to 7, as ANSI-BBS terminals show bold.
  bool boldIsBright = false;
};

// The options of a screen of rows × columns, the rest as ScreenOptions has them.
inline ScreenOptions ScreenOfSize(int rows, int columns, bool boldIsBright = false) {
  ScreenOptions options;
  options.rows = rows;
  options.columns = columns;
  options.boldIsBright = boldIsBright;
  return options;
}

class ScreenEmulator {
 public:
  using AnswerSink = std::function<void(std::string_view)>;
  // A request (CSI 8;rows;columns t) to resize the terminal; the screen has the new size when
  // it is called.
  using ResizeRequest = std::function<void(int rows, int columns)>;

  ScreenEmulator();
  explicit ScreenEmulator(const ScreenOptions& options);
  virtual ~ScreenEmulator();
  ScreenEmulator(const ScreenEmulator&) = delete;
  ScreenEmulator& operator=(const ScreenEmulator&) = delete;

  void Reset(const ScreenOptions& options);
  void SetAnswerSink(AnswerSink sink);
  void SetAnswering(bool on);
  bool Answering() const;
  void HonourResizeRequests(ResizeRequest request);

  void Feed(std::string_view bytes);
  void Record(std::string_view bytes);
  void Write(std::string_view utf8);
  void Resize(int rows, int columns);

  int Rows() const;
  int Columns() const;
  CellView Cell(int column, int row) const;
  std::string RowText(int row) const;
  std::string ScreenText() const;  // rows joined with '\n'
  bool Contains(std::string_view text) const;
  CursorView Cursor() const;
  bool AltScreen() const;
  int Bells() const;
  const std::vector<std::string>& Scrollback() const;  // rows scrolled off the top, oldest first
  const std::string& TerminalBytes() const;            // everything recorded
  // Entry 0 to 255 of the palette as it is now, and whether any of the 16 ANSI entries differs
  // from what the screen started with.
  Rgb PaletteEntry(int index) const;
  Rgb StartPaletteEntry(int index) const;
  bool PaletteChanged() const;

  void WatchCell(int column, int row);
  const std::vector<CellView>& WatchedLooks() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};
