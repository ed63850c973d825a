// The application file as written into a fresh temporary directory: its lines byte for byte,
// and how each kind of failure ends with its run-time error and what it leaves on the disk.
#include "output/application_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const std::string Male =
    "Sex : \xFA"
    "Male\xFA";

// Every flag of the record, in declaration order.
std::vector<Flag*> AllFlags(ApplicantAnswers& a) {
  PersonalInfo& p = a.personalInfo;
  JobInterests& j = a.jobInterests;
  PhreakingInfo& ph = a.phreakingInfo;
  CardingInfo& c = a.cardingInfo;
  HackingInfo& h = a.hackingInfo;
  ArtInfo& art = a.artInfo;
  return {&p.isMale,
          &p.inOtherGroups,
          &j.wantsProgramming,
          &j.wantsHackBbs,
          &j.wantsWorkBbsSoftware,
          &j.wantsDrawAnsi,
          &j.wantsDrawVga,
          &j.wantsWarez,
          &j.wantsPhreak,
          &j.supportsPiracy,
          &a.boardAccess.sharesAccounts,
          &ph.sharesCodes,
          &ph.hacksOwnCodes,
          &ph.usesCallingCards,
          &ph.steadySupply,
          &c.getsNamesAndExpiry,
          &c.cardsMerchandise,
          &c.hasDropSite,
          &h.canHack,
          &h.hacksRenegade,
          &h.hacksTelegard,
          &h.hacksWildcat,
          &h.hacksUnix,
          &h.hacksPcBoard,
          &h.hacksOblivion,
          &h.hacksWwiv,
          &h.hacksLansWans,
          &a.literatureInfo.doesReviews,
          &art.drawsAnsi,
          &art.drawsAscii,
          &art.drawsVga,
          &art.drawsAnsiBombs,
          &a.programmingInfo.wroteDoors};
}

template <std::size_t N, std::size_t K>
void StoreNumbered(std::array<ShortString<N>, K>& lines, const std::string& text) {
  for (std::size_t i = 0; i < K; ++i) lines[i].Store(text + std::to_string(i + 1));
}

ApplicantAnswers Cleared() {
  return ApplicantAnswers{};
}

// A distinct value in every text field and every flag set to 1.
ApplicantAnswers Filled() {
  ApplicantAnswers a{};
  PersonalInfo& p = a.personalInfo;
  p.handle.Store("Nightowl");
  p.otherHandles.Store("Owl, Strix");
  p.realName.Store("Ann Lee");
  p.city.Store("Kingston");
  p.provinceState.Store("Ontario");
  p.country.Store("Canada");
  p.voicePhone.Store("4165550101");
  p.vmbPhone.Store("4165550202");
  p.dataPhone.Store("4165550303");
  p.pagerPhone.Store("4165550404");
  p.bestTimeToCall.Store("after 6 pm");
  p.birthDate.Store("120377");
  p.age.Store("17");
  p.groupNames.Store("Grp One, Grp Two");
  p.groupJobs.Store("courier, artist");
  a.jobInterests.bbsSoftwareKnown.Store("Renegade, WWIV");
  for (int i = 0; i < 5; ++i) {
    BoardEntry& board = a.boardAccess.boards[i];
    std::string n = std::to_string(i + 1);
    board.name.Store("Board " + n);
    board.phone.Store("905555100" + n);
    board.access.Store("lvl " + n);
    board.comments.Store("note " + n);
  }
  StoreNumbered(a.boardAccess.vouchers, "Voucher ");
  PhreakingInfo& ph = a.phreakingInfo;
  ph.codesSpeed.Store("2 days");
  ph.phreakingSince.Store("3 years");
  ph.systemsHacked.Store("PBX, VMB");
  ph.phreakReach.Store("Overseas");
  ph.commentLine1.Store("phreak note 1");
  ph.commentLine2.Store("phreak note 2");
  CardingInfo& c = a.cardingInfo;
  c.cardingSince.Store("1 year");
  c.cardFrequency.Store("weekly");
  c.otherCarding.Store("gift cards");
  StoreNumbered(c.comments, "card note ");
  HackingInfo& h = a.hackingInfo;
  h.otherHacks.Store("VAX/VMS");
  h.systemsHackedCount.Store("12");
  h.hackingSince.Store("2 years");
  StoreNumbered(h.comments, "hack note ");
  LiteratureInfo& l = a.literatureInfo;
  l.englishGrade.Store("Grade 9");
  l.englishMark.Store("86");
  StoreNumbered(l.description, "about me ");
  StoreNumbered(l.comments, "lit note ");
  ArtInfo& art = a.artInfo;
  art.ansiSince.Store("4 years");
  art.asciiSince.Store("5 years");
  art.vgaSince.Store("6 years");
  art.ansiProgram.Store("AnsiDraw");
  art.asciiProgram.Store("Notepad");
  art.vgaProgram.Store("DPaint");
  art.ansiLength.Store("50");
  art.asciiLength.Store("40");
  art.vgaResolution.Store("320x200");
  StoreNumbered(art.comments, "art note ");
  ProgrammingInfo& pr = a.programmingInfo;
  pr.escCode.Store("27");
  pr.languages.Store("C 8, Pascal 9");
  pr.sortMethod.Store("Quicksort");
  StoreNumbered(pr.recursiveProc, "proc line ");
  pr.graphicsMode.Store("13h");
  pr.int10hName.Store("Video BIOS");
  pr.vgaPort.Store("3C8h");
  pr.hideCursorCode.Store("mov ah,1");
  StoreNumbered(a.finalComments.lines, "final line ");
  for (Flag* flag : AllFlags(a)) *flag = 1;
  return a;
}

