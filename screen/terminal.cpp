/*
 * Turns a text-mode screen into terminal escape sequences and the terminal's bytes into key codes.
 * Present passes a ScreenState to BuildFrame, which compares it with the ShownScreen record and
 * emits the differences; WaitKeys runs poll through WaitOnce, which decodes input, drains captured
 * standard error and acts on signals. Signal handlers work on shared, leave be to the main thread,
 * and report through flags and a wake pipe. Open has to fill shared before it installs the
 * handlers; Close, EndRun and the fatal handlers all give the terminal back through
 * RestoreTerminal.
 */
#include "screen/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "screen/cp437.h"
#include "screen/key_decoder.h"

namespace {

// ---- Writing numbers and sequences into a fixed buffer -------------------------------------

struct Out {
  char* data;
  std::size_t size;
  std::size_t capacity;
  bool full;
};

// Appends the whole string or nothing, so an escape sequence part is not cut in the middle. A
// shorter piece may still fit after a refusal, so once full is set the buffer's content has gaps.
void Put(Out& o, std::string_view s) {
  if (o.size + s.size() > o.capacity) {
    o.full = true;
    return;
  }
  std::memcpy(o.data + o.size, s.data(), s.size());
  o.size += s.size();
}

void PutChar(Out& o, char c) {
  if (o.size >= o.capacity) {
    o.full = true;
    return;
  }
  o.data[o.size++] = c;
}

// Digits come out lowest first and are then written in reverse. The do loop makes 0 print as "0",
// and ten digits hold the largest 32-bit value, 4294967295.
void PutNumber(Out& o, unsigned n) {
  char digits[10];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (k > 0) PutChar(o, digits[--k]);
}

// Encodes one code point as UTF-8 in one to three bytes, which covers values up to U+FFFF. U+2588,
// for example, becomes E2 96 88.
void PutGlyph(Out& o, char32_t u) {
  char buf[4];
  std::size_t n;
  if (u < 0x80) {
    buf[0] = static_cast<char>(u);
    n = 1;
  } else if (u < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (u >> 6));
    buf[1] = static_cast<char>(0x80 | (u & 0x3F));
    n = 2;
  } else {
    buf[0] = static_cast<char>(0xE0 | (u >> 12));
    buf[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (u & 0x3F));
    n = 3;
  }
  Put(o, std::string_view(buf, n));
}

// Row and column count from 1, and the sequence takes the row first: column 5 of row 2 is sent as
// 2;5.
void PutCursorTo(Out& o, int column, int row) {
  Put(o, "\x1b[");
  PutNumber(o, static_cast<unsigned>(row));
  PutChar(o, ';');
  PutNumber(o, static_cast<unsigned>(column));
  PutChar(o, 'H');
}

// ---- Colours ------------------------------------------------------------------------------

constexpr std::uint8_t Scale63(std::uint8_t v) {
  // Adding 31, half the divisor, rounds to the nearest value: 0 gives 0, 32 gives 130 and 63 gives
  // 255. Larger inputs are held at 63 so that the result fits a byte.
  return static_cast<std::uint8_t>((std::min<unsigned>(v, 63) * 255 + 31) / 63);
}

// The xterm 256-colour table from entry 16: a 6x6x6 cube, then 24 greys.
constexpr std::array<std::uint8_t, 6> CubeLevels = {0, 95, 135, 175, 215, 255};

// Gives the packed 0xRRGGBB of a table entry; the index must be at least 16, or the subtraction
// wraps. Entry 208 is cube position 192, with levels 5, 2 and 0, hence 255, 135, 0.
constexpr std::uint32_t Indexed256Rgb(unsigned index) {
  if (index >= 232) {
    unsigned g = 8 + 10 * (index - 232);
    return (g << 16) | (g << 8) | g;
  }
  unsigned i = index - 16;
  return (static_cast<std::uint32_t>(CubeLevels[i / 36]) << 16) |
         (static_cast<std::uint32_t>(CubeLevels[(i / 6) % 6]) << 8) | CubeLevels[i % 6];
}

// Searches the cube and the greys and skips entries 0 to 15, whose real colours depend on the
// terminal's theme. On a tie the lower index stays, because only a strictly smaller distance
// replaces the best.
unsigned Nearest256(std::uint32_t rgb) {
  const int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 0xFF),
            b = static_cast<int>(rgb & 0xFF);
  unsigned best = 16;
  long bestDistance = -1;
  for (unsigned i = 16; i < 256; ++i) {
    std::uint32_t c = Indexed256Rgb(i);
    long dr = r - static_cast<int>(c >> 16), dg = g - static_cast<int>((c >> 8) & 0xFF),
         db = b - static_cast<int>(c & 0xFF);
    // Squared distance weighted by component, green counting most and red least, as a rough match
    // for how the eye judges colour differences.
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
  // Swaps bits 0 and 2 and keeps green and the intensity bit, so 1 becomes 4 and 6 becomes 3.
  // Being a swap, it maps the sixteen colours one to one, and BuildFrame relies on that to fill
  // its whole console palette.
  return static_cast<std::uint32_t>((colour & 8) | ((colour & 1) << 2) | (colour & 2) |
                                    ((colour & 4) >> 2));
}

std::uint32_t DacRgb(const DacPalette& dac, std::uint8_t colour) {
  // An attribute colour does not index the palette directly: it goes through AttributeDacEntry
  // first, and the entry found there spans three components, red, green and blue.
  const std::size_t e = AttributeDacEntry[colour & 15] * 3u;
  return (static_cast<std::uint32_t>(Scale63(dac[e])) << 16) |
         (static_cast<std::uint32_t>(Scale63(dac[e + 1])) << 8) | Scale63(dac[e + 2]);
}

// Writes the colour parameters alone; the caller supplies the introducer, the separators and the
// final m. What value means depends on the mode: packed RGB for Direct and a colour number for the
// others, so it has to come from ModeColour with the same mode.
void PutColour(Out& o, std::uint32_t value, bool foreground, ColourMode mode) {
  switch (mode) {
    case ColourMode::Direct:
      Put(o, foreground ? "38;2;" : "48;2;");
      PutNumber(o, value >> 16);
      PutChar(o, ';');
      PutNumber(o, (value >> 8) & 0xFF);
      PutChar(o, ';');
      PutNumber(o, value & 0xFF);
      return;
    case ColourMode::Indexed256:
      Put(o, foreground ? "38;5;" : "48;5;");
      PutNumber(o, value);
      return;
    case ColourMode::Basic16:
      if (foreground) {
        // Bright foregrounds have their own range from 90: value 4 gives 34 and value 12 gives 94.
        PutNumber(o, value < 8 ? 30 + value : 90 + value - 8);
      } else {
        PutNumber(o, 40 + (value & 7));
      }
      return;
    case ColourMode::LinuxPalette:
      // The Linux console shows bright foregrounds through bold.
      if (foreground) {
        // Bold has to be switched off explicitly for the dark colours, or it would carry over from
        // a bright cell drawn before.
        Put(o, value < 8 ? "22;" : "1;");
        PutNumber(o, 30 + (value & 7));
      } else {
        PutNumber(o, 40 + (value & 7));
      }
      return;
  }
}

