// The real program in a pseudo-terminal, seen through a terminal emulator as the applicant sees
// it: every page read back at its prompt, the terminal left as it was found, and the written
// application file compared byte for byte with one composed by hand.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The characters of UTF-8 text.
int Glyphs(std::string_view text) {
  int n = 0;
  for (unsigned char byte : text) n += (byte & 0xC0) != 0x80;
  return n;
}

// A screen row built from texts at their first columns, as RowText gives it.
std::string Line(std::initializer_list<std::pair<int, std::string>> pieces) {
  std::string row;
  int column = 1;
  for (const auto& [at, text] : pieces) {
    for (; column < at; ++column) row += ' ';
    row += text;
    column += Glyphs(text);
  }
  return row;
}

// Expectations on the emulated screen as the terminal's window shows it: rows out of view are
// not checked.
void ExpectCells(const WindowView& v, int column, int row, std::string_view text) {
  if (!v.Shows(row)) return;
  EXPECT_EQ(v.CellsText(column, row, Glyphs(text)), text) << "column " << column << ", row " << row;
}

// A field starting at (column, row), brackets included.
void ExpectField(const WindowView& v, int column, int row, std::string_view cells) {
  ExpectCells(v, column - 1, row, cells);
}

void ExpectRow(const WindowView& v, int row, std::string_view text) {
  if (!v.Shows(row)) return;
  EXPECT_EQ(v.RowText(row), text) << "row " << row;
}

