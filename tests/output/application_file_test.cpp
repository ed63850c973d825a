// The application file as written into a fresh temporary directory: its lines byte for byte,
// and how each kind of failure ends with its run-time error and what it leaves on the disk.
#include "output/application_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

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

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadAppFile() {
  return ReadFile("halcyon.app");
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The file of an earlier run, there before the writer starts.
const std::string PreviousApplication = Joined(FilledLines);

void WritePreviousApplication() {
  WriteFile("halcyon.app", PreviousApplication);
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Everything under a folder, links not followed: each entry's path, kind, mode and owner, and
// a file's content or a link's target. Two equal snapshots mean nothing was touched.
void AddToSnapshot(const fs::path& folder, const fs::path& under,
                   std::vector<std::string>& entries) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const fs::path path = under / entry.path().filename();
    struct stat s {};
    lstat(entry.path().c_str(), &s);
    std::ostringstream line;
    line << path.string() << " mode " << std::oct << s.st_mode << std::dec << " owner " << s.st_uid;
    if (S_ISLNK(s.st_mode)) line << " -> " << fs::read_symlink(entry.path()).string();
    if (S_ISREG(s.st_mode)) line << " holding " << ReadFile(entry.path());
    entries.push_back(line.str());
    if (S_ISDIR(s.st_mode)) AddToSnapshot(entry.path(), path, entries);
  }
}

std::vector<std::string> Snapshot(const fs::path& root) {
  std::vector<std::string> entries;
  AddToSnapshot(root, "", entries);
  std::sort(entries.begin(), entries.end());
  return entries;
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

void NoChildSetUp() {}

// An unprivileged user, even when the tests run as root.
constexpr uid_t Nobody = 65534;
constexpr uid_t SomeoneElse = 65533;

void DropPrivileges() {
  if (geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0)) _exit(2);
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

// No file of the child may grow beyond the limit; a write past it fails with EFBIG (or is cut
// short) instead of ending the child with SIGXFSZ.
void LimitFileSize(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
}

// Test cases show as their names in failure messages.
template <typename Case>
requires requires(const Case& c) {
  c.name;
}
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

const auto CaseName = [](const auto& info) { return std::string(info.param.name); };

// The writer runs in "folder", the current directory; "elsewhere" beside it stands for any
// other place on the disk.
class ApplicationFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.Path();
    ASSERT_FALSE(root.empty());
    folder = root / "folder";
    elsewhere = root / "elsewhere";
    fs::create_directory(folder);
    fs::create_directory(elsewhere);
    home = fs::current_path();
    fs::current_path(folder);
  }
  void TearDown() override { fs::current_path(home); }
  TempFolder temp{"halcyon-writer"};
  fs::path root;
  fs::path folder;
  fs::path elsewhere;
  fs::path home;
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
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"halcyon.app"});
}

INSTANTIATE_TEST_SUITE_P(Records, LineSequenceTest, ::testing::ValuesIn(SequenceCases), CaseName);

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

INSTANTIATE_TEST_SUITE_P(Flags, OmissionTest, ::testing::ValuesIn(OmissionCases), CaseName);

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
  WriteFile("halcyon.app", std::string(10000, 'x'));
  ASSERT_EQ(WriteApplicationFile(Cleared()).errorCode, 0);
  EXPECT_EQ(ReadAppFile(), Joined(ClearedLines));
}

// A second name of the old file elsewhere keeps the old content: the new file is a new one.
TEST_F(ApplicationFileTest, AHardLinkElsewhereKeepsTheOldContent) {
  WritePreviousApplication();
  ASSERT_EQ(link("halcyon.app", (elsewhere / "other-name").c_str()), 0);
  ASSERT_EQ(WriteApplicationFile(Cleared()).errorCode, 0);
  EXPECT_EQ(ReadAppFile(), Joined(ClearedLines));
  EXPECT_EQ(ReadFile(elsewhere / "other-name"), PreviousApplication);
}

struct PermissionCase {
  const char* name;
  mode_t umask;
  mode_t previousMode;  // of an earlier file, 0 for none
};