// Sets the terminal's pen to the cell's colours and blink, sending only what differs.
void PutPen(Out& o, ShownScreen& shown, const ShownCell& cell, ColourMode mode) {
  // With an unknown pen the sequence starts with a full reset and then states both colours, so it
  // does not depend on what the terminal had set before.
  const bool all = !shown.penValid;
  if (!all && shown.pen.fg == cell.fg && shown.pen.bg == cell.bg && shown.pen.blink == cell.blink) {
    return;
  }
  Put(o, "\x1b[");
  bool first = true;
  auto sep = [&] {
    if (!first) PutChar(o, ';');
    first = false;
  };
  if (all) {
    sep();
    PutChar(o, '0');
  }
  // After the reset blink is already off, so it is sent only when the cell needs it; otherwise a
  // change in either direction is sent.
  if (all ? cell.blink != 0 : shown.pen.blink != cell.blink) {
    sep();
    Put(o, cell.blink ? "5" : "25");
  }
  if (all || shown.pen.fg != cell.fg) {
    sep();
    PutColour(o, cell.fg, true, mode);
  }
  if (all || shown.pen.bg != cell.bg) {
    sep();
    PutColour(o, cell.bg, false, mode);
  }
  PutChar(o, 'm');
  // The glyph is copied along with the colours but plays no part in the comparison above.
  shown.pen = cell;
  shown.penValid = true;
}

int CursorShapeOf(const ScreenState& s) {
  if (s.cursorFirstLine > s.cursorLastLine || s.cursorFirstLine >= 32) return 0;
  return s.cursorLastLine - s.cursorFirstLine + 1 >= 8 ? 1 : 3;  // blinking block, underline
}

}  // namespace

// Translates an attribute colour into the value that PutColour and the shown cells use in this
// mode. Because the palette is part of the result, a palette change alters cell values in the
// RGB-based modes and so causes those cells to be sent again.
std::uint32_t ModeColour(const DacPalette& dac, std::uint8_t colour, ColourMode mode) {
  switch (mode) {
    case ColourMode::Direct:
      return DacRgb(dac, colour);
    case ColourMode::Indexed256:
      return Nearest256(DacRgb(dac, colour));
    case ColourMode::Basic16:
      // Sixteen fixed colours cannot follow a fade step by step, so a colour keeps its ANSI number
      // until its palette entry is fully black and then turns to 0.
      return DacRgb(dac, colour) == 0 ? 0 : AnsiIndex(colour);
    case ColourMode::LinuxPalette:
      // The number stays fixed during a fade here, since BuildFrame reprograms the console's own
      // palette instead.
      return AnsiIndex(colour);
  }
  return 0;
}

// Writes the bytes that bring the terminal from shown to state, starting at out[0], and returns
// their count, 0 when nothing has to be sent. It updates shown while it writes, so the caller has
// to send what it gets or mark shown invalid.
std::size_t BuildFrame(const ScreenState& state, ColourMode mode, int visibleRows,
                       ShownScreen& shown, std::span<char> out) {
  // Room for hiding the cursor in front, written only when some cell changes.
  constexpr std::string_view HideCursor = "\x1b[?25l";
  // Output begins after the bytes reserved for hiding the cursor, because whether they are needed
  // is known only once the cells have been compared.
  Out o{out.data(), HideCursor.size(), out.size(), false};
  const int rows = std::clamp(std::min(visibleRows, state.rows), 0, MaxScreenRows);
  bool cellsSent = false;

  std::array<std::uint32_t, 16> colours;
  for (std::uint8_t c = 0; c < 16; ++c) colours[c] = ModeColour(state.dac, c, mode);

  // A changed row count forces a full redraw too, since rows outside the former range hold nothing
  // that could be compared.
  if (!shown.valid || shown.rows != rows) {
    // Erase in the screen's own colour 0, so that the margins of a terminal larger than the
    // screen match its black rather than the terminal's default background.
    Put(o, "\x1b[0;");
    PutColour(o, colours[0], false, mode);
    Put(o, "m\x1b[H\x1b[2J\x1b[0m");
    shown.penValid = false;
    cellsSent = true;
    // Cleared cells are marked as shown in no colour, so that every cell is sent again.
    for (ShownCell& c : shown.cells) c = ShownCell{0, 0xFFFFFFFF, 0xFFFFFFFF, 0};
    shown.valid = true;
    shown.rows = rows;
  }

  // A fade in this mode alters palette entries and leaves the cells alone, so a step costs at most
  // sixteen short sequences. An entry is sent as one hex digit for its number and six for its
  // colour: entry 4 at 0x0000AA goes out as 40000aa.
  if (mode == ColourMode::LinuxPalette) {
    std::array<std::uint32_t, 16> rgb;
    // The console numbers its palette in ANSI order, so the attribute colours are moved to their
    // ANSI places before they are compared and sent.
    for (std::uint8_t c = 0; c < 16; ++c) rgb[AnsiIndex(c)] = DacRgb(state.dac, c);
    if (!shown.consolePaletteValid || rgb != shown.consolePalette) {
      constexpr char Hex[] = "0123456789abcdef";
      for (unsigned i = 0; i < 16; ++i) {
        if (shown.consolePaletteValid && rgb[i] == shown.consolePalette[i]) continue;
        Put(o, "\x1b]P");
        PutChar(o, Hex[i]);
        for (int shift = 20; shift >= 0; shift -= 4) PutChar(o, Hex[(rgb[i] >> shift) & 15]);
      }
      shown.consolePalette = rgb;
      shown.consolePaletteValid = true;
    }
  }

  int termColumn = -1, termRow = -1;  // where the terminal's cursor is, -1 unknown
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < ScreenColumns; ++c) {
      const std::size_t at = static_cast<std::size_t>(r) * ScreenColumns + c;
      const std::uint8_t ch = state.cells[at * 2];
      const std::uint8_t attr = state.cells[at * 2 + 1];
      // The low four attribute bits are the foreground, the next three the background and the top
      // one blink: 0x9E is foreground 14 on background 1, blinking.
      ShownCell cell{Cp437ToUnicode[ch], colours[attr & 15], colours[(attr >> 4) & 7],
                     static_cast<std::uint8_t>(attr >> 7)};
      // A blank shows only its background.
      if (cell.glyph == U' ') cell = {U' ', cell.bg, cell.bg, 0};
      // The comparison is made on translated values, after blanks have been reduced to their
      // background, so a blank that changes only its foreground costs nothing.
      if (shown.cells[at] == cell) continue;
      if (termRow != r) {
        PutCursorTo(o, c + 1, r + 1);
      } else if (termColumn != c) {
        // Moving right over unchanged cells on the same row.
        Put(o, "\x1b[");
        // A missing number means one column, so it is left out for a gap of one. After a cell at
        // column index 3 the cursor stands at 4, and a change at index 7 sends a move of 3.
        if (c - termColumn > 1) PutNumber(o, static_cast<unsigned>(c - termColumn));
        PutChar(o, 'C');
      }
      PutPen(o, shown, cell, mode);
      PutGlyph(o, cell.glyph);
      shown.cells[at] = cell;
      cellsSent = true;
      termRow = r;
      termColumn = c + 1;
      if (termColumn >= ScreenColumns) termRow = -1;  // at the margin: position unknown
    }
  }

  int shape = CursorShapeOf(state);
  // A terminal with fewer rows than the screen cannot show a cursor below its last visible row, so
  // the cursor is hidden rather than placed wrongly.
  if (state.cursorRow > rows || state.cursorRow < 1) shape = 0;
  // A shape of -1, set when the screen is entered, counts as visible, so an unknown cursor is
  // hidden before cells are drawn.
  const bool wasVisible = shown.cursorShape != 0;
  // Hiding the cursor while cells are written keeps it from flickering across the screen.
  const bool hide = wasVisible && (cellsSent || shape == 0);
  const bool moved =
      cellsSent || state.cursorColumn != shown.cursorColumn || state.cursorRow != shown.cursorRow;
  // Drawing cells drags the terminal's cursor along, so it has to be put back even when the
  // screen's cursor has not moved.
  if (shape != 0 && (moved || shape != shown.cursorShape)) {
    PutCursorTo(o, state.cursorColumn, state.cursorRow);
  }
  if (shape != 0 && shape != shown.cursorShape) {
    Put(o, "\x1b[");
    PutNumber(o, static_cast<unsigned>(shape));
    Put(o, " q");
  }
  // Shown again after this frame hid it, after an earlier hidden state, or when its state was
  // unknown.
  if (shape != 0 && (hide || !wasVisible || shown.cursorShape < 0)) Put(o, "\x1b[?25h");
  shown.cursorShape = shape;
  shown.cursorColumn = state.cursorColumn;
  shown.cursorRow = state.cursorRow;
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
  // Without a hide sequence the reserved bytes are unused, so the frame is moved down over them.
  // An o.size equal to that reserve means an empty frame and gives 0.
  if (begin > 0) std::memmove(out.data(), out.data() + begin, o.size - begin);
  return o.size - begin;
}

