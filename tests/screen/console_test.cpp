/*
 * Runs the console's free functions against a TestBackend and checks cells, cursor, colours,
 * palette, keys and timing. The functions take no console object, so the tests share one console
 * state, which the fixture starts again and puts into 80x50 text mode before each of its tests.
 * Time is backend.now, set and read by the tests, so a delay can be checked to the millisecond.
 * The last two tests start the console themselves because they look at it before a text mode is
 * set.
 */
#include "screen/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "screen/keys.h"
#include "screen/test_backend.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConsoleStart(backend);
    SetTextMode(TextMode::Text80x50);
  }
  // The console goes on using this object after ConsoleStart, so it has to live as long as the
  // test's console calls.
  TestBackend backend;
};

TEST_F(ConsoleTest, WriteCharWrapsAfterColumn80) {
  // Positions are column first and count from 1: 'a' and 'b' fill columns 79 and 80, 'c' goes to
  // column 1 of row 4.
  MoveCursor(79, 3);
  WriteText("abc");
  EXPECT_EQ(ScreenText(79, 3, 2), "ab");
  EXPECT_EQ(CellChar(1, 4), 'c');
  EXPECT_EQ(CursorColumn(), 2);
  EXPECT_EQ(CursorRow(), 4);
}

TEST_F(ConsoleTest, WritePastLastRowScrollsUpWithBlankRowInCurrentColours) {
  MoveCursor(1, 2);
  WriteText("second");
  // 'x' fills the bottom-right cell and 'y' needs a new row, so everything moves up one: "second"
  // from row 2 to 1, 'x' to row 49.
  MoveCursor(80, 50);
  SetForeground(14);
  SetBackground(1);
  WriteText("xy");
  EXPECT_EQ(ScreenText(1, 1, 6), "second");
  EXPECT_EQ(CellChar(80, 49), 'x');
  EXPECT_EQ(CellChar(1, 50), 'y');
  EXPECT_EQ(CellChar(2, 50), ' ');
  // The background is the high four bits and the foreground the low four: 1 and 14 give 0x1E.
  EXPECT_EQ(CellAttribute(2, 50), 0x1E);
  EXPECT_EQ(CursorRow(), 50);
}

TEST_F(ConsoleTest, ControlCodesMoveWithoutWritingCells) {
  MoveCursor(5, 10);
  WriteText("ab");
  WriteChar(8);
  EXPECT_EQ(CursorColumn(), 6);
  WriteChar(13);
  EXPECT_EQ(CursorColumn(), 1);
  // Backspace in column 1 stays there and does not go back to the row above.
  WriteChar(8);
  EXPECT_EQ(CursorColumn(), 1);
  WriteChar(10);
  EXPECT_EQ(CursorRow(), 11);
  WriteChar(7);
  EXPECT_EQ(backend.bells.size(), 1u);
  // Columns 1 to 4 are blank, 'a' and 'b' still stand in 5 and 6: backspace moved the cursor but
  // erased nothing.
  EXPECT_EQ(ScreenText(1, 10, 7), "    ab ");
  EXPECT_EQ(CellChar(1, 11), ' ');
}

TEST_F(ConsoleTest, ClearScreenBlanksEveryCellInCurrentColoursAndHomesCursor) {
  MoveCursor(7, 50);
  WriteText("last row");
  SetForeground(14);
  SetBackground(1);
  ClearScreen();
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  for (int row = 1; row <= 50; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(CellChar(column, row), ' ') << column << "," << row;
      ASSERT_EQ(CellAttribute(column, row), 0x1E) << column << "," << row;
    }
  }
  EXPECT_EQ(ConsoleState().attribute, 0x1E);
}

TEST_F(ConsoleTest, LineEndOnLastRowScrollsUp) {
  MoveCursor(4, 50);
  WriteText("bottom");
  // Set after the text, so that only the new blank row takes it: background 2 over the default
  // foreground 7 is 0x27.
  SetBackground(2);
  WriteLineEnd();
  EXPECT_EQ(ScreenText(4, 49, 6), "bottom");
  EXPECT_EQ(CellAttribute(4, 50), 0x27);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 50);
}

