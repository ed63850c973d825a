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
  // Holds a copy of the text, because the OptionError it comes from is a local of Parse and is
  // gone once Parse returns.
  std::string error;
};

// The bad text is quoted exactly as typed, so an empty argument must come back as '' and a leading
// blank must still be there.
std::string IdleMinutesError(const std::string& text) {
  return "halcyon: bad argument '" + text +
         "' for '--idle-minutes' (a whole number of minutes from 1 to 1440)";
}

std::string MaxMinutesError(const std::string& text) {
  return "halcyon: bad argument '" + text +
         "' for '--max-minutes' (a whole number of minutes from 1 to 1440)";
}

Parsed Parse(std::vector<std::string> words) {
  // There is one static vector for the whole process, so the next Parse replaces the words of the
  // one before. Anything in an earlier Options that still points into its words must be checked
  // before Parse runs again.
  static std::vector<std::string> kept;  // the arguments outlive the call, as argv does
  kept = std::move(words);
  // getopt_long takes the first word as the program name and reads options from the second on. The
  // insertion has to come before the pointers are collected, since it moves the strings and would
  // leave earlier pointers dangling.
  kept.insert(kept.begin(), "halcyon");
  std::vector<char*> argv;
  for (std::string& w : kept) argv.push_back(w.data());
  // The C convention wants argv[argc] to be null. The null is not counted: for {"-h"} argv has
  // three entries while argc, taken from kept.size(), is 2.
  argv.push_back(nullptr);
  Parsed parsed{};
  OptionError error;
  parsed.ok = ParseOptions(static_cast<int>(kept.size()), argv.data(), parsed.options, error);
  parsed.error = std::string(error.View());
  return parsed;
}

// Pins the defaults a run gets with no words at all, among them 10 idle minutes and 180 minutes
// for the longest call. A changed default must be changed here too.
TEST(Options, NoOptionsGiveTheBareRun) {
  const Parsed p = Parse({});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_FALSE(p.options.help || p.options.version || p.options.noSound || p.options.plain);
  EXPECT_TRUE(p.options.modulePath.empty());
  EXPECT_EQ(p.options.colour, ColourChoice::Auto);
  EXPECT_FALSE(p.options.telnet);
  EXPECT_TRUE(p.options.door32Path.empty());
  EXPECT_TRUE(p.options.spoolDir.empty());
  EXPECT_EQ(p.options.idleMinutes, 10);
  EXPECT_EQ(p.options.maxMinutes, 180);
}