// ---- Choosing the colour mode ---------------------------------------------------------------

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// False in exactly the cases where ChooseColourMode decides before it looks at sgrReply, which
// spares those terminals the wait for an answer. The two functions have to be changed together.
bool ColourQueryUseful(const TerminalTraits& t) {
  if (t.colorTerm == "truecolor" || t.colorTerm == "24bit") return false;
  if (StartsWith(t.term, "linux")) return false;
  if (t.terminfoDirect || t.insideScreen) return false;
  return true;
}

// The tests run in order of precedence: COLORTERM wins even inside GNU screen, and the terminal's
// own answer outweighs the terminfo colour count.
ColourMode ChooseColourMode(const TerminalTraits& t) {
  if (t.colorTerm == "truecolor" || t.colorTerm == "24bit") return ColourMode::Direct;
  if (StartsWith(t.term, "linux")) return ColourMode::LinuxPalette;
  if (t.terminfoDirect) return ColourMode::Direct;
  const auto limited = [&] {
    // A negative count, meaning that no entry was found, falls to the sixteen basic colours here,
    // while further down, without an answer, it leads to 24-bit colour.
    return t.terminfoColours >= 256 ? ColourMode::Indexed256 : ColourMode::Basic16;
  };
  // GNU screen drops 24-bit colours.
  if (t.insideScreen) return limited();
  switch (t.sgrReply) {
    case TerminalTraits::SgrReply::Direct:
      return ColourMode::Direct;
    case TerminalTraits::SgrReply::Other:
      return limited();
    case TerminalTraits::SgrReply::None:
      break;
  }
  // Without an answer: 24-bit colour unless the terminfo entry says the terminal has only a
  // few colours (or none).
  if (t.terminfoColours >= 0 && t.terminfoColours < 256) return ColourMode::Basic16;
  return ColourMode::Direct;
}

// Reads a compiled terminfo entry and reports its colour count and whether it claims direct
// colour. When it returns false both outputs are untouched, so the caller's values stand.
bool ParseTerminfo(std::span<const std::uint8_t> d, int& colours, bool& direct) {
  auto word = [&](std::size_t at) -> int {
    // File words are little-endian and signed, so an absent value stored as FF FF reads as -1.
    return static_cast<std::int16_t>(d[at] | (d[at + 1] << 8));
  };
  if (d.size() < 12) return false;
  const int magic = word(0);
  const bool wide = magic == 01036;  // 32-bit numbers
  if (magic != 0432 && !wide) return false;
  const int nameBytes = word(2), boolCount = word(4), numCount = word(6), strCount = word(8),
            strBytes = word(10);
  if (nameBytes < 0 || boolCount < 0 || numCount < 0 || strCount < 0 || strBytes < 0) {
    return false;
  }
  // The numbers follow the 12-byte header, the names and one byte per boolean, aligned to an even
  // offset: 20 name bytes and 37 booleans end at 69, so the numbers start at 70.
  std::size_t at = 12 + static_cast<std::size_t>(nameBytes) + boolCount;
  if (at % 2) ++at;
  const std::size_t numSize = wide ? 4 : 2;
  constexpr int ColoursIndex = 13;
  colours = 0;
  if (numCount > ColoursIndex && at + (ColoursIndex + 1) * numSize <= d.size()) {
    const std::size_t p = at + ColoursIndex * numSize;
    long v = wide ? static_cast<std::int32_t>(d[p] | (d[p + 1] << 8) | (d[p + 2] << 16) |
                                              (static_cast<std::uint32_t>(d[p + 3]) << 24))
                  : word(p);
    // Absent or cancelled numbers are negative and count as no colours; the cap is the number of
    // 24-bit colours, 16777216.
    colours = v < 0 ? 0 : static_cast<int>(std::min<long>(v, 1 << 24));
  }
  at += static_cast<std::size_t>(numCount) * numSize + static_cast<std::size_t>(strCount) * 2 +
        static_cast<std::size_t>(strBytes);
  // The extended capabilities follow; their names stand NUL-separated at the end.
  direct = false;
  // Requires a zero byte on both sides, so a name matches whole and not as part of a longer one.
  // The loop bound keeps the closing zero inside the data.
  auto hasName = [&](std::string_view name) {
    for (std::size_t i = at; i + name.size() + 1 < d.size(); ++i) {
      if (d[i] == 0 && std::memcmp(&d[i + 1], name.data(), name.size()) == 0 &&
          d[i + 1 + name.size()] == 0) {
        return true;
      }
    }
    return false;
  };
  if (at < d.size()) direct = hasName("RGB") || hasName("Tc");
  return true;
}

// Accepts a terminal somewhat shorter than the mode: a 25-row screen needs 22 rows and a 50-row
// screen 42. BuildFrame leaves out the rows that do not fit.
int RequiredRows(int modeRows) {
  return modeRows >= 50 ? 42 : 22;
}

// ---- The back end's state -------------------------------------------------------------------

