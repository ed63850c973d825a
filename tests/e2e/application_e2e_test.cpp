// The real program in a pseudo-terminal, seen through a terminal emulator as the applicant sees
// it: every page read back at its prompt, the terminal left as it was found, and the written
// application file compared byte for byte with one composed by hand.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/application_checks.h"
#include "tests/e2e/application_run.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class ApplicationRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.Path();
    ASSERT_FALSE(dir.empty());
  }
  // The terminal as the shell gets it back.
  void ExpectTerminalRestored() {
    EXPECT_FALSE(t.AltScreen());
    EXPECT_TRUE(t.Cursor().visible);
    EXPECT_EQ(t.Cursor().shape, CursorShape::Block);
    EXPECT_TRUE(t.LineMode());
    const std::string& bytes = t.TerminalBytes();
    EXPECT_LT(bytes.rfind("\x1b[?7l"), bytes.rfind("\x1b[?7h")) << "line wrap left off";
  }
  TempFolder temp{"halcyon-e2e"};
  fs::path dir;
  VtermHarness t;
};

// The terminals a whole application is typed in: the full 80x50 screen, terminals that show a
// window of it, and one whose palette the program redefines at every fade step.
struct TerminalCase {
  const char* name;
  int rows;
  bool answersPaletteQueries;  // the program then draws through the terminal's palette
};

void PrintTo(const TerminalCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr TerminalCase Terminals[] = {
    {"Rows50", 50, false},
    {"Rows25", 25, false},
    {"Rows24", 24, false},
    {"Rows50PaletteRedefined", 50, true},
};

class CompleteApplication : public ApplicationRun,
                            public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(CompleteApplication, WithARedoWritesTheFileAndRestoresTheTerminal) {
  SpawnOptions options = ApplicationOptions(dir.string());
  options.rows = GetParam().rows;
  options.answerPaletteQueries = GetParam().answersPaletteQueries;
  RunRecord run =
      RunCompleteApplication(t, HALCYON_PROGRAM, options,
                             [](RunStop stop, const WindowView& v) { CheckStandardStop(stop, v); });
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0);
  ExpectTerminalRestored();
  // The closing screen stays readable below the device menu (scrolled off the top of a short
  // terminal).
  const std::string screen = t.ScreenText();
  const std::size_t menu = screen.find("Select an output device :");
  const std::size_t thanks = screen.find("THANKS FOR APPLYING TO HALCYON.  GOOD LUCK!");
  ASSERT_NE(thanks, std::string::npos) << screen;
  if (menu == std::string::npos) {
    EXPECT_TRUE(ScrollbackContains(t, "Select an output device :")) << screen;
  } else {
    EXPECT_LT(menu, thanks) << screen;
  }
  // At most the line that says the run had no tune to play (none is in the run's folder).
  EXPECT_TRUE(t.ErrorOutput().empty() || (t.ErrorOutput().rfind("halcyon: no music: ", 0) == 0 &&
                                          t.ErrorOutput().find('\n') == t.ErrorOutput().size() - 1))
      << t.ErrorOutput();
  // One plain line below the closing screen says where the file went (joined again if a long
  // folder name wrapped it).
  std::string joined = screen;
  std::erase(joined, '\n');
  const std::string whereLine =
      "halcyon: the application was written to " + fs::canonical(dir).string() + "/halcyon.app";
  EXPECT_NE(joined.find(whereLine), std::string::npos) << screen;
  EXPECT_LT(thanks, screen.find("halcyon: the application was written to")) << screen;

  // The fades were seen: the watched cell of the title took many looks between black and its
  // full colour.
  const std::vector<CellView>& looks = t.WatchedLooks();
  const auto between = std::count_if(looks.begin(), looks.end(), [](const CellView& look) {
    return look.glyph == "\u2584" && look.fg != Rgb{} && look.fg != FullColour(15);
  });
  EXPECT_GE(between, 20);

  const std::string& bytes = t.TerminalBytes();
  if (GetParam().answersPaletteQueries) {
    // Cells in the 16 colours and fades as palette redefinitions, then the palette reset on the
    // way out (the closing screen is printed after it in the cells' own route).
    const std::size_t lastColour = bytes.rfind(";rgb:");
    ASSERT_NE(lastColour, std::string::npos);
    const std::size_t reset = bytes.find("\x1b]104\x1b\\", lastColour);
    ASSERT_NE(reset, std::string::npos);
    EXPECT_FALSE(SetsDirectForeground(bytes.substr(0, reset)));
  } else {
    EXPECT_TRUE(SetsDirectForeground(bytes));
    EXPECT_EQ(bytes.find(";rgb:"), std::string::npos);
  }
  EXPECT_FALSE(t.PaletteChanged());

  const std::string written = ReadBytes(dir / "halcyon.app");
  const std::string expected = ReadBytes(fs::path(E2E_FIXTURES) / "halcyon.app");
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(written == expected) << FirstDifference(written, expected);
}

