// Frames for the terminal, built without a terminal: what is sent for a change, in each colour
// mode; and the choice of the colour mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "terminal/capabilities.h"
#include "terminal/frame.h"

namespace {

// Builds screen states in memory and checks the bytes and decisions the terminal code derives from
// them. A test starts from Screen(), changes cells with SetCell and passes the state to a Framer,
// whose BuildFrame call writes the difference from what that Framer has already shown. The order
// of frames on one Framer therefore matters: the first fills the record of the shown screen, and
// the later ones are judged against it. Value tables drive the checks of colour conversion, colour
// mode choice and the still window, while Terminfo() assembles binary entries for the parser.
ScreenState Screen() {
  ScreenState s{};
  s.rows = 50;
  s.cursorColumn = 1;
  s.cursorRow = 1;
  s.cursorFirstLine = 13;
  s.cursorLastLine = 15;
  s.dac = StandardPalette();
  s.fullScreen = true;
  // Cells are pairs of bytes, the character code at the even offset and its attribute right after
  // it, so the loop steps by two.
  for (std::size_t i = 0; i < s.cells.size(); i += 2) {
    s.cells[i] = ' ';
    s.cells[i + 1] = 0x07;
  }
  return s;
}

// Column and row count from 1, as on the terminal; CellOffset turns them into the offset of the
// character byte.
void SetCell(ScreenState& s, int column, int row, std::uint8_t ch, std::uint8_t attribute) {
  std::size_t at = CellOffset(column, row);
  s.cells[at] = ch;
  s.cells[at + 1] = attribute;
}

// Stands for one terminal: shown carries over from call to call, so a second Frame of the same
// state has nothing left to send. A test that needs a full redraw takes a new Framer or clears
// shown.valid.
struct Framer {
  FrameView view;
  ShownScreen shown{};
  std::vector<char> buffer = std::vector<char>(FrameBufferBytes);
  std::string Frame(const ScreenState& s, int visibleRows = 50) {
    // Set on every call, so a test limits the rows through the argument; a value it put in
    // view.rows itself would be overwritten here.
    view.rows = visibleRows;
    std::size_t n = BuildFrame(s, view, shown, buffer);
    // The length comes from BuildFrame, because the buffer is reused and still holds bytes of
    // longer earlier frames after the first n.
    return std::string(buffer.data(), n);
  }
};

std::size_t Count(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too.
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(TerminalFrame, AnUnchangedScreenSendsNothing) {
  Framer f;
  ScreenState s = Screen();
  SetCell(s, 3, 4, 'A', 0x1E);
  EXPECT_FALSE(f.Frame(s).empty());
  EXPECT_TRUE(f.Frame(s).empty());
}

TEST(TerminalFrame, OnlyChangedCellsAreSentAtTheirPlace) {
  Framer f;
  ScreenState s = Screen();
  // This frame is thrown away; it only fills shown, so that the next one holds nothing but the two
  // changed cells.
  f.Frame(s);
  SetCell(s, 7, 9, 'Q', 0x07);
  SetCell(s, 8, 9, 0x01, 0x07);
  std::string frame = f.Frame(s);
  // The cursor is hidden while cells are drawn, then put back and shown. Positions are row first,
  // so column 7 of row 9 is 9;7. One move and one colour serve both cells, as they are neighbours
  // with the same attribute. Grey is DAC 42, sent as 42 * 4 + 42 / 16 = 170.
  EXPECT_EQ(frame, "\x1b[?25l\x1b[9;7H\x1b[38;2;170;170;170mQ\u263A\x1b[1;1H\x1b[?25h");
}

// For a board that turns code page 437 into UTF-8 and passes the controls on as controls, no
// glyph goes out as a byte from the control range, the delete or telnet's IAC; every other code
// goes as itself.
TEST(TerminalFrame, PrintableGlyphsSendNoControlRangeByte) {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int code = 0; code < 256; ++code) {
    const std::uint8_t byte = Cp437PrintableByte(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7F && byte != 0xFF) << "code " << code;
    if (code >= 0x20 && code != 0x7F && code != 0xFF) {
      EXPECT_EQ(byte, code) << "code " << code;
    }
  }
  // The field markers and the arrow of the pages keep their direction.
  EXPECT_EQ(Cp437PrintableByte(0x1E), '^');
  EXPECT_EQ(Cp437PrintableByte(0x1F), 'v');
  EXPECT_EQ(Cp437PrintableByte(0x19), 'v');
  EXPECT_EQ(Cp437PrintableByte(0x10), '>');
  EXPECT_EQ(Cp437PrintableByte(0x11), '<');
}

TEST(TerminalFrame, PrintableGlyphsInAFrame) {
  Framer f;
  f.view.mode = ColourMode::Basic16;
  f.view.glyphs = GlyphEncoding::Cp437Printable;
  ScreenState s = Screen();
  f.Frame(s);
  SetCell(s, 7, 9, 0x1E, 0x07);
  SetCell(s, 8, 9, 0x1F, 0x07);
  SetCell(s, 9, 9, 0xDB, 0x07);
  const std::string frame = f.Frame(s);
  // The three glyphs stand together in the frame because the cells are adjacent and share an
  // attribute, so no sequence comes between them. 0xDB goes out as its single code page byte.
  EXPECT_NE(frame.find("^v\xDB"), std::string::npos) << frame;
  f.view.glyphs = GlyphEncoding::Cp437;
  // The screen itself has not changed since the last frame, so the record is made invalid to have
  // the same cells sent again in the other encoding.
  f.shown.valid = false;
  EXPECT_NE(f.Frame(s).find("\x1E\x1F\xDB"), std::string::npos);
}

TEST(TerminalFrame, ABlankShowsOnlyItsBackground) {
  Framer f;
  ScreenState s = Screen();
  f.Frame(s);
  SetCell(s, 10, 10, ' ', 0x0E);  // a new foreground on a blank: nothing visible changes
  SetCell(s, 11, 10, 0, 0x8C);    // code 0 is a blank too, blinking or not
  EXPECT_TRUE(f.Frame(s).empty());
  // Attribute 0x17 has background 1, blue, which does show on a blank: DAC 0,0,42 becomes 0;0;170.
  // The two attributes above have background 0, as the screen had before.
  SetCell(s, 12, 10, ' ', 0x17);
  EXPECT_NE(f.Frame(s).find("48;2;0;0;170"), std::string::npos);
}

TEST(TerminalFrame, APaletteWriteResendsOnlyCellsWhoseColourChanged) {
  Framer f;
  ScreenState s = Screen();
  // Odd columns get light red and even ones green, 40 cells each, so the palette write below must
  // resend exactly half of the row.
  for (int c = 1; c <= 80; ++c) SetCell(s, c, 5, 'x', c % 2 ? 0x0C : 0x0A);  // red, green
  f.Frame(s);
  // The palette holds three bytes for an entry, red first, and an attribute colour reaches its
  // entry through AttributeDacEntry. The new red 40 is sent as 160 + 2 = 162, while green and blue
  // stay at 21, sent as 85.
  s.dac[AttributeDacEntry[12] * 3] = 40;  // light red's red component
  std::string frame = f.Frame(s);
  EXPECT_EQ(Count(frame, "x"), 40u);
  EXPECT_NE(frame.find("38;2;162;85;85"), std::string::npos) << frame;
}

TEST(TerminalFrame, BlinkBitIsSentAsBlink) {
  Framer f;
  ScreenState s = Screen();
  // 0x8F and 0x0F differ only in bit 7, the blink bit, so blink has to be switched on before B and
  // off between B and n.
  SetCell(s, 1, 1, 'B', 0x8F);
  SetCell(s, 2, 1, 'n', 0x0F);
  std::string frame = f.Frame(s);
  // This search relies on the 24-bit default mode: a 256-colour sequence contains ;5; as well,
  // with or without blink.
  std::size_t on = frame.find(";5;");
  std::size_t off = frame.find("[25m");
  ASSERT_NE(on, std::string::npos) << frame;
  ASSERT_NE(off, std::string::npos) << frame;
  EXPECT_LT(on, frame.find('B'));
  EXPECT_LT(off, frame.find('n'));
  EXPECT_GT(off, frame.find('B'));
}

TEST(TerminalFrame, CursorShapesAndHiddenCursor) {
  Framer f;
  ScreenState s = Screen();
  s.cursorColumn = 21;
  s.cursorRow = 8;
  std::string first = f.Frame(s);
  EXPECT_NE(first.find("\x1b[8;21H\x1b[3 q\x1b[?25h"), std::string::npos);
  s.cursorFirstLine = 0;
  EXPECT_EQ(f.Frame(s), "\x1b[8;21H\x1b[1 q");
  s.cursorFirstLine = 32;  // the PC's "no cursor"
  EXPECT_EQ(f.Frame(s), "\x1b[?25l");
  s.cursorFirstLine = 0;
  s.cursorRow = 45;  // below what the terminal shows
  EXPECT_TRUE(f.Frame(s, 44).find("\x1b[?25h") == std::string::npos);
}

TEST(TerminalFrame, OnlyTheVisibleRowsAreSent) {
  Framer f;
  ScreenState s = Screen();
  // Row 42 is the last visible row and row 43 the first one cut off, so the heart must be sent and
  // the diamond must not.
  SetCell(s, 1, 42, 0x03, 0x07);
  SetCell(s, 1, 43, 0x04, 0x07);
  std::string frame = f.Frame(s, 42);
  EXPECT_NE(frame.find("\u2665"), std::string::npos);
  EXPECT_EQ(frame.find("\u2666"), std::string::npos);
}

TEST(TerminalFrame, FullManyColouredScreenFitsOneFrame) {
  Framer f;
  ScreenState s = Screen();
  for (int r = 1; r <= 50; ++r) {
    // The attribute rises by one from cell to cell and wraps at 256, so neighbours never share one
    // and the frame needs new colours all along. The full block makes the foreground visible
    // everywhere.
    for (int c = 1; c <= 80; ++c) SetCell(s, c, r, 0xDB, static_cast<std::uint8_t>(r * 80 + c));
  }
  EXPECT_FALSE(f.Frame(s).empty());
  // A DAC component has 6 bits, hence the remainder by 64. Rewriting the whole palette makes the
  // second frame a large one too, although no cell changed.
  for (std::size_t i = 0; i < s.dac.size(); ++i) s.dac[i] = static_cast<std::uint8_t>(i % 64);
  EXPECT_FALSE(f.Frame(s).empty());
  EXPECT_TRUE(f.shown.valid);
}

// The colour is the attribute's number from 0 to 15, not a DAC entry. What expected means depends
// on the mode: 0xRRGGBB for Direct, a palette index for Indexed256, an ANSI colour number for the
// other two used here.
struct ColourCase {
  ColourMode mode;
  std::uint8_t colour;
  std::array<std::uint8_t, 3> rgb;  // DAC values put in the colour's entry
  std::uint32_t expected;
};

class ModeColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ModeColours, ComeFromTheDacEntryOfTheAttributeColour) {
  DacPalette dac = StandardPalette();
  const ColourCase& c = GetParam();
  const std::size_t e = AttributeDacEntry[c.colour] * 3u;
  dac[e] = c.rgb[0];
  dac[e + 1] = c.rgb[1];
  dac[e + 2] = c.rgb[2];
  EXPECT_EQ(ModeColour(dac, c.colour, c.mode), c.expected);
}

