// The terminal back end in a pseudo-terminal, seen through libvterm: what the applicant sees,
// the keys it reads, and the terminal left as it was found on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "screen/console.h"
#include "screen/cp437.h"
#include "tests/harness/vterm_harness.h"
#include "tests/support/temp_folder.h"
#include "tests/terminal/terminfo_entries.h"

namespace {

constexpr int TimeoutMs = 5000;

std::string Utf8(std::uint8_t code) {
  char buf[4];
  std::size_t n = Cp437ToUtf8(code, buf);
  return std::string(buf, n);
}

Rgb DacColour(int attributeColour) {
  const DacPalette& p = StandardPalette();
  const int e = AttributeDacEntry[attributeColour] * 3;
  auto scale = [](std::uint8_t v) { return DacTo8Bit(v); };
  return {scale(p[e]), scale(p[e + 1]), scale(p[e + 2])};
}

class TerminalPty : public ::testing::Test {
 protected:
  // Starts the demo and waits for its screen.
  void StartDemo(SpawnOptions options = {}) {
    if (options.rows == 25 && options.columns == 80) options.rows = 50;
    ASSERT_TRUE(t.Start(TERMINAL_DEMO, options));
    ASSERT_TRUE(t.WaitForText("READY", TimeoutMs)) << t.ScreenText();
  }
  // Types bytes and waits until the key log row reads `log`.
  void ExpectLog(std::string_view bytes, std::string log) {
    while (!log.empty() && log.back() == ' ') log.pop_back();
    t.Send(bytes);
    EXPECT_TRUE(t.WaitUntil([&] { return t.RowText(20) == "K: " + log; }, TimeoutMs))
        << "row 20: " << t.RowText(20);
  }
  VtermHarness t;
};

TEST_F(TerminalPty, ShowsGlyphsColoursAndBlinkOnTheAlternateScreen) {
  StartDemo();
  EXPECT_TRUE(t.AltScreen());
  CellView h = t.Cell(1, 1);
  EXPECT_EQ(h.glyph, "H");
  EXPECT_EQ(h.fg, DacColour(14));
  EXPECT_EQ(h.bg, DacColour(1));
  EXPECT_FALSE(h.blink);
  CellView b = t.Cell(1, 2);
  EXPECT_TRUE(b.blink);
  EXPECT_EQ(b.fg, DacColour(12));
  EXPECT_EQ(b.bg, DacColour(0));
  for (int code = 1; code < 256; ++code) {
    if (code == 32) continue;
    CellView g = t.Cell(1 + code % 64, 3 + code / 64);
    EXPECT_EQ(g.glyph, Utf8(static_cast<std::uint8_t>(code))) << "code " << code;
    EXPECT_EQ(g.fg, DacColour(7)) << "code " << code;
  }
  EXPECT_EQ(t.Cell(1, 3).glyph, " ");
  CursorView c = t.Cursor();
  EXPECT_EQ(c.column, 10);
  EXPECT_EQ(c.row, 12);
  EXPECT_TRUE(c.visible);
  EXPECT_EQ(c.shape, CursorShape::Block);
  t.Send("u");
  ASSERT_TRUE(t.WaitForText("UNDER", TimeoutMs));
  EXPECT_EQ(t.Cursor().shape, CursorShape::Underline);
  t.Send("b");
  ASSERT_TRUE(t.WaitForText("BELL", TimeoutMs));
  EXPECT_EQ(t.Bells(), 1);
}

struct TypedKeys {
  const char* name;
  std::vector<std::string> sends;  // sent one after another, each once the last is read
  std::string log;
};

void PrintTo(const TypedKeys& k, std::ostream* os) {
  *os << k.name;
}

class TerminalPtyKeys : public TerminalPty, public ::testing::WithParamInterface<TypedKeys> {};

TEST_P(TerminalPtyKeys, ReachTheProgramAsPcCodes) {
  SpawnOptions o;
  o.args = {"break-key"};
  StartDemo(o);
  std::string log;
  for (const std::string& bytes : GetParam().sends) {
    t.Send(bytes);
    t.Pump(60);  // longer than the escape timeout: a lone Escape settles
  }
  ExpectLog("", GetParam().log);
}

const TypedKeys KeyCases[] = {
    {"arrows_and_letters", {"a\x1b[A\x1bOBz"}, "97 0 72 0 80 122 "},
    {"lone_escape", {"\x1b"}, "27 "},
    {"ctrl_c_is_a_key", {"\x03"}, "3 "},
    {"enter_and_backspace", {"\r\x7f\x08"}, "13 8 8 "},
    {"paste_markers_and_garbage_dropped", {"\x1b[200~p\x1b[201~\x1b[99~\x80y"}, "112 121 "},
    {"utf8_as_code_page_437", {"\xc3\xa9\xe2\x82\xac."}, "130 46 "},
    // Far longer than the input holds: nothing of it is typed (f, q, x would fade, end, abort).
    {"long_osc_string_dropped", {"\x1b]2;" + std::string(10000, 'q') + "\x07k"}, "107 "},
    {"long_csi_dropped", {"\x1b[" + std::string(6000, '1') + "xk"}, "107 "},
    {"mouse_reports_dropped", {"\x1b[Mfqx\x1b[<0;12;5M\x1b[<0;12;5mk"}, "107 "},
};

INSTANTIATE_TEST_SUITE_P(Table, TerminalPtyKeys, ::testing::ValuesIn(KeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalPty, KeysTypedDuringAFadeWaitInOrder) {
  StartDemo();
  t.Send("fgjk");
  ASSERT_TRUE(t.WaitForText("FADED", TimeoutMs));
  ExpectLog("", "103 106 107 ");
}

TEST_F(TerminalPty, EveryPaletteStepOfAFadeIsShown) {
  StartDemo();
  t.WatchCell(1, 8);  // "READY" in light green: DAC entry 58 = 21,63,21
  t.Send("f");
  ASSERT_TRUE(t.WaitForText("FADED", TimeoutMs));
  const std::vector<CellView>& looks = t.WatchedLooks();
  // Down one step at a time to black (63 steps, the last 21 only lower green), then back up.
  std::vector<Rgb> expected;
  auto scale = [](std::uint8_t v) { return DacTo8Bit(v); };
  for (int g = 63; g >= 0; --g) {
    int rb = std::max(0, 21 - (63 - g));
    expected.push_back({scale(rb), scale(g), scale(rb)});
  }
  for (int g = 1; g <= 63; ++g) {
    int rb = std::min(g, 21);
    expected.push_back({scale(rb), scale(g), scale(rb)});
  }
  std::vector<Rgb> seen;
  for (const CellView& v : looks) seen.push_back(v.fg);
  EXPECT_EQ(seen, expected);
  for (const CellView& v : looks) {
    EXPECT_EQ(v.glyph, "R");
    EXPECT_EQ(v.bg, (Rgb{0, 0, 0}));
  }
}

TEST_F(TerminalPty, RawModeWhileRunning) {
  StartDemo();
  EXPECT_FALSE(t.LineMode());
}

// Without COLORTERM the program asks; libvterm keeps 24-bit colours and says so.
TEST_F(TerminalPty, AskedTerminalThatKeeps24BitColoursGetsThem) {
  SpawnOptions o;
  o.env = {"COLORTERM", "TERM=xterm"};
  StartDemo(o);
  EXPECT_NE(t.TerminalBytes().find("\x1b[c"), std::string::npos);
  EXPECT_EQ(t.Cell(1, 1).fg, DacColour(14));
  EXPECT_NE(t.TerminalBytes().find("38;2;255;255;85"), std::string::npos);
}

TEST_F(TerminalPty, PlainTextComesFirstOnTheTerminalsOwnScreen) {
  SpawnOptions o;
  o.rows = 50;
  o.args = {"plain-wait"};
  ASSERT_TRUE(t.Start(TERMINAL_DEMO, o));
  ASSERT_TRUE(t.WaitForText("Plain \u263A start", TimeoutMs)) << t.ScreenText();
  EXPECT_FALSE(t.AltScreen());
  EXPECT_EQ(t.RowText(1), "Plain \u263A start");
  t.Send("g");
  ASSERT_TRUE(t.WaitForText("READY", TimeoutMs));
  EXPECT_TRUE(t.AltScreen());
}

// Keypad-transmit mode as the xterm-256color entry turns it on and off.
constexpr std::string_view KeypadOn = "\x1b[?1h\x1b=";
constexpr std::string_view KeypadOff = "\x1b[?1l\x1b>";

// The screen was taken with keypad-transmit mode on.
TEST_F(TerminalPty, KeypadTransmitModeIsOnWhileTheScreenIsShown) {
  StartDemo();
  const std::string& bytes = t.TerminalBytes();
  const std::size_t screen = bytes.find("\x1b[?1049h");
  ASSERT_NE(screen, std::string::npos);
  const std::size_t on = bytes.find(KeypadOn, screen);
  EXPECT_NE(on, std::string::npos);
  EXPECT_EQ(bytes.find(KeypadOff, screen), std::string::npos);
  ExpectLog("\x1b[3~\x1b[2~", "0 83 0 82 ");  // st's Delete and Insert in that mode
}

// An entry of our own in a terminfo folder of our own: its keypad strings are sent and its key
// strings read (Delete is CSI P in it, as in aixterm's).
TEST_F(TerminalPty, TheEntrysKeypadModeAndKeyStringsAreUsed) {
  const TempFolder temp("halcyon-terminfo");
  const std::string folder = temp.Path().string();
  ASSERT_FALSE(folder.empty());
  const std::string dir = folder + "/h";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  EntryStrings entry = AixtermEntry;
  entry.name = "halcyon-test";
  entry.smkx = "\x1b=";
  entry.rmkx = "\x1b>";
  const std::vector<std::uint8_t> data = CompiledEntry(entry);
  const std::string path = dir + "/halcyon-test";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);

  SpawnOptions o;
  o.env = {"TERM=halcyon-test", std::string("TERMINFO=") + folder};
  StartDemo(o);
  EXPECT_NE(t.TerminalBytes().find("\x1b="), std::string::npos);
  EXPECT_EQ(t.TerminalBytes().find(KeypadOn), std::string::npos);
  ExpectLog("\x1b[P\x1b[139q", "0 83 0 82 ");
  t.Send("q");
  ASSERT_TRUE(t.WaitForExit(TimeoutMs));
  EXPECT_GT(t.TerminalBytes().rfind("\x1b>") + 1, t.TerminalBytes().rfind("\x1b=") + 1);
}

// What the terminal must look like once the program has gone, however it ended.
void ExpectRestored(VtermHarness& t) {
  const std::size_t on = t.TerminalBytes().rfind(KeypadOn);
  const std::size_t off = t.TerminalBytes().rfind(KeypadOff);
  EXPECT_NE(on, std::string::npos);
  EXPECT_NE(off, std::string::npos);
  EXPECT_GT(off + 1, on + 1) << "keypad-transmit mode left on";
  EXPECT_FALSE(t.AltScreen());
  EXPECT_TRUE(t.Cursor().visible);
  EXPECT_TRUE(t.Contains("Plain \u263A start")) << t.ScreenText();
  EXPECT_TRUE(t.LineMode());
}

// Every way out that is not the normal end: what ends the program, how it ends, and a word of
// the line it leaves on standard error. The terminal is restored in every case.
struct WayOut {
  const char* name;
  std::vector<std::string> args;  // for the demo
  int rows;
  int columns;
  std::function<void(VtermHarness&)> act;
  int exitCode;  // -1: killed by `signal`
  int signal;
  const char* message;
};

const WayOut WaysOut[] = {
    {"sigterm",
     {},
     50,
     80,
     [](VtermHarness& t) { t.Signal(SIGTERM); },
     128 + SIGTERM,
     0,
     "SIGTERM"},
    {"sigusr1",
     {},
     50,
     80,
     [](VtermHarness& t) { t.Signal(SIGUSR1); },
     128 + SIGUSR1,
     0,
     "SIGUSR1"},
    {"sighup", {}, 50, 80, [](VtermHarness& t) { t.Signal(SIGHUP); }, 128 + SIGHUP, 0, "SIGHUP"},
    {"crash", {}, 50, 80, [](VtermHarness& t) { t.Send("x"); }, -1, SIGABRT, "SIGABRT"},
    {"ctrl_c_before_break_is_a_key",
     {},
     50,
     80,
     [](VtermHarness& t) { t.Send("\x03"); },
     130,
     0,
     "interrupted"},
    {"three_ctrl_c",
     {"break-key"},
     50,
     80,
     [](VtermHarness& t) { t.Send("\x03\x03\x03"); },
     130,
     0,
     "three times"},
    {"esc_at_size_notice",
     {},
     30,
     70,
     [](VtermHarness& t) { t.Send("\x1b"); },
     130,
     0,
     "too small"},
    {"ctrl_c_at_size_notice",
     {"break-key"},
     8,
     80,
     [](VtermHarness& t) { t.Send("\x03"); },
     130,
     0,
     "too small"},
};

class TerminalPtyWayOut : public TerminalPty, public ::testing::WithParamInterface<WayOut> {};

TEST_P(TerminalPtyWayOut, RestoresTheTerminalAndSaysWhy) {
  const WayOut& w = GetParam();
  SpawnOptions o;
  o.rows = w.rows;
  o.columns = w.columns;
  o.args = w.args;
  ASSERT_TRUE(t.Start(TERMINAL_DEMO, o));
  const bool small = w.columns < 80 || w.rows < 12;
  ASSERT_TRUE(t.WaitForText(small ? "Esc or Ctrl-C ends" : "READY", TimeoutMs)) << t.ScreenText();
  w.act(t);
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(TimeoutMs, &status));
  if (w.exitCode < 0) {
    EXPECT_TRUE(status.signalled);
    EXPECT_EQ(status.signal, w.signal);
  } else {
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, w.exitCode);
  }
  EXPECT_NE(t.ErrorOutput().find(w.message), std::string::npos) << t.ErrorOutput();
  ExpectRestored(t);
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalPtyWayOut, ::testing::ValuesIn(WaysOut),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalPty, EndedInputRestoresTheTerminalAndEndsWithAMessage) {
  SpawnOptions o;
  o.stdinFromPipe = true;
  o.args = {"stdin-pipe"};
  StartDemo(o);
  t.Send("k");
  ExpectLog("", "107 ");
  t.CloseInput();
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(TimeoutMs, &status));
  EXPECT_TRUE(status.exited);
  EXPECT_NE(status.code, 0);
  EXPECT_NE(t.ErrorOutput().find("input"), std::string::npos) << t.ErrorOutput();
  ExpectRestored(t);
}

