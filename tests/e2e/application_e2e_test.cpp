// The real program in a pseudo-terminal, seen through a terminal emulator as the applicant sees
// it: every page read back at its prompt, the terminal left as it was found, and the written
// application file compared byte for byte with one composed by hand.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "tests/e2e/application_run.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view Down = "\u25BC";
constexpr std::string_view Up = "\u25B2";

// A field as the screen shows it: "[", the typed characters, the marker cells that typing did
// not reach (alternating from the glyph of the field's first cell) and "]". `typed` is ASCII.
std::string Field(std::string_view typed, int width, std::string_view firstMarker) {
  std::string_view other = firstMarker == Down ? Up : Down;
  std::string cells = "[" + std::string(typed);
  for (int i = static_cast<int>(typed.size()); i < width; ++i) {
    cells += i % 2 == 0 ? firstMarker : other;
  }
  return cells + "]";
}

// A screen row built from texts at their first columns, as RowText gives it.
std::string Line(std::initializer_list<std::pair<int, std::string>> pieces) {
  std::string row;
  int column = 1;
  for (const auto& [at, text] : pieces) {
    for (; column < at; ++column) row += ' ';
    row += text;
    for (unsigned char byte : text) column += (byte & 0xC0) != 0x80;
  }
  return row;
}

// The cells of a field starting at (column, row), brackets included.
std::string FieldOnScreen(const VtermHarness& t, int column, int row, int width) {
  return CellsText(t, column - 1, row, width + 2);
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where two files first differ, line by line, for a readable failure.
std::string FirstDifference(const std::string& actual, const std::string& expected) {
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const std::size_t lineStart = expected.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
  auto line = [&](const std::string& s) {
    std::string text = s.substr(from, s.find('\n', from) - from);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
  };
  std::ostringstream out;
  out << "first difference at byte " << at << " (" << actual.size() << " bytes written, "
      << expected.size() << " expected)\n  written:  \"" << line(actual) << "\"\n  expected: \""
      << line(expected) << "\"";
  return out.str();
}

class ApplicationRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "halcyon-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  // The terminal as the shell gets it back.
  void ExpectTerminalRestored() {
    EXPECT_FALSE(t.AltScreen());
    EXPECT_TRUE(t.Cursor().visible);
    EXPECT_EQ(t.Cursor().shape, CursorShape::Block);
    EXPECT_TRUE(t.LineMode());
    const std::string& bytes = t.TerminalBytes();
    EXPECT_LT(bytes.rfind("\x1b[?7l"), bytes.rfind("\x1b[?7h")) << "line wrap left off";
  }
  fs::path dir;
  VtermHarness t;
};

void CheckMenu(const VtermHarness& t) {
  EXPECT_FALSE(t.AltScreen());
  EXPECT_TRUE(t.Contains("p.    No sound")) << t.ScreenText();
}

void CheckPage1FirstPass(const VtermHarness& t) {
  EXPECT_EQ(CellsText(t, 12, 8, 7), "Handle:");
  EXPECT_EQ(FieldOnScreen(t, 21, 8, 20), Field("Cobalt Wren", 20, Down));
  EXPECT_EQ(t.Cell(21, 8).fg, FullColour(11));  // capitals and digits in light cyan
  EXPECT_EQ(t.Cell(22, 8).fg, FullColour(3));   // the rest in cyan
  EXPECT_EQ(t.Cell(12, 8).fg, FullColour(7));   // a cut fade-in still ends fully lit
  EXPECT_EQ(CellsText(t, 20, 14, 15), "[(902)555-0101]");
  EXPECT_EQ(CellsText(t, 49, 15, 15), "[(902)555-0104]");
  EXPECT_EQ(CellsText(t, 20, 17, 10), "[01/02/75]");
  EXPECT_EQ(CellsText(t, 21, 19, 6), "Female");
  EXPECT_EQ(CellsText(t, 30, 20, 4), "Yeah");
  EXPECT_EQ(FieldOnScreen(t, 30, 22, 33), Field("Courier", 33, Down));
  EXPECT_EQ(CellsText(t, 74, 38, 4), "Nope");
  EXPECT_EQ(CellsText(t, 21, 39, 4), "Nope");
  EXPECT_EQ(CellsText(t, 44, 39, 4), "Yeah");
  // "Work BBS software:" No: its follow-up is skipped and keeps its markers.
  EXPECT_EQ(FieldOnScreen(t, 33, 40, 45), Field("", 45, Down));
  EXPECT_EQ(CellsText(t, 58, 42, 16), "Is this page ok:");
  EXPECT_EQ(t.Cursor().shape, CursorShape::Underline);
}