TEST(Options, EveryOptionIsRead) {
  // Mixes the joined form (--colour=256) with the separate form (--module tunes/a.mod). -h and -V
  // come last and are only recorded as flags: parsing still succeeds, and the other options keep
  // their values. It also shows that --spool and --idle-minutes are accepted without a door mode.
  const Parsed p = Parse({"--no-sound", "--module", "tunes/a.mod", "--colour=256", "--plain",
                          "--spool", "/var/spool/halcyon", "--idle-minutes", "30", "-h", "-V"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.options.noSound);
  EXPECT_TRUE(p.options.plain);
  EXPECT_EQ(p.options.modulePath, "tunes/a.mod");
  EXPECT_EQ(p.options.colour, ColourChoice::Indexed256);
  EXPECT_EQ(p.options.spoolDir, "/var/spool/halcyon");
  EXPECT_EQ(p.options.idleMinutes, 30);
  EXPECT_TRUE(p.options.help);
  EXPECT_TRUE(p.options.version);
}

// Choosing one door mode must leave the other unset, so each half checks both fields. The test
// creates none of the files or folders it names, so parsing has to accept the paths without
// opening them.
TEST(Options, EachDoorModeIsRead) {
  const Parsed telnet = Parse({"--telnet", "--spool=/var/spool/halcyon"});
  ASSERT_TRUE(telnet.ok) << telnet.error;
  EXPECT_TRUE(telnet.options.telnet);
  EXPECT_TRUE(telnet.options.door32Path.empty());
  EXPECT_EQ(telnet.options.spoolDir, "/var/spool/halcyon");

  const Parsed door32 =
      Parse({"--door32", "/sbbs/node1/DOOR32.SYS", "--idle-minutes=5", "--max-minutes", "45"});
  ASSERT_TRUE(door32.ok) << door32.error;
  EXPECT_FALSE(door32.options.telnet);
  EXPECT_EQ(door32.options.door32Path, "/sbbs/node1/DOOR32.SYS");
  EXPECT_EQ(door32.options.idleMinutes, 5);
  EXPECT_EQ(door32.options.maxMinutes, 45);
  EXPECT_TRUE(door32.options.logPath.empty());
  EXPECT_FALSE(door32.options.asciiGlyphs);

  const Parsed logged =
      Parse({"--door32=door32.sys", "--log", "/var/log/halcyon.log", "--ascii-glyphs"});
  ASSERT_TRUE(logged.ok) << logged.error;
  EXPECT_EQ(logged.options.logPath, "/var/log/halcyon.log");
  EXPECT_TRUE(logged.options.asciiGlyphs);
}

// The accepted range is 1 to 1440, which is 24 * 60, and both ends are tried. "0015" must give 15:
// leading zeros are allowed and do not switch to octal, which would give 13.
TEST(Options, IdleMinutesTakeAWholeNumberFromAMinuteToADay) {
  const std::pair<const char*, int> cases[] = {{"1", 1}, {"10", 10}, {"0015", 15}, {"1440", 1440}};
  for (const auto& [text, minutes] : cases) {
    const Parsed p = Parse({"--telnet", "--idle-minutes", text});
    ASSERT_TRUE(p.ok) << text << ": " << p.error;
    EXPECT_EQ(p.options.idleMinutes, minutes) << text;
    // The longest call takes the same numbers, and leaves the idle limit alone.
    const Parsed longest = Parse({"--telnet", "--max-minutes", text});
    ASSERT_TRUE(longest.ok) << text << ": " << longest.error;
    EXPECT_EQ(longest.options.maxMinutes, minutes) << text;
    // 10 is the default, so a parser that stored --max-minutes in the idle field would fail here
    // for 1, 15 and 1440, though not for the "10" row.
    EXPECT_EQ(longest.options.idleMinutes, 10) << text;
  }
}

// These five names are also spelled out in the error expected for '--colour mauve' further down. A
// new route needs a row here and a change to that message.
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

// Compares whole messages. An unknown option is named without its value (--frobnicate=3 gives
// '--frobnicate'), and in a cluster only the bad letter is named (-hx gives '-x'). A missing
// argument and an empty one after '=' get different messages for the options that take a path.
TEST(Options, ABadOptionOrArgumentIsNamedInOneLine) {
  // Some rows guard particular traps. 18446744073709551626 is 2^64 + 10, which would wrap to a
  // valid 10 in unchecked 64-bit arithmetic. The 256 letters are one byte over the path limit of
  // 255. In the conflict rows the message names the pair in a fixed order whatever the order
  // typed, and when --telnet, --door32 and --plain all appear, the clash of the two door modes is
  // the one reported.
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"--telnets"}, "halcyon: unknown option '--telnets'"},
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
      {{"--telnet=yes"}, "halcyon: option '--telnet' takes no argument"},
      {{"--no-sound", "extra"}, "halcyon: unexpected argument 'extra'"},
      {{"--door32"}, "halcyon: option '--door32' needs an argument"},
      {{"--door32="}, "halcyon: option '--door32' needs a file name"},
      {{"--spool"}, "halcyon: option '--spool' needs an argument"},
      {{"--spool="}, "halcyon: option '--spool' needs a folder name"},
      {{"--log="}, "halcyon: option '--log' needs a file name"},
      {{"--ascii-glyphs=yes"}, "halcyon: option '--ascii-glyphs' takes no argument"},
      {{"--idle-minutes"}, "halcyon: option '--idle-minutes' needs an argument"},
      {{"--idle-minutes", "0"}, IdleMinutesError("0")},
      {{"--idle-minutes", "1441"}, IdleMinutesError("1441")},
      {{"--idle-minutes", "-5"}, IdleMinutesError("-5")},
      {{"--idle-minutes", "+5"}, IdleMinutesError("+5")},
      {{"--idle-minutes", " 5"}, IdleMinutesError(" 5")},
      {{"--idle-minutes", "5m"}, IdleMinutesError("5m")},
      {{"--idle-minutes", "1.5"}, IdleMinutesError("1.5")},
      {{"--idle-minutes="}, IdleMinutesError("")},
      {{"--idle-minutes", "18446744073709551626"}, IdleMinutesError("18446744073709551626")},
      {{"--max-minutes"}, "halcyon: option '--max-minutes' needs an argument"},
      {{"--max-minutes", "0"}, MaxMinutesError("0")},
      {{"--max-minutes", "1441"}, MaxMinutesError("1441")},
      {{"--max-minutes", "-1"}, MaxMinutesError("-1")},
      {{"--max-minutes", "3h"}, MaxMinutesError("3h")},
      {{"--max-minutes="}, MaxMinutesError("")},
      {{"--max-minutes", "99999999999999999999"}, MaxMinutesError("99999999999999999999")},
      {{"--telnet", "--door32", "door32.sys"},
       "halcyon: options '--telnet' and '--door32' cannot be used together"},
      {{"--plain", "--telnet"},
       "halcyon: options '--telnet' and '--plain' cannot be used together"},
      {{"--door32=door32.sys", "--plain"},
       "halcyon: options '--door32' and '--plain' cannot be used together"},
      {{"--plain", "--door32=door32.sys", "--telnet"},
       "halcyon: options '--telnet' and '--door32' cannot be used together"},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.words);
    // The first word labels a failure but does not identify the row, since many rows begin with
    // the same option. The message printed by the next check tells them apart.
    EXPECT_FALSE(p.ok) << c.words.front();
    EXPECT_EQ(p.error, c.error) << c.words.front();
  }
}