TEST_F(TerminalPty, TwoCtrlCAreKeysTheProgramReads) {
  SpawnOptions o;
  o.args = {"break-key"};
  StartDemo(o);
  ExpectLog("\x03\x03", "3 3 ");
}

TEST_F(TerminalPty, NormalEndLeavesTheLastScreenWithTheErrorMessageBelowIt) {
  StartDemo();
  t.Send("e");
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(TimeoutMs, &status));
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 5);
  EXPECT_FALSE(t.AltScreen());
  std::string screen = t.ScreenText();
  std::size_t closing =
      screen.find("CLOSING SCREEN\nlast line of it\nRuntime error 5 at 0001:0002.");
  EXPECT_NE(closing, std::string::npos) << screen;
  EXPECT_LT(screen.find("Plain"), closing);
  EXPECT_EQ(t.Cell(1, t.Cursor().row - 1).glyph, "R");  // the cursor is on the row below
  EXPECT_EQ(t.Cursor().column, 1);
}

TEST_F(TerminalPty, NormalEndWithoutErrorLeavesTheClosingScreen) {
  StartDemo();
  t.Send("q");
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(TimeoutMs, &status));
  EXPECT_EQ(status.code, 0);
  std::string screen = t.ScreenText();
  EXPECT_NE(screen.find("CLOSING SCREEN\nlast line of it"), std::string::npos) << screen;
  int row = 1;
  while (row < t.Rows() && t.RowText(row) != "CLOSING SCREEN") ++row;
  EXPECT_EQ(t.Cell(1, row).fg, DacColour(14));
  EXPECT_EQ(t.Cell(1, row).bg, DacColour(1));
  EXPECT_TRUE(t.Cursor().visible);
}