void CheckPage1Redrawn(const VtermHarness& t) {
  EXPECT_EQ(FieldOnScreen(t, 21, 8, 20), Field("", 20, Down));
  EXPECT_EQ(FieldOnScreen(t, 21, 19, 6), Field("", 6, Down));
  EXPECT_EQ(FieldOnScreen(t, 30, 21, 33), Field("", 33, Down));
  EXPECT_FALSE(t.Contains("Cobalt"));
  EXPECT_FALSE(t.Contains("Courier"));
  EXPECT_EQ(t.Cursor().column, 21);
  EXPECT_EQ(t.Cursor().row, 8);
}

void CheckPage1(const VtermHarness& t) {
  // Backspace blanked the cell of the "x" it took back.
  EXPECT_EQ(FieldOnScreen(t, 21, 8, 20), Field("Quartz Heron ", 20, Down));
  EXPECT_EQ(FieldOnScreen(t, 21, 10, 20), Field("Jane Q Public", 20, Down));
  EXPECT_EQ(FieldOnScreen(t, 21, 16, 42), Field("After 6pm weekdays", 42, Down));
  EXPECT_EQ(CellsText(t, 20, 17, 10), "[12/03/76]");
  EXPECT_EQ(CellsText(t, 20, 19, 8), "[\u00B7Male\u00B7]");
  // Not in a group this time: both group fields skipped, as drawn.
  EXPECT_EQ(CellsText(t, 30, 20, 4), "Nope");
  EXPECT_EQ(FieldOnScreen(t, 30, 21, 33), Field("", 33, Down));
  EXPECT_EQ(FieldOnScreen(t, 30, 22, 33), Field("", 33, Down));
  EXPECT_EQ(CellsText(t, 21, 37, 4), "Yeah");
  EXPECT_EQ(CellsText(t, 44, 37, 4), "Nope");
  EXPECT_EQ(FieldOnScreen(t, 33, 40, 45), Field("Telegard 2.7", 45, Down));
  EXPECT_EQ(FieldOnScreen(t, 76, 42, 4), Field("", 4, Down));
  // Insert was pressed in the real name: its cursor shape stays.
  EXPECT_EQ(t.Cursor().shape, CursorShape::Block);
}

void CheckPage2(const VtermHarness& t) {
  EXPECT_EQ(t.RowText(11), Line({{9, "Name"}, {26, "Number"}, {39, "Access"}, {54, "Comments"}}));
  EXPECT_EQ(FieldOnScreen(t, 5, 13, 15), Field("Palomar Ridge", 15, Up));
  EXPECT_EQ(CellsText(t, 22, 13, 15), "[(416)555-0111]");
  EXPECT_EQ(FieldOnScreen(t, 39, 13, 6), Field("SysOp", 6, Down));
  EXPECT_EQ(FieldOnScreen(t, 49, 13, 21), Field("Home board", 21, Up));
  EXPECT_EQ(CellsText(t, 1, 17, 4), " 5 [");
  EXPECT_EQ(FieldOnScreen(t, 5, 17, 15), Field("Night Shift", 15, Up));
  EXPECT_EQ(CellsText(t, 22, 17, 15), "[(613)555-0155]");
  EXPECT_EQ(FieldOnScreen(t, 49, 17, 21), Field("Closed Mondays", 21, Up));
  EXPECT_EQ(CellsText(t, 34, 19, 4), "Yeah");
  EXPECT_EQ(FieldOnScreen(t, 57, 23, 21), Field("Zephyra", 21, Up));
  EXPECT_EQ(FieldOnScreen(t, 47, 34, 22), Field("US and Canada", 22, Up));
  EXPECT_EQ(CellsText(t, 38, 36, 4), "Nope");
  EXPECT_EQ(CellsText(t, 49, 38, 4), "Nope");
  // The comment wrapped: "g" moved down, a blank left where it was typed.
  EXPECT_EQ(CellsText(t, 12, 39, 68),
            "[I mostly box from payphones downtown and keep a notebook of each  ]");
  EXPECT_EQ(FieldOnScreen(t, 3, 40, 76), Field("good exchange.", 76, Down));
}

