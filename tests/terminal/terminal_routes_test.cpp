// What a terminal shows after every frame, in every colour route: the bytes of each frame of a
// session on page I go into an emulated terminal, which must then show exactly what the
// console state means (shown_check.h), cell by cell and the cursor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/frame.h"
#include "tests/terminal/console_states.h"
#include "tests/terminal/emulated_terminal.h"
#include "tests/terminal/shown_check.h"

namespace {

// What the back end sends when it takes over the screen: the alternate screen, no automatic
// margins.
constexpr std::string_view EnterScreen = "\x1b[?1049h\x1b[?7l";

// What the back end knows of a terminal it has just taken over: nothing.
ShownScreen NothingShown() {
  ShownScreen shown{};
  shown.valid = false;
  shown.cursorShape = -1;
  shown.penValid = false;
  shown.paletteKnown = 0;
  return shown;
}

const std::vector<ScriptedState>& Session() {
  static const std::vector<ScriptedState> states = PageOneSession();
  return states;
}

bool IsFadeStep(const ScriptedState& s) {
  return s.step.starts_with("fade");
}

struct RouteCase {
  const char* name;
  ColourMode mode;
  std::size_t fadeStepBytesAtMost;  // 0: no limit (the cells carry their colours)
};

const RouteCase Routes[] = {
    {"direct", ColourMode::Direct, 0},
    {"indexed256", ColourMode::Indexed256, 0},
    {"basic16", ColourMode::Basic16, 0},
    {"linux_palette", ColourMode::LinuxPalette, 200},
    {"terminal_palette", ColourMode::TerminalPalette, 300},
};

void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << c.name;
}

class EveryFrame : public ::testing::TestWithParam<RouteCase> {};

TEST_P(EveryFrame, LeavesTheTerminalShowingExactlyTheState) {
  const RouteCase& route = GetParam();
  EmulatedTerminal term(MaxScreenRows, ScreenColumns, route.mode == ColourMode::LinuxPalette);
  term.Feed(EnterScreen);
  ShownScreen shown = NothingShown();
  FrameView view;
  view.mode = route.mode;
  std::vector<char> buffer(FrameBufferBytes);
  ASSERT_GT(Session().size(), 130u);
  for (const ScriptedState& s : Session()) {
    const std::size_t n = BuildFrame(s.state, view, shown, buffer);
    term.Feed(std::string_view(buffer.data(), n));
    ASSERT_TRUE(ShowsState(term, s.state, view)) << s.step;
    if (route.fadeStepBytesAtMost > 0 && IsFadeStep(s)) {
      EXPECT_LE(n, route.fadeStepBytesAtMost) << s.step;
    }
  }
}

// The cursor goes out with the screen: hidden while its cell's foreground shows black, shown
// again once it is lit. The session has the cursor's cell go black at the end of the fade out
// and the cursor on a black foreground; every frame is checked above, this makes sure both
// happened and came back.
TEST_P(EveryFrame, HideTheCursorWhileItsColourShowsBlack) {
  const RouteCase& route = GetParam();
  EmulatedTerminal term(MaxScreenRows, ScreenColumns, route.mode == ColourMode::LinuxPalette);
  term.Feed(EnterScreen);
  ShownScreen shown = NothingShown();
  FrameView view;
  view.mode = route.mode;
  std::vector<char> buffer(FrameBufferBytes);
  std::vector<std::string> hidden, shownAgain;
  bool wasHidden = false;
  for (const ScriptedState& s : Session()) {
    term.Feed(std::string_view(buffer.data(), BuildFrame(s.state, view, shown, buffer)));
    const ScreenState& st = s.state;
    const bool shaped = st.cursorFirstLine <= st.cursorLastLine && st.cursorFirstLine < 32;
    const std::uint8_t attribute = st.cells[CellOffset(st.cursorColumn, st.cursorRow) + 1];
    const bool black = ExpectedColour(st.dac, attribute & 15, route.mode, term) == 0;
    if (!shaped) continue;
    EXPECT_EQ(term.Cursor().visible, !black) << s.step;
    if (black && !wasHidden) hidden.push_back(s.step);
    if (!black && wasHidden) shownAgain.push_back(s.step);
    wasHidden = black;
  }
  EXPECT_GE(hidden.size(), 2u) << "the fade out and the black cell";
  EXPECT_EQ(shownAgain.size(), hidden.size());
}

INSTANTIATE_TEST_SUITE_P(Route, EveryFrame, ::testing::ValuesIn(Routes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
