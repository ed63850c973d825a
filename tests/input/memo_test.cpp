/*
 * Types scripted keys into a test back end, runs the memo reader over one block layout and
 * compares what it leaves behind: the stored lines, the screen cells, their colours and the
 * cursor. The fixture marks each destination line before the read, so a line the reader never
 * reached can be told from one stored empty. Single tests pin line breaking, Enter, editing on a
 * full or later line, and insert mode. A parameterised suite then runs one common scenario over
 * the seven real layouts.
 */
#include "input/memo.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "form/memo_blocks.h"
#include "input/short_string.h"
#include "tests/input/input_test_support.h"

namespace input_test {
namespace {

// A byte no key can type: lines still holding it were never written.
constexpr std::string_view Untouched = "\xfe";

class MemoTest : public InputTest {
 protected:
  // Store the marker first and bind the references to the same strings afterwards; Read passes
  // only these references on.
  void SetUp() override {
    InputTest::SetUp();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      lines[i].Store(Untouched);
      refs[i] = lines[i];
    }
  }
  void Read(const MemoLayout& layout, std::string_view keys) {
    backend.Type(keys);
    // The span has exactly as many lines as the layout, so the spare entries of the nine are out
    // of the reader's reach.
    ReadMemoBlock(layout, std::span(refs).first(layout.lineCount));
    // Nothing may be left over: a block that ended at an earlier Enter would leave keys queued.
    EXPECT_EQ(backend.KeysLeft(), 0u);
  }
  std::string Line(int k) const {
    return std::string(lines[static_cast<std::size_t>(k) - 1].View());
  }