namespace {

// An Escape key press and the start of a key sequence begin with the same byte; after this much
// silence the waiting bytes are taken as they stand.
constexpr int EscapeTimeoutMs = 35;
constexpr int ResizeAnswerMs = 200;
constexpr int QueryTimeoutMs = 1000;
constexpr std::size_t PendingBytes = 4096;
constexpr std::size_t KeyQueueCodes = 4096;
constexpr std::size_t PlainBytes = 4096;
constexpr std::size_t CaptureBytes = 4096;

// What the signal handlers need; written before the handlers are armed.
struct SignalShared {
  volatile sig_atomic_t armed = 0;        // the terminal is in our modes
  volatile sig_atomic_t inAltScreen = 0;  // the alternate screen is shown
  volatile sig_atomic_t resized = 0;
  volatile sig_atomic_t stopRequested = 0;
  volatile sig_atomic_t continued = 0;
  int ttyFd = -1;
  int errFd = 2;  // the original standard error
  // The handlers write a byte to this pipe so that poll returns even when a signal lands just
  // before it starts to wait.
  int wakeRead = -1;
  int wakeWrite = -1;
  struct termios original {};
  // Built ahead of time, so that a handler has only to write it out.
  char restore[128] = {};
  std::size_t restoreLength = 0;
  // The last lines libraries wrote to standard error, oldest first from captureStart.
  char capture[CaptureBytes] = {};
  // The buffer is a ring: once it is full the oldest byte is overwritten and the start moves on.
  std::size_t captureStart = 0;
  std::size_t captureLength = 0;
  int captureRead = -1;
};

SignalShared shared;

// State of the main thread, replaced as a whole by Open. The signal handlers stay away from it, so
// its fields need no volatile or atomic types.
struct Backend {
  bool open = false;
  int inFd = 0;
  int outFd = 1;
  ColourMode mode = ColourMode::Direct;
  bool breakIsKey = false;
  int termRows = 0;
  int termColumns = 0;
  bool noticeShown = false;
  int resizeAskedRows = 0;  // rows last asked for with CSI 8 t
  bool enteredScreen = false;
  int bells = 0;
  // Set where a resize or a resumed run spoils the picture and acted on later by WaitKeys or
  // Present, because the event may come up in the middle of another wait.
  bool redrawNeeded = false;
  // A counter rather than a flag, so that EnsureSize can tell whether a resize came in after it
  // asked for one.
  unsigned resizeEvents = 0;
  bool linuxPaletteUsed = false;

  ScreenState last{};  // the state of the last frame
  bool lastValid = false;
  ShownScreen shown{};
  std::array<char, FrameBufferBytes> frame{};

  // Bytes received but not yet decoded, typically the start of a key sequence. pendingSinceMs is
  // the time of the last read and starts the escape timeout again.
  std::array<std::uint8_t, PendingBytes> pending{};
  std::size_t pendingLength = 0;
  std::uint64_t pendingSinceMs = 0;
  std::array<std::uint8_t, KeyQueueCodes> keys{};
  std::size_t keyHead = 0;
  std::size_t keyCount = 0;
  // Replies to the colour query while it is outstanding.
  bool queryOpen = false;
  bool queryDone = false;
  TerminalTraits::SgrReply sgrReply = TerminalTraits::SgrReply::None;

