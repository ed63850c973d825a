/*
 * Supplies the applicant records, expected file texts and process set-up that the writer tests
 * share. Cleared() and Filled() build the two records, and ClearedLines and FilledLines hold the
 * lines expected for them, so a change to a record or to the written layout has to be matched
 * here. The file helpers work on bytes and, for halcyon.app, relative to the current folder.
 * Snapshot() describes a whole tree as sorted strings that a test compares before and after a
 * write. WriteInChild() forks so that lowered limits and dropped privileges end with the child,
 * and brings the status back through a pipe.
 */
#include "tests/output/writer_fixture.h"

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

namespace writer_test {

// The byte 0xFA stands on both sides of the word. Alone it is not valid UTF-8, so this line has to
// be compared as bytes. It must stay above FilledLines, which copies it during static
// initialisation; within one file that runs from top to bottom.
const std::string Male =
    "Sex : \xFA"
    "Male\xFA";

// Every flag of the record, in declaration order.
std::vector<Flag*> AllFlags(ApplicantAnswers& a) {
  // The references lead into the caller's record, so the returned pointers are valid only as long
  // as that record lives.
  PersonalInfo& p = a.personalInfo;
  JobInterests& j = a.jobInterests;
  PhreakingInfo& ph = a.phreakingInfo;
  CardingInfo& c = a.cardingInfo;
  HackingInfo& h = a.hackingInfo;
  ArtInfo& art = a.artInfo;
  // This list is kept by hand: a flag added to the record but not here would stay 0 in Filled().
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

namespace {

// Both the text capacity N and the number of lines K are deduced from the array, so one call fills
// an array of any length. Numbering starts at 1: the vouchers become "Voucher 1", "Voucher 2" and
// "Voucher 3".
template <std::size_t N, std::size_t K>
void StoreNumbered(std::array<ShortString<N>, K>& lines, const std::string& text) {
  for (std::size_t i = 0; i < K; ++i) lines[i].Store(text + std::to_string(i + 1));
}

}  // namespace

// ClearedLines is the expected text for this record: empty values after the labels, "Nope" for the
// flags, and "Sex : Female" because isMale is 0.
ApplicantAnswers Cleared() {
  return ApplicantAnswers{};
}

// A distinct value in every text field and every flag set to 1.
ApplicantAnswers Filled() {
  // Because the values differ, two fields written in each other's place change the text and fail
  // the comparison with FilledLines. Each value here has its counterpart there and must be changed
  // together with it.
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
  // The index gives each board its own digit: for i = 0 the phone is "905555100" + "1", and the
  // expected line is "Board 1 - 9055551001 - lvl 1 - note 1".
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
  // These two comment lines are separate fields, not an array, so StoreNumbered cannot fill them.
  ph.commentLine1.Store("phreak note 1");
  ph.commentLine2.Store("phreak note 2");
  CardingInfo& c = a.cardingInfo;
  c.cardingSince.Store("1 year");
  c.cardFrequency.Store("weekly");
  c.otherCarding.Store("gift cards");
  StoreNumbered(c.comments, "card note ");
  HackingInfo& h = a.hackingInfo;
  h.otherHacks.Store("VAX/VMS");
  // Stored as text without any wording; the expected line puts it into a sentence, "Hacked 12
  // systems".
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
  // Setting the flags also brings out the lines that depend on them: with inOtherGroups at 1 the
  // file gains "Group names" and "Group jobs", which ClearedLines lacks.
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

// The comparison is exact, so wording that varies with a flag counts: "Can card merchandise" here,
// "Can card merchandies" in ClearedLines. PreviousApplication is joined from this list during
// static initialisation and therefore has to be defined after it.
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

// The last line gets its "\r\n" as well, so {"a", ""} gives "a\r\n\r\n" and an empty list gives an
// empty string.
std::string Joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A file that cannot be opened reads as an empty string, just like an empty file. A test that
// cares about the difference has to look at the folder, for instance with Entries().
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadAppFile() {
  return ReadFile("halcyon.app");
}

// An existing file is truncated first. The temporary stream is destroyed at the end of the
// statement, which flushes and closes it, so the text can be read back on return. A failure to
// open or write is not reported.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The file of an earlier run, there before the writer starts.
const std::string PreviousApplication = Joined(FilledLines);

// The content is the filled record's, so after a write of Cleared() a test can tell the old file
// from the new one.
void WritePreviousApplication() {
  WriteFile("halcyon.app", PreviousApplication);
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const fs::path& folder) {
  // Names only, subfolders included but not entered. A directory iterator gives no fixed order,
  // hence the sort; a missing folder makes it throw.
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Everything under a folder, links not followed: each entry's path, kind, mode and owner, and
// a file's content or a link's target. Two equal snapshots mean nothing was touched.
namespace {

// Goes down the tree recursively. The first path is where the entry really is, the second is its
// path from the snapshot's root, which is what gets recorded.
void AddToSnapshot(const fs::path& folder, const fs::path& under,
                   std::vector<std::string>& entries) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const fs::path path = under / entry.path().filename();
    struct stat s {};
    // lstat describes a link itself. A link to a folder therefore never counts as a directory
    // below, which keeps the recursion inside the tree and lets it end even when links form a
    // loop.
    lstat(entry.path().c_str(), &s);
    std::ostringstream line;
    // The octal mode includes the file type, as in 100644 for a regular file, so a change of kind
    // shows even when the permissions are equal. The stream goes back to decimal for the owner.
    line << path.string() << " mode " << std::oct << s.st_mode << std::dec << " owner " << s.st_uid;
    if (S_ISLNK(s.st_mode)) line << " -> " << fs::read_symlink(entry.path()).string();
    // Only regular files are read. Opening a named pipe that has no writer would block the test,
    // and one case puts such a pipe at halcyon.app.
    if (S_ISREG(s.st_mode)) line << " holding " << ReadFile(entry.path());
    entries.push_back(line.str());
    if (S_ISDIR(s.st_mode)) AddToSnapshot(entry.path(), path, entries);
  }
}

}  // namespace

std::vector<std::string> Snapshot(const fs::path& root) {
  std::vector<std::string> entries;
  // Starting from an empty path gives entries such as "elsewhere/application.txt", without a
  // leading slash. The root's own mode and owner are not recorded.
  AddToSnapshot(root, "", entries);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Runs the writer in a child process, after prepare() has set up the child's limits.
FileWriteStatus WriteInChild(const ApplicantAnswers& answers,
                             const std::function<void()>& prepare) {
  int channel[2];
  // 255 marks a failure of the helper itself; the location text tells which one.
  if (pipe(channel) != 0) return {255, "no pipe"};
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    // Runs after the fork, so the test process keeps its own limits and user. The pipe is already
    // open by then, so the child can still report after ExhaustDescriptors.
    prepare();
    FileWriteStatus status = WriteApplicationFile(answers);
    // The status travels as raw bytes, so it must hold nothing that exists only in the child's
    // memory. _exit skips exit handlers and the flushing of inherited output buffers, and keeps
    // the child from running on into the test framework.
    _exit(write(channel[1], &status, sizeof status) == sizeof status ? 0 : 1);
  }
  // Without this the parent would itself hold the pipe's write end open, and the read below would
  // wait forever if the child ended without reporting.
  close(channel[1]);
  FileWriteStatus status{255, "child failed"};
  FileWriteStatus received{};
  // Anything but a complete status leaves "child failed" in place. That covers a prepare() that
  // calls _exit(2) and also a failed fork, since then nobody holds the write end.
  if (read(channel[0], &received, sizeof received) == sizeof received) status = received;
  close(channel[0]);
  int childStatus = 0;
  waitpid(child, &childStatus, 0);
  return status;
}

// For cases that need no set-up: the prepare function is called without a check, so a table entry
// must not be null.
void NoChildSetUp() {}

void DropPrivileges() {
  // Root passes over permission bits, so the refusals tested would not occur. The group goes
  // first, because after setuid the process may no longer change it. A process that is not root
  // stays as it is.
  if (geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0)) _exit(2);
}

// The next descriptor the child would get is already over its limit.
void ExhaustDescriptors() {
  // open returns the lowest free descriptor, which is the one the writer would get next. With 0,
  // 1, 2 and 4 in use the probe is 3; a limit of 3 then makes the next open fail with EMFILE,
  // while descriptor 4 stays usable.
  int probe = open("/", O_RDONLY);
  if (probe < 0) _exit(2);
  close(probe);
  rlimit limit{};
  // Reading the limit first keeps the hard limit as it is; only the soft one is lowered.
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
  // With a limit of 300, two buffers of 128 bytes fit and the third is cut to 44. Both this limit
  // and the ignored signal last as long as the process, so call this only in a child.
  limit.rlim_cur = bytes;
  // Fails when bytes exceeds the hard limit; the child then ends without reporting a status.
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
}

}  // namespace writer_test