// The finished file has the mode any file created in the folder gets, whatever the earlier
// file's mode was.
const PermissionCase PermissionCases[] = {
    {"NewFileUnderUmask022", 022, 0},     {"NewFileUnderUmask027", 027, 0},
    {"NewFileUnderUmask077", 077, 0},     {"NewFileWithoutUmask", 0, 0},
    {"ReplacingAPrivateFile", 022, 0600}, {"ReplacingAWorldWritableFile", 077, 0666},
};

class PermissionTest : public ApplicationFileTest,
                       public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(PermissionTest, FileGetsTheModeOfAnOrdinaryNewFile) {
  const PermissionCase& c = GetParam();
  if (c.previousMode != 0) {
    WritePreviousApplication();
    chmod("halcyon.app", c.previousMode);
  }
  const mode_t saved = umask(c.umask);
  FileWriteStatus status = WriteApplicationFile(Cleared());
  close(open("ordinary", O_WRONLY | O_CREAT | O_EXCL, 0666));
  umask(saved);
  ASSERT_EQ(status.errorCode, 0);
  struct stat written {};
  struct stat ordinary {};
  ASSERT_EQ(stat("halcyon.app", &written), 0);
  ASSERT_EQ(stat("ordinary", &ordinary), 0);
  EXPECT_EQ(written.st_mode & 07777, 0666 & ~c.umask);
  EXPECT_EQ(written.st_mode, ordinary.st_mode);
}

INSTANTIATE_TEST_SUITE_P(Umasks, PermissionTest, ::testing::ValuesIn(PermissionCases), CaseName);

// Two runs in one folder at the same moment, each with its own record: the file is always
// one of the two whole, and neither leaves a temporary file behind.
TEST_F(ApplicationFileTest, TwoConcurrentWritersLeaveOneWholeFile) {
  const ApplicantAnswers records[2] = {Cleared(), Filled()};
  const std::string files[2] = {Joined(ClearedLines), Joined(FilledLines)};
  constexpr int Rounds = 100;
  for (int round = 0; round < Rounds; ++round) {
    std::barrier start(2);
    FileWriteStatus statuses[2]{};
    auto writer = [&](int i) {
      start.arrive_and_wait();
      statuses[i] = WriteApplicationFile(records[i]);
    };
    std::thread first(writer, 0);
    std::thread second(writer, 1);
    first.join();
    second.join();
    ASSERT_EQ(statuses[0].errorCode, 0) << statuses[0].location;
    ASSERT_EQ(statuses[1].errorCode, 0) << statuses[1].location;
    const std::string written = ReadAppFile();
    ASSERT_TRUE(written == files[0] || written == files[1])
        << "round " << round << " left a mixture of " << written.size() << " bytes";
    ASSERT_EQ(Entries(folder), std::vector<std::string>{"halcyon.app"}) << "round " << round;
  }
}

struct SymbolicLinkCase {
  const char* name;
  const char* target;  // what halcyon.app links to, from the folder
  bool fullPath;       // the link holds the target's full path
};

// elsewhere/application.txt exists; nothing else that a link names does.
const SymbolicLinkCase SymbolicLinkCases[] = {
    {"ToAFileElsewhere", "../elsewhere/application.txt", false},
    {"ToAFileElsewhereByItsFullPath", "../elsewhere/application.txt", true},
    {"ToAMissingFileElsewhere", "../elsewhere/halcyon.app", false},
    {"ToAMissingFileByItsFullPath", "../elsewhere/halcyon.app", true},
    {"IntoAMissingFolder", "../missing/halcyon.app", false},
    {"ToAFolder", "../elsewhere", false},
    {"ToItself", "halcyon.app", false},
};

class SymbolicLinkTest : public ApplicationFileTest,
                         public ::testing::WithParamInterface<SymbolicLinkCase> {};