  std::array<char, PlainBytes> plain{};
  std::size_t plainLength = 0;
};

Backend be;

std::uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Async-signal-safe pieces -----------------------------------------------------------------

void SafeWrite(int fd, const char* data, std::size_t n) {
  // Continues after short writes and interruptions and gives up silently on other errors, since a
  // signal handler has nobody to report to.
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

void SafeWriteText(int fd, const char* text) {
  SafeWrite(fd, text, std::strlen(text));
}

// Puts the terminal back as it was found. Safe in a signal handler.
void RestoreTerminal() {
  // The flag is cleared before anything is written, so a fatal signal that arrives midway, or a
  // later call, does not restore the terminal a second time.
  if (!shared.armed) return;
  shared.armed = 0;
  SafeWrite(shared.ttyFd, shared.restore, shared.restoreLength);
  if (shared.inAltScreen) SafeWriteText(shared.ttyFd, "\x1b[?1049l");
  shared.inAltScreen = 0;
  tcsetattr(shared.ttyFd, TCSANOW, &shared.original);
}

struct SignalName {
  int number;
  const char* name;
};

constexpr std::array<SignalName, 9> SignalNames = {{
    {SIGTERM, "SIGTERM"},
    {SIGHUP, "SIGHUP"},
    {SIGINT, "SIGINT"},
    {SIGQUIT, "SIGQUIT"},
    {SIGSEGV, "SIGSEGV"},
    {SIGABRT, "SIGABRT"},
    {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},
}};

// Looks the name up in a constant table and writes it in pieces, because formatted output is not
// allowed in a signal handler.
void WriteSignalMessage(const char* what, int sig) {
  const char* name = "signal";
  for (const SignalName& s : SignalNames) {
    if (s.number == sig) name = s.name;
  }
  SafeWriteText(shared.errFd, "halcyon: ");
  SafeWriteText(shared.errFd, what);
  SafeWriteText(shared.errFd, name);
  SafeWriteText(shared.errFd, "\n");
}

// Shows what libraries wrote to standard error: the kept lines, then what the pipe still holds.
void ShowCapturedErrors() {
  for (std::size_t i = 0; i < shared.captureLength; ++i) {
    SafeWrite(shared.errFd, &shared.capture[(shared.captureStart + i) % CaptureBytes], 1);
  }
  char buf[512];
  if (shared.captureRead < 0) return;
  for (;;) {
    ssize_t n = ::read(shared.captureRead, buf, sizeof buf);
    // The pipe does not block, so an empty one makes read fail and ends the loop instead of
    // hanging the handler.
    if (n <= 0) break;
    SafeWrite(shared.errFd, buf, static_cast<std::size_t>(n));
  }
}

// Leaves through _exit, since running exit handlers and destructors from within a signal handler
// could deadlock. The status follows the shell's custom: SIGTERM, number 15, gives 143.
void OnTerminatingSignal(int sig) {
  RestoreTerminal();
  WriteSignalMessage("ended by ", sig);
  _exit(128 + sig);
}

void OnCrashSignal(int sig) {
  RestoreTerminal();
  if (shared.errFd != 2) dup2(shared.errFd, 2);
  ShowCapturedErrors();
  WriteSignalMessage("crashed with ", sig);
  // With the default action back in place, the raised signal ends the program as a real crash,
  // with its own status and core dump. The handler's mask blocks it, so it takes effect as the
  // handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

void Wake() {
  const char b = 0;
  // A handler can interrupt code that is about to inspect errno, so the value is kept across the
  // write. The write may fail on a full pipe, which does no harm: the bytes already there wake
  // poll.
  int saved = errno;
  if (shared.wakeWrite >= 0) {
    ssize_t r = ::write(shared.wakeWrite, &b, 1);
    (void)r;
  }
  errno = saved;
}

void OnWinch(int) {
  shared.resized = 1;
  Wake();
}
void OnTstp(int) {
  shared.stopRequested = 1;
  Wake();
}
void OnCont(int) {
  shared.continued = 1;
  Wake();
}

constexpr std::array<int, 4> TerminatingSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr std::array<int, 5> CrashSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

alignas(16) char alternateStack[64 * 1024];

void Install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  // Blocks the other signals while a handler runs, so handlers do not interrupt one another.
  sigfillset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

void InstallHandlers() {
  stack_t ss{};
  ss.ss_sp = alternateStack;
  ss.ss_size = sizeof alternateStack;
  sigaltstack(&ss, nullptr);
  for (int sig : TerminatingSignals) Install(sig, OnTerminatingSignal, 0);
  // The separate stack lets the handler run even when the crash was a stack overflow.
  for (int sig : CrashSignals) Install(sig, OnCrashSignal, SA_ONSTACK | SA_NODEFER);
  // Interrupted reads and writes resume by themselves for these three; poll does not, which
  // WaitOnce allows for.
  Install(SIGWINCH, OnWinch, SA_RESTART);
  Install(SIGTSTP, OnTstp, SA_RESTART);
  Install(SIGCONT, OnCont, SA_RESTART);
  // Writing to a closed pipe then returns an error instead of killing the program.
  Install(SIGPIPE, SIG_IGN, 0);
}

void RemoveHandlers() {
  for (int sig : TerminatingSignals) signal(sig, SIG_DFL);
  for (int sig : CrashSignals) signal(sig, SIG_DFL);
  signal(SIGWINCH, SIG_DFL);
  signal(SIGTSTP, SIG_DFL);
  signal(SIGCONT, SIG_DFL);
}

// Main-thread helpers ----------------------------------------------------------------------

void GiveBackStandardError() {
  // A saved descriptor other than 2 means that standard error was redirected. Setting it back to 2
  // afterwards makes a repeated call do nothing.
  if (shared.errFd != 2) {
    dup2(shared.errFd, 2);
    close(shared.errFd);
    shared.errFd = 2;
  }
  if (shared.captureRead >= 0) {
    close(shared.captureRead);
    shared.captureRead = -1;
  }
}

// Ends the program after the terminal went away or the input ended.
[[noreturn]] void EndRun(const char* message, int code) {
  // The terminal is restored before the message is written, so the text lands on the normal screen
  // and not on the alternate one that is about to vanish.
  RestoreTerminal();
  GiveBackStandardError();
  RemoveHandlers();
  SafeWriteText(2, message);
  std::exit(code);
}

// Returns only when everything has been written; a failure ends the program, so callers have no
// error to check.
void WriteToTerminal(const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(be.outFd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) EndRun("halcyon: the terminal has gone away\n", 1);
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

void WriteToTerminal(std::string_view s) {
  WriteToTerminal(s.data(), s.size());
}

// Called before the program waits, changes screens or stops, so that buffered plain text appears
// before whatever follows it.
void FlushPlain() {
  if (be.plainLength == 0) return;
  WriteToTerminal(be.plain.data(), be.plainLength);
  be.plainLength = 0;
}

void DrainCapture() {
  if (shared.captureRead < 0) return;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(shared.captureRead, buf, sizeof buf);
    // The pipe does not block: read fails once it is empty, and that ends the loop.
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (shared.captureLength < CaptureBytes) {
        shared.capture[(shared.captureStart + shared.captureLength++) % CaptureBytes] = buf[i];
      } else {
        shared.capture[shared.captureStart] = buf[i];
        shared.captureStart = (shared.captureStart + 1) % CaptureBytes;
      }
    }
  }
}

void ReadSize() {
  winsize ws{};
  if (ioctl(be.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    be.termRows = ws.ws_row;
    be.termColumns = ws.ws_col;
  } else {
    // The classic size stands in when the terminal cannot be asked or reports zero rows or
    // columns.
    be.termRows = 24;
    be.termColumns = 80;
  }
}

// Builds the input mode for reading single keys. With ISIG off Ctrl-C arrives as byte 3 and is
// judged in DecodePending; with ICRNL off Enter arrives as a carriage return. Output processing is
// left as it was.
struct termios RawMode(const struct termios& t) {
  struct termios raw = t;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

void EnterRawMode() {
  // Starts from the saved settings rather than the current ones, so it can be repeated after a
  // stop during which the shell may have changed them.
  struct termios raw = RawMode(shared.original);
  tcsetattr(shared.ttyFd, TCSANOW, &raw);
  shared.armed = 1;
}

void EnterScreen() {
  // Line wrap is off so that writing the last column neither moves to the next row nor scrolls the
  // screen at the bottom right.
  WriteToTerminal("\x1b[?1049h\x1b[?7l");
  shared.inAltScreen = 1;
  be.enteredScreen = true;
  // What the alternate screen shows is unknown at this point, so the picture, pen, cursor and
  // console palette are all forgotten and the next frame sends them anew.
  be.shown.valid = false;
  be.shown.cursorShape = -1;
  be.shown.penValid = false;
  be.shown.consolePaletteValid = false;
  be.noticeShown = false;
}

void QueueCode(std::uint8_t code) {
  if (be.keyCount >= KeyQueueCodes) return;  // cannot happen: input is read only with room
  be.keys[(be.keyHead + be.keyCount) % KeyQueueCodes] = code;
  ++be.keyCount;
}

void NoteReply(std::span<const std::uint8_t> seq) {
  if (!be.queryOpen) return;
  std::string_view s(reinterpret_cast<const char*>(seq.data()), seq.size());
  if (StartsWith(s, "\x1b[?") && s.back() == 'c') {
    be.queryDone = true;  // the DA1 answer ends the query
  } else if (StartsWith(s, "\x1bP1$r")) {
    // Terminals echo the colour with colons or semicolons, and some put an empty field before the
    // components, so the introducer and the components are looked for separately. 48:2::1:2:3
    // passes; an answer with an approximated colour does not.
    const bool direct =
        (s.find("48:2:") != std::string_view::npos || s.find("48;2;") != std::string_view::npos) &&
        (s.find("1:2:3") != std::string_view::npos || s.find("1;2;3") != std::string_view::npos);
    be.sgrReply = direct ? TerminalTraits::SgrReply::Direct : TerminalTraits::SgrReply::Other;
  } else if (StartsWith(s, "\x1bP0$r")) {
    // The terminal knows the request but could not answer it, which proves nothing about 24-bit
    // colour.
    be.sgrReply = TerminalTraits::SgrReply::Other;
  }
}

// Status 130 is 128 plus 2, the number of SIGINT, as if Ctrl-C had raised the signal.
[[noreturn]] void Interrupted() {
  EndRun("halcyon: interrupted\n", 130);
}

// Turns the waiting bytes into key codes; with timedOut an unfinished sequence is settled.
void DecodePending(bool timedOut) {
  // Works from the front of the buffer and stops at an unfinished sequence, whose bytes move to
  // the start to be completed by the next read or settled by the timeout.
  std::size_t at = 0;
  while (at < be.pendingLength) {
    std::span<const std::uint8_t> rest(be.pending.data() + at, be.pendingLength - at);
    DecodedKey k = DecodeKey(rest, timedOut);
    if (k.status == KeyStatus::NeedMore) break;
    if (k.status == KeyStatus::Complete) {
      // A lone code 3 is Ctrl-C, which ends the program at once unless the program asked to
      // receive it as a key.
      if (k.count == 1 && k.codes[0] == 3 && !be.breakIsKey) Interrupted();
      for (int i = 0; i < k.count; ++i) QueueCode(k.codes[i]);
    } else {
      NoteReply(rest.first(k.length));
    }
    at += k.length;
  }
  std::memmove(be.pending.data(), be.pending.data() + at, be.pendingLength - at);
  be.pendingLength -= at;
}

// Reads what the terminal sent, as far as there is room to keep it.
void ReadInput() {
  const std::size_t room = std::min(PendingBytes - be.pendingLength, KeyQueueCodes - be.keyCount);
  // Reading zero bytes would return 0 and be taken for the end of input.
  if (room == 0) return;
  ssize_t n = ::read(be.inFd, be.pending.data() + be.pendingLength, room);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n == 0) EndRun("halcyon: standard input has ended\n", 1);
  if (n < 0) EndRun("halcyon: the terminal has gone away\n", 1);
  be.pendingLength += static_cast<std::size_t>(n);
  be.pendingSinceMs = MonotonicMs();
  DecodePending(false);
}

void Suspend() {
  // Noted first, because RestoreTerminal clears inAltScreen.
  const bool wasOnScreen = shared.inAltScreen != 0;
  FlushPlain();
  RestoreTerminal();
  // Restoring the default action and raising the signal again really stops the process; execution
  // goes on below once it is continued.
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  // Running again.
  Install(SIGTSTP, OnTstp, SA_RESTART);
  // Resuming has set this flag through OnCont. The work is done right here, and HandleEvents would
  // otherwise do it again.
  shared.continued = 0;
  EnterRawMode();
  if (wasOnScreen) {
    EnterScreen();
    be.redrawNeeded = true;
  }
}

// Handles what the signal handlers noted. A redraw it calls for is done by the caller.
void HandleEvents() {
  if (!shared.stopRequested && !shared.continued && !shared.resized) return;
  char buf[64];
  // The pipe is emptied before the flags are examined, so a signal that arrives in between leaves
  // a fresh byte for the next poll.
  while (::read(shared.wakeRead, buf, sizeof buf) > 0) {
  }
  if (shared.stopRequested) {
    shared.stopRequested = 0;
    Suspend();
  }
  if (shared.continued) {
    // Continued after a stop we did not see coming: the shell may have reset the modes.
    shared.continued = 0;
    if (shared.armed) {
      EnterRawMode();
      if (shared.inAltScreen) {
        EnterScreen();
        be.redrawNeeded = true;
      }
    }
  }
  if (shared.resized) {
    // Cleared before the size is read, so a further resize during the work is not lost.
    shared.resized = 0;
    ReadSize();
    ++be.resizeEvents;
    if (shared.inAltScreen) {
      be.shown.valid = false;
      be.noticeShown = false;
      be.redrawNeeded = true;
    }
  }
}

// Waits up to timeoutMs (negative: no limit) for input or a signal and takes in what came.
// Returns false when the time ran out with nothing.
bool WaitOnce(int timeoutMs, bool withInput) {
  // poll skips negative descriptors, which covers both missing capture and a caller that wants no
  // input.
  pollfd fds[3] = {{shared.wakeRead, POLLIN, 0},
                   {shared.captureRead, POLLIN, 0},
                   {withInput ? be.inFd : -1, POLLIN, 0}};
  int wait = timeoutMs;
  if (be.pendingLength > 0 && withInput) {
    const std::uint64_t now = MonotonicMs();
    const std::uint64_t due = be.pendingSinceMs + EscapeTimeoutMs;
    // An unfinished sequence shortens the wait to what is left of its timeout: with bytes read 10
    // ms ago, at most 25 ms remain of the 35.
    int escape = due > now ? static_cast<int>(due - now) : 0;
    if (wait < 0 || escape < wait) wait = escape;
  }
  int n = poll(fds, 3, wait);
  // An interruption counts as something having happened, so callers look at their conditions
  // again.
  if (n < 0) return errno == EINTR;
  if (n == 0) {
    if (be.pendingLength > 0 && withInput && MonotonicMs() >= be.pendingSinceMs + EscapeTimeoutMs) {
      DecodePending(true);
      return true;
    }
    return false;
  }
  if (fds[0].revents) {
    char buf[64];
    while (::read(shared.wakeRead, buf, sizeof buf) > 0) {
    }
    HandleEvents();
  }
  if (fds[1].revents) DrainCapture();
  // A hang-up is sent through ReadInput too, where read reports the end or the error and the
  // program ends with the fitting message.
  if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
    ReadInput();
  } else if (fds[2].revents & POLLNVAL) {
    EndRun("halcyon: the terminal has gone away\n", 1);
  }
  return true;
}

// The notice shown while the terminal is too small for the screen, in short lines so that a
// narrow terminal shows it whole.
void ShowSizeNotice(int neededRows) {
  char text[320];
  int n = std::snprintf(text, sizeof text,
                        "\x1b[0m\x1b[?25l\x1b[H\x1b[2J"
                        "The application form needs a terminal\r\n"
                        "of at least 80 columns and %d rows.\r\n"
                        "This one has %d columns and %d rows:\r\n"
                        "please make it larger.",
                        neededRows, be.termColumns, be.termRows);
  if (n > 0) {
    // snprintf returns the length the full text would have had, so it is limited to what the array
    // really holds.
    WriteToTerminal(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1));
  }
  // The notice has wiped the screen and hidden the cursor, and the record has to say so for the
  // next frame to restore both.
  be.shown.valid = false;
  be.shown.cursorShape = 0;
  be.shown.penValid = false;
  be.noticeShown = true;
}

bool LargeEnough(int modeRows) {
  return be.termColumns >= ScreenColumns && be.termRows >= RequiredRows(modeRows);
}

// Waits until the terminal is large enough for the mode, asking it once to resize itself and
// showing a notice for as long as it stays too small. Keys typed meanwhile are kept.
void EnsureSize(int modeRows) {
  if (LargeEnough(modeRows)) return;
  // Remembering the rows asked for keeps a terminal that ignores the request from being asked
  // again for the same mode.
  if (be.resizeAskedRows != modeRows) {
    be.resizeAskedRows = modeRows;
    char ask[32];
    // The request does not shrink a dimension that is already large enough: a terminal of 120
    // columns and 20 rows is asked for 25 rows and 120 columns in a 25-row mode.
    int n = std::snprintf(ask, sizeof ask, "\x1b[8;%d;%dt", std::max(be.termRows, modeRows),
                          std::max(be.termColumns, ScreenColumns));
    if (n > 0) WriteToTerminal(ask, static_cast<std::size_t>(n));
    // Many terminals ignore the request; wait a moment for a resize, then look again.
    const unsigned seen = be.resizeEvents;
    const std::uint64_t until = MonotonicMs() + ResizeAnswerMs;
    while (be.resizeEvents == seen) {
      const std::uint64_t now = MonotonicMs();
      if (now >= until) break;
      WaitOnce(static_cast<int>(until - now), be.keyCount < KeyQueueCodes);
    }
    ReadSize();
  }
  while (!LargeEnough(modeRows)) {
    // A resize clears noticeShown, so the notice is written again with the new size.
    if (!be.noticeShown) ShowSizeNotice(RequiredRows(modeRows));
    WaitOnce(-1, be.keyCount < KeyQueueCodes);
  }
  be.shown.valid = false;
  be.noticeShown = false;
}

void SendFrame(const ScreenState& state) {
  std::size_t n = BuildFrame(state, be.mode, be.termRows, be.shown, be.frame);
  std::size_t extra = 0;
  while (be.bells > 0 && n + extra < be.frame.size()) {
    // Bells follow the frame in the same write. Those that do not fit are dropped below.
    be.frame[n + extra++] = '\a';
    --be.bells;
  }
  be.bells = 0;
  if (n + extra > 0) WriteToTerminal(be.frame.data(), n + extra);
}

void Redraw() {
  // Cleared before EnsureSize, whose waiting may take in another resize and set it again.
  be.redrawNeeded = false;
  if (!be.lastValid || !be.last.fullScreen || !shared.inAltScreen) return;
  EnsureSize(be.last.rows);
  SendFrame(be.last);
}

// Compares only the rows in use, since cells beyond them do not reach the terminal.
bool SameAsLast(const ScreenState& s) {
  if (!be.lastValid) return false;
  const ScreenState& l = be.last;
  return s.fullScreen == l.fullScreen && s.rows == l.rows && s.cursorColumn == l.cursorColumn &&
         s.cursorRow == l.cursorRow && s.cursorFirstLine == l.cursorFirstLine &&
         s.cursorLastLine == l.cursorLastLine && s.dac == l.dac &&
         std::memcmp(s.cells.data(), l.cells.data(),
                     static_cast<std::size_t>(s.rows) * ScreenColumns * 2) == 0;
}

// Asks the terminal whether it keeps a 24-bit colour (DECRQSS after setting one), with DA1
// behind it to mark the end of the answers; waits at most QueryTimeoutMs.
TerminalTraits::SgrReply QueryColours() {
  be.queryOpen = true;
  be.queryDone = false;
  be.sgrReply = TerminalTraits::SgrReply::None;
  WriteToTerminal("\x1b[0;48;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m\x1b[c");
  const std::uint64_t until = MonotonicMs() + QueryTimeoutMs;
  while (!be.queryDone) {
    const std::uint64_t now = MonotonicMs();
    if (now >= until) break;
    // Keys typed during the query are decoded as usual and stay in the queue.
    WaitOnce(static_cast<int>(until - now), true);
  }
  // From here on NoteReply ignores an answer that comes too late.
  be.queryOpen = false;
  return be.sgrReply;
}

// An unset variable and an empty one look the same to callers. The view points into the
// environment itself, so it holds only while that variable is left unchanged.
std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

// Looks up the terminfo entry of TERM in the usual places.
void ReadTerminfo(TerminalTraits& t) {
  // The name becomes the last part of a path, so one with a slash would point to a different
  // directory.
  if (t.term.empty() || t.term.find('/') != std::string_view::npos || t.term.size() > 64) return;
  static std::array<std::uint8_t, 32 * 1024> data;
  char home[512] = {};
  if (const char* h = std::getenv("HOME")) std::snprintf(home, sizeof home, "%s/.terminfo", h);
  const char* ti = std::getenv("TERMINFO");
  const char* dirs[] = {ti ? ti : "", home, "/etc/terminfo", "/lib/terminfo",
                        "/usr/share/terminfo"};
  for (const char* dir : dirs) {
    if (dir[0] == 0) continue;
    // Entries are filed under the first letter or under its hexadecimal code, depending on the
    // system: xterm is found as x/xterm or 78/xterm.
    for (int hex = 0; hex < 2; ++hex) {
      char path[768];
      if (hex) {
        std::snprintf(path, sizeof path, "%s/%02x/%.*s", dir, static_cast<unsigned char>(t.term[0]),
                      static_cast<int>(t.term.size()), t.term.data());
      } else {
        std::snprintf(path, sizeof path, "%s/%c/%.*s", dir, t.term[0],
                      static_cast<int>(t.term.size()), t.term.data());
      }
      int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ssize_t n = ::read(fd, data.data(), data.size());
      ::close(fd);
      int colours = 0;
      bool direct = false;
      if (n > 0 &&
          ParseTerminfo(std::span(data.data(), static_cast<std::size_t>(n)), colours, direct)) {
        t.terminfoColours = colours;
        t.terminfoDirect = direct;
        return;
      }
    }
  }
}

void BuildRestoreString() {
  // Resets the colours, turns line wrap back on, selects the default cursor shape and shows the
  // cursor.
  std::string_view parts = "\x1b[0m\x1b[?7h\x1b[0 q\x1b[?25h";
  std::size_t n = 0;
  std::memcpy(shared.restore, parts.data(), parts.size());
  n = parts.size();
  // The palette reset undoes the colours BuildFrame programmed into the console.
  if (be.mode == ColourMode::LinuxPalette) {
    std::memcpy(shared.restore + n, "\x1b]R", 3);
    n += 3;
  }
  shared.restoreLength = n;
}

// Prints the final screen on the normal screen at the terminal's cursor.
void PrintFinalScreen(const ScreenState& s) {
  // Restoring the console also resets its palette, so the printed text uses the basic colours,
  // which do not depend on programmed entries.
  ColourMode mode = be.mode == ColourMode::LinuxPalette ? ColourMode::Basic16 : be.mode;
  const DacPalette* dac = &s.dac;
  // A screen faded to black would print unreadable: show it in the standard colours then.
  bool allSame = true;
  for (std::uint8_t c = 1; c < 16; ++c) allSame = allSame && DacRgb(s.dac, c) == DacRgb(s.dac, 0);
  if (allSame) dac = &StandardPalette();
  // Rows down to the last one in use; then the terminal's cursor stands where the screen's
  // cursor was when that is below them, else on the row after them.
  int lastRow = 0;
  for (int r = s.rows; r >= 1 && lastRow == 0; --r) {
    for (int c = 0; c < ScreenColumns; ++c) {
      std::size_t at = (static_cast<std::size_t>(r - 1) * ScreenColumns + c) * 2;
      // A blank still counts as in use when its background is not colour 0.
      if (Cp437ToUnicode[s.cells[at]] != U' ' || (s.cells[at + 1] & 0x70) != 0) {
        lastRow = r;
        break;
      }
    }
  }
  // Ends one row above the cursor's, because the newline after the last printed row leads onto the
  // next. With row 10 the last in use and the cursor on 15, 14 rows are printed; with 20 in use,
  // 20 are.
  lastRow = std::max(lastRow, std::clamp(s.cursorRow, 1, s.rows) - 1);
  std::array<std::uint32_t, 16> colours;
  for (std::uint8_t c = 0; c < 16; ++c) colours[c] = ModeColour(*dac, c, mode);
  Out o{be.frame.data(), 0, be.frame.size(), false};
  Put(o, "\r");
  ShownScreen& pen = be.shown;
  pen.penValid = false;
  for (int r = 0; r < lastRow; ++r) {
    for (int c = 0; c < ScreenColumns; ++c) {
      std::size_t at = (static_cast<std::size_t>(r) * ScreenColumns + c) * 2;
      std::uint8_t attr = s.cells[at + 1];
      ShownCell cell{Cp437ToUnicode[s.cells[at]], colours[attr & 15], colours[(attr >> 4) & 7],
                     static_cast<std::uint8_t>(attr >> 7)};
      PutPen(o, pen, cell, mode);
      PutGlyph(o, cell.glyph);
    }
    // Resetting before the newline keeps a background colour from filling the fresh line when the
    // terminal scrolls.
    Put(o, "\x1b[0m\r\n");
    pen.penValid = false;
  }
  WriteToTerminal(be.frame.data(), o.size);
}

}  // namespace

