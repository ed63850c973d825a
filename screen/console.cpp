#include "screen/console.h"

#include <algorithm>

namespace {

constexpr std::uint8_t StartupAttribute = 0x07;
constexpr std::size_t KeyQueueSize = 256;

struct Console {
  ConsoleBackend* backend = nullptr;
  ScreenState state{};
  std::array<std::uint8_t, KeyQueueSize> keys{};
  std::size_t keyHead = 0;  // index of the oldest waiting key code
  std::size_t keyCount = 0;
  // When the latest delay was due to end; 0 after a key was read, since the applicant's typing
  // is not part of any fade or pause.
  std::uint64_t lastDelayEndMs = 0;
  // The still screen's time (HoldStill); stillForMs 0: none.
  std::uint64_t stillFromMs = 0;
  std::uint64_t stillForMs = 0;
};

// A delay that begins this soon after the previous one ended counts from that end: the time
// taken to build and send a frame between the steps of a fade is not added to every step.
constexpr std::uint64_t DelayChainSlackMs = 20;

Console console;

constexpr DacPalette MakeStandardPalette() {
  DacPalette p{};
  for (int i = 0; i < 64; ++i) {
    // EGA colour bits: 0-2 blue, green, red at two thirds; 3-5 the same at one third.
    p[i * 3 + 0] = static_cast<std::uint8_t>(42 * ((i >> 2) & 1) + 21 * ((i >> 5) & 1));
    p[i * 3 + 1] = static_cast<std::uint8_t>(42 * ((i >> 1) & 1) + 21 * ((i >> 4) & 1));
    p[i * 3 + 2] = static_cast<std::uint8_t>(42 * (i & 1) + 21 * ((i >> 3) & 1));
  }
  return p;
}

constexpr DacPalette StandardDac = MakeStandardPalette();

ScreenState& S() {
  return console.state;
}

// The still step at `now`: a share of the held time, the last one once it is over.
int StillStepAt(std::uint64_t now) {
  const std::uint64_t gone = now > console.stillFromMs ? now - console.stillFromMs : 0;
  if (gone >= console.stillForMs) return StillSteps;
  return static_cast<int>(gone * StillSteps / console.stillForMs);
}

// When the still step after the current one begins; 0 when none follows.
std::uint64_t NextStillStepMs() {
  if (console.stillForMs == 0 || S().stillStep >= StillSteps) return 0;
  const auto next = static_cast<std::uint64_t>(S().stillStep + 1);
  // The first millisecond at which StillStepAt reaches the next step.
  return console.stillFromMs + (next * console.stillForMs + StillSteps - 1) / StillSteps;
}

void EndStill() {
  console.stillForMs = 0;
  S().stillStep = -1;
}

void Present() {
  if (console.stillForMs != 0) S().stillStep = StillStepAt(console.backend->NowMs());
  console.backend->Present(console.state);
}

// Moves key codes that have arrived into the queue, waiting at most timeoutMs.
void TakeKeys(int timeoutMs) {
  std::array<std::uint8_t, KeyQueueSize> incoming{};
  std::size_t room = KeyQueueSize - console.keyCount;
  std::size_t n = console.backend->WaitKeys(timeoutMs, std::span(incoming.data(), room));
  for (std::size_t i = 0; i < n && console.keyCount < KeyQueueSize; ++i) {
    console.keys[(console.keyHead + console.keyCount) % KeyQueueSize] = incoming[i];
    ++console.keyCount;
  }
}

void BlankRows(int firstRow, int lastRow, std::uint8_t attribute) {
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = 1; c <= ScreenColumns; ++c) {
      std::size_t at = CellOffset(c, r);
      S().cells[at] = ' ';
      S().cells[at + 1] = attribute;
    }
  }
}

void ScrollUp() {
  auto& cells = S().cells;
  const std::size_t rowBytes = ScreenColumns * 2;
  std::copy(cells.begin() + rowBytes, cells.begin() + rowBytes * S().rows, cells.begin());
  BlankRows(S().rows, S().rows, S().attribute);
}

void NextRow() {
  if (S().cursorRow < S().rows) {
    ++S().cursorRow;
  } else {
    ScrollUp();
  }
}

void TakeOverDisplay() {
  S().fullScreen = true;
}

}  // namespace

void ConsoleStart(ConsoleBackend& backend) {
  console = Console{};
  console.backend = &backend;
  ScreenState& s = S();
  s.rows = 25;
  s.cursorColumn = 1;
  s.cursorRow = 1;
  s.cursorFirstLine = 13;
  s.cursorLastLine = 15;
  s.attribute = StartupAttribute;
  s.dac = StandardDac;
  s.fullScreen = false;
  s.stillStep = -1;
  BlankRows(1, MaxScreenRows, StartupAttribute);
}

const ScreenState& ConsoleState() {
  return console.state;
}