// A link of that name is refused as access denied before anything is written: the link and
// whatever it names stay exactly as they were, and nothing is made anywhere.
TEST_P(SymbolicLinkTest, IsNeverFollowed) {
  const SymbolicLinkCase& c = GetParam();
  WriteFile(elsewhere / "application.txt", "someone else's file\r\n");
  const fs::path target = c.fullPath ? (folder / c.target).lexically_normal() : fs::path(c.target);
  ASSERT_EQ(symlink(target.c_str(), "halcyon.app"), 0);
  const std::vector<std::string> before = Snapshot(root);

  FileWriteStatus status = WriteApplicationFile(Filled());
  EXPECT_EQ(status.errorCode, 5);
  EXPECT_STREQ(status.location, "creating halcyon.app");
  EXPECT_EQ(Snapshot(root), before);
}

INSTANTIATE_TEST_SUITE_P(Targets, SymbolicLinkTest, ::testing::ValuesIn(SymbolicLinkCases),
                         CaseName);

struct RefusalCase {
  const char* name;
  void (*prepare)(const fs::path& folder);  // in the test process, in the folder
  void (*prepareChild)();                   // in the writing child
  std::uint16_t errorCode;
  const char* location;
};

// A folder where a file of that name stands: the file of an earlier run, or something else.
const RefusalCase RefusalCases[] = {
    {"DirectoryOfThatName", [](const fs::path&) { fs::create_directory("halcyon.app"); },
     NoChildSetUp, 5, "creating halcyon.app"},
    {"ReadOnlyFile",
     [](const fs::path&) {
       WritePreviousApplication();
       chmod("halcyon.app", 0444);
     },
     NoChildSetUp, 5, "creating halcyon.app"},
    {"FileThisUserMayNotWrite",
     [](const fs::path& folder) {
       WritePreviousApplication();
       chmod("halcyon.app", 0644);
       chmod(folder.c_str(), 0777);
     },
     DropPrivileges, 5, "creating halcyon.app"},
    {"UnwritableFolder", [](const fs::path& folder) { chmod(folder.c_str(), 0555); },
     DropPrivileges, 5, "creating halcyon.app"},
    {"UnwritableFolderWithAWritableFile",
     [](const fs::path& folder) {
       WritePreviousApplication();
       chmod("halcyon.app", 0666);
       chmod(folder.c_str(), 0555);
     },
     DropPrivileges, 5, "creating halcyon.app"},
    {"PipeWithoutReader", [](const fs::path&) { mkfifo("halcyon.app", 0666); }, NoChildSetUp, 5,
     "creating halcyon.app"},
    {"TooManyOpenFiles", [](const fs::path&) { WritePreviousApplication(); }, ExhaustDescriptors, 4,
     "creating halcyon.app"},
    {"WorkingFolderRemoved", [](const fs::path&) {},
     [] {
       if (mkdir("gone", 0700) != 0 || chdir("gone") != 0 || rmdir("../gone") != 0) _exit(2);
     },
     3, "creating halcyon.app"},
    // The sticky bit lets nobody but its owner replace another user's file, though all may
    // write it; the refusal comes with the rename, after the last line.
    {"AnotherUsersFileInAStickyFolder",
     [](const fs::path& folder) {
       WritePreviousApplication();
       chmod("halcyon.app", 0666);
       if (chown("halcyon.app", SomeoneElse, SomeoneElse) != 0) return;
       chmod(folder.c_str(), 01777);
     },
     DropPrivileges, 5, "closing halcyon.app"},
};

class RefusalTest : public ApplicationFileTest,
                    public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, EndsWithTheErrorAndLeavesTheFolderAsItWas) {
  const RefusalCase& c = GetParam();
  c.prepare(folder);
  const std::vector<std::string> before = Snapshot(root);
  FileWriteStatus status = WriteInChild(Filled(), c.prepareChild);
  EXPECT_EQ(status.errorCode, c.errorCode);
  EXPECT_STREQ(status.location, c.location);
  EXPECT_EQ(Snapshot(root), before);
}

INSTANTIATE_TEST_SUITE_P(Causes, RefusalTest, ::testing::ValuesIn(RefusalCases), CaseName);

struct FileSizeLimitCase {
  const char* name;
  rlim_t fileSizeLimit;  // bytes a file may grow to
  const char* location;
};

