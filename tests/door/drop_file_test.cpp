// DOOR32.SYS drop files as boards write them, malformed ones with the line each is refused at,
// and the file itself: missing, unreadable, too large, not a file.
#include "door/drop_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Test cases show as their names in failure messages.
template <typename Case>
requires requires(const Case& c) {
  c.name;
}
// The case types below have a name member and lie in this same namespace, so gtest finds this
// function by argument-dependent lookup. Without it a case would show as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

const auto CaseName = [](const auto& info) { return std::string(info.param.name); };

// A drop file's eleven lines joined with the given line end.
std::string DropText(std::initializer_list<std::string> lines, const std::string& end = "\r\n") {
  // The line end follows the last line too, so a text without a final one has to be spelled by
  // hand. A shorter or longer list makes a file with lines missing or to spare.
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// The lines of a good telnet drop file, for the malformed cases to spoil one line of.
std::string Spoiled(int line, const std::string& replacement) {
  std::string lines[] = {
      "2", "5", "38400", "Mystic BBS v1.12 A47", "12", "Ann Lee", "Nightowl", "20", "59", "1", "3"};
  // Lines are counted from 1, as in the messages: Spoiled(9, "-5") puts -5 in place of 59, the
  // minutes left. A line outside 1 to 11 would write outside the array.
  lines[line - 1] = replacement;
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

bool IsPrintableAscii(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < 0x20 || *c > 0x7E) return false;
  }
  return true;
}

struct GoodCase {
  const char* name;
  std::string text;
  int commType;
  int socketHandle;
  long baudRate;
  int minutesLeft;
  int emulation;
  int node;
  const char* realName;
  const char* handle;
};

// Longer than a name field holds, so both names of the long case come out cut. The handle gets a y
// in front, which shows that the start of a name is kept and that the two fields are not mixed up.
const std::string LongName(100, 'x');

