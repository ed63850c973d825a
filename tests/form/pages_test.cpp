#include "form/pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "form/answers.h"
#include "screen/console.h"
#include "screen/fader.h"
#include "screen/images.h"
#include "screen/test_backend.h"

namespace {

// Thrown out of the key read when the script has run dry, so that a page which reads more
// fields than the test typed for fails instead of waiting for ever.
struct OutOfKeys {};

// An answer as text: a string as typed, a flag as "Y" or "N", a block's lines joined by "|".
template <std::size_t N>
std::string Stored(const ShortString<N>& text) {
  return std::string(text.View());
}
std::string Stored(Flag flag) {
  return flag == 1 ? "Y" : flag == 0 ? "N" : "flag " + std::to_string(flag);
}
template <std::size_t N, std::size_t K>
std::string Stored(const std::array<ShortString<N>, K>& lines) {
  std::string joined;
  for (std::size_t k = 0; k < K; ++k) joined += (k > 0 ? "|" : "") + Stored(lines[k]);
  return joined;
}

using Getter = std::string (*)(const ApplicantAnswers&);
#define STORED(path) [](const ApplicantAnswers& a) { return Stored(a.path); }

// One field of a page after a pass: the keys typed into it, what its cells show from
// (column, row) ('?' marks a cell of the page image between typed groups, not checked), and
// what its destination holds. A skipped field gets no keys, keeps the cells the page image drew
// and holds `empty`.
struct Answer {
  int column;
  int row;
  std::string keys;
  std::string shown;
  std::string stored;
  std::string empty;
  Getter field;  // null: a screen check only
  bool read = true;
};

Answer Text(int column, int row, const std::string& text, Getter field) {
  return {column, row, text + "\r", text, text, "", field};
}
// Phone and date groups are typed without Enter; the page image's ")", "-" or "/" stand between.
Answer Phone(int column, int row, const std::string& ten, Getter field) {
  const std::string shown = ten.substr(0, 3) + "?" + ten.substr(3, 3) + "?" + ten.substr(6);
  return {column, row, ten, shown, ten, "", field};
}
Answer Date(int column, int row, const std::string& six, Getter field) {
  const std::string shown = six.substr(0, 2) + "?" + six.substr(2, 2) + "?" + six.substr(4);
  return {column, row, six, shown, six, "", field};
}
Answer YesNo(int column, int row, bool yes, Getter field) {
  return {column, row, yes ? "y" : "N", yes ? "Yeah" : "Nope", yes ? "Y" : "N", "N", field};
}
Answer Sex(int column, int row, bool male, Getter field) {
  const std::string shown = male ? "\xFAMale\xFA" : "Female";
  return {column, row, male ? "M" : "f", shown, male ? "Y" : "N", "N", field};
}
// A comment that ends on the first line of a block of `lines` lines.
Answer Memo(int column, int row, const std::string& text, int lines, Getter field) {
  std::string others(static_cast<std::size_t>(lines - 1), '|');
  return {column, row, text + "\r", text, text + others, others, field};
}
Answer Shows(int column, int row, const std::string& shown) {
  return {column, row, "", shown, "", "", nullptr};
}
Answer ReadIf(bool read, Answer answer) {
  if (!read) {
    answer.read = false;
    answer.keys.clear();
  }
  return answer;
}

// The answers of one pass over a page.
struct Pass {
  unsigned conditions;  // bit i: the answer to the page's i-th governing question
  int pattern;          // the other yes/no question k answers bit `pattern` of k + 1
  char tag;             // ends every typed text, so that two passes differ
  bool Condition(int i) const { return ((conditions >> i) & 1u) != 0; }
  // Over patterns 0 to 3 any two of the first fifteen questions differ at least once, so a
  // swapped destination shows.
  bool Yes(int k) const { return (((k + 1) >> pattern) & 1) != 0; }
  std::string Tagged(std::string_view text) const { return std::string(text) + tag; }
};

// The pages' fields in reading order, as each page lists them.
std::vector<Answer> PageOne(const Pass& p) {
  const bool groups = p.Condition(0);
  const bool workBbs = p.Condition(1);
  return {
      Text(21, 8, p.Tagged("Zero Cool"), STORED(personalInfo.handle)),
      Text(21, 9, p.Tagged("Crash Override, Acid Burn"), STORED(personalInfo.otherHandles)),
      Text(21, 10, p.Tagged("Dade Murphy"), STORED(personalInfo.realName)),
      Text(21, 11, p.Tagged("Toronto"), STORED(personalInfo.city)),
      Text(21, 12, p.Tagged("Ontario"), STORED(personalInfo.provinceState)),
      Text(21, 13, p.Tagged("Canada"), STORED(personalInfo.country)),
      Phone(22, 14, p.Tagged("416555010"), STORED(personalInfo.voicePhone)),
      Phone(51, 14, p.Tagged("905555020"), STORED(personalInfo.vmbPhone)),
      Phone(22, 15, p.Tagged("519555030"), STORED(personalInfo.dataPhone)),
      Phone(51, 15, p.Tagged("613555040"), STORED(personalInfo.pagerPhone)),
      Text(21, 16, p.Tagged("Evenings after nine"), STORED(personalInfo.bestTimeToCall)),
      Date(21, 17, p.Tagged("07117"), STORED(personalInfo.birthDate)),
      Text(21, 18, p.Tagged("1"), STORED(personalInfo.age)),
      Sex(21, 19, p.Yes(0), STORED(personalInfo.isMale)),
      YesNo(30, 20, groups, STORED(personalInfo.inOtherGroups)),
      ReadIf(groups, Text(30, 21, p.Tagged("NuKE, Razor"), STORED(personalInfo.groupNames))),
      ReadIf(groups, Text(30, 22, p.Tagged("Courier, coder"), STORED(personalInfo.groupJobs))),
      YesNo(21, 37, p.Yes(1), STORED(jobInterests.wantsProgramming)),
      YesNo(44, 37, p.Yes(2), STORED(jobInterests.wantsDrawAnsi)),
      YesNo(74, 37, p.Yes(3), STORED(jobInterests.wantsPhreak)),
      YesNo(21, 38, p.Yes(4), STORED(jobInterests.wantsHackBbs)),
      YesNo(44, 38, p.Yes(5), STORED(jobInterests.wantsDrawVga)),
      YesNo(74, 38, p.Yes(6), STORED(jobInterests.supportsPiracy)),
      YesNo(21, 39, workBbs, STORED(jobInterests.wantsWorkBbsSoftware)),
      YesNo(44, 39, p.Yes(7), STORED(jobInterests.wantsWarez)),
      ReadIf(workBbs,
             Text(33, 40, p.Tagged("Renegade, Telegard"), STORED(jobInterests.bbsSoftwareKnown))),
  };
}

std::vector<Answer> PageTwo(const Pass& p) {
  // A comment that fills its first line: the word typed into the line's last cell moves on to
  // the second line, the first keeping the blank where it was cut.
  std::string words;
  for (int i = 0; i < 13; ++i) words += "abcd ";
  const std::string carried = p.Tagged("efghi");
  return {
      Text(5, 13, p.Tagged("Demon Roach"), STORED(boardAccess.boards[0].name)),
      Phone(24, 13, p.Tagged("416555111"), STORED(boardAccess.boards[0].phone)),
      Text(39, 13, p.Tagged("Sysop"), STORED(boardAccess.boards[0].access)),
      Text(49, 13, p.Tagged("Home board"), STORED(boardAccess.boards[0].comments)),
      Text(5, 14, p.Tagged("Pirates Cove"), STORED(boardAccess.boards[1].name)),
      Phone(24, 14, p.Tagged("416555222"), STORED(boardAccess.boards[1].phone)),
      Text(39, 14, p.Tagged("CoSys"), STORED(boardAccess.boards[1].access)),
      Text(49, 14, p.Tagged("Warez only"), STORED(boardAccess.boards[1].comments)),
      Text(5, 15, p.Tagged("Nuke HQ"), STORED(boardAccess.boards[2].name)),
      Phone(24, 15, p.Tagged("905555333"), STORED(boardAccess.boards[2].phone)),
      Text(39, 15, p.Tagged("Elite"), STORED(boardAccess.boards[2].access)),
      Text(49, 15, p.Tagged("Slow at night"), STORED(boardAccess.boards[2].comments)),
      Text(5, 16, p.Tagged("Toxic Shock"), STORED(boardAccess.boards[3].name)),
      Phone(24, 16, p.Tagged("519555444"), STORED(boardAccess.boards[3].phone)),
      Text(39, 16, p.Tagged("User"), STORED(boardAccess.boards[3].access)),
      Text(49, 16, p.Tagged("New board"), STORED(boardAccess.boards[3].comments)),
      Text(5, 17, p.Tagged("Grim Reaper"), STORED(boardAccess.boards[4].name)),
      Phone(24, 17, p.Tagged("613555555"), STORED(boardAccess.boards[4].phone)),
      Text(39, 17, p.Tagged("Lvl 9"), STORED(boardAccess.boards[4].access)),
      Text(49, 17, p.Tagged("Ratio board"), STORED(boardAccess.boards[4].comments)),
      YesNo(34, 19, p.Yes(0), STORED(boardAccess.sharesAccounts)),
      Text(5, 23, p.Tagged("Phantom Phreak"), STORED(boardAccess.vouchers[0])),
      Text(31, 23, p.Tagged("Lord Nikon"), STORED(boardAccess.vouchers[1])),
      Text(57, 23, p.Tagged("Cereal Killer"), STORED(boardAccess.vouchers[2])),
      Text(31, 31, p.Tagged("Daily"), STORED(phreakingInfo.codesSpeed)),
      Text(38, 32, p.Tagged("Three years"), STORED(phreakingInfo.phreakingSince)),
      Text(38, 33, p.Tagged("Meridian, DMS-100"), STORED(phreakingInfo.systemsHacked)),
      Text(47, 34, p.Tagged("US/Overseas"), STORED(phreakingInfo.phreakReach)),
      YesNo(38, 35, p.Yes(1), STORED(phreakingInfo.sharesCodes)),
      YesNo(38, 36, p.Yes(2), STORED(phreakingInfo.hacksOwnCodes)),
      YesNo(38, 37, p.Yes(3), STORED(phreakingInfo.usesCallingCards)),
      YesNo(49, 38, p.Yes(4), STORED(phreakingInfo.steadySupply)),
      {13, 39, words + carried + "\r", words + " ", words + "|" + carried, "|",
       [](const ApplicantAnswers& a) {
         return Stored(a.phreakingInfo.commentLine1) + "|" + Stored(a.phreakingInfo.commentLine2);
       }},
      Shows(3, 40, carried),
  };
}

std::vector<Answer> PageThree(const Pass& p) {
  const bool hack = p.Condition(0);
  return {
      Text(35, 9, p.Tagged("Two years"), STORED(cardingInfo.cardingSince)),
      Text(35, 10, p.Tagged("Weekly"), STORED(cardingInfo.cardFrequency)),
      YesNo(39, 11, p.Yes(0), STORED(cardingInfo.getsNamesAndExpiry)),
      YesNo(29, 12, p.Yes(1), STORED(cardingInfo.cardsMerchandise)),
      YesNo(29, 13, p.Yes(2), STORED(cardingInfo.hasDropSite)),
      Text(29, 14, p.Tagged("Phone cards"), STORED(cardingInfo.otherCarding)),
      Memo(13, 16, p.Tagged("Only gas cards"), 5, STORED(cardingInfo.comments)),
      YesNo(17, 25, hack, STORED(hackingInfo.canHack)),
      ReadIf(hack, YesNo(13, 29, p.Yes(3), STORED(hackingInfo.hacksRenegade))),
      ReadIf(hack, YesNo(32, 29, p.Yes(4), STORED(hackingInfo.hacksTelegard))),
      ReadIf(hack, YesNo(48, 29, p.Yes(5), STORED(hackingInfo.hacksWildcat))),
      ReadIf(hack, YesNo(66, 29, p.Yes(6), STORED(hackingInfo.hacksUnix))),
      ReadIf(hack, YesNo(13, 30, p.Yes(7), STORED(hackingInfo.hacksPcBoard))),
      ReadIf(hack, YesNo(32, 30, p.Yes(8), STORED(hackingInfo.hacksOblivion))),
      ReadIf(hack, YesNo(48, 30, p.Yes(9), STORED(hackingInfo.hacksWwiv))),
      ReadIf(hack, YesNo(66, 30, p.Yes(10), STORED(hackingInfo.hacksLansWans))),
      ReadIf(hack, Text(23, 31, p.Tagged("VAX/VMS, Primos"), STORED(hackingInfo.otherHacks))),
      ReadIf(hack, Text(37, 33, p.Tagged("4"), STORED(hackingInfo.systemsHackedCount))),
      ReadIf(hack, Text(37, 34, p.Tagged("Since 1991"), STORED(hackingInfo.hackingSince))),
      Memo(13, 36, p.Tagged("Mostly PBXes"), 5, STORED(hackingInfo.comments)),
  };
}

std::vector<Answer> PageFour(const Pass& p) {
  const bool ansi = p.Condition(0);
  const bool ascii = p.Condition(1);
  const bool vga = p.Condition(2);
  return {
      YesNo(34, 9, p.Yes(0), STORED(literatureInfo.doesReviews)),
      Text(34, 10, p.Tagged("Grade1"), STORED(literatureInfo.englishGrade)),
      Text(74, 10, p.Tagged("8"), STORED(literatureInfo.englishMark)),
      Memo(51, 11, p.Tagged("Quiet and keen"), 6, STORED(literatureInfo.description)),
      Memo(13, 18, p.Tagged("Reviews for two mags"), 5, STORED(literatureInfo.comments)),
      YesNo(30, 26, ansi, STORED(artInfo.drawsAnsi)),
      YesNo(45, 26, ascii, STORED(artInfo.drawsAscii)),
      YesNo(57, 26, vga, STORED(artInfo.drawsVga)),
      YesNo(76, 26, p.Yes(1), STORED(artInfo.drawsAnsiBombs)),
      ReadIf(ansi, Text(42, 27, p.Tagged("Three years"), STORED(artInfo.ansiSince))),
      ReadIf(ascii, Text(42, 28, p.Tagged("Two years"), STORED(artInfo.asciiSince))),
      ReadIf(vga, Text(42, 29, p.Tagged("One year"), STORED(artInfo.vgaSince))),
      ReadIf(ansi, Text(42, 30, p.Tagged("TheDraw"), STORED(artInfo.ansiProgram))),
      ReadIf(ascii, Text(42, 31, p.Tagged("Notepad"), STORED(artInfo.asciiProgram))),
      ReadIf(vga, Text(42, 32, p.Tagged("Deluxe Paint"), STORED(artInfo.vgaProgram))),
      ReadIf(ansi, Text(42, 33, p.Tagged("50"), STORED(artInfo.ansiLength))),
      ReadIf(ascii, Text(56, 33, p.Tagged("80"), STORED(artInfo.asciiLength))),
      ReadIf(vga, Text(42, 34, p.Tagged("320x200"), STORED(artInfo.vgaResolution))),
      Memo(13, 36, p.Tagged("Logos on request"), 5, STORED(artInfo.comments)),
  };
}

std::vector<Answer> PageFive(const Pass& p) {
  return {
      Text(44, 10, p.Tagged("27"), STORED(programmingInfo.escCode)),
      Text(3, 12, p.Tagged("Pascal 9, C 7, asm 6"), STORED(programmingInfo.languages)),
      Text(36, 13, p.Tagged("Quicksort"), STORED(programmingInfo.sortMethod)),
      Text(3, 15, p.Tagged("procedure Count(n: Word);"), STORED(programmingInfo.recursiveProc[0])),
      Text(3, 16, p.Tagged("begin if n > 0 then Count(n - 1);"),
           STORED(programmingInfo.recursiveProc[1])),
      Text(3, 17, p.Tagged("  WriteLn(n);"), STORED(programmingInfo.recursiveProc[2])),
      Text(3, 18, p.Tagged("end;"), STORED(programmingInfo.recursiveProc[3])),
      Text(46, 19, p.Tagged("13"), STORED(programmingInfo.graphicsMode)),
      Text(27, 20, p.Tagged("Video BIOS"), STORED(programmingInfo.int10hName)),
      Text(70, 20, p.Tagged("3C8h"), STORED(programmingInfo.vgaPort)),
      Text(3, 22, p.Tagged("mov ah,1; mov cx,2000h; int 10h"),
           STORED(programmingInfo.hideCursorCode)),
      YesNo(55, 23, p.Yes(0), STORED(programmingInfo.wroteDoors)),
      Memo(2, 31, p.Tagged("I code demos"), 9, STORED(finalComments.lines)),
  };
}

struct PageUnderTest {
  const char* name;
  PageId id;
  ScreenId screen;
  Cell first;    // where ShowPage leaves the cursor
  Cell closing;  // the "Is this page ok:" field
  std::vector<Answer> (*answers)(const Pass&);
  unsigned allConditions;  // every governing question answered Yes
  // The page's two sections, as a range of bytes of the record.
  std::size_t ownedBegin;
  std::size_t ownedEnd;
};

// clang-format off
const PageUnderTest PageI{"PageI", PageId::Page1, ScreenId::Page1, {21, 8}, {76, 42}, PageOne,
    0b11, offsetof(ApplicantAnswers, personalInfo), offsetof(ApplicantAnswers, boardAccess)};
const PageUnderTest PageII{"PageII", PageId::Page2, ScreenId::Page2, {5, 13}, {76, 42}, PageTwo,
    0, offsetof(ApplicantAnswers, boardAccess), offsetof(ApplicantAnswers, cardingInfo)};
const PageUnderTest PageIII{"PageIII", PageId::Page3, ScreenId::Page3, {35, 9}, {76, 42}, PageThree,
    0b1, offsetof(ApplicantAnswers, cardingInfo), offsetof(ApplicantAnswers, literatureInfo)};
const PageUnderTest PageIV{"PageIV", PageId::Page4, ScreenId::Page4, {34, 9}, {76, 42}, PageFour,
    0b111, offsetof(ApplicantAnswers, literatureInfo), offsetof(ApplicantAnswers, programmingInfo)};
const PageUnderTest PageV{"PageV", PageId::Page5, ScreenId::Page5, {44, 10}, {76, 41}, PageFive,
    0, offsetof(ApplicantAnswers, programmingInfo), sizeof(ApplicantAnswers)};
// clang-format on

const std::array<const PageUnderTest*, 5> AllPages = {&PageI, &PageII, &PageIII, &PageIV, &PageV};

std::string PageName(const ::testing::TestParamInfo<const PageUnderTest*>& info) {
  return info.param->name;
}

std::string KeysOf(const std::vector<Answer>& answers) {
  std::string keys;
  for (const Answer& a : answers) keys += a.keys;
  return keys;
}

bool IsBlack(const DacPalette& dac) {
  return std::all_of(dac.begin(), dac.end(), [](std::uint8_t c) { return c == 0; });
}

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.onOutOfKeys = [] { throw OutOfKeys{}; };
    ConsoleStart(backend);
    SetTextMode(TextMode::Text80x50);
    InitPalette();
    ClearAllAnswers(record);
  }

  // What the driver does before a page: the page shown while black, the palette faded in.
  void Show(const PageUnderTest& page) {
    FadeOut(0);
    ShowPage(page.id);
    FadeIn(30);
    drawn = ConsoleState().cells;
  }

  // Runs the page over the keys typed so far; false if it wanted more.
  bool Run(const PageUnderTest& page) {
    try {
      RunPage(page.id, record);
    } catch (const OutOfKeys&) {
      return false;
    }
    return true;
  }

  // The screen and the record hold the answers of one pass, and the closing field says Yeah.
  void ExpectAnswers(const PageUnderTest& page, const std::vector<Answer>& answers) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(testing::Message() << "field at (" << a.column << "," << a.row << ")");
      const int width = static_cast<int>(a.shown.size());
      if (a.read) {
        std::string cells = ScreenText(a.column, a.row, width);
        for (std::size_t i = 0; i < cells.size(); ++i) {
          if (a.shown[i] == '?') cells[i] = '?';
        }
        EXPECT_EQ(cells, a.shown);
      } else {
        EXPECT_TRUE(CellsAsDrawn(a.column, a.row, width)) << "a skipped field's cells changed";
      }
      if (a.field != nullptr) {
        EXPECT_EQ(a.field(record), a.read ? a.stored : a.empty);
      }
    }
    EXPECT_EQ(ScreenText(page.closing.column, page.closing.row, 4), "Yeah");
  }

  bool CellsAsDrawn(int column, int row, int width) const {
    const std::size_t at = CellOffset(column, row);
    const std::size_t bytes = static_cast<std::size_t>(width) * 2;
    return std::equal(drawn.begin() + at, drawn.begin() + at + bytes,
                      ConsoleState().cells.begin() + at);
  }

  TestBackend backend;
  ApplicantAnswers record{};
  std::array<std::uint8_t, TextCellBytes> drawn{};  // the cells right after the page was drawn
};