// The cleared record's file is 1411 bytes: eleven full buffers, then 3 bytes handed over at
// closing. Buffer k (from 0) is handed over with the file's byte 128k+128. At a multiple of 128
// the next buffer is refused whole (EFBIG); between them it is cut short.
const FileSizeLimitCase FileSizeLimitCases[] = {
    {"NothingTaken", 0, "line 11 of halcyon.app"},
    {"OneBufferTaken", 128, "line 19 of halcyon.app"},
    {"TwoBuffersTaken", 256, "line 28 of halcyon.app"},
    {"ThirdBufferCutShort", 300, "line 28 of halcyon.app"},
    {"EighthBufferCutShort", 1000, "line 80 of halcyon.app"},
    {"TenBuffersTaken", 1280, "line 129 of halcyon.app"},
    {"LastFullBufferCutShort", 1300, "line 129 of halcyon.app"},
    {"ClosingBufferRefused", 1408, "closing halcyon.app"},
    {"ClosingBufferCutShort", 1409, "closing halcyon.app"},
};

class FileSizeLimitTest : public ApplicationFileTest,
                          public ::testing::WithParamInterface<FileSizeLimitCase> {};

TEST_P(FileSizeLimitTest, ReportsError101AndKeepsThePreviousFile) {
  const FileSizeLimitCase& c = GetParam();
  WritePreviousApplication();
  const std::vector<std::string> before = Snapshot(root);
  FileWriteStatus status = WriteInChild(Cleared(), [&c] { LimitFileSize(c.fileSizeLimit); });
  EXPECT_EQ(status.errorCode, 101);
  EXPECT_STREQ(status.location, c.location);
  EXPECT_EQ(Snapshot(root), before);
}

TEST_P(FileSizeLimitTest, LeavesNoFileWhereThereWasNone) {
  const FileSizeLimitCase& c = GetParam();
  FileWriteStatus status = WriteInChild(Cleared(), [&c] { LimitFileSize(c.fileSizeLimit); });
  EXPECT_EQ(status.errorCode, 101);
  EXPECT_STREQ(status.location, c.location);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimitTest, ::testing::ValuesIn(FileSizeLimitCases),
                         CaseName);

struct FullFilesystemCase {
  const char* name;
  const char* mountOptions;  // of the small tmpfs the folder becomes
  bool fillTheRest;          // a filler file takes every block the earlier file left
  const char* location;
};

const FullFilesystemCase FullFilesystemCases[] = {
    {"NoBlockLeft", "size=64k,mode=0700", true, "line 11 of halcyon.app"},
    {"NoInodeLeft", "size=64k,nr_inodes=2,mode=0700", false, "creating halcyon.app"},
};

// The folder is a small file system of its own, holding the file of an earlier run.
class FullFilesystemTest : public ApplicationFileTest,
                           public ::testing::WithParamInterface<FullFilesystemCase> {
 protected:
  void TearDown() override {
    fs::current_path(home);
    if (mounted) umount2(folder.c_str(), MNT_DETACH);
    ApplicationFileTest::TearDown();
  }
  bool mounted = false;
};

void FillTheFilesystem(const char* name) {
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
  const std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

TEST_P(FullFilesystemTest, ReportsError101AndKeepsThePreviousFile) {
  const FullFilesystemCase& c = GetParam();
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, c.mountOptions) != 0) {
    GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << std::strerror(errno)
                 << "; the file size limits stand in for a full disk";
  }
  mounted = true;
  fs::current_path(folder);
  WritePreviousApplication();
  if (c.fillTheRest) FillTheFilesystem("filler");
  const std::vector<std::string> before = Snapshot(root);

  FileWriteStatus status = WriteApplicationFile(Cleared());
  EXPECT_EQ(status.errorCode, 101);
  EXPECT_STREQ(status.location, c.location);
  EXPECT_EQ(Snapshot(root), before);
}

INSTANTIATE_TEST_SUITE_P(Filesystems, FullFilesystemTest, ::testing::ValuesIn(FullFilesystemCases),
                         CaseName);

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