const GoodCase GoodCases[] = {
    {"MysticTelnetWithCrLf",
     DropText({"2", "5", "38400", "Mystic BBS v1.12 A47", "12", "Ann Lee", "Nightowl", "20", "59",
               "1", "3"}),
     2, 5, 38400, 59, 1, 3, "Ann Lee", "Nightowl"},
    {"SynchronetTelnetWithLf",
     DropText({"2", "7", "115200", "Synchronet 3.19b-Linux Debug", "41", "Bo Ek", "Strix", "90",
               "1440", "1", "12"},
              "\n"),
     2, 7, 115200, 1440, 1, 12, "Bo Ek", "Strix"},
    {"TelnetThroughStandardStreams",
     DropText(
         {"2", "-1", "0", "ENiGMA 1/2 v0.0.14", "7", "Ann Lee", "Nightowl", "20", "60", "1", "4"}),
     2, -1, 0, 60, 1, 4, "Ann Lee", "Nightowl"},
    {"LocalSession",
     DropText({"0", "0", "0", "Local Board", "1", "Sysop", "SysOp", "255", "100000", "0", "0"}), 0,
     0, 0, 100000, 0, 0, "Sysop", "SysOp"},
    {"LocalSessionWithANegativeHandle",
     DropText({"0", "-1", "0", "Local Board", "1", "Sysop", "SysOp", "255", "0", "2", "1"}), 0, -1,
     0, 0, 2, 1, "Sysop", "SysOp"},
    {"TrailingBlanksOnEveryLine",
     DropText(
         {"2 ", "9  ", "0\t", "Board  ", "3 ", "Ann Lee   ", "Owl ", "10 ", "30  ", "1 ", "2   "}),
     2, 9, 0, 30, 1, 2, "Ann Lee", "Owl"},
    {"ExtraLinesAfterTheNode",
     DropText({"2", "4", "0", "Board", "3", "Ann Lee", "Owl", "10", "30", "4", "2",
               "some board's own line", "\x1b[2J", ""}),
     2, 4, 0, 30, 4, 2, "Ann Lee", "Owl"},
    {"NoLineEndAfterTheLastLine",
     "2\r\n4\r\n0\r\nBoard\r\n3\r\nAnn Lee\r\nOwl\r\n10\r\n30\r\n1\r\n2", 2, 4, 0, 30, 1, 2,
     "Ann Lee", "Owl"},
    {"MixedLineEnds", "2\n4\r\n0\nBoard\r\n3\nAnn Lee\r\nOwl\n10\r\n30\n5\r\n2\n", 2, 4, 0, 30, 5,
     2, "Ann Lee", "Owl"},
    {"CodePage437Names",
     DropText({"2", "6", "0", "Board", "3", "J\x94rg M\x81ller", "\xAF\xAF Owl \xAE\xAE", "10",
               "30", "1", "2"}),
     2, 6, 0, 30, 1, 2, "J?rg M?ller", "?? Owl ??"},
    {"Utf8AndControlBytesInNames",
     DropText(
         {"2", "6", "0", "Board", "3", "Jos\xC3\xA9", "\x1b[31mOwl\x07\x7F", "10", "30", "5", "2"}),
     2, 6, 0, 30, 5, 2, "Jos??", "?[31mOwl??"},
    {"LongNamesAreCut",
     DropText({"2", "6", "0", "Board", "3", LongName, "y" + LongName, "10", "30", "1", "2"}), 2, 6,
     0, 30, 1, 2, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
     "yxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
    {"EmptyNames", DropText({"2", "6", "0", "", "", "", "", "", "30", "1", "2"}), 2, 6, 0, 30, 1, 2,
     "", ""},
    {"LargestHandle",
     DropText({"2", "2147483647", "0", "Board", "3", "Ann", "Owl", "10", "0", "1", "100000"}), 2,
     2147483647, 0, 0, 1, 100000, "Ann", "Owl"},
};

class GoodDropFileTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodDropFileTest, GivesEveryField) {
  const GoodCase& c = GetParam();
  DropFile file{};
  DropFileError error{};
  ASSERT_TRUE(ParseDropFile(c.text, file, error)) << error.text.data();
  EXPECT_EQ(file.commType, c.commType);
  EXPECT_EQ(file.socketHandle, c.socketHandle);
  EXPECT_EQ(file.baudRate, c.baudRate);
  EXPECT_EQ(file.minutesLeft, c.minutesLeft);
  EXPECT_EQ(file.emulation, c.emulation);
  EXPECT_EQ(file.node, c.node);
  EXPECT_STREQ(file.realName.data(), c.realName);
  EXPECT_STREQ(file.handle.data(), c.handle);
}

INSTANTIATE_TEST_SUITE_P(Boards, GoodDropFileTest, ::testing::ValuesIn(GoodCases), CaseName);

struct MalformedCase {
  const char* name;
  // A std::string and not a C string, because one case holds a NUL that must reach the parser.
  std::string text;
  // Counted from 1; for a file that ends early it is the first line not there, so ten lines give
  // 11.
  int line;
  const char* reason;  // after "halcyon: door32.sys line N: "
};

const char* const TelnetHandleRange = "the socket handle is not between -1 and 2147483647";
const char* const MinutesRange = "the time left in minutes is not between 0 and 100000";

