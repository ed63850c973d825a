// What a terminal shows after every frame, in every colour route: the bytes of each frame of a
// session on page I go into an emulated terminal, which must then show exactly what the
// console state means (shown_check.h), cell by cell and the cursor.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "terminal/frame.h"
#include "tests/terminal/console_states.h"
#include "tests/terminal/emulated_terminal.h"
#include "tests/terminal/shown_check.h"

namespace {

// An emulated terminal that the frames of one route go to as the back end sends them: after
// the alternate screen and no automatic margins, the first frame to a terminal whose content
// is unknown.
struct FramedTerminal {
  explicit FramedTerminal(ColourMode mode)
      : term(MaxScreenRows, ScreenColumns, mode == ColourMode::LinuxPalette) {
    term.Feed("\x1b[?1049h\x1b[?7l");
    view.mode = mode;
  }
  // Sends the state's frame; returns its size.
  std::size_t Show(const ScreenState& s) {
    const std::size_t n = BuildFrame(s, view, shown, buffer);
    term.Feed(std::string_view(buffer.data(), n));
    return n;
  }
  EmulatedTerminal term;
  FrameView view;
  ShownScreen shown = NothingShown();
  std::vector<char> buffer = std::vector<char>(FrameBufferBytes);
};

const std::vector<ScriptedState>& Session() {
  static const std::vector<ScriptedState> states = PageOneSession();
  return states;
}

struct RouteCase {
  const char* name;
  ColourMode mode;
  std::size_t fadeStepBytesAtMost;  // 0: no limit (the cells carry their colours)
};

void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << c.name;
}

const RouteCase Routes[] = {
    {"direct", ColourMode::Direct, 0},
    {"indexed256", ColourMode::Indexed256, 0},
    {"basic16", ColourMode::Basic16, 0},
    {"linux_palette", ColourMode::LinuxPalette, 200},
    {"terminal_palette", ColourMode::TerminalPalette, 300},
};

class EveryFrame : public ::testing::TestWithParam<RouteCase> {};

TEST_P(EveryFrame, LeavesTheTerminalShowingExactlyTheState) {
  const RouteCase& route = GetParam();
  FramedTerminal t(route.mode);
  ASSERT_GT(Session().size(), 130u);
  for (const ScriptedState& s : Session()) {
    const std::size_t n = t.Show(s.state);
    ASSERT_TRUE(ShowsState(t.term, s.state, t.view)) << s.step;
    if (route.fadeStepBytesAtMost > 0 && s.step.starts_with("fade")) {
      EXPECT_LE(n, route.fadeStepBytesAtMost) << s.step;
    }
  }
}

// The cursor goes out with the screen: hidden while its cell's foreground shows black, shown
// again once it is lit. In the session the cursor's cell goes black at the end of the fade out,
// and the cursor stands on a black foreground; every frame is checked above, this makes sure
// both happened and the cursor came back.
TEST_P(EveryFrame, HideTheCursorWhileItsColourShowsBlack) {
  const RouteCase& route = GetParam();
  FramedTerminal t(route.mode);
  std::vector<std::string> hidden, shownAgain;
  bool wasHidden = false;
  for (const ScriptedState& s : Session()) {
    t.Show(s.state);
    const ScreenState& st = s.state;
    const bool shaped = st.cursorFirstLine <= st.cursorLastLine && st.cursorFirstLine < 32;
    if (!shaped) continue;
    const std::uint8_t attribute = st.cells[CellOffset(st.cursorColumn, st.cursorRow) + 1];
    const bool black = ExpectedColour(st.dac, attribute & 15, route.mode, t.term) == 0;
    EXPECT_EQ(t.term.Cursor().visible, !black) << s.step;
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
