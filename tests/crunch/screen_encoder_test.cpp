/*
 * Follows a screen from its authored text to the stream in the program: the file is parsed, its
 * cells are encoded, the stream is checked against the conventions and decoded again. Helpers fill
 * in the empty rows, so that a case shows only the lines it is about. Hand-made cases fix error
 * texts and exact bytes, random screens mix the rules, and the last test holds the built-in images
 * to their authored files. The convention checker is itself tried on broken streams, since the
 * other tests rely on its verdict.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "screen/console.h"
#include "screen/crunch.h"
#include "screen/images.h"
#include "stream_checks.h"
#include "tools/screen_encoder/screen_file.h"

namespace {

using stream_checks::CheckStreamConventions;
using stream_checks::Cp437;

// A screen file with the given [chars] and [colours] lines (row -> line, 1-based), the rest
// empty, and optional legend lines.
std::string ScreenFile(const std::map<int, std::string>& chars,
                       const std::map<int, std::string>& colours, const std::string& legend = "") {
  std::string text = "# test screen\n[chars]\n";
  for (int r = 1; r <= 50; ++r) text += (chars.contains(r) ? chars.at(r) : "") + "\n";
  text += "[colours]\n";
  for (int r = 1; r <= 50; ++r) text += (colours.contains(r) ? colours.at(r) : "") + "\n";
  if (!legend.empty()) text += "[legend]\n" + legend;
  return text;
}

// The board name has 13 characters, which the case of the row that grows too long counts on.
const std::vector<BuildSetting> Settings = {{"BOARD", "GLASS HARBOUR"}, {"NUM", "555-555-0100"}};

std::string Parse(const std::string& text, AuthoredScreen& screen) {
  return ParseScreenFile(text, Settings, screen);
}

struct BadFile {
  const char* name;
  std::string text;
  const char* error;  // part of the message
};

std::string Rows(int count) {
  return std::string(static_cast<std::size_t>(count), '\n');
}

TEST(ScreenFile, RejectsMalformedFilesWithAMessage) {
  // A row's length counts after the settings are filled in: 70 letters and {BOARD} are 77
  // characters as typed but 83 with the name in place. The euro sign is valid UTF-8 without a
  // place in code page 437, so it fails differently from a broken sequence. C is refused as a
  // legend letter because it already stands for a colour, and 8F because its top bit means
  // blinking.
  const std::vector<BadFile> cases = {
      {"NoChars", "# nothing\n", "no [chars]"},
      {"TextBeforeChars", "hello\n[chars]\n", "line 1: expected a '#' comment"},
      {"FortyNineRows", "[chars]\n" + Rows(49), "[chars] has 49 lines"},
      {"NoColours", "[chars]\n" + Rows(50) + "[legend]\n", "line 52: expected [colours]"},
      {"FortyNineColourRows", "[chars]\n" + Rows(50) + "[colours]\n" + Rows(49),
       "[colours] has 49 lines"},
      {"TextAfterColours", ScreenFile({}, {}) + "x\n", "line 104: expected [legend]"},
      {"RowTooLong", ScreenFile({{3, std::string(81, 'x')}}, {{3, std::string(81, '7')}}),
       "line 5: row 3 has 81 characters"},
      {"NotCodePage437", ScreenFile({{1, "a€"}}, {{1, "77"}}), "column 2: '€' is not a code page"},
      {"Tab", ScreenFile({{1, "a\tb"}}, {{1, "777"}}), "column 2"},
      {"BadUtf8", ScreenFile({{2, "a\xC3"}}, {{2, "77"}}), "line 4: not valid UTF-8"},
      {"CharacterWithoutColour", ScreenFile({{1, "ab c"}}, {{1, "7  7"}}),
       "line 54: column 2: 'b' has no colour"},
      {"UnknownColourLetter", ScreenFile({{1, "ab"}}, {{1, "7q"}}), "unknown colour letter 'q'"},
      {"ColoursTooLong", ScreenFile({}, {{1, std::string(81, '.')}}), "more than 80 colour"},
      {"BadLegendLine", ScreenFile({}, {}, "q 7\n"), "a legend line is a letter"},
      {"LegendHexLetter", ScreenFile({}, {}, "C 7F\n"), "'C' cannot be a legend letter"},
      {"LegendBlink", ScreenFile({}, {}, "q 8F\n"), "blinking"},
      {"LegendTwice", ScreenFile({}, {}, "q 7F\nq 78\n"), "given twice"},
      {"UnknownSetting", ScreenFile({{1, "x{BORD}"}}, {{1, "7777777"}}), "{BORD}"},
      {"SettingMakesRowTooLong",
       ScreenFile({{1, std::string(70, 'x') + "{BOARD}"}}, {{1, std::string(77, '7')}}),
       "row 1 has 83 characters"},
  };
  for (const BadFile& c : cases) {
    AuthoredScreen screen;
    // An accepted file gives an empty message, in which no text is found, so wrongly accepting a
    // file fails here too.
    EXPECT_NE(Parse(c.text, screen).find(c.error), std::string::npos)
        << c.name << ": " << Parse(c.text, screen);
  }
}

TEST(ScreenFile, ReadsCharactersColoursLegendAndSettings) {
  // A hex digit gives that foreground on black, a legend letter its whole attribute. In row 2 the
  // colour line is one longer than the characters, and its g adds a fourth cell, a blank on grey.
  // In row 3 the colours line up with the text as typed: seven 7s stand under {BOARD}, and all 13
  // characters that replace it get colour 7.
  const std::string text =
      ScreenFile({{1, "A▼ b"}, {2, "   "}, {3, "x {BOARD}!  "}, {50, "░  "}},
                 {{1, "4Cqq"}, {2, " ..g"}, {3, "9 7777777A"}, {50, "q g"}}, "q 1E\ng 70\n");
  AuthoredScreen screen;
  ASSERT_EQ(Parse(text, screen), "");
  const std::vector<ScreenCell> row1 = {{'A', 0x04}, {31, 0x0C}, {' ', 0x1E}, {'b', 0x1E}};
  const std::vector<ScreenCell> row2 = {{' ', 0}, {' ', 0}, {' ', 0}, {' ', 0x70}};
  std::vector<ScreenCell> row3 = {{'x', 0x09}, {' ', 0}};
  for (char c : std::string("GLASS HARBOUR")) row3.push_back({static_cast<std::uint8_t>(c), 7});
  row3.push_back({'!', 0x0A});
  const std::vector<ScreenCell> row50 = {{176, 0x1E}, {' ', 0}, {' ', 0x70}};
  auto same = [](const std::vector<ScreenCell>& a, const std::vector<ScreenCell>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].ch != b[i].ch || a[i].attribute != b[i].attribute) return false;
    }
    return true;
  };
  EXPECT_TRUE(same(screen.rows[0], row1));
  EXPECT_TRUE(same(screen.rows[1], row2)) << "a blank on grey is kept, blanks before it too";
  EXPECT_TRUE(same(screen.rows[2], row3)) << "trailing blanks on black are not stored";
  EXPECT_TRUE(same(screen.rows[49], row50));
  for (int r = 3; r < 49; ++r) EXPECT_TRUE(screen.rows[r].empty()) << "row " << r + 1;
}

TEST(ScreenFile, AcceptsCarriageReturnsAndAByteOrderMark) {
  std::string text = "\xEF\xBB\xBF" + ScreenFile({{1, "ok"}}, {{1, "77"}});
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  AuthoredScreen screen;
  ASSERT_EQ(Parse(crlf, screen), "");
  // Two cells show that the carriage return was not kept as a third character, and the test must
  // stop here if there are fewer, as the next line reads the second.
  ASSERT_EQ(screen.rows[0].size(), 2u);
  EXPECT_EQ(screen.rows[0][1].ch, 'k');
}

std::vector<std::uint8_t> Stream(std::vector<std::uint8_t> body) {
  // Codes 24 are appended until there are 50.
  int rows = 0;
  // Each byte 24 counts, also one that is the count or the character of a run, so a body must not
  // use 24 in those places, nor hold more than 50 of them.
  for (std::uint8_t b : body) rows += b == 24;
  body.insert(body.end(), static_cast<std::size_t>(50 - rows), 24);
  return body;
}

struct EncodeCase {
  const char* name;
  std::map<int, std::string> chars;
  std::map<int, std::string> colours;
  std::vector<std::uint8_t> stream;  // without the codes 24 after the last row given
};

// A stream opens with the foreground of the first visible character, or 7 without one, and then
// 16. A blank run takes two bytes and a character run three, so three blanks and four equal
// characters are the shortest runs that save a byte. Characters below 32 are stored as runs even
// when single, because on their own they would be read as codes.
TEST(Encoder, WritesTheStreamConventions) {
  const std::vector<EncodeCase> cases = {
      {"EmptyScreen", {}, {}, {7, 16}},
      {"ForegroundOfTheFirstCharacterFirst", {{2, "ab"}}, {{2, "44"}}, {4, 16, 24, 'a', 'b', 24}},
      {"TwoBlanksLiteralThreeAsRun",
       {{1, "  x   y"}},
       {{1, "..8...8"}},
       {8, 16, ' ', ' ', 'x', 25, 2, 'y', 24}},
      {"ThreeEqualLiteralFourAsRun",
       {{1, "xxx─────"}},
       {{1, "77788888"}},
       {7, 16, 'x', 'x', 'x', 8, 26, 4, 196, 24}},
      {"CharactersBelow32AlwaysAsRuns",
       {{1, "▼▲▲"}},
       {{1, "999"}},
       {9, 16, 26, 0, 31, 26, 1, 30, 24}},
      {"NoForegroundCodeBeforeABlank", {{1, "a b"}}, {{1, "4.9"}}, {4, 16, 'a', ' ', 9, 'b', 24}},
      {"ForegroundCodeFirstWhenBothChange",
       {{1, "a░ ░"}},
       {{1, "4qqq"}},
       {4, 16, 'a', 15, 23, 176, ' ', 176, 24}},
      {"BlankOnGreyIsStoredAtTheRowEnd", {{1, "  "}}, {{1, ".q"}}, {7, 16, ' ', 23, ' ', 24}},
      {"ColourCodeOnlyWhereTheCellNeedsIt",
       {{1, "ab"}, {3, "c"}},
       {{1, "22"}, {3, "A"}},
       {2, 16, 'a', 'b', 24, 24, 10, 'c', 24}},
  };
  for (const EncodeCase& c : cases) {
    AuthoredScreen screen;
    ASSERT_EQ(Parse(ScreenFile(c.chars, c.colours, "q 7F\n"), screen), "") << c.name;
    const std::vector<std::uint8_t> stream = EncodeScreen(screen);
    EXPECT_EQ(stream, Stream(c.stream)) << c.name;
    // These streams are known to be right, so this also shows that the checker does not complain
    // without cause.
    EXPECT_EQ(CheckStreamConventions(stream), "") << c.name;
  }
}

// Every cell of the screen decoded from the stream onto a blank screen is the authored one (a
// blank's foreground does not count), and the rest of each row stays blank.
void ExpectDecodesTo(std::span<const std::uint8_t> stream, const AuthoredScreen& screen,
                     const std::string& name) {
  std::vector<std::uint8_t> cells(TextCellBytes);
  // Starts from blanks in 0x07, the same cell that is expected past the end of an authored row, so
  // anything the stream writes there by mistake shows up.
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = 0x07;
  }
  DrawCrunchedImage(stream.data(), cells, static_cast<std::uint16_t>(stream.size()));
  for (int r = 0; r < 50; ++r) {
    for (int c = 0; c < 80; ++c) {
      const std::size_t at = (static_cast<std::size_t>(r) * 80 + c) * 2;
      const ScreenCell want =
          c < static_cast<int>(screen.rows[r].size()) ? screen.rows[r][c] : ScreenCell{' ', 0x07};
      ASSERT_EQ(cells[at], want.ch) << name << " column " << c + 1 << " row " << r + 1;
      // Only the background of a blank can be seen, and the encoder writes no foreground code for
      // it. In "a b" with a in colour 4 the blank decodes with foreground 4 although it was
      // authored with 0.
      const std::uint8_t mask = want.ch == ' ' ? 0xF0 : 0xFF;
      ASSERT_EQ(cells[at + 1] & mask, want.attribute & mask)
          << name << " column " << c + 1 << " row " << r + 1;
    }
  }
}

// Random screens from a small alphabet, so that runs, colour changes, blanks on grey and
// characters below 32 meet in every combination.
TEST(Encoder, RandomScreensKeepTheConventionsAndDecodeToTheirCells) {
  std::mt19937 random(77);
  // The blank is listed twice to make gaps common. 31 and 30 can be stored only as runs, while 'x'
  // and 196 may also be literals.
  constexpr std::array<std::uint8_t, 6> Alphabet = {' ', ' ', 'x', 196, 31, 30};
  // Holds pairs that differ only in the foreground, 0x07 and 0x08 or 0x7F and 0x78, and pairs that
  // change both halves at once.
  constexpr std::array<std::uint8_t, 6> Attributes = {0x07, 0x08, 0x7F, 0x78, 0x04, 0x00};
  for (int round = 0; round < 300; ++round) {
    AuthoredScreen screen;
    for (auto& row : screen.rows) {
      // 0 to 80 cells, so empty rows and full ones both occur.
      const std::size_t width = random() % 81;
      std::uint8_t ch = ' ';
      std::uint8_t attribute = 0x07;
      for (std::size_t c = 0; c < width; ++c) {
        // Keep the last cell now and then, to make runs.
        if (random() % 3) {
          ch = Alphabet[random() % Alphabet.size()];
          attribute = Attributes[random() % Attributes.size()];
        }
        row.push_back({ch, attribute});
      }
      // Brings the row to the form the parser gives: blanks at its end stay only on a background
      // other than black. Left in, blanks on black would break the rule against trailing blanks.
      while (!row.empty() && row.back().ch == ' ' && (row.back().attribute & 0x70) == 0) {
        row.pop_back();
      }
    }
    const std::vector<std::uint8_t> stream = EncodeScreen(screen);
    ASSERT_EQ(CheckStreamConventions(stream), "") << "round " << round;
    ExpectDecodesTo(stream, screen, "round " + std::to_string(round));
  }
}

TEST(StreamChecks, CatchBrokenConventions) {
  // Stream fills the rows up to 50, so that a missing row end does not hide the broken rule. The
  // last stream goes without it, because its single code 24 is the fault to be found. In the split
  // run, 26, 3, 'a' already gives four letters and the fifth belongs in the same run.
  const std::vector<std::pair<std::vector<std::uint8_t>, const char*>> cases = {
      {Stream({16, 7}), "begin"},
      {Stream({7, 16, 'a', 'a', 'a', 'a'}), "run stored as literals"},
      {Stream({7, 16, ' ', ' ', ' '}), "run stored as literals"},
      {Stream({7, 16, 26, 3, 'a', 'a'}), "run split"},
      {Stream({7, 16, 4, ' ', 'a'}), "foreground code before a blank"},
      {Stream({7, 16, 7, 'a'}), "needless foreground"},
      {Stream({7, 16, 23, 4, 'a'}), "foreground code not first"},
      {Stream({7, 16, 'a', ' '}), "trailing blank"},
      {Stream({7, 16, 27, 'a'}), "code 27"},
      {{7, 16, 24}, "1 codes 24"},
  };
  for (const auto& [stream, error] : cases) {
    EXPECT_NE(CheckStreamConventions(stream).find(error), std::string::npos)
        << error << ": " << CheckStreamConventions(stream);
  }
}

struct StoredScreen {
  const char* file;
  const CrunchedImage& image;
};

// The streams built into the program are the encoder's streams of the authored files, keep the
// conventions and decode to the authored cells.
TEST(StoredScreens, AreTheAuthoredFilesCrunched) {
  // These have to be the values the built-in images were made with. Another board name would
  // change the encoded bytes and fail the comparison below.
  const std::vector<BuildSetting> settings = {{"BOARD", UploadBoard},
                                              {"NUMBER", UploadNumber},
                                              {"LOGON", LogonName},
                                              {"PASSWORD", LogonPassword}};
  const std::array<StoredScreen, 7> screens = {{{"title", ScreenTitle},
                                                {"page1", ScreenPage1},
                                                {"page2", ScreenPage2},
                                                {"page3", ScreenPage3},
                                                {"page4", ScreenPage4},
                                                {"page5", ScreenPage5},
                                                {"closing", ScreenClosing}}};
  for (const StoredScreen& s : screens) {
    // Opened as binary, so the parser gets the bytes just as they are stored, line ends included.
    std::ifstream file(std::string(ScreenImagesDir) + "/" + s.file + ".screen", std::ios::binary);
    ASSERT_TRUE(file) << s.file;
    std::ostringstream text;
    text << file.rdbuf();
    AuthoredScreen screen;
    ASSERT_EQ(ParseScreenFile(text.str(), settings, screen), "") << s.file;
    const std::span<const std::uint8_t> stream(s.image.bytes, s.image.length);
    EXPECT_EQ(CheckStreamConventions(stream), "") << s.file;
    const std::vector<std::uint8_t> encoded = EncodeScreen(screen);
    // With both ends given, a difference in length counts as unequal and neither stream is read
    // past its end.
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), encoded.begin(), encoded.end())) << s.file;
    // Decodes the stream built into the program, not the one just encoded, so the cells the
    // program will draw are checked directly.
    ExpectDecodesTo(stream, screen, s.file);
  }
}

}  // namespace
