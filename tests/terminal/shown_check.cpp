/*
 * Derives from a ScreenState and a FrameView how each terminal cell and the cursor should look,
 * then compares that with what a ScreenEmulator reports. ShowsState walks the cells, asking
 * ExpectedLook for those the window covers and CursorFor for the cursor; both take their colours
 * from ExpectedColour, so a colour route is decided in one place. Mismatches are gathered instead
 * of stopping at the first. The cache in Nearest256 is the only state kept between calls.
 */
#include "tests/terminal/shown_check.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "screen/cp437.h"

namespace {

// ANSI colour numbers count red-green-blue from bit 0, attribute colours blue-green-red.
constexpr std::uint8_t AnsiColour[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// The nearest of the xterm colours 16..255 by the weighted distance the frames use (red 2,
// green 4, blue 3), the first of equals.
std::uint32_t Nearest256(std::uint32_t rgb) {
  // Kept for the whole run: the result depends on rgb alone, so an entry cannot go stale, and the
  // 240-entry search runs once for each distinct colour.
  static std::unordered_map<std::uint32_t, std::uint32_t> known;
  if (const auto it = known.find(rgb); it != known.end()) return it->second;
  long best = -1;
  std::uint32_t nearest = 0;
  for (int i = 16; i < 256; ++i) {
    const std::uint32_t c = Xterm256Rgb(i).Value();
    const long dr = static_cast<long>(rgb >> 16) - static_cast<long>(c >> 16);
    const long dg = static_cast<long>((rgb >> 8) & 0xFF) - static_cast<long>((c >> 8) & 0xFF);
    const long db = static_cast<long>(rgb & 0xFF) - static_cast<long>(c & 0xFF);
    // For 0x555555 the grey 0x585858 is off by 3 in each channel, giving 2*9 + 4*9 + 3*9 = 81,
    // while 0x5F5F5F is off by 10 and gives 900.
    const long d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    if (best < 0 || d < best) {
      best = d;
      nearest = c;
    }
  }
  known[rgb] = nearest;
  return nearest;
}

struct Look {
  char32_t glyph;
  std::uint32_t fg;
  std::uint32_t bg;
  bool blink;
};

Look ExpectedLook(const ScreenState& s, int column, int row, const FrameView& view,
                  const ScreenEmulator& term) {
  const std::size_t at = CellOffset(column, row);
  const std::uint8_t attribute = s.cells[at + 1];
  const ColourMode mode = view.mode;
  // A code page 437 client is sent look-alikes for the codes it would act on (or for every
  // control-range code, when asked).
  const std::uint8_t code =
      view.glyphs == GlyphEncoding::Utf8 ? s.cells[at] : Cp437ByteFor(view.glyphs, s.cells[at]);
  // The low four bits are the foreground, the next three the background and the top bit blink:
  // 0x8C is colour 12 on colour 0, blinking. A background is therefore 0..7.
  Look look{Cp437ToUnicode[code], ExpectedColour(s.dac, attribute & 15, mode, term),
            ExpectedColour(s.dac, (attribute >> 4) & 7, mode, term), (attribute & 0x80) != 0};
  return look;
}

// The code point of a one-glyph UTF-8 string, or U+FFFD for anything else.
char32_t Utf8Glyph(const std::string& utf8) {
  // Unsigned, because a plain char may be signed: 0xE2 would then be negative and count as below
  // 0x80.
  const auto* b = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  if (n == 1 && b[0] < 0x80) return b[0];
  if (n == 2 && (b[0] & 0xE0) == 0xC0) return ((b[0] & 0x1Fu) << 6) | (b[1] & 0x3Fu);
  if (n == 3 && (b[0] & 0xF0) == 0xE0) {
    // The bytes E2 96 88 give 0x2000 | 0x580 | 0x08, which is U+2588.
    return ((b[0] & 0x0Fu) << 12) | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu);
  }
  // An empty string ends here too, so a cell reported without a glyph does not pass for a blank.
  return U'\uFFFD';
}

std::string Describe(char32_t glyph, std::uint32_t fg, std::uint32_t bg, bool blink) {
  char text[80];
  std::snprintf(text, sizeof text, "U+%04X fg %06X bg %06X%s", static_cast<unsigned>(glyph), fg, bg,
                blink ? " blinking" : "");
  return text;
}

}  // namespace

ShownScreen NothingShown() {
  ShownScreen shown{};
  shown.valid = false;
  shown.cursorShape = -1;
  shown.penValid = false;
  shown.paletteKnown = 0;
  return shown;
}