struct PassCase {
  const char* name;
  const PageUnderTest* page;
  Pass pass;
};

void PrintTo(const PassCase& c, std::ostream* os) {
  *os << c.name;
}

class PagePassTest : public PageTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PagePassTest, ShowsAndStoresEveryAnswerInItsFieldAndSkipsWhatItsFlagsRuleOut) {
  const PageUnderTest& page = *GetParam().page;
  const std::vector<Answer> answers = page.answers(GetParam().pass);
  Show(page);
  backend.Type(KeysOf(answers) + "y");
  ASSERT_TRUE(Run(page)) << "the page read more fields than were answered";
  EXPECT_EQ(backend.KeysLeft(), 0u);
  ExpectAnswers(page, answers);
  // Confirmed: the page stays on the screen, fully lit.
  EXPECT_EQ(backend.paletteWrites.back().dac, SavedPalette());
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PagePassTest,
    ::testing::Values(PassCase{"PageIGroupsAndBbsSoftware", &PageI, {0b11, 0, 'a'}},
                      PassCase{"PageINoGroupsNoBbsSoftware", &PageI, {0b00, 1, 'b'}},
                      PassCase{"PageIGroupsOnly", &PageI, {0b01, 2, 'c'}},
                      PassCase{"PageIBbsSoftwareOnly", &PageI, {0b10, 3, 'd'}},
                      PassCase{"PageIIPattern0", &PageII, {0, 0, 'a'}},
                      PassCase{"PageIIPattern1", &PageII, {0, 1, 'b'}},
                      PassCase{"PageIIPattern2", &PageII, {0, 2, 'c'}},
                      PassCase{"PageIIICanHackPattern0", &PageIII, {1, 0, 'a'}},
                      PassCase{"PageIIICanHackPattern1", &PageIII, {1, 1, 'b'}},
                      PassCase{"PageIIICanHackPattern2", &PageIII, {1, 2, 'c'}},
                      PassCase{"PageIIICanHackPattern3", &PageIII, {1, 3, 'd'}},
                      PassCase{"PageIIICannotHack", &PageIII, {0, 0, 'e'}},
                      PassCase{"PageIVNoArt", &PageIV, {0b000, 0, 'a'}},
                      PassCase{"PageIVAnsiOnly", &PageIV, {0b001, 1, 'b'}},
                      PassCase{"PageIVAsciiOnly", &PageIV, {0b010, 0, 'c'}},
                      PassCase{"PageIVVgaOnly", &PageIV, {0b100, 1, 'd'}},
                      PassCase{"PageIVAllArt", &PageIV, {0b111, 0, 'e'}},
                      PassCase{"PageVWroteDoors", &PageV, {0, 0, 'a'}},
                      PassCase{"PageVNoDoors", &PageV, {0, 1, 'b'}}),
    [](const auto& info) { return std::string(info.param.name); });

