// The application file's text as written into a fresh temporary directory: its lines byte for
// byte, for every kind of record.
#include "output/application_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/output/writer_fixture.h"

namespace {

using namespace writer_test;

// One row of the table: how to build the answers and which lines the file must then hold. Rows
// share two expected lists, so equal output from different records is what most of them prove.
struct SequenceCase {
  const char* name;
  // Called inside the test body, so each run builds its own record and no case sees another's
  // changes.
  std::function<ApplicantAnswers()> record;
  // Holds only the address of a shared list. Its contents are read when the test runs, not while
  // the table is being built.
  const Lines* lines;
};

// Any non-zero flag byte is yes; the warez, other-carding and ANSi-bombs answers never show.
const SequenceCase SequenceCases[] = {
    {"Cleared", Cleared, &ClearedLines},
    {"EveryFlagSet", Filled, &FilledLines},
    {"FlagsOtherThanOne",
     [] {
       ApplicantAnswers a = Filled();
       // The pointers lead into a, so writing through them changes the record that is returned.
       std::vector<Flag*> flags = AllFlags(a);
       // Gives the flags different values, starting 2, 9, 16, so a writer that compares with 1
       // instead of testing for non-zero would print "Nope" lines and fail.
       for (std::size_t i = 0; i < flags.size(); ++i) *flags[i] = static_cast<Flag>(2 + 7 * i);
       return a;
     },
     &FilledLines},
    {"UnwrittenAnswersGiven",
     [] {
       // Sets the three unwritten answers in an otherwise cleared record, which catches a writer
       // that prints them when given. The next case clears them in a filled record, which catches
       // one that prints something when they are empty.
       ApplicantAnswers a = Cleared();
       a.jobInterests.wantsWarez = 1;
       a.artInfo.drawsAnsiBombs = 1;
       a.cardingInfo.otherCarding.Store("gift cards");
       return a;
     },
     &ClearedLines},
    {"UnwrittenAnswersCleared",
     [] {
       ApplicantAnswers a = Filled();
       a.jobInterests.wantsWarez = 0;
       a.artInfo.drawsAnsiBombs = 0;
       a.cardingInfo.otherCarding.Store("");
       return a;
     },
     &FilledLines},
};

class LineSequenceTest : public ApplicationFileTest,
                         public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(LineSequenceTest, WritesEveryLineWithCrLf) {
  FileWriteStatus status = WriteApplicationFile(GetParam().record());
  EXPECT_EQ(status.errorCode, 0);
  EXPECT_STREQ(status.location, "");
  // Joined turns the list into the expected file text, so a missing, extra or reordered line fails
  // as surely as a wrong one.
  EXPECT_EQ(ReadAppFile(), Joined(*GetParam().lines));
  struct stat made;
  ASSERT_EQ(stat("halcyon.app", &made), 0);
  EXPECT_TRUE(S_ISREG(made.st_mode));
  EXPECT_NE(made.st_mode & S_IWUSR, 0u);
  // The folder must hold nothing else, so a temporary file left beside the result would fail here.
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"halcyon.app"});
}

INSTANTIATE_TEST_SUITE_P(Records, LineSequenceTest, ::testing::ValuesIn(SequenceCases), CaseName);

TEST_F(ApplicationFileTest, FlagCountsGiveTheShortestAndLongestFile) {
  // The gap of 23 lines matches what OmissionCases removes: 2 for groups, 1 for BBS software, 11
  // for hacking and 3 each for ANSi, ASCii and VGA. The sex and merchandise cases swap one line
  // for one.
  EXPECT_EQ(ClearedLines.size(), 130u);
  EXPECT_EQ(FilledLines.size(), 153u);
}

struct OmissionCase {
  const char* name;
  void (*clear)(ApplicantAnswers&);
  // Must appear in FilledLines as one unbroken run, in this order, because the test searches for
  // it as a block.
  Lines whenSet;
  Lines whenZero;
};