const Lines ClearedLines = {
    "Main Info :",
    "",
    "Handle : ",
    "Other Handles : ",
    "Real Name : ",
    "City : ",
    "Province/State : ",
    "Country : ",
    "Voice Phone : ",
    "VMB : ",
    "Date Phone : ",
    "Pager : ",
    "Best time to call : ",
    "Birthdate : ",
    "Age : ",
    "Sex : Female",
    "Other groups : Nope",
    "Program : Nope",
    "Draw ANSi : Nope",
    "Phreak : Nope",
    "Hack BBS's : Nope",
    "Draw VGA : Nope",
    "Support Piracy : Nope",
    "Work BBS software : Nope",
    "",
    "References :",
    "",
    "BBS's on :",
    " -  -  - ",
    " -  -  - ",
    " -  -  - ",
    " -  -  - ",
    " -  -  - ",
    "Will share access : Nope",
    "Users vouching :",
    "",
    "",
    "",
    "",
    "Phreaking Info :",
    "",
    "Gets codes : ",
    "Been phreaking : ",
    "Hacks : ",
    "Codes reach to : ",
    "Will share codes : Nope",
    "Hacks own codes : Nope",
    "Uses calling cards : Nope",
    "Gets steady supply : Nope",
    "Comments : ",
    "",
    "",
    "Carding Info :",
    "",
    "Been carding : ",
    "Gets cards : ",
    "Can get names and expiry dates : Nope",
    "Can card merchandies : Nope",
    "Has drop site : Nope",
    "Comments : ",
    "",
    "",
    "",
    "",
    "",
    "Hacking Info :",
    "",
    "Can hack : Nope",
    "Comments : ",
    "",
    "",
    "",
    "",
    "",
    "Literature Info :",
    "",
    "Can do reviews : Nope",
    "Last English course : ",
    "Last English mark : ",
    "Personal description : ",
    "",
    "",
    "",
    "",
    "",
    "Comments : ",
    "",
    "",
    "",
    "",
    "",
    "Art Info :",
    "",
    "Can do ANSi : Nope",
    "Can do ASCii : Nope",
    "Can do VGA : Nope",
    "Comments : ",
    "",
    "",
    "",
    "",
    "",
    "Programming Info :",
    "",
    "Esc code : ",
    "Languages : ",
    "Fastest sorting method : ",
    "Recursive procedure :",
    "",
    "",
    "",
    "",
    "Graphics mode : ",
    "Interrupt 10h : ",
    "VGA port : ",
    "Code to hide mouse :",
    "",
    "Programmed doors : Nope",
    "",
    "Final Comments :",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
};