INSTANTIATE_TEST_SUITE_P(Terminals, CompleteApplication, ::testing::ValuesIn(Terminals),
                         [](const ::testing::TestParamInfo<TerminalCase>& info) {
                           return std::string(info.param.name);
                         });

// --no-sound starts with the title screen, and --colour forces the route whatever the terminal
// answers; three Ctrl-C end the run on page I.
struct ForcedRouteCase {
  const char* name;
  const char* colour;
  bool answersPaletteQueries;
  bool palette;  // fades redefine the terminal's palette
  bool direct;   // cells carry 24-bit colours
};

void PrintTo(const ForcedRouteCase& c, std::ostream* os) {
  *os << c.name;
}

class ForcedRoute : public ApplicationRun, public ::testing::WithParamInterface<ForcedRouteCase> {};

constexpr ForcedRouteCase ForcedRoutes[] = {
    {"Basic16OnAPaletteTerminal", "16", true, false, false},
    {"PaletteOnASilentTerminal", "palette", false, true, false},
};

TEST_P(ForcedRoute, NoSoundSkipsTheMenuAndTheColourRouteIsTheOneAskedFor) {
  SpawnOptions options = ApplicationOptions(dir.string());
  options.args = {"--no-sound", "--colour", GetParam().colour};
  options.answerPaletteQueries = GetParam().answersPaletteQueries;
  ASSERT_TRUE(t.Start(HALCYON_PROGRAM, options));
  ASSERT_TRUE(t.WaitForText("Handle:", 30000)) << t.ScreenText();
  t.Send("\x03\x03\x03");
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(20000, &status)) << t.ScreenText();
  EXPECT_EQ(status.code, 130);
  ExpectTerminalRestored();
  EXPECT_FALSE(t.Contains("Select an output device :"));
  EXPECT_FALSE(ScrollbackContains(t, "Select an output device :"));
  const std::string& bytes = t.TerminalBytes();
  EXPECT_EQ(bytes.find(";rgb:") != std::string::npos, GetParam().palette);
  EXPECT_EQ(SetsDirectForeground(bytes), GetParam().direct);
}

INSTANTIATE_TEST_SUITE_P(Colours, ForcedRoute, ::testing::ValuesIn(ForcedRoutes),
                         [](const ::testing::TestParamInfo<ForcedRouteCase>& info) {
                           return std::string(info.param.name);
                         });

