/*
 * Feeds EditKey one keystroke per call and compares the edit state, the screen cells and the
 * cursor afterwards. The caller's EditState carries the field from call to call, so a test builds
 * it with NewField, queues keys in the back end and calls once per keystroke. State and screen are
 * checked separately because they can differ: a movement key changes the state, and the screen
 * cursor follows at the next read. The table covers the effects of keys; the other tests cover
 * return codes, cursor shape, read positions and leftover characters.
 */
#include "input/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/input/input_test_support.h"

namespace input_test {
namespace {

constexpr int FieldColumn = 10;
constexpr int FieldRow = 5;

// Positions count from 1 and endPos is one past the last character, so an empty field has both
// cursorPos and endPos at 1.
EditState NewField(std::uint8_t maxLength) {
  EditState s{};
  s.cursorPos = 1;
  s.endPos = 1;
  s.maxLength = maxLength;
  s.column = FieldColumn;
  s.row = FieldRow;
  s.insertMode = 0;
  return s;
}

std::string FieldText(const EditState& s) {
  // The characters start at text[1]: endPos 3 means text[1] and text[2], a length of 2.
  return std::string(reinterpret_cast<const char*>(s.text.data()) + 1, s.endPos - 1u);
}

struct EditCase {
  const char* name;
  std::uint8_t maxLength;
  std::string keys;
  std::string text;  // the field's characters afterwards
  int cursorPos;
  int endPos;
  int insertMode;
  std::string cells;    // maxLength + 1 cells from the field's first column
  // In ShiftUsesColourOfRefusedKey the refused X still sets light cyan, so Delete redraws the
  // shifted c and the blank in it, the blank on black: cCK.
  std::string colours;  // the same cells, one letter per attribute
  int cursorColumn;     // where the last call left the screen cursor
  int cursorRow;
  // A refused insertion rings and leaves the screen cursor in column 1 of the next row; in
  // overwrite mode a key after a full field is ignored without a bell.
  std::size_t bells;
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

// Typing starts in light grey on blue: lower-case keys show as 'c', capitals and digits as
// 'C'; blanks that reset the background show as 'k'/'K'.
const std::vector<EditCase> EditCases = {
    {"CapitalsAndDigitsLightCyanOthersCyan", 6, "A7a -", "A7a -", 6, 6, 0, "A7a -..", "CCccc..", 15,
     5, 0},
    {"OverwriteIgnoresKeyAfterFullField", 3, "abcd", "abc", 4, 4, 0, "abc.", "ccc.", 13, 5, 0},
    {"OverwriteReplacesInside", 5, "abc" + Home + "X", "Xbc", 2, 4, 0, "Xbc...", "Ccc...", 11, 5,
     0},
    {"InsertBellsWhenOnlyOneCellIsFree", 3, Ins + "ab" + Left + Left + "x", "ab", 1, 3, 1, "ab..",
     "cc..", 1, 6, 1},
    {"InsertOnLastCellAppends", 3, Ins + "abx", "abx", 4, 4, 1, "abx.", "ccc.", 13, 5, 0},
    {"InsertOnLastCellOfFullFieldReplaces", 3, "abc" + Left + Ins + "X", "abX", 4, 4, 1, "abX.",
     "ccC.", 13, 5, 0},
    {"InsertAfterFullFieldBells", 3, "abc" + Ins + "x", "abc", 4, 4, 1, "abc.", "ccc.", 1, 6, 1},
    {"InsertShiftsRestInColourOfKey", 5, "abc" + Left + Left + Ins + "X", "aXbc", 3, 5, 1, "aXbc..",
     "cCCC..", 12, 5, 0},
    {"BackspaceOnFirstCellDoesNothing", 5, "ab" + Home + std::string(Bs), "ab", 1, 3, 0, "ab....",
     "cc....", 10, 5, 0},
    {"BackspaceAfterLastBlanksItOnBlack", 5, "abc" + std::string(Bs), "ab", 3, 3, 0, "ab ...",
     "cck...", 13, 5, 0},
    {"BackspaceInsideShiftsAndKeepsBackground", 5, "abC" + Left + std::string(Bs), "aC", 2, 3, 0,
     "aC ...", "cCC...", 13, 5, 0},
    {"BackspaceInsideShiftsEveryFollowingCharacter", 5, "abcd" + Left + Left + std::string(Bs),
     "acd", 2, 4, 0, "acd ..", "cccc..", 14, 5, 0},
    {"DeleteAfterLastDoesNothing", 5, "ab" + Del, "ab", 3, 3, 0, "ab....", "cc....", 12, 5, 0},
    {"DeleteOnLastCharacterBlanksItOnBlack", 5, "abc" + Left + Del, "ab", 3, 3, 0, "ab ...",
     "cck...", 12, 5, 0},
    {"DeleteInsideShiftsAndBlanksOldLastOnBlack", 5, "abc" + Left + Left + Del, "ac", 2, 3, 0,
     "ac ...", "cck...", 12, 5, 0},
    {"DeleteOnFirstCell", 5, "abc" + Home + Del, "bc", 1, 3, 0, "bc ...", "cck...", 12, 5, 0},
    {"ShiftUsesColourOfRefusedKey", 3, "abcX" + Left + Left + Del, "ac", 2, 3, 0, "ac .", "cCK.",
     12, 5, 0},
    {"LeftStopsAtFirstCell", 5, "ab" + Left + Left + Left, "ab", 1, 3, 0, "ab....", "cc....", 10, 5,
     0},
    {"RightStopsOneAfterLast", 5, "ab" + Home + Right + Right + Right, "ab", 3, 3, 0, "ab....",
     "cc....", 12, 5, 0},
    // Movement changes only the state: the screen cursor stays where the call placed it.
    {"HomeGoesToFirstCell", 5, "abc" + Home, "abc", 1, 4, 0, "abc...", "ccc...", 13, 5, 0},
    {"EndGoesAfterLast", 5, "abc" + Home + Right + End, "abc", 4, 4, 0, "abc...", "ccc...", 11, 5,
     0},
    {"EnterSetsOverwriteMode", 5, Ins + "a" + std::string(Enter), "a", 2, 2, 0, "a.....", "c.....",
     11, 5, 0},
    {"EscapeSetsOverwriteMode", 5, Ins + "a" + std::string(Esc), "a", 2, 2, 0, "a.....", "c.....",
     11, 5, 0},
    {"OtherCodesDoNothing", 5, "a\x01\x03\x7f\x80\xff" + F1, "a", 2, 2, 0, "a.....", "c.....", 11,
     5, 0},
};

class EditKeyTest : public InputTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditKeyTest, KeysChangeStateAndScreen) {
  const EditCase& c = GetParam();
  EditState s = NewField(c.maxLength);
  backend.Type(c.keys);
  // Counts keystrokes, not bytes: Ins followed by ab is four bytes but three calls. One call too
  // many would throw OutOfKeys.
  for (int i = 0; i < Keystrokes(c.keys); ++i) EditKey(s);