// In the 256-colour rows, DAC 42 is 170, and grey 248 (168) is nearer to it than the colour cube's
// 175; black and white take the cube's corners 16 and 231. The PC keeps red in bit 2 and blue in
// bit 0, ANSI the reverse, so 4 becomes 1 and 9 becomes 12. Basic16 looks at the entry's present
// colour, while LinuxPalette keeps the number, since there the palette itself is changed.
const ColourCase ColourCases[] = {
    {ColourMode::Direct, 6, {42, 21, 0}, 0xAA5500},  // brown through entry 20
    {ColourMode::Direct, 15, {63, 63, 63}, 0xFFFFFF},
    {ColourMode::Direct, 9, {1, 0, 62}, 0x0400FB},
    {ColourMode::Indexed256, 15, {63, 63, 63}, 231},
    {ColourMode::Indexed256, 0, {0, 0, 0}, 16},
    {ColourMode::Indexed256, 7, {42, 42, 42}, 248},
    {ColourMode::Basic16, 4, {42, 0, 0}, 1},      // red is ANSI 1
    {ColourMode::Basic16, 9, {21, 21, 63}, 12},   // light blue is ANSI 12
    {ColourMode::Basic16, 14, {0, 0, 0}, 0},      // a black entry shows black
    {ColourMode::LinuxPalette, 3, {0, 0, 0}, 6},  // cyan, whatever its entry holds
};

