// The harness itself, with small shell programs in its terminal: the palette as a real terminal
// keeps it, and output read slowly, in pieces that split every sequence.
#include "tests/harness/vterm_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>

namespace {

constexpr int TimeoutMs = 5000;

bool StartShell(VtermHarness& t, const std::string& script, SpawnOptions options = {}) {
  options.args = {"-c", script};
  return t.Start("/bin/sh", options);
}

// A script that sends queries and then shows its first bytes of input, with ESC as "~": the
// terminal's answers. Echo is off before the queries go out, so that an answer arriving early is
// never echoed onto the screen.
std::string QueryAndShowAnswer(const std::string& queries, int bytes) {
  return "stty raw -echo; printf '" + queries + "'; head -c " + std::to_string(bytes) +
         " | tr '\\033' '~'; read line";
}

TEST(VtermHarness, PaletteRedefinitionRecoloursDrawnCellsAndResetPutsItBack) {
  VtermHarness t;
  ASSERT_TRUE(StartShell(t,
                         "printf '\\033[31mX\\033]4;1;rgb:10/20/30\\033\\\\Y'; read line; "
                         "printf '\\033]104\\033\\\\Z'; read line"));
  const Rgb red = t.PaletteEntry(1);
  t.WatchCell(1, 1);
  ASSERT_TRUE(t.WaitForText("XY", TimeoutMs)) << t.ScreenText();
  const Rgb redefined{0x10, 0x20, 0x30};
  EXPECT_EQ(t.Cell(1, 1).fg, redefined);
  EXPECT_EQ(t.PaletteEntry(1), redefined);
  EXPECT_TRUE(t.PaletteChanged());
  // The cell took its new colour without being drawn again.
  const std::vector<CellView>& looks = t.WatchedLooks();
  ASSERT_GE(looks.size(), 2u);
  EXPECT_EQ(looks[looks.size() - 2].fg, red);
  EXPECT_EQ(looks.back().fg, redefined);

  t.Send("\r");
  ASSERT_TRUE(t.WaitForText("Z", TimeoutMs)) << t.ScreenText();
  EXPECT_EQ(t.Cell(1, 1).fg, red);
  EXPECT_FALSE(t.PaletteChanged());
}

struct PaletteQueryCase {
  const char* name;
  bool answerPaletteQueries;
  const char* firstAnswer;  // what the program reads first, ESC shown as "~"
};

void PrintTo(const PaletteQueryCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr PaletteQueryCase PaletteQueryCases[] = {
    {"Answered", true, "~]4;1;rgb:e0e0/0000/0000~\\"},
    {"NotAnswered", false, "~[?"},  // the DA1 answer that follows comes first
};

class PaletteQuery : public ::testing::TestWithParam<PaletteQueryCase> {};

TEST_P(PaletteQuery, AnsweredOnlyWhenAsked) {
  VtermHarness t;
  SpawnOptions options;
  options.answerPaletteQueries = GetParam().answerPaletteQueries;
  const std::string answer = GetParam().firstAnswer;
  ASSERT_TRUE(StartShell(
      t, QueryAndShowAnswer("\\033]4;1;?\\033\\\\\\033[c", static_cast<int>(answer.size())),
      options));
  EXPECT_TRUE(t.WaitForText(answer, TimeoutMs)) << t.ScreenText();
}

INSTANTIATE_TEST_SUITE_P(Table, PaletteQuery, ::testing::ValuesIn(PaletteQueryCases),
                         [](const ::testing::TestParamInfo<PaletteQueryCase>& info) {
                           return std::string(info.param.name);
                         });

// Read a few bytes at a time, strings, escapes and UTF-8 characters come split between reads;
// the emulator still takes each whole.
TEST(VtermHarness, SequencesSplitBetweenSlowReadsArriveWhole) {
  VtermHarness t;
  SpawnOptions options;
  options.readBytesPerSecond = 2000;
  ASSERT_TRUE(StartShell(t,
                         QueryAndShowAnswer("\\033[31m\\342\\226\\274\\342\\226\\262\\342\\226\\274"
                                            "\\033]4;1;rgb:10/20/30\\033\\\\\\033P$qm\\033\\\\",
                                            5),
                         options));
  ASSERT_TRUE(t.WaitForText("~P1$r", TimeoutMs)) << t.ScreenText();
  EXPECT_EQ(t.RowText(1), "\u25BC\u25B2\u25BC~P1$r");
  EXPECT_EQ(t.Cell(1, 1).fg, (Rgb{0x10, 0x20, 0x30}));
}

// A throttled reader takes no more than its rate allows, leaving the rest in the
// pseudo-terminal, and in the end everything.
TEST(VtermHarness, ThrottledReaderTakesNoMoreThanItsRate) {
  VtermHarness t;
  SpawnOptions options;
  constexpr long Rate = 20000;
  constexpr std::size_t Total = 30000;
  options.readBytesPerSecond = Rate;
  ASSERT_TRUE(StartShell(t, "head -c 30000 /dev/zero | tr '\\000' x; read line", options));
  const auto start = std::chrono::steady_clock::now();
  t.Pump(300);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // At most 10 ms' worth builds up while nothing is read.
  EXPECT_LE(static_cast<double>(t.TerminalBytes().size()), Rate * (seconds + 0.01));
  EXPECT_TRUE(t.WaitUntil([&] { return t.TerminalBytes().size() == Total; }, TimeoutMs))
      << t.TerminalBytes().size();
}

}  // namespace
