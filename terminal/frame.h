// State to bytes: what one frame sends to take the terminal from what it shows to the console's
// state, in each colour route, through a window of the emulated screen.
//
// Colour routes:
//   Direct           every cell's colours as 24-bit SGR, recomputed through the DAC table at
//                    every palette write, so a fade resends every cell whose colour changed;
//   Indexed256       the same with the nearest of the 256 indexed colours;
//   Basic16          the 16 ANSI colours, no fades (a colour whose DAC entry is black is black);
//   LinuxPalette     cells in the 16 colours, each DAC write shown by redefining the Linux
//                    console's own palette (ESC ] P n rrggbb);
//   TerminalPalette  cells in the 16 colours, each DAC write shown by redefining the terminal's
//                    palette (OSC 4), which repaints the cells already drawn: a fade step costs
//                    a few bytes per colour in use, not a resend of the screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "screen/console.h"

enum class ColourMode : std::uint8_t { Direct, Indexed256, Basic16, LinuxPalette, TerminalPalette };

// Whether a route shows the DAC table through the terminal's palette.
constexpr bool IsPaletteRoute(ColourMode mode) {
  return mode == ColourMode::LinuxPalette || mode == ColourMode::TerminalPalette;
}

// What one terminal cell shows: glyph and the colours as sent in the current route.
struct ShownCell {
  char32_t glyph;
  std::uint32_t fg;
  std::uint32_t bg;
  std::uint8_t blink;
  friend bool operator==(const ShownCell&, const ShownCell&) = default;
};

// How glyphs are sent: as UTF-8, or as code page 437 bytes for ANSI-BBS clients, which draw
// the control-range pictures from their bytes (those a client acts on go as look-alikes), or
// as code page 437 bytes with every control-range picture as a printable look-alike, for a
// board that turns code page 437 into UTF-8 for its callers and passes the controls on as
// controls.
enum class GlyphEncoding : std::uint8_t { Utf8, Cp437, Cp437Printable };

// The byte an ANSI-BBS client is sent for code page 437 code `code`.
std::uint8_t Cp437WireByte(std::uint8_t code);
// The byte sent for `code` with GlyphEncoding::Cp437Printable: never one of 00-1F, 7F or FF.
std::uint8_t Cp437PrintableByte(std::uint8_t code);
// The byte sent for `code` in one of the code page 437 encodings.
std::uint8_t Cp437ByteFor(GlyphEncoding encoding, std::uint8_t code);

// The part of the emulated screen the terminal shows, and how.
struct FrameView {
  ColourMode mode = ColourMode::Direct;
  int top = 0;                  // emulated rows above the window
  int rows = MaxScreenRows;     // terminal rows the window covers
  int columns = ScreenColumns;  // the terminal's width
  // The terminal erases in its default colours rather than the current background (no "bce"):
  // the cells right of the 80 columns are painted black explicitly on a full redraw.
  bool paintMargins = false;
  GlyphEncoding glyphs = GlyphEncoding::Utf8;
  // Bright foregrounds as bold (SGR 1) with the eight colours, as BBS clients expect.
  bool boldBright = false;
  // The window's bottom-right cell is the terminal's own and is never written: an ANSI-BBS
  // client, like ANSI.SYS, scrolls the whole screen up as soon as that cell is written while
  // its autowrap is on. Off for a terminal whose autowrap the back end has turned off.
  bool skipCorner = false;
  // The cursor's shape is sent (DECSCUSR); otherwise it is only shown or hidden.
  bool cursorShapes = true;
};

// What the terminal shows, as far as the frames have told it; cells by terminal row.
struct ShownScreen {
  std::array<ShownCell, ScreenColumns * MaxScreenRows> cells;
  bool valid;  // false: the next frame clears and sends every cell
  int rows;    // terminal rows in use by the last frame
  // The pen and cursor the terminal has after the last frame.
  bool penValid;
  ShownCell pen;
  int cursorShape;  // 0 hidden, 1 block, 3 underline; -1 unknown
  int cursorColumn;
  int cursorRow;  // terminal row
  // The 16 palette entries as last set in a palette route; bit i of paletteKnown: entry i set.
  std::array<std::uint32_t, 16> palette;
  std::uint16_t paletteKnown;
};

// Whether `state` shows exactly what `latest` does (false when latest holds nothing yet).
bool SameScreenState(const ScreenState& state, const ScreenState& latest, bool latestValid);

inline constexpr std::size_t FrameBufferBytes = 256 * 1024;

// Appends to out the bytes that take the terminal from `shown` to `state` seen through `view`,
// and updates `shown`. Returns the number of bytes, or 0 when nothing changed. `out` must hold
// FrameBufferBytes.
std::size_t BuildFrame(const ScreenState& state, const FrameView& view, ShownScreen& shown,
                       std::span<char> out);

// The colour of attribute colour 0..15 through the DAC table, as sent in the route: RGB, an
// index of the 256 colours, or an ANSI colour number 0..15.
std::uint32_t ModeColour(const DacPalette& dac, std::uint8_t colour, ColourMode mode);

// The 24-bit colour of attribute colour 0..15 through the DAC table.
std::uint32_t DacRgb(const DacPalette& dac, std::uint8_t colour);

// The rows the stored screens use: rows 1 to 42 of the 80x50 mode, 1 to 22 of the 80x25 mode.
int ContentRows(int modeRows);

// The window's new top, given its current top: it keeps the cursor's row inside with a few rows
// of context and moves in steps of several rows, not on every key. The window covers viewRows
// terminal rows of the emulated rows 1..contentRows.
int ViewportTop(int currentTop, int cursorRow, int contentRows, int viewRows);

// The window's top on a still screen (ScreenState::stillStep) of contentRows rows in use,
// seen through viewRows rows: the screen is cut into as few overlapping parts as cover it, and
// each part is shown for an equal share of the still steps, top first.
int StillWindowTop(int stillStep, int contentRows, int viewRows);

// Fits `view` to a terminal of `terminalRows` rows: every row the screen uses when they fit,
// else a window of terminalRows rows that follows the cursor from `top`, which it updates, or
// on a still screen the part its still step shows.
void FitWindow(FrameView& view, const ScreenState& state, int terminalRows, int& top);

// The bytes that print `state` as plain coloured lines at the terminal's cursor on its normal
// screen, so that the last screen stays readable after the program: rows down to the last one
// in use, then the cursor on the row after them or where the screen's cursor was when that is
// lower. Returns the number of bytes (0 if out is too small).
std::size_t BuildFinalScreen(const ScreenState& state, ColourMode mode, std::span<char> out);
