#include "output/application_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr char FileName[] = "halcyon.app";
constexpr mode_t SpoolFileMode = 0640;  // the sysop's group reads the spool
constexpr int SpoolNameAttempts = 9;    // the name itself, then "-2" to "-9"
constexpr std::size_t BufferSize = 128;
constexpr std::uint16_t AccessDenied = 5;
constexpr std::uint16_t DiskWriteError = 101;  // also when the disk takes fewer bytes than given

// The file is written under a temporary name in the same folder, then renamed.
constexpr std::string_view TemporaryPrefix = ".halcyon.app.";
constexpr std::size_t TemporaryLetters = 6;
constexpr std::string_view NameLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int NameAttempts = 100;  // names tried while each one is taken
using TemporaryName = std::array<char, TemporaryPrefix.size() + TemporaryLetters + 1>;

// The finished file's name: "halcyon.app", or in the spool the time, the process and the
// attempt, "20261222T143502Z-12345-2.app" (a longer process number still fits).
using FinalName = std::array<char, 48>;

struct ErrorNumber {
  int systemError;
  std::uint16_t number;
};

// System errors and the run-time numbers they end the run with. Besides 4 (too many open
// files), 5 (access denied) and 101 (disk write error, disk full), the table uses 3 for "path
// not found" (the current directory or the spool folder is missing or cannot be named), 6 for
// "invalid handle" and 8 for "not enough memory". Anything not listed counts as a disk write error.
constexpr std::array<ErrorNumber, 18> ErrorNumbers = {{
    {ENOENT, 3},
    {ENOTDIR, 3},
    {ELOOP, 3},
    {ENAMETOOLONG, 3},
    {EMFILE, 4},
    {ENFILE, 4},
    {EACCES, AccessDenied},
    {EPERM, AccessDenied},
    {EROFS, AccessDenied},
    {EISDIR, AccessDenied},
    {ETXTBSY, AccessDenied},
    {ENXIO, AccessDenied},  // a pipe or device with nothing at the other end
    {EBADF, 6},
    {ENOMEM, 8},
    {ENOSPC, DiskWriteError},
    {EFBIG, DiskWriteError},
    {EDQUOT, DiskWriteError},
    {EIO, DiskWriteError},
}};

// The open file with its output buffer. After a failure nothing more is handed over: the
// rest of the line is dropped and the test at the line end reports the failure.
struct OutputFile {
  int folderFd;                 // the spool folder, or AT_FDCWD for the working folder
  int fd;                       // the temporary file
  TemporaryName temporaryName;  // NUL-terminated
  FinalName name;               // the file's name in the error locations, NUL-terminated
  std::array<char, BufferSize> buffer;
  std::size_t used;
  std::uint16_t failure;  // run-time number of a failed hand-over, until it is reported
  int lineNumber;         // the line being written, counted from 1
  FileWriteStatus status;
};

struct WriterState {
  bool spool;                              // each file goes into the spool folder
  std::array<char, PATH_MAX> spoolFolder;  // NUL-terminated, as the caller gave it
  int spoolFolderError;  // a folder that cannot be named to the system (too long, a NUL in it)
  std::array<char, PATH_MAX + sizeof(FinalName) + 1> writtenPath;  // of the last finished file
  // The temporary file while it exists, for the signal handlers to remove it: a signal that
  // ends the program mid-write leaves no stray file behind.
  TemporaryName unfinishedName;
  int unfinishedFolder;
  volatile sig_atomic_t unfinished;
  int lastSystemError;  // the errno of the last failure of a write; 0 when there was none
};

WriterState state{};

// Notes the system's reason for a failure and gives its run-time error number.
std::uint16_t FailedWith(int systemError) {
  state.lastSystemError = systemError;
  return FileErrorNumber(systemError);
}

bool Stopped(const OutputFile& out) {
  return out.failure != 0 || out.status.errorCode != 0;
}