  EXPECT_EQ(FieldText(s), c.text);
  EXPECT_EQ(s.cursorPos, c.cursorPos);
  EXPECT_EQ(s.endPos, c.endPos);
  EXPECT_EQ(s.insertMode, c.insertMode);
  EXPECT_EQ(s.maxLength, c.maxLength);
  // The state's column follows cursorPos, so position 4 is column 13. The screen cursor can lag
  // behind: in HomeGoesToFirstCell the state is back at column 10 while the cursor is still at 13,
  // where Home was read.
  EXPECT_EQ(s.column, FieldColumn - 1 + c.cursorPos);
  EXPECT_EQ(s.row, FieldRow);
  EXPECT_EQ(ScreenText(FieldColumn, FieldRow, c.maxLength + 1), c.cells);
  EXPECT_EQ(Colours(FieldColumn, FieldRow, c.maxLength + 1), c.colours);
  EXPECT_EQ(CursorColumn(), c.cursorColumn);
  EXPECT_EQ(CursorRow(), c.cursorRow);
  EXPECT_EQ(backend.bells.size(), c.bells);
  // Nothing beside the field, nor on the rows next to it, is touched.
  EXPECT_EQ(ScreenText(FieldColumn - 1, FieldRow, 1), ".");
  // The row below matters after a bell, which moves the cursor there but must not write anything.
  EXPECT_EQ(ScreenText(1, FieldRow + 1, 80), std::string(80, '.'));
  EXPECT_EQ(ScreenText(1, FieldRow - 1, 80), std::string(80, '.'));
}

INSTANTIATE_TEST_SUITE_P(Cases, EditKeyTest, ::testing::ValuesIn(EditCases),
                         [](const auto& info) { return std::string(info.param.name); });

class LineEditorTest : public InputTest {};

TEST_F(LineEditorTest, ReturnsCodeOfKeyAndKeepsItInLastKey) {
  // An extended key returns its second code, and the return value does not tell it from a plain
  // key: Ext('y') and y both give 'y', and Home gives 71, which is also 'G'.
  const std::vector<std::pair<std::string, std::uint8_t>> cases = {
      {"a", 'a'},     {"\b", 8},  {"\r", 13}, {"\x1b", 27},   {"\x03", 3},
      {"\xe1", 0xE1}, {Home, 71}, {Left, 75}, {Right, 77},    {End, 79},
      {Ins, 82},      {Del, 83},  {F1, 59},   {Ext('y'), 'y'}};
  EditState s = NewField(20);
  for (const auto& [keys, code] : cases) {
    backend.Type(keys);
    EXPECT_EQ(EditKey(s), code) << static_cast<int>(code);
    EXPECT_EQ(LastKey(), code);
  }
}

TEST_F(LineEditorTest, InsertTogglesCursorShapeAndEnterKeepsIt) {
  EditState s = NewField(10);
  const auto shape = [] {
    return std::pair{ConsoleState().cursorFirstLine, ConsoleState().cursorLastLine};
  };
  const auto insertShape = std::pair<std::uint8_t, std::uint8_t>{0, 15};
  const auto overwriteShape = std::pair<std::uint8_t, std::uint8_t>{13, 15};
  backend.Type(Ins + std::string(Enter) + std::string(Esc) + Ins + Ins);
  EditKey(s);
  EXPECT_EQ(shape(), insertShape);
  EditKey(s);
  EditKey(s);
  EXPECT_EQ(s.insertMode, 0);
  EXPECT_EQ(shape(), insertShape);
  EditKey(s);  // from overwrite back to insert: the shape stays
  EXPECT_EQ(s.insertMode, 1);
  EXPECT_EQ(shape(), insertShape);
  EditKey(s);
  EXPECT_EQ(s.insertMode, 0);
  EXPECT_EQ(shape(), overwriteShape);
}

TEST_F(LineEditorTest, EveryKeyIsReadWithCursorOnStateCell) {
  std::vector<std::pair<int, int>> seen;
  backend.onPresent = [&](const ScreenState& st) {
    seen.emplace_back(st.cursorColumn, st.cursorRow);
  };
  EditState s = NewField(3);
  // With length 3, ab leaves one cell free, so x and y typed on the first cell in insert mode both
  // ring and change nothing.
  const std::string keys = Ins + "ab" + Home + "x" + "y" + Left;
  TypeOneByOne(keys);
  for (int i = 0; i < Keystrokes(keys); ++i) EditKey(s);
  // After the bell the cursor is at the start of the next row, and the next read puts it back.
  const std::vector<std::pair<int, int>> expected = {{10, 5}, {10, 5}, {11, 5}, {12, 5},
                                                     {10, 5}, {10, 5}, {10, 5}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(backend.bells.size(), 2u);
}

TEST_F(LineEditorTest, CellsLeavingTextKeepOldCharactersUnlessBlanked) {
  EditState s = NewField(5);
  backend.Type("abc" + Left + std::string(Bs) + std::string(Bs) + Del);
  // These five calls type abc, step back onto c and delete b, which copies c to text[2] and lowers
  // endPos from 4 to 3. The next call deletes a, and the last one deletes the remaining c.
  for (int i = 0; i < 5; ++i) EditKey(s);
  EXPECT_EQ(FieldText(s), "ac");
  // Code that reads the text must stop before endPos, since characters from there on can be
  // leftovers.
  EXPECT_EQ(s.text[3], 'c');  // shifted away, not blanked
  EditKey(s);
  EXPECT_EQ(FieldText(s), "c");
  EXPECT_EQ(s.text[2], 'c');
  EditKey(s);  // Delete on the last character stores a blank there
  EXPECT_EQ(s.endPos, 1);
  EXPECT_EQ(s.text[1], ' ');
}

}  // namespace
}  // namespace input_test