void ExpectForeground(const WindowView& v, int column, int row, Rgb colour) {
  if (!v.Shows(row)) return;
  EXPECT_EQ(v.Cell(column, row).fg, colour) << "column " << column << ", row " << row;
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

void CheckMenu(const WindowView& v) {
  EXPECT_FALSE(v.Terminal().AltScreen());
  EXPECT_TRUE(v.Contains("p.    No sound")) << v.Terminal().ScreenText();
}

void CheckPage1FirstPass(const WindowView& v) {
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
  EXPECT_EQ(v.Terminal().Cursor().shape, CursorShape::Underline);
}

void CheckPage1Redrawn(const WindowView& v) {
  ExpectField(v, 21, 8, Field("", 20, Down));
  ExpectField(v, 21, 19, Field("", 6, Down));
  ExpectField(v, 30, 21, Field("", 33, Down));
  EXPECT_FALSE(v.Contains("Cobalt"));
  EXPECT_FALSE(v.Contains("Courier"));
  EXPECT_TRUE(v.CursorAt(21, 8));
}

void CheckPage1(const WindowView& v) {
  // Backspace blanked the cell of the "x" it took back.
  ExpectField(v, 21, 8, Field("Quartz Heron ", 20, Down));
  ExpectField(v, 21, 10, Field("Jane Q Public", 20, Down));
  ExpectField(v, 21, 16, Field("After 6pm weekdays", 42, Down));
  ExpectCells(v, 20, 17, "[12/03/76]");
  ExpectCells(v, 20, 19, "[\u00B7Male\u00B7]");
  // Not in a group this time: both group fields skipped, as drawn.
  ExpectCells(v, 30, 20, "Nope");
  ExpectField(v, 30, 21, Field("", 33, Down));
  ExpectField(v, 30, 22, Field("", 33, Down));
  ExpectCells(v, 21, 37, "Yeah");
  ExpectCells(v, 44, 37, "Nope");
  ExpectField(v, 33, 40, Field("Telegard 2.7", 45, Down));
  ExpectField(v, 76, 42, Field("", 4, Down));
  // Insert was pressed in the real name: its cursor shape stays.
  EXPECT_EQ(v.Terminal().Cursor().shape, CursorShape::Block);
}

void CheckPage2(const WindowView& v) {
  ExpectRow(v, 11, Line({{9, "Name"}, {26, "Number"}, {39, "Access"}, {54, "Comments"}}));
  ExpectField(v, 5, 13, Field("Palomar Ridge", 15, Up));
  ExpectCells(v, 22, 13, "[(416)555-0111]");
  ExpectField(v, 39, 13, Field("SysOp", 6, Down));
  ExpectField(v, 49, 13, Field("Home board", 21, Up));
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
  ExpectField(v, 3, 12, Field("stubborn when it comes to details; I like to write.", 76, Down));
  ExpectField(v, 3, 13, Field("", 76, Down));
  ExpectCells(v, 30, 26, "Nope");
  ExpectCells(v, 45, 26, "Yeah");
  ExpectCells(v, 57, 26, "Nope");
  ExpectCells(v, 76, 26, "Yeah");
  // Only the ASCii follow-ups were asked; the 22nd character covers the field's "]".
  ExpectField(v, 42, 27, Field("", 21, Down));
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
  ExpectField(v, 3, 17, Field("  if n > 0 then Walk(n - 1);", 76, Down));
  ExpectField(v, 3, 18, Field("end;", 76, Down));
  ExpectRow(v, 20,
            Line({{2, "Name the 10h interrupt:"},
                  {26, Field("Video BIOS", 11, Down)},
                  {40, "What is the VGA port number:"},
                  {69, Field("3C8h", 9, Down)}}));
  ExpectCells(v, 55, 23, "Nope");
  ExpectRow(v, 31,
            "[I have run a board of my own for two years and I know how to keep secrets. I  ]");
  ExpectField(v, 2, 32,
              Field("would like to help with the programming and the art packs.", 78, Down));
  ExpectField(v, 2, 39, Field("", 78, Down));
  ExpectCells(v, 58, 41, "Is this page ok:");
}

void CheckClosing(const WindowView& v) {
  EXPECT_TRUE(v.Terminal().AltScreen());
  ExpectRow(v, 21, "                  THANKS FOR APPLYING TO HALCYON.  GOOD LUCK!");
  ExpectRow(v, 22, "                           Pausing for 10 seconds...");
  ExpectForeground(v, 28, 22, FullColour(2));
}

void CheckStop(RunStop stop, const WindowView& v) {
  ASSERT_TRUE(v.Window().Found()) << RunStopName(stop) << "\n" << v.Terminal().ScreenText();
  switch (stop) {
    case RunStop::TitleLit:
    case RunStop::Page1Lit:
    case RunStop::Page2Lit:
    case RunStop::Page3Lit:
    case RunStop::Page4Lit:
    case RunStop::Page5Lit:
    case RunStop::FadedOut:
      return;  // the run waited for what they show
    case RunStop::Menu:
      return CheckMenu(v);
    case RunStop::Page1FirstPass:
      return CheckPage1FirstPass(v);
    case RunStop::Page1Redrawn:
      return CheckPage1Redrawn(v);
    case RunStop::Page1:
      return CheckPage1(v);
    case RunStop::Page2:
      return CheckPage2(v);
    case RunStop::Page3:
      return CheckPage3(v);
    case RunStop::Page4:
      return CheckPage4(v);
    case RunStop::Page5:
      return CheckPage5(v);
    case RunStop::Closing:
      return CheckClosing(v);
  }
}

// The terminals a whole application is typed in: the full 80x50 screen, terminals that show a
// window of it, and one whose palette the program redefines at every fade step.
struct TerminalCase {
  const char* name;
  int rows;
  bool answersPaletteQueries;  // the program then draws through the terminal's palette
};

void PrintTo(const TerminalCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr TerminalCase Terminals[] = {
    {"Rows50", 50, false},
    {"Rows25", 25, false},
    {"Rows24", 24, false},
    {"Rows50PaletteRedefined", 50, true},
};

class CompleteApplication : public ApplicationRun,
                            public ::testing::WithParamInterface<TerminalCase> {};

// Whether an SGR sequence in `bytes` sets a 24-bit foreground, as cells in the 24-bit route do.
bool SetsDirectForeground(const std::string& bytes) {
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
       at = bytes.find("\x1b[", at + 2)) {
    std::size_t end = at + 2;
    while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
    if (end == bytes.size()) break;
    const std::string parameters = ";" + bytes.substr(at + 2, end - at - 2) + ";";
    if (bytes[end] == 'm' && parameters.find(";38;2;") != std::string::npos) return true;
  }
  return false;
}

bool ScrollbackContains(const VtermHarness& t, std::string_view text) {
  const std::vector<std::string>& rows = t.Scrollback();
  return std::any_of(rows.begin(), rows.end(),
                     [&](const std::string& row) { return row.find(text) != std::string::npos; });
}

TEST_P(CompleteApplication, WithARedoWritesTheFileAndRestoresTheTerminal) {
  SpawnOptions options = ApplicationOptions(dir.string());
  options.rows = GetParam().rows;
  options.answerPaletteQueries = GetParam().answersPaletteQueries;
  RunRecord run = RunCompleteApplication(t, HALCYON_PROGRAM, options, CheckStop);
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0);
  ExpectTerminalRestored();
  // The closing screen stays readable below the device menu (scrolled off the top of a short
  // terminal).
  const std::string screen = t.ScreenText();
  const std::size_t menu = screen.find("Select an output device :");
  const std::size_t thanks = screen.find("THANKS FOR APPLYING TO HALCYON.  GOOD LUCK!");
  ASSERT_NE(thanks, std::string::npos) << screen;
  if (menu == std::string::npos) {
    EXPECT_TRUE(ScrollbackContains(t, "Select an output device :")) << screen;
  } else {
    EXPECT_LT(menu, thanks) << screen;
  }
  EXPECT_TRUE(t.ErrorOutput().empty()) << t.ErrorOutput();
  // One plain line below the closing screen says where the file went (joined again if a long
  // folder name wrapped it).
  std::string joined = screen;
  std::erase(joined, '\n');
  const std::string whereLine =
      "halcyon: the application was written to " + fs::canonical(dir).string() + "/halcyon.app";
  EXPECT_NE(joined.find(whereLine), std::string::npos) << screen;
  EXPECT_LT(thanks, screen.find("halcyon: the application was written to")) << screen;

  // The fades were seen: the watched cell of the title took many looks between black and its
  // full colour.
  const std::vector<CellView>& looks = t.WatchedLooks();
  const auto between = std::count_if(looks.begin(), looks.end(), [](const CellView& look) {
    return look.glyph == "\u2584" && look.fg != Rgb{} && look.fg != FullColour(15);
  });
  EXPECT_GE(between, 20);

  const std::string& bytes = t.TerminalBytes();
  if (GetParam().answersPaletteQueries) {
    // Cells in the 16 colours and fades as palette redefinitions, then the palette reset on the
    // way out (the closing screen is printed after it in the cells' own route).
    const std::size_t lastColour = bytes.rfind(";rgb:");
    ASSERT_NE(lastColour, std::string::npos);
    const std::size_t reset = bytes.find("\x1b]104\x1b\\", lastColour);
    ASSERT_NE(reset, std::string::npos);
    EXPECT_FALSE(SetsDirectForeground(bytes.substr(0, reset)));
  } else {
    EXPECT_TRUE(SetsDirectForeground(bytes));
    EXPECT_EQ(bytes.find(";rgb:"), std::string::npos);
  }
  EXPECT_FALSE(t.PaletteChanged());

  const std::string written = ReadBytes(dir / "halcyon.app");
  const std::string expected = ReadBytes(fs::path(E2E_FIXTURES) / "halcyon.app");
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(written == expected) << FirstDifference(written, expected);
}

