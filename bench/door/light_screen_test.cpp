/*
 * Feeds a LightScreen literal terminal bytes and checks what it shows, answers and reports as
 * faults. The table-driven tests build a new Fed for each case, so cursor, colours, palette and
 * replies start afresh. Within a case the pieces go in one Take call after another, which shows
 * whether a sequence cut between two calls is still read as one.
 */
#include "bench/door/light_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The reply callback holds this Fed's address, so a Fed has to stay where it was built: a copy's
// screen would go on adding to the first one's `replies`.
struct Fed {
  std::string replies;
  LightScreen screen;
  explicit Fed(QueryAnswers answers = QueryAnswers::SyncTermPalette)
      : screen(25, 80, answers, [this](std::string_view r) { replies += r; }) {}
};

// Bytes in pieces, then what a row and the cursor show.
struct TextCase {
  const char* name;
  // Each piece is one Take call.
  std::vector<std::string> pieces;
  int row;
  std::string text;  // code page 437, trailing blanks off
  // Where the cursor stands after the last piece, counted from 1.
  int cursorColumn;
  int cursorRow;
};

TEST(LightScreen, PlacesGlyphsAndCursorAsABbsTerminalDoes) {
  // In the wrap case A fills column 80 of row 1 and the cursor waits there; only B moves on, to
  // row 2 column 1, which leaves the cursor at column 2. NUL comes from std::string(1, '\0')
  // because a string built from a literal would end at it.
  const std::vector<TextCase> cases = {
      {"cursor position then text", {"\x1b[2;3HAB"}, 2, "  AB", 5, 2},
      {"cursor right over cells", {"\x1b[1;1HA\x1b[3CB"}, 1, "A   B", 6, 1},
      {"defaults of CUP", {"\x1b[5;5HX\x1b[HY"}, 1, "Y", 2, 1},
      {"control pictures are glyphs", {"\x1b[3;1H\x1f\x1e\x01\x7f"}, 3, "\x1f\x1e\x01\x7f", 5, 3},
      {"CR and LF act", {"\x1b[1;1Hab\r\ncd"}, 2, "cd", 3, 2},
      {"a sequence split anywhere", {"\x1b", "[4", ";2", "HZ"}, 4, " Z", 3, 4},
      {"the 80th column leaves a wrap pending", {"\x1b[1;80HA", "B"}, 2, "B", 2, 2},
      {"erase to the end of the line", {"\x1b[6;1Habcdef\x1b[6;3H\x1b[K"}, 6, "ab", 3, 6},
      {"a string is skipped whole, however long",
       {"\x1b[7;1H\x1bPqqqq", "qqq\x1b\\x"},
       7,
       "x",
       2,
       7},
      {"NUL shows nothing", {"\x1b[8;1Ha", std::string(1, '\0'), "b"}, 8, "ab", 3, 8},
  };
  for (const TextCase& c : cases) {
    Fed f;
    for (const std::string& piece : c.pieces) f.screen.Take(piece);
    EXPECT_TRUE(f.screen.RowIs(c.row, c.text)) << c.name << ":\n" << f.screen.Text();
    EXPECT_EQ(f.screen.CursorColumn(), c.cursorColumn) << c.name;
    EXPECT_EQ(f.screen.CursorRow(), c.cursorRow) << c.name;
    // The message is evaluated only when the check fails, so front() is never asked of an empty
    // list.
    EXPECT_TRUE(f.screen.Faults().empty()) << c.name << ": " << f.screen.Faults().front();
  }
}

// Bytes, then the colour cell (1, 1)'s foreground shows.
struct ColourCase {
  const char* name;
  std::vector<std::string> pieces;
  std::uint32_t rgb;
};

