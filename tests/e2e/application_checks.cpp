/*
 * Compares the emulated terminal with what a typed run must show at each stop, and helps the
 * end-to-end tests compare files and escape sequences. CheckStandardStop and
 * CheckSecondApplicantStop take a stop and pick its checks, which go mainly through ExpectCells,
 * ExpectField and ExpectRow. Expected text is composed by Field and Line in cells, with columns
 * and rows counted from 1. Cell mismatches are non-fatal expectations, so one wrong cell does not
 * hide the others on the page. The expected answers follow the typed keys and must change together
 * with them.
 */
#include "tests/e2e/application_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include "screen/console.h"
#include "screen/cp437.h"
#include "screen/images.h"
#include "screen/test_backend.h"

namespace fs = std::filesystem;

namespace {

// The characters of UTF-8 text.
int Glyphs(std::string_view text) {
  // Counts the bytes that start a character: UTF-8 continuation bytes have 10 as their top bits
  // and are passed over. The three bytes of a marker such as U+25BC therefore count as one cell.
  int n = 0;
  for (unsigned char byte : text) n += (byte & 0xC0) != 0x80;
  return n;
}

// A screen row built from texts at their first columns, as RowText gives it.
std::string Line(std::initializer_list<std::pair<int, std::string>> pieces) {
  // Pieces must come in ascending column order: one whose column is already passed is appended
  // where the row stands, without a gap.
  std::string row;
  int column = 1;
  for (const auto& [at, text] : pieces) {
    for (; column < at; ++column) row += ' ';
    row += text;
    // Advances by cells, not bytes. "Video BIOS" in an 11-cell field is 15 bytes but 13 cells, so
    // from column 26 it leaves the column at 39 and a piece at 40 gets its one blank; counting
    // bytes would give 41 and lose it.
    column += Glyphs(text);
  }
  return row;
}

}  // namespace

// A field as the screen shows it: "[", the typed characters, the marker cells that typing did
// not reach (alternating from the glyph of the field's first cell) and "]". `typed` is ASCII.
std::string Field(std::string_view typed, int width, std::string_view firstMarker) {
  std::string_view other = firstMarker == Down ? Up : Down;
  std::string cells = "[" + std::string(typed);
  // Starting at the typed length keeps the alternation tied to the field's first cell. Thirteen
  // characters in a field that begins with Down leave index 13, which is odd, so the first marker
  // still showing is Up. A text as long as the field leaves no markers, and a longer one is not
  // cut.
  for (int i = static_cast<int>(typed.size()); i < width; ++i) {
    cells += i % 2 == 0 ? firstMarker : other;
  }
  return cells + "]";
}

// Expectations on the emulated screen as the terminal's window shows it: rows out of view are
// not checked.
void ExpectCells(const WindowView& v, int column, int row, std::string_view text) {
  if (!v.Shows(row)) return;
  // The number of cells to read comes from the expected text, so what follows it on the row is not
  // compared.
  EXPECT_EQ(v.CellsText(column, row, Glyphs(text)), text) << "column " << column << ", row " << row;
}

// A field starting at (column, row), brackets included.
void ExpectField(const WindowView& v, int column, int row, std::string_view cells) {
  // The caller names the first cell that can be typed in, while `cells` begins with the bracket
  // one column to its left.
  ExpectCells(v, column - 1, row, cells);
}

// Compares the whole row, so a stray character between or after the expected pieces fails too,
// which ExpectCells would not notice.
void ExpectRow(const WindowView& v, int row, std::string_view text) {
  if (!v.Shows(row)) return;
  EXPECT_EQ(v.RowText(row), text) << "row " << row;
}