// The title on a terminal shorter than it: the window shows every row the title writes at some
// time while the title is up, and the title keeps its time (fade-in, fade-out and pause).
TEST_F(ApplicationRun, TitleOnA24RowTerminalShowsEveryRowAndKeepsItsTime) {
  const std::vector<std::string> titleRows = TitleScreenRows();
  SpawnOptions options = ApplicationOptions(dir.string());
  options.rows = 24;
  options.args = {"--no-sound"};
  ASSERT_TRUE(t.Start(HALCYON_PROGRAM, options));
  std::vector<bool> seen(titleRows.size(), false);
  const auto showsTitle = [&] {
    for (int r = 1; r <= t.Rows(); ++r) {
      if (!t.RowText(r).empty() &&
          std::find(titleRows.begin(), titleRows.end(), t.RowText(r)) != titleRows.end()) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(t.WaitUntil(showsTitle, 20000)) << t.ScreenText();
  const auto titleUp = std::chrono::steady_clock::now();
  const auto page1Up = [&] { return t.Contains("Handle:"); };
  while (!page1Up()) {
    for (int r = 1; r <= t.Rows(); ++r) {
      for (std::size_t i = 0; i < titleRows.size(); ++i) {
        if (!titleRows[i].empty() && t.RowText(r) == titleRows[i]) seen[i] = true;
      }
    }
    ASSERT_LT(std::chrono::steady_clock::now() - titleUp, std::chrono::seconds(30))
        << t.ScreenText();
    t.Pump(20);
  }
  const double titleMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - titleUp).count();
  for (std::size_t i = 0; i < titleRows.size(); ++i) {
    if (!titleRows[i].empty()) {
      EXPECT_TRUE(seen[i]) << "row " << i + 1 << ": " << titleRows[i];
    }
  }
  // 63 steps of 80 ms in, 63 of 10 ms out, then 2000 ms; page I shows a few frames later.
  constexpr double TitleMs = 63 * 80 + 63 * 10 + 2000;
  EXPECT_GE(titleMs, TitleMs - 100);
  EXPECT_LE(titleMs, TitleMs + 1500);
  t.Send("\x03\x03\x03");
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(20000, &status)) << t.ScreenText();
  EXPECT_EQ(status.code, 130);
}

// Options that end the program before it takes the terminal.
TEST_F(ApplicationRun, VersionAndABadOptionEndBeforeTheTerminalIsTaken) {
  SpawnOptions options = ApplicationOptions(dir.string());
  options.stdoutToPipe = true;
  options.args = {"--version"};
  ASSERT_TRUE(t.Start(HALCYON_PROGRAM, options));
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(10000, &status));
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(t.Output(), "halcyon 1.0.0\n");

  VtermHarness bad;
  options.args = {"--frobnicate"};
  ASSERT_TRUE(bad.Start(HALCYON_PROGRAM, options));
  ASSERT_TRUE(bad.WaitForExit(10000, &status));
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(bad.ErrorOutput().rfind("halcyon: unknown option '--frobnicate'\nUsage: halcyon", 0),
            0u)
      << bad.ErrorOutput();
  EXPECT_FALSE(bad.AltScreen());

  // Telnet's negotiation would only garble a terminal.
  VtermHarness telnet;
  options.args = {"--telnet"};
  ASSERT_TRUE(telnet.Start(HALCYON_PROGRAM, options));
  ASSERT_TRUE(telnet.WaitForExit(10000, &status));
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(telnet.ErrorOutput().rfind("halcyon: --telnet serves a caller on a network", 0), 0u)
      << telnet.ErrorOutput();
  EXPECT_EQ(telnet.Output().find('\xff'), std::string::npos);
}

// A module asked for that cannot be played ends the program before it takes the terminal, with
// one line naming the file and the reason.
struct BadModuleCase {
  const char* name;
  void (*make)(const fs::path& dir);
  const char* line;
};

const BadModuleCase BadModules[] = {
    {"missing", [](const fs::path&) {},
     "halcyon: cannot play --module 'tune.mod': No such file or directory\n"},
    {"text_file", [](const fs::path& d) { std::ofstream(d / "tune.mod") << "not music\n"; },
     "halcyon: cannot play --module 'tune.mod': too short for a tracker module\n"},
    {"long_text_file",
     [](const fs::path& d) { std::ofstream(d / "tune.mod") << std::string(4000, 'x'); },
     "halcyon: cannot play --module 'tune.mod': not a four-channel tracker module (no \"M.K.\" "
     "signature)\n"},
    {"folder", [](const fs::path& d) { fs::create_directory(d / "tune.mod"); },
     "halcyon: cannot play --module 'tune.mod': not a regular file\n"},
};

class BadModule : public ApplicationRun, public ::testing::WithParamInterface<BadModuleCase> {};

TEST_P(BadModule, EndsWithExitCode2AndALineNamingIt) {
  GetParam().make(dir);
  SpawnOptions options = ApplicationOptions(dir.string());
  options.args = {"--module", "tune.mod"};
  ASSERT_TRUE(t.Start(HALCYON_PROGRAM, options));
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(10000, &status)) << t.ScreenText();
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(t.ErrorOutput(), GetParam().line);
  EXPECT_FALSE(t.AltScreen());
  EXPECT_EQ(t.TerminalBytes(), "");
}