TEST(LightScreen, ShowsForegroundsThroughThePalette) {
  // Colours are looked up when read, not when drawn, so a later OSC 4 recolours an H already
  // there. Bold red is 1 + 8 = entry 9, hence 0xABCDEF from the second pair of its OSC 4. The last
  // case ends its string with BEL instead of ESC \.
  const std::vector<ColourCase> cases = {
      {"bold white is entry 15", {"\x1b[0;1;37mH"}, 0xFFFFFF},
      {"normal white is entry 7", {"\x1b[0;22;37mH"}, 0xAAAAAA},
      {"entry 15 redefined after drawing", {"\x1b[1;37mH\x1b]4;15;rgb:12/34/56\x1b\\"}, 0x123456},
      {"several entries in one OSC 4",
       {"\x1b[1;31mH\x1b]4;7;rgb:00/00/00;9;rgb:ab/cd/ef\x1b\\"},
       0xABCDEF},
      {"an OSC 4 split across reads",
       {"\x1b[1;37mH\x1b]4;15;rgb:", "ff/00/00\x1b", "\\"},
       0xFF0000},
      {"OSC 104 puts the palette back",
       {"\x1b[1;37mH\x1b]4;15;rgb:00/00/00\x1b\\\x1b]104\x1b\\"},
       0xFFFFFF},
      {"four hex digits a component", {"\x1b[1;37mH\x1b]4;15;rgb:8080/0000/ffff\x07"}, 0x8000FF},
  };
  for (const ColourCase& c : cases) {
    Fed f;
    for (const std::string& piece : c.pieces) f.screen.Take(piece);
    EXPECT_EQ(f.screen.ForegroundRgb(f.screen.Cell(1, 1)), c.rgb) << c.name;
  }
}

TEST(LightScreen, AnswersAsItsClientDoes) {
  struct Case {
    QueryAnswers answers;
    std::string bytes;
    std::string reply;
  };
  // A move to 255;255 stops at the corner, so the report gives the screen's size, 25;80.
  const std::vector<Case> cases = {
      {QueryAnswers::SyncTermPalette, "\x1b[<c", std::string(SyncTermPaletteAttributes)},
      {QueryAnswers::SyncTermTextConsole, "\x1b[<c", std::string(SyncTermTextConsoleAttributes)},
      {QueryAnswers::SyncTermPalette, "\x1b[c", std::string(SyncTermDeviceAttributes)},
      {QueryAnswers::SyncTermPalette, "\x1b[3;4H\x1b[6n", "\x1b[3;4R"},
      {QueryAnswers::CursorReportsOnly, "\x1b[255;255H\x1b[6n", "\x1b[25;80R"},
      {QueryAnswers::CursorReportsOnly, "\x1b[<c\x1b[c", ""},
      {QueryAnswers::Nothing, "\x1b[6n", ""},
  };
  for (const Case& c : cases) {
    Fed f(c.answers);
    f.screen.Take(c.bytes);
    // The whole reply text is compared, so an extra answer fails too; substr(1) keeps the raw ESC
    // out of the message.
    EXPECT_EQ(f.replies, c.reply) << c.bytes.substr(1);
  }
}

TEST(LightScreen, NotesWhatWouldSpoilABbsClientsScreen) {
  const std::vector<std::string> spoilers = {
      "\x1b[25;80HX",     // the bottom-right cell: the client scrolls
      "\x1b[?1049h",      // the alternate screen
      "\x1b[38;5;200mX",  // a colour beyond the 16
      "\x1b[91mX",
  };
  for (const std::string& bytes : spoilers) {
    Fed f;
    f.screen.Take(bytes);
    EXPECT_EQ(f.screen.Faults().size(), 1u) << bytes.substr(1);
  }
  // The near misses: column 79 of the last row is one short of the corner, and bold white on blue
  // stays within the 16 colours.
  Fed fine;
  fine.screen.Take("\x1b[25;79HX\x1b[?25l\x1b[1;1H\x1b[0;1;37;44mY\x1b[3 q");
  EXPECT_TRUE(fine.screen.Faults().empty());
  EXPECT_FALSE(fine.screen.CursorVisible());
}

TEST(LightScreen, TellsTheWatchOfEveryChangeToItsCell) {
  Fed f;
  int looks = 0;
  // WatchCell takes the column first, while CSI H takes the row first: this is the cell that
  // "\x1b[4;1H" reaches.
  f.screen.WatchCell(1, 4, [&] { ++looks; });
  f.screen.Take("\x1b[1;1HAAAA");  // another cell
  EXPECT_EQ(looks, 0);
  f.screen.Take("\x1b[4;1H\xdc");
  EXPECT_EQ(looks, 1);
  // The cell is drawn in colour 7, yet changing entry 15 counts as a look: a palette change is
  // told whichever entry it touches.
  f.screen.Take("\x1b]4;15;rgb:10/10/10\x1b\\");
  EXPECT_EQ(looks, 2);
  EXPECT_EQ(f.screen.Cell(1, 4).glyph, 0xDC);
}

}  // namespace