// The spool: each write a new file of its own, named for the time and the process. The writes
// run in a child, so that planting names for its process, its umask and a drop of privileges
// stay there; the spool folder is "spool" in the working folder.
class SpoolTest : public ApplicationFileTest {
 protected:
  void SetUp() override {
    ApplicationFileTest::SetUp();
    spool = folder / "spool";
    fs::create_directory(spool);
    WriteFile(elsewhere / "application.txt", "someone else's file\r\n");
  }
  void TearDown() override {
    SetSpoolFolder("");
    chmod(spool.c_str(), 0700);
    ApplicationFileTest::TearDown();
  }
  fs::path spool;
};

// The name a write that began at a time would try, for the attempt-th time.
std::string SpoolNameAt(std::time_t at, pid_t writer, int attempt) {
  std::tm utc{};
  gmtime_r(&at, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string name = std::string(stamp) + "-" + std::to_string(writer);
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return name + ".app";
}

// Whether text is the prefix and then a spool file name of the writer's: the UTC time as
// 20261222T143502Z, "-", the process, an optional "-N" (given in suffix) and ".app".
bool IsSpoolName(std::string_view text, std::string_view prefix, pid_t writer,
                 std::string& suffix) {
  auto digits = [&text](std::size_t count) {
    if (text.size() < count) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
    }
    text.remove_prefix(count);
    return true;
  };
  auto literal = [&text](std::string_view piece) {
    if (!text.starts_with(piece)) return false;
    text.remove_prefix(piece.size());
    return true;
  };
  if (!literal(prefix) || !digits(8) || !literal("T") || !digits(6) || !literal("Z-") ||
      !literal(std::to_string(writer))) {
    return false;
  }
  suffix.clear();
  if (text.starts_with("-")) {
    suffix = text.substr(0, 2);
    if (!literal("-") || !digits(1)) return false;
  }
  return text == ".app";
}

// Names are planted for every second from now until well after the write has begun.
constexpr int PlantedSeconds = 11;

// Plants something at the first names a write of this process would try in each second.
void PlantAtTheNames(int attempts, void (*plant)(const fs::path& at)) {
  const std::time_t now = std::time(nullptr);
  for (int second = 0; second < PlantedSeconds; ++second) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
      plant(fs::path("spool") / SpoolNameAt(now + second, getpid(), attempt));
    }
  }
}

const std::string PlantedFile = "an earlier caller's application\r\n";
constexpr const char* LinkElsewhere = "../../elsewhere/application.txt";
constexpr const char* LinkToNothing = "../../elsewhere/new.app";

void PlantFile(const fs::path& at) {
  WriteFile(at, PlantedFile);
}
void PlantLink(const fs::path& at) {
  fs::create_symlink(LinkElsewhere, at);
}
void PlantDanglingLink(const fs::path& at) {
  fs::create_symlink(LinkToNothing, at);
}

struct SpoolCase {
  const char* name;
  const char* folder;  // given to SetSpoolFolder, from the working folder
  void (*prepare)();   // in the writing child, before its writes
  mode_t umask;
  int writes;
  std::uint16_t errorCode;  // of the last write; those before it succeed
  const char* location;     // of a failure, up to the file's name
  const char* suffix;       // of the first file's name before ".app"
  int plantedNames;         // in each planted second
};

