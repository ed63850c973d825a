// A telnet caller's terminal and keys: code page 437 read as a BBS terminal reads it, the faults
// it keeps watch for, the answers SyncTERM gives, and the keys each client sends.
#include "tests/support/caller_terminal.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/harness/caller_keys.h"

namespace {

// An emulator and the caller's terminal that feeds it, each with an answer sink of its own, so a
// test can tell which of the two answered a query. Both sinks capture `this`, so the object has to
// stay where it was built.
struct Terminal {
  explicit Terminal(bool cp437, QueryAnswers answers = QueryAnswers::Nothing) {
    ScreenOptions options;
    options.palette = VgaPalette();
    options.boldIsBright = cp437;
    screen.Reset(options);
    screen.SetAnswerSink([this](std::string_view answer) { emulatorAnswers += answer; });
    terminal = std::make_unique<CallerTerminal>(
        screen, cp437, answers, [this](std::string_view answer) { ownAnswers += answer; });
  }
  ScreenEmulator screen;
  std::unique_ptr<CallerTerminal> terminal;
  std::string emulatorAnswers;
  std::string ownAnswers;
};

struct ReadCase {
  const char* name;
  std::string_view bytes;
  const char* row1;  // as RowText gives it
};

// googletest finds PrintTo by argument-dependent lookup, so it must sit in the type's namespace; a
// failing case then prints as its name, not as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

// The literal with 0x82 is split because b, e and c are hex digits and would be read as part of
// the escape. The NUL case gives its length, 3, since a view of a bare literal ends at the first
// NUL. In the backspace case two steps back reach the B, x replaces it, and after the carriage
// return Z replaces the A.
constexpr ReadCase ReadCases[] = {
    {"ControlRangePictures", "\x1e\x1f\x19\x01\x7f", "\u25B2\u25BC\u2193\u263A\u2302"},
    {"HighBytes",
     "Qu\x82"
     "bec \xfa\xdb\xb0",
     "Qu\u00E9bec \u00B7\u2588\u2591"},
    {"NulShowsNothing", {"A\0B", 3}, "AB"},
    {"BackspaceAndCarriageReturnAct", "ABC\b\bx\rZ", "ZxC"},
    {"SequencesPassWhole", "\x1b[2CA\x1b[1;37m\x82", "  A\u00E9"},
};

class CodePage437 : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CodePage437, BbsTerminalShowsTheGlyphs) {
  Terminal t(true);
  t.terminal->Take(GetParam().bytes);
  EXPECT_EQ(t.screen.RowText(1), GetParam().row1);
  EXPECT_TRUE(t.terminal->Faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, CodePage437, ::testing::ValuesIn(ReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return std::string(info.param.name);
                         });

// Bold with colour 7 gives full white, and the 0 in the next sequence drops bold again, so blue
// stays at 0xAA. Byte 0x07 has a picture in code page 437 too, but here it has to ring.
TEST(CallerTerminal, BoldIsBrightAndBellRingsInABbsTerminal) {
  Terminal t(true);
  t.terminal->Take("\x1b[0;1;37mW\x1b[0;34mB\x07");
  EXPECT_EQ(t.screen.Cell(1, 1).fg, (Rgb{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(t.screen.Cell(2, 1).fg, (Rgb{0x00, 0x00, 0xAA}));
  EXPECT_EQ(t.screen.Bells(), 1);
}

// Split anywhere, the bytes read the same.
TEST(CallerTerminal, BytesSplitAnywhereReadTheSame) {
  // The glyphs start at row 3, column 5, so X lands in column 7. OSC 4 first redefines colour 1,
  // which SGR 31 then selects, hence 10/20/30 in cell (7, 3).
  const std::string bytes = "\x1b[3;5H\x1e\x1f\x1b]4;1;rgb:10/20/30\x1b\\\x1b[31mX\x82";
  // Runs up to and including size(), so the first and last rounds hand over one empty piece;
  // between them the cut also falls between the ESC and the backslash that end the OSC.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    Terminal t(true);
    t.terminal->Take(bytes.substr(0, cut));
    t.terminal->Take(bytes.substr(cut));
    EXPECT_EQ(t.screen.RowText(3), "    \u25B2\u25BCX\u00E9") << "cut at " << cut;
    EXPECT_EQ(t.screen.Cell(7, 3).fg, (Rgb{0x10, 0x20, 0x30})) << "cut at " << cut;
  }
}

struct FaultCase {
  const char* name;
  std::string bytes;
  bool fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

// On 25 rows of 80, 2000 characters from home fill the screen and 1999 stop one short. Eleven from
// column 70 cover 70 to 80; 160 from row 24 fill that row and wrap over the whole of row 25.
// Colour 12 in the 256-colour form counts although it is below 16: the form is the fault.
const FaultCase FaultCases[] = {
    {"LastCellOfTheBottomRow", "\x1b[25;80HX", true},
    {"CellLeftOfIt", "\x1b[25;79HX", false},
    {"WholeScreenFromHome", std::string(2000, 'x'), true},
    {"AllButTheLastCell", std::string(1999, 'x'), false},
    {"RunIntoItAlongTheBottomRow", "\x1b[25;70H" + std::string(11, 'x'), true},
    {"RowAboveWrapsOntoIt", "\x1b[24;1H" + std::string(160, 'x'), true},
    {"EraseIsNoWrite", "\x1b[25;80H\x1b[K\x1b[2J", false},
    {"AlternateScreen", "\x1b[?1049h", true},
    {"Colour256", "\x1b[38;5;12mx", true},
    {"AixtermBright", "\x1b[1;93mx", true},
    {"SixteenColours", "\x1b[0;1;5;33;44mx", false},
};

class BbsFault : public ::testing::TestWithParam<FaultCase> {};

// Faults are compared as present or absent, not by their text. The same bytes then go to an xterm,
// which must report none even for the rows marked true.
TEST_P(BbsFault, SeenByABbsTerminalOnly) {
  Terminal bbs(true);
  bbs.terminal->Take(GetParam().bytes);
  EXPECT_EQ(!bbs.terminal->Faults().empty(), GetParam().fault);
  Terminal xterm(false, QueryAnswers::Xterm);
  xterm.terminal->Take(GetParam().bytes);
  EXPECT_TRUE(xterm.terminal->Faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, BbsFault, ::testing::ValuesIn(FaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

struct AnswerCase {
  const char* name;
  QueryAnswers answers;
  const char* ownAnswers;        // SyncTERM's, given by the caller's terminal
  bool cursorReport;             // the emulator answered the cursor report
  bool deviceAttributesByVterm;  // the emulator answered DA1
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr AnswerCase AnswerCases[] = {
    {"SyncTermPalette", QueryAnswers::SyncTermPalette,
     "\x1b[<0;1;2;3;4;5;6;7;8c\x1b[=67;84;101;114;109;1;332c", true, false},
    {"SyncTermTextConsole", QueryAnswers::SyncTermTextConsole,
     "\x1b[<0;7c\x1b[=67;84;101;114;109;1;332c", true, false},
    {"CursorReportsOnly", QueryAnswers::CursorReportsOnly, "", true, false},
    {"Nothing", QueryAnswers::Nothing, "", false, false},
    {"Xterm", QueryAnswers::Xterm, "", true, true},
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, AsTheClientAnswers) {
  Terminal t(GetParam().answers != QueryAnswers::Xterm, GetParam().answers);
  // The move to 255;255 is held to the screen's corner, so the cursor report reads 25;80. The last
  // query, for palette colour 1, must draw nothing from the caller's own terminal, since
  // ownAnswers is compared whole.
  t.terminal->Take("\x1b[<c\x1b[c\x1b[255;255H\x1b[6n\x1b]4;1;?\x1b\\");
  EXPECT_EQ(t.ownAnswers, GetParam().ownAnswers);
  EXPECT_EQ(t.emulatorAnswers.find("\x1b[25;80R") != std::string::npos, GetParam().cursorReport)
      << t.emulatorAnswers;
  EXPECT_EQ(t.emulatorAnswers.find("\x1b[?") != std::string::npos,
            GetParam().deviceAttributesByVterm)
      << t.emulatorAnswers;
}

INSTANTIATE_TEST_SUITE_P(Table, Answers, ::testing::ValuesIn(AnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                           return std::string(info.param.name);
                         });

struct KeysCase {
  const char* name;
  const char* xterm;
  KeySet set;
  std::string_view enter;
  std::string_view sent;
};

void PrintTo(const KeysCase& c, std::ostream* os) {
  *os << c.name;
}

// For a BBS client 0x7F becomes 0x08 while xterm's Delete sequence becomes 0x7F, so one result
// must not be translated again. The accented letter goes in as two UTF-8 bytes and comes out as
// the single byte 0x82.
constexpr KeysCase KeysCases[] = {
    {"BbsEditingKeys", "\x7f\x1b[3~\x1b[2~\x1b[H\x1b[F\x1b[5~\x1b[6~", KeySet::Bbs, "\r",
     "\x08\x7f\x1b[@\x1b[H\x1b[K\x1b[V\x1b[U"},
    {"BbsArrowsInBothModes", "\x1b[A\x1bOB\x1b[C\x1bOD", KeySet::Bbs, "\r",
     "\x1b[A\x1b[B\x1b[C\x1b[D"},
    {"BbsLetterAsItsCodePageByte", "Montr\u00E9al", KeySet::Bbs, "\r",
     "Montr\x82"
     "al"},
    {"BbsEnterWithoutBinary", "a\rb\r", KeySet::Bbs, "\r\n", "a\r\nb\r\n"},
    {"XtermAsTyped", "\x7f\x1b[2~Montr\u00E9al", KeySet::Xterm, "\r", "\x7f\x1b[2~Montr\u00E9al"},
    {"XtermEnterAsCrNul", "\r", KeySet::Xterm, {"\r\0", 2}, {"\r\0", 2}},
};

class Keys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(Keys, SentAsTheClientSendsThem) {
  EXPECT_EQ(CallerKeys(GetParam().xterm, GetParam().set, GetParam().enter), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Table, Keys, ::testing::ValuesIn(KeysCases),
                         [](const ::testing::TestParamInfo<KeysCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