INSTANTIATE_TEST_SUITE_P(Table, ModeColours, ::testing::ValuesIn(ColourCases));

TEST(TerminalFrame, LinuxConsolePaletteFollowsTheDac) {
  Framer f;
  f.view.mode = ColourMode::LinuxPalette;
  ScreenState s = Screen();
  // The other cells are blanks, which show only their background, so the grey of their attribute
  // is not an entry in use.
  SetCell(s, 1, 1, 'r', 0x04);
  std::string first = f.Frame(s);
  // Only the entries in use: black (the background) and red.
  EXPECT_EQ(Count(first, "\x1b]P"), 2u) << first;
  // The digit after P is the ANSI number, 1 for red, followed by the colour in hexadecimal: DAC 42
  // is 170, or aa. After the change to 21 it is 85, or 55.
  EXPECT_NE(first.find("\x1b]P1aa0000"), std::string::npos);
  s.dac[AttributeDacEntry[4] * 3] = 21;
  EXPECT_EQ(f.Frame(s), "\x1b]P1550000");  // one palette entry, no cell
}

// One row of the table: query is what ProbeUseful must return for the same traits, checked apart
// from the mode.
struct ModeChoice {
  const char* name;
  TerminalTraits traits;
  ColourMode expected;
  bool query;
};