// A zero flag replaces its "Yeah" line and the details after it by its "Nope" line, whatever
// the detail fields hold.
const OmissionCase OmissionCases[] = {
    {"Female", [](ApplicantAnswers& a) { a.personalInfo.isMale = 0; }, {Male}, {"Sex : Female"}},
    {"NoOtherGroups",
     [](ApplicantAnswers& a) { a.personalInfo.inOtherGroups = 0; },
     {"Other groups : Yeah", "Group names : Grp One, Grp Two", "Group jobs : courier, artist"},
     {"Other groups : Nope"}},
    {"NoBbsSoftware",
     [](ApplicantAnswers& a) { a.jobInterests.wantsWorkBbsSoftware = 0; },
     {"Work BBS software : Yeah", "BBS Software Known : Renegade, WWIV"},
     {"Work BBS software : Nope"}},
    {"NoMerchandise",
     [](ApplicantAnswers& a) { a.cardingInfo.cardsMerchandise = 0; },
     {"Can card merchandise : Yeah"},
     {"Can card merchandies : Nope"}},
    {"CannotHack",
     [](ApplicantAnswers& a) { a.hackingInfo.canHack = 0; },
     {"Can hack : Yeah", "Hacks Renegade : Yeah", "Hacks Telegard : Yeah", "Hacks Wildcat : Yeah",
      "Hacks Unix : Yeah", "Hacks PCBoard : Yeah", "Hacks Oblivion/2 : Yeah", "Hacks WWIV : Yeah",
      "Hacks Lans/Wans : Yeah", "Other hacks : VAX/VMS", "Hacked 12 systems",
      "Been hacking : 2 years"},
     {"Can hack : Nope"}},
    {"NoAnsi",
     [](ApplicantAnswers& a) { a.artInfo.drawsAnsi = 0; },
     {"Can do ANSi : Yeah", "Been doing ANSi's : 4 years", "Uses : AnsiDraw",
      "Average ANSi length : 50"},
     {"Can do ANSi : Nope"}},
    {"NoAscii",
     [](ApplicantAnswers& a) { a.artInfo.drawsAscii = 0; },
     {"Can do ASCii : Yeah", "Been doing ASCii's : 5 years", "Uses : Notepad",
      "Average ASCii length : 40"},
     {"Can do ASCii : Nope"}},
    {"NoVga",
     [](ApplicantAnswers& a) { a.artInfo.drawsVga = 0; },
     {"Can do VGA : Yeah", "Been doing VGA's : 6 years", "Uses : DPaint",
      "Average VGA resolution : 320x200"},
     {"Can do VGA : Nope"}},
};

class OmissionTest : public ApplicationFileTest,
                     public ::testing::WithParamInterface<OmissionCase> {};

TEST_P(OmissionTest, ZeroFlagLeavesOutItsDetails) {
  const OmissionCase& c = GetParam();
  Lines expected = FilledLines;
  auto at = std::search(expected.begin(), expected.end(), c.whenSet.begin(), c.whenSet.end());
  // Stops here if the block is not found, since erasing from the end iterator would be undefined.
  ASSERT_NE(at, expected.end());
  // Erasing invalidates the old iterator; the returned one marks the gap where the "Nope" line
  // goes.
  at = expected.erase(at, at + static_cast<std::ptrdiff_t>(c.whenSet.size()));
  expected.insert(at, c.whenZero.begin(), c.whenZero.end());

  ApplicantAnswers answers = Filled();
  // Only the flag changes. The detail fields stay filled, so they must be left out because of the
  // flag and not because they are empty.
  c.clear(answers);
  ASSERT_EQ(WriteApplicationFile(answers).errorCode, 0);
  EXPECT_EQ(ReadAppFile(), Joined(expected));
}

INSTANTIATE_TEST_SUITE_P(Flags, OmissionTest, ::testing::ValuesIn(OmissionCases), CaseName);

std::string Letters(std::size_t length, char first) {
  std::string text;
  // Wraps after 26 characters, not after Z: 21 characters from 'N' run past 'Z' through
  // punctuation to 'b'.
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(first + i % 26);
  return text;
}

TEST_F(ApplicationFileTest, FullLengthValuesAndHighBytesAreWrittenWhole) {
  const std::string languages = Letters(76, 'a');
  const std::string boardName = Letters(15, 'A'), boardAccess = Letters(6, 'k'),
                    boardComments = Letters(21, 'N');
  const std::string highBytes = "\x80\xB0\xDB\xE1\xFF";
  const std::string finalLine = Letters(73, 'A') + highBytes;

  ApplicantAnswers answers = Cleared();
  answers.programmingInfo.languages.Store(languages);
  BoardEntry& board = answers.boardAccess.boards[0];
  board.name.Store(boardName);
  board.phone.Store("8005559876");
  board.access.Store(boardAccess);
  board.comments.Store(boardComments);
  answers.personalInfo.handle.Store(highBytes);
  answers.finalComments.lines[8].Store(finalLine);

  Lines expected = ClearedLines;
  // These indexes are positions in ClearedLines, so a line added or removed earlier in that list
  // shifts them. Index 129 is the last of its 130 lines.
  expected[2] = "Handle : " + highBytes;
  expected[28] = boardName + " - 8005559876 - " + boardAccess + " - " + boardComments;
  expected[105] = "Languages : " + languages;
  expected[129] = finalLine;

  ASSERT_EQ(WriteApplicationFile(answers).errorCode, 0);
  EXPECT_EQ(ReadAppFile(), Joined(expected));
  // The label "Languages : " takes 12 characters and the value 76.
  EXPECT_EQ(expected[105].size(), 88u);
  // 73 letters and 5 high bytes, with the high bytes last so that a cut at the end would lose
  // them.
  EXPECT_EQ(expected[129].size(), 78u);
}

}  // namespace