const Lines FilledLines = {
    "Main Info :",
    "",
    "Handle : Nightowl",
    "Other Handles : Owl, Strix",
    "Real Name : Ann Lee",
    "City : Kingston",
    "Province/State : Ontario",
    "Country : Canada",
    "Voice Phone : 4165550101",
    "VMB : 4165550202",
    "Date Phone : 4165550303",
    "Pager : 4165550404",
    "Best time to call : after 6 pm",
    "Birthdate : 120377",
    "Age : 17",
    Male,
    "Other groups : Yeah",
    "Group names : Grp One, Grp Two",
    "Group jobs : courier, artist",
    "Program : Yeah",
    "Draw ANSi : Yeah",
    "Phreak : Yeah",
    "Hack BBS's : Yeah",
    "Draw VGA : Yeah",
    "Support Piracy : Yeah",
    "Work BBS software : Yeah",
    "BBS Software Known : Renegade, WWIV",
    "",
    "References :",
    "",
    "BBS's on :",
    "Board 1 - 9055551001 - lvl 1 - note 1",
    "Board 2 - 9055551002 - lvl 2 - note 2",
    "Board 3 - 9055551003 - lvl 3 - note 3",
    "Board 4 - 9055551004 - lvl 4 - note 4",
    "Board 5 - 9055551005 - lvl 5 - note 5",
    "Will share access : Yeah",
    "Users vouching :",
    "Voucher 1",
    "Voucher 2",
    "Voucher 3",
    "",
    "Phreaking Info :",
    "",
    "Gets codes : 2 days",
    "Been phreaking : 3 years",
    "Hacks : PBX, VMB",
    "Codes reach to : Overseas",
    "Will share codes : Yeah",
    "Hacks own codes : Yeah",
    "Uses calling cards : Yeah",
    "Gets steady supply : Yeah",
    "Comments : phreak note 1",
    "phreak note 2",
    "",
    "Carding Info :",
    "",
    "Been carding : 1 year",
    "Gets cards : weekly",
    "Can get names and expiry dates : Yeah",
    "Can card merchandise : Yeah",
    "Has drop site : Yeah",
    "Comments : card note 1",
    "card note 2",
    "card note 3",
    "card note 4",
    "card note 5",
    "",
    "Hacking Info :",
    "",
    "Can hack : Yeah",
    "Hacks Renegade : Yeah",
    "Hacks Telegard : Yeah",
    "Hacks Wildcat : Yeah",
    "Hacks Unix : Yeah",
    "Hacks PCBoard : Yeah",
    "Hacks Oblivion/2 : Yeah",
    "Hacks WWIV : Yeah",
    "Hacks Lans/Wans : Yeah",
    "Other hacks : VAX/VMS",
    "Hacked 12 systems",
    "Been hacking : 2 years",
    "Comments : hack note 1",
    "hack note 2",
    "hack note 3",
    "hack note 4",
    "hack note 5",
    "",
    "Literature Info :",
    "",
    "Can do reviews : Yeah",
    "Last English course : Grade 9",
    "Last English mark : 86",
    "Personal description : about me 1",
    "about me 2",
    "about me 3",
    "about me 4",
    "about me 5",
    "about me 6",
    "Comments : lit note 1",
    "lit note 2",
    "lit note 3",
    "lit note 4",
    "lit note 5",
    "",
    "Art Info :",
    "",
    "Can do ANSi : Yeah",
    "Been doing ANSi's : 4 years",
    "Uses : AnsiDraw",
    "Average ANSi length : 50",
    "Can do ASCii : Yeah",
    "Been doing ASCii's : 5 years",
    "Uses : Notepad",
    "Average ASCii length : 40",
    "Can do VGA : Yeah",
    "Been doing VGA's : 6 years",
    "Uses : DPaint",
    "Average VGA resolution : 320x200",
    "Comments : art note 1",
    "art note 2",
    "art note 3",
    "art note 4",
    "art note 5",
    "",
    "Programming Info :",
    "",
    "Esc code : 27",
    "Languages : C 8, Pascal 9",
    "Fastest sorting method : Quicksort",
    "Recursive procedure :",
    "proc line 1",
    "proc line 2",
    "proc line 3",
    "proc line 4",
    "Graphics mode : 13h",
    "Interrupt 10h : Video BIOS",
    "VGA port : 3C8h",
    "Code to hide mouse :",
    "mov ah,1",
    "Programmed doors : Yeah",
    "",
    "Final Comments :",
    "",
    "final line 1",
    "final line 2",
    "final line 3",
    "final line 4",
    "final line 5",
    "final line 6",
    "final line 7",
    "final line 8",
    "final line 9",
};