// A text field filled to its reader's maximum: one more key is refused. On page IV the
// follow-up fields drawn 21 cells wide take 22 characters, the last one on the closing "]".
struct Maximum {
  int column;
  int row;
  int maximum;
};

struct MaximaCase {
  const char* name;
  const PageUnderTest* page;
  std::vector<Maximum> fields;
};

void PrintTo(const MaximaCase& c, std::ostream* os) {
  *os << c.name;
}

class PageMaximaTest : public PageTest, public ::testing::WithParamInterface<MaximaCase> {};

TEST_P(PageMaximaTest, TextFieldsTakeTheirMaximumAndRefuseOneKeyMore) {
  const PageUnderTest& page = *GetParam().page;
  std::vector<Answer> answers = page.answers(Pass{page.allConditions, 0, 'a'});
  char next = 'A';
  for (const Maximum& m : GetParam().fields) {
    SCOPED_TRACE(testing::Message() << "field at (" << m.column << "," << m.row << ")");
    const auto answer = std::find_if(answers.begin(), answers.end(), [&](const Answer& a) {
      return a.column == m.column && a.row == m.row;
    });
    ASSERT_NE(answer, answers.end());
    std::string full;
    for (int i = 0; i < m.maximum; ++i) {
      full += next;
      next = next == 'Z' ? 'a' : next == 'z' ? 'A' : static_cast<char>(next + 1);
    }
    answer->keys = full + "+\r";
    answer->shown = full;
    answer->stored = full;
  }
  Show(page);
  backend.Type(KeysOf(answers) + "y");
  ASSERT_TRUE(Run(page)) << "the page read more fields than were answered";
  EXPECT_EQ(backend.KeysLeft(), 0u);
  ExpectAnswers(page, answers);
}

