/*
 * Draws the title and the closing screen into a test backend and compares the resulting text cells
 * with tables of expected texts. The tables are laid, entry by entry, into an array of optional
 * cells, where an empty one means that no text claims the cell; the same array then tells which
 * cells must be blank. Two tests fill the cells with a foreign pattern after setting the mode and
 * before drawing, so a cell the draw never touches can be told from one it blanks. The logo has no
 * table and is judged by rules on its characters, colours and extent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "screen/console.h"
#include "screen/images.h"
#include "screen/test_backend.h"
#include "stream_checks.h"

namespace {

using stream_checks::Cp437;

// Attribute bytes keep the foreground in the low four bits and the background above them, so these
// six all stand on black. Adding 8 brightens a colour: 0x02 is green, 0x0A light green.
constexpr std::uint8_t Red = 0x04;
constexpr std::uint8_t Green = 0x02;
constexpr std::uint8_t LightGrey = 0x07;
constexpr std::uint8_t DarkGrey = 0x08;
constexpr std::uint8_t LightGreen = 0x0A;
constexpr std::uint8_t White = 0x0F;

// Text (UTF-8 glyphs of code page 437) from (column, row) in one attribute; a blank inside it
// needs only a black background. Later texts may recolour cells of earlier ones.
struct Text {
  // Columns and rows count from 1, as they do for CellChar and CellAttribute.
  int column;
  int row;
  std::string glyphs;
  std::uint8_t attribute;
};

// The glyph is a string because one glyph can take several UTF-8 bytes: 55 rules are 165 bytes
// here but 55 cells once Cp437 has converted them.
std::string Repeat(int n, const std::string& glyph) {
  std::string s;
  for (int i = 0; i < n; ++i) s += glyph;
  return s;
}

const std::string Banner = "─────·H·A·L·C·Y·O·N · P·R·O·D·U·C·T·i·O·N·S·─────";

// The box rows come first, whole and dark grey; the labels and handles after them repeat the same
// characters at counted columns to pin place and colour. In row 36 the border in column 12 and 17
// blanks put the label at column 30, and its 13 characters put the handle at column 43.
std::vector<Text> TitleTexts() {
  std::vector<Text> texts = {
      {12, 35, "┌" + Repeat(55, "─") + "┐", DarkGrey},
      {12, 36, "│                 PRESiDENT:   COPPER KINGFISH          │", DarkGrey},
      {12, 37, "│          SENiOR ViCE PREZ:   IRON MOTH                │", DarkGrey},
      {12, 38, "│          jUNiOR VICE PREZ:   SILENT FALCONER          │", DarkGrey},
      {12, 39, "│          PROGRAMMiNG HEAD:   RUST CROW                │", DarkGrey},
      {12, 40, "│           LiTERATURE HEAD:   ZEPHYRA                  │", DarkGrey},
      {12, 41, "│   ART HEADS:   K-LUX (GENERAL) / GoLDEN ASP (ANSi)    │", DarkGrey},
      {12, 42, "└" + Repeat(55, "─") + "┘", DarkGrey},
      // The labels end in column 39, the handles begin in column 43.
      {30, 36, "PRESiDENT:   ", DarkGrey},
      {23, 37, "SENiOR ViCE PREZ:   ", DarkGrey},
      {23, 38, "jUNiOR VICE PREZ:   ", DarkGrey},
      {23, 39, "PROGRAMMiNG HEAD:   ", DarkGrey},
      {24, 40, "LiTERATURE HEAD:   ", DarkGrey},
      {43, 36, "COPPER KINGFISH", White},
      {43, 37, "IRON MOTH", White},
      {43, 38, "SILENT FALCONER", White},
      {43, 39, "RUST CROW", LightGrey},
      {43, 40, "ZEPHYRA", LightGrey},
      {16, 41, "ART HEADS:", DarkGrey},
      {29, 41, "K-LUX", LightGrey},
      {35, 41, "(GENERAL) /", DarkGrey},
      {47, 41, "GoLDEN ASP", LightGrey},
      {58, 41, "(ANSi)", DarkGrey},
  };
  // The right border stands at column 68: 12 for the left corner, 55 rules, then the corner
  // itself. Giving it again guards the rows above, since one typed a blank too wide would have a
  // blank in column 68 and disagree in Expect.
  for (int row = 35; row <= 42; ++row)
    texts.push_back({68, row, row == 35 ? "┐" : row == 42 ? "┘" : "│", DarkGrey});
  // The banner: rules and dots red, letters dark grey.
  int column = 16;
  // Walking the converted bytes gives one step per cell, which UTF-8 bytes would not. The 49 cells
  // fill columns 16 to 64.
  for (char ch : Cp437(Banner)) {
    const auto code = static_cast<std::uint8_t>(ch);
    char glyph[4];
    // No terminator is needed, as the returned length bounds the string built from the buffer.
    const std::size_t bytes = Cp437ToUtf8(code, glyph);
    // In code page 437, 196 is the horizontal rule and 250 the middle dot. The blanks between the
    // words fall under dark grey, but only their background is compared.
    const bool red = code == 196 || code == 250;
    texts.push_back({column++, 26, std::string(glyph, bytes), red ? Red : DarkGrey});
  }
  return texts;
}

std::vector<Text> ClosingTexts() {
  // Board, number and logon come from the build settings, so the expected text follows a build for
  // another board.
  const std::string upload = std::string("Upload the file to: ") + UploadBoard + ", ";
  return {
      {1, 2, Repeat(80, "─"), DarkGrey},
      {12, 3, "HALCYON Application Generator Version 1.0 -=R·C=- The End!", White},
      {1, 4, Repeat(80, "─"), DarkGrey},
      {74, 5, "Page Vî", DarkGrey},
      {27, 6, "App by RUST CROW of HALCYON", LightGrey},
      {1, 9, " You're done!  Ok, now zip up the output of this program, HALCYON.APP, with at",
       LightGrey},
      {1, 10, " least 3 or more examples of your work for  whatever job you applied for.  Even",
       LightGrey},
      {1, 11, " if you don't include examples, your  application will still be reviewed but you",
       LightGrey},
      {1, 12, " have better chances of being accepted if you do include examples.  Name the",
       LightGrey},
      {1, 13, " ZIP file HAL-XXXX.ZIP where XXXX are your alias' initials.", LightGrey},
      {1, 15, " " + upload + UploadNumber, LightGrey},
      {22, 16,
       std::string("Log on as ") + LogonName + ", password " + LogonPassword +
           ", age 00/00/00, phone# 0000.",
       LightGrey},
      {1, 18, " Remember, we voice validate ALL applications!  I hope you put in your real",
       LightGrey},
      {1, 19, " number!", LightGrey},
      {19, 21, "THANKS FOR APPLYING TO HALCYON.  GOOD LUCK!", LightGreen},
      {28, 22, "Pausing for 10 seconds...", Green},
  };
}

// One cell as the screen must show it, in the byte order of text memory: character, then
// attribute.
struct Expected {
  std::uint8_t ch;
  std::uint8_t attribute;
};
using ExpectedScreen = std::array<std::optional<Expected>, 80 * 50>;

// The cells the texts give; a text that would put another character into a cell of an earlier
// one is a fault in the table.
ExpectedScreen Expect(const std::vector<Text>& texts) {
  ExpectedScreen cells;
  for (const Text& t : texts) {
    const std::string text = Cp437(t.glyphs);
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Turns places counted from 1 into an index counted from 0: column 30 of row 36 is 35 * 80 +
      // 29 = 2829.
      const std::size_t at = static_cast<std::size_t>(t.row - 1) * 80 + t.column - 1 + i;
      // Without this check a text running past column 80 would quietly claim the first cells of
      // the next row.
      EXPECT_LT(t.column - 1 + static_cast<int>(i), 80) << "text in row " << t.row;
      const auto ch = static_cast<std::uint8_t>(text[i]);
      if (cells[at]) {
        EXPECT_EQ(cells[at]->ch, ch) << "texts disagree in row " << t.row;
      }
      // The later text wins, so the order of the table decides the colour wherever texts overlap.
      cells[at] = Expected{ch, t.attribute};
    }
  }
  return cells;
}

// The character alone does not mark an old cell, because 0xB2 is one of the shades the logo draws.
// The pair does: the logo's shades carry 0x7F or 0x78, never 0x3D.
constexpr std::uint8_t OldChar = 0xB2;
constexpr std::uint8_t OldAttribute = 0x3D;

// Each test gets its own fixture object and so its own backend. An ASSERT inside a helper leaves
// only that helper, and the test carries on after it.
class StoredScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { ConsoleStart(backend); }
  // Fills every cell with something no image writes.
  void FillWithOldCells() {
    // Characters lie at even indexes and their attributes right after them, hence the step of two.
    auto cells = TextCells();
    for (std::size_t i = 0; i < cells.size(); i += 2) {
      cells[i] = OldChar;
      cells[i + 1] = OldAttribute;
    }
  }
  void ExpectTexts(const ExpectedScreen& expected) {
    for (int row = 1; row <= 50; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const auto& e = expected[static_cast<std::size_t>(row - 1) * 80 + column - 1];
        // Unclaimed cells are skipped before the screen is read, so the 50-row loop also serves
        // the closing screen, whose table ends at row 22.
        if (!e) continue;
        ASSERT_EQ(CellChar(column, row), e->ch) << "column " << column << " row " << row;
        // The foreground of a blank cannot be seen, so only its upper four bits count: a blank in
        // 0x0F passes for one expected in 0x08. Other characters must match in the whole byte.
        const std::uint8_t mask = e->ch == ' ' ? 0xF0 : 0xFF;
        ASSERT_EQ(CellAttribute(column, row) & mask, e->attribute & mask)
            << "column " << column << " row " << row;
      }
    }
  }
  // Rows outside `written` keep the old cells.
  void ExpectOnlyRowsWritten(const std::vector<int>& written) {
    for (int row = 1; row <= 50; ++row) {
      const bool isWritten = std::find(written.begin(), written.end(), row) != written.end();
      for (int column = 1; column <= 80; ++column) {
        if (isWritten) continue;
        ASSERT_EQ(CellChar(column, row), OldChar) << "column " << column << " row " << row;
        ASSERT_EQ(CellAttribute(column, row), OldAttribute)
            << "column " << column << " row " << row;
      }
    }
  }
  TestBackend backend;
};

// Both ends of a range belong to it: {{4, 23}, {26, 26}} gives rows 4 to 23 and row 26.
std::vector<int> Rows(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<int> rows;
  for (auto [first, last] : ranges) {
    for (int r = first; r <= last; ++r) rows.push_back(r);
  }
  return rows;
}

TEST_F(StoredScreenTest, TitleHoldsBannerAndOfficersBoxInTheirColours) {
  SetTextMode(TextMode::Text80x50);
  DrawScreen(ScreenId::Title);
  const ExpectedScreen expected = Expect(TitleTexts());
  ExpectTexts(expected);
  // Outside the logo, what the texts do not give is blank.
  for (int row = 24; row <= 50; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (expected[static_cast<std::size_t>(row - 1) * 80 + column - 1]) continue;
      EXPECT_EQ(CellChar(column, row), ' ') << "column " << column << " row " << row;
      EXPECT_EQ(CellAttribute(column, row) & 0x70, 0) << "column " << column << " row " << row;
    }
  }
}

TEST_F(StoredScreenTest, TitleWritesOnlyLogoBannerAndBoxRows) {
  SetTextMode(TextMode::Text80x50);
  FillWithOldCells();
  DrawScreen(ScreenId::Title);
  // The rows between logo, banner and box must keep the old pattern, which shows that the draw
  // skips them and does not blank them.
  ExpectOnlyRowsWritten(Rows({{4, 23}, {26, 26}, {35, 42}}));
  // The logo stays within columns 1 to 79 of rows 4 to 23.
  for (int row = 4; row <= 23; ++row) EXPECT_EQ(CellChar(80, row), OldChar) << "row " << row;
}

// The logo: block characters, white above light grey above dark grey, shades on light grey
// (white on it in the upper half, dark grey in the lower), a small red accent in rows 10 to 12,
// columns 63 to 68.
TEST_F(StoredScreenTest, TitleLogoUsesBlocksShadesAndColoursTopToBottom) {
  SetTextMode(TextMode::Text80x50);
  DrawScreen(ScreenId::Title);
  // Both strings serve as sets of one-byte codes. The position of a shade in its string is also
  // its index in cellsPerShade.
  const std::string blocks = Cp437("█▀▄▌▐");
  const std::string shades = Cp437("░▒▓");
  int redCells = 0;
  // The extent of the red accent: first and last column, first and last row.
  std::array<int, 4> redExtent = {80, 0, 50, 0};
  std::array<int, 3> cellsPerShade{};
  int lowestLevelSoFar = 0;
  std::array<bool, 3> levelsSeen{};
  for (int row = 4; row <= 23; ++row) {
    int written = 0;
    // Both start outside the levels 0 to 2, so a row holding only shades or red leaves rowMax at
    // -1 and takes no part in the order check.
    int rowMin = 3;
    int rowMax = -1;
    for (int column = 1; column <= 79; ++column) {
      const std::uint8_t ch = CellChar(column, row);
      const std::uint8_t attribute = CellAttribute(column, row);
      const std::string where = "column " + std::to_string(column) + " row " + std::to_string(row);
      if (ch == ' ') {
        EXPECT_EQ(attribute & 0x70, 0) << where;
        continue;
      }
      ++written;
      if (shades.find(static_cast<char>(ch)) != std::string::npos) {
        // Rows 4 to 13 are the upper ten of the logo's twenty, rows 14 to 23 the lower ten.
        EXPECT_EQ(attribute, row <= 13 ? 0x7F : 0x78) << where;
        ++cellsPerShade[shades.find(static_cast<char>(ch))];
        continue;
      }
      ASSERT_NE(blocks.find(static_cast<char>(ch)), std::string::npos) << where;
      // Red has to be taken out before the levels are worked out, as it is none of the three greys
      // and would fail there as -1.
      if (attribute == Red) {
        EXPECT_TRUE(row >= 10 && row <= 12 && column >= 63 && column <= 68) << where;
        ++redCells;
        // The extent starts inside out, so the first red cell sets all four values: one at column
        // 65, row 10 gives {65, 65, 10, 10}, and later ones widen it.
        redExtent = {std::min(redExtent[0], column), std::max(redExtent[1], column),
                     std::min(redExtent[2], row), std::max(redExtent[3], row)};
        continue;
      }
      const int level = attribute == White       ? 0
                        : attribute == LightGrey ? 1
                        : attribute == DarkGrey  ? 2
                                                 : -1;
      ASSERT_GE(level, 0) << where << " attribute " << int{attribute};
      levelsSeen[level] = true;
      rowMin = std::min(rowMin, level);
      rowMax = std::max(rowMax, level);
    }
    EXPECT_GT(written, 0) << "row " << row;
    if (rowMax >= 0) {
      // One row may mix levels. A row with white and light grey has minimum 0 and maximum 1; after
      // it no row may hold white again, since its minimum must be at least 1.
      EXPECT_GE(rowMin, lowestLevelSoFar) << "row " << row << " is lighter than a row above";
      lowestLevelSoFar = std::max(lowestLevelSoFar, rowMax);
    }
  }
  EXPECT_GE(redCells, 3);
  EXPECT_EQ(redExtent, (std::array<int, 4>{63, 68, 10, 12}));
  EXPECT_EQ(levelsSeen, (std::array<bool, 3>{true, true, true}));
  for (int n : cellsPerShade) EXPECT_GT(n, 0) << "every shade character is used";
}

TEST_F(StoredScreenTest, ClosingHoldsItsTextsAtTheirColumnsInTheirColours) {
  SetTextMode(TextMode::Text80x25);
  DrawScreen(ScreenId::Closing);
  const ExpectedScreen expected = Expect(ClosingTexts());
  ExpectTexts(expected);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (expected[static_cast<std::size_t>(row - 1) * 80 + column - 1]) continue;
      EXPECT_EQ(CellChar(column, row), ' ') << "column " << column << " row " << row;
      EXPECT_EQ(CellAttribute(column, row) & 0x70, 0) << "column " << column << " row " << row;
    }
  }
  // Row 11 fills the row; the dial-up number stands in columns 37 to 48 with the default board.
  EXPECT_NE(CellChar(80, 11), ' ');
  // The leading blank, the 20 characters up to the name, its 13 letters and the comma with its
  // blank fill columns 1 to 36. Another board name would move the number, hence the condition.
  if (std::string(UploadBoard) == "PALOMAR RIDGE") {
    EXPECT_EQ(ScreenText(37, 15, 12), UploadNumber);
  }
}

TEST_F(StoredScreenTest, ClosingWritesNothingBelowRow22AndBlanksColumnOneOfItsParagraphs) {
  SetTextMode(TextMode::Text80x25);
  FillWithOldCells();
  DrawScreen(ScreenId::Closing);
  ExpectOnlyRowsWritten(Rows({{2, 6}, {9, 13}, {15, 16}, {18, 19}, {21, 22}}));
  // These are the rows whose text begins with a blank in column 1. As the old pattern was there
  // before, a blank now proves that the draw wrote it.
  for (int row : {9, 10, 11, 12, 13, 15, 18, 19}) {
    EXPECT_EQ(CellChar(1, row), ' ') << "row " << row;
    EXPECT_EQ(CellAttribute(1, row) & 0x70, 0) << "row " << row;
  }
}

}  // namespace