INSTANTIATE_TEST_SUITE_P(Modules, BadModule, ::testing::ValuesIn(BadModules),
                         [](const ::testing::TestParamInfo<BadModuleCase>& info) {
                           return std::string(info.param.name);
                         });

// Without --module a missing tune is a silent run, said once on standard error before the
// screen is taken; with the tune in the folder nothing is said.
TEST_F(ApplicationRun, MissingTuneIsOneLineOnStandardErrorBeforeTheMenu) {
  for (const bool tuneThere : {false, true}) {
    if (tuneThere) fs::copy_file(HALCYON_MOD_FILE, dir / "halcyon.mod");
    VtermHarness run;
    ASSERT_TRUE(run.Start(HALCYON_PROGRAM, ApplicationOptions(dir.string())));
    ASSERT_TRUE(run.WaitForText("Select an output device :", 10000)) << run.ScreenText();
    EXPECT_EQ(run.ErrorOutput(),
              tuneThere ? ""
                        : "halcyon: no music: halcyon.mod: No such file or directory; the form "
                          "runs in silence\n");
    run.Send("\x03\x03\x03");
    ExitStatus status;
    ASSERT_TRUE(run.WaitForExit(10000, &status)) << run.ScreenText();
  }
}

TEST_F(ApplicationRun, UnwritableFileEndsWithTheRunTimeErrorBelowTheClosingScreen) {
  fs::create_directory(dir / "halcyon.app");
  ASSERT_TRUE(t.Start(HALCYON_PROGRAM, ApplicationOptions(dir.string())));
  ASSERT_TRUE(t.WaitForText("Select an output device :", 20000)) << t.ScreenText();
  t.Send("p" + AllAnswersTypedAhead());
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(60000, &status)) << t.ScreenText();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 5);
  ExpectTerminalRestored();
  // The closing screen's last line, then the message on the line below it.
  const std::string screen = t.ScreenText();
  EXPECT_NE(screen.find("THANKS FOR APPLYING TO HALCYON.  GOOD LUCK!\n"
                        "                           Pausing for 10 seconds...\n"
                        "Runtime error 5 at creating halcyon.app.\n"),
            std::string::npos)
      << screen;
  EXPECT_LT(screen.find("Select an output device :"), screen.find("THANKS")) << screen;
  EXPECT_EQ(screen.find("the application was written"), std::string::npos) << screen;
  EXPECT_TRUE(fs::is_directory(dir / "halcyon.app"));
}

// A file-size limit (here 512 bytes, four of the writer's 128-byte buffers) is a failed write,
// not a signal that kills the program: run-time error 101, the terminal restored, and the
// previous application left as it was with no temporary file beside it.
TEST_F(ApplicationRun, FileSizeLimitEndsWithRunTimeError101AndKeepsThePreviousFile) {
  const std::string previous = "an earlier application\r\n";
  {
    std::ofstream out(dir / "halcyon.app", std::ios::binary);
    out << previous;
  }
  SpawnOptions options = ApplicationOptions(dir.string());
  options.args = {"-c", std::string("ulimit -f 1 && exec ") + HALCYON_PROGRAM};
  ASSERT_TRUE(t.Start("/bin/sh", options));
  ASSERT_TRUE(t.WaitForText("Select an output device :", 20000)) << t.ScreenText();
  t.Send("p" + AllAnswersTypedAhead());
  ExitStatus status;
  ASSERT_TRUE(t.WaitForExit(60000, &status)) << t.ScreenText();
  EXPECT_TRUE(status.exited) << "signal " << status.signal;
  EXPECT_EQ(status.code, 101);
  ExpectTerminalRestored();
  EXPECT_NE(t.ScreenText().find("Runtime error 101 at line "), std::string::npos) << t.ScreenText();
  std::ifstream in(dir / "halcyon.app", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), previous);
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename(), "halcyon.app") << "left behind: " << entry.path();
  }
}

}  // namespace