void Fail(FileWriteStatus& status, std::uint16_t number, std::string_view step, int line,
          const FinalName& name) {
  status.errorCode = number;
  char* at = status.location;
  char* const end = status.location + sizeof status.location - 1;
  auto append = [&](std::string_view text) {
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(end - at));
    std::memcpy(at, text.data(), n);
    at += n;
  };
  append(step);
  if (line > 0) {
    std::to_chars_result r = std::to_chars(at, end, line);
    if (r.ec == std::errc{}) at = r.ptr;
    append(" of ");
  }
  append(name.data());
  *at = '\0';
}

// Hands the filled part of the buffer to the file system.
void HandOver(OutputFile& out) {
  std::size_t count = out.used;
  out.used = 0;
  if (count == 0) return;
  ssize_t written;
  do {
    written = write(out.fd, out.buffer.data(), count);
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    out.failure = FailedWith(errno);
  } else if (static_cast<std::size_t>(written) < count) {
    state.lastSystemError = ENOSPC;
    out.failure = DiskWriteError;
  }
}

void Put(OutputFile& out, std::string_view text) {
  for (char c : text) {
    if (Stopped(out)) return;
    out.buffer[out.used++] = c;
    if (out.used == BufferSize) HandOver(out);
  }
}

template <std::size_t N>
void Put(OutputFile& out, const ShortString<N>& field) {
  Put(out, field.View());
}

void EndLine(OutputFile& out) {
  Put(out, "\r\n");
  if (out.failure != 0 && out.status.errorCode == 0) {
    Fail(out.status, out.failure, "line ", out.lineNumber, out.name);
  }
  ++out.lineNumber;
}

// One line: its fixed texts and fields in order, then the line end.
template <typename... Pieces>
void Line(OutputFile& out, const Pieces&... pieces) {
  (Put(out, pieces), ...);
  EndLine(out);
}

void YesNo(OutputFile& out, Flag flag, std::string_view set, std::string_view zero) {
  Line(out, flag != 0 ? set : zero);
}

template <typename Section>
struct FlagLine {
  Flag Section::*flag;
  std::string_view set;
  std::string_view zero;
};

template <typename Section, std::size_t N>
void FlagLines(OutputFile& out, const Section& section,
               const std::array<FlagLine<Section>, N>& lines) {
  for (const FlagLine<Section>& line : lines) YesNo(out, section.*line.flag, line.set, line.zero);
}

// The label with the block's first line after it, the further lines bare below.
template <std::size_t N, std::size_t K>
void Block(OutputFile& out, std::string_view label, const std::array<ShortString<N>, K>& lines) {
  Line(out, label, lines[0]);
  for (std::size_t i = 1; i < K; ++i) Line(out, lines[i]);
}

template <std::size_t N, std::size_t K>
void BareLines(OutputFile& out, const std::array<ShortString<N>, K>& lines) {
  for (const ShortString<N>& line : lines) Line(out, line);
}

// Every heading but the first has an empty line before it; every heading one after it.
void Heading(OutputFile& out, std::string_view heading) {
  if (out.lineNumber > 1) Line(out);
  Line(out, heading);
  Line(out);
}

// The job grid of page I row by row; its warez answer is not written.
constexpr std::array<FlagLine<JobInterests>, 7> JobLines = {{
    {&JobInterests::wantsProgramming, "Program : Yeah", "Program : Nope"},
    {&JobInterests::wantsDrawAnsi, "Draw ANSi : Yeah", "Draw ANSi : Nope"},
    {&JobInterests::wantsPhreak, "Phreak : Yeah", "Phreak : Nope"},
    {&JobInterests::wantsHackBbs, "Hack BBS's : Yeah", "Hack BBS's : Nope"},
    {&JobInterests::wantsDrawVga, "Draw VGA : Yeah", "Draw VGA : Nope"},
    {&JobInterests::supportsPiracy, "Support Piracy : Yeah", "Support Piracy : Nope"},
    {&JobInterests::wantsWorkBbsSoftware, "Work BBS software : Yeah", "Work BBS software : Nope"},
}};

