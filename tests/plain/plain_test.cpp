// The plain front end on the plain console, its answer lines given from memory: what each
// answer line leaves in the record, and what is said about it.
#include "form/plain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "form/answers.h"
#include "form/pages.h"
#include "plain/plain_console.h"
#include "screen/console.h"

namespace {

// Runs page questions against canned answers: a test hands a list of lines to Ask, AskPage reads
// them one by one through the MemoryLink, and the test then compares the stored answers and the
// text collected in the transcript. The Page...Lines functions build whole pages of valid input,
// so that a test changes only the lines it is about. Lines and prompts must match in number: a
// line too many fails the check in Ask, and running out of lines makes ReadLine return false. The
// table of RefusedCase values covers single answers, and the tests after it cover repeated pages
// and comment blocks.
class MemoryLink final : public PlainLink {
 public:
  std::vector<std::string> lines;
  // Index of the line handed out next; once a page is done it must equal lines.size().
  std::size_t next = 0;
  std::string transcript;

  void Write(std::string_view text) override { transcript += text; }
  bool ReadLine(std::span<char> line, std::size_t& length) override {
    // At the end nothing is written to line or length, so a caller must look at the result first.
    if (next == lines.size()) return false;
    const std::string& text = lines[next++];
    // The caller's buffer sets the limit: the tail of a longer text is not copied, and no
    // terminator is added, so length alone says where the answer ends.
    length = std::min(text.size(), line.size());
    std::copy_n(text.begin(), length, line.begin());
    return true;
  }
  // The end of the answers is seen through the real program (plain_run_test.cpp).
  void Quit(int) override {
    std::fprintf(stderr, "the test's answers ended:\n%s\n", transcript.c_str());
    // Ends the whole test process, not just the current test, so the transcript is printed first;
    // its last prompt shows which question had no line.
    std::abort();
  }
};

// Page I answered in full, groups named, BBS software known, confirmed.
std::vector<std::string> Page1Lines() {
  return {"Quartz Heron",
          "QH",
          "Jane Public",
          "Lunenburg",
          "Nova Scotia",
          "Canada",
          "9025551234",
          "9025554321",
          "9025550000",
          "9025559876",
          "Evenings",
          "120376",
          "19",
          "m",
          "y",
          "Night Owls",
          "Courier",
          "y",
          "n",
          "y",
          "n",
          "y",
          "y",
          "y",
          "n",
          "Telegard 2.7",
          "y"};
}
// Zero-based positions in Page1Lines, to be changed together with that list. GroupsLine 14, for
// example, is the "y" after the "m" at 13, and the group name and job follow at 15 and 16.
constexpr std::size_t HandleLine = 0;
constexpr std::size_t VoicePhoneLine = 6;
constexpr std::size_t BirthDateLine = 11;
constexpr std::size_t GroupsLine = 14;

// Page III: carding comments and hacking comments as given, no hacking.
std::vector<std::string> Page3Lines(const std::vector<std::string>& cardingComments) {
  // The caller's comments must include the empty line that ends the carding block. The lines after
  // them are the "n" for hacking, one hacking comment with its own empty line, and the "y" that
  // confirms the page.
  std::vector<std::string> lines = {"Six months", "Rarely", "n", "n", "y", "Cards"};
  lines.insert(lines.end(), cardingComments.begin(), cardingComments.end());
  for (const char* line : {"n", "Old boards.", "", "y"}) lines.emplace_back(line);
  return lines;
}

// Each test gets a new fixture object, so the transcript, the line index and the answers start
// empty every time.
class PlainFrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The console is started and given its 80x50 mode before the plain front end is attached to
    // the link; AskPage relies on all of this being done.
    ConsoleStart(backend);
    SetTextMode(TextMode::Text80x50);
    PlainStart(link);
    ClearAllAnswers(answers);
  }
  void Ask(PageId page, std::vector<std::string> lines) {
    // Only the lines are replaced, not link.next, so a test calls Ask once and puts a repeated
    // page into the same list.
    link.lines = std::move(lines);
    AskPage(page, answers);
    // Catches a question that was skipped or a retry that did not happen, even where the stored
    // answers look right.
    EXPECT_EQ(link.next, link.lines.size()) << "answer lines left over";
  }
  // Finds the text anywhere in the transcript. To prove that two messages follow each other, a
  // test has to pass them as one string.
  bool Said(std::string_view text) const { return link.transcript.find(text) != std::string::npos; }

  PlainBackend backend;
  MemoryLink link;
  ApplicantAnswers answers{};
};

