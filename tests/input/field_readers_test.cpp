/*
 * Runs the field readers on scripted keys and checks what they store, draw and leave behind. The
 * fixture puts the cursor on the field's first cell, because the readers are given no position and
 * start at the cursor. A test queues its keys in the back end before the call, since a reader
 * returns only when its field is complete; if the keys run out first, OutOfKeys is thrown instead
 * of waiting. Tables of cases drive the text, phone, date and one-key fields, and separate tests
 * cover length limits and cursor positions.
 */
#include "input/field_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/line_editor.h"
#include "input/short_string.h"
#include "tests/input/input_test_support.h"

namespace input_test {
namespace {

constexpr int FieldColumn = 20;
constexpr int FieldRow = 7;

class ReaderTest : public InputTest {
 protected:
  // The base set-up has to come first: it starts the console, sets the mode and fills the pattern.
  // The cursor placed here is where the reader's field begins.
  void SetUp() override {
    InputTest::SetUp();
    MoveCursor(FieldColumn, FieldRow);
  }
  // Draws fixed characters of a page image at the given columns of the field's row.
  static void DrawFixed(std::initializer_list<std::pair<int, char>> cells) {
    for (auto [column, ch] : cells) {
      // A cell is two bytes, character then attribute, in rows of 80, and columns and rows count
      // from 1. Column 19 of row 7 gives (6 * 80 + 18) * 2 = 996; the attribute at 997 stays.
      TextCells()[((FieldRow - 1) * 80 + column - 1) * 2] = static_cast<std::uint8_t>(ch);
    }
  }
  static std::string Stored(const ShortString<40>& s) { return std::string(s.View()); }
  // Checks that the bytes past the stored length are 0, so that a longer earlier value was cleared
  // and not merely hidden by a smaller length.
  static bool RestIsZero(const ShortString<40>& s) {
    for (std::size_t i = s.length; i < s.chars.size(); ++i) {
      if (s.chars[i] != 0) return false;
    }
    return true;
  }
};

struct TextCase {
  const char* name;
  std::uint8_t maxLength;
  std::string keys;
  std::string stored;
  std::string cells;  // maxLength + 1 cells from the field's first cell
  int cursorColumn;
};
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

// Enter on an empty field does not end it, but still switches to overwrite: after Ins and that
// Enter, ab, Home, x gives xb, where insert mode would give xab.
const std::vector<TextCase> TextCases = {
    {"EnterOnEmptyFieldIsIgnored", 5, "\r\ra\r", "a", "a.....", 21},
    {"BlanksOnlyStoredAsTyped", 5, "   \r", "   ", "   ...", 23},
    {"LeadingAndTrailingBlanksKept", 6, " a b \r", " a b ", " a b ..", 25},
    {"KeyAfterFullFieldIgnored", 2, "abc\r", "ab", "ab.", 22},
    {"EmptyEnterStillSetsOverwrite", 5, Ins + "\r" + "ab" + Home + "x\r", "xb", "xb....", 21},
    {"EmptiedFieldNeedsNewCharacter", 5, "a" + std::string(Bs) + "\r" + "b\r", "b", "b.....", 21},
    {"EscapeDoesNotEnd", 5,
     "a\x1b"
     "b\r",
     "ab", "ab....", 22},
    {"EditsBeforeEnterAreStored", 8, "helo" + Left + Ins + "l" + End + "\r", "hello", "hello....",
     25},
};

class TextFieldTest : public ReaderTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextFieldTest, StoresTypedTextOnEnter) {
  const TextCase& c = GetParam();
  ShortString<40> destination{};
  destination.Store("previous answer, longer than any case");
  backend.Type(c.keys);
  ReadTextField(c.maxLength, destination);
  EXPECT_EQ(Stored(destination), c.stored);
  EXPECT_TRUE(RestIsZero(destination));
  EXPECT_EQ(ScreenText(FieldColumn, FieldRow, c.maxLength + 1), c.cells);
  EXPECT_EQ(CursorColumn(), c.cursorColumn);
  EXPECT_EQ(CursorRow(), FieldRow);
  EXPECT_EQ(backend.KeysLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextFieldTest, ::testing::ValuesIn(TextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both Enters find the field empty, the second because Backspace removed the x, so the reader asks
// for another key and the call ends by exception. The destination must not have been written by
// then.
TEST_F(ReaderTest, TextFieldNeverReturnsEmptyAndLeavesDestinationUntilDone) {
  ShortString<40> destination{};
  destination.Store("kept");
  backend.Type(std::string(Enter) + "x" + std::string(Bs) + std::string(Enter));
  EXPECT_THROW(ReadTextField(10, destination), OutOfKeys);
  EXPECT_EQ(Stored(destination), "kept");
}

TEST_F(ReaderTest, TextFieldNeverOutgrowsItsDestinationAndAlwaysTakesOneCharacter) {
  ShortString<3> small{};
  backend.Type("abcdef\r");
  // The requested 20 is cut to the destination's capacity of 3, so d, e and f are ignored as after
  // a full field.
  ReadTextField(20, small);
  EXPECT_EQ(small.View(), "abc");
  EXPECT_EQ(ScreenText(FieldColumn, FieldRow, 4), "abc.");
  MoveCursor(FieldColumn, FieldRow + 1);
  ShortString<40> destination{};
  backend.Type("xy\r");
  // A length of 0 counts as 1: x fills the field, y is ignored and Enter ends it.
  ReadTextField(0, destination);
  EXPECT_EQ(Stored(destination), "x");
}

struct GroupedCase {
  const char* name;
  std::string keys;
  std::string stored;
  // InsertModeGroupEndsOnlyOnLastCell rings once: after 1, Left, 2 the group holds 21 with the
  // cursor on the 1 and one cell free, so the 3 is refused with a bell. Right moves past the 1,
  // and the next 3 goes into the last cell and ends the group.
  std::size_t bells;
};
void PrintTo(const GroupedCase& c, std::ostream* os) {
  *os << c.name;
}

// A phone field at column 20: groups at 20-22, 24-26 and 28-31 between the page's "(", ")" and
// "-".
const std::vector<GroupedCase> PhoneCases = {
    {"TenKeysEndOnTenthWithoutEnter", "1234567890", "1234567890", 0},
    {"EnterAndEscapeInsideGroupDoNotEndIt",
     "12\r\x1b"
     "3456\r7890",
     "1234567890", 0},
    {"BackspaceLeftAndHomeStayInNewGroup", "123" + std::string(Bs) + Left + Home + "4567890",
     "1234567890", 0},
    {"EditingInsideGroup", "12" + std::string(Bs) + "23" + "4567890", "1234567890", 0},
    {"LettersAccepted", "abcdefghij", "abcdefghij", 0},
    {"InsertModeGroupEndsOnlyOnLastCell", Ins + "1" + Left + "2" + "3" + Right + "3" + "4567890",
     "2134567890", 1},
};

class PhoneFieldTest : public ReaderTest, public ::testing::WithParamInterface<GroupedCase> {};

TEST_P(PhoneFieldTest, StoresTenCharactersAndStepsOverPunctuation) {
  const GroupedCase& c = GetParam();
  DrawFixed({{19, '('}, {23, ')'}, {27, '-'}});
  ShortString<40> destination{};
  destination.Store("older");
  backend.Type(c.keys);
  ReadPhoneField(destination);
  EXPECT_EQ(Stored(destination), c.stored);
  EXPECT_TRUE(RestIsZero(destination));
  const std::string s = c.stored;
  EXPECT_EQ(ScreenText(19, FieldRow, 14),
            "(" + s.substr(0, 3) + ")" + s.substr(3, 3) + "-" + s.substr(6, 4) + ".");
  EXPECT_EQ(CursorColumn(), 32);
  EXPECT_EQ(CursorRow(), FieldRow);
  EXPECT_EQ(backend.bells.size(), c.bells);
  EXPECT_EQ(backend.KeysLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PhoneFieldTest, ::testing::ValuesIn(PhoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, PhoneFieldReadsEachGroupWithCursorInIt) {
  std::vector<int> columns;
  // The screen is presented before each separately timed key, so this records one column per key.
  // The jumps from 22 to 24 and from 26 to 28 are the steps over punctuation.
  backend.onPresent = [&](const ScreenState& st) { columns.push_back(st.cursorColumn); };
  ShortString<40> destination{};
  TypeOneByOne("1234567890");
  ReadPhoneField(destination);
  EXPECT_EQ(columns, (std::vector<int>{20, 21, 22, 24, 25, 26, 28, 29, 30, 31}));
}

// The groups are columns 20-21, 23-24 and 26-27. Backspace or Left on a group's first cell does
// not go back to the previous group, so 31, Backspace, 12, Left, 99 still gives 311299.
const std::vector<GroupedCase> DateCases = {
    {"SixKeysEndOnSixthWithoutEnter", "311299", "311299", 0},
    {"EnterInsideGroupDoesNotEndIt",
     "3\r1"
     "1\r2"
     "9\x1b"
     "9",
     "311299", 0},
    {"BackspaceOnFirstCellOfGroupDoesNothing", "31" + std::string(Bs) + "12" + Left + "99",
     "311299", 0},
};

class DateFieldTest : public ReaderTest, public ::testing::WithParamInterface<GroupedCase> {};

TEST_P(DateFieldTest, StoresSixCharactersAndStepsOverSlashes) {
  const GroupedCase& c = GetParam();
  DrawFixed({{22, '/'}, {25, '/'}});
  ShortString<40> destination{};
  backend.Type(c.keys);
  ReadDateField(destination);
  EXPECT_EQ(Stored(destination), c.stored);
  const std::string s = c.stored;
  EXPECT_EQ(ScreenText(FieldColumn, FieldRow, 9),
            s.substr(0, 2) + "/" + s.substr(2, 2) + "/" + s.substr(4, 2) + ".");
  EXPECT_EQ(CursorColumn(), 28);
  EXPECT_EQ(backend.KeysLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DateFieldTest, ::testing::ValuesIn(DateCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct OneKeyCase {
  const char* name;
  bool sexField;
  std::string keys;
  std::uint8_t stored;
  std::string cells;
  std::string colours;
};
void PrintTo(const OneKeyCase& c, std::ostream* os) {
  *os << c.name;
}

// An extended key counts by its second code: Ext('Y') answers yes, while Left, whose code 75 is
// 'K', is ignored. In the sex field both words fill six cells.
const std::vector<OneKeyCase> OneKeyCases = {
    {"YesNoIgnoresOtherKeysThenY", false,
     "5\x1b\r" + Left +
         "\x03"
         "y",
     1, "Yeah", "Cccc"},
    {"YesNoCapitalN", false, "N", 0, "Nope", "Cccc"},
    {"YesNoExtendedCapitalY", false, Ext('Y'), 1, "Yeah", "Cccc"},
    {"YesNoExtendedSmallY", false, Ext('y'), 1, "Yeah", "Cccc"},
    {"YesNoExtendedCapitalN", false, Ext('N'), 0, "Nope", "Cccc"},
    {"YesNoExtendedSmallN", false, Ext('n'), 0, "Nope", "Cccc"},
    // Left arrow's second code is 'K'; Right arrow's is 'M'.
    {"YesNoIgnoresExtendedKeyOfOtherLetter", false, Left + Ext('M') + "xn", 0, "Nope", "Cccc"},
    {"SexSmallM", true, "m", 1, "\xfaMale\xfa", "cCcccc"},
    {"SexCapitalF", true, "F", 0, "Female", "Cccccc"},
    {"SexIgnoresOtherKeys", true, "y\x1b\r" + Left + Ext('H') + "nf", 0, "Female", "Cccccc"},
};

class OneKeyTest : public ReaderTest, public ::testing::WithParamInterface<OneKeyCase> {};

TEST_P(OneKeyTest, EchoesWordAndStoresFlag) {
  const OneKeyCase& c = GetParam();
  const int width = static_cast<int>(c.cells.size());
  // Starts as the opposite of the expected flag, so a reader that stores nothing fails the test.
  std::uint8_t destination = c.stored == 0 ? 1 : 0;
  backend.Type(c.keys);
  // Taken before the call, because these readers must leave LastKey alone, whereas EditKey sets
  // it.
  const std::uint8_t lastKey = LastKey();
  if (c.sexField) {
    ReadSex(destination);
  } else {
    ReadYesNo(destination);
  }
  EXPECT_EQ(destination, c.stored);
  EXPECT_EQ(ScreenText(FieldColumn, FieldRow, width + 1), c.cells + ".");
  EXPECT_EQ(Colours(FieldColumn, FieldRow, width + 1), c.colours + ".");
  EXPECT_EQ(CursorColumn(), FieldColumn + width);
  // The low four bits are the foreground: the cyan of the word's small letters stays in force
  // afterwards.
  EXPECT_EQ(ConsoleState().attribute & 0x0F, 3);
  EXPECT_TRUE(backend.bells.empty());
  EXPECT_EQ(LastKey(), lastKey);
  EXPECT_EQ(backend.KeysLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneKeyTest, ::testing::ValuesIn(OneKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace input_test