constexpr std::array<FlagLine<PhreakingInfo>, 4> PhreakingLines = {{
    {&PhreakingInfo::sharesCodes, "Will share codes : Yeah", "Will share codes : Nope"},
    {&PhreakingInfo::hacksOwnCodes, "Hacks own codes : Yeah", "Hacks own codes : Nope"},
    {&PhreakingInfo::usesCallingCards, "Uses calling cards : Yeah", "Uses calling cards : Nope"},
    {&PhreakingInfo::steadySupply, "Gets steady supply : Yeah", "Gets steady supply : Nope"},
}};

constexpr std::array<FlagLine<CardingInfo>, 3> CardingLines = {{
    {&CardingInfo::getsNamesAndExpiry, "Can get names and expiry dates : Yeah",
     "Can get names and expiry dates : Nope"},
    {&CardingInfo::cardsMerchandise, "Can card merchandise : Yeah", "Can card merchandies : Nope"},
    {&CardingInfo::hasDropSite, "Has drop site : Yeah", "Has drop site : Nope"},
}};

constexpr std::array<FlagLine<HackingInfo>, 8> HackedSystemLines = {{
    {&HackingInfo::hacksRenegade, "Hacks Renegade : Yeah", "Hacks Renegade : Nope"},
    {&HackingInfo::hacksTelegard, "Hacks Telegard : Yeah", "Hacks Telegard : Nope"},
    {&HackingInfo::hacksWildcat, "Hacks Wildcat : Yeah", "Hacks Wildcat : Nope"},
    {&HackingInfo::hacksUnix, "Hacks Unix : Yeah", "Hacks Unix : Nope"},
    {&HackingInfo::hacksPcBoard, "Hacks PCBoard : Yeah", "Hacks PCBoard : Nope"},
    {&HackingInfo::hacksOblivion, "Hacks Oblivion/2 : Yeah", "Hacks Oblivion/2 : Nope"},
    {&HackingInfo::hacksWwiv, "Hacks WWIV : Yeah", "Hacks WWIV : Nope"},
    {&HackingInfo::hacksLansWans, "Hacks Lans/Wans : Yeah", "Hacks Lans/Wans : Nope"},
}};

void WriteMainInfo(OutputFile& out, const PersonalInfo& p, const JobInterests& jobs) {
  Heading(out, "Main Info :");
  Line(out, "Handle : ", p.handle);
  Line(out, "Other Handles : ", p.otherHandles);
  Line(out, "Real Name : ", p.realName);
  Line(out, "City : ", p.city);
  Line(out, "Province/State : ", p.provinceState);
  Line(out, "Country : ", p.country);
  Line(out, "Voice Phone : ", p.voicePhone);
  Line(out, "VMB : ", p.vmbPhone);
  Line(out, "Date Phone : ", p.dataPhone);
  Line(out, "Pager : ", p.pagerPhone);
  Line(out, "Best time to call : ", p.bestTimeToCall);
  Line(out, "Birthdate : ", p.birthDate);
  Line(out, "Age : ", p.age);
  YesNo(out, p.isMale,
        "Sex : \xFA"
        "Male\xFA",
        "Sex : Female");
  if (p.inOtherGroups != 0) {
    Line(out, "Other groups : Yeah");
    Line(out, "Group names : ", p.groupNames);
    Line(out, "Group jobs : ", p.groupJobs);
  } else {
    Line(out, "Other groups : Nope");
  }
  FlagLines(out, jobs, JobLines);
  if (jobs.wantsWorkBbsSoftware != 0) Line(out, "BBS Software Known : ", jobs.bbsSoftwareKnown);
}

void WriteReferences(OutputFile& out, const BoardAccess& b) {
  Heading(out, "References :");
  Line(out, "BBS's on :");
  for (const BoardEntry& board : b.boards) {
    Line(out, board.name, " - ", board.phone, " - ", board.access, " - ", board.comments);
  }
  YesNo(out, b.sharesAccounts, "Will share access : Yeah", "Will share access : Nope");
  Line(out, "Users vouching :");
  BareLines(out, b.vouchers);
}

