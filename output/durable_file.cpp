#include "output/durable_file.h"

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
#include <tuple>

namespace {

constexpr char FileName[] = "halcyon.app";
constexpr mode_t SpoolFileMode = 0640;  // the sysop's group reads the spool
constexpr int SpoolNameAttempts = 9;    // the name itself, then "-2" to "-9"
constexpr std::uint16_t AccessDenied = 5;
constexpr std::uint16_t DiskWriteError = 101;  // also when the disk takes fewer bytes than given

// The file is written under a temporary name in the same folder, then renamed.
constexpr std::string_view TemporaryPrefix = ".halcyon.app.";
constexpr std::size_t TemporaryLetters = 6;
constexpr std::string_view NameLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int NameAttempts = 100;  // names tried while each one is taken
static_assert(std::tuple_size_v<TemporaryFileName> ==
              TemporaryPrefix.size() + TemporaryLetters + 1);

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

struct WriterState {
  bool spool;                              // each file goes into the spool folder
  std::array<char, PATH_MAX> spoolFolder;  // NUL-terminated, as the caller gave it
  int spoolFolderError;  // a folder that cannot be named to the system (too long, a NUL in it)
  std::array<char, PATH_MAX + sizeof(DurableFileName) + 1>
      writtenPath;  // of the last finished file
  // The temporary file while it exists, for the signal handlers to remove it: a signal that
  // ends the program mid-write leaves no stray file behind.
  TemporaryFileName unfinishedName;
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

bool Stopped(const DurableFile& out) {
  return out.failure != 0 || out.status.errorCode != 0;
}

void Fail(FileWriteStatus& status, std::uint16_t number, std::string_view step, int line,
          const DurableFileName& name) {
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
void HandOver(DurableFile& out) {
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
void MakeTemporaryFileName(TemporaryFileName& name, std::uint64_t value) {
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
std::uint16_t CreateTemporary(DurableFile& out, mode_t mode) {
  std::uint64_t seed = RandomSeed();
  for (int attempt = 0; attempt < NameAttempts; ++attempt) {
    MakeTemporaryFileName(out.temporaryName, NextRandom(seed));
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
void RemoveTemporary(DurableFile& out) {
  if (out.fd >= 0) close(out.fd);
  out.fd = -1;
  unlinkat(out.folderFd, out.temporaryName.data(), 0);
  state.unfinished = 0;
}

// The name for one attempt at placing the file: the UTC time the write began and the process,
// then "-2", "-3" ... when an earlier name is taken.
void MakeSpoolName(DurableFileName& name, const timespec& began, int attempt) {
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
std::uint16_t CreateInSpool(DurableFile& out) {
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
std::uint16_t Create(DurableFile& out) {
  if (state.spool) return CreateInSpool(out);
  if (std::uint16_t refused = CheckExisting(); refused != 0) return refused;
  return CreateTemporary(out, 0666);
}

// Gives the finished temporary file the first free spool name. The rename never replaces
// anything that holds a name, a link included. A file system that cannot rename so (EINVAL)
// gets a second name by a hard link, which never replaces anything either, and loses the
// temporary one.
std::uint16_t PlaceInSpool(DurableFile& out, const timespec& began, DurableFileName& placed) {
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
void RecordWrittenPath(const DurableFileName& name) {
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
void Close(DurableFile& out, const timespec& began) {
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
  DurableFileName placed = out.name;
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

void OpenDurableFile(DurableFile& file) {
  file = DurableFile{};
  file.folderFd = AT_FDCWD;
  file.fd = -1;
  state.writtenPath[0] = '\0';
  state.lastSystemError = 0;
  clock_gettime(CLOCK_REALTIME, &file.began);
  if (state.spool) {
    MakeSpoolName(file.name, file.began, 1);
  } else {
    std::memcpy(file.name.data(), FileName, sizeof FileName);
  }
  if (std::uint16_t created = Create(file); created != 0) {
    Fail(file.status, created, "creating ", 0, file.name);
  }
}

bool DurableFileStopped(const DurableFile& file) {
  return Stopped(file);
}

void PutDurableBytes(DurableFile& file, std::string_view bytes) {
  for (char c : bytes) {
    if (Stopped(file)) return;
    file.buffer[file.used++] = c;
    if (file.used == file.buffer.size()) HandOver(file);
  }
}

void ReportFailedLine(DurableFile& file, int line) {
  if (file.failure != 0 && file.status.errorCode == 0) {
    Fail(file.status, file.failure, "line ", line, file.name);
  }
}

FileWriteStatus CloseDurableFile(DurableFile& file) {
  if (file.fd >= 0) Close(file, file.began);
  if (file.folderFd >= 0) close(file.folderFd);
  file.folderFd = AT_FDCWD;
  if (file.status.errorCode != 0) file.status.systemError = state.lastSystemError;
  return file.status;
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
  TemporaryFileName probe;
  std::uint64_t seed = RandomSeed();
  int error = EEXIST;
  for (int attempt = 0; attempt < NameAttempts && error == EEXIST; ++attempt) {
    MakeTemporaryFileName(probe, NextRandom(seed));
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