TEST_F(PlainFrontEnd, AcceptedAnswerIsReadBackFromTheRecord) {
  Ask(PageId::Page1, Page1Lines());
  EXPECT_EQ(answers.personalInfo.handle.View(), "Quartz Heron");
  // Typed lines are not echoed into the transcript, so the read-back "Handle: ..." stands directly
  // behind the prompt on the same line.
  EXPECT_TRUE(Said("Handle (up to 20 characters): Handle: Quartz Heron\n")) << link.transcript;
  EXPECT_TRUE(Said("Sex (M/F): Sex: Male\n")) << link.transcript;
  EXPECT_TRUE(Said("\nPlease answer YES or NO (Y/N)\nProgramming (Y/N): Programming: Yes\n"));
}

TEST_F(PlainFrontEnd, LongAnswerIsCutByTheFieldAndSaidSo) {
  auto lines = Page1Lines();
  lines[HandleLine] = "The Iron Moth of the Northern Lights";
  Ask(PageId::Page1, lines);
  // The typed text has 36 characters; the first 20 end exactly after "the".
  EXPECT_EQ(answers.personalInfo.handle.View(), "The Iron Moth of the");
  EXPECT_TRUE(Said("cut to 20 characters\nHandle: The Iron Moth of the\n")) << link.transcript;
}

struct RefusedCase {
  const char* name;
  std::size_t line;                // in Page1Lines
  std::vector<std::string> given;  // in place of that line
  std::string said;                // in the transcript
  // Picks the field to compare out of the record and turns it into text, so that one test body
  // serves every kind of answer.
  std::string (*stored)(const ApplicantAnswers&);
  std::string expected;
};

class PlainRefused : public PlainFrontEnd, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(PlainRefused, ReaderDecidesAndTheDropIsNamed) {
  const RefusedCase& c = GetParam();
  auto lines = Page1Lines();
  // One line goes out and any number come in. For bad_yes_no, "x", "" and "y" replace the single
  // "y", so 27 lines become 29, and the leftover check in Ask confirms that each refusal used up
  // one line.
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(c.line));
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(c.line), c.given.begin(), c.given.end());
  Ask(PageId::Page1, lines);
  EXPECT_TRUE(Said(c.said)) << link.transcript;
  EXPECT_EQ(c.stored(answers), c.expected);
}

std::string Groups(const ApplicantAnswers& a) {
  return a.personalInfo.inOtherGroups != 0 ? "Y" : "N";
}
std::string Handle(const ApplicantAnswers& a) {
  return std::string(a.personalInfo.handle.View());
}
std::string Voice(const ApplicantAnswers& a) {
  return std::string(a.personalInfo.voicePhone.View());
}
std::string Birth(const ApplicantAnswers& a) {
  return std::string(a.personalInfo.birthDate.View());
}

// Refused characters are handled in two ways. Some are dropped and the rest kept: "12.03.1976"
// loses its dots, its first six digits give 120319, and "76" is reported as too many. Too few
// digits discard the whole line: "902555" is not completed by the next line but replaced by it.
// Signs the page itself writes, as in "(902) 555-1234" or "12/03/76", are dropped without a
// message. The é in not_plain_ascii counts as its two UTF-8 bytes, which with the tab makes three
// characters.
const RefusedCase RefusedCases[] = {
    {"bad_yes_no",
     GroupsLine,
     {"x", "", "y"},
     "Are you part of any groups (Y/N): not a Y or N, asked again\nAre you part of any groups "
     "(Y/N): not a Y or N, asked again\nAre you part of any groups (Y/N): Are you part of any "
     "groups: Yes\n",
     Groups,
     "Y"},
    {"yes_no_among_other_keys",
     GroupsLine,
     {"maybe"},
     "passed over \"ma\", not a Y or N\nnot used: \"be\"\nAre you part of any groups: Yes\n",
     Groups,
     "Y"},
    {"empty_text",
     HandleLine,
     {"", "Iron Moth"},
     "Handle (up to 20 characters): an answer is needed, asked again\nHandle (up to 20 "
     "characters): Handle: Iron Moth\n",
     Handle,
     "Iron Moth"},
    {"not_plain_ascii",
     HandleLine,
     {"Iron\tMoth\xc3\xa9"},
     "left out 3 characters that are not "
     "plain ASCII\nHandle: IronMoth\n",
     Handle,
     "IronMoth"},
    {"phone_digits_only",
     VoicePhoneLine,
     {"9025551234"},
     "Voice Phone (ten digits, area code first): Voice Phone: 9025551234\n",
     Voice,
     "9025551234"},
    {"phone_as_the_page_writes_it",
     VoicePhoneLine,
     {"(902) 555-1234"},
     "Voice Phone (ten digits, area code first): Voice Phone: 9025551234\n",
     Voice,
     "9025551234"},
    {"phone_with_letters",
     VoicePhoneLine,
     {"902.555.12x34"},
     "Voice Phone (ten digits, area code first): left out \"..x\", not digits\nVoice Phone: "
     "9025551234\n",
     Voice,
     "9025551234"},
    {"phone_with_extra_digits",
     VoicePhoneLine,
     {"902-555-12345"},
     "left out \"5\", more than ten digits\nVoice Phone: 9025551234\n",
     Voice,
     "9025551234"},
    {"short_phone_asked_again_whole",
     VoicePhoneLine,
     {"902555", "9025551234"},
     "Voice Phone (ten digits, area code first): Voice Phone (ten digits, area code first; "
     "\"902555\" has only 6, type the whole number): Voice Phone: 9025551234\n",
     Voice,
     "9025551234"},
    {"word_for_a_phone_asked_again_whole",
     VoicePhoneLine,
     {"none", "", "9025550000"},
     "Voice Phone (ten digits, area code first; \"none\" has none, type the whole number): Voice "
     "Phone (ten digits, area code first; an empty line has none, type the whole number): Voice "
     "Phone: 9025550000\n",
     Voice,
     "9025550000"},
    {"date_as_the_page_writes_it",
     BirthDateLine,
     {"12/03/76"},
     "Date of Birth (six digits: month, day, year): Date of Birth: 120376\n",
     Birth,
     "120376"},
    {"date_with_other_signs",
     BirthDateLine,
     {"12.03.1976"},
     "left out \"..\", not digits\nleft out \"76\", more than six digits\nDate of Birth: 120319\n",
     Birth,
     "120319"},
    {"short_date_asked_again_whole",
     BirthDateLine,
     {"12/76", "12/03/76"},
     "Date of Birth (six digits: month, day, year; \"12/76\" has only 4, type the whole date): "
     "Date of Birth: 120376\n",
     Birth,
     "120376"},
};