class ColourModeChoice : public ::testing::TestWithParam<ModeChoice> {};

TEST_P(ColourModeChoice, FollowsEnvironmentTerminfoAndAnswers) {
  EXPECT_EQ(ChooseColourMode(GetParam().traits), GetParam().expected);
  EXPECT_EQ(ProbeUseful(GetParam().traits), GetParam().query);
}

using Reply = ProbeReplies::Sgr;

// What a terminal is known as: TERM, COLORTERM and its terminfo entry's colours; the answers
// and surroundings are added with the functions below.
TerminalTraits Traits(std::string_view term, std::string_view colorTerm, int colours) {
  TerminalTraits t;
  t.term = term;
  t.colorTerm = colorTerm;
  // A value of -1 stands for no terminfo entry and differs from 0, an entry without colours: in
  // the table the first leads to Direct and the second to Basic16.
  t.terminfoColours = colours;
  return t;
}
// This and the functions below take the traits by value and return the altered copy, so that calls
// can be nested in a table row, each adding one fact to the result of the inner one.
TerminalTraits Rgb(TerminalTraits t) {
  t.terminfoDirect = true;
  return t;
}
TerminalTraits Sgr(TerminalTraits t, Reply reply) {
  t.replies.sgr = reply;
  return t;
}
TerminalTraits Named(TerminalTraits t, std::string_view name) {
  // Only the characters of the name are copied, with no terminator and no length check: the name
  // must fit the array, and the rest of it stays as Traits() left it.
  std::copy(name.begin(), name.end(), t.replies.name.begin());
  return t;
}
TerminalTraits Da2(TerminalTraits t, int kind) {
  t.replies.da2Kind = kind;
  return t;
}
TerminalTraits PaletteAnswered(TerminalTraits t) {
  t.replies.paletteAnswered = true;
  return t;
}
TerminalTraits InScreen(TerminalTraits t) {
  t.insideScreen = true;
  return t;
}
TerminalTraits InTmux(TerminalTraits t) {
  t.insideTmux = true;
  return t;
}

