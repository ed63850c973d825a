// Plain mode with a real terminal on standard input: the applicant types each answer at the
// prompt in the terminal's own line mode. The file is the full-screen one, and nothing but
// plain text reaches the terminal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/harness/vterm_harness.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PlainPty, AnswersTypedAtATerminalWriteTheFullScreenFile) {
  const TempFolder temp("halcyon-plain-pty");
  const fs::path dir = temp.Path();
  ASSERT_FALSE(dir.empty());

  VtermHarness t;
  SpawnOptions o;
  o.rows = 50;
  o.args = {"--plain"};
  o.workingDirectory = dir.string();
  ASSERT_TRUE(t.Start(HALCYON_PROGRAM, o));
  std::istringstream answers(ReadBytes(fs::path(PLAIN_FIXTURES) / "answers.txt"));
  std::string line;
  int prompts = 0;
  while (std::getline(answers, line)) {
    // Each answer is typed once its prompt stands at the end of the output.
    ++prompts;
    ASSERT_TRUE(t.WaitUntil(
        [&] {
          const std::string& out = t.TerminalBytes();
          return out.size() >= 2 && out.compare(out.size() - 2, 2, ": ") == 0;
        },
        5000))
        << "prompt " << prompts << "; the screen shows:\n"
        << t.ScreenText();
    t.Send(line + "\r");
    t.Pump(20);
  }
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(20000, &status)) << t.ScreenText();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << t.ScreenText();
  EXPECT_EQ(ReadBytes(dir / "halcyon.app"), ReadBytes(fs::path(E2E_FIXTURES) / "halcyon.app"));
  EXPECT_EQ(t.TerminalBytes().find('\x1b'), std::string::npos) << "an escape sequence was sent";
  EXPECT_FALSE(t.AltScreen());
}

// Ctrl-C at a prompt is the terminal's interrupt in plain mode: the program ends at once, the
// line it was typed on is ended, a word says why, and no file is left.
TEST(PlainPty, OneCtrlCEndsWithALineEndAndAWord) {
  const TempFolder temp("halcyon-plain-pty");
  const fs::path dir = temp.Path();
  ASSERT_FALSE(dir.empty());

  VtermHarness t;
  SpawnOptions o;
  o.args = {"--plain"};
  o.stderrToTerminal = true;
  o.workingDirectory = dir.string();
  ASSERT_TRUE(t.Start(HALCYON_PROGRAM, o));
  ASSERT_TRUE(t.WaitForText("Handle (up to 20 characters):", 5000)) << t.ScreenText();
  t.Send("Half a");
  t.Pump(50);
  t.Send("\x03");
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(5000, &status)) << t.ScreenText();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 128 + 2);
  const std::string screen = t.ScreenText();
  EXPECT_NE(screen.find("Handle (up to 20 characters): Half a^C\nhalcyon: ended by Ctrl-C\n"),
            std::string::npos)
      << screen;
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