struct NoTerminalCase {
  const char* name;
  void (*setUp)(SpawnOptions&);
};

class TerminalPtyNoTerminal : public ::testing::TestWithParam<NoTerminalCase> {};

TEST_P(TerminalPtyNoTerminal, SaysTheFormNeedsATerminalAndDrawsNothing) {
  VtermHarness t;
  SpawnOptions o;
  GetParam().setUp(o);
  ASSERT_TRUE(t.Start(TERMINAL_DEMO, o));
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(TimeoutMs, &status));
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 1);
  EXPECT_NE(t.ErrorOutput().find("needs a terminal"), std::string::npos) << t.ErrorOutput();
  EXPECT_EQ(std::count(t.ErrorOutput().begin(), t.ErrorOutput().end(), '\n'), 1);
  EXPECT_TRUE(t.TerminalBytes().empty());
  EXPECT_TRUE(t.Output().empty());
}

const NoTerminalCase NoTerminalCases[] = {
    {"stdout_redirected", [](SpawnOptions& o) { o.stdoutToPipe = true; }},
    {"stdin_redirected", [](SpawnOptions& o) { o.stdinFromPipe = true; }},
    {"term_dumb", [](SpawnOptions& o) { o.env = {"TERM=dumb"}; }},
    {"term_unset", [](SpawnOptions& o) { o.env = {"TERM"}; }},
};