namespace {

void ExpectForeground(const WindowView& v, int column, int row, Rgb colour) {
  if (!v.Shows(row)) return;
  EXPECT_EQ(v.Cell(column, row).fg, colour) << "column " << column << ", row " << row;
}

// The device menu must still be on the normal screen. Its row is not fixed here, so the text is
// looked for anywhere in view.
void CheckMenu(const WindowView& v) {
  EXPECT_FALSE(v.Terminal().AltScreen());
  EXPECT_TRUE(v.Contains("p.    No sound")) << v.Terminal().ScreenText();
}

// Answers of the first time through page I, before the redo. CheckPage1 expects other values in
// several of the same fields.
void CheckPage1FirstPass(const WindowView& v, const StopChecks& what) {
  ExpectCells(v, 12, 8, "Handle:");
  ExpectField(v, 21, 8, Field("Cobalt Wren", 20, Down));
  ExpectForeground(v, 21, 8, FullColour(11));  // capitals and digits in light cyan
  ExpectForeground(v, 22, 8, FullColour(3));   // the rest in cyan
  ExpectForeground(v, 12, 8, FullColour(7));   // a cut fade-in still ends fully lit
  ExpectCells(v, 20, 14, "[(902)555-0101]");
  ExpectCells(v, 49, 15, "[(902)555-0104]");
  ExpectCells(v, 20, 17, "[01/02/75]");
  ExpectCells(v, 21, 19, "Female");
  ExpectCells(v, 30, 20, "Yeah");
  ExpectField(v, 30, 22, Field("Courier", 33, Down));
  ExpectCells(v, 74, 38, "Nope");
  ExpectCells(v, 21, 39, "Nope");
  ExpectCells(v, 44, 39, "Yeah");
  // "Work BBS software:" No: its follow-up is skipped and keeps its markers.
  ExpectField(v, 33, 40, Field("", 45, Down));
  ExpectCells(v, 58, 42, "Is this page ok:");
  if (what.cursorShapes) {
    // Overwrite mode shows as an underline here; CheckPage1 expects the block that stays after
    // Insert.
    EXPECT_EQ(v.Terminal().Cursor().shape, CursorShape::Underline);
  }
}

// After the redo the fields must be back to bare markers and the cursor in the first cell of the
// handle. The two searched words are answers from CheckPage1FirstPass, so finding either means
// that old text survived the redraw.
void CheckPage1Redrawn(const WindowView& v) {
  ExpectField(v, 21, 8, Field("", 20, Down));
  ExpectField(v, 21, 19, Field("", 6, Down));
  ExpectField(v, 30, 21, Field("", 33, Down));
  EXPECT_FALSE(v.Contains("Cobalt"));
  EXPECT_FALSE(v.Contains("Courier"));
  EXPECT_TRUE(v.CursorAt(21, 8));
}

// The handle is expected with a trailing blank because the cell of a character taken back does not
// get its marker again: twelve letters and that blank fill 13 cells, and the markers resume at
// column 34.
void CheckPage1(const WindowView& v, const StopChecks& what) {
  // Backspace blanked the cell of the "x" it took back.
  ExpectField(v, 21, 8, Field("Quartz Heron ", 20, Down));
  ExpectField(v, 21, 10, Field("Jane Q Public", 20, Down));
  ExpectField(v, 21, 16, Field("After 6pm weekdays", 42, Down));
  ExpectCells(v, 20, 17, "[12/03/76]");
  // The shorter word is centred in the six cells that "Female" fills, with a dot on each side.
  ExpectCells(v, 20, 19, "[\u00B7Male\u00B7]");
  // Not in a group this time: both group fields skipped, as drawn.
  ExpectCells(v, 30, 20, "Nope");
  ExpectField(v, 30, 21, Field("", 33, Down));
  ExpectField(v, 30, 22, Field("", 33, Down));
  ExpectCells(v, 21, 37, "Yeah");
  ExpectCells(v, 44, 37, "Nope");
  ExpectField(v, 33, 40, Field("Telegard 2.7", 45, Down));
  // The sum is the last row in view: a top of 18 with 24 rows gives 42. Just then does the "]" in
  // column 80 of row 42 fall on the terminal's last cell, so without bottomRightCell a blank is
  // expected in its place.
  if (what.bottomRightCell || v.Window().top + v.Window().rows != 42) {
    ExpectField(v, 76, 42, Field("", 4, Down));
  } else {
    // The field's "]" would be the terminal's bottom-right cell, which stays blank.
    ExpectCells(v, 75, 42, "[\u25BC\u25B2\u25BC\u25B2 ");
  }
  // Insert was pressed in the real name: its cursor shape stays.
  if (what.cursorShapes) {
    EXPECT_EQ(v.Terminal().Cursor().shape, CursorShape::Block);
  }
}

void CheckPage2(const WindowView& v) {
  ExpectRow(v, 11, Line({{9, "Name"}, {26, "Number"}, {39, "Access"}, {54, "Comments"}}));
  ExpectField(v, 5, 13, Field("Palomar Ridge", 15, Up));
  ExpectCells(v, 22, 13, "[(416)555-0111]");
  ExpectField(v, 39, 13, Field("SysOp", 6, Down));
  ExpectField(v, 49, 13, Field("Home board", 21, Up));
  // The entry's number and the bracket fill columns 1 to 4, so its first field starts at column 5.
  ExpectCells(v, 1, 17, " 5 [");
  ExpectField(v, 5, 17, Field("Night Shift", 15, Up));
  ExpectCells(v, 22, 17, "[(613)555-0155]");
  ExpectField(v, 49, 17, Field("Closed Mondays", 21, Up));
  ExpectCells(v, 34, 19, "Yeah");
  ExpectField(v, 57, 23, Field("Zephyra", 21, Up));
  ExpectField(v, 47, 34, Field("US and Canada", 22, Up));
  ExpectCells(v, 38, 36, "Nope");
  ExpectCells(v, 49, 38, "Nope");
  // The comment wrapped: "g" moved down, a blank left where it was typed.
  ExpectCells(v, 12, 39, "[I mostly box from payphones downtown and keep a notebook of each  ]");
  // The line above holds 66 cells: 64 of text, the typed space, and the blank where the "g" stood
  // before the wrap. Both are blanks, not markers, since typing had reached them.
  ExpectField(v, 3, 40, Field("good exchange.", 76, Down));
}

void CheckPage3(const WindowView& v) {
  ExpectField(v, 35, 9, Field("Six months", 22, Up));
  ExpectCells(v, 2, 11, "Can you get names and expiry dates: [Nope");
  ExpectCells(v, 29, 13, "Yeah");
  ExpectField(v, 29, 14, Field("Calling cards", 36, Up));
  ExpectField(v, 13, 16, Field("Not much.", 66, Down));
  ExpectField(v, 3, 17, Field("", 76, Down));  // the block ended on line 1
  ExpectCells(v, 17, 25, "Yeah");
  // Each bracketed answer is placed by the column of its "[". Comparing the whole row ties every
  // answer to its own label.
  ExpectRow(v, 29,
            Line({{2, "Renegade:"},
                  {12, "[Yeah]"},
                  {21, "Telegard:"},
                  {31, "[Nope]"},
                  {38, "Wildcat:"},
                  {47, "[Yeah]"},
                  {59, "Unix:"},
                  {65, "[Nope]"}}));
  ExpectRow(v, 30,
            Line({{2, "PC Board:"},
                  {12, "[Nope]"},
                  {19, "Oblivion/X:"},
                  {31, "[Yeah]"},
                  {41, "WWIV:"},
                  {47, "[Nope]"},
                  {54, "Lans/Wans:"},
                  {65, "[Yeah]"}}));
  ExpectField(v, 23, 31, Field("VAX VMS", 36, Up));
  // Two characters leave index 2, which is even, so the remaining marker is the field's first
  // glyph, Up.
  ExpectField(v, 37, 33, Field("12", 3, Up));
  ExpectField(v, 13, 36, Field("Mostly old BBS setups.", 66, Down));
}

void CheckPage4(const WindowView& v) {
  ExpectCells(v, 34, 9, "Yeah");
  ExpectField(v, 34, 10, Field("Gr 12", 7, Up));
  ExpectField(v, 74, 10, Field("87", 3, Up));
  ExpectCells(v, 79, 10, "%");
  // The description wrapped after 28 cells: "stubborn" carried to the next line.
  ExpectCells(v, 50, 11, "[Quiet, curious, and " + std::string(8, ' ') + "]");
  // The first line's 28 cells took 20 of text and the 8 letters of "stubborn". Moving the word
  // down blanks its cells, hence eight spaces before the "]" and no markers.
  ExpectField(v, 3, 12, Field("stubborn when it comes to details; I like to write.", 76, Down));
  ExpectField(v, 3, 13, Field("", 76, Down));
  ExpectCells(v, 30, 26, "Nope");
  ExpectCells(v, 45, 26, "Yeah");
  ExpectCells(v, 57, 26, "Nope");
  ExpectCells(v, 76, 26, "Yeah");
  // Only the ASCii follow-ups were asked; the 22nd character covers the field's "]".
  ExpectField(v, 42, 27, Field("", 21, Down));
  // The label and bracket fill columns 34 to 41, so the 22 characters run from 42 to 63, where a
  // 21-cell field has its "]". Field would add a bracket after them, so the text is given
  // directly.
  ExpectCells(v, 34, 28, "ASCii: [Since the spring of 93");
  ExpectField(v, 42, 29, Field("", 21, Down));
  ExpectField(v, 42, 31, Field("TheDraw", 21, Down));
  ExpectField(v, 42, 32, Field("", 21, Down));
  ExpectField(v, 42, 33, Field("", 3, Down));
  ExpectField(v, 56, 33, Field("40", 3, Down));
  ExpectField(v, 42, 34, Field("", 21, Down));
  ExpectField(v, 13, 36, Field("Logos mostly.", 66, Down));
}

void CheckPage5(const WindowView& v) {
  ExpectField(v, 44, 10, Field("27", 3, Down));
  ExpectField(v, 3, 12, Field("Pascal 8, C 6, x86 asm 5", 76, Down));
  ExpectField(v, 3, 15, Field("procedure Walk(n: integer);", 76, Down));
  // The two leading blanks are typed characters: the indentation must show as blanks, not as
  // markers.
  ExpectField(v, 3, 17, Field("  if n > 0 then Walk(n - 1);", 76, Down));
  ExpectField(v, 3, 18, Field("end;", 76, Down));
  ExpectRow(v, 20,
            Line({{2, "Name the 10h interrupt:"},
                  {26, Field("Video BIOS", 11, Down)},
                  {40, "What is the VGA port number:"},
                  {69, Field("3C8h", 9, Down)}}));
  ExpectCells(v, 55, 23, "Nope");
  // This line spans the full 80 columns: 76 cells of text and two blanks between the brackets.
  // "would" starts the next line, as in the wrap on page II.
  ExpectRow(v, 31,
            "[I have run a board of my own for two years and I know how to keep secrets. I  ]");
  ExpectField(v, 2, 32,
              Field("would like to help with the programming and the art packs.", 78, Down));
  ExpectField(v, 2, 39, Field("", 78, Down));
  ExpectCells(v, 58, 41, "Is this page ok:");
}

void CheckClosing(const WindowView& v, const StopChecks& what) {
  // Unlike the cursor shape, this is checked either way: with altScreen false the terminal must
  // report that it is not on the alternate screen.
  EXPECT_EQ(v.Terminal().AltScreen(), what.altScreen);
  ExpectRow(v, 21, "                  THANKS FOR APPLYING TO HALCYON.  GOOD LUCK!");
  ExpectRow(v, 22, "                           Pausing for 10 seconds...");
  ExpectForeground(v, 28, 22, FullColour(2));
}

}  // namespace

