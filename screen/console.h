// Console services: an emulated VGA colour text screen (80 columns, 25 or 50 rows), its
// cursor, colours and 256-entry DAC colour table, the keyboard and a millisecond clock.
//
// The whole screen lives in memory here. A back end (a real terminal, or the scripted test
// back end) is told to show it whenever the program is about to wait and after every write
// of the colour table, and supplies key codes and the clock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr int ScreenColumns = 80;
inline constexpr int MaxScreenRows = 50;
inline constexpr std::size_t TextCellBytes = ScreenColumns * MaxScreenRows * 2;

// Byte offset of the cell at (column, row), both from 1, in TextCells and ScreenState::cells.
constexpr std::size_t CellOffset(int column, int row) {
  return (static_cast<std::size_t>(row - 1) * ScreenColumns +
          static_cast<std::size_t>(column - 1)) *
         2;
}

// A DAC component (0 to 63) on the 0 to 255 scale of 24-bit colour.
constexpr std::uint8_t DacTo8Bit(std::uint8_t component) {
  return static_cast<std::uint8_t>(((component > 63 ? 63u : component) * 255u + 31u) / 63u);
}

enum class TextMode : std::uint8_t { Text80x25, Text80x50 };

// 256 entries of red, green, blue, each 0 to 63, entry 0 first.
using DacPalette = std::array<std::uint8_t, 768>;

// What a back end needs to show one frame.
struct ScreenState {
  std::array<std::uint8_t, TextCellBytes> cells;  // character, attribute; 160 bytes a row
  int rows;                                       // 25 or 50
  int cursorColumn;                               // 1-based
  int cursorRow;                                  // 1-based
  std::uint8_t cursorFirstLine;                   // scan lines of the cursor shape
  std::uint8_t cursorLastLine;
  std::uint8_t attribute;  // current colours: foreground bits 0-3, background 4-6
  DacPalette dac;
  // False until the first ClearScreen or SetTextMode: until then output is plain text at the
  // terminal's own cursor and the back end does not own the display.
  bool fullScreen;
  // While the screen stands still with nothing to type (HoldStill): how far through that time
  // the run is, from 0 to StillSteps. -1 while there is a cursor to follow.
  int stillStep;
};

// The steps of a still screen's time: a back end that shows the screen through a window
// shorter than its rows shows it part by part, top first, in equal shares of these steps. Twelve
// divides evenly into two, three and four parts.
inline constexpr int StillSteps = 12;

// The narrow seam between the console and what really shows it.
class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  // Show the state. Called before every wait and after every palette write.
  virtual void Present(const ScreenState& state) = 0;
  // Plain character output before the screen is taken over (code page 437 byte).
  virtual void PlainWrite(std::uint8_t ch) = 0;
  // Wait at most timeoutMs (negative: without limit, 0: just look) for keys and store the
  // PC key codes that arrived (0 and a second code for an extended key) into out. Returns
  // how many were stored; never more than out.size(). With an empty out it only waits.
  virtual std::size_t WaitKeys(int timeoutMs, std::span<std::uint8_t> out) = 0;
  // Milliseconds on a monotonic clock.
  virtual std::uint64_t NowMs() = 0;
  virtual void Bell() = 0;
  // Whether Ctrl-C (and Ctrl-Break) are keys (code 3) rather than ending the program.
  virtual void SetBreakIsKey(bool isKey) = 0;
};

// Starts the console over a back end: Text80x25 state, standard palette, colours light grey on
// black, cursor at 1,1, not yet full-screen. Also resets everything for tests.
void ConsoleStart(ConsoleBackend& backend);
// The state as the console holds it (read-only; for back ends and tests).
const ScreenState& ConsoleState();

void ClearScreen();
void SetTextMode(TextMode mode);
int ScreenRows();
void MoveCursor(int column, int row);
// The screen now stands as it is, with nothing to type, for about forMs: stillStep counts
// through that time, and the screen is shown again at each step even while a delay runs. The
// next ClearScreen, SetTextMode or MoveCursor ends the hold.
void HoldStill(std::uint32_t forMs);
int CursorColumn();
int CursorRow();
void SetForeground(std::uint8_t colour);
void SetBackground(std::uint8_t colour);
void WriteChar(std::uint8_t ch);
void WriteText(std::string_view text);
void WriteLineEnd();
// Direct access to the displayed cells: character then attribute, 160 bytes a row.
std::span<std::uint8_t, TextCellBytes> TextCells();
std::uint8_t GetKey();
bool KeyWaiting();
void DelayMs(std::uint32_t ms);
void SetCursorShape(std::uint8_t firstLine, std::uint8_t lastLine);
void DisableCtrlBreak();
void ReadDacPalette(DacPalette& palette);
void WriteDacPalette(const DacPalette& palette);

// The standard VGA text palette: the 64 EGA colours in entries 0 to 63, the rest black.
const DacPalette& StandardPalette();
// DAC entry through which attribute colour 0 to 15 is shown.
inline constexpr std::array<std::uint8_t, 16> AttributeDacEntry = {0,  1,  2,  3,  4,  5,  20, 7,
                                                                   56, 57, 58, 59, 60, 61, 62, 63};
