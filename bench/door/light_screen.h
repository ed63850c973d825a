// A BBS terminal's screen kept as cheaply as it can be: the cells as code page 437 bytes with
// their colour numbers, the cursor and the 16-entry palette, fed with the program's bytes
// (telnet already taken off) in any pieces.
//
// It reads what an ANSI-BBS client reads: glyph bytes (every byte from 0x80 up and the control
// range's pictures; only BEL, BS, HT, LF, VT, FF, CR and ESC act), cursor moves (CSI H, f, A,
// B, C, D), erasing (CSI J, K), colours (SGR: reset, bold as bright, blink, the 8 colours each
// way), the cursor shown or hidden (CSI ? 25 h / l) and palette changes (OSC 4, OSC 104).
// Anything else is skipped whole. It answers the queries a BBS client answers (its device
// attributes, the cursor report) as QueryAnswers says, through the reply sink.
//
// It notes, as faults, what would spoil a real BBS client's screen: a glyph in the bottom-right
// cell (the client scrolls the whole screen up), the alternate screen, a colour beyond the 16.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/caller_terminal.h"

struct LightCell {
  std::uint8_t glyph = ' ';  // the code page 437 byte as it came
  std::uint8_t fg = 7;       // ANSI colour 0..15 (bold makes 0..7 bright)
  std::uint8_t bg = 0;       // ANSI colour 0..7
};

class LightScreen {
 public:
  using Reply = std::function<void(std::string_view)>;

  static constexpr int MaxRows = 60;
  static constexpr int MaxColumns = 132;

  LightScreen(int rows, int columns, QueryAnswers answers, Reply reply);

  void Take(std::string_view bytes);

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  // Columns and rows count from 1.
  const LightCell& Cell(int column, int row) const;
  // The colour a cell's foreground shows now, through the palette, as 0xRRGGBB.
  std::uint32_t ForegroundRgb(const LightCell& cell) const { return palette_[cell.fg & 15]; }
  // Whether row `row` holds the code page 437 bytes `text`; whether it starts with them;
  // whether it is exactly them once trailing blanks are taken off.
  bool RowContains(int row, std::string_view text) const;
  bool RowStartsWith(int row, std::string_view text) const;
  bool RowIs(int row, std::string_view text) const;
  bool CursorVisible() const { return cursorVisible_; }
  int CursorColumn() const { return column_; }
  int CursorRow() const { return row_; }
  int Bells() const { return bells_; }
  std::size_t BytesTaken() const { return taken_; }
  // The screen as UTF-8 text, rows joined with '\n', for reports.
  std::string Text() const;

  // Calls `watch` whenever the look of cell (column, row) may have changed: a glyph written
  // into it, the cell erased, or the palette changed.
  void WatchCell(int column, int row, std::function<void()> watch);

  const std::vector<std::string>& Faults() const { return faults_; }

 private:
  enum class Mode : std::uint8_t { Ground, Escape, Csi, String, StringEscape, Skip };

  void TakeByte(std::uint8_t b);
  void Glyph(std::uint8_t b);
  void Control(std::uint8_t b);
  void LineFeed();
  void EndCsi(std::uint8_t final);
  void EndString();
  void Sgr();
  void Erase(int fromColumn, int fromRow, int toColumn, int toRow);
  void Fault(std::string what);
  void Touched(int column, int row);
  int Parameter(std::size_t i, int fallback) const;
  LightCell& At(int column, int row);

  int rows_;
  int columns_;
  QueryAnswers answers_;
  Reply reply_;
  std::array<LightCell, MaxRows * MaxColumns> cells_{};
  std::array<std::uint32_t, 16> palette_{};
  int column_ = 1;
  int row_ = 1;
  bool wrapPending_ = false;
  bool cursorVisible_ = true;
  std::uint8_t fg_ = 7;
  std::uint8_t bg_ = 0;
  bool bold_ = false;
  int bells_ = 0;
  std::size_t taken_ = 0;

  Mode mode_ = Mode::Ground;
  // A control sequence's parameters as numbers, its leader (< = > ?) and intermediates.
  std::array<int, 16> parameters_{};
  std::size_t parameterCount_ = 0;
  bool parameterStarted_ = false;
  char leader_ = 0;
  char intermediate_ = 0;
  std::string string_;  // an OSC or other string being collected, after its introducer
  char stringKind_ = 0;

  int watchColumn_ = 0;
  int watchRow_ = 0;
  std::function<void()> watch_;
  std::vector<std::string> faults_;
};

// The code page 437 bytes of UTF-8 text (characters the code page lacks become '?').
std::string ToCp437(std::string_view utf8);
