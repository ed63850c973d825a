// Pages I, II and III drawn onto a blank 80x50 screen, checked cell by cell against tables of
// what each page shows: header, labels, prose, answer fields with their markers, and blanks
// everywhere else.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "screen/console.h"
#include "screen/images.h"
#include "screen/test_backend.h"
#include "tests/page_images/page_expect.h"

namespace {

using namespace page_expect;

constexpr Glyph Down = Glyph::Down;
constexpr Glyph Up = Glyph::Up;
// A field is given both a marker scheme and the glyph of its first cell. On page I LightDown
// fields start with Down and LightUp fields with Up, but the scheme does not fix the glyph: the
// access field of a board row is LightUp and starts with Down.
constexpr Markers LightDown = Markers::BlueLightDown;
constexpr Markers LightUp = Markers::BlueLightUp;
constexpr Markers RedPair = Markers::Red;

constexpr std::string_view LowerBanner =
    "HALCYON Application Generator v.1.0 -=R·C=- Please answer all questions fully.";
constexpr std::string_view UpperBanner =
    "HALCYON Application Generator v.1.0 -=R·C=- Please Answer all questions fully.";

// Column, row, content and colour of each run of text. Spelling, case and double spaces are part
// of what is compared, so an entry may change only together with the stored image. Every entry
// spells out Text because std::array deduces its element type from the entries.
constexpr std::array Page1Texts = {
    Text{2, 5, LowerBanner, White},
    Text{75, 7, "Page î", DarkGrey},
    Text{12, 8, "Handle:", LightGrey},
    Text{5, 9, "Other handles:", LightGrey},
    Text{9, 10, "Real Name:", LightGrey},
    Text{14, 11, "City:", LightGrey},
    Text{4, 12, "Province/State:", LightGrey},
    Text{11, 13, "Country:", LightGrey},
    Text{7, 14, "Voice Phone:", LightGrey},
    Text{44, 14, "VMB:", LightGrey},
    Text{8, 15, "Data Phone:", LightGrey},
    Text{42, 15, "Pager:", LightGrey},
    Text{1, 16, "Best Time to Call:", LightGrey},
    Text{4, 17, "Date of Birth::", LightGrey},
    Text{15, 18, "Age:", LightGrey},
    Text{9, 19, "Sex (M/F):", LightGrey},
    Text{1, 20, "Are you part of any groups:", LightGrey},
    Text{36, 20, "(Y/N)", LightGrey},
    Text{11, 21, "Please list them:", LightGrey},
    Text{9, 22, "What are your Jobs:", LightGrey},
    Text{3, 24, "Please fill out all the questions you are asked fully.  We like to judge our",
         LightGrey},
    Text{3, 25, "members on their  degree of talent as  well as how diversified their talents",
         LightGrey},
    Text{3, 26, "are...   In other words, it will help your chances even more if you fill out",
         LightGrey},
    Text{3, 27, "the whole app and you apply for more than one job.  Thanks.", LightGrey},
    Text{5, 29, "Keep in mind that when we voice validate you, we will ask you a few more",
         LightGrey},
    Text{5, 30, "questions on  your ability.   This application only serves as an 'intro'",
         LightGrey},
    Text{5, 31, "so we know  who is worth calling or not, so fill it out as best you can!",
         LightGrey},
    Text{3, 33, "Also, please know that we are not accepting any couriers at this time unless",
         LightGrey},
    Text{3, 34, "you can supply us 8 megs of 0-1 day warez a week.", LightGrey},
    Text{27, 35, "Please answer YES or NO (Y/N)", LightGrey},
    Text{7, 37, "Programming:", LightGrey},
    Text{32, 37, "Draw ANSi:", LightGrey},
    Text{65, 37, "Phreak:", LightGrey},
    Text{8, 38, "Hack BBS's:", LightGrey},
    Text{28, 38, "Draw Good VGA:", LightGrey},
    Text{50, 38, "Do you support Piracy:", LightGrey},
    Text{1, 39, "Work BBS software:↓", LightGrey},
    Text{26, 39, "↓ Get 0-1 Warez:", LightGrey},
    Text{1, 40, "What bbs software do you know:", LightGrey},
};

// The first two numbers are the column and row of the first answer cell, not of the frame; a plain
// field adds its width. PlainField(21, 8, 20, ...) has its answer cells in columns 21 to 40, with
// the frame just outside them.
constexpr std::array Page1Fields = {
    PlainField(21, 8, 20, LightDown, Down),
    PlainField(21, 9, 35, LightDown, Down),
    PlainField(21, 10, 20, LightDown, Down),
    PlainField(21, 11, 20, LightDown, Down),
    PlainField(21, 12, 20, LightDown, Down),
    PlainField(21, 13, 20, LightDown, Down),
    PhoneField(21, 14, LightDown, Down, Up, Up),
    PhoneField(50, 14, LightDown, Down, Up, Up),
    PhoneField(21, 15, LightDown, Down, Up, Up),
    PhoneField(50, 15, LightDown, Down, Up, Up),
    PlainField(21, 16, 42, LightDown, Down),
    DateField(21, 17, LightDown, Down, Up, Down),
    PlainField(21, 18, 2, LightDown, Down),
    PlainField(21, 19, 6, LightDown, Down),
    YesNoField(30, 20, LightDown, Down),
    PlainField(30, 21, 33, LightDown, Down),
    PlainField(30, 22, 33, LightDown, Down),
    YesNoField(21, 37, LightUp, Up),
    YesNoField(44, 37, LightUp, Up),
    YesNoField(74, 37, LightUp, Up),
    YesNoField(21, 38, LightUp, Up),
    YesNoField(44, 38, LightUp, Up),
    YesNoField(74, 38, LightUp, Up),
    YesNoField(21, 39, LightUp, Up),
    YesNoField(44, 39, LightUp, Up),
    PlainField(33, 40, 45, RedPair, Down),
};

// Several field tables joined into one.
template <std::size_t... N>
constexpr auto Join(const std::array<Field, N>&... parts) {
  // The result's size is the sum of the part sizes, so it is known at compile time. The sum has no
  // value for an empty pack, so Join needs at least one part.
  std::array<Field, (N + ...)> all{};
  std::size_t n = 0;
  // Arrays of different lengths are different types and cannot share one braced list; as spans
  // they can. The spans point into the arguments, which live until the call ends, and the fields
  // are copied out before that.
  for (std::span<const Field> part : {std::span<const Field>(parts)...}) {
    for (const Field& f : part) all[n++] = f;
  }
  return all;
}

// The four fields of one board row: name, number, access, comments.
constexpr std::array<Field, 4> BoardRow(int row) {
  // The cells of name, access and comments are columns 5 to 19, 39 to 44 and 49 to 69 in whatever
  // row is given. The phone glyphs here are Up, Down, Up, unlike the Down, Up, Up of page I.
  return {PlainField(5, row, 15, LightUp, Up), PhoneField(23, row, LightUp, Up, Down, Up),
          PlainField(39, row, 6, LightUp, Down), PlainField(49, row, 21, LightUp, Up)};
}

// The digits 1 to 5 in rows 13 to 17 label the board rows, which the field table builds from the
// same row numbers; moving one side means moving the other. The underlines are texts of their own,
// one row below their headings.
constexpr std::array Page2Texts = {
    Text{2, 5, LowerBanner, White},
    Text{74, 7, "Page îî", DarkGrey},
    Text{2, 9, "Boards you are on AND have valid access", LightGrey},
    Text{9, 11, "Name", LightGrey},
    Text{26, 11, "Number", LightGrey},
    Text{39, 11, "Access", LightGrey},
    Text{54, 11, "Comments", LightGrey},
    Text{9, 12, "────", LightGrey},
    Text{26, 12, "──────", LightGrey},
    Text{39, 12, "──────", LightGrey},
    Text{54, 12, "────────", LightGrey},
    Text{2, 13, "1", LightGrey},
    Text{2, 14, "2", LightGrey},
    Text{2, 15, "3", LightGrey},
    Text{2, 16, "4", LightGrey},
    Text{2, 17, "5", LightGrey},
    Text{2, 19, "Would you share your Accounts:", LightGrey},
    Text{40, 19, "(Y/N)", LightGrey},
    Text{2, 21, "Name Three People that Would Vouche For You:", LightGrey},
    Text{2, 23, "1", LightGrey},
    Text{28, 23, "2", LightGrey},
    Text{54, 23, "3", LightGrey},
    Text{1, 27, "Phreaking:", LightGrey},
    Text{2, 29, "Phone", LightGrey},
    Text{2, 30, "─────", LightGrey},
    Text{2, 31, "How fast can you get codes:", LightGrey},
    Text{2, 32, "How long have you been phreaking:", LightGrey},
    Text{2, 33, "What type of systems do you hack:", LightGrey},
    Text{2, 34, "How far do you phreak (US/Overseas/Canada):", LightGrey},
    Text{2, 35, "Will you share your codes with us:", LightGrey},
    Text{44, 35, "(Y/N)", LightGrey},
    Text{2, 36, "Do you hack your own codes:", LightGrey},
    Text{44, 36, "(Y/N)", LightGrey},
    Text{2, 37, "DO you phreak using calling cards:", LightGrey},
    Text{44, 37, "(Y/N)", LightGrey},
    Text{3, 38, "Can you get a steady supply of card numbers:", LightGrey},
    Text{55, 38, "(Y/N)", LightGrey},
    Text{2, 39, "Comments:", LightGrey},
};

// Five board rows of four fields and 14 single ones make 34 fields. The three people in row 23
// repeat a step of 26 columns: labels at 2, 28 and 54, fields at 5, 31 and 57.
constexpr auto Page2Fields =
    Join(BoardRow(13), BoardRow(14), BoardRow(15), BoardRow(16), BoardRow(17),
         std::array{
             YesNoField(34, 19, LightUp, Up),
             PlainField(5, 23, 21, LightUp, Up),
             PlainField(31, 23, 21, LightUp, Up),
             PlainField(57, 23, 21, LightUp, Up),
             PlainField(31, 31, 22, RedPair, Up),
             PlainField(38, 32, 22, RedPair, Up),
             PlainField(38, 33, 36, RedPair, Up),
             PlainField(47, 34, 22, RedPair, Up),
             YesNoField(38, 35, RedPair, Up),
             YesNoField(38, 36, RedPair, Up),
             YesNoField(38, 37, RedPair, Up),
             YesNoField(49, 38, RedPair, Up),
             PlainField(13, 39, 66, RedPair, Down),
             PlainField(3, 40, 76, RedPair, Down),
         });

// This page sits two rows higher than the first two: its banner is in row 3 instead of 5 and its
// page number in row 5 instead of 7. The page number starts further left as it grows, so that it
// still ends in column 80: 73 plus eight cells.
constexpr std::array Page3Texts = {
    Text{2, 3, UpperBanner, White},
    Text{73, 5, "Page îîî", DarkGrey},
    Text{1, 7, "Carding:", LightGrey},
    Text{2, 9, "How long have you been carding:", LightGrey},
    Text{2, 10, "How often can you get cards:", LightGrey},
    Text{2, 11, "Can you get names and expiry dates:", LightGrey},
    Text{2, 12, "Can you card merchandise:", LightGrey},
    Text{2, 13, "Do you have drop sites:", LightGrey},
    Text{2, 14, "What else can you card:", LightGrey},
    Text{2, 16, "Comments:", LightGrey},
    Text{1, 23, "Hacking:", LightGrey},
    Text{2, 25, "Can you hack:", LightGrey},
    Text{23, 25, "(Y/N)", LightGrey},
    Text{14, 27, "Answer Yes or No:", LightGrey},
    Text{2, 29, "Renegade:", LightGrey},
    Text{21, 29, "Telegard:", LightGrey},
    Text{38, 29, "Wildcat:", LightGrey},
    Text{59, 29, "Unix:", LightGrey},
    Text{2, 30, "PC Board:", LightGrey},
    Text{19, 30, "Oblivion/X:", LightGrey},
    Text{41, 30, "WWIV:", LightGrey},
    Text{54, 30, "Lans/Wans:", LightGrey},
    Text{14, 31, "Other :", LightGrey},
    Text{2, 33, "How many systems have you hacked:", LightGrey},
    Text{4, 34, "How long have you been hacking:", LightGrey},
    Text{2, 36, "Comments:", LightGrey},
};

// A five-line comment block: a 66-cell first line after "Comments:", then four of 76 cells.
constexpr std::array<Field, 5> CommentBlock(int firstRow) {
  // All five lines end in the same column: 13 + 66 - 1 and 3 + 76 - 1 are both 78. The block fills
  // firstRow to firstRow + 4, so CommentBlock(16) covers rows 16 to 20.
  return {PlainField(13, firstRow, 66, RedPair, Down),
          PlainField(3, firstRow + 1, 76, RedPair, Down),
          PlainField(3, firstRow + 2, 76, RedPair, Down),
          PlainField(3, firstRow + 3, 76, RedPair, Down),
          PlainField(3, firstRow + 4, 76, RedPair, Down)};
}

constexpr auto Page3Fields = Join(
    std::array{
        PlainField(35, 9, 22, RedPair, Up),
        PlainField(35, 10, 22, RedPair, Up),
        YesNoField(39, 11, RedPair, Up),
        YesNoField(29, 12, RedPair, Up),
        YesNoField(29, 13, RedPair, Up),
        PlainField(29, 14, 36, RedPair, Up),
    },
    CommentBlock(16),
    std::array{
        YesNoField(17, 25, RedPair, Up),
        YesNoField(13, 29, RedPair, Up),
        YesNoField(32, 29, RedPair, Up),
        YesNoField(48, 29, RedPair, Up),
        YesNoField(66, 29, RedPair, Up),
        YesNoField(13, 30, RedPair, Up),
        YesNoField(32, 30, RedPair, Up),
        YesNoField(48, 30, RedPair, Up),
        YesNoField(66, 30, RedPair, Up),
        PlainField(23, 31, 36, RedPair, Up),
        PlainField(37, 33, 3, RedPair, Up),
        PlainField(37, 34, 22, RedPair, Up),
    },
    CommentBlock(36));

// Holds only views of the tables, so copying a case is cheap but the tables must outlive it. They
// do, being constants at namespace scope.
struct PageCase {
  const char* name;
  ScreenId screen;
  int firstRuleRow;  // the second rule is two rows lower
  std::span<const Text> texts;
  std::span<const Field> fields;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PageCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const PageCase& page, std::ostream* out) {
  *out << page.name;
}

// The rule row is the one above the banner: 4 gives rules in rows 4 and 6 around the banner in row
// 5, and 2 gives rows 2 and 4 around row 3.
const std::array<PageCase, 3> Pages = {
    PageCase{"PageI", ScreenId::Page1, 4, Page1Texts, Page1Fields},
    PageCase{"PageII", ScreenId::Page2, 4, Page2Texts, Page2Fields},
    PageCase{"PageIII", ScreenId::Page3, 2, Page3Texts, Page3Fields},
};

// GoogleTest builds a new fixture object for each test, so the PageScreen part starts afresh for
// every page and nothing carries over from one case to the next.
class FirstPagesImageTest : public ::testing::TestWithParam<PageCase>, protected PageScreen {};

TEST_P(FirstPagesImageTest, DrawsExactlyItsHeaderTextsAndFields) {
  const PageCase& page = GetParam();
  DrawScreen(page.screen);
  ExpectRule(page.firstRuleRow, checked);
  ExpectRule(page.firstRuleRow + 2, checked);
  ExpectTexts(page.texts, checked);
  ExpectFields(page.fields, checked);
  ExpectPageOk(42, checked);
  // Has to come last: a cell that no earlier call entered in checked is expected to be blank, so a
  // text or field missing from the tables fails here.
  ExpectRestBlank(checked, MaxScreenRows);
}

// On a blank screen, blanks written below the page would go unnoticed by the test above. Row 42
// holds the closing question on all three pages and is the last row they may write.
TEST_P(FirstPagesImageTest, DrawsNothingBelowRow42) {
  ExpectDrawsNothingBelow(GetParam().screen, 42);
}

// The suffix becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(FirstPages, FirstPagesImageTest, ::testing::ValuesIn(Pages),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST has no PageScreen base, so the backend, the text mode and the blank screen are set
// up here, in that order, before drawing.
TEST(PageOneImageTest, ArrowsStandRightBesideTheWorkBbsSoftwareField) {
  TestBackend backend;
  ConsoleStart(backend);
  SetTextMode(TextMode::Text80x50);
  ClearScreen();
  DrawScreen(ScreenId::Page1);
  // Seven cells from column 19: the arrow that ends the label, the opening bracket, four marker
  // cells in columns 21 to 24 starting with Up (0x1E), and the closing bracket in column 25. The
  // second arrow follows directly in column 26.
  EXPECT_EQ(ScreenText(19, 39, 7), "\x19[\x1E\x1F\x1E\x1F]");
  EXPECT_EQ(CellChar(26, 39), 25);
  EXPECT_EQ(CellAttribute(19, 39), LightGrey);
  EXPECT_EQ(CellAttribute(26, 39), LightGrey);
}

}  // namespace