INSTANTIATE_TEST_SUITE_P(Table, TerminalPtyNoTerminal, ::testing::ValuesIn(NoTerminalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Out of descriptors, the program says so rather than that it needs a terminal.
TEST(TerminalPtyStart, NoDescriptorLeftNamesTheCause) {
  VtermHarness t;
  SpawnOptions o;
  o.args = {"no-fds"};
  ASSERT_TRUE(t.Start(TERMINAL_DEMO, o));
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(TimeoutMs, &status));
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 1);
  EXPECT_NE(t.ErrorOutput().find("Too many open files"), std::string::npos) << t.ErrorOutput();
  EXPECT_EQ(t.ErrorOutput().find("needs a terminal"), std::string::npos) << t.ErrorOutput();
}

// Started with standard error closed, no pipe of the program takes its number: a resize is
// still seen and redrawn.
TEST(TerminalPtyStart, ClosedStandardErrorLeavesResizesWorking) {
  VtermHarness t;
  SpawnOptions o;
  o.rows = 50;
  o.args = {"-c", std::string("exec 2>&- ") + TERMINAL_DEMO};
  ASSERT_TRUE(t.Start("/bin/sh", o));
  ASSERT_TRUE(t.WaitForText("READY", TimeoutMs)) << t.ScreenText();
  t.Resize(24, 80);
  ASSERT_TRUE(
      t.WaitUntil([&] { return t.Cursor().row == 12 && t.RowText(1) == "HELLO"; }, TimeoutMs));
  t.Send("d");
  EXPECT_TRUE(t.WaitUntil([&] { return !t.Contains("HELLO") && t.Contains("LOW"); }, TimeoutMs))
      << t.ScreenText();
}

