// The operator's line for each call, in a log file: its time stamp and process, the caller and
// the file, every text from outside cut to printable ASCII, one line per call whatever the
// end, and the same line written from a signal handler.
#include "door/call_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct TimeCase {
  // Seconds since the start of 1970 in UTC, negative for earlier times.
  long long seconds;
  const char* text;
};

// The rows sit on calendar edges. -1 must round down to the previous day, where plain integer
// division would give day 0. 2000 is a leap year although it divides by 100, 1 March 2025 follows
// a 28 February, and the value for 2100 no longer fits a signed 32-bit integer.
TEST(CallLog, TimeStampsAreUtcDates) {
  const TimeCase cases[] = {
      {0, "1970-01-01T00:00:00Z"},          {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},  {1740787200, "2025-03-01T00:00:00Z"},
      {1798761599, "2026-12-31T23:59:59Z"}, {4102444800, "2100-01-01T00:00:00Z"},
  };
  for (const TimeCase& c : cases) {
    // A stamp such as 1970-01-01T00:00:00Z has 20 characters, and the last element is for the
    // terminating null.
    char text[21];
    FormatUtcTime(c.seconds, text);
    EXPECT_STREQ(text, c.text) << c.seconds;
  }
}

TEST(CallLog, CallersTextBecomesPrintableAscii) {
  char out[16];
  // The replacement goes byte by byte: escape, bell, newline and the two bytes of the UTF-8 letter
  // become five question marks, while "[2J" is printable and stays. That makes 3 + 1 + 3 + 4 = 11
  // characters.
  EXPECT_EQ(CopyPrintableAscii("Zed\x1b[2J\x07\n\xc3\xa9", out, sizeof out), 11u);
  EXPECT_STREQ(out, "Zed?[2J????");
  // The result is the length written, not the length of the source: 16 bytes of room give 15
  // characters and the null.
  EXPECT_EQ(CopyPrintableAscii("a long handle of many letters", out, sizeof out), 15u);
  EXPECT_STREQ(out, "a long handle o");
}

// At namespace scope because the log takes a plain function pointer, which cannot carry a fixture
// object. A test changes this variable to change what the log learns when it asks.
const char* writtenPath = "";
const char* WrittenPath() {
  return writtenPath;
}

class CallLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.Path();
    ASSERT_FALSE(dir.empty());
    log = dir / "calls.log";
    // The variable outlives each fixture, so a path set by an earlier test has to be cleared.
    writtenPath = "";
  }
  // The log's lines, each without its time stamp and process ("...Z halcyon[PID]: ").
  std::vector<std::string> Lines(pid_t pid = getpid()) const {
    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> lines;
    const std::string process = " halcyon[" + std::to_string(pid) + "]: ";
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      // A last line without its newline is returned with a mark, so a half-written record fails
      // the comparison instead of passing as whole.
      if (end == std::string::npos) {
        lines.push_back("unended: " + text.substr(at));
        break;
      }
      const std::string line = text.substr(at, end - at);
      // The size is checked first because compare throws when its start lies beyond the end of the
      // string. 20 is the length of the time stamp, whose digits are not examined here.
      if (line.size() < 20 || line.compare(20, process.size(), process) != 0) {
        lines.push_back("no time stamp and process: " + line);
      } else {
        lines.push_back(line.substr(20 + process.size()));
      }
    }
    return lines;
  }
  TempFolder temp{"halcyon-log"};
  fs::path dir, log;
};

TEST_F(CallLogFile, OneLinePerCallWhateverComesAfter) {
  ASSERT_EQ(CallLogStart(log.string(), false), 0);
  EXPECT_EQ(CallLogTargetNow(), CallLogTarget::File);
  // The escape and bell bytes would retitle a terminal on which the log is shown. In the expected
  // line both are question marks.
  CallLogSetCaller("node 3, handle Zed\x1b]0;owned\x07");
  // The first end writes the line. The two calls after it, one of them the signal variant, must
  // add nothing and must not change the reason.
  CallLogEnd("the caller hung up");
  CallLogEnd("finished");
  CallLogEndBySignal("SIGTERM");
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "node 3, handle Zed?]0;owned?: no application written; ended: the "
                         "caller hung up"}));
}