const DacPalette& StandardPalette() {
  return StandardDac;
}

void ClearScreen() {
  EndStill();
  TakeOverDisplay();
  BlankRows(1, S().rows, S().attribute);
  S().cursorColumn = 1;
  S().cursorRow = 1;
}

void SetTextMode(TextMode mode) {
  EndStill();
  TakeOverDisplay();
  S().rows = mode == TextMode::Text80x50 ? 50 : 25;
  S().attribute = StartupAttribute;
  BlankRows(1, MaxScreenRows, StartupAttribute);
  S().cursorColumn = 1;
  S().cursorRow = 1;
  S().cursorFirstLine = 13;
  S().cursorLastLine = 15;
  S().dac = StandardDac;
}

int ScreenRows() {
  return S().rows;
}

void MoveCursor(int column, int row) {
  if (column < 1 || column > ScreenColumns || row < 1 || row > S().rows) return;
  EndStill();
  S().cursorColumn = column;
  S().cursorRow = row;
}

void HoldStill(std::uint32_t forMs) {
  if (forMs == 0) {
    EndStill();
    return;
  }
  console.stillFromMs = console.backend->NowMs();
  console.stillForMs = forMs;
  S().stillStep = 0;
}

int CursorColumn() {
  return S().cursorColumn;
}
int CursorRow() {
  return S().cursorRow;
}

void SetForeground(std::uint8_t colour) {
  S().attribute = static_cast<std::uint8_t>((S().attribute & 0xF0) | (colour & 0x0F));
}

void SetBackground(std::uint8_t colour) {
  S().attribute = static_cast<std::uint8_t>((S().attribute & 0x8F) | ((colour & 0x07) << 4));
}

void WriteChar(std::uint8_t ch) {
  ScreenState& s = S();
  if (!s.fullScreen) console.backend->PlainWrite(ch);
  switch (ch) {
    case 7:
      if (s.fullScreen) console.backend->Bell();
      return;
    case 8:
      if (s.cursorColumn > 1) --s.cursorColumn;
      return;
    case 10:
      NextRow();
      return;
    case 13:
      s.cursorColumn = 1;
      return;
    default:
      break;
  }
  std::size_t at = CellOffset(s.cursorColumn, s.cursorRow);
  s.cells[at] = ch;
  s.cells[at + 1] = s.attribute;
  if (s.cursorColumn < ScreenColumns) {
    ++s.cursorColumn;
  } else {
    s.cursorColumn = 1;
    NextRow();
  }
}

void WriteText(std::string_view text) {
  for (char ch : text) WriteChar(static_cast<std::uint8_t>(ch));
}

void WriteLineEnd() {
  WriteChar(13);
  WriteChar(10);
}

std::span<std::uint8_t, TextCellBytes> TextCells() {
  return std::span(S().cells);
}

std::uint8_t GetKey() {
  console.lastDelayEndMs = 0;
  if (console.keyCount == 0) {
    Present();
    while (console.keyCount == 0) TakeKeys(-1);
  }
  std::uint8_t key = console.keys[console.keyHead];
  console.keyHead = (console.keyHead + 1) % KeyQueueSize;
  --console.keyCount;
  return key;
}

bool KeyWaiting() {
  Present();
  TakeKeys(0);
  return console.keyCount > 0;
}

void DelayMs(std::uint32_t ms) {
  // The deadline is taken before the screen is shown, and a delay that follows another at once
  // keeps to the earlier one's deadline: the steps of a fade keep their pace on any terminal.
  const std::uint64_t now = console.backend->NowMs();
  const std::uint64_t last = console.lastDelayEndMs;
  const bool chained = last != 0 && now >= last && now - last <= DelayChainSlackMs;
  const std::uint64_t end = (chained ? last : now) + ms;
  console.lastDelayEndMs = end;
  Present();
  for (;;) {
    std::uint64_t now = console.backend->NowMs();
    if (now >= end) break;
    std::uint64_t left = end - now;
    // A still screen is shown again when its next step begins.
    const std::uint64_t step = NextStillStepMs();
    if (step > now) left = std::min(left, step - now);
    TakeKeys(static_cast<int>(std::min<std::uint64_t>(left, 1u << 30)));
    if (console.stillForMs != 0 && StillStepAt(console.backend->NowMs()) != S().stillStep) {
      Present();
    }
  }
}

void SetCursorShape(std::uint8_t firstLine, std::uint8_t lastLine) {
  S().cursorFirstLine = firstLine;
  S().cursorLastLine = lastLine;
}

void DisableCtrlBreak() {
  console.backend->SetBreakIsKey(true);
}

void ReadDacPalette(DacPalette& palette) {
  palette = S().dac;
}

void WriteDacPalette(const DacPalette& palette) {
  S().dac = palette;
  Present();
}