const SpoolCase SpoolCases[] = {
    {"OneWrite", "spool", NoChildSetUp, 022, 1, 0, "", "", 0},
    {"TwoWritesGiveTwoFiles", "spool", NoChildSetUp, 022, 2, 0, "", "", 0},
    {"FolderWithATrailingSlash", "spool/", NoChildSetUp, 022, 1, 0, "", "", 0},
    {"ExistingNameGetsTwo", "spool", [] { PlantAtTheNames(1, PlantFile); }, 022, 1, 0, "", "-2", 1},
    {"SymbolicLinkAtTheNameIsLeftAlone", "spool", [] { PlantAtTheNames(1, PlantLink); }, 022, 1, 0,
     "", "-2", 1},
    {"LinkToNothingAtTheNameIsLeftAlone", "spool", [] { PlantAtTheNames(1, PlantDanglingLink); },
     022, 1, 0, "", "-2", 1},
    {"EightNamesTaken", "spool", [] { PlantAtTheNames(8, PlantLink); }, 022, 1, 0, "", "-9", 8},
    {"ModeUnderUmask0", "spool", NoChildSetUp, 0, 1, 0, "", "", 0},
    {"ModeUnderUmask077", "spool", NoChildSetUp, 077, 1, 0, "", "", 0},
    {"EveryNameTaken", "spool", [] { PlantAtTheNames(9, PlantFile); }, 022, 1, 5, "closing ", "",
     9},
    {"MissingFolder", "missing", NoChildSetUp, 022, 1, 3, "creating ", "", 0},
    {"FileInsteadOfAFolder", "plain-file", [] { WriteFile("plain-file", PlantedFile); }, 022, 1, 3,
     "creating ", "", 0},
    {"ReadOnlyFolder", "spool",
     [] {
       chmod(".", 0755);
       chmod("spool", 0555);
       DropPrivileges();
     },
     022, 1, 5, "creating ", "", 0},
    {"DiskTakesNothing", "spool", [] { LimitFileSize(0); }, 022, 1, 101, "line 11 of ", "", 0},
    {"DiskTakesAllButTheLastBuffer", "spool", [] { LimitFileSize(1408); }, 022, 1, 101, "closing ",
     "", 0},
};

// What the writing child reports.
struct SpoolRun {
  pid_t writer;
  FileWriteStatus status[2];
  char path[2][128];  // WrittenApplicationPath() after each write
};

SpoolRun WriteInSpoolChild(const SpoolCase& c) {
  SpoolRun run{};
  run.writer = -1;
  int channel[2];
  if (pipe(channel) != 0) return run;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    umask(c.umask);
    SetSpoolFolder(c.folder);
    c.prepare();
    run.writer = getpid();
    for (int i = 0; i < c.writes; ++i) {
      run.status[i] = WriteApplicationFile(Cleared());
      std::snprintf(run.path[i], sizeof run.path[i], "%s", WrittenApplicationPath().data());
    }
    _exit(write(channel[1], &run, sizeof run) == sizeof run ? 0 : 1);
  }
  close(channel[1]);
  SpoolRun received{};
  if (read(channel[0], &received, sizeof received) == sizeof received) run = received;
  close(channel[0]);
  int childStatus = 0;
  waitpid(child, &childStatus, 0);
  return run;
}

class SpoolCaseTest : public SpoolTest, public ::testing::WithParamInterface<SpoolCase> {};

// Every finished write is a new regular file of mode 0640 holding the whole application, under
// a name of its own; a failed one names that file in its location and leaves nothing. Whatever
// was in the spool before stays as it was, links and what they point to included, and no
// temporary file remains.
TEST_P(SpoolCaseTest, WritesNewFilesAndTouchesNothingElse) {
  const SpoolCase& c = GetParam();
  const std::vector<std::string> elsewhereBefore = Snapshot(elsewhere);
  const SpoolRun run = WriteInSpoolChild(c);
  ASSERT_GT(run.writer, 0) << "the child reported nothing";

  std::vector<std::string> written;
  for (int i = 0; i < c.writes; ++i) {
    const FileWriteStatus& status = run.status[i];
    const std::string path = run.path[i];
    std::string suffix;
    if (i == c.writes - 1 && c.errorCode != 0) {
      EXPECT_EQ(status.errorCode, c.errorCode);
      EXPECT_TRUE(IsSpoolName(status.location, c.location, run.writer, suffix) && suffix.empty())
          << status.location;
      EXPECT_EQ(path, "");
      continue;
    }
    ASSERT_EQ(status.errorCode, 0) << status.location;
    EXPECT_STREQ(status.location, "");
    ASSERT_TRUE(IsSpoolName(path, "spool/", run.writer, suffix)) << path;
    if (i == 0) {
      EXPECT_EQ(suffix, c.suffix) << path;
    }
    const std::string name = path.substr(std::strlen("spool/"));
    const fs::path file = spool / name;
    struct stat made {};
    ASSERT_EQ(lstat(file.c_str(), &made), 0) << file;
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(file), Joined(ClearedLines));
    written.push_back(name);
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(std::unique(written.begin(), written.end()), written.end()) << "a name written twice";

  int planted = 0;
  for (const std::string& entry : Entries(spool)) {
    if (std::binary_search(written.begin(), written.end(), entry)) continue;
    const fs::path path = spool / entry;
    if (fs::is_symlink(path)) {
      const std::string target = fs::read_symlink(path).string();
      EXPECT_TRUE(target == LinkElsewhere || target == LinkToNothing) << entry << " -> " << target;
    } else {
      EXPECT_EQ(ReadFile(path), PlantedFile) << entry;
    }
    ++planted;
  }
  EXPECT_EQ(planted, c.plantedNames * PlantedSeconds);
  EXPECT_EQ(Snapshot(elsewhere), elsewhereBefore);
}