INSTANTIATE_TEST_SUITE_P(Terminals, CompleteApplication, ::testing::ValuesIn(Terminals),
                         [](const ::testing::TestParamInfo<TerminalCase>& info) {
                           return std::string(info.param.name);
                         });

// --no-sound starts with the title screen, and --colour forces the route whatever the terminal
// answers; three Ctrl-C end the run on page I.
struct ForcedRouteCase {
  const char* name;
  const char* colour;
  bool answersPaletteQueries;
  bool palette;  // fades redefine the terminal's palette
  bool direct;   // cells carry 24-bit colours
};

void PrintTo(const ForcedRouteCase& c, std::ostream* os) {
  *os << c.name;
}

class ForcedRoute : public ApplicationRun, public ::testing::WithParamInterface<ForcedRouteCase> {};

constexpr ForcedRouteCase ForcedRoutes[] = {
    {"Basic16OnAPaletteTerminal", "16", true, false, false},
    {"PaletteOnASilentTerminal", "palette", false, true, false},
};

TEST_P(ForcedRoute, NoSoundSkipsTheMenuAndTheColourRouteIsTheOneAskedFor) {
  SpawnOptions options = ApplicationOptions(dir.string());
  options.args = {"--no-sound", "--colour", GetParam().colour};
  options.answerPaletteQueries = GetParam().answersPaletteQueries;
  ASSERT_TRUE(t.Start(HALCYON_PROGRAM, options));
  ASSERT_TRUE(t.WaitForText("Handle:", 30000)) << t.ScreenText();
  t.Send("\x03\x03\x03");
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(20000, &status)) << t.ScreenText();
  EXPECT_EQ(status.code, 130);
  ExpectTerminalRestored();
  EXPECT_FALSE(t.Contains("Select an output device :"));
  EXPECT_FALSE(ScrollbackContains(t, "Select an output device :"));
  const std::string& bytes = t.TerminalBytes();
  EXPECT_EQ(bytes.find(";rgb:") != std::string::npos, GetParam().palette);
  EXPECT_EQ(SetsDirectForeground(bytes), GetParam().direct);
}

