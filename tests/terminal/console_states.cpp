/*
 * Produces screen states by running the real console on a static test back end. StartPageOne
 * resets that back end and the console, so each script starts from the same point. PageOneSession
 * records through the back end's present hook: a step changes the console, a delay of zero has it
 * presented, and the hook keeps the state unless it equals the one before.
 */
#include "tests/terminal/console_states.h"

#include <cstring>
#include <string_view>

#include "screen/fader.h"
#include "screen/images.h"
#include "screen/test_backend.h"

namespace {

// The console keeps a pointer to its back end: this one outlives every script.
TestBackend backend;

// The fresh back end drops the clock, keys and hook of an earlier script. The mode comes before
// InitPalette, which saves the palette that the mode loads.
void StartPageOne() {
  backend = TestBackend{};
  ConsoleStart(backend);
  SetTextMode(TextMode::Text80x50);
  InitPalette();
  DrawScreen(ScreenId::Page1);
  MoveCursor(PageOneFields[0].column, PageOneFields[0].row);
}

// Writes the character byte and the attribute byte after it straight into cell memory. The cursor
// stays put, so a script that types must move it itself.
void PutCell(int column, int row, char ch, std::uint8_t attribute) {
  const std::size_t at = CellOffset(column, row);
  TextCells()[at] = static_cast<std::uint8_t>(ch);
  TextCells()[at + 1] = attribute;
}

}  // namespace

// Rows are compared before the cells, so the byte count fits both states. Cells below the rows in
// use are ignored: with 25 rows only 25 * ScreenColumns * 2 bytes count.
bool SameState(const ScreenState& a, const ScreenState& b) {
  return a.fullScreen == b.fullScreen && a.rows == b.rows && a.cursorColumn == b.cursorColumn &&
         a.cursorRow == b.cursorRow && a.cursorFirstLine == b.cursorFirstLine &&
         a.cursorLastLine == b.cursorLastLine && a.dac == b.dac &&
         std::memcmp(a.cells.data(), b.cells.data(),
                     static_cast<std::size_t>(a.rows) * ScreenColumns * 2) == 0;
}

ScreenState PageOneScreen() {
  StartPageOne();
  return ConsoleState();
}

std::vector<ScriptedState> PageOneSession() {
  std::vector<ScriptedState> states;
  std::string step;
  StartPageOne();
  backend.onPresent = [&](const ScreenState& s) {
    if (!states.empty() && SameState(states.back().state, s)) return;
    states.push_back({step + " (state " + std::to_string(states.size()) + ")", s});
  };
  auto show = [&](std::string_view what) {
    step = what;
    DelayMs(0);
  };
  show("page drawn");
  // The fades present each step themselves, so only the label is set here.
  step = "fade out";
  FadeOut(1);
  step = "fade in";
  FadeIn(1);
  const FieldPosition first = PageOneFields[0];
  // Typed characters keep the attribute that the page drew in the field.
  const std::uint8_t typed = TextCells()[CellOffset(first.column, first.row) + 1];
  for (char ch : std::string_view("HALCYON")) {
    PutCell(CursorColumn(), CursorRow(), ch, typed);
    MoveCursor(CursorColumn() + 1, CursorRow());
    show(std::string("typed ") + ch);
  }
  SetCursorShape(0, 15);
  show("block cursor");
  SetCursorShape(0x20, 0);
  show("cursor hidden");
  SetCursorShape(13, 15);
  show("underline cursor again");
  PutCell(first.column, first.row, 'H', 0x9E);  // yellow on blue, blinking
  show("blinking cell");
  PutCell(60, 30, 'x', 0x30);  // black on cyan
  MoveCursor(60, 30);
  show("cursor on a black foreground");
  MoveCursor(CursorColumn() + 1, CursorRow());
  show("cursor on a lit foreground");
  SetTextMode(TextMode::Text80x25);
  DrawScreen(ScreenId::Closing);
  MoveCursor(1, 23);
  show("closing screen in the 80x25 mode");
  // The hook refers to locals of this function while the back end outlives them, so it must be
  // gone before the return.
  backend.onPresent = nullptr;
  return states;
}