const MalformedCase MalformedCases[] = {
    {"Empty", "", 1, "missing; the file is empty"},
    {"TenLines", DropText({"2", "5", "0", "B", "1", "A", "O", "1", "30", "1"}), 11,
     "missing; the file ends after line 10"},
    {"ThreeLines", "2\n5\n0\n", 4, "missing; the file ends after line 3"},
    {"SerialLine", Spoiled(1, "1"), 1, "the comm type is 1 (serial); this door speaks telnet only"},
    {"UnknownCommType", Spoiled(1, "3"), 1,
     "the comm type is not 0 (local), 1 (serial) or 2 (telnet)"},
    {"CommTypeInWords", Spoiled(1, "telnet"), 1,
     "the comm type is not 0 (local), 1 (serial) or 2 (telnet)"},
    {"CommTypeWithAPlus", Spoiled(1, "+2"), 1,
     "the comm type is not 0 (local), 1 (serial) or 2 (telnet)"},
    {"NulAfterTheCommType", Spoiled(1, std::string("2\0", 2)), 1,
     "the comm type is not 0 (local), 1 (serial) or 2 (telnet)"},
    {"SocketHandleInWords", Spoiled(2, "five"), 2, "the socket handle is not a number"},
    {"SocketHandleMissing", Spoiled(2, ""), 2, "the socket handle is not a number"},
    {"SocketHandleWithText", Spoiled(2, "5 sockets"), 2, "the socket handle is not a number"},
    {"NegativeSocketHandle", Spoiled(2, "-2"), 2, TelnetHandleRange},
    {"SocketHandleBeyondAnInt", Spoiled(2, "2147483648"), 2, TelnetHandleRange},
    // Standard error is the operator's: a door that took it for the caller would talk to
    // nobody until the idle limit.
    {"SocketHandleOfStandardError", Spoiled(2, "2"), 2,
     "the socket handle is 2, standard error, which the door keeps for the operator's lines; "
     "hand the caller's socket over as 0, 1 or 3 and up"},
    {"SocketHandleBeyondALong", Spoiled(2, "99999999999999999999999"), 2, TelnetHandleRange},
    {"LocalHandleInWords", "0\r\nCOM1\r\n0\r\nB\r\n1\r\nA\r\nO\r\n1\r\n30\r\n1\r\n1\r\n", 2,
     "the comm handle is not a number"},
    {"BaudRateInWords", Spoiled(3, "fast"), 3, "the baud rate is not a number"},
    {"NegativeBaudRate", Spoiled(3, "-300"), 3, "the baud rate is not between 0 and 2147483647"},
    {"MinutesLeftMissing", Spoiled(9, ""), 9, "the time left in minutes is not a number"},
    {"MinutesLeftAFraction", Spoiled(9, "1.5"), 9, "the time left in minutes is not a number"},
    {"NegativeMinutesLeft", Spoiled(9, "-5"), 9, MinutesRange},
    {"TooManyMinutesLeft", Spoiled(9, "100001"), 9, MinutesRange},
    {"EmulationInWords", Spoiled(10, "ANSI"), 10, "the emulation is not a number"},
    {"UnknownEmulation", Spoiled(10, "6"), 10, "the emulation is not between 0 and 5"},
    {"NodeMissing", Spoiled(11, ""), 11, "the node number is not a number"},
    {"NodeTooLarge", Spoiled(11, "100001"), 11, "the node number is not between 0 and 100000"},
    {"EscapeSequenceForTheNode", Spoiled(11, "\x1b]0;owned\x07"), 11,
     "the node number is not a number"},
};

class MalformedDropFileTest : public ::testing::TestWithParam<MalformedCase> {};

// The message names the line and says what is wrong in its own words; none of the file's
// bytes reach it.
TEST_P(MalformedDropFileTest, IsRefusedNamingTheLine) {
  const MalformedCase& c = GetParam();
  DropFile file{};
  file.node = 77;
  DropFileError error{};
  EXPECT_FALSE(ParseDropFile(c.text, file, error));
  EXPECT_EQ(error.line, c.line);
  EXPECT_EQ(std::string(error.text.data()),
            "halcyon: door32.sys line " + std::to_string(c.line) + ": " + c.reason);
  EXPECT_TRUE(IsPrintableAscii(error.text.data()));
  EXPECT_EQ(file.node, 77) << "a refused file leaves the result alone";
}

INSTANTIATE_TEST_SUITE_P(Faults, MalformedDropFileTest, ::testing::ValuesIn(MalformedCases),
                         CaseName);

// An unprivileged user, even when the tests run as root.
constexpr uid_t Nobody = 65534;

// The drop files live in a fresh temporary directory.
class DropFileOnDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = temp.Path();
    ASSERT_FALSE(folder.empty());
    // The unprivileged reader has to pass through the folder. Were it closed to others, the
    // Unreadable case would get its "Permission denied" from the folder and prove nothing about
    // the file.
    chmod(folder.c_str(), 0755);
  }

  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = folder / name;
    // The stream is a temporary that closes at the end of this statement, so the text is written
    // out before the path is returned. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  TempFolder temp{"halcyon-drop"};
  fs::path folder;
};

const std::string GoodText = Spoiled(11, "3");