std::uint32_t ExpectedColour(const DacPalette& dac, std::uint8_t colour, ColourMode mode,
                             const ScreenEmulator& term) {
  const std::uint32_t rgb = DacRgb(dac, colour);
  switch (mode) {
    case ColourMode::Direct:
    case ColourMode::LinuxPalette:
    case ColourMode::TerminalPalette:
      return rgb;
    case ColourMode::Indexed256:
      return Nearest256(rgb);
    case ColourMode::Basic16:
      // The black test is on the DAC colour, not the number: colour 14 faded to 0 wants entry 0,
      // but at any other level it wants entry 11 undimmed.
      return term.StartPaletteEntry(rgb == 0 ? 0 : AnsiColour[colour & 15]).Value();
  }
  return 0;
}

ExpectedCursor CursorFor(const ScreenState& s, const FrameView& view, const ScreenEmulator& term) {
  ExpectedCursor c{false, s.cursorColumn, s.cursorRow - view.top,
                   s.cursorLastLine - s.cursorFirstLine + 1 >= 8};
  const bool shaped = s.cursorFirstLine <= s.cursorLastLine && s.cursorFirstLine < 32;
  const int shownRows = std::min(view.rows, s.rows - view.top);
  const bool inWindow = c.row >= 1 && c.row <= shownRows;
  // Read whether or not the window shows the cursor, so its position must lie within s.cells in
  // either case.
  const std::uint8_t attribute = s.cells[CellOffset(s.cursorColumn, s.cursorRow) + 1];
  const bool lit = ExpectedColour(s.dac, attribute & 15, view.mode, term) != 0;
  c.visible = shaped && inWindow && lit;
  return c;
}

::testing::AssertionResult ShowsState(const ScreenEmulator& term, const ScreenState& s,
                                      const FrameView& view) {
  std::string faults;
  int count = 0;
  auto fault = [&](const std::string& what) {
    // Every mismatch is counted but only the first eight are described, which keeps the report
    // short when the whole screen is wrong.
    if (++count <= 8) faults += "\n  " + what;
  };
  // The state can end before the window does: 50 rows seen from top 30 fill 20 of 25, and the
  // terminal's rows from 21 on must be erased.
  const int shownRows = std::min(view.rows, s.rows - view.top);
  const std::uint32_t erased = ExpectedColour(s.dac, 0, view.mode, term);
  // The corner a BBS client must never be sent keeps what the clear left there.
  const bool cornerKept =
      view.skipCorner && shownRows == view.rows && term.Columns() == ScreenColumns;
  for (int row = 1; row <= term.Rows(); ++row) {
    for (int column = 1; column <= ScreenColumns; ++column) {
      const CellView cell = term.Cell(column, row);
      const Look got{Utf8Glyph(cell.glyph), cell.fg.Value(), cell.bg.Value(), cell.blink};
      Look want{U' ', erased, erased, false};
      if (cornerKept && row == shownRows && column == ScreenColumns) continue;
      if (row <= shownRows) want = ExpectedLook(s, column, view.top + row, view, term);
      // Judged by the wanted glyph, so a stray character where a space belongs still fails; only
      // foreground and blink are let off.
      const bool blank = want.glyph == U' ';
      const bool same = got.glyph == want.glyph && got.bg == want.bg &&
                        (blank || (got.fg == want.fg && got.blink == want.blink));
      if (!same) {
        fault("cell " + std::to_string(column) + "," + std::to_string(row) + " (screen row " +
              std::to_string(view.top + row) + "): shows " +
              Describe(got.glyph, got.fg, got.bg, got.blink) + ", should show " +
              (blank ? Describe(U' ', want.bg, want.bg, false) + " (a blank)"
                     : Describe(want.glyph, want.fg, want.bg, want.blink)));
      }
    }
  }
  const ExpectedCursor want = CursorFor(s, view, term);
  const CursorView cursor = term.Cursor();
  struct {
    bool visible;
    int column;
    int row;
    bool block;
    bool blinking;
  } got{cursor.visible, cursor.column, cursor.row, cursor.shape == CursorShape::Block,
        cursor.blinking};
  // Position and shape count only when the cursor is both shown and meant to be; a hidden one may
  // be anywhere.
  if (got.visible != want.visible) {
    fault(std::string("cursor ") + (got.visible ? "shown" : "hidden") + ", should be " +
          (want.visible ? "shown" : "hidden"));
  } else if (want.visible && (got.column != want.column || got.row != want.row ||
                              (view.cursorShapes && (got.block != want.block || !got.blinking)))) {
    fault("cursor at " + std::to_string(got.column) + "," + std::to_string(got.row) +
          (got.block ? " block" : " underline") + (got.blinking ? "" : " steady") +
          ", should be at " + std::to_string(want.column) + "," + std::to_string(want.row) +
          (want.block ? " block" : " underline") + " blinking");
  }
  if (count == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << count << " differences:" << faults;
}