// The name field becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PlainRefused, ::testing::ValuesIn(RefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlainFrontEnd, NoAtThePageOkAsksThePageAgainWithItsSectionsCleared) {
  auto lines = Page1Lines();
  lines.back() = "n";
  auto second = Page1Lines();
  second[HandleLine] = "Cobalt Wren";
  second[GroupsLine] = "n";
  // With "n" at the groups question the name and job are not asked, so their two lines, 15 and 16,
  // must go, or they would answer later questions.
  second.erase(second.begin() + GroupsLine + 1, second.begin() + GroupsLine + 3);
  lines.insert(lines.end(), second.begin(), second.end());
  Ask(PageId::Page1, lines);
  EXPECT_TRUE(
      Said("Is this page ok (Y/N): Is this page ok: No\nthe page is asked again\n\nPage 1 "
           "of 5\nHandle (up to 20 characters): Handle: Cobalt Wren\n"))
      << link.transcript;
  EXPECT_EQ(answers.personalInfo.handle.View(), "Cobalt Wren");
  EXPECT_EQ(answers.personalInfo.inOtherGroups, 0);
  // The first pass stored "Night Owls" and "Courier" and the second never asks for them, so empty
  // fields show that the page was cleared before it was repeated.
  EXPECT_EQ(answers.personalInfo.groupNames.View(), "");
  EXPECT_EQ(answers.personalInfo.groupJobs.View(), "");
  EXPECT_EQ(answers.jobInterests.bbsSoftwareKnown.View(), "Telegard 2.7");
}

TEST_F(PlainFrontEnd, TwoTypedLinesAreJoinedWithOneBlank) {
  // The room named in the prompts counts the joining blank: 66 - 11 - 1 = 54 after "First line.",
  // then 54 - 12 - 1 = 41 after "Second line.".
  Ask(PageId::Page3, Page3Lines({"First line.", "Second line.", ""}));
  EXPECT_EQ(answers.cardingInfo.comments[0].View(), "First line. Second line.");
  EXPECT_EQ(answers.cardingInfo.comments[1].View(), "");
  EXPECT_TRUE(
      Said("Comments (up to 5 lines, the first of 66 characters, the others of 76 characters; "
           "the lines you type are joined with a blank and wrap at words as on the page; an "
           "empty line ends): Comments (more, on line 1 of 5, room for 54 more characters on "
           "it; an empty line ends): Comments (more, on line 1 of 5, room for 41 more "
           "characters on it; an empty line ends): Comments, line 1: First line. Second "
           "line.\n"))
      << link.transcript;
}