// Every text field of pages IV and V with its reader's maximum, by position.
const std::vector<Maximum> PageFourMaxima = {
    {34, 10, 7},  {74, 10, 3},  {42, 27, 22}, {42, 28, 22}, {42, 29, 22}, {42, 30, 22},
    {42, 31, 22}, {42, 32, 22}, {42, 33, 3},  {56, 33, 3},  {42, 34, 22},
};
const std::vector<Maximum> PageFiveMaxima = {
    {44, 10, 3}, {3, 12, 76}, {36, 13, 22}, {3, 15, 76}, {3, 16, 76}, {3, 17, 76},
    {3, 18, 76}, {46, 19, 3}, {27, 20, 11}, {70, 20, 9}, {3, 22, 76},
};

INSTANTIATE_TEST_SUITE_P(Pages, PageMaximaTest,
                         ::testing::Values(MaximaCase{"PageIV", &PageIV, PageFourMaxima},
                                           MaximaCase{"PageV", &PageV, PageFiveMaxima}),
                         [](const auto& info) { return std::string(info.param.name); });

class PageCycleTest : public PageTest,
                      public ::testing::WithParamInterface<const PageUnderTest*> {};

TEST_P(PageCycleTest, ThreeRedosThenYesKeepOnlyTheLastPassAndTouchNoOtherPage) {
  const PageUnderTest& page = *GetParam();
  // Other pages' sections hold a pattern that must survive; this page's start empty.
  auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
  std::memset(bytes, 0xA5, sizeof record);
  std::memset(bytes + page.ownedBegin, 0, page.ownedEnd - page.ownedBegin);

  Show(page);
  // The first three passes answer every governing question Yes, the last one No.
  const std::array<Pass, 4> passes = {Pass{page.allConditions, 0, 'a'},
                                      Pass{page.allConditions, 1, 'b'},
                                      Pass{page.allConditions, 2, 'c'}, Pass{0, 3, 'd'}};
  for (std::size_t i = 0; i < passes.size(); ++i) {
    backend.Type(KeysOf(page.answers(passes[i])) + (i + 1 < passes.size() ? "n" : "y"));
  }
  ASSERT_TRUE(Run(page)) << "the page read more fields than were answered";
  EXPECT_EQ(backend.KeysLeft(), 0u);
  ExpectAnswers(page, page.answers(passes[3]));

  // Each No blacked the page out once to draw it again.
  const auto blackWrites = std::count_if(backend.paletteWrites.begin(), backend.paletteWrites.end(),
                                         [](const auto& w) { return IsBlack(w.dac); });
  EXPECT_EQ(blackWrites, 1 + 3);  // the first is the driver's, before the page was shown
  for (std::size_t i = 0; i < sizeof record; ++i) {
    if (i >= page.ownedBegin && i < page.ownedEnd) continue;
    ASSERT_EQ(bytes[i], 0xA5) << "byte " << i << " of the record, outside this page's sections";
  }
}

