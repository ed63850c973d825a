// Pages IV and V drawn from their stored images onto an 80x50 screen and read back cell by
// cell: every text, rule, field frame and marker at its place in its colours, and nothing else.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "screen/console.h"
#include "screen/images.h"
#include "screen/test_backend.h"

namespace {

constexpr std::uint8_t DarkGrey = 8;
constexpr std::uint8_t LightGrey = 7;
constexpr std::uint8_t White = 15;
constexpr std::uint8_t Down = 31;  // ▼
constexpr std::uint8_t Up = 30;    // ▲

// The colours of ▼ and ▲ in one marker style.
struct MarkerStyle {
  std::uint8_t down;
  std::uint8_t up;
};
constexpr MarkerStyle Red{4, 12};
constexpr MarkerStyle Green{10, 2};

struct TextAt {
  int column;
  int row;
  std::string_view text;  // code page 437
  std::uint8_t colour;
};

// "[" at column - 1, `cells` markers from `column` on starting with `first`, "]" after them.
struct FieldAt {
  int column;
  int row;
  int cells;
  MarkerStyle style;
  std::uint8_t first;
};

struct PageExpect {
  const char* name;
  void (*draw)();
  std::span<const TextAt> texts;
  std::span<const FieldAt> fields;
  std::array<int, 2> ruleRows;
  int closingRow;
  int firstRow;  // first and last rows the image writes
  int lastRow;
};

constexpr std::string_view Rule =
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";
constexpr std::string_view Banner =
    "HALCYON Application Generator v.1.0 -=R\xFA"
    "C=- Please Answer all questions fully.";
constexpr std::string_view ClosingLabel = "Is this page ok:";

constexpr std::array Page4Texts = std::to_array<TextAt>({
    {1, 2, Rule, DarkGrey},
    {2, 3, Banner, White},
    {1, 4, Rule, DarkGrey},
    {74, 5, "Page \x8CV", DarkGrey},
    {1, 7, "Literature:", LightGrey},
    {2, 9, "Can you do literature/reviews:", LightGrey},
    {40, 9, "(Y/N)", LightGrey},
    {2, 10, "What grade english are you in:", LightGrey},
    {43, 10, "What was your mark last term:", LightGrey},
    {79, 10, "%", LightGrey},
    {2, 11, "Please describe yourself in the space provided:", LightGrey},
    {2, 18, "Comments:", LightGrey},
    {1, 24, "ANSi / VGA / ASCii Art:", LightGrey},
    {3, 26, "Can you draw  (Y/N) ANSi:", LightGrey},
    {37, 26, "ASCii:", LightGrey},
    {51, 26, "VGA:", LightGrey},
    {63, 26, "ANSi BOMBS:", LightGrey},
    {3, 27, "How long have you been drawing  ANSi:", LightGrey},
    {34, 28, "ASCii:", LightGrey},
    {36, 29, "VGA:", LightGrey},
    {2, 30, "What program do you use to draw  ANSi:", LightGrey},
    {34, 31, "ASCii:", LightGrey},
    {36, 32, "VGA:", LightGrey},
    {7, 33, "Usual length (in lines) of  ANSi:", LightGrey},
    {48, 33, "ASCii:", LightGrey},
    {20, 34, "Resolution of   VGA:", LightGrey},
    {2, 36, "Comments:", LightGrey},
    {58, 42, ClosingLabel, LightGrey},
});

constexpr std::array Page4Fields = std::to_array<FieldAt>({
    {34, 9, 4, Red, Up},     {34, 10, 7, Red, Up},    {74, 10, 3, Red, Up},
    {51, 11, 28, Red, Down}, {3, 12, 76, Red, Down},  {3, 13, 76, Red, Down},
    {3, 14, 76, Red, Down},  {3, 15, 76, Red, Down},  {3, 16, 76, Red, Down},
    {13, 18, 66, Red, Down}, {3, 19, 76, Red, Down},  {3, 20, 76, Red, Down},
    {3, 21, 76, Red, Down},  {3, 22, 76, Red, Down},  {30, 26, 4, Red, Up},
    {45, 26, 4, Red, Up},    {57, 26, 4, Red, Up},    {76, 26, 4, Red, Up},
    {42, 27, 21, Red, Down}, {42, 28, 21, Red, Down}, {42, 29, 21, Red, Down},
    {42, 30, 21, Red, Down}, {42, 31, 21, Red, Down}, {42, 32, 21, Red, Down},
    {42, 33, 3, Red, Down},  {56, 33, 3, Red, Down},  {42, 34, 21, Red, Down},
    {13, 36, 66, Red, Down}, {3, 37, 76, Red, Down},  {3, 38, 76, Red, Down},
    {3, 39, 76, Red, Down},  {3, 40, 76, Red, Down},  {76, 42, 4, Green, Down},
});

constexpr std::array Page5Texts = std::to_array<TextAt>({
    {1, 4, Rule, DarkGrey},
    {2, 5, Banner, White},
    {1, 6, Rule, DarkGrey},
    {75, 7, "Page V", DarkGrey},
    {1, 8, "Programming:", LightGrey},
    {2, 10, "What is the asciii code for the ESC key:", LightGrey},
    {2, 11,
     "What programming languages do you know (Rate yourself from 1 to 10 for each):", LightGrey},
    {2, 13, "Name the fastest sorting method:", LightGrey},
    {2, 14, "Give a four-line recursive procedure:", LightGrey},
    {2, 19, "What is the graphics mode for 320x200x256:", LightGrey},
    {2, 20, "Name the 10h interrupt:", LightGrey},
    {40, 20, "What is the VGA port number:", LightGrey},
    {2, 21, "Give example code to make the cusor disappear:", LightGrey},
    {2, 23, "Have you ever written any utils/doors for any BBS':", LightGrey},
    {1, 25, "Final Comments.  This is your last chance to prove yourself to our staff.", LightGrey},
    {1, 26, "Please describe yourself,  tell us a bit about the person we will talk to", LightGrey},
    {1, 27, "on the phone to validate, any great achievements, your hobbies, likes and", LightGrey},
    {1, 28, "dislikes,  why you want to  join the  group, etc, etc...   Leave no stone", LightGrey},
    {1, 29, "unturned.  If you need more space just attach a text file to the app.", LightGrey},
    {58, 41, ClosingLabel, LightGrey},
});

constexpr std::array Page5Fields = std::to_array<FieldAt>({
    {44, 10, 3, Red, Down},   {3, 12, 76, Red, Down}, {36, 13, 22, Red, Down},
    {3, 15, 76, Red, Down},   {3, 16, 76, Red, Down}, {3, 17, 76, Red, Down},
    {3, 18, 76, Red, Down},   {46, 19, 3, Red, Down}, {27, 20, 11, Red, Down},
    {70, 20, 9, Red, Down},   {3, 22, 76, Red, Down}, {55, 23, 4, Red, Down},
    {2, 31, 78, Red, Down},   {2, 32, 78, Red, Down}, {2, 33, 78, Red, Down},
    {2, 34, 78, Red, Down},   {2, 35, 78, Red, Down}, {2, 36, 78, Red, Down},
    {2, 37, 78, Red, Down},   {2, 38, 78, Red, Down}, {2, 39, 78, Red, Down},
    {76, 41, 4, Green, Down},
});

const PageExpect Pages[] = {
    {"PageIV", DrawScreenPage4, Page4Texts, Page4Fields, {2, 4}, 42, 2, 42},
    {"PageV", DrawScreenPage5, Page5Texts, Page5Fields, {4, 6}, 41, 4, 41},
};

// One expected cell; `listed` is false where the page shows nothing.
struct Cell {
  bool listed = false;
  std::uint8_t ch = ' ';
  std::uint8_t colour = 0;
};
using Grid = std::array<Cell, ScreenColumns * MaxScreenRows>;

std::size_t Index(int column, int row) {
  return static_cast<std::size_t>((row - 1) * ScreenColumns + column - 1);
}

// Lays one cell of the expectation; two entries claiming one cell are a fault of the table.
void Lay(Grid& grid, int column, int row, std::uint8_t ch, std::uint8_t colour) {
  ASSERT_TRUE(column >= 1 && column <= ScreenColumns && row >= 1 && row <= MaxScreenRows)
      << "column " << column << " row " << row;
  Cell& cell = grid[Index(column, row)];
  ASSERT_FALSE(cell.listed) << "column " << column << " row " << row << " listed twice";
  cell = {true, ch, colour};
}

void LayField(Grid& grid, const FieldAt& f) {
  Lay(grid, f.column - 1, f.row, '[', DarkGrey);
  std::uint8_t glyph = f.first;
  for (int i = 0; i < f.cells; ++i) {
    Lay(grid, f.column + i, f.row, glyph, glyph == Down ? f.style.down : f.style.up);
    glyph = glyph == Down ? Up : Down;
  }
  Lay(grid, f.column + f.cells, f.row, ']', DarkGrey);
}

Grid Expected(const PageExpect& page) {
  Grid grid{};
  for (const TextAt& t : page.texts) {
    for (std::size_t i = 0; i < t.text.size(); ++i) {
      const auto ch = static_cast<std::uint8_t>(t.text[i]);
      // Blanks inside a text only need a black background.
      if (ch != ' ') Lay(grid, t.column + static_cast<int>(i), t.row, ch, t.colour);
    }
  }
  for (const FieldAt& f : page.fields) LayField(grid, f);
  return grid;
}

std::string Where(int column, int row) {
  return "column " + std::to_string(column) + " row " + std::to_string(row);
}

void PrintTo(const PageExpect& page, std::ostream* out) {
  *out << page.name;
}

// Whether the cell on the screen is what the expectation says: the listed character in its
// colour, or a blank on black.
bool Matches(const Cell& cell, int column, int row) {
  const std::uint8_t ch = CellChar(column, row);
  const std::uint8_t attribute = CellAttribute(column, row);
  return cell.listed ? ch == cell.ch && attribute == cell.colour
                     : ch == ' ' && (attribute & 0xF0) == 0;
}

class PageImageTest : public ::testing::TestWithParam<PageExpect> {
 protected:
  void SetUp() override {
    ConsoleStart(backend);
    SetTextMode(TextMode::Text80x50);
    ClearScreen();
  }
  TestBackend backend;
};

TEST_P(PageImageTest, TextsStandAtTheirColumnsInTheirColours) {
  const PageExpect& page = GetParam();
  page.draw();
  for (const TextAt& t : page.texts) {
    SCOPED_TRACE(Where(t.column, t.row));
    EXPECT_EQ(ScreenText(t.column, t.row, static_cast<int>(t.text.size())), t.text);
    for (std::size_t i = 0; i < t.text.size(); ++i) {
      const int column = t.column + static_cast<int>(i);
      const std::uint8_t attribute = CellAttribute(column, t.row);
      if (t.text[i] == ' ') {
        EXPECT_EQ(attribute & 0xF0, 0) << Where(column, t.row);
      } else {
        EXPECT_EQ(attribute, t.colour) << Where(column, t.row);
      }
    }
  }
}

TEST_P(PageImageTest, FieldsHaveDarkGreyFramesAndAlternatingMarkers) {
  const PageExpect& page = GetParam();
  page.draw();
  for (const FieldAt& f : page.fields) {
    SCOPED_TRACE(Where(f.column, f.row));
    EXPECT_EQ(CellChar(f.column - 1, f.row), '[');
    EXPECT_EQ(CellAttribute(f.column - 1, f.row), DarkGrey);
    EXPECT_EQ(CellChar(f.column + f.cells, f.row), ']');
    EXPECT_EQ(CellAttribute(f.column + f.cells, f.row), DarkGrey);
    std::uint8_t glyph = f.first;
    for (int column = f.column; column < f.column + f.cells; ++column) {
      EXPECT_EQ(CellChar(column, f.row), glyph) << Where(column, f.row);
      EXPECT_EQ(CellAttribute(column, f.row), glyph == Down ? f.style.down : f.style.up)
          << Where(column, f.row);
      glyph = glyph == Down ? Up : Down;
    }
  }
}

TEST_P(PageImageTest, ClosingQuestionTakesColumns76To79InGreen) {
  const PageExpect& page = GetParam();
  page.draw();
  const int row = page.closingRow;
  EXPECT_EQ(ScreenText(58, row, 23), std::string(ClosingLabel) + " [\x1F\x1E\x1F\x1E]");
  constexpr std::array<std::uint8_t, 4> Colours = {10, 2, 10, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(CellAttribute(76 + i, row), Colours[i]) << i;
}

TEST_P(PageImageTest, HeaderRulesFillWholeRowsInDarkGrey) {
  const PageExpect& page = GetParam();
  page.draw();
  for (int row : page.ruleRows) {
    for (int column = 1; column <= ScreenColumns; ++column) {
      EXPECT_EQ(CellChar(column, row), 0xC4) << Where(column, row);
      EXPECT_EQ(CellAttribute(column, row), DarkGrey) << Where(column, row);
    }
  }
}

// Every cell that no text or field claims is a blank on black, on all 50 rows.
TEST_P(PageImageTest, EveryUnlistedCellIsBlank) {
  const PageExpect& page = GetParam();
  const Grid expected = Expected(page);
  ASSERT_FALSE(HasFatalFailure());
  page.draw();
  int wrong = 0;
  for (int row = 1; row <= MaxScreenRows; ++row) {
    for (int column = 1; column <= ScreenColumns; ++column) {
      if (!Matches(expected[Index(column, row)], column, row) && ++wrong <= 10) {
        ADD_FAILURE() << Where(column, row) << ": char " << int{CellChar(column, row)}
                      << " attribute " << int{CellAttribute(column, row)};
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Over a screen full of other cells, the image draws its rows and leaves every other row as
// it was.
TEST_P(PageImageTest, NothingIsWrittenOutsideItsRows) {
  const PageExpect& page = GetParam();
  const Grid expected = Expected(page);
  ASSERT_FALSE(HasFatalFailure());
  constexpr std::uint8_t OldChar = 0xB0;
  constexpr std::uint8_t OldAttribute = 0x5E;
  auto cells = TextCells();
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = OldChar;
    cells[i + 1] = OldAttribute;
  }
  page.draw();
  int wrong = 0;
  for (int row = 1; row <= MaxScreenRows; ++row) {
    const bool inside = row >= page.firstRow && row <= page.lastRow;
    for (int column = 1; column <= ScreenColumns; ++column) {
      const Cell& cell = expected[Index(column, row)];
      const bool ok = inside ? !cell.listed || Matches(cell, column, row)
                             : !cell.listed && CellChar(column, row) == OldChar &&
                                   CellAttribute(column, row) == OldAttribute;
      if (!ok && ++wrong <= 10) ADD_FAILURE() << Where(column, row);
    }
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageImageTest, ::testing::ValuesIn(Pages),
                         [](const ::testing::TestParamInfo<PageExpect>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