// ---- The back end's operations ----------------------------------------------------------------

bool TerminalBackend::Open(int inFd, int outFd) {
  // Fails without touching the state when already open or when the output is not a terminal.
  if (be.open || !isatty(outFd)) return false;
  struct termios original {};
  if (tcgetattr(outFd, &original) != 0) return false;
  be = Backend{};
  be.inFd = inFd;
  be.outFd = outFd;
  shared.ttyFd = outFd;
  shared.original = original;
  shared.inAltScreen = 0;
  shared.resized = 0;
  shared.stopRequested = 0;
  shared.continued = 0;
  shared.captureStart = shared.captureLength = 0;

  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  shared.wakeRead = wake[0];
  shared.wakeWrite = wake[1];

  // Standard error goes to a pipe while the terminal is ours.
  int capture[2];
  if (pipe2(capture, O_CLOEXEC | O_NONBLOCK) == 0) {
    // Asks for a descriptor of 3 or above, so the copy cannot take the place of a standard stream.
    int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (saved >= 0) {
      shared.errFd = saved;
      dup2(capture[1], 2);
      shared.captureRead = capture[0];
    } else {
      close(capture[0]);
    }
    // Descriptor 2 holds its own copy of the write end by now, or the redirection failed; this one
    // is not needed in either case.
    close(capture[1]);
  }

  TerminalTraits traits;
  traits.term = Env("TERM");
  traits.colorTerm = Env("COLORTERM");
  // tmux may also set TERM to a name starting with screen, so its variable has to be absent for
  // this to mean GNU screen.
  traits.insideScreen =
      !Env("STY").empty() && Env("TMUX").empty() && StartsWith(traits.term, "screen");
  ReadTerminfo(traits);
  be.mode = ChooseColourMode(traits);  // for the restore string; refined below
  BuildRestoreString();
  // The handlers go in before raw mode. A signal between the two finds armed still clear and
  // leaves the terminal alone, while the reverse order could leave it raw.
  InstallHandlers();
  EnterRawMode();
  be.open = true;
  ReadSize();
  // The query needs raw mode, otherwise the answer would be echoed and held back until a newline.
  if (ColourQueryUseful(traits)) {
    traits.sgrReply = QueryColours();
    be.mode = ChooseColourMode(traits);
    BuildRestoreString();
  }
  return true;
}