TEST_P(PageCycleTest, KeyTypedDuringRedoFadeInCutsItShortAndBecomesTheFirstFieldsFirstKey) {
  const PageUnderTest& page = *GetParam();
  Show(page);
  const std::uint64_t noAt = backend.now;  // the first pass is typed ahead: no time passes
  backend.Type(KeysOf(page.answers(Pass{page.allConditions, 0, 'a'})) + "n");
  const std::vector<Answer> second = page.answers(Pass{0, 1, 'b'});
  backend.AddKeys(noAt + 120, KeysOf(second) + "y");
  const std::size_t before = backend.paletteWrites.size();
  ASSERT_TRUE(Run(page)) << "the page read more fields than were answered";
  EXPECT_EQ(backend.KeysLeft(), 0u);
  ExpectAnswers(page, second);

  // The fade-out runs without waiting; the fade-in waits 50 ms after each step, sees the key
  // after its third step and shows the saved palette.
  std::vector<TestBackend::PaletteWrite> writes(backend.paletteWrites.begin() + before,
                                                backend.paletteWrites.end());
  ASSERT_GE(writes.size(), 5u);
  const auto black =
      std::find_if(writes.begin(), writes.end(), [](const auto& w) { return IsBlack(w.dac); });
  ASSERT_NE(black, writes.end());
  EXPECT_EQ(black->timeMs, noAt);
  EXPECT_EQ(writes.front().timeMs, noAt);
  std::vector<std::uint64_t> fadeInTimes;
  for (auto w = black + 1; w != writes.end(); ++w) fadeInTimes.push_back(w->timeMs);
  EXPECT_EQ(fadeInTimes, (std::vector<std::uint64_t>{noAt, noAt + 50, noAt + 100, noAt + 150}));
  EXPECT_EQ(writes.back().dac, SavedPalette());
}