// The braces round the first stream close it, so the earlier line is in the file before the log
// opens it. Each CallLogStart then begins a new call within the same process.
TEST_F(CallLogFile, AppendsAndNamesTheFileOrWhyThereIsNone) {
  { std::ofstream(log, std::ios::binary) << "an earlier line\n"; }
  CallLogSetWrittenSource(WrittenPath);
  ASSERT_EQ(CallLogStart(log.string(), false), 0);
  CallLogSetCaller("caller at 192.0.2.7 port 50211");
  // Set after the source was registered and the call started, so the log has to ask for the path
  // no earlier than the end of the call.
  writtenPath = "/srv/spool/20270101T201500Z-123.app";
  CallLogEnd("finished");

  // A relative path is shown after the working folder of the start.
  ASSERT_EQ(CallLogStart(log.string(), false), 0);
  CallLogSetCaller("node 1, handle Ann");
  writtenPath = "spool/20270101T201600Z-124.app";
  CallLogEnd("the caller hung up");

  // No caller is set for this call, and its line says "the caller" instead of repeating Ann's
  // name: a start must forget the caller of the call before.
  ASSERT_EQ(CallLogStart(log.string(), false), 0);
  writtenPath = "";
  CallLogNoteNotWritten(
      "Runtime error 5 at creating 20270101T201700Z-125.app, in the spool "
      "folder /srv/spool",
      "Permission denied");
  CallLogEnd("finished, with the run-time error on the caller's screen");

  const std::vector<std::string> lines = Lines();
  // Must stop the test when the count is wrong, since the lines are indexed below.
  ASSERT_EQ(lines.size(), 4u);
  // With 15 characters this line is too short for a time stamp, so Lines marks it. Its presence
  // shows that the log was appended to, not truncated.
  EXPECT_EQ(lines[0], "no time stamp and process: an earlier line");
  EXPECT_EQ(lines[1],
            "caller at 192.0.2.7 port 50211: application written to "
            "/srv/spool/20270101T201500Z-123.app; ended: finished");
  EXPECT_EQ(lines[2], "node 1, handle Ann: application written to " + fs::current_path().string() +
                          "/spool/20270101T201600Z-124.app; ended: the caller hung up");
  EXPECT_EQ(lines[3],
            "the caller: no application written: Runtime error 5 at creating "
            "20270101T201700Z-125.app, in the spool folder /srv/spool (Permission denied); "
            "ended: finished, with the run-time error on the caller's screen");
}

// The signal handler writes the call's line itself, with what was known when the signal came.
TEST_F(CallLogFile, SignalHandlerWritesTheCallsLine) {
  // The handler ends its process, so it runs in a child, and the parent judges it by exit status
  // and log file.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit on each path, so it does not run the test framework's
    // remaining work or flush output buffers copied from the parent. Status 10 means that the log
    // did not start.
    if (CallLogStart(log.string(), false) != 0) _exit(10);
    CallLogSetWrittenSource(WrittenPath);
    CallLogSetCaller("node 2, handle Bo");
    struct sigaction action {};
    action.sa_handler = [](int) {
      CallLogEndBySignal("SIGTERM");
      // 143 is 128 + 15, the status a shell reports for a process ended by SIGTERM.
      _exit(143);
    };
    sigaction(SIGTERM, &action, nullptr);
    writtenPath = "/srv/spool/x.app";
    raise(SIGTERM);
    // Reached only if the handler did not end the process, which the parent sees as status 11.
    _exit(11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has a meaning only after a normal exit. A child killed by the signal itself,
  // with no handler in place, stops the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143);
  // The line carries the process id of the child, so the default, the parent's own id, would not
  // match.
  EXPECT_EQ(Lines(child),
            (std::vector<std::string>{
                "node 2, handle Bo: application written to /srv/spool/x.app; ended: by signal "
                "SIGTERM"}));
}

TEST_F(CallLogFile, ALogThatCannotBeOpenedIsSaidOnStandardError) {
  // The temporary folder exists but the folder inside it does not, so opening fails with ENOENT.
  // The start returns that error and still leaves a target set, standard error.
  EXPECT_EQ(CallLogStart((dir / "no-such-folder" / "calls.log").string(), false), ENOENT);
  EXPECT_EQ(CallLogTargetNow(), CallLogTarget::StandardError);
}

}  // namespace