TEST(Options, UsageListsEveryOptionWhole) {
  std::array<char, UsageBytes> out;
  const std::size_t length = WriteUsage(out);
  // Built from the returned length, so the checks below see only what WriteUsage says it wrote and
  // not the rest of the buffer.
  const std::string usage(out.data(), length);
  for (const char* option : {"--module PATH", "--no-sound", "--colour ROUTE", "--plain", "--telnet",
                             "--door32 PATH", "--spool DIR", "--idle-minutes N", "--max-minutes N",
                             "--log FILE", "--ascii-glyphs", "-h, --help", "-V, --version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option << "\n" << usage;
  }
  // Nothing cut: the last line ends, with room to spare, and every line fits 80 columns.
  EXPECT_LT(length, out.size() - 1);
  // Must stop the test when it fails, because back() on an empty string is undefined.
  ASSERT_FALSE(usage.empty());
  EXPECT_EQ(usage.back(), '\n');
  for (std::size_t at = 0, end; at < usage.size(); at = end + 1) {
    end = usage.find('\n', at);
    // The newline at end is not counted, so a line may hold 80 visible characters plus its
    // newline.
    EXPECT_LE(end - at, 80u) << usage.substr(at, end - at);
  }
}

// In a scratch working folder, with installations of the program elsewhere in the scratch
// folder: `Installed(...)` names a path there.
class FindModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    root = fs::temp_directory_path() / ("halcyon-findmodule-" + std::to_string(getpid()));
    fs::create_directories(root / "work");
    // The working folder belongs to the whole process, so it is saved here and put back in
    // TearDown for the tests that follow.
    previous = fs::current_path();
    fs::current_path(root / "work");
  }
  void TearDown() override {
    // Leave the scratch folder before deleting it. Otherwise the process would stand in a removed
    // folder, and the next current_path() call would fail.
    fs::current_path(previous);
    fs::remove_all(root);
  }
  // The path must be relative: the / operator of std::filesystem drops root when its right side is
  // absolute, and the name would then lie outside the scratch folder.
  std::string Installed(const std::string& path) const { return (root / path).string(); }
  static void Touch(const fs::path& p) {
    // A bare name such as "halcyon.mod" has an empty parent path, which names no folder to create.
    // "." stands in for it, so the file lands in the working folder root/work.
    fs::create_directories(p.parent_path().empty() ? "." : p.parent_path());
    // Four bytes are far too few for a playable module, yet the tests expect such files to be
    // found, so the search must not depend on loading the tune.
    std::ofstream(p) << "M.K.";
  }
  std::string Find(std::string_view requested, std::string_view program,
                   std::string_view installed) {
    // The result is copied into a string of its own because found is handed to each call again,
    // and a later search may overwrite it.
    return std::string(FindModule(requested, program, installed, found));
  }
  fs::path root, previous;
  ModulePath found{};
};