// Page II places the cursor on its first field itself; the others read it where it stands.
TEST_P(PageCycleTest, FirstFieldIsReadWhereTheCursorStandsExceptOnPageTwo) {
  const PageUnderTest& page = *GetParam();
  const bool pageTwo = &page == &PageII;
  Show(page);
  MoveCursor(2, 45);
  const std::vector<Answer> answers = page.answers(Pass{0, 0, 'x'});
  backend.Type(KeysOf(answers) + "y");
  ASSERT_TRUE(Run(page)) << "the page read more fields than were answered";
  const Answer& first = answers.front();
  const std::string typed = first.shown.substr(0, 3);
  EXPECT_EQ(ScreenText(first.column, first.row, 3) == typed, pageTwo);
  EXPECT_EQ(ScreenText(2, 45, 3) == typed, !pageTwo);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageCycleTest, ::testing::ValuesIn(AllPages), PageName);

// What a page shows and how it describes its questions to any front end.
class PageDescriptionTest : public PageTest,
                            public ::testing::WithParamInterface<const PageUnderTest*> {};

TEST_P(PageDescriptionTest, ShowPageDrawsOnlyThePageImageAndPutsTheCursorOnTheFirstField) {
  const PageUnderTest& page = *GetParam();
  ClearScreen();
  DrawScreen(page.screen);
  const auto image = ConsoleState().cells;
  TextCells()[CellOffset(80, 50)] = 'x';  // left over from an earlier screen
  MoveCursor(2, 45);
  ShowPage(page.id);
  EXPECT_TRUE(ConsoleState().cells == image) << "the screen holds the page image alone";
  EXPECT_EQ(CursorColumn(), page.first.column);
  EXPECT_EQ(CursorRow(), page.first.row);
}

