// The console back end for a real terminal.
//
// Until the program first clears the screen or sets a text mode, console output is plain text
// written at the terminal's own cursor (code page 437 shown as UTF-8). From then on the back
// end owns the terminal: the alternate screen in raw mode, showing the emulated 80-column
// screen at the top left. Every cell is shown with its code page 437 glyph and the colours its
// attribute gets through the DAC table, so every palette write is one visible fade step. A
// frame sends only the cells whose visible result changed, in one write.
//
// Colours go out as 24-bit SGR by default; as the nearest of the 256 indexed colours where the
// terminal lacks 24-bit colour; as the 16 basic colours (no fades, a colour whose table entry
// is black shows black) as the last resort; and on the Linux console through its own 16-entry
// palette (ESC ] P), which is reset on exit.
//
// The terminal is never left broken: the normal end, a lost terminal or ended input, SIGTERM,
// SIGHUP, SIGINT, SIGQUIT and the crash signals all restore its modes, cursor and colours.
// SIGTSTP leaves the screen, SIGCONT re-enters and redraws it, SIGWINCH redraws it. While the
// back end is open the process's standard error goes to a pipe that the back end drains, so
// that no library message tears the screen; after a crash its last lines are shown.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "screen/console.h"

enum class ColourMode : std::uint8_t { Direct, Indexed256, Basic16, LinuxPalette };

// What is known of the terminal when the colour mode is chosen.
struct TerminalTraits {
  std::string_view term;        // TERM
  std::string_view colorTerm;   // COLORTERM
  bool insideScreen = false;    // running under GNU screen (STY set, not inside tmux)
  int terminfoColours = -1;     // "colors" of the terminfo entry; -1 without an entry, 0 unset
  bool terminfoDirect = false;  // the entry has the RGB or Tc capability
  // The terminal's answer to setting a 24-bit background and asking for the SGR state back
  // (DECRQSS): no answer, the 24-bit colour kept, or another answer.
  enum class SgrReply : std::uint8_t { None, Direct, Other } sgrReply = SgrReply::None;
};

// Whether asking the terminal could change the choice (otherwise no query is sent).
bool ColourQueryUseful(const TerminalTraits& traits);
ColourMode ChooseColourMode(const TerminalTraits& traits);

// Reads the "colors" number and the RGB/Tc capability of a compiled terminfo entry. Returns
// false when the data is not a terminfo entry.
bool ParseTerminfo(std::span<const std::uint8_t> data, int& colours, bool& direct);

// ---- Frames -------------------------------------------------------------------------------

// What one terminal cell shows: glyph and the colours as sent in the current mode.
struct ShownCell {
  char32_t glyph;
  std::uint32_t fg;
  std::uint32_t bg;
  std::uint8_t blink;
  friend bool operator==(const ShownCell&, const ShownCell&) = default;
};

// What the terminal shows, as far as the frames have told it.
struct ShownScreen {
  std::array<ShownCell, ScreenColumns * MaxScreenRows> cells;
  bool valid;  // false: the next frame clears and sends every cell
  int rows;    // emulated rows shown by the last frame
  // The pen and cursor the terminal has after the last frame.
  bool penValid;
  ShownCell pen;
  int cursorShape;  // 0 hidden, 1 block, 3 underline; -1 unknown
  int cursorColumn;
  int cursorRow;
  std::array<std::uint32_t, 16> consolePalette;  // Linux console palette as last set
  bool consolePaletteValid;
};

inline constexpr std::size_t FrameBufferBytes = 256 * 1024;

// Appends to out the bytes that take the terminal from `shown` to `state`, showing emulated
// rows 1 to visibleRows, and updates `shown`. Returns the number of bytes, or 0 when nothing
// changed. `out` must hold FrameBufferBytes.
std::size_t BuildFrame(const ScreenState& state, ColourMode mode, int visibleRows,
                       ShownScreen& shown, std::span<char> out);

// The colour of attribute colour 0..15 through the DAC table, as sent in the mode.
std::uint32_t ModeColour(const DacPalette& dac, std::uint8_t colour, ColourMode mode);

// ---- The back end -------------------------------------------------------------------------

// The screen rows a text mode needs to be visible: the screens use rows 1 to 42 of the 80x50
// mode and rows 1 to 22 of the 80x25 mode.
int RequiredRows(int modeRows);

class TerminalBackend final : public ConsoleBackend {
 public:
  // Takes over the terminal on outFd (keys from inFd): raw mode without echo, restore armed
  // for every way out, standard error captured. Returns false when outFd is no terminal.
  bool Open(int inFd, int outFd);
  // Normal end: leaves the alternate screen, prints the final screen at the terminal's own
  // cursor so that it stays readable (anything written at the cursor after it, below it),
  // restores the terminal and standard error.
  void Close(const ScreenState& finalState);

  void Present(const ScreenState& state) override;
  void PlainWrite(std::uint8_t ch) override;
  std::size_t WaitKeys(int timeoutMs, std::span<std::uint8_t> out) override;
  std::uint64_t NowMs() override;
  void Bell() override;
  void SetBreakIsKey(bool isKey) override;

  ColourMode Mode() const;
};

// The one-line error of a program started without a terminal.
inline constexpr std::string_view NeedsTerminalMessage =
    "halcyon: the application form needs a terminal (standard input and output must be a "
    "terminal, and TERM must be set and not \"dumb\")\n";

// Whether fds 0 and 1 (only 1 unless inputMustBeTerminal) are a terminal fit to draw on.
bool TerminalUsable(bool inputMustBeTerminal);

// Runs `run` on a console over the terminal of fds 0 and 1 and returns its exit code. Without a
// usable terminal it prints NeedsTerminalMessage to standard error and returns 1, drawing
// nothing.
int RunOnTerminal(int (*run)(), bool inputMustBeTerminal = true);