void WritePhreakingInfo(OutputFile& out, const PhreakingInfo& p) {
  Heading(out, "Phreaking Info :");
  Line(out, "Gets codes : ", p.codesSpeed);
  Line(out, "Been phreaking : ", p.phreakingSince);
  Line(out, "Hacks : ", p.systemsHacked);
  Line(out, "Codes reach to : ", p.phreakReach);
  FlagLines(out, p, PhreakingLines);
  Line(out, "Comments : ", p.commentLine1);
  Line(out, p.commentLine2);
}

// Its answer to "What else can you card:" is not written.
void WriteCardingInfo(OutputFile& out, const CardingInfo& c) {
  Heading(out, "Carding Info :");
  Line(out, "Been carding : ", c.cardingSince);
  Line(out, "Gets cards : ", c.cardFrequency);
  FlagLines(out, c, CardingLines);
  Block(out, "Comments : ", c.comments);
}

void WriteHackingInfo(OutputFile& out, const HackingInfo& h) {
  Heading(out, "Hacking Info :");
  if (h.canHack != 0) {
    Line(out, "Can hack : Yeah");
    FlagLines(out, h, HackedSystemLines);
    Line(out, "Other hacks : ", h.otherHacks);
    Line(out, "Hacked ", h.systemsHackedCount, " systems");
    Line(out, "Been hacking : ", h.hackingSince);
  } else {
    Line(out, "Can hack : Nope");
  }
  Block(out, "Comments : ", h.comments);
}

void WriteLiteratureInfo(OutputFile& out, const LiteratureInfo& l) {
  Heading(out, "Literature Info :");
  YesNo(out, l.doesReviews, "Can do reviews : Yeah", "Can do reviews : Nope");
  Line(out, "Last English course : ", l.englishGrade);
  Line(out, "Last English mark : ", l.englishMark);
  Block(out, "Personal description : ", l.description);
  Block(out, "Comments : ", l.comments);
}

// Each art form's details follow only its own yes; the ANSi bombs answer is not written.
void WriteArtInfo(OutputFile& out, const ArtInfo& a) {
  Heading(out, "Art Info :");
  if (a.drawsAnsi != 0) {
    Line(out, "Can do ANSi : Yeah");
    Line(out, "Been doing ANSi's : ", a.ansiSince);
    Line(out, "Uses : ", a.ansiProgram);
    Line(out, "Average ANSi length : ", a.ansiLength);
  } else {
    Line(out, "Can do ANSi : Nope");
  }
  if (a.drawsAscii != 0) {
    Line(out, "Can do ASCii : Yeah");
    Line(out, "Been doing ASCii's : ", a.asciiSince);
    Line(out, "Uses : ", a.asciiProgram);
    Line(out, "Average ASCii length : ", a.asciiLength);
  } else {
    Line(out, "Can do ASCii : Nope");
  }
  if (a.drawsVga != 0) {
    Line(out, "Can do VGA : Yeah");
    Line(out, "Been doing VGA's : ", a.vgaSince);
    Line(out, "Uses : ", a.vgaProgram);
    Line(out, "Average VGA resolution : ", a.vgaResolution);
  } else {
    Line(out, "Can do VGA : Nope");
  }
  Block(out, "Comments : ", a.comments);
}

void WriteProgrammingInfo(OutputFile& out, const ProgrammingInfo& p) {
  Heading(out, "Programming Info :");
  Line(out, "Esc code : ", p.escCode);
  Line(out, "Languages : ", p.languages);
  Line(out, "Fastest sorting method : ", p.sortMethod);
  Line(out, "Recursive procedure :");
  BareLines(out, p.recursiveProc);
  Line(out, "Graphics mode : ", p.graphicsMode);
  Line(out, "Interrupt 10h : ", p.int10hName);
  Line(out, "VGA port : ", p.vgaPort);
  Line(out, "Code to hide mouse :");
  Line(out, p.hideCursorCode);
  YesNo(out, p.wroteDoors, "Programmed doors : Yeah", "Programmed doors : Nope");
}