TEST_F(TerminalPty, TooNarrowTerminalShowsANoticeWhileTheRunGoesOn) {
  SpawnOptions o;
  o.rows = 30;
  o.columns = 70;
  ASSERT_TRUE(t.Start(TERMINAL_DEMO, o));
  ASSERT_TRUE(t.WaitForText("80 columns and 12 rows", TimeoutMs)) << t.ScreenText();
  EXPECT_TRUE(t.Contains("70 columns and 30 rows")) << t.ScreenText();
  t.Send("k");  // read by the program behind the notice
  t.Resize(40, 100);
  ASSERT_TRUE(t.WaitForText("READY", TimeoutMs)) << t.ScreenText();
  EXPECT_EQ(t.RowText(1), "HELLO");
  EXPECT_EQ(t.Cell(81, 1).bg, (Rgb{0, 0, 0}));
  ExpectLog("", "107 ");
}

// A terminal shorter than the screen shows a window of it that follows the cursor.
TEST_F(TerminalPty, ShortTerminalShowsAWindowThatFollowsTheCursor) {
  SpawnOptions o;
  o.rows = 24;
  ASSERT_TRUE(t.Start(TERMINAL_DEMO, o));
  ASSERT_TRUE(t.WaitForText("READY", TimeoutMs)) << t.ScreenText();
  EXPECT_EQ(t.RowText(1), "HELLO");
  EXPECT_EQ(t.Cursor().row, 12);
  t.Send("d");  // the cursor to row 40 of the screen
  ASSERT_TRUE(t.WaitForText("LOW", TimeoutMs)) << t.ScreenText();
  const int lowRow = [&] {
    for (int r = 1; r <= 24; ++r) {
      if (t.RowText(r) == "LOW") return r;
    }
    return 0;
  }();
  ASSERT_GT(lowRow, 0);
  EXPECT_EQ(t.Cursor().row, lowRow);
  EXPECT_FALSE(t.Contains("HELLO"));
  t.Send("h");
  ASSERT_TRUE(t.WaitForText("HELLO", TimeoutMs)) << t.ScreenText();
  EXPECT_EQ(t.RowText(1), "HELLO");
  EXPECT_EQ(t.Cursor().row, 12);
}

