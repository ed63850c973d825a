// What a terminal shows after every frame, in every colour route: the bytes of each frame of a
// session on page I go into an emulated terminal, which must then show exactly what the
// console state means (shown_check.h), cell by cell and the cursor.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "terminal/frame.h"
#include "tests/support/caller_terminal.h"
#include "tests/support/screen_emulator.h"
#include "tests/terminal/console_states.h"
#include "tests/terminal/shown_check.h"

namespace {

struct RouteCase {
  const char* name;
  ColourMode mode;
  std::size_t fadeStepBytesAtMost;  // 0: no limit (the cells carry their colours)
  bool bbsClient = false;    // code page 437, bright as bold, the corner never written, no shapes
  bool asciiGlyphs = false;  // the BBS client's control-range glyphs as printable look-alikes
  // A BBS client whose autowrap the door turned off (SyncTERM): its corner is drawn too.
  bool autowrapOff = false;
};

void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << c.name;
}

// An emulated terminal that the frames of one route go to as the back end sends them: after
// the alternate screen and no automatic margins, the first frame to a terminal whose content
// is unknown. A BBS client's terminal reads code page 437 and shows bold in the bright colours;
// like ANSI.SYS it scrolls when its bottom-right cell is written, unless the door has turned its
// autowrap off, as it does for SyncTERM before the first frame.
struct FramedTerminal {
  explicit FramedTerminal(const RouteCase& route)
      : term(ScreenOfSize(MaxScreenRows, ScreenColumns,
                          route.mode == ColourMode::LinuxPalette || route.bbsClient)),
        bbs(route.bbsClient),
        autowrapOff(route.autowrapOff),
        // Only a SyncTERM terminal obeys CSI ? 7 l; the frames ask it nothing.
        client(term, true, autowrapOff ? QueryAnswers::SyncTermTextConsole : QueryAnswers::Nothing,
               [](std::string_view) {}) {
    if (autowrapOff) client.Take("\x1b[?7l");
    term.Feed(bbs ? "" : "\x1b[?1049h\x1b[?7l");
    view.mode = route.mode;
    if (bbs) {
      view.glyphs = route.asciiGlyphs ? GlyphEncoding::Cp437Printable : GlyphEncoding::Cp437;
      view.boldBright = true;
      view.skipCorner = !autowrapOff;
      view.cursorShapes = false;
    }
  }
  // Sends the state's frame; returns its size.
  std::size_t Show(const ScreenState& s) {
    const std::size_t n = BuildFrame(s, view, shown, buffer);
    const std::string_view bytes(buffer.data(), n);
    if (!bbs) {
      term.Feed(bytes);
      return n;
    }
    CheckBbsBytes(bytes);
    // The client notes the bottom-right cell written while it wraps, the alternate screen and
    // colours beyond the 16 as faults.
    client.Take(bytes);
    for (const std::string& fault : client.Faults()) ADD_FAILURE() << fault;
    return n;
  }
  // No byte a BBS client would not draw or act on: UTF-8's lead bytes never come alone here,
  // so a check for the lead of a three-byte character is enough to see UTF-8 leaking through.
  void CheckBbsBytes(std::string_view bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
      const auto a = static_cast<unsigned char>(bytes[i]);
      const auto b = static_cast<unsigned char>(bytes[i + 1]);
      EXPECT_FALSE(a == 0xE2 && (b == 0x94 || b == 0x95 || b == 0x96)) << "UTF-8 box drawing";
    }
  }
  ScreenEmulator term;
  bool bbs;
  bool autowrapOff;
  CallerTerminal client;
  FrameView view;
  ShownScreen shown = NothingShown();
  std::vector<char> buffer = std::vector<char>(FrameBufferBytes);
};

const std::vector<ScriptedState>& Session() {
  static const std::vector<ScriptedState> states = PageOneSession();
  return states;
}

const RouteCase Routes[] = {
    {"direct", ColourMode::Direct, 0},
    {"indexed256", ColourMode::Indexed256, 0},
    {"basic16", ColourMode::Basic16, 0},
    {"linux_palette", ColourMode::LinuxPalette, 200},
    {"terminal_palette", ColourMode::TerminalPalette, 300},
    {"bbs_client_16", ColourMode::Basic16, 0, true},
    {"bbs_client_palette", ColourMode::TerminalPalette, 300, true},
    {"bbs_client_ascii_glyphs", ColourMode::Basic16, 0, true, true},
    {"cterm_client_16", ColourMode::Basic16, 0, true, false, true},
    {"cterm_client_palette", ColourMode::TerminalPalette, 300, true, false, true},
};

class EveryFrame : public ::testing::TestWithParam<RouteCase> {};

TEST_P(EveryFrame, LeavesTheTerminalShowingExactlyTheState) {
  const RouteCase& route = GetParam();
  FramedTerminal t(route);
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
  FramedTerminal t(route);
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

// A BBS client's bottom-right cell: drawn, and so shown exactly as every other cell above, once
// its autowrap is off; never sent while it is on, where it keeps what the clear left.
class BbsCorner : public ::testing::TestWithParam<RouteCase> {};

TEST_P(BbsCorner, IsDrawnOnlyWithAutowrapOff) {
  const RouteCase& route = GetParam();
  FramedTerminal t(route);
  for (const ScriptedState& s : Session()) t.Show(s.state);
  EXPECT_EQ(t.client.CornerDrawnWithoutWrap(), route.autowrapOff);
  EXPECT_TRUE(t.client.Faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Route, EveryFrame, ::testing::ValuesIn(Routes),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<RouteCase> BbsRoutes() {
  std::vector<RouteCase> routes;
  for (const RouteCase& route : Routes) {
    if (route.bbsClient) routes.push_back(route);
  }
  return routes;
}

INSTANTIATE_TEST_SUITE_P(Route, BbsCorner, ::testing::ValuesIn(BbsRoutes()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