void WriteFinalComments(OutputFile& out, const FinalComments& f) {
  Heading(out, "Final Comments :");
  BareLines(out, f.lines);
}

// An existing "halcyon.app" that the new file may not replace ends the run before anything is
// written. A symbolic link is refused and never followed, so nothing outside the folder is
// touched; so is anything else that is not a regular file (a directory, a pipe), which the
// rename would take the name of. A file that nobody may write is refused even when the process
// could override its mode, and one this process may not write is refused although the folder
// would let the rename replace it.
std::uint16_t CheckExisting() {
  struct stat existing;
  if (lstat(FileName, &existing) != 0) return errno == ENOENT ? 0 : FailedWith(errno);
  if (!S_ISREG(existing.st_mode) || (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return AccessDenied;
  }
  if (faccessat(AT_FDCWD, FileName, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    return FailedWith(errno);
  }
  return 0;
}

// Spreads one seed over the names tried one after another (splitmix64).
std::uint64_t NextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// From the kernel's random source, or from the process and the clock when it cannot answer.
std::uint64_t RandomSeed() {
  std::uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) {
    return seed;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<std::uint64_t>(getpid()) << 32) ^
         static_cast<std::uint64_t>(now.tv_sec) * 1000000000u ^
         static_cast<std::uint64_t>(now.tv_nsec);
}

// ".halcyon.app." and random letters, in place.
void MakeTemporaryName(TemporaryName& name, std::uint64_t value) {
  std::memcpy(name.data(), TemporaryPrefix.data(), TemporaryPrefix.size());
  for (std::size_t i = 0; i < TemporaryLetters; ++i) {
    name[TemporaryPrefix.size() + i] = NameLetters[value % NameLetters.size()];
    value /= NameLetters.size();
  }
  name[TemporaryPrefix.size() + TemporaryLetters] = '\0';
}

// Creates a new temporary file in the folder of the finished file, under a name nobody else
// holds. The exclusive create never follows a link. In the working folder the mode is the one
// any created file gets, 0666 less the umask, so the finished file needs no change of mode; in
// the spool it is 0640 whatever the umask, for the sysop's group to read.
std::uint16_t CreateTemporary(OutputFile& out, mode_t mode) {
  std::uint64_t seed = RandomSeed();
  for (int attempt = 0; attempt < NameAttempts; ++attempt) {
    MakeTemporaryName(out.temporaryName, NextRandom(seed));
    do {
      out.fd = openat(out.folderFd, out.temporaryName.data(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    } while (out.fd < 0 && errno == EINTR);
    if (out.fd >= 0) {
      state.unfinishedName = out.temporaryName;
      state.unfinishedFolder = out.folderFd;
      state.unfinished = 1;
      return 0;
    }
    if (errno != EEXIST) return FailedWith(errno);
  }
  return FailedWith(EEXIST);
}

// Throws the temporary file away after a failure.
void RemoveTemporary(OutputFile& out) {
  if (out.fd >= 0) close(out.fd);
  out.fd = -1;
  unlinkat(out.folderFd, out.temporaryName.data(), 0);
  state.unfinished = 0;
}

// The name for one attempt at placing the file: the UTC time the write began and the process,
// then "-2", "-3" ... when an earlier name is taken.
void MakeSpoolName(FinalName& name, const timespec& began, int attempt) {
  tm utc{};
  gmtime_r(&began.tv_sec, &utc);
  char* at = name.data();
  char* const end = name.data() + name.size() - 1;
  auto number = [&](long value, int width) {
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    const int length = static_cast<int>(r.ptr - digits);
    for (int pad = length; pad < width && at < end; ++pad) *at++ = '0';
    for (const char* d = digits; d < r.ptr && at < end; ++d) *at++ = *d;
  };
  auto text = [&](std::string_view piece) {
    for (char c : piece) {
      if (at < end) *at++ = c;
    }
  };
  number(utc.tm_year + 1900L, 4);
  number(utc.tm_mon + 1, 2);
  number(utc.tm_mday, 2);
  text("T");
  number(utc.tm_hour, 2);
  number(utc.tm_min, 2);
  number(utc.tm_sec, 2);
  text("Z-");
  number(getpid(), 1);
  if (attempt > 1) {
    text("-");
    number(attempt, 1);
  }
  text(".app");
  *at = '\0';
}

// The spool folder is reached through one descriptor, so every step happens in the same folder
// even when its path is changed meanwhile. O_PATH needs no right to list the folder: one that
// the door's user may only write and enter is enough.
std::uint16_t CreateInSpool(OutputFile& out) {
  if (state.spoolFolderError != 0) return FailedWith(state.spoolFolderError);
  do {
    out.folderFd = open(state.spoolFolder.data(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (out.folderFd < 0 && errno == EINTR);
  if (out.folderFd < 0) {
    out.folderFd = AT_FDCWD;
    return FailedWith(errno);
  }
  if (std::uint16_t refused = CreateTemporary(out, SpoolFileMode); refused != 0) return refused;
  if (fchmod(out.fd, SpoolFileMode) != 0) {
    const std::uint16_t number = FailedWith(errno);
    RemoveTemporary(out);
    return number;
  }
  return 0;
}

// The new file is written beside the old one and takes its name only once it is whole and on
// the disk, so an earlier "halcyon.app" stays as it was until then and two runs in one folder
// leave one of their files, never a mixture. A spool file gets a new name of its own.
std::uint16_t Create(OutputFile& out) {
  if (state.spool) return CreateInSpool(out);
  if (std::uint16_t refused = CheckExisting(); refused != 0) return refused;
  return CreateTemporary(out, 0666);
}

// Gives the finished temporary file the first free spool name. The rename never replaces
// anything that holds a name, a link included. A file system that cannot rename so (EINVAL)
// gets a second name by a hard link, which never replaces anything either, and loses the
// temporary one.
std::uint16_t PlaceInSpool(OutputFile& out, const timespec& began, FinalName& placed) {
  for (int attempt = 1; attempt <= SpoolNameAttempts; ++attempt) {
    MakeSpoolName(placed, began, attempt);
    if (renameat2(out.folderFd, out.temporaryName.data(), out.folderFd, placed.data(),
                  RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno == EINVAL || errno == ENOSYS) {
      if (linkat(out.folderFd, out.temporaryName.data(), out.folderFd, placed.data(), 0) == 0) {
        unlinkat(out.folderFd, out.temporaryName.data(), 0);
        return 0;
      }
    }
    if (errno != EEXIST) return FailedWith(errno);
  }
  return AccessDenied;
}

// The path the finished file is known by: its name, after the spool folder if there is one.
void RecordWrittenPath(const FinalName& name) {
  std::string_view folder = state.spool ? std::string_view(state.spoolFolder.data()) : "";
  const bool slash = !folder.empty() && folder.back() != '/';
  std::snprintf(state.writtenPath.data(), state.writtenPath.size(), "%.*s%s%s",
                static_cast<int>(folder.size()), folder.data(), slash ? "/" : "", name.data());
}

// Hands over what is left in the buffer, puts the file on the disk, closes it and gives it its
// name, each only while nothing has failed; every failure here counts as closing. After any
// failure the temporary file is removed. An interrupted close has still released the
// descriptor on this system, so it is not an error; a file system that cannot sync has
// nothing more to do.
void Close(OutputFile& out, const timespec& began) {
  if (!Stopped(out)) HandOver(out);
  if (!Stopped(out)) {
    int synced;
    do {
      synced = fsync(out.fd);
    } while (synced != 0 && errno == EINTR);
    if (synced != 0 && errno != EINVAL) out.failure = FailedWith(errno);
  }
  if (close(out.fd) != 0 && errno != EINTR && !Stopped(out)) {
    out.failure = FailedWith(errno);
  }
  out.fd = -1;
  FinalName placed = out.name;
  if (!Stopped(out)) {
    if (state.spool) {
      out.failure = PlaceInSpool(out, began, placed);
    } else if (renameat(out.folderFd, out.temporaryName.data(), out.folderFd, FileName) != 0) {
      out.failure = FailedWith(errno);
    }
  }
  if (Stopped(out)) unlinkat(out.folderFd, out.temporaryName.data(), 0);
  state.unfinished = 0;
  if (out.failure != 0 && out.status.errorCode == 0) {
    Fail(out.status, out.failure, "closing ", 0, out.name);
  }
  if (!Stopped(out)) RecordWrittenPath(placed);
}

}  // namespace

void SetSpoolFolder(std::string_view dir) {
  state.spool = !dir.empty();
  state.spoolFolderError = 0;
  state.spoolFolder[0] = '\0';
  if (dir.size() >= state.spoolFolder.size()) {
    state.spoolFolderError = ENAMETOOLONG;
  } else if (dir.find('\0') != std::string_view::npos) {
    state.spoolFolderError = ENOENT;
  } else {
    std::memcpy(state.spoolFolder.data(), dir.data(), dir.size());
    state.spoolFolder[dir.size()] = '\0';
  }
}

std::string_view WrittenApplicationPath() {
  return state.writtenPath.data();
}

void RemoveUnfinishedApplicationFile() {
  if (state.unfinished) unlinkat(state.unfinishedFolder, state.unfinishedName.data(), 0);
  state.unfinished = 0;
}

std::uint16_t FileErrorNumber(int systemError) {
  for (const ErrorNumber& entry : ErrorNumbers) {
    if (entry.systemError == systemError) return entry.number;
  }
  return DiskWriteError;
}

FileWriteStatus WriteApplicationFile(const ApplicantAnswers& answers) {
  OutputFile out{};
  out.folderFd = AT_FDCWD;
  out.fd = -1;
  out.lineNumber = 1;
  state.writtenPath[0] = '\0';
  state.lastSystemError = 0;
  timespec began{};
  clock_gettime(CLOCK_REALTIME, &began);
  if (state.spool) {
    MakeSpoolName(out.name, began, 1);
  } else {
    std::memcpy(out.name.data(), FileName, sizeof FileName);
  }
  if (std::uint16_t created = Create(out); created != 0) {
    Fail(out.status, created, "creating ", 0, out.name);
  } else {
    WriteMainInfo(out, answers.personalInfo, answers.jobInterests);
    WriteReferences(out, answers.boardAccess);
    WritePhreakingInfo(out, answers.phreakingInfo);
    WriteCardingInfo(out, answers.cardingInfo);
    WriteHackingInfo(out, answers.hackingInfo);
    WriteLiteratureInfo(out, answers.literatureInfo);
    WriteArtInfo(out, answers.artInfo);
    WriteProgrammingInfo(out, answers.programmingInfo);
    WriteFinalComments(out, answers.finalComments);
    Close(out, began);
  }
  if (out.folderFd >= 0) close(out.folderFd);
  if (out.status.errorCode != 0) out.status.systemError = state.lastSystemError;
  return out.status;
}

int CheckApplicationFolder() {
  if (state.spool && state.spoolFolderError != 0) return state.spoolFolderError;
  const char* folder = state.spool ? state.spoolFolder.data() : ".";
  struct stat info {};
  if (stat(folder, &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  // An unnamed file shows whether this process may create files there, whatever its rights
  // would let it override, and leaves nothing that anyone else could see.
  int fd;
  do {
    fd = open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  // A file system without unnamed files: a named one, removed at once.
  const int folderFd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return errno;
  TemporaryName probe;
  std::uint64_t seed = RandomSeed();
  int error = EEXIST;
  for (int attempt = 0; attempt < NameAttempts && error == EEXIST; ++attempt) {
    MakeTemporaryName(probe, NextRandom(seed));
    do {
      fd = openat(folderFd, probe.data(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    error = fd >= 0 ? 0 : errno;
  }
  if (fd >= 0) {
    unlinkat(folderFd, probe.data(), 0);
    close(fd);
  }
  close(folderFd);
  return error;
}