// The description of a page is what another front end asks from: it lists the fields that the
// page reads, in the page's order, with the conditions under which the page skips them.
TEST_P(PageDescriptionTest, DescriptionListsTheFieldsReadInOrderAndWhichOnesANoSkips) {
  const PageUnderTest& page = *GetParam();
  const PageDescription& description = DescribePage(page.id);
  EXPECT_EQ(description.screen, page.screen);
  EXPECT_EQ(description.closingField.column, page.closing.column);
  EXPECT_EQ(description.closingField.row, page.closing.row);
  // Every governing question answered No: exactly the conditional fields are skipped.
  std::vector<Answer> answers = page.answers(Pass{0, 0, 'a'});
  std::erase_if(answers, [](const Answer& a) { return a.field == nullptr; });
  ASSERT_EQ(description.fields.size(), answers.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const PageField& field = description.fields[i];
    SCOPED_TRACE(testing::Message() << "field " << i << ", " << field.label);
    EXPECT_EQ(field.at.column, answers[i].column);
    EXPECT_EQ(field.at.row, answers[i].row);
    EXPECT_EQ(field.readIfYes == AlwaysRead, answers[i].read);
    if (field.readIfYes != AlwaysRead) {
      ASSERT_LT(field.readIfYes, i);
      EXPECT_EQ(description.fields[field.readIfYes].kind, FieldKind::YesNo);
    }
  }
}