// The rows also fix which fact wins when several apply. A TERM of rxvt-unicode outweighs
// COLORTERM=truecolor, a known name or DA2 number outweighs the colour answer, and an answered
// palette is not used under tmux or screen. A refused query still gives Direct for a 256-colour
// entry, whereas no answer with 8 colours falls back to Basic16. Only the Linux console and the
// rows marked as inside screen expect no query.
const ModeChoice ModeChoices[] = {
    {"colorterm_truecolor", Traits("xterm", "truecolor", 8), ColourMode::Direct, true},
    {"colorterm_24bit", Traits("vt100", "24bit", 0), ColourMode::Direct, true},
    {"linux_console", Traits("linux", "", 8), ColourMode::LinuxPalette, false},
    {"terminfo_rgb", Rgb(Traits("xterm-direct", "", 16777216)), ColourMode::Direct, true},
    {"gnu_screen_256", InScreen(Traits("screen-256color", "", 256)), ColourMode::Indexed256, false},
    {"gnu_screen_default_term", InScreen(Traits("screen", "", 8)), ColourMode::Indexed256, false},
    {"answer_keeps_24bit", Sgr(Traits("xterm", "", 8), Reply::Direct), ColourMode::Direct, true},
    {"answer_converts_24bit", Sgr(Traits("xterm-256color", "", 256), Reply::Converted),
     ColourMode::Indexed256, true},
    {"answer_not_understood", Sgr(Traits("xterm-256color", "", 256), Reply::Refused),
     ColourMode::Direct, true},
    {"no_answer_256_entry", Traits("tmux-256color", "", 256), ColourMode::Direct, true},
    {"no_answer_no_entry", Traits("unknown", "", -1), ColourMode::Direct, true},
    {"no_answer_8_colours", Traits("xterm", "", 8), ColourMode::Basic16, true},
    {"no_answer_monochrome", Traits("vt100", "", 0), ColourMode::Basic16, true},
    // Terminals that draw 24-bit colour exactly get it, whatever their entry and answer say.
    {"mlterm_by_name", Named(Sgr(Traits("xterm", "", 8), Reply::Converted), "mlterm(3.9.3)"),
     ColourMode::Direct, true},
    {"mlterm_by_da2", Da2(Sgr(Traits("xterm", "", 8), Reply::Converted), 24), ColourMode::Direct,
     true},
    {"zutty_by_name", Named(Sgr(Traits("xterm", "", 8), Reply::Refused), "zutty 0.14"),
     ColourMode::Direct, true},
    {"xterm_by_da2", Da2(Traits("xterm", "", 8), 41), ColourMode::Direct, true},
    // rxvt-unicode approximates 24-bit colour badly; its 256 colours look right.
    {"rxvt_unicode_by_term", Traits("rxvt-unicode-256color", "truecolor", 256),
     ColourMode::Indexed256, true},
    {"rxvt_unicode_by_da2", Da2(Traits("rxvt-unicode", "", 88), 85), ColourMode::Indexed256, true},
    // The palette route where the terminal answers for its palette, except in a multiplexer.
    {"palette_answered", PaletteAnswered(Named(Traits("xterm-256color", "", 256), "XTerm(379)")),
     ColourMode::TerminalPalette, true},
    {"palette_answered_unknown", PaletteAnswered(Traits("xterm-256color", "", 256)),
     ColourMode::TerminalPalette, true},
    {"palette_answered_in_tmux", PaletteAnswered(InTmux(Traits("tmux-256color", "", 256))),
     ColourMode::Direct, true},
    {"palette_answered_by_screen", PaletteAnswered(Named(Traits("screen", "", 8), "screen")),
     ColourMode::Indexed256, true},
};