// A failed ASSERT leaves just this function, so a window that was not found gives one failure with
// the screen's text instead of one for every cell; the caller goes on.
void CheckStandardStop(RunStop stop, const WindowView& v, const StopChecks& what) {
  ASSERT_TRUE(v.Window().Found()) << RunStopName(stop) << "\n" << v.Terminal().ScreenText();
  switch (stop) {
    case RunStop::TitleLit:
    case RunStop::Page1Lit:
    case RunStop::Page2Lit:
    case RunStop::Page3Lit:
    case RunStop::Page4Lit:
    case RunStop::Page5Lit:
    case RunStop::FadedOut:
      // Nothing is left to compare at these stops, although the window must still have been found.
      return;  // the run waited for what they show
    case RunStop::Menu:
      return CheckMenu(v);
    case RunStop::Page1FirstPass:
      return CheckPage1FirstPass(v, what);
    case RunStop::Page1Redrawn:
      return CheckPage1Redrawn(v);
    case RunStop::Page1:
      return CheckPage1(v, what);
    case RunStop::Page2:
      return CheckPage2(v);
    case RunStop::Page3:
      return CheckPage3(v);
    case RunStop::Page4:
      return CheckPage4(v);
    case RunStop::Page5:
      return CheckPage5(v);
    case RunStop::Closing:
      return CheckClosing(v, what);
  }
}