TEST_F(TerminalPty, TerminalAskedToGrowDoesSo) {
  SpawnOptions o;
  o.rows = 24;
  o.honourResizeRequests = true;
  ASSERT_TRUE(t.Start(TERMINAL_DEMO, o));
  ASSERT_TRUE(t.WaitForText("READY", TimeoutMs)) << t.ScreenText();
  EXPECT_GE(t.Rows(), 50);
}

TEST_F(TerminalPty, ResizeRedrawsTheWholeScreen) {
  StartDemo();
  t.Resize(60, 90);
  ASSERT_TRUE(t.WaitUntil([&] { return t.Rows() == 60 && t.Contains("READY"); }, TimeoutMs));
  // The emulator blanks nothing on a resize; the program sends every cell again.
  EXPECT_TRUE(t.WaitUntil([&] { return t.Cell(1, 1).bg == DacColour(1); }, TimeoutMs));
  ExpectLog("z", "122 ");
}

TEST_F(TerminalPty, StopLeavesTheScreenAndContinueRedrawsIt) {
  StartDemo();
  t.Signal(SIGTSTP);
  ASSERT_TRUE(t.WaitForStop(TimeoutMs));
  t.Pump(50);
  EXPECT_FALSE(t.AltScreen());
  EXPECT_TRUE(t.Contains("Plain \u263A start"));
  t.Signal(SIGCONT);
  ASSERT_TRUE(t.WaitUntil([&] { return t.AltScreen() && t.Contains("READY"); }, TimeoutMs))
      << t.AltScreen() << "\n"
      << t.ScreenText();
  ExpectLog("w", "119 ");
}

}  // namespace