INSTANTIATE_TEST_SUITE_P(Spool, SpoolCaseTest, ::testing::ValuesIn(SpoolCases), CaseName);

TEST_F(SpoolTest, WithoutAFolderTheFileIsHalcyonApp) {
  SetSpoolFolder("spool");
  SetSpoolFolder("");
  ASSERT_EQ(WriteApplicationFile(Cleared()).errorCode, 0);
  EXPECT_EQ(WrittenApplicationPath(), "halcyon.app");
  EXPECT_EQ(ReadAppFile(), Joined(ClearedLines));
  EXPECT_EQ(Entries(spool), std::vector<std::string>{});
}

TEST_F(SpoolTest, AFailedWriteForgetsThePathOfTheOneBefore) {
  SetSpoolFolder((spool / "").string());
  ASSERT_EQ(WriteApplicationFile(Cleared()).errorCode, 0);
  EXPECT_TRUE(fs::is_regular_file(WrittenApplicationPath()));
  SetSpoolFolder((folder / "missing").string());
  FileWriteStatus status = WriteApplicationFile(Cleared());
  EXPECT_EQ(status.errorCode, 3);
  EXPECT_EQ(WrittenApplicationPath(), "");
}

// A folder path the system cannot take ends the write as a missing folder would.
TEST_F(SpoolTest, FolderPathsTheSystemCannotTakeAreRefused) {
  SetSpoolFolder(std::string(5000, 'd'));
  EXPECT_EQ(WriteApplicationFile(Cleared()).errorCode, 3);
  SetSpoolFolder(std::string("spool\0/../elsewhere", 19));
  EXPECT_EQ(WriteApplicationFile(Cleared()).errorCode, 3);
  EXPECT_EQ(Entries(spool), std::vector<std::string>{});
  EXPECT_EQ(Entries(elsewhere), std::vector<std::string>{"application.txt"});
}

struct UnfinishedCase {
  const char* name;
  const char* folder;  // given to SetSpoolFolder
  const char* place;   // where the temporary file was, from the working folder
};

const UnfinishedCase UnfinishedCases[] = {
    {"InTheWorkingFolder", "", "."},
    {"InTheSpool", "spool", "spool"},
};

class UnfinishedFileTest : public SpoolTest,
                           public ::testing::WithParamInterface<UnfinishedCase> {};

// A signal that ends the program in the middle of the write (here the file size limit's, at
// the first hand-over) runs the cleanup, which takes the temporary file away.
TEST_P(UnfinishedFileTest, SignalMidWriteLeavesNoTemporaryFile) {
  const UnfinishedCase& c = GetParam();
  constexpr int Cleaned = 3;
  const pid_t child = fork();
  if (child == 0) {
    SetSpoolFolder(c.folder);
    signal(SIGXFSZ, [](int) {
      RemoveUnfinishedApplicationFile();
      _exit(Cleaned);
    });
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 0;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    WriteApplicationFile(Cleared());
    _exit(1);
  }
  int childStatus = 0;
  ASSERT_EQ(waitpid(child, &childStatus, 0), child);
  ASSERT_TRUE(WIFEXITED(childStatus));
  EXPECT_EQ(WEXITSTATUS(childStatus), Cleaned);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"spool"});
  EXPECT_EQ(Entries(spool), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Folders, UnfinishedFileTest, ::testing::ValuesIn(UnfinishedCases),
                         CaseName);

}  // namespace