  // 78 characters hold the widest line used here, the first line of the final comments.
  std::array<ShortString<78>, 9> lines{};
  std::array<ShortStringRef, 9> refs{};
};

const std::string Enter_(Enter);
std::string Repeat(char ch, int n) {
  return std::string(static_cast<std::size_t>(n), ch);
}

TEST_F(MemoTest, FullLineBreaksAtRightmostBlankAndCarriesWordInOneColour) {
  // Cells 1-59 and the blank in cell 60 stay; cells 61-66 move to the next line.
  const std::string first = Repeat('a', 30) + " " + Repeat('a', 28) + " ";
  Read(CardingCommentsBlock, first + "Ab1Cdx" + "z" + Enter_);
  EXPECT_EQ(Line(1), first);
  EXPECT_EQ(Line(2), "Ab1Cdxz");
  for (int k = 3; k <= 5; ++k) EXPECT_EQ(Line(k), Untouched) << k;
  EXPECT_EQ(ScreenText(13, 16, 67), first + "      .");
  EXPECT_EQ(Colours(73, 16, 7), "cccccc.");  // the carried cells, blanked in the colours in force
  EXPECT_EQ(ScreenText(2, 17, 10), ".Ab1Cdxz..");
  EXPECT_EQ(Colours(2, 17, 10), ".ccccccc..");
  EXPECT_EQ(CursorColumn(), 10);
  EXPECT_EQ(CursorRow(), 17);
}

TEST_F(MemoTest, LineFilledByBlankCarriesNothingAndEmptyEnterEndsCommentBlock) {
  const std::string first = Repeat('a', 65) + " ";
  Read(CardingCommentsBlock, first + Enter_);
  EXPECT_EQ(Line(1), first);
  EXPECT_EQ(Line(2), "");
  EXPECT_EQ(Line(3), Untouched);
  EXPECT_EQ(ScreenText(1, 17, 80), Repeat('.', 80));
  EXPECT_EQ(CursorColumn(), 3);
  EXPECT_EQ(CursorRow(), 17);
}

// The first Enter meets the empty second line and is ignored; the one after "b" ends the block.
TEST_F(MemoTest, FinalCommentsIgnoreEnterOnEmptyLaterLine) {
  const std::string first = Repeat('a', 77) + " ";
  Read(FinalCommentsBlock, first + Enter_ + "b" + Enter_);
  EXPECT_EQ(Line(1), first);
  EXPECT_EQ(Line(2), "b");
  EXPECT_EQ(Line(3), Untouched);
  EXPECT_EQ(ScreenText(1, 32, 4), ".b..");
}

TEST_F(MemoTest, EnterBeforeFirstLineIsFullEndsBlock) {
  Read(LiteratureDescriptionBlock, Repeat('d', 27) + Enter_);
  EXPECT_EQ(Line(1), Repeat('d', 27));
  EXPECT_EQ(Line(2), Untouched);
  EXPECT_EQ(ScreenText(51, 11, 29), Repeat('d', 27) + "..");
}

TEST_F(MemoTest, FullLastLineTakesNoMoreCharactersButCanBeOverwritten) {
  // Two-line block: the second line is the last one.
  Read(PhreakingCommentsBlock,
       Repeat('a', 65) + " " + Repeat('b', 76) + "cd" + Ins + "e" + Left + "Z" + Enter_);
  EXPECT_EQ(Line(1), Repeat('a', 65) + " ");
  EXPECT_EQ(Line(2), Repeat('b', 75) + "Z");
  EXPECT_EQ(ScreenText(2, 40, 78), "." + Repeat('b', 75) + "Z.");
  EXPECT_EQ(backend.bells.size(), 1u);
}

TEST_F(MemoTest, LaterLineNeverReachesBackToEarlierLine) {
  const std::string first = Repeat('a', 59) + " ";
  Read(HackingCommentsBlock, first + "abcdef" + Repeat('\b', 8) + Left + Home + "X" + Enter_);
  EXPECT_EQ(Line(1), first);
  EXPECT_EQ(Line(2), "X");
  EXPECT_EQ(ScreenText(13, 36, 66), first + "      ");
  EXPECT_EQ(ScreenText(2, 37, 9), ".X     ..");
  EXPECT_EQ(Colours(2, 37, 9), ".Kkkkkk..");
}

TEST_F(MemoTest, BreakKeepsInsertMode) {
  const std::string first = Repeat('a', 59) + " ";
  Read(ArtCommentsBlock, Ins + first + "abcdef" + Home + "X" + Enter_);
  EXPECT_EQ(Line(1), first);
  EXPECT_EQ(Line(2), "Xabcdef");
  EXPECT_EQ(ConsoleState().cursorFirstLine, 0);  // Enter ends in overwrite mode, shape stays
}

// Guards for layouts and destinations the questionnaire does not use.
TEST_F(MemoTest, CarriedPartAlwaysLeavesNextLineAFreeCell) {
  const MemoLayout wideFirstLine{5, 20, 30, 5, 10, 3, false};
  Read(wideFirstLine, "a " + Repeat('b', 28) + Enter_);
  EXPECT_EQ(Line(1), "a " + Repeat('b', 19));
  EXPECT_EQ(Line(2), Repeat('b', 9));
  EXPECT_EQ(ScreenText(5, 21, 11), Repeat('b', 9) + "..");
}

// The layout allows 66 cells, but each destination holds 10, so the line breaks after the tenth q
// and "qq" goes on below.
TEST_F(MemoTest, LinesNeverOutgrowTheirDestinations) {
  std::array<ShortString<10>, 5> small{};
  std::array<ShortStringRef, 5> smallRefs{};
  for (std::size_t i = 0; i < small.size(); ++i) smallRefs[i] = small[i];
  backend.Type(Repeat('q', 12) + Enter_);
  ReadMemoBlock(CardingCommentsBlock, smallRefs);
  EXPECT_EQ(small[0].View(), Repeat('q', 10));
  EXPECT_EQ(small[1].View(), "qq");
  EXPECT_EQ(ScreenText(13, 16, 11), Repeat('q', 10) + ".");
}

struct BlockCase {
  const char* name;
  const MemoLayout* layout;
  // Expected positions are written out instead of read from the layout, so a changed layout fails
  // the test.
  int c1, r1, w1, c2;
};
void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<BlockCase> Blocks = {
    {"Phreaking", &PhreakingCommentsBlock, 13, 39, 66, 3},
    {"Carding", &CardingCommentsBlock, 13, 16, 66, 3},
    {"Hacking", &HackingCommentsBlock, 13, 36, 66, 3},
    {"LiteratureDescription", &LiteratureDescriptionBlock, 51, 11, 28, 3},
    {"LiteratureComments", &LiteratureCommentsBlock, 13, 18, 66, 3},
    {"ArtComments", &ArtCommentsBlock, 13, 36, 66, 3},
    {"FinalComments", &FinalCommentsBlock, 2, 31, 78, 2},
};

class MemoBlockTest : public MemoTest, public ::testing::WithParamInterface<BlockCase> {};

// Enter on the empty first line is ignored; a full first line without a blank is kept whole
// and typing goes on at the first cell of the next line.
TEST_P(MemoBlockTest, StartsOnFirstCellAndWrapsUnbrokenLineWhole) {
  const BlockCase& c = GetParam();
  MoveCursor(70, 45);  // the caller's cursor is not used
  // For the first case, 66 w's fill columns 13 to 78 of row 39, then "b" lands in column 3 of row
  // 40 and the cursor stops in column 4.
  Read(*c.layout, Enter_ + Repeat('w', c.w1) + "b" + Enter_);
  EXPECT_EQ(Line(1), Repeat('w', c.w1));
  EXPECT_EQ(Line(2), "b");
  EXPECT_EQ(Line(3), Untouched);
  EXPECT_EQ(ScreenText(c.c1 - 1, c.r1, c.w1 + 2), "." + Repeat('w', c.w1) + ".");
  EXPECT_EQ(ScreenText(c.c2 - 1, c.r1 + 1, 3), ".b.");
  EXPECT_EQ(CursorColumn(), c.c2 + 1);
  EXPECT_EQ(CursorRow(), c.r1 + 1);
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Blocks, MemoBlockTest, ::testing::ValuesIn(Blocks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace input_test