// The row at or above `row` that shows the text; 0 if none does.
int RowShowing(std::string_view text, int row) {
  for (int r = row; r >= 1; --r) {
    if (ScreenText(1, r, ScreenColumns).find(text) != std::string::npos) return r;
  }
  return 0;
}

// What the field's row shows before it, without the blanks, brackets, "(" and arrows that
// stand between a label and its field.
std::string ShownBefore(Cell at) {
  std::string cells = ScreenText(1, at.row, at.column - 1);
  while (!cells.empty() && std::string_view(" [(\x19").find(cells.back()) != std::string::npos) {
    cells.pop_back();
  }
  return cells;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A label stands right before its field, or, where the field's row shows no label of its own
// (a table cell, a line under its question), in a row above it.
void ExpectLabelShownFor(std::string_view label, Cell at) {
  const std::string before = ShownBefore(at);
  if (EndsWith(before, label)) return;
  EXPECT_FALSE(EndsWith(before, ":")) << "the page labels the field \"" << before << "\"";
  EXPECT_NE(RowShowing(label, at.row - 1), 0) << "no row above shows the label";
}

TEST_P(PageDescriptionTest, LabelsHeadingsAndQuestionsAreTheWordsThePageShowsForTheField) {
  const PageUnderTest& page = *GetParam();
  Show(page);
  const PageDescription& description = DescribePage(page.id);
  for (const PageField& field : description.fields) {
    SCOPED_TRACE(testing::Message() << "field at (" << int{field.at.column} << ","
                                    << int{field.at.row} << "), " << field.label);
    ASSERT_FALSE(field.label.empty());
    ExpectLabelShownFor(field.label, field.at);
    if (!field.heading.empty()) {
      EXPECT_NE(RowShowing(field.heading, field.at.row), 0) << field.heading;
    }
    if (!field.question.empty()) {
      EXPECT_NE(RowShowing(field.question, field.at.row), 0) << field.question;
    }
  }
  EXPECT_TRUE(EndsWith(ShownBefore(description.closingField), PageOkLabel));
}

// A front end that asks the questions one by one can tell each from every other on its page.
TEST_P(PageDescriptionTest, EveryQuestionDiffersFromTheOthersOnItsPageBySectionWordsOrNumber) {
  const PageUnderTest& page = *GetParam();
  std::set<std::string> seen;
  std::string_view section;
  for (const PageField& field : DescribePage(page.id).fields) {
    if (!field.heading.empty()) section = field.heading;
    const std::string said = std::string(section) + "|" + std::string(field.question) + "|" +
                             std::string(field.label) + "|" + std::to_string(field.entry);
    EXPECT_TRUE(seen.insert(said).second) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageDescriptionTest, ::testing::ValuesIn(AllPages), PageName);

}  // namespace