INSTANTIATE_TEST_SUITE_P(Colours, ForcedRoute, ::testing::ValuesIn(ForcedRoutes),
                         [](const ::testing::TestParamInfo<ForcedRouteCase>& info) {
                           return std::string(info.param.name);
                         });

// Options that end the program before it takes the terminal.
TEST_F(ApplicationRun, VersionAndABadOptionEndBeforeTheTerminalIsTaken) {
  SpawnOptions options = ApplicationOptions(dir.string());
  options.stdoutToPipe = true;
  options.args = {"--version"};
  ASSERT_TRUE(t.Start(HALCYON_PROGRAM, options));
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(10000, &status));
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(t.Output(), "halcyon 1.0.0\n");

  VtermHarness bad;
  options.args = {"--frobnicate"};
  ASSERT_TRUE(bad.Start(HALCYON_PROGRAM, options));
  ASSERT_TRUE(bad.WaitForExit(10000, &status));
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(bad.ErrorOutput().rfind("halcyon: unknown option '--frobnicate'\nUsage: halcyon", 0),
            0u)
      << bad.ErrorOutput();
  EXPECT_FALSE(bad.AltScreen());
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
  EXPECT_EQ(screen.find("the application was written"), std::string::npos) << screen;
  EXPECT_TRUE(fs::is_directory(dir / "halcyon.app"));
}

// A file-size limit (here 512 bytes, four of the writer's 128-byte buffers) is a failed write,
// not a signal that kills the program: run-time error 101, the terminal restored, and the
// previous application left as it was with no temporary file beside it.
TEST_F(ApplicationRun, FileSizeLimitEndsWithRunTimeError101AndKeepsThePreviousFile) {
  const std::string previous = "an earlier application\r\n";
  {
    std::ofstream out(dir / "halcyon.app", std::ios::binary);
    out << previous;
  }
  SpawnOptions options = ApplicationOptions(dir.string());
  options.args = {"-c", std::string("ulimit -f 1 && exec ") + HALCYON_PROGRAM};
  ASSERT_TRUE(t.Start("/bin/sh", options));
  ASSERT_TRUE(t.WaitForText("Select an output device :", 20000)) << t.ScreenText();
  t.Send("p" + AllAnswersTypedAhead());
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(60000, &status)) << t.ScreenText();
  EXPECT_TRUE(status.exited) << "signal " << status.signal;
  EXPECT_EQ(status.code, 101);
  ExpectTerminalRestored();
  EXPECT_NE(t.ScreenText().find("Runtime error 101 at line "), std::string::npos) << t.ScreenText();
  std::ifstream in(dir / "halcyon.app", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), previous);
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename(), "halcyon.app") << "left behind: " << entry.path();
  }
}

}  // namespace
