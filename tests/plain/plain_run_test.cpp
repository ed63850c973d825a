// The real program in plain mode, its answers from a file or a pipe and its output read from
// files: the written application, the whole transcript, the end of the answers mid-page, the
// start without --plain and a file that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

enum class Input { File, Pipe };

class PlainRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.Path();
    ASSERT_FALSE(dir.empty());
  }

  // Runs the program in `dir` with `args` and `env`, the answers on standard input.
  RunResult Start(const std::string& answers, std::vector<std::string> args,
                  std::vector<std::string> env, Input input = Input::File,
                  rlim_t fileSizeLimit = RLIM_INFINITY) {
    const fs::path answersFile = dir.parent_path() / (dir.filename().string() + ".answers");
    std::ofstream(answersFile, std::ios::binary) << answers;
    const fs::path outFile = dir.parent_path() / (dir.filename().string() + ".out");
    const fs::path errFile = dir.parent_path() / (dir.filename().string() + ".err");
    int feed[2] = {-1, -1};
    if (input == Input::Pipe && pipe(feed) != 0) return {};
    // The test's PATH and LANG, and `env` over them.
    const ChildCommand command = MakeChildCommand(HALCYON_PROGRAM, args, {}, env);
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = input == Input::Pipe ? feed[0] : open(answersFile.c_str(), O_RDONLY);
      dup2(in, 0);
      dup2(open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      dup2(open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      if (input == Input::Pipe) close(feed[1]);
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      if (fileSizeLimit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
      ExecChild(command, dir.string());
    }
    if (input == Input::Pipe) {
      close(feed[0]);
      // Written in small pieces, as a slow producer would.
      for (std::size_t at = 0; at < answers.size(); at += 7) {
        const std::string piece = answers.substr(at, 7);
        if (write(feed[1], piece.data(), piece.size()) < 0) break;
      }
      close(feed[1]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult run;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadBytes(outFile);
    run.err = ReadBytes(errFile);
    fs::remove(answersFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return run;
  }

  // The transcript with the run's folder named DIR, as the fixture writes it.
  std::string Transcript(const RunResult& run) const {
    return Replaced(run.out, dir.string(), "DIR");
  }

  std::vector<std::string> FilesLeft() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempFolder temp{"halcyon-plain"};
  fs::path dir;
};

const std::string Answers = ReadBytes(PLAIN_FIXTURES "/answers.txt");
const std::string FullScreenFile = ReadBytes(E2E_FIXTURES "/halcyon.app");
const std::vector<std::string> PlainEnv = {"TERM=xterm-256color", "HOME=/nonexistent"};

// The first `count` lines of the answers.
std::string FirstLines(std::size_t count) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) at = Answers.find('\n', at) + 1;
  return Answers.substr(0, at);
}

TEST_F(PlainRun, AnswersFromAFileWriteWhatTheFullScreenRunWrites) {
  const RunResult run = Start(Answers, {"--plain"}, PlainEnv);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(ReadBytes(dir / "halcyon.app"), FullScreenFile);
  EXPECT_EQ(run.err, "");
}

TEST_F(PlainRun, AnswersFromAPipeWriteWhatTheFullScreenRunWrites) {
  const RunResult run = Start(Answers, {"--plain"}, PlainEnv, Input::Pipe);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(ReadBytes(dir / "halcyon.app"), FullScreenFile);
}

TEST_F(PlainRun, TranscriptOfAWholeRunIsTheFixture) {
  const RunResult run = Start(Answers, {"--plain"}, PlainEnv);
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string transcript = Transcript(run);
  EXPECT_EQ(transcript, ReadBytes(PLAIN_FIXTURES "/transcript.txt"));
  // Speech-friendly: nothing but printable text and line ends.
  for (const char ch : transcript) {
    EXPECT_TRUE(ch == '\n' || (ch >= 32 && ch <= 126)) << static_cast<int>(ch);
  }
}

TEST_F(PlainRun, AnswersEndingMidPageNameTheQuestionAndWriteNothing) {
  const RunResult run = Start(FirstLines(30), {"--plain"}, PlainEnv);
  EXPECT_EQ(run.code, 1);
  const std::string tail = "\nhalcyon: the answers ended at question 31 (Province/State)\n";
  ASSERT_GE(run.out.size(), tail.size()) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
  EXPECT_TRUE(FilesLeft().empty());
}

TEST_F(PlainRun, DumbOrUnsetTermStartsPlainModeWithANoteOnStandardError) {
  for (const auto& env : {std::vector<std::string>{"TERM=dumb"}, std::vector<std::string>{}}) {
    const RunResult run = Start(Answers, {}, env);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err,
              "halcyon: TERM is dumb or unset, so the questions are asked as plain text (as "
              "with --plain)\n");
    EXPECT_EQ(run.out.rfind("\nPage 1 of 5\n", 0), 0u) << run.out;
    EXPECT_EQ(ReadBytes(dir / "halcyon.app"), FullScreenFile);
    fs::remove(dir / "halcyon.app");
  }
}

TEST_F(PlainRun, WithoutPlainAnInputThatIsNoTerminalIsRefusedWithAHint) {
  const RunResult run = Start(Answers, {}, PlainEnv);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("needs a terminal"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("halcyon --plain"), std::string::npos) << run.err;
  EXPECT_TRUE(FilesLeft().empty());
}

// A local run checks its folder before the first question, so that nobody types a whole
// application that cannot be stored: one line naming the folder and the reason, exit 2.
TEST_F(PlainRun, FolderThatCannotTakeTheFileIsRefusedBeforeTheFirstQuestion) {
  const std::string missing = (dir / "spool").string();
  const RunResult run = Start(Answers, {"--plain", "--spool", missing}, PlainEnv);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "halcyon: the spool folder " + missing +
                         " cannot take applications: No such file or directory\n");
  std::ofstream(dir / "spool") << "a file, not a folder";
  const RunResult file = Start(Answers, {"--plain", "--spool", missing}, PlainEnv);
  EXPECT_EQ(file.code, 2);
  EXPECT_EQ(file.out, "");
  EXPECT_EQ(file.err, "halcyon: the spool folder " + missing +
                          " cannot take applications: Not a directory\n");
  EXPECT_EQ(FilesLeft(), std::vector<std::string>{"spool"});
}