namespace {

// With the reader stalled, frames pile up behind the terminal: the program keeps its pace and
// skips the states in between, and once the terminal reads again it shows the latest state
// exactly. Every fade step changes the colour of "READY": that cell shows fewer looks than the
// program had steps, and each of them one of its steps.
TEST_F(TerminalPty, StalledReaderSeesTheLatestStateExactlyAfterwards) {
  StartDemo();
  constexpr int Fades = 20;
  std::string keys;
  // The key log row as the demo writes it: each code and a blank, from column 4, starting over
  // at column 4 when the next one would not fit.
  std::string row = "K:" + std::string(78, ' ');
  int column = 4;
  for (int round = 0; round < Fades; ++round) {
    keys += "f";
    for (char c = 'k'; c <= 'p'; ++c) {
      keys += c;
      const std::string entry = std::to_string(static_cast<int>(c)) + " ";
      if (column + static_cast<int>(entry.size()) > 80) column = 4;
      row.replace(static_cast<std::size_t>(column - 1), entry.size(), entry);
      column += static_cast<int>(entry.size());
    }
  }
  while (!row.empty() && row.back() == ' ') row.pop_back();
  // The looks of "READY" (light green, DAC 21,63,21) in a fade: 63 steps down to black, then
  // up. With keys waiting the fade in stops after its first step and the colours come back:
  // 65 looks a fade.
  auto scale = [](std::uint8_t v) { return DacTo8Bit(v); };
  std::vector<Rgb> steps;
  for (int k = 0; k <= 63; ++k) {
    const int rb = std::max(0, 21 - k);
    steps.push_back({scale(rb), scale(63 - k), scale(rb)});
  }
  for (int g = 1; g < 63; ++g) {
    steps.push_back({scale(std::min(g, 21)), scale(g), scale(std::min(g, 21))});
  }
  constexpr std::size_t LooksAFade = 65;
  t.WatchCell(1, 8);
  // The key log row repeats every 19 rounds: "u" (the word "UNDER") marks the end.
  t.Send(keys + "u");
  usleep(1000 * 1000);  // the program runs on while nothing is read
  ASSERT_TRUE(t.WaitForText("UNDER", TimeoutMs)) << t.ScreenText();
  t.Pump(200);
  EXPECT_EQ(t.RowText(20), row);
  EXPECT_EQ(t.RowText(9), "FADED");
  EXPECT_EQ(t.RowText(1), "HELLO");
  const std::vector<CellView>& looks = t.WatchedLooks();
  const std::size_t lookedIfNoneSkipped = 1 + Fades * LooksAFade;
  EXPECT_LT(looks.size(), lookedIfNoneSkipped) << "no fade step was skipped";
  for (const CellView& look : looks) {
    EXPECT_NE(std::find(steps.begin(), steps.end(), look.fg), steps.end())
        << "a colour of no step: " << int{look.fg.red} << "," << int{look.fg.green} << ","
        << int{look.fg.blue};
    EXPECT_EQ(look.glyph, "R");
    EXPECT_EQ(look.bg, (Rgb{0, 0, 0}));
  }
  EXPECT_EQ(looks.back().fg, DacColour(10));
  EXPECT_EQ(t.Cell(1, 1).fg, DacColour(14));
}

}  // namespace

namespace {

// Whether the process has ended (a zombie or gone), looked at without reading its output.
bool Ended(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return true;
  char state = '?';
  const int got = std::fscanf(f, "%*d (%*[^)]) %c", &state);
  std::fclose(f);
  return got == 1 && (state == 'Z' || state == 'X');
}

// A terminal that has stopped reading (a frozen connection) must not keep the program from
// ending: the restore on SIGTERM gives up on a full terminal instead of blocking.
TEST_F(TerminalPty, SigtermEndsTheProgramWhileTheTerminalReadsNothing) {
  StartDemo();
  t.Send("ffff");      // fades: far more output than the terminal's buffer holds
  usleep(500 * 1000);  // nothing is read meanwhile
  t.Signal(SIGTERM);
  bool ended = false;
  for (int waited = 0; waited < 1000 && !ended; waited += 10) {
    usleep(10 * 1000);
    ended = Ended(t.Pid());
  }
  EXPECT_TRUE(ended) << "still running a second after SIGTERM with the terminal stalled";
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(TimeoutMs, &status));
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 128 + SIGTERM);
  EXPECT_TRUE(t.LineMode());
}

}  // namespace