// GoogleTest builds the test names from these strings, so each must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ColourModeChoice, ::testing::ValuesIn(ModeChoices),
                         [](const auto& info) { return std::string(info.param.name); });

// A compiled terminfo entry with `colours` and the given extended boolean names.
std::vector<std::uint8_t> Terminfo(int colours, bool wide, std::vector<std::string> extNames) {
  std::vector<std::uint8_t> d;
  // Appends the low 16 bits, low byte first, as the format stores them; -1 becomes FF FF, the mark
  // of an absent number.
  auto word = [&](int v) {
    d.push_back(static_cast<std::uint8_t>(v & 0xFF));
    d.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  };
  const std::string names = "test|a test terminal";
  // The leading zeros make these octal. The magic number tells the parser whether numbers take two
  // bytes (0432) or four (01036).
  word(wide ? 01036 : 0432);
  // The header gives the size of the names with their closing zero byte, hence the 1 added here
  // and the zero pushed after the names.
  word(static_cast<int>(names.size() + 1));
  word(1);   // booleans
  word(14);  // numbers, colors is the 14th
  word(0);
  word(0);
  d.insert(d.end(), names.begin(), names.end());
  d.push_back(0);
  d.push_back(1);
  // Numbers must start at an even offset, so a zero byte is added when names and booleans end on
  // an odd one.
  if (d.size() % 2) d.push_back(0);
  for (int i = 0; i < 14; ++i) {
    int v = i == 13 ? colours : -1;
    word(v);
    // The upper half of a four-byte number. 16777216 is 0x1000000, whose lower half is 0, so the
    // count would be lost without this word; an absent number needs both halves at -1.
    if (wide) word(v < 0 ? -1 : v >> 16);
  }
  // The extended part follows only when there are names. Its header has five words: the counts of
  // booleans, numbers and strings, the number of items in the string table, and the table's size
  // in bytes.
  if (!extNames.empty()) {
    std::string table;
    for (const std::string& n : extNames) table += n + '\0';
    word(static_cast<int>(extNames.size()));
    word(0);
    word(0);
    word(static_cast<int>(extNames.size()));
    word(static_cast<int>(table.size()));
    for (std::size_t i = 0; i < extNames.size(); ++i) d.push_back(1);
    // The offsets are words and need an even start again: the single boolean of RGB calls for a
    // padding byte, the two of AX and Tc do not.
    if (d.size() % 2) d.push_back(0);
    int offset = 0;
    for (const std::string& n : extNames) {
      word(offset);
      // Each name starts after the previous one and its zero byte, so AX and Tc lie at 0 and 3 in
      // a table of 6 bytes.
      offset += static_cast<int>(n.size() + 1);
    }
    d.insert(d.end(), table.begin(), table.end());
  }
  return d;
}

TEST(Terminfo, ReadsColoursAndDirectColourCapability) {
  struct Case {
    int colours;
    bool wide;
    std::vector<std::string> ext;
    bool direct;
  };
  const Case cases[] = {
      {256, false, {}, false},
      {8, false, {"AX", "XT"}, false},
      {256, false, {"AX", "Tc"}, true},
      {16777216, true, {"RGB"}, true},
  };
  // The 8-colour case has extended names that do not mean direct colour, so their mere presence
  // must not set the flag. In the third case Tc comes second, which also checks that its offset is
  // followed.
  for (const Case& c : cases) {
    std::vector<std::uint8_t> data = Terminfo(c.colours, c.wide, c.ext);
    TerminfoEntry entry;
    ASSERT_TRUE(ParseTerminfo(data, entry));
    EXPECT_EQ(entry.colours, c.colours);
    EXPECT_EQ(entry.direct, c.direct) << c.colours;
  }
  // One byte longer than the 12-byte header, so it is not too short for one; its first word,
  // 0x0201, is neither of the two magic numbers.
  const std::uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  TerminfoEntry entry;
  EXPECT_FALSE(ParseTerminfo(garbage, entry));
}

