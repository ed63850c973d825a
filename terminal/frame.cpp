#include "terminal/frame.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "screen/cp437.h"
#include "terminal/byte_writer.h"

namespace {

// The xterm 256-colour table from entry 16: a 6x6x6 cube, then 24 greys.
constexpr std::array<std::uint8_t, 6> CubeLevels = {0, 95, 135, 175, 215, 255};

constexpr std::uint32_t Indexed256Rgb(unsigned index) {
  if (index >= 232) {
    unsigned g = 8 + 10 * (index - 232);
    return (g << 16) | (g << 8) | g;
  }
  unsigned i = index - 16;
  return (static_cast<std::uint32_t>(CubeLevels[i / 36]) << 16) |
         (static_cast<std::uint32_t>(CubeLevels[(i / 6) % 6]) << 8) | CubeLevels[i % 6];
}

unsigned Nearest256(std::uint32_t rgb) {
  const int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 0xFF),
            b = static_cast<int>(rgb & 0xFF);
  unsigned best = 16;
  long bestDistance = -1;
  for (unsigned i = 16; i < 256; ++i) {
    std::uint32_t c = Indexed256Rgb(i);
    long dr = r - static_cast<int>(c >> 16), dg = g - static_cast<int>((c >> 8) & 0xFF),
         db = b - static_cast<int>(c & 0xFF);
    long d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

// Attribute colours are numbered blue-green-red from bit 0; ANSI colours red-green-blue.
constexpr std::uint32_t AnsiIndex(std::uint8_t colour) {
  return static_cast<std::uint32_t>((colour & 8) | ((colour & 1) << 2) | (colour & 2) |
                                    ((colour & 4) >> 2));
}

// How a pen's colours are written: the route's colour numbers, bright foregrounds as bold or
// not.
struct PenStyle {
  ColourMode mode;
  bool boldBright;
};

void PutColour(ByteWriter& o, std::uint32_t value, bool foreground, PenStyle style) {
  const ColourMode mode = style.mode;
  if (style.boldBright && mode != ColourMode::Direct && mode != ColourMode::Indexed256) {
    // BBS clients and the Linux console show bright foregrounds through bold.
    if (foreground) {
      o.Put(value < 8 ? "22;" : "1;");
      o.PutNumber(30 + (value & 7));
    } else {
      o.PutNumber(40 + (value & 7));
    }
    return;
  }
  switch (mode) {
    case ColourMode::Direct:
      o.Put(foreground ? "38;2;" : "48;2;");
      o.PutNumber(value >> 16);
      o.PutChar(';');
      o.PutNumber((value >> 8) & 0xFF);
      o.PutChar(';');
      o.PutNumber(value & 0xFF);
      return;
    case ColourMode::Indexed256:
      o.Put(foreground ? "38;5;" : "48;5;");
      o.PutNumber(value);
      return;
    case ColourMode::Basic16:
    case ColourMode::TerminalPalette:
    case ColourMode::LinuxPalette:
      if (foreground) {
        o.PutNumber(value < 8 ? 30 + value : 90 + value - 8);
      } else {
        o.PutNumber(40 + (value & 7));
      }
      return;
  }
}

PenStyle StyleOf(const FrameView& view) {
  return {view.mode, view.boldBright || view.mode == ColourMode::LinuxPalette};
}

// A cell's glyph as the view sends it.
void PutGlyph(ByteWriter& o, char32_t glyph, GlyphEncoding encoding) {
  if (encoding == GlyphEncoding::Utf8) {
    o.PutUtf8(glyph);
    return;
  }
  const int code = UnicodeToCp437(glyph);
  o.PutChar(
      static_cast<char>(Cp437ByteFor(encoding, code < 0 ? '?' : static_cast<std::uint8_t>(code))));
}

// Sets the terminal's pen to the cell's colours and blink, sending only what differs.
void PutPen(ByteWriter& o, bool& penValid, ShownCell& pen, const ShownCell& cell, PenStyle style) {
  const bool all = !penValid;
  if (!all && pen.fg == cell.fg && pen.bg == cell.bg && pen.blink == cell.blink) {
    return;
  }
  o.Put("\x1b[");
  bool first = true;
  auto sep = [&] {
    if (!first) o.PutChar(';');
    first = false;
  };
  if (all) {
    sep();
    o.PutChar('0');
  }
  if (all ? cell.blink != 0 : pen.blink != cell.blink) {
    sep();
    o.Put(cell.blink ? "5" : "25");
  }
  if (all || pen.fg != cell.fg) {
    sep();
    PutColour(o, cell.fg, true, style);
  }
  if (all || pen.bg != cell.bg) {
    sep();
    PutColour(o, cell.bg, false, style);
  }
  o.PutChar('m');
  pen = cell;
  penValid = true;
}

int CursorShapeOf(const ScreenState& s) {
  if (s.cursorFirstLine > s.cursorLastLine || s.cursorFirstLine >= 32) return 0;
  return s.cursorLastLine - s.cursorFirstLine + 1 >= 8 ? 1 : 3;  // blinking block, underline
}

using RouteColours = std::array<std::uint32_t, 16>;

RouteColours ColoursOf(const DacPalette& dac, ColourMode mode) {
  RouteColours colours;
  for (std::uint8_t c = 0; c < 16; ++c) colours[c] = ModeColour(dac, c, mode);
  return colours;
}

// The cell at (column, row) of the emulated screen as the route shows it.
ShownCell CellLook(const ScreenState& s, int column, int row, const RouteColours& colours) {
  const std::size_t at = CellOffset(column, row);
  const std::uint8_t attr = s.cells[at + 1];
  ShownCell cell{Cp437ToUnicode[s.cells[at]], colours[attr & 15], colours[(attr >> 4) & 7],
                 static_cast<std::uint8_t>(attr >> 7)};
  // A blank shows only its background.
  if (cell.glyph == U' ') cell = {U' ', cell.bg, cell.bg, 0};
  return cell;
}

// One frame under construction.
struct FrameBuild {
  const ScreenState& state;
  const FrameView& view;
  ShownScreen& shown;
  ByteWriter& o;
  RouteColours colours;
  int rows;  // terminal rows the window shows
  bool cellsSent = false;
};

// Clears the terminal when what it shows is unknown or the window changed size.
void ClearIfNeeded(FrameBuild& f) {
  if (f.shown.valid && f.shown.rows == f.rows) return;
  // Erase in the screen's own colour 0, so that the margins of a terminal larger than the
  // screen match its black rather than the terminal's default background.
  f.o.Put("\x1b[0;");
  PutColour(f.o, f.colours[0], false, StyleOf(f.view));
  f.o.Put("m\x1b[H\x1b[2J");
  if (f.view.paintMargins && f.view.columns > ScreenColumns) {
    for (int r = 1; r <= f.rows; ++r) {
      f.o.PutCursorTo(ScreenColumns + 1, r);
      for (int c = ScreenColumns; c < f.view.columns; ++c) f.o.PutChar(' ');
    }
  }
  f.o.Put("\x1b[0m");
  f.shown.penValid = false;
  f.cellsSent = true;
  // Cleared cells are marked as shown in no colour, so that every cell is sent again.
  for (ShownCell& c : f.shown.cells) c = ShownCell{0, 0xFFFFFFFF, 0xFFFFFFFF, 0};
  f.shown.valid = true;
  f.shown.rows = f.rows;
}

// The palette entries the visible cells use: every background, the foreground of every glyph,
// and entry 0, in which the terminal was erased.
std::uint16_t PaletteEntriesInUse(const FrameBuild& f) {
  std::uint16_t used = 1;
  for (int r = 1; r <= f.rows; ++r) {
    for (int c = 1; c <= ScreenColumns; ++c) {
      const ShownCell cell = CellLook(f.state, c, f.view.top + r, f.colours);
      used = static_cast<std::uint16_t>(used | (1u << cell.bg) | (1u << cell.fg));
    }
  }
  return used;
}

// In a palette route: redefines the entries in use whose colour differs from what the terminal
// has. Entries out of use keep their old colour until a cell needs them.
void PutPaletteChanges(FrameBuild& f) {
  if (!IsPaletteRoute(f.view.mode)) return;
  std::array<std::uint32_t, 16> rgb;
  for (std::uint8_t c = 0; c < 16; ++c) rgb[AnsiIndex(c)] = DacRgb(f.state.dac, c);
  const std::uint16_t used = PaletteEntriesInUse(f);
  bool open = false;
  for (unsigned i = 0; i < 16; ++i) {
    const bool known = (f.shown.paletteKnown >> i) & 1u;
    if (!((used >> i) & 1u) || (known && f.shown.palette[i] == rgb[i])) continue;
    const unsigned r = rgb[i] >> 16, g = (rgb[i] >> 8) & 0xFF, b = rgb[i] & 0xFF;
    if (f.view.mode == ColourMode::LinuxPalette) {
      f.o.Put("\x1b]P");
      f.o.PutChar("0123456789abcdef"[i]);
      f.o.PutHex2(r);
      f.o.PutHex2(g);
      f.o.PutHex2(b);
    } else {
      // One OSC 4 carries every changed entry.
      f.o.Put(open ? ";" : "\x1b]4;");
      open = true;
      f.o.PutNumber(i);
      f.o.Put(";rgb:");
      f.o.PutHex2(r);
      f.o.PutChar('/');
      f.o.PutHex2(g);
      f.o.PutChar('/');
      f.o.PutHex2(b);
    }
    f.shown.palette[i] = rgb[i];
    f.shown.paletteKnown = static_cast<std::uint16_t>(f.shown.paletteKnown | (1u << i));
  }
  if (open) {
    f.o.Put("\x1b\\");
    // Some terminals (xterm) repaint a redefined colour only when another byte follows: put
    // the cursor where it already is.
    if (f.shown.cursorShape >= 0) {
      f.o.PutCursorTo(f.shown.cursorColumn, f.shown.cursorRow);
    } else {
      f.o.Put("\x1b[H");
    }
  }
}

void PutChangedCells(FrameBuild& f) {
  int termColumn = -1, termRow = -1;  // where the terminal's cursor is, -1 unknown
  const bool corner = f.view.skipCorner && f.rows == f.view.rows && f.view.columns == ScreenColumns;
  for (int r = 0; r < f.rows; ++r) {
    for (int c = 0; c < ScreenColumns; ++c) {
      if (corner && r == f.rows - 1 && c == ScreenColumns - 1) continue;
      const ShownCell cell = CellLook(f.state, c + 1, f.view.top + r + 1, f.colours);
      ShownCell& was = f.shown.cells[static_cast<std::size_t>(r) * ScreenColumns + c];
      if (was == cell) continue;
      if (termRow != r) {
        f.o.PutCursorTo(c + 1, r + 1);
      } else if (termColumn != c) {
        // Moving right over unchanged cells on the same row.
        f.o.Put("\x1b[");
        if (c - termColumn > 1) f.o.PutNumber(static_cast<unsigned>(c - termColumn));
        f.o.PutChar('C');
      }
      PutPen(f.o, f.shown.penValid, f.shown.pen, cell, StyleOf(f.view));
      PutGlyph(f.o, cell.glyph, f.view.glyphs);
      was = cell;
      f.cellsSent = true;
      termRow = r;
      termColumn = c + 1;
      if (termColumn >= ScreenColumns) termRow = -1;  // at the margin: position unknown
    }
  }
}

// Whether attribute colour 0..15 shows black in the frame's route: a dark colour whose nearest
// indexed colour is black counts too.
bool ShowsBlack(const FrameBuild& f, std::uint8_t colour) {
  switch (f.view.mode) {
    case ColourMode::Indexed256:
      return f.colours[colour] == 16;  // the black of the 256 colours
    case ColourMode::Basic16:
      return f.colours[colour] == 0;
    default:
      return DacRgb(f.state.dac, colour) == 0;
  }
}

// Places and shapes the cursor. It is hidden off the window and while its cell's foreground
// shows black: the PC draws it in that colour, so it fades with the screen.
// Returns whether the cursor has to be hidden before the frame's other bytes.
bool PutCursor(FrameBuild& f) {
  const ScreenState& s = f.state;
  const int row = s.cursorRow - f.view.top;
  int shape = CursorShapeOf(s);
  if (row < 1 || row > f.rows) shape = 0;
  if (shape != 0) {
    const std::uint8_t attr = s.cells[CellOffset(s.cursorColumn, s.cursorRow) + 1];
    if (ShowsBlack(f, attr & 15)) shape = 0;
  }
  ShownScreen& shown = f.shown;
  const bool wasVisible = shown.cursorShape != 0;
  const bool hide = wasVisible && (f.cellsSent || shape == 0);
  const bool moved = f.cellsSent || s.cursorColumn != shown.cursorColumn || row != shown.cursorRow;
  if (shape != 0 && (moved || shape != shown.cursorShape)) f.o.PutCursorTo(s.cursorColumn, row);
  if (shape != 0 && shape != shown.cursorShape && f.view.cursorShapes) {
    f.o.Put("\x1b[");
    f.o.PutNumber(static_cast<unsigned>(shape));
    f.o.Put(" q");
  }
  if (shape != 0 && (hide || !wasVisible || shown.cursorShape < 0)) f.o.Put("\x1b[?25h");
  shown.cursorShape = shape;
  shown.cursorColumn = s.cursorColumn;
  shown.cursorRow = row;
  return hide;
}

}  // namespace

// Printable look-alikes of the control-range pictures, by code 00 to 1F: ASCII where one
// reads alike, else a code page 437 picture from 80 up.
constexpr std::array<std::uint8_t, 32> PrintableControlGlyphs = {
    ' ',   // 00 blank
    'o',   // 01 smiling face
    'O',   // 02 inverse smiling face
    'v',   // 03 heart
    0xFE,  // 04 diamond, as a small square
    '*',   // 05 club
    '*',   // 06 spade
    0xF9,  // 07 bullet
    0xDB,  // 08 inverse bullet
    'o',   // 09 circle
    0xDB,  // 0A inverse circle
    'o',   // 0B male sign
    '+',   // 0C female sign
    'd',   // 0D note
    'd',   // 0E double note
    '*',   // 0F sun
    '>',   // 10 right-pointing triangle
    '<',   // 11 left-pointing triangle
    0xB3,  // 12 up-down arrow, as a vertical line
    '!',   // 13 double exclamation mark
    0xE3,  // 14 pilcrow, as pi
    'S',   // 15 section sign
    0xDC,  // 16 black rectangle, as the lower half block
    0xB3,  // 17 up-down arrow with base, as a vertical line
    '^',   // 18 up arrow
    'v',   // 19 down arrow
    '>',   // 1A right arrow
    '<',   // 1B left arrow
    0xC0,  // 1C right angle, as a box corner
    '-',   // 1D left-right arrow
    '^',   // 1E up-pointing triangle
    'v',   // 1F down-pointing triangle
};

std::uint8_t Cp437PrintableByte(std::uint8_t code) {
  if (code < PrintableControlGlyphs.size()) return PrintableControlGlyphs[code];
  if (code == 0x7F) return '^';  // house
  if (code == 0xFF) return ' ';  // blank, and telnet's IAC
  return code;
}

std::uint8_t Cp437ByteFor(GlyphEncoding encoding, std::uint8_t code) {
  return encoding == GlyphEncoding::Cp437Printable ? Cp437PrintableByte(code) : Cp437WireByte(code);
}

std::uint8_t Cp437WireByte(std::uint8_t code) {
  // The controls an ANSI-BBS client acts on (BEL to CR, ESC) go as look-alikes, as do NUL and
  // 255, which show as blanks (255 would also read as telnet's IAC).
  switch (code) {
    case 0x00:
    case 0xFF:
      return ' ';
    case 0x07:  // bullet
      return 0xF9;
    case 0x08:  // inverse bullet
    case 0x0A:  // inverse circle
      return 0xDB;
    case 0x09:  // circle
    case 0x0B:  // male sign
      return 'o';
    case 0x0C:  // female sign
      return '+';
    case 0x0D:  // note
      return 0x0E;
    case 0x1B:  // left arrow
      return 0x11;
    default:
      return code;
  }
}

std::uint32_t DacRgb(const DacPalette& dac, std::uint8_t colour) {
  const std::size_t e = AttributeDacEntry[colour & 15] * 3u;
  return (static_cast<std::uint32_t>(DacTo8Bit(dac[e])) << 16) |
         (static_cast<std::uint32_t>(DacTo8Bit(dac[e + 1])) << 8) | DacTo8Bit(dac[e + 2]);
}

std::uint32_t ModeColour(const DacPalette& dac, std::uint8_t colour, ColourMode mode) {
  switch (mode) {
    case ColourMode::Direct:
      return DacRgb(dac, colour);
    case ColourMode::Indexed256:
      return Nearest256(DacRgb(dac, colour));
    case ColourMode::Basic16:
      return DacRgb(dac, colour) == 0 ? 0 : AnsiIndex(colour);
    case ColourMode::LinuxPalette:
    case ColourMode::TerminalPalette:
      return AnsiIndex(colour);
  }
  return 0;
}

bool SameScreenState(const ScreenState& s, const ScreenState& l, bool latestValid) {
  if (!latestValid) return false;
  return s.fullScreen == l.fullScreen && s.rows == l.rows && s.stillStep == l.stillStep &&
         s.cursorColumn == l.cursorColumn && s.cursorRow == l.cursorRow &&
         s.cursorFirstLine == l.cursorFirstLine && s.cursorLastLine == l.cursorLastLine &&
         s.dac == l.dac &&
         std::memcmp(s.cells.data(), l.cells.data(),
                     static_cast<std::size_t>(s.rows) * ScreenColumns * 2) == 0;
}

int ContentRows(int modeRows) {
  return modeRows >= 50 ? 42 : 22;
}

int ViewportTop(int currentTop, int cursorRow, int contentRows, int viewRows) {
  const int rows = std::max(contentRows, cursorRow);
  if (viewRows >= rows) return 0;
  const int context = std::clamp(viewRows / 5, 1, 4);
  const int maxTop = rows - viewRows;
  int top = std::clamp(currentTop, 0, maxTop);
  const int at = cursorRow - 1 - top;  // the cursor's row in the window, from 0
  if (at < context) {
    // Moving up: the cursor lands two thirds down the window.
    top = cursorRow - 1 - (viewRows * 2) / 3;
  } else if (at > viewRows - 1 - context) {
    // Moving down: the cursor lands a third down the window, the rows below it in view.
    top = cursorRow - 1 - viewRows / 3;
  }
  return std::clamp(top, 0, maxTop);
}

int StillWindowTop(int stillStep, int contentRows, int viewRows) {
  if (viewRows <= 0 || viewRows >= contentRows) return 0;
  // Parts whose windows overlap evenly, the last one ending on the last row in use.
  const int parts = (contentRows + viewRows - 1) / viewRows;
  const int part = std::min(parts - 1, std::clamp(stillStep, 0, StillSteps) * parts / StillSteps);
  const int maxTop = contentRows - viewRows;
  return (part * maxTop + (parts - 1) / 2) / (parts - 1);
}

void FitWindow(FrameView& view, const ScreenState& state, int terminalRows, int& top) {
  const int content = ContentRows(state.rows);
  if (terminalRows >= content) {
    top = 0;
    view.rows = std::min(terminalRows, state.rows);
  } else if (state.stillStep >= 0) {
    top = StillWindowTop(state.stillStep, content, terminalRows);
    view.rows = terminalRows;
  } else {
    top = ViewportTop(top, state.cursorRow, content, terminalRows);
    view.rows = terminalRows;
  }
  view.top = top;
}

std::size_t BuildFrame(const ScreenState& state, const FrameView& view, ShownScreen& shown,
                       std::span<char> out) {
  // Room for hiding the cursor in front, written only when it is needed.
  constexpr std::string_view HideCursor = "\x1b[?25l";
  ByteWriter o{out.data(), HideCursor.size(), out.size()};
  const int rows = std::clamp(std::min(view.rows, state.rows - view.top), 0, MaxScreenRows);
  FrameBuild f{state, view, shown, o, ColoursOf(state.dac, view.mode), rows};

  ClearIfNeeded(f);
  PutPaletteChanges(f);
  PutChangedCells(f);
  const bool hide = PutCursor(f);
  if (o.full) {
    // Cannot happen with FrameBufferBytes; start over with a full redraw next time.
    shown.valid = false;
    return 0;
  }
  std::size_t begin = HideCursor.size();
  if (hide) {
    std::memcpy(out.data(), HideCursor.data(), HideCursor.size());
    begin = 0;
  }
  if (begin > 0) std::memmove(out.data(), out.data() + begin, o.size - begin);
  return o.size - begin;
}

std::size_t BuildFinalScreen(const ScreenState& s, ColourMode mode, std::span<char> out) {
  if (IsPaletteRoute(mode)) mode = ColourMode::Basic16;
  const DacPalette* dac = &s.dac;
  // A screen faded to black would print unreadable: show it in the standard colours then.
  bool allSame = true;
  for (std::uint8_t c = 1; c < 16; ++c) allSame = allSame && DacRgb(s.dac, c) == DacRgb(s.dac, 0);
  if (allSame) dac = &StandardPalette();
  int lastRow = 0;
  for (int r = s.rows; r >= 1 && lastRow == 0; --r) {
    for (int c = 1; c <= ScreenColumns; ++c) {
      const std::size_t at = CellOffset(c, r);
      if (Cp437ToUnicode[s.cells[at]] != U' ' || (s.cells[at + 1] & 0x70) != 0) {
        lastRow = r;
        break;
      }
    }
  }
  lastRow = std::max(lastRow, std::clamp(s.cursorRow, 1, s.rows) - 1);
  const RouteColours colours = ColoursOf(*dac, mode);
  ByteWriter o{out.data(), 0, out.size()};
  o.Put("\r");
  bool penValid = false;
  ShownCell pen{};
  for (int r = 1; r <= lastRow; ++r) {
    for (int c = 1; c <= ScreenColumns; ++c) {
      const std::size_t at = CellOffset(c, r);
      const std::uint8_t attr = s.cells[at + 1];
      ShownCell cell{Cp437ToUnicode[s.cells[at]], colours[attr & 15], colours[(attr >> 4) & 7],
                     static_cast<std::uint8_t>(attr >> 7)};
      PutPen(o, penValid, pen, cell, {mode, false});
      o.PutUtf8(cell.glyph);
    }
    o.Put("\x1b[0m\r\n");
    penValid = false;
  }
  return o.full ? 0 : o.size;
}