// Relative to the folder of the program, not to the program file: from usr/bin/halcyon it leads
// through usr/bin/../share to usr/share/halcyon/halcyon.mod. The tests expect the path in that
// resolved form, without the "..".
constexpr std::string_view FromProgram = "../share/halcyon/halcyon.mod";

// The order of the steps matters. The bare name is the answer both when nothing is found and when
// the working folder has the tune, so the last check means something only because the installed
// tune is still in place and has to be passed over.
TEST_F(FindModuleTest, TheWorkingFolderComesFirstThenTheTuneBesideTheProgram) {
  const std::string program = Installed("usr/bin/halcyon");
  const std::string tune = Installed("usr/share/halcyon/halcyon.mod");
  EXPECT_EQ(Find("", program, FromProgram), "halcyon.mod") << "neither there: the bare name";
  Touch(tune);
  EXPECT_EQ(Find("", program, FromProgram), tune);
  Touch("halcyon.mod");
  EXPECT_EQ(Find("", program, FromProgram), "halcyon.mod");
}

TEST_F(FindModuleTest, ARequestedModuleOverridesBoth) {
  Touch(Installed("usr/share/halcyon/halcyon.mod"));
  Touch("halcyon.mod");
  // other.mod is not created anywhere, so a requested name must come back unchanged, without a
  // check that the file exists and without falling back to the two tunes that do.
  EXPECT_EQ(Find("other.mod", Installed("usr/bin/halcyon"), FromProgram), "other.mod");
}

// Where the program is, what it was built to look for, where the tune lies (all below the scratch
// folder; none: no tune anywhere) and the path found, exact, or the bare name.
struct InstalledTuneCase {
  const char* name;
  std::string program;
  // Given to Find as it stands, while the other paths of a case are first placed below the scratch
  // folder.
  std::string installed;
  std::string tune;
  std::string expected;
};

