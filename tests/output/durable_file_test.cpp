// How the application file reaches the disk: each kind of failure ends with its run-time error
// and leaves the folder as it was, an earlier file is replaced whole or not at all, and a spool
// file gets a new name of its own.
#include "output/durable_file.h"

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

#include "output/application_file.h"
#include "tests/output/writer_fixture.h"

namespace {

using namespace writer_test;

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

// The durable writer alone: whatever bytes it is given, in whatever pieces, reach the file
// whole and in order, across the buffer's boundaries.
TEST_F(ApplicationFileTest, DurableFileKeepsEveryByteWhateverThePieces) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 37) & 0xFF);
  const std::size_t pieceSizes[] = {1, 7, 127, 128, 129, 1000};
  for (std::size_t piece : pieceSizes) {
    for (std::size_t length : {std::size_t{0}, std::size_t{128}, std::size_t{129}, bytes.size()}) {
      DurableFile file;
      OpenDurableFile(file);
      ASSERT_EQ(file.status.errorCode, 0) << file.status.location;
      for (std::size_t at = 0; at < length; at += piece) {
        PutDurableBytes(file, std::string_view(bytes).substr(at, std::min(piece, length - at)));
      }
      const FileWriteStatus status = CloseDurableFile(file);
      ASSERT_EQ(status.errorCode, 0) << status.location;
      EXPECT_EQ(ReadAppFile(), bytes.substr(0, length)) << piece << "-byte pieces of " << length;
      EXPECT_EQ(Entries(folder), std::vector<std::string>{"halcyon.app"});
    }
  }
}

// A failed hand-over is held until the writer names the line, and only the first failure is
// reported; nothing of the file stays behind.
TEST_F(ApplicationFileTest, DurableFileReportsTheFirstFailedLineOnly) {
  const pid_t child = fork();
  if (child == 0) {
    LimitFileSize(0);
    DurableFile file;
    OpenDurableFile(file);
    PutDurableBytes(file, std::string(DurableBufferSize, 'x'));
    if (!DurableFileStopped(file) || file.status.errorCode != 0) _exit(3);
    ReportFailedLine(file, 7);
    ReportFailedLine(file, 8);
    const FileWriteStatus closed = CloseDurableFile(file);
    if (closed.errorCode != 101) _exit(4);
    if (std::string_view(closed.location) != "line 7 of halcyon.app") _exit(5);
    _exit(0);
  }
  int childStatus = 0;
  ASSERT_EQ(waitpid(child, &childStatus, 0), child);
  ASSERT_TRUE(WIFEXITED(childStatus));
  EXPECT_EQ(WEXITSTATUS(childStatus), 0);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{});
}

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