void TerminalBackend::Close(const ScreenState& finalState) {
  if (!be.open) return;
  FlushPlain();
  if (shared.inAltScreen) {
    // The alternate screen is left first, so that the final screen is printed on the normal one
    // and remains there. Clearing the flag stops RestoreTerminal from leaving it twice.
    WriteToTerminal("\x1b[0m\x1b[?1049l");
    shared.inAltScreen = 0;
    PrintFinalScreen(finalState);
  }
  RestoreTerminal();
  RemoveHandlers();
  GiveBackStandardError();
  // Closed only after the handlers are gone, so that Wake cannot write to a descriptor number that
  // has been reused.
  close(shared.wakeRead);
  close(shared.wakeWrite);
  shared.wakeRead = shared.wakeWrite = -1;
  be.open = false;
}

void TerminalBackend::Present(const ScreenState& state) {
  HandleEvents();
  // Outside full-screen mode the text has already come through PlainWrite, so flushing it is
  // enough.
  if (!state.fullScreen) {
    FlushPlain();
    return;
  }
  if (!shared.inAltScreen) {
    FlushPlain();
    EnterScreen();
  }
  // An unchanged state costs no output, unless a bell is waiting or the terminal's picture has
  // been lost.
  if (SameAsLast(state) && be.shown.valid && be.bells == 0 && !be.redrawNeeded) return;
  // Kept as a copy so that Redraw can repeat the frame after a resize while the program waits for
  // keys.
  be.last = state;
  be.lastValid = true;
  be.redrawNeeded = false;
  EnsureSize(state.rows);
  SendFrame(state);
}