TEST_F(PlainFrontEnd, CommentLineLongerThanTheBlockLineWrapsAsOnThePage) {
  const std::string words =
      "I mostly box from payphones downtown and keep a notebook of each "
      "good exchange.";
  Ask(PageId::Page3, Page3Lines({words, "More.", ""}));
  EXPECT_EQ(answers.cardingInfo.comments[0].View(), words.substr(0, 65));
  EXPECT_EQ(answers.cardingInfo.comments[1].View(), "good exchange. More.");
  EXPECT_EQ(answers.cardingInfo.comments[2].View(), "");
  // Each block line is said as soon as the block stores it, before the next line is asked for.
  EXPECT_TRUE(Said("Comments, line 1: " + words.substr(0, 65) +
                   "\nComments (more, on line 2 of 5, room for 61 more characters on it; an "
                   "empty line ends): Comments (more, on line 2 of 5, room for 55 more "
                   "characters on it; an empty line ends): Comments, line 2: good exchange. "
                   "More.\n"))
      << link.transcript;
  EXPECT_FALSE(Said("did not fit")) << link.transcript;  // wrapping drops nothing
}

TEST_F(PlainFrontEnd, EmptyLineCannotEndABlockWhoseLineNeedsACharacter) {
  // The first empty line is refused because the block is still empty; the last one ends it, since
  // "Fine." is stored by then.
  Ask(PageId::Page3, Page3Lines({"", "Fine.", ""}));
  EXPECT_TRUE(
      Said("this line needs a character before the block can end, asked again\nComments "
           "(up to 5 lines"))
      << link.transcript;
  EXPECT_EQ(answers.cardingInfo.comments[0].View(), "Fine.");
}

// Page II up to its comment block, the given block lines, and the page confirmed.
std::vector<std::string> Page2Lines(const std::vector<std::string>& comments) {
  std::vector<std::string> lines = {"Palomar Ridge", "4165550111", "SysOp", "Home"};
  // The first board's four answers are in the list above; this adds four lines for each of the
  // other four boards.
  for (int board = 2; board <= 5; ++board) {
    for (const char* line : {"B", "4165550111", "U", "C"}) lines.emplace_back(line);
  }
  for (const char* line : {"y", "A", "B", "C", "Daily", "Years", "PBX", "US", "y", "n", "y", "n"}) {
    lines.emplace_back(line);
  }
  lines.insert(lines.end(), comments.begin(), comments.end());
  // Confirms the page only if the block has already ended, so comments must either finish with an
  // empty line or fill both lines of the block.
  lines.emplace_back("y");
  return lines;
}

TEST_F(PlainFrontEnd, BlockFilledToItsLastLineEndsByItself) {
  std::string text;
  for (int word = 0; word < 30; ++word) text += "word ";
  // No empty line: the next line answers "Is this page ok".
  Ask(PageId::Page2, Page2Lines({text}));
  const std::string first = text.substr(0, 65);  // cut at the blank before the 66th character
  // The last line has no line to wrap into and is cut at 76 characters, in the middle of a word.
  // Of the 150 characters, 65 + 76 are stored, which leaves the 9 named in the message.
  const std::string second = text.substr(65, 76);
  EXPECT_EQ(answers.phreakingInfo.commentLine1.View(), first);
  EXPECT_EQ(answers.phreakingInfo.commentLine2.View(), second);
  EXPECT_TRUE(Said("Comments, line 1: " + first + "\nComments, line 2: " + second +
                   "\nthe block is full and ends here\n9 characters did not fit in the block "
                   "and were left out\n"))
      << link.transcript;
  EXPECT_TRUE(Said("Is this page ok (Y/N): Is this page ok: Yes\n")) << link.transcript;
}

TEST_F(PlainFrontEnd, LinesJoinedPastTheLastLineAreNamed) {
  std::string tooLong;
  for (int word = 0; word < 30; ++word) tooLong += "word ";
  Ask(PageId::Page2, Page2Lines({"One.", tooLong}));
  EXPECT_EQ(answers.phreakingInfo.commentLine1.View().substr(0, 15), "One. word word ");
  EXPECT_EQ(answers.phreakingInfo.commentLine2.View().size(), 76u);
  // Matched without the number in front, so this test does not fix how many characters are
  // reported.
  EXPECT_TRUE(Said("characters did not fit in the block and were left out\n")) << link.transcript;
}

TEST_F(PlainFrontEnd, ShortBlockEndsOnAnEmptyLineAfterTheJoinedOnes) {
  Ask(PageId::Page2, Page2Lines({"One.", "Two.", "Three.", ""}));
  // Line breaks typed by the applicant are not kept: three short lines become one block line, and
  // the second stays empty.
  EXPECT_EQ(answers.phreakingInfo.commentLine1.View(), "One. Two. Three.");
  EXPECT_EQ(answers.phreakingInfo.commentLine2.View(), "");
}

}  // namespace