TEST_F(DropFileOnDiskTest, ReadsAGoodFile) {
  const std::string path = Write("door32.sys", GoodText);
  DropFile file{};
  DropFileError error{};
  ASSERT_TRUE(ReadDropFile(path.c_str(), file, error)) << error.text.data();
  EXPECT_EQ(file.commType, 2);
  EXPECT_EQ(file.socketHandle, 5);
  EXPECT_EQ(file.node, 3);
  EXPECT_STREQ(file.handle.data(), "Nightowl");
}

// A board's own lines after the eleventh may fill the file up to 4 KB, not beyond.
TEST_F(DropFileOnDiskTest, ReadsFourKilobytesAndRefusesOneByteMore) {
  std::string text = GoodText;
  while (text.size() < 4096) {
    // Each round adds at most 70 letters and a line end, and the last is cut to land on 4096
    // exactly: at 4086 bytes it adds 9 letters and the line end, at 4095 the line end alone.
    text += std::string(std::min<std::size_t>(70, 4095 - text.size()), 'z') + "\n";
  }
  ASSERT_EQ(text.size(), 4096u);
  const std::string fits = Write("fits.sys", text);
  const std::string larger = Write("larger.sys", text + "z");
  DropFile file{};
  DropFileError error{};
  EXPECT_TRUE(ReadDropFile(fits.c_str(), file, error)) << error.text.data();
  EXPECT_FALSE(ReadDropFile(larger.c_str(), file, error));
  EXPECT_EQ(error.line, 0);
  EXPECT_EQ(std::string(error.text.data()),
            "halcyon: " + larger + ": larger than 4 KB, so not a drop file");
}

TEST_F(DropFileOnDiskTest, ContentFaultsNameTheLine) {
  const std::string path = Write("door32.sys", Spoiled(1, "1"));
  DropFile file{};
  DropFileError error{};
  EXPECT_FALSE(ReadDropFile(path.c_str(), file, error));
  EXPECT_EQ(error.line, 1);
  EXPECT_EQ(
      std::string(error.text.data()),
      "halcyon: door32.sys line 1: the comm type is 1 (serial); this door speaks telnet only");
}

struct FileFaultCase {
  const char* name;
  std::string given;  // the path, under the folder
  void (*prepare)(const fs::path& path);
  bool asNobody;       // read by an unprivileged user
  const char* reason;  // after "halcyon: PATH: "
};

// No process opens the pipe for writing, so a plain blocking open for reading would hang there;
// the reader has to refuse it without waiting.
const FileFaultCase FileFaultCases[] = {
    {"Missing", "door32.sys", [](const fs::path&) {}, false, "No such file or directory"},
    {"InAMissingFolder", "node9/door32.sys", [](const fs::path&) {}, false,
     "No such file or directory"},
    {"Unreadable", "door32.sys",
     [](const fs::path& path) {
       std::ofstream(path) << GoodText;
       // Mode 0 does not stop root, so this case is read as another user. The file is written
       // first and closed to readers afterwards.
       chmod(path.c_str(), 0);
     },
     true, "Permission denied"},
    {"Folder", "door32.sys", [](const fs::path& path) { fs::create_directory(path); }, false,
     "not a regular file, so not a drop file"},
    {"Pipe", "door32.sys", [](const fs::path& path) { mkfifo(path.c_str(), 0644); }, false,
     "not a regular file, so not a drop file"},
    {"FileAsAFolder", "door32.sys/door32.sys",
     [](const fs::path& path) { std::ofstream(path.parent_path()) << GoodText; }, false,
     "Not a directory"},
};

// TestWithParam derives from Test, and so does the fixture already; taking the parameter interface
// alone avoids a second Test base.
class DropFileFaultTest : public DropFileOnDiskTest,
                          public ::testing::WithParamInterface<FileFaultCase> {};