void CheckPage3(const VtermHarness& t) {
  EXPECT_EQ(FieldOnScreen(t, 35, 9, 22), Field("Six months", 22, Up));
  EXPECT_EQ(CellsText(t, 2, 11, 41), "Can you get names and expiry dates: [Nope");
  EXPECT_EQ(CellsText(t, 29, 13, 4), "Yeah");
  EXPECT_EQ(FieldOnScreen(t, 29, 14, 36), Field("Calling cards", 36, Up));
  EXPECT_EQ(FieldOnScreen(t, 13, 16, 66), Field("Not much.", 66, Down));
  EXPECT_EQ(FieldOnScreen(t, 3, 17, 76), Field("", 76, Down));  // the block ended on line 1
  EXPECT_EQ(CellsText(t, 17, 25, 4), "Yeah");
  EXPECT_EQ(t.RowText(29), Line({{2, "Renegade:"},
                                 {12, "[Yeah]"},
                                 {21, "Telegard:"},
                                 {31, "[Nope]"},
                                 {38, "Wildcat:"},
                                 {47, "[Yeah]"},
                                 {59, "Unix:"},
                                 {65, "[Nope]"}}));
  EXPECT_EQ(t.RowText(30), Line({{2, "PC Board:"},
                                 {12, "[Nope]"},
                                 {19, "Oblivion/X:"},
                                 {31, "[Yeah]"},
                                 {41, "WWIV:"},
                                 {47, "[Nope]"},
                                 {54, "Lans/Wans:"},
                                 {65, "[Yeah]"}}));
  EXPECT_EQ(FieldOnScreen(t, 23, 31, 36), Field("VAX VMS", 36, Up));
  EXPECT_EQ(FieldOnScreen(t, 37, 33, 3), Field("12", 3, Up));
  EXPECT_EQ(FieldOnScreen(t, 13, 36, 66), Field("Mostly old BBS setups.", 66, Down));
}

void CheckPage4(const VtermHarness& t) {
  EXPECT_EQ(CellsText(t, 34, 9, 4), "Yeah");
  EXPECT_EQ(FieldOnScreen(t, 34, 10, 7), Field("Gr 12", 7, Up));
  EXPECT_EQ(FieldOnScreen(t, 74, 10, 3), Field("87", 3, Up));
  EXPECT_EQ(CellsText(t, 79, 10, 1), "%");
  // The description wrapped after 28 cells: "stubborn" carried to the next line.
  EXPECT_EQ(CellsText(t, 50, 11, 30), "[Quiet, curious, and " + std::string(8, ' ') + "]");
  EXPECT_EQ(FieldOnScreen(t, 3, 12, 76),
            Field("stubborn when it comes to details; I like to write.", 76, Down));
  EXPECT_EQ(FieldOnScreen(t, 3, 13, 76), Field("", 76, Down));
  EXPECT_EQ(CellsText(t, 30, 26, 4), "Nope");
  EXPECT_EQ(CellsText(t, 45, 26, 4), "Yeah");
  EXPECT_EQ(CellsText(t, 57, 26, 4), "Nope");
  EXPECT_EQ(CellsText(t, 76, 26, 4), "Yeah");
  // Only the ASCii follow-ups were asked; the 22nd character covers the field's "]".
  EXPECT_EQ(FieldOnScreen(t, 42, 27, 21), Field("", 21, Down));
  EXPECT_EQ(CellsText(t, 34, 28, 30), "ASCii: [Since the spring of 93");
  EXPECT_EQ(FieldOnScreen(t, 42, 29, 21), Field("", 21, Down));
  EXPECT_EQ(FieldOnScreen(t, 42, 31, 21), Field("TheDraw", 21, Down));
  EXPECT_EQ(FieldOnScreen(t, 42, 32, 21), Field("", 21, Down));
  EXPECT_EQ(FieldOnScreen(t, 42, 33, 3), Field("", 3, Down));
  EXPECT_EQ(FieldOnScreen(t, 56, 33, 3), Field("40", 3, Down));
  EXPECT_EQ(FieldOnScreen(t, 42, 34, 21), Field("", 21, Down));
  EXPECT_EQ(FieldOnScreen(t, 13, 36, 66), Field("Logos mostly.", 66, Down));
}