// A still screen through a short window: the fewest parts that cover its rows, shown top first
// in equal shares of the still steps, the last one ending on the last row in use.
struct StillWindowCase {
  // Tops count from 0, so a top of 18 means that the window begins at row 19.
  const char* name;
  int contentRows;
  int viewRows;
  std::vector<int> topAtStep;  // for steps 0 to StillSteps
};

class StillWindow : public ::testing::TestWithParam<StillWindowCase> {};

TEST_P(StillWindow, ShowsEveryRowInTurn) {
  const StillWindowCase& c = GetParam();
  // This must stop the test, because the loop below indexes topAtStep with every step up to
  // StillSteps.
  ASSERT_EQ(c.topAtStep.size(), static_cast<std::size_t>(StillSteps + 1));
  std::vector<bool> seen(static_cast<std::size_t>(c.contentRows), false);
  for (int step = 0; step <= StillSteps; ++step) {
    const int top = StillWindowTop(step, c.contentRows, c.viewRows);
    EXPECT_EQ(top, c.topAtStep[static_cast<std::size_t>(step)]) << "step " << step;
    // The bound keeps the index inside seen when a window reaches past the last row of the
    // content.
    for (int row = top; row < std::min(top + c.viewRows, c.contentRows); ++row) {
      seen[static_cast<std::size_t>(row)] = true;
    }
  }
  for (int row = 0; row < c.contentRows; ++row) {
    EXPECT_TRUE(seen[static_cast<std::size_t>(row)]) << "row " << row + 1;
  }
}

// 42 rows through 12 need four parts, each held for 3 of the 12 steps. The last top is 42 - 12 =
// 30 and the others are spread evenly, 0, 10, 20, so neighbouring parts overlap by two rows. Step
// 12 would begin a fifth part and stays on the last one instead.
const StillWindowCase StillWindowCases[] = {
    {"title_on_24_rows", 42, 24, {0, 0, 0, 0, 0, 0, 18, 18, 18, 18, 18, 18, 18}},
    {"title_on_25_rows", 42, 25, {0, 0, 0, 0, 0, 0, 17, 17, 17, 17, 17, 17, 17}},
    {"title_on_12_rows", 42, 12, {0, 0, 0, 10, 10, 10, 20, 20, 20, 30, 30, 30, 30}},
    {"closing_on_12_rows", 22, 12, {0, 0, 0, 0, 0, 0, 10, 10, 10, 10, 10, 10, 10}},
    {"title_on_42_rows", 42, 42, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Table, StillWindow, ::testing::ValuesIn(StillWindowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// FitWindow follows the cursor on a screen with a field, and the still step on one without.
TEST(StillWindowFit, StillStepWinsOverTheCursorOnlyWhileTheScreenIsHeld) {
  ScreenState state{};
  state.rows = 50;
  state.cursorRow = 1;
  state.cursorColumn = 1;
  // The cursor on row 1 would ask for the top of the screen, so only the still step can move the
  // window down. At the last step, 24 rows from top 18 end on row 42, not on row 50 of the state.
  state.stillStep = StillSteps;
  FrameView view;
  int top = 0;
  FitWindow(view, state, 24, top);
  EXPECT_EQ(view.top, 18);
  EXPECT_EQ(view.rows, 24);
  // A step of -1 means that the screen is not being held, which hands the window back to the
  // cursor.
  state.stillStep = -1;
  FitWindow(view, state, 24, top);
  EXPECT_EQ(view.top, 0) << "back to the cursor on row 1";
}

}  // namespace