// Read in a child when the reader must be unprivileged; the error comes back through a pipe.
DropFileError ReadRefused(const std::string& path, bool asNobody) {
  int channel[2];
  if (pipe(channel) != 0) return {-1, {"no pipe"}};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    // The group goes first, because after setuid the process has no right left to change it. A run
    // that is not root skips this, and mode 0 stops that user as well.
    if (asNobody && geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0)) _exit(2);
    DropFile file{};
    DropFileError error{};
    if (ReadDropFile(path.c_str(), file, error)) error = {-2, {"read"}};
    // The struct crosses as raw bytes, which works as long as its text lies inside it and not
    // behind a pointer. _exit skips the exit handlers and the buffered output that the child
    // copied from the test program.
    _exit(write(channel[1], &error, sizeof error) == sizeof error ? 0 : 1);
  }
  // With this end still open in the parent, the read below would wait forever when the child ends
  // without writing.
  close(channel[1]);
  DropFileError error{-1, {"child failed"}};
  DropFileError received{};
  // A short read or an end of file keeps "child failed", which covers the child's exits 1 and 2;
  // the status fetched below is therefore not looked at.
  if (read(channel[0], &received, sizeof received) == sizeof received) error = received;
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return error;
}

TEST_P(DropFileFaultTest, GivesTheReasonWithThePath) {
  const FileFaultCase& c = GetParam();
  const fs::path path = folder / c.given;
  c.prepare(path);
  const DropFileError error = ReadRefused(path.string(), c.asNobody);
  EXPECT_EQ(error.line, 0);
  EXPECT_EQ(std::string(error.text.data()), "halcyon: " + path.string() + ": " + c.reason);
}

INSTANTIATE_TEST_SUITE_P(Files, DropFileFaultTest, ::testing::ValuesIn(FileFaultCases), CaseName);

// The path comes from the command line, but its bytes still reach a terminal only as printable
// characters; a long one keeps its end.
TEST_F(DropFileOnDiskTest, PathIsShownPrintableAndShortened) {
  DropFile file{};
  DropFileError error{};
  const std::string escape = (folder / "\x1b[2J\x1b]0;x\x07node\n1.sys").string();
  EXPECT_FALSE(ReadDropFile(escape.c_str(), file, error));
  EXPECT_EQ(std::string(error.text.data()),
            "halcyon: " + folder.string() + "/?[2J?]0;x?node?1.sys: No such file or directory");

  // The 150 letters stay within the usual 255 bytes for one name, so the error is a missing file
  // and not a name too long.
  const std::string deep = (folder / (std::string(150, 'd') + "/door32.sys")).string();
  EXPECT_FALSE(ReadDropFile(deep.c_str(), file, error));
  // Three dots and the last 97 characters make 100: 86 times the letter d and the 11 characters of
  // /door32.sys.
  EXPECT_EQ(std::string(error.text.data()),
            "halcyon: ..." + deep.substr(deep.size() - 97) + ": No such file or directory");
  EXPECT_TRUE(IsPrintableAscii(error.text.data()));
}

// A refusal the program makes about a drop file it has read (such as a socket handle that is
// no socket of the process): the path filtered and shortened as in every refusal, the reason
// whole.
TEST_F(DropFileOnDiskTest, LaterRefusalFiltersThePathAndKeepsTheWholeReason) {
  DropFileError error{};
  const std::string reason = "line 2: descriptor 2147483647 is no open socket of this process";
  // The literal is split because d is a hex digit: written in one piece, \x07door32.sys would read
  // \x07d as a single escape.
  const std::string escape = (folder /
                              "\x1b[2J\x07"
                              "door32.sys")
                                 .string();
  RefuseDropFile(escape.c_str(), reason.c_str(), error);
  EXPECT_EQ(std::string(error.text.data()),
            "halcyon: " + folder.string() + "/?[2J?door32.sys: " + reason);

  const std::string deep = (folder / (std::string(150, 'd') + "/door32.sys")).string();
  RefuseDropFile(deep.c_str(), reason.c_str(), error);
  // The prefix takes 9 characters, the path 100, the separator 2 and the reason 63. That makes 174
  // and a closing NUL, so the text needs room for 175 if the reason is to stay whole.
  EXPECT_EQ(std::string(error.text.data()),
            "halcyon: ..." + deep.substr(deep.size() - 97) + ": " + reason);
  EXPECT_TRUE(IsPrintableAscii(error.text.data()));
}

}  // namespace
