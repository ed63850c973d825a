// The command line as getopt_long reads it, and where the music module is looked for.
#include "app/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Parses a command line given as words after the program name.
struct Parsed {
  bool ok;
  Options options;
  std::string error;
};

Parsed Parse(std::vector<std::string> words) {
  static std::vector<std::string> kept;  // the arguments outlive the call, as argv does
  kept = std::move(words);
  kept.insert(kept.begin(), "halcyon");
  std::vector<char*> argv;
  for (std::string& w : kept) argv.push_back(w.data());
  argv.push_back(nullptr);
  Parsed parsed{};
  OptionError error;
  parsed.ok = ParseOptions(static_cast<int>(kept.size()), argv.data(), parsed.options, error);
  parsed.error = std::string(error.View());
  return parsed;
}

TEST(Options, NoOptionsGiveTheBareRun) {
  const Parsed p = Parse({});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_FALSE(p.options.help || p.options.version || p.options.noSound || p.options.plain);
  EXPECT_TRUE(p.options.modulePath.empty());
  EXPECT_EQ(p.options.colour, ColourChoice::Auto);
}

TEST(Options, EveryOptionIsRead) {
  const Parsed p =
      Parse({"--no-sound", "--module", "tunes/a.mod", "--colour=256", "--plain", "-h", "-V"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.options.noSound);
  EXPECT_TRUE(p.options.plain);
  EXPECT_EQ(p.options.modulePath, "tunes/a.mod");
  EXPECT_EQ(p.options.colour, ColourChoice::Indexed256);
  EXPECT_TRUE(p.options.help);
  EXPECT_TRUE(p.options.version);
}

TEST(Options, EveryColourRouteHasItsName) {
  const std::pair<const char*, ColourChoice> cases[] = {
      {"auto", ColourChoice::Auto},       {"24bit", ColourChoice::Direct},
      {"256", ColourChoice::Indexed256},  {"16", ColourChoice::Basic16},
      {"palette", ColourChoice::Palette},
  };
  for (const auto& [name, choice] : cases) {
    const Parsed p = Parse({"--colour", name});
    ASSERT_TRUE(p.ok) << name << ": " << p.error;
    EXPECT_EQ(p.options.colour, choice) << name;
  }
}

TEST(Options, ABadOptionOrArgumentIsNamedInOneLine) {
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"--telnet"}, "halcyon: unknown option '--telnet'"},
      {{"--frobnicate=3"}, "halcyon: unknown option '--frobnicate'"},
      {{"-x"}, "halcyon: unknown option '-x'"},
      {{"-hx"}, "halcyon: unknown option '-x'"},
      {{"--module"}, "halcyon: option '--module' needs an argument"},
      {{"--colour"}, "halcyon: option '--colour' needs an argument"},
      {{"--module="}, "halcyon: option '--module' needs a file name"},
      {{"--module", std::string(256, 'a')},
       "halcyon: the path of '--module' is longer than 255 bytes"},
      {{"--colour", "mauve"},
       "halcyon: bad argument 'mauve' for '--colour' (auto, 24bit, 256, 16 or palette)"},
      {{"--help=yes"}, "halcyon: option '--help' takes no argument"},
      {{"--no-sound", "extra"}, "halcyon: unexpected argument 'extra'"},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.words);
    EXPECT_FALSE(p.ok) << c.words.front();
    EXPECT_EQ(p.error, c.error) << c.words.front();
  }
}

TEST(Options, UsageListsEveryOptionAndNoModeThatIsMissing) {
  std::array<char, 1024> out;
  const std::string usage(out.data(), WriteUsage(out));
  for (const char* option : {"--module PATH", "--no-sound", "--colour ROUTE", "--plain",
                             "-h, --help", "-V, --version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option << "\n" << usage;
  }
  for (const char* missing : {"--telnet", "--door32", "--spool"}) {
    EXPECT_EQ(usage.find(missing), std::string::npos) << missing;
  }
}

// In a scratch working folder, with an "installed" module elsewhere.
class FindModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("halcyon-findmodule-" + std::to_string(getpid()));
    fs::create_directories(root / "work");
    fs::create_directories(root / "share");
    installed = (root / "share" / "halcyon.mod").string();
    previous = fs::current_path();
    fs::current_path(root / "work");
  }
  void TearDown() override {
    fs::current_path(previous);
    fs::remove_all(root);
  }
  static void Touch(const fs::path& p) { std::ofstream(p) << "M.K."; }
  fs::path root, previous;
  std::string installed;
};

TEST_F(FindModuleTest, TheWorkingFolderComesFirstThenTheInstalledOne) {
  EXPECT_EQ(FindModule("", installed), "halcyon.mod") << "neither there: the bare name";
  Touch(installed);
  EXPECT_EQ(FindModule("", installed), installed);
  Touch("halcyon.mod");
  EXPECT_EQ(FindModule("", installed), "halcyon.mod");
}

TEST_F(FindModuleTest, ARequestedModuleOverridesBoth) {
  Touch(installed);
  Touch("halcyon.mod");
  EXPECT_EQ(FindModule("other.mod", installed), "other.mod");
}

}  // namespace
