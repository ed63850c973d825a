// Pages IV and V drawn from their stored images onto an 80x50 screen and read back cell by
// cell: every text, rule, field frame and marker at its place in its colours, and nothing else.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <span>

#include "screen/console.h"
#include "screen/images.h"
#include "screen/test_backend.h"
#include "tests/page_images/page_expect.h"

namespace {

using namespace page_expect;

// Two PageLayout records hold all that is expected of a page: its texts, its fields, and the rows
// of its rules, its closing question and its outer limits. Four of the parameterized tests draw a
// page and compare parts of it with these tables, from texts alone up to every cell of the screen.
// The fifth lets a helper draw over a filled screen and then looks for changes outside the page's
// rows. Each test draws for itself, so none depends on another having run.
constexpr Glyph Down = Glyph::Down;
constexpr Glyph Up = Glyph::Up;
constexpr Markers RedMarkers = Markers::Red;

// Pages fills this by position, and the last three members are all int, so swapping two of the
// numbers would still compile. On both pages firstRow equals the first rule row and lastRow equals
// closingRow.
struct PageLayout {
  const char* name;
  ScreenId screen;
  std::span<const Text> texts;    // everything but the rules and the closing question
  std::span<const Field> fields;  // every answer field but the closing one
  std::array<int, 2> ruleRows;
  int closingRow;
  int firstRow;  // the rows the image writes
  int lastRow;
};

// Must stay in the same namespace as PageLayout, where GoogleTest looks it up to print the
// parameter of a failing test.
void PrintTo(const PageLayout& page, std::ostream* out) {
  *out << page.name;
}

constexpr std::string_view Banner =
    "HALCYON Application Generator v.1.0 -=R·C=- Please Answer all questions fully.";

// std::to_array<Text> names the element type once, which lets the entries be bare braces while the
// length is still counted from the list. Gaps between entries need no entry of their own: the test
// for blank cells covers them.
constexpr std::array Page4Texts = std::to_array<Text>({
    {2, 3, Banner, White},
    {74, 5, "Page îV", DarkGrey},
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
});

// The answer to "Please describe yourself" starts beside its prompt in row 11 and goes on in rows
// 12 to 16. The short first line ends level with the others: 51 + 28 - 1 and 3 + 76 - 1 are both
// 78. The comment lines in rows 18 and 36 are shortened in the same way.
constexpr std::array Page4Fields = std::to_array<Field>({
    YesNoField(34, 9, RedMarkers, Up),        PlainField(34, 10, 7, RedMarkers, Up),
    PlainField(74, 10, 3, RedMarkers, Up),    PlainField(51, 11, 28, RedMarkers, Down),
    PlainField(3, 12, 76, RedMarkers, Down),  PlainField(3, 13, 76, RedMarkers, Down),
    PlainField(3, 14, 76, RedMarkers, Down),  PlainField(3, 15, 76, RedMarkers, Down),
    PlainField(3, 16, 76, RedMarkers, Down),  PlainField(13, 18, 66, RedMarkers, Down),
    PlainField(3, 19, 76, RedMarkers, Down),  PlainField(3, 20, 76, RedMarkers, Down),
    PlainField(3, 21, 76, RedMarkers, Down),  PlainField(3, 22, 76, RedMarkers, Down),
    YesNoField(30, 26, RedMarkers, Up),       YesNoField(45, 26, RedMarkers, Up),
    YesNoField(57, 26, RedMarkers, Up),       YesNoField(76, 26, RedMarkers, Up),
    PlainField(42, 27, 21, RedMarkers, Down), PlainField(42, 28, 21, RedMarkers, Down),
    PlainField(42, 29, 21, RedMarkers, Down), PlainField(42, 30, 21, RedMarkers, Down),
    PlainField(42, 31, 21, RedMarkers, Down), PlainField(42, 32, 21, RedMarkers, Down),
    PlainField(42, 33, 3, RedMarkers, Down),  PlainField(56, 33, 3, RedMarkers, Down),
    PlainField(42, 34, 21, RedMarkers, Down), PlainField(13, 36, 66, RedMarkers, Down),
    PlainField(3, 37, 76, RedMarkers, Down),  PlainField(3, 38, 76, RedMarkers, Down),
    PlainField(3, 39, 76, RedMarkers, Down),  PlainField(3, 40, 76, RedMarkers, Down),
});

// Page V starts two rows lower than page IV, with its banner in row 5 and its page number in row
// 7. The prose in rows 25 to 29 is one entry per screen row, with its double spaces kept because
// they are compared too.
constexpr std::array Page5Texts = std::to_array<Text>({
    {2, 5, Banner, White},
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
});

// All fields of this page start with Down, the yes/no field included, while those of page IV start
// with Up. The nine closing lines are the widest: cells in columns 2 to 79 leave just columns 1
// and 80 for the frame.
constexpr std::array Page5Fields = std::to_array<Field>({
    PlainField(44, 10, 3, RedMarkers, Down),  PlainField(3, 12, 76, RedMarkers, Down),
    PlainField(36, 13, 22, RedMarkers, Down), PlainField(3, 15, 76, RedMarkers, Down),
    PlainField(3, 16, 76, RedMarkers, Down),  PlainField(3, 17, 76, RedMarkers, Down),
    PlainField(3, 18, 76, RedMarkers, Down),  PlainField(46, 19, 3, RedMarkers, Down),
    PlainField(27, 20, 11, RedMarkers, Down), PlainField(70, 20, 9, RedMarkers, Down),
    PlainField(3, 22, 76, RedMarkers, Down),  YesNoField(55, 23, RedMarkers, Down),
    PlainField(2, 31, 78, RedMarkers, Down),  PlainField(2, 32, 78, RedMarkers, Down),
    PlainField(2, 33, 78, RedMarkers, Down),  PlainField(2, 34, 78, RedMarkers, Down),
    PlainField(2, 35, 78, RedMarkers, Down),  PlainField(2, 36, 78, RedMarkers, Down),
    PlainField(2, 37, 78, RedMarkers, Down),  PlainField(2, 38, 78, RedMarkers, Down),
    PlainField(2, 39, 78, RedMarkers, Down),
});

// Page V asks its closing question in row 41, one row earlier than page IV, so its last row is 41
// as well.
const PageLayout Pages[] = {
    {"PageIV", ScreenId::Page4, Page4Texts, Page4Fields, {2, 4}, 42, 2, 42},
    {"PageV", ScreenId::Page5, Page5Texts, Page5Fields, {4, 6}, 41, 4, 41},
};

class LastPagesImageTest : public ::testing::TestWithParam<PageLayout>, protected PageScreen {};

// Leaves cells outside the tables alone, so a failure here points to a rule or a text and not to a
// stray cell.
TEST_P(LastPagesImageTest, DrawsHeaderRulesAndEveryTextInItsColours) {
  const PageLayout& page = GetParam();
  DrawScreen(page.screen);
  for (int row : page.ruleRows) ExpectRule(row, checked);
  ExpectTexts(page.texts, checked);
}

TEST_P(LastPagesImageTest, DrawsEveryFieldWithDarkGreyFrameAndRedMarkers) {
  const PageLayout& page = GetParam();
  DrawScreen(page.screen);
  ExpectFields(page.fields, checked);
}

// The closing question and its answer cells are in neither table; the row is all that differs
// between the two pages.
TEST_P(LastPagesImageTest, AsksIsThisPageOkWithGreenCellsInColumns76To79) {
  const PageLayout& page = GetParam();
  DrawScreen(page.screen);
  ExpectPageOk(page.closingRow, checked);
}

// Repeats the comparisons of the tests above because checked starts empty in each test. Leaving
// one out would make its cells count as unexpected content in the final call.
TEST_P(LastPagesImageTest, LeavesEveryOtherCellBlank) {
  const PageLayout& page = GetParam();
  DrawScreen(page.screen);
  for (int row : page.ruleRows) ExpectRule(row, checked);
  ExpectTexts(page.texts, checked);
  ExpectFields(page.fields, checked);
  ExpectPageOk(page.closingRow, checked);
  ExpectRestBlank(checked, MaxScreenRows);
}

// Over a screen full of other cells, rows outside the image's own keep what they held.
TEST_P(LastPagesImageTest, WritesNothingOutsideItsRows) {
  const PageLayout& page = GetParam();
  // This call fills the screen and draws the page, so it must run before the loop, which only
  // reads. It also checks the rows below the page, which is what allows the bottom row to serve as
  // a sample of the fill.
  ExpectDrawsNothingBelow(page.screen, page.lastRow);
  // Rows above the first one the image writes still hold the fill of the whole screen.
  for (int row = 1; row < page.firstRow; ++row) {
    // For page IV only row 1 is compared, for page V rows 1 to 3. This works because the fill is
    // the same in every row.
    EXPECT_EQ(ScreenText(1, row, ScreenColumns), ScreenText(1, MaxScreenRows, ScreenColumns))
        << "row " << row;
    // Colours are compared separately, since a cell can change its attribute and keep its
    // character.
    EXPECT_EQ(ScreenAttributes(1, row, ScreenColumns),
              ScreenAttributes(1, MaxScreenRows, ScreenColumns))
        << "row " << row;
  }
}

INSTANTIATE_TEST_SUITE_P(LastPages, LastPagesImageTest, ::testing::ValuesIn(Pages),
                         [](const ::testing::TestParamInfo<PageLayout>& info) {
                           // Names must differ between cases and use only letters, digits and
                           // underscores, or GoogleTest rejects them.
                           return std::string(info.param.name);
                         });

}  // namespace