void CheckPage5(const VtermHarness& t) {
  EXPECT_EQ(FieldOnScreen(t, 44, 10, 3), Field("27", 3, Down));
  EXPECT_EQ(FieldOnScreen(t, 3, 12, 76), Field("Pascal 8, C 6, x86 asm 5", 76, Down));
  EXPECT_EQ(FieldOnScreen(t, 3, 15, 76), Field("procedure Walk(n: integer);", 76, Down));
  EXPECT_EQ(FieldOnScreen(t, 3, 17, 76), Field("  if n > 0 then Walk(n - 1);", 76, Down));
  EXPECT_EQ(FieldOnScreen(t, 3, 18, 76), Field("end;", 76, Down));
  EXPECT_EQ(t.RowText(20), Line({{2, "Name the 10h interrupt:"},
                                 {26, Field("Video BIOS", 11, Down)},
                                 {40, "What is the VGA port number:"},
                                 {69, Field("3C8h", 9, Down)}}));
  EXPECT_EQ(CellsText(t, 55, 23, 4), "Nope");
  EXPECT_EQ(t.RowText(31),
            "[I have run a board of my own for two years and I know how to keep secrets. I  ]");
  EXPECT_EQ(FieldOnScreen(t, 2, 32, 78),
            Field("would like to help with the programming and the art packs.", 78, Down));
  EXPECT_EQ(FieldOnScreen(t, 2, 39, 78), Field("", 78, Down));
  EXPECT_EQ(CellsText(t, 58, 41, 16), "Is this page ok:");
}

void CheckClosing(const VtermHarness& t) {
  EXPECT_TRUE(t.AltScreen());
  EXPECT_EQ(t.RowText(21), "                  THANKS FOR APPLYING TO HALCYON.  GOOD LUCK!");
  EXPECT_EQ(t.RowText(22), "                           Pausing for 10 seconds...");
  EXPECT_EQ(t.Cell(28, 22).fg, FullColour(2));
}

void CheckStop(RunStop stop, const VtermHarness& t) {
  switch (stop) {
    case RunStop::Menu:
      return CheckMenu(t);
    case RunStop::Page1FirstPass:
      return CheckPage1FirstPass(t);
    case RunStop::Page1Redrawn:
      return CheckPage1Redrawn(t);
    case RunStop::Page1:
      return CheckPage1(t);
    case RunStop::Page2:
      return CheckPage2(t);
    case RunStop::Page3:
      return CheckPage3(t);
    case RunStop::Page4:
      return CheckPage4(t);
    case RunStop::Page5:
      return CheckPage5(t);
    case RunStop::Closing:
      return CheckClosing(t);
  }
}

TEST_F(ApplicationRun, CompleteApplicationWithARedoWritesTheFileAndRestoresTheTerminal) {
  RunRecord run = RunCompleteApplication(t, HALCYON_PROGRAM, dir.string(), CheckStop);
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0);
  ExpectTerminalRestored();
  // The closing screen stays readable below the device menu.
  const std::string screen = t.ScreenText();
  const std::size_t menu = screen.find("Select an output device :");
  const std::size_t thanks = screen.find("THANKS FOR APPLYING TO HALCYON.  GOOD LUCK!");
  ASSERT_NE(thanks, std::string::npos) << screen;
  EXPECT_LT(menu, thanks) << screen;
  EXPECT_TRUE(t.ErrorOutput().empty()) << t.ErrorOutput();

  const std::string written = ReadBytes(dir / "halcyon.app");
  const std::string expected = ReadBytes(fs::path(E2E_FIXTURES) / "halcyon.app");
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(written == expected) << FirstDifference(written, expected);
}

TEST_F(ApplicationRun, UnwritableFileEndsWithTheRunTimeErrorBelowTheClosingScreen) {
  fs::create_directory(dir / "halcyon.app");
  ASSERT_TRUE(t.Start(HALCYON_PROGRAM, ApplicationOptions(dir.string())));
  ASSERT_TRUE(t.WaitForText("Select an output device :", 20000)) << t.ScreenText();
  t.Send("p" + AllAnswersTypedAhead());
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(60000, &status)) << t.ScreenText();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 5);
  ExpectTerminalRestored();
  // The closing screen's last line, then the message on the line below it.
  const std::string screen = t.ScreenText();
  EXPECT_NE(screen.find("THANKS FOR APPLYING TO HALCYON.  GOOD LUCK!\n"
                        "                           Pausing for 10 seconds...\n"
                        "Runtime error 5 at creating halcyon.app.\n"),
            std::string::npos)
      << screen;
  EXPECT_LT(screen.find("Select an output device :"), screen.find("THANKS")) << screen;
  EXPECT_TRUE(fs::is_directory(dir / "halcyon.app"));
}

}  // namespace