// A batch of answers with refused lines in it: the reader refuses them as the page would, the
// transcript says so, and the next line answers the question; the file is still exact.
TEST_F(PlainRun, RefusedLinesInABatchAreAskedAgainAndTheFileIsExact) {
  std::string answers = Answers;
  // Before line 14 (the sex question) and line 15 (the groups question) of the first pass.
  const std::size_t sexLine = FirstLines(13).size();
  answers.insert(sexLine, "x\n");
  const std::size_t groupsLine = answers.find('\n', sexLine + 2) + 1;
  answers.insert(groupsLine, "q\n");
  const RunResult run = Start(answers, {"--plain"}, PlainEnv);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("not an M or F, asked again"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("not a Y or N, asked again"), std::string::npos) << run.out;
  EXPECT_EQ(ReadBytes(dir / "halcyon.app"), FullScreenFile);
}

// The full screen's faults of the file, in plain mode: the same number, the same location and
// the message as a plain line, an earlier file kept and nothing left beside it.
struct FileFault {
  const char* name;
  void (*setUp)(const fs::path& dir);
  rlim_t fileSizeLimit;
  int code;
  // The start of the last line; none where the limit also cuts the transcript, which goes to a
  // file here.
  const char* message;
};

const FileFault FileFaults[] = {
    {"symbolic_link", [](const fs::path& d) { fs::create_symlink("elsewhere", d / "halcyon.app"); },
     RLIM_INFINITY, 5, "Runtime error 5 at creating halcyon.app."},
    {"folder_of_that_name", [](const fs::path& d) { fs::create_directory(d / "halcyon.app"); },
     RLIM_INFINITY, 5, "Runtime error 5 at creating halcyon.app."},
    {"file_size_limit",
     [](const fs::path& d) { std::ofstream(d / "halcyon.app", std::ios::binary) << "earlier\r\n"; },
     512, 101, nullptr},
};

class PlainRunFileFault : public PlainRun, public ::testing::WithParamInterface<FileFault> {};

TEST_P(PlainRunFileFault, EndsWithTheRunTimeErrorAndKeepsWhatWasThere) {
  const FileFault& fault = GetParam();
  fault.setUp(dir);
  const auto before = fs::symlink_status(dir / "halcyon.app").type();
  const std::string earlier =
      before == fs::file_type::regular ? ReadBytes(dir / "halcyon.app") : std::string();
  const RunResult run = Start(Answers, {"--plain"}, PlainEnv, Input::File, fault.fileSizeLimit);
  EXPECT_EQ(run.code, fault.code) << run.out << run.err;
  if (fault.message != nullptr) {
    const std::size_t lastLine = run.out.rfind('\n', run.out.size() - 2);
    ASSERT_NE(lastLine, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(lastLine + 1).rfind(fault.message, 0), 0u) << run.out;
  }
  EXPECT_EQ(FilesLeft(), std::vector<std::string>{"halcyon.app"});
  EXPECT_EQ(fs::symlink_status(dir / "halcyon.app").type(), before);
  if (before == fs::file_type::regular) {
    EXPECT_EQ(ReadBytes(dir / "halcyon.app"), earlier);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PlainRunFileFault, ::testing::ValuesIn(FileFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
