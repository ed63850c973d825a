// The window of the screen on a terminal with fewer rows than the page uses: the back end on a
// pseudo-terminal, the cursor taken over the fields of page I as the form reads them, and after
// every move the terminal as an emulator shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/terminal/backend_on_pty.h"
#include "tests/terminal/console_states.h"
#include "tests/terminal/shown_check.h"

namespace {

// The page's rows: 42 of the 80x50 mode.
constexpr int PageRows = 42;

// The fields of page I in order, then the page asked again from its first field (the answer
// was "N"), down to the phone numbers.
std::vector<FieldPosition> CursorWalk() {
  std::vector<FieldPosition> walk(std::begin(PageOneFields), std::end(PageOneFields));
  walk.insert(walk.end(), std::begin(PageOneFields), std::begin(PageOneFields) + 8);
  return walk;
}

struct WindowCase {
  const char* name;
  int terminalRows;
  int movesAtMost;  // of the window, over the whole walk
};

void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.name;
}

const WindowCase WindowCases[] = {
    {"rows12_the_smallest", 12, 6},   {"rows24", 24, 4}, {"rows25", 25, 4}, {"rows30", 30, 3},
    {"rows42_the_whole_page", 42, 0}, {"rows50", 50, 0},
};

class Window : public ::testing::TestWithParam<WindowCase> {};

TEST_P(Window, FollowsTheCursorInStepsWithARowOfContext) {
  const WindowCase& c = GetParam();
  BackendOnPty pty(c.terminalRows);
  ASSERT_TRUE(pty.Open());
  ScreenState s = PageOneScreen();
  int top = -1;
  int moves = 0;
  const std::vector<FieldPosition> walk = CursorWalk();
  for (const FieldPosition& field : walk) {
    s.cursorColumn = field.column;
    s.cursorRow = field.row;
    pty.Present(s);
    ASSERT_TRUE(pty.Drain());
    const std::string at =
        "cursor at " + std::to_string(field.column) + "," + std::to_string(field.row);
    // On a field the cursor is lit: it shows where the window has the cursor's row.
    const CursorView cursor = pty.Terminal().Cursor();
    ASSERT_TRUE(cursor.visible) << at;
    const int shownTop = field.row - cursor.row;
    FrameView view;
    view.top = shownTop;
    view.rows = std::min(c.terminalRows, MaxScreenRows);
    ASSERT_TRUE(ShowsState(pty.Terminal(), s, view)) << at << ", window from row " << shownTop + 1;
    const int bottom = shownTop + view.rows;  // the last row in the window
    EXPECT_TRUE(shownTop == 0 || field.row - 1 > shownTop) << at << ": no row above";
    EXPECT_TRUE(bottom >= PageRows || field.row + 1 <= bottom) << at << ": no row below";
    EXPECT_GE(shownTop, 0) << at;
    EXPECT_LE(bottom, std::max(PageRows, view.rows)) << at << ": the window goes below the page";
    if (top >= 0 && shownTop != top) ++moves;
    top = shownTop;
  }
  EXPECT_LE(moves, c.movesAtMost);
  EXPECT_LT(moves * 4, static_cast<int>(walk.size())) << "the window moves on most moves";
}

INSTANTIATE_TEST_SUITE_P(Terminal, Window, ::testing::ValuesIn(WindowCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