TEST_F(FindModuleTest, TheInstalledTuneIsFoundFromTheProgramsOwnFolder) {
  // A folder name as long as a file system allows, twice: the tune's path is then longer than the
  // music player takes, though the file is there.
  const std::string deep = std::string(200, 'd') + "/" + std::string(60, 'e');
  // Only the folder part of the program's path counts, which is why the " (deleted)" that Linux
  // appends to the link of a replaced program does no harm. For "two folders up", a/b/bin with
  // ../../data climbs to a and ends at a/data/halcyon.mod. The long folder name alone has 200 + 1
  // + 60 = 261 characters, split in two because common file systems allow at most 255 bytes per
  // name.
  const std::vector<InstalledTuneCase> cases = {
      {"a package for /usr", "usr/bin/halcyon", "../share/halcyon/halcyon.mod",
       "usr/share/halcyon/halcyon.mod", "usr/share/halcyon/halcyon.mod"},
      {"an installation moved to another folder", "opt/moved/bin/halcyon",
       "../share/halcyon/halcyon.mod", "opt/moved/share/halcyon/halcyon.mod",
       "opt/moved/share/halcyon/halcyon.mod"},
      {"a program replaced while it runs", "usr/bin/halcyon (deleted)",
       "../share/halcyon/halcyon.mod", "usr/share/halcyon/halcyon.mod",
       "usr/share/halcyon/halcyon.mod"},
      {"two folders up", "a/b/bin/halcyon", "../../data/halcyon.mod", "a/data/halcyon.mod",
       "a/data/halcyon.mod"},
      {"the tune in the program's own folder", "games/halcyon", "halcyon-tune.mod",
       "games/halcyon-tune.mod", "games/halcyon-tune.mod"},
      {"an installation without its tune", "usr/bin/halcyon", "../share/halcyon/halcyon.mod",
       "usr/lib/halcyon/halcyon.mod", ""},
      {"a path longer than the player takes", deep + "/bin/halcyon", "../share/halcyon/halcyon.mod",
       deep + "/share/halcyon/halcyon.mod", ""},
  };
  for (const InstalledTuneCase& c : cases) {
    SCOPED_TRACE(c.name);
    Touch(Installed(c.tune));
    // The program file itself is not created in any case, so the search has to work from the path
    // text alone. An empty expected path must not go through Installed, which would turn it into
    // the scratch folder.
    EXPECT_EQ(Find("", Installed(c.program), c.installed),
              c.expected.empty() ? "halcyon.mod" : Installed(c.expected));
    // Removes the top folder of this case's tune, for example usr for
    // usr/share/halcyon/halcyon.mod. Without this the tune left by an earlier case would be found
    // in "an installation without its tune". The working folder is a separate branch and stays.
    fs::remove_all(root / fs::path(c.tune).begin()->string());
  }
}

TEST_F(FindModuleTest, AnAbsoluteInstalledPathStandsWhateverTheProgram) {
  const std::string tune = Installed("usr/local/share/halcyon/halcyon.mod");
  Touch(tune);
  EXPECT_EQ(Find("", "", tune), tune);
  // The program lies under opt and the tune under usr/local, so joining the two paths could not
  // give the right answer by chance.
  EXPECT_EQ(Find("", Installed("opt/bin/halcyon"), tune), tune);
}

// Without an absolute path of its own the program cannot say where "beside it" is, even when a
// file of that name happens to lie that way from the working folder.
TEST_F(FindModuleTest, ARelativeInstalledPathNeedsTheProgramsAbsolutePath) {
  // The working folder is root/work, so ../share/halcyon/halcyon.mod seen from there is exactly
  // this file. A search that took the folder of "halcyon" to be the working folder would find it
  // and fail the test.
  Touch(root / "share/halcyon/halcyon.mod");
  for (const std::string_view program : {"", "bin/halcyon", "halcyon"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(Find("", program, FromProgram), "halcyon.mod");
  }
}

TEST(OwnProgramPath, IsTheAbsolutePathOfTheRunningProgram) {
  ModulePath storage{};
  const std::string path(OwnProgramPath(storage));
  // Must stop the test when it fails, because front() on an empty string is undefined.
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  // Ties the test to the file name of the test program: if the build gives that program another
  // name, this line has to follow.
  EXPECT_EQ(fs::path(path).filename(), "app_tests");
  EXPECT_TRUE(fs::is_regular_file(path));
  // The path starts at the beginning of storage, so the element at path.size() is the one just
  // after its last character. A terminator there lets the buffer go to a C function without
  // another copy.
  EXPECT_EQ(storage[path.size()], '\0') << "ready for the C library";
}

}  // namespace