TEST_F(ConsoleTest, MoveCursorOffScreenLeavesCursor) {
  MoveCursor(10, 20);
  // Each pair breaks a single bound by one: column 0 or 81, row 0 or 51.
  for (auto [c, r] : {std::pair{0, 5}, {81, 5}, {5, 0}, {5, 51}}) {
    MoveCursor(c, r);
    EXPECT_EQ(CursorColumn(), 10);
    EXPECT_EQ(CursorRow(), 20);
  }
  SetTextMode(TextMode::Text80x25);
  // Row 26 exists with 50 rows but not with 25, so the limit must follow the mode; the cursor
  // stays where the mode change put it.
  MoveCursor(3, 26);
  EXPECT_EQ(CursorRow(), 1);
}

TEST_F(ConsoleTest, SetTextModeResetsColoursCursorAndPalette) {
  SetForeground(12);
  SetBackground(3);
  SetCursorShape(0, 15);
  DacPalette black{};
  WriteDacPalette(black);
  MoveCursor(30, 20);
  WriteText("gone");
  SetTextMode(TextMode::Text80x25);
  EXPECT_EQ(ScreenRows(), 25);
  EXPECT_EQ(ConsoleState().attribute, 0x07);
  EXPECT_EQ(ConsoleState().cursorFirstLine, 13);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(ScreenText(30, 20, 4), "    ");
  EXPECT_EQ(CellAttribute(30, 20), 0x07);
  DacPalette now{};
  ReadDacPalette(now);
  EXPECT_EQ(now, StandardPalette());
}