// Reads some of the cells that CheckStandardStop reads, with other expected answers, so text from
// the standard run in them would fail. Stops without a case pass unchecked.
void CheckSecondApplicantStop(RunStop stop, const WindowView& v) {
  switch (stop) {
    case RunStop::Page1:
      ExpectField(v, 21, 8, Field("Ember Finch ", 20, Down));
      ExpectField(v, 21, 10, Field("Marie C Tremblay", 20, Down));
      ExpectCells(v, 20, 17, "[05/07/77]");
      ExpectField(v, 33, 40, Field("Renegade 1.1", 45, Down));
      return;
    case RunStop::Page2:
      ExpectField(v, 5, 13, Field("Harbour Light", 15, Up));
      ExpectField(v, 57, 23, Field("Kestrel", 21, Up));
      return;
    case RunStop::Page3:
      ExpectField(v, 23, 31, Field("Primos", 36, Up));
      return;
    case RunStop::Page4:
      ExpectField(v, 42, 31, Field("ACiDDraw", 21, Down));
      return;
    case RunStop::Page5:
      ExpectField(v, 3, 15, Field("void Walk(int n) {", 76, Down));
      return;
    default:
      return;
  }
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps each CR LF pair as written, which a byte-for-byte comparison needs. A file
  // that cannot be opened reads as empty, so a caller should check that its expected file is not
  // empty.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where two files first differ, line by line, for a readable failure.
std::string FirstDifference(const std::string& actual, const std::string& expected) {
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // Searching back from the byte before the difference finds the start of its line, even when the
  // differing byte is itself a line feed. For "ab\ncx" expected and "ab\ncd" written, `at` is 4,
  // the line feed is at 2 and both lines start at 3. At zero, `at - 1` would wrap round to the
  // largest value and search the whole text.
  const std::size_t lineStart = expected.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
  auto line = [&](const std::string& s) {
    // On a last line without a line feed, find gives npos and substr stops at the end of the text.
    std::string text = s.substr(from, s.find('\n', from) - from);
    // Dropping the CR keeps the message readable. When the CR is the sole difference both lines
    // print alike, and the byte position tells them apart.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
  };
  std::ostringstream out;
  out << "first difference at byte " << at << " (" << actual.size() << " bytes written, "
      << expected.size() << " expected)\n  written:  \"" << line(actual) << "\"\n  expected: \""
      << line(expected) << "\"";
  return out.str();
}

// Whether an SGR sequence in `bytes` sets a 24-bit foreground, as cells in the 24-bit route do.
bool SetsDirectForeground(const std::string& bytes) {
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
       at = bytes.find("\x1b[", at + 2)) {
    std::size_t end = at + 2;
    while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
    // A sequence cut off by the end of the bytes has no final byte, so the scan ends there.
    if (end == bytes.size()) break;
    // The added semicolons let the search match whole parameters: "38;2;10;20;30" becomes
    // ";38;2;10;20;30;" and matches, while "138;2" does not.
    const std::string parameters = ";" + bytes.substr(at + 2, end - at - 2) + ";";
    if (bytes[end] == 'm' && parameters.find(";38;2;") != std::string::npos) return true;
  }
  return false;
}

bool ScrollbackContains(const ScreenEmulator& t, std::string_view text) {
  const std::vector<std::string>& rows = t.Scrollback();
  // Each row is searched by itself, so a text that wrapped onto a second row is not found.
  return std::any_of(rows.begin(), rows.end(),
                     [&](const std::string& row) { return row.find(text) != std::string::npos; });
}

std::vector<std::string> TitleScreenRows() {
  TestBackend backend;
  ConsoleStart(backend);
  // The mode is set before drawing, so that the title goes into the 50-row screen the run uses for
  // it.
  SetTextMode(TextMode::Text80x50);
  DrawScreen(ScreenId::Title);
  std::vector<std::string> rows;
  for (int row = 1; row <= 42; ++row) {
    std::string text;
    for (int column = 1; column <= ScreenColumns; ++column) {
      char utf8[4];
      // The buffer holds one character's bytes, and their number is passed on to append, so no
      // terminating zero is needed.
      const std::size_t n = Cp437ToUtf8(TextCells()[CellOffset(column, row)], utf8);
      text.append(utf8, n);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Blank rows are kept as empty strings, so index i stays screen row i + 1.
    rows.push_back(text);
  }
  return rows;
}