void TerminalBackend::PlainWrite(std::uint8_t ch) {
  // Keeps room for the longest encoded character before anything is appended.
  if (be.plainLength + 4 > PlainBytes) FlushPlain();
  // Bell, backspace, line feed and carriage return act as controls; other codes, including the
  // remaining low ones, are written as their code page 437 characters.
  if (ch == 7 || ch == 8 || ch == 10 || ch == 13) {
    be.plain[be.plainLength++] = static_cast<char>(ch);
  } else {
    be.plainLength += Cp437ToUtf8(ch, be.plain.data() + be.plainLength);
  }
}

// Returns the number of codes moved to out, or 0 when the time runs out; a negative timeout has no
// limit. With an empty out and no limit it returns 0 after the first event, leaving keys in the
// queue.
std::size_t TerminalBackend::WaitKeys(int timeoutMs, std::span<std::uint8_t> out) {
  FlushPlain();
  const std::uint64_t start = MonotonicMs();
  const std::uint64_t end = start + static_cast<std::uint64_t>(std::max(timeoutMs, 0));
  // Makes sure that even a timeout of 0 polls the terminal once before giving up.
  bool looked = false;
  for (;;) {
    if (be.keyCount > 0 && !out.empty()) {
      std::size_t n = std::min(out.size(), be.keyCount);
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = be.keys[be.keyHead];
        be.keyHead = (be.keyHead + 1) % KeyQueueCodes;
      }
      be.keyCount -= n;
      return n;
    }
    int left = -1;
    if (timeoutMs >= 0) {
      const std::uint64_t now = MonotonicMs();
      if (now >= end && looked) return 0;
      left = now >= end ? 0 : static_cast<int>(end - now);
    }
    // With a full queue input is left out of the poll, since unread bytes would make it return at
    // once and the loop would spin.
    const bool any = WaitOnce(left, be.keyCount < KeyQueueCodes);
    looked = true;
    if (be.redrawNeeded) Redraw();
    if (out.empty() && timeoutMs < 0 && any) return 0;
  }
}

std::uint64_t TerminalBackend::NowMs() {
  return MonotonicMs();
}

void TerminalBackend::Bell() {
  // Holds at most 16 bells until the next frame sends them.
  if (be.bells < 16) ++be.bells;
}

void TerminalBackend::SetBreakIsKey(bool isKey) {
  be.breakIsKey = isKey;
}

ColourMode TerminalBackend::Mode() const {
  return be.mode;
}

// Output has to be a terminal in any case; input may come from elsewhere unless the caller
// insists.
bool TerminalUsable(bool inputMustBeTerminal) {
  std::string_view term = Env("TERM");
  if (term.empty() || term == "dumb") return false;
  if (inputMustBeTerminal && !isatty(0)) return false;
  return isatty(1) != 0;
}

int RunOnTerminal(int (*run)(), bool inputMustBeTerminal) {
  static TerminalBackend terminal;
  if (!TerminalUsable(inputMustBeTerminal) || !terminal.Open(0, 1)) {
    SafeWrite(2, NeedsTerminalMessage.data(), NeedsTerminalMessage.size());
    return 1;
  }
  ConsoleStart(terminal);
  int code = run();
  // Reached when run returns normally. The paths through EndRun and the fatal signals restore the
  // terminal themselves and print no final screen.
  terminal.Close(ConsoleState());
  return code;
}