TEST_F(ConsoleTest, StandardPaletteShowsAttributeColoursThroughEgaEntries) {
  const DacPalette& p = StandardPalette();
  auto rgb = [&](int colour) {
    // A colour number leads to a palette entry through AttributeDacEntry, and entry e holds its
    // red, green and blue at e * 3 onwards.
    int e = AttributeDacEntry[colour];
    return std::array<int, 3>{p[e * 3], p[e * 3 + 1], p[e * 3 + 2]};
  };
  EXPECT_EQ(rgb(0), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(rgb(6), (std::array<int, 3>{42, 21, 0}));
  EXPECT_EQ(rgb(7), (std::array<int, 3>{42, 42, 42}));
  EXPECT_EQ(rgb(8), (std::array<int, 3>{21, 21, 21}));
  EXPECT_EQ(rgb(9), (std::array<int, 3>{21, 21, 63}));
  EXPECT_EQ(rgb(14), (std::array<int, 3>{63, 63, 21}));
  EXPECT_EQ(rgb(15), (std::array<int, 3>{63, 63, 63}));
  // Entries from 64 up, values 192 to 767, stay black.
  for (int i = 64 * 3; i < 768; ++i) EXPECT_EQ(p[i], 0);
}

TEST_F(ConsoleTest, ExtendedKeysArriveInTwoCodesInOrder) {
  // An extended key is a 0 followed by its scan code, so one key press takes two GetKey calls.
  backend.AddKeys(0, {'a', 0, ScanLeft, KeyEnter});
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(GetKey(), ScanLeft);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(GetKey(), KeyEnter);
  EXPECT_FALSE(KeyWaiting());
}

TEST_F(ConsoleTest, KeysTypedDuringDelayWaitAndDelayTakesItsTime) {
  // The key is due at 500: not yet waiting at 100, waiting once the delay has run to 1100.
  backend.AddKeys(500, "x");
  backend.now = 100;
  EXPECT_FALSE(KeyWaiting());
  DelayMs(1000);
  EXPECT_EQ(backend.now, 1100u);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(GetKey(), 'x');
  DelayMs(0);
  EXPECT_EQ(backend.now, 1100u);
}

// A back end whose frames take time to send: the delays that follow one another at once keep
// to their deadlines, so the time spent showing the screen is not added to each of them.
TEST_F(ConsoleTest, DelaysInARowKeepTheirDeadlinesWhileFramesTakeTime) {
  // The first frame ends at 1003; the later ones spend their 3 ms inside the following delay, so
  // ten delays end at 1103. Added up, they would end at 1130.
  backend.onPresent = [&](const ScreenState&) { backend.now += 3; };
  backend.now = 1000;
  for (int step = 0; step < 10; ++step) {
    WriteDacPalette(StandardPalette());
    DelayMs(10);
  }
  // Only the first frame, before any delay, adds its time.
  EXPECT_EQ(backend.now, 1103u);
}

// The applicant's typing is no part of a pause: after a key is read, a delay counts from then.
TEST_F(ConsoleTest, ADelayAfterAKeyCountsFromTheKey) {
  backend.now = 0;
  DelayMs(100);
  backend.AddKeys(105, "k");
  EXPECT_EQ(GetKey(), 'k');
  EXPECT_EQ(backend.now, 105u);
  // Counted from the first delay's deadline of 100 this would end at 150; it ends at 155 because
  // the key came at 105.
  DelayMs(50);
  EXPECT_EQ(backend.now, 155u);
}

// A still screen is shown again at every still step, also in the middle of one long delay, and
// the delay keeps its time; the next thing with a place to follow ends the hold.
TEST_F(ConsoleTest, HeldScreenIsShownAtEveryStillStepWithinADelay) {
  std::vector<std::pair<std::uint64_t, int>> shown;
  backend.onPresent = [&](const ScreenState& s) { shown.emplace_back(backend.now, s.stillStep); };
  backend.now = 1000;
  EXPECT_EQ(ConsoleState().stillStep, -1);
  // The expected times need a step every 100 ms, so 1200 and that 100 must change together with
  // StillSteps. The last 300 ms of the delay show nothing more.
  HoldStill(1200);
  DelayMs(1500);
  EXPECT_EQ(backend.now, 2500u);
  std::vector<std::pair<std::uint64_t, int>> expected = {{1000, 0}};
  for (int step = 1; step <= StillSteps; ++step) {
    expected.emplace_back(1000 + static_cast<std::uint64_t>(step) * 100, step);
  }
  EXPECT_EQ(shown, expected);
  MoveCursor(5, 5);
  EXPECT_EQ(ConsoleState().stillStep, -1);
  // A new hold before each call, so that the -1 after it comes from that call.
  HoldStill(100);
  ClearScreen();
  EXPECT_EQ(ConsoleState().stillStep, -1);
  HoldStill(100);
  SetTextMode(TextMode::Text80x25);
  EXPECT_EQ(ConsoleState().stillStep, -1);
}

// Fades present at every step anyway: the still step there follows the clock.
TEST_F(ConsoleTest, StillStepFollowsTheClockAcrossPaletteWrites) {
  backend.now = 0;
  HoldStill(600);
  for (int step = 0; step < 6; ++step) {
    WriteDacPalette(StandardPalette());
    // Holding for 600 ms makes a step last 50 ms, so each 100 ms delay moves on by two: 0, 2, 4 up
    // to 10.
    EXPECT_EQ(ConsoleState().stillStep, step * 2) << "at " << backend.now;
    DelayMs(100);
  }
}

TEST(ConsolePlainOutput, TextBeforeTheScreenIsTakenGoesToPlainOutput) {
  TestBackend backend;
  ConsoleStart(backend);
  WriteText("menu");
  WriteLineEnd();
  EXPECT_EQ(backend.plainOutput, "menu\r\n");
  // Clearing takes the whole screen, and from here on text no longer reaches the plain output.
  ClearScreen();
  WriteText("screen");
  EXPECT_EQ(backend.plainOutput, "menu\r\n");
  EXPECT_TRUE(ConsoleState().fullScreen);
}

TEST(ConsoleBreak, DisableCtrlBreakTellsTheBackend) {
  TestBackend backend;
  ConsoleStart(backend);
  EXPECT_FALSE(backend.breakIsKey);
  DisableCtrlBreak();
  EXPECT_TRUE(backend.breakIsKey);
}

}  // namespace