std::string Joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string ReadAppFile() {
  std::ifstream in("halcyon.app", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the writer in a child process, after prepare() has set up the child's limits.
FileWriteStatus WriteInChild(const ApplicantAnswers& answers,
                             const std::function<void()>& prepare) {
  int channel[2];
  if (pipe(channel) != 0) return {255, "no pipe"};
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    prepare();
    FileWriteStatus status = WriteApplicationFile(answers);
    _exit(write(channel[1], &status, sizeof status) == sizeof status ? 0 : 1);
  }
  close(channel[1]);
  FileWriteStatus status{255, "child failed"};
  FileWriteStatus received{};
  if (read(channel[0], &received, sizeof received) == sizeof received) status = received;
  close(channel[0]);
  int childStatus = 0;
  waitpid(child, &childStatus, 0);
  return status;
}

// Test cases show as their names in failure messages.
template <typename Case>
requires requires(const Case& c) {
  c.name;
}
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class ApplicationFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/halcyon-writer-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    home = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    std::filesystem::current_path(home);
    chmod(dir.c_str(), 0700);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::filesystem::path home;
};

struct SequenceCase {
  const char* name;
  std::function<ApplicantAnswers()> record;
  const Lines* lines;
};

// Any non-zero flag byte is yes; the warez, other-carding and ANSi-bombs answers never show.
const SequenceCase SequenceCases[] = {
    {"Cleared", Cleared, &ClearedLines},
    {"EveryFlagSet", Filled, &FilledLines},
    {"FlagsOtherThanOne",
     [] {
       ApplicantAnswers a = Filled();
       std::vector<Flag*> flags = AllFlags(a);
       for (std::size_t i = 0; i < flags.size(); ++i) *flags[i] = static_cast<Flag>(2 + 7 * i);
       return a;
     },
     &FilledLines},
    {"UnwrittenAnswersGiven",
     [] {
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
  EXPECT_EQ(ReadAppFile(), Joined(*GetParam().lines));
  struct stat made;
  ASSERT_EQ(stat("halcyon.app", &made), 0);
  EXPECT_TRUE(S_ISREG(made.st_mode));
  EXPECT_NE(made.st_mode & S_IWUSR, 0u);
}

INSTANTIATE_TEST_SUITE_P(Records, LineSequenceTest, ::testing::ValuesIn(SequenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationFileTest, FlagCountsGiveTheShortestAndLongestFile) {
  EXPECT_EQ(ClearedLines.size(), 130u);
  EXPECT_EQ(FilledLines.size(), 153u);
}

struct OmissionCase {
  const char* name;
  void (*clear)(ApplicantAnswers&);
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
  ASSERT_NE(at, expected.end());
  at = expected.erase(at, at + static_cast<std::ptrdiff_t>(c.whenSet.size()));
  expected.insert(at, c.whenZero.begin(), c.whenZero.end());

  ApplicantAnswers answers = Filled();
  c.clear(answers);
  ASSERT_EQ(WriteApplicationFile(answers).errorCode, 0);
  EXPECT_EQ(ReadAppFile(), Joined(expected));
}

INSTANTIATE_TEST_SUITE_P(Flags, OmissionTest, ::testing::ValuesIn(OmissionCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string Letters(std::size_t length, char first) {
  std::string text;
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
  expected[2] = "Handle : " + highBytes;
  expected[28] = boardName + " - 8005559876 - " + boardAccess + " - " + boardComments;
  expected[105] = "Languages : " + languages;
  expected[129] = finalLine;

  ASSERT_EQ(WriteApplicationFile(answers).errorCode, 0);
  EXPECT_EQ(ReadAppFile(), Joined(expected));
  EXPECT_EQ(expected[105].size(), 88u);
  EXPECT_EQ(expected[129].size(), 78u);
}

TEST_F(ApplicationFileTest, ReplacesALongerExistingFileEntirely) {
  std::ofstream("halcyon.app", std::ios::binary) << std::string(10000, 'x');
  ASSERT_EQ(WriteApplicationFile(Cleared()).errorCode, 0);
  EXPECT_EQ(ReadAppFile(), Joined(ClearedLines));
}

struct CreationFailureCase {
  const char* name;
  std::function<void(const std::filesystem::path& dir)> prepare;  // in the test process
  std::function<void()> prepareChild;                             // in the writing child
  std::uint16_t errorCode;
  std::string fileAfter;  // the file's content afterwards; "-" for no regular file
};

void NoChildSetUp() {}

// An unprivileged user, even when the tests run as root.
void DropPrivileges() {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
}

// The next descriptor the child would get is already over its limit.
void ExhaustDescriptors() {
  int probe = open("/", O_RDONLY);
  if (probe < 0) _exit(2);
  close(probe);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(probe);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
}

const CreationFailureCase CreationFailureCases[] = {
    {"DirectoryOfThatName",
     [](const std::filesystem::path&) { std::filesystem::create_directory("halcyon.app"); },
     NoChildSetUp, 5, "-"},
    {"ReadOnlyFile",
     [](const std::filesystem::path&) {
       std::ofstream("halcyon.app", std::ios::binary) << "old\r\n";
       chmod("halcyon.app", 0444);
     },
     NoChildSetUp, 5, "old\r\n"},
    {"UnwritableDirectory", [](const std::filesystem::path& dir) { chmod(dir.c_str(), 0555); },
     DropPrivileges, 5, "-"},
    {"PipeWithoutReader", [](const std::filesystem::path&) { mkfifo("halcyon.app", 0666); },
     NoChildSetUp, 5, "-"},
    {"TooManyOpenFiles", [](const std::filesystem::path&) {}, ExhaustDescriptors, 4, "-"},
};

class CreationFailureTest : public ApplicationFileTest,
                            public ::testing::WithParamInterface<CreationFailureCase> {};

TEST_P(CreationFailureTest, EndsBeforeAnyLineIsWritten) {
  const CreationFailureCase& c = GetParam();
  c.prepare(dir);
  FileWriteStatus status = WriteInChild(Filled(), c.prepareChild);
  EXPECT_EQ(status.errorCode, c.errorCode);
  EXPECT_STREQ(status.location, "creating halcyon.app");
  if (c.fileAfter == "-") {
    EXPECT_FALSE(std::filesystem::is_regular_file("halcyon.app"));
  } else {
    EXPECT_EQ(ReadAppFile(), c.fileAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(Causes, CreationFailureTest, ::testing::ValuesIn(CreationFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DiskFullCase {
  const char* name;
  rlim_t fileSizeLimit;  // bytes the disk takes
  const char* location;
};

// The cleared record's file is 1411 bytes: eleven full buffers, then 3 bytes handed over at
// closing. Buffer k (from 0) is handed over with the file's byte 128k+128.
const DiskFullCase DiskFullCases[] = {
    {"NothingTaken", 0, "line 11 of halcyon.app"},
    {"TwoBuffersTaken", 256, "line 28 of halcyon.app"},
    {"ThirdBufferCutShort", 300, "line 28 of halcyon.app"},
    {"EighthBufferCutShort", 1000, "line 80 of halcyon.app"},
    {"LastFullBufferCutShort", 1300, "line 129 of halcyon.app"},
    {"ClosingBufferRefused", 1408, "closing halcyon.app"},
    {"ClosingBufferCutShort", 1409, "closing halcyon.app"},
};

class DiskFullTest : public ApplicationFileTest,
                     public ::testing::WithParamInterface<DiskFullCase> {};

TEST_P(DiskFullTest, KeepsWhatTheDiskTookAndReportsError101) {
  const DiskFullCase& c = GetParam();
  FileWriteStatus status = WriteInChild(Cleared(), [&c] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = c.fileSizeLimit;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
  });
  EXPECT_EQ(status.errorCode, 101);
  EXPECT_STREQ(status.location, c.location);
  EXPECT_EQ(ReadAppFile(), Joined(ClearedLines).substr(0, c.fileSizeLimit));
}

INSTANTIATE_TEST_SUITE_P(Limits, DiskFullTest, ::testing::ValuesIn(DiskFullCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ErrorNumberCase {
  int systemError;
  std::uint16_t number;
};

TEST(FileErrorNumberTest, MapsSystemErrorsToRunTimeNumbers) {
  const ErrorNumberCase cases[] = {
      {EMFILE, 4},   {ENFILE, 4},  {EACCES, 5},   {EPERM, 5},    {EROFS, 5},
      {EISDIR, 5},   {ETXTBSY, 5}, {ENXIO, 5},    {ENOSPC, 101}, {EFBIG, 101},
      {EDQUOT, 101}, {EIO, 101},   {ENOENT, 3},   {ENOTDIR, 3},  {ELOOP, 3},
      {EBADF, 6},    {ENOMEM, 8},  {EINVAL, 101}, {EAGAIN, 101},
  };
  for (const ErrorNumberCase& c : cases) {
    EXPECT_EQ(FileErrorNumber(c.systemError), c.number) << "errno " << c.systemError;
  }
}

}  // namespace
