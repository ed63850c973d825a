// The real program as a door, its standard input and output one end of a socket pair, called
// by telnet clients (tests/harness/telnet_caller.h): a whole application typed by each kind of
// caller, two callers at once, and callers who send what no client should, lose their carrier,
// stop reading or stop typing. Each run has a scratch spool folder, working folder and home;
// only the spool folder may ever hold anything, and only a finished application.
#include <gtest/gtest.h>
#include <libtelnet.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/application_checks.h"
#include "tests/e2e/application_run.h"
#include "tests/harness/telnet_caller.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int StartTimeoutMs = 20000;  // for the title or page I to come up on a busy machine
constexpr int EndTimeoutMs = 60000;    // the closing screen's pause takes 15 s in a door
// A caller whose carrier is lost is ended at once (within a second; the rest is room for a
// busy machine), long before any idle time.
constexpr int CarrierLossBoundMs = 5000;
// A caller who hangs up while the program is not taking keys, with far more typed ahead than it
// holds, is ended within a second as well; half a second more is room for a busy machine.
constexpr int HangUpBoundMs = 1500;
// What a call may cost in CPU when a caller floods it: a normal call's start and a few seconds
// of the form take a few hundredths of a second.
constexpr double FloodCpuSeconds = 0.5;
// A caller that never reads is ended once its output has made no progress for a minute; the
// rest is room for a busy machine.
constexpr int NeverReadingBoundMs = 90000;
// A door process keeps to a few megabytes whatever a caller sends or fails to read: its queues
// have fixed sizes.
constexpr long MemoryBoundKb = 16 * 1024;

std::string Listed(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += "\n  " + line;
  return all;
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// A spool file's name: "<UTC date and time>-<pid>.app", e.g. "20261222T143502Z-12345.app".
bool IsSpoolNameOf(const std::string& name, pid_t pid) {
  const std::string tail = "-" + std::to_string(pid) + ".app";
  if (name.size() != 16 + tail.size() || !name.ends_with(tail)) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    const char c = name[i];
    const bool ok = i == 8 ? c == 'T' : i == 15 ? c == 'Z' : c >= '0' && c <= '9';
    if (!ok) return false;
  }
  return true;
}

// The title is up: the top of its logo drawn, in whatever colour its fade has reached.
bool TitleShown(const ScreenEmulator& t) {
  return t.Cell(1, 4).glyph == "\u2584";
}

// Page I waits at its first field, the handle.
bool AtTheHandle(const ScreenEmulator& t) {
  const WindowView v(t, FindWindow(t, 8, "Handle: ["));
  return v.CursorAt(21, 8);
}

bool HandleHolds(const ScreenEmulator& t, std::string_view typed) {
  const WindowView v(t, FindWindow(t, 8, "Handle: ["));
  return v.CellsText(20, 8, 22) == Field(typed, 20, Down);
}

class DoorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.Path();
    ASSERT_FALSE(dir.empty());
    for (const fs::path& folder : {spool(), work(), home()}) fs::create_directory(folder);
  }
  fs::path spool() const { return dir / "spool"; }
  fs::path work() const { return dir / "work"; }
  fs::path home() const { return dir / "home"; }

  DoorOptions Options(const std::vector<std::string>& more = {}) const {
    DoorOptions options;
    options.args = {"--telnet", "--spool", spool().string()};
    options.args.insert(options.args.end(), more.begin(), more.end());
    options.env = {"HOME=" + home().string(), "TMPDIR=" + home().string()};
    options.workingDirectory = work().string();
    return options;
  }

  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // The spool holds exactly the applications of these callers, each byte for byte.
  void ExpectApplications(const std::map<pid_t, std::string>& expected) const {
    const std::vector<std::string> names = Names(spool());
    EXPECT_EQ(names.size(), expected.size()) << Listed(names);
    for (const auto& [pid, text] : expected) {
      bool found = false;
      for (const std::string& name : names) {
        if (!IsSpoolNameOf(name, pid)) continue;
        found = true;
        const std::string written = ReadBytes(spool() / name);
        EXPECT_TRUE(written == text) << name << ": " << FirstDifference(written, text);
      }
      EXPECT_TRUE(found) << "no spool file for process " << pid << Listed(names);
    }
  }
  void ExpectNoApplication() const {
    EXPECT_TRUE(Names(spool()).empty()) << Listed(Names(spool()));
  }
  void ExpectNothingOutsideTheSpool() const {
    EXPECT_TRUE(Names(work()).empty()) << Listed(Names(work()));
    EXPECT_TRUE(Names(home()).empty()) << Listed(Names(home()));
  }

  TempFolder temp{"halcyon-door"};
  fs::path dir;
};

std::string Fixture(const char* name) {
  return ReadBytes(fs::path(E2E_FIXTURES) / name);
}

// A client that answers as CTerm (SyncTERM) has autowrap turned off for the call, so that its
// bottom-right cell can be drawn; other BBS clients may not know the mode and are never sent it.
bool AutowrapTurnedOff(const CallerProfile& profile) {
  return profile.answers == QueryAnswers::SyncTermPalette ||
         profile.answers == QueryAnswers::SyncTermTextConsole;
}

// Autowrap off before the first cell is drawn and back on at the end, or never touched.
void ExpectAutowrap(const TelnetCaller& caller) {
  const std::string& bytes = caller.TerminalBytes();
  constexpr std::string_view Off = "\x1b[?7l", On = "\x1b[?7h";
  if (!AutowrapTurnedOff(caller.Profile())) {
    EXPECT_EQ(bytes.find(Off), std::string::npos) << "autowrap turned off";
    return;
  }
  ASSERT_NE(bytes.find(Off), std::string::npos) << "autowrap left on";
  EXPECT_LT(bytes.find(Off), bytes.find("\x1b[2J")) << "autowrap turned off after the first frame";
  const std::size_t on = bytes.rfind(On);
  EXPECT_TRUE(on != std::string::npos && on > bytes.rfind(Off)) << "autowrap left off";
}

void ExpectCleanEnd(const ExitStatus& status, const TelnetCaller& caller) {
  EXPECT_TRUE(status.exited) << "signal " << status.signal << "\n" << caller.ErrorOutput();
  EXPECT_FALSE(status.signalled) << "signal " << status.signal;
}

// The kinds of caller: a BBS terminal or an xterm-like one, with and without its size and type.
struct CallerCase {
  const char* name;
  const CallerProfile* profile;
  bool secondApplicant;  // types SecondApplicantKeys() (else the standard answers)
  bool palette;          // the program fades through the caller's palette (OSC 4)
};

void PrintTo(const CallerCase& c, std::ostream* os) {
  *os << c.name;
}

const CallerCase Callers[] = {
    {"SyncTermWindow", &SyncTermCaller, false, true},
    {"SyncTermTextConsole", &SyncTermTextConsoleCaller, true, false},
    {"AnsiBbs", &AnsiBbsCaller, false, false},
    {"Xterm256Color", &XtermCaller, true, false},
    {"NoNawsNoTtype", &DumbTelnetCaller, false, false},
};

std::string CallerCaseName(const ::testing::TestParamInfo<CallerCase>& info) {
  return info.param.name;
}

class DoorCaller : public DoorRun, public ::testing::WithParamInterface<CallerCase> {};

// The program offers and asks for what a BBS door needs, finds out the caller's terminal (its
// type, its size or a cursor report, SyncTERM's own attributes) and starts at the title, with no
// device menu; a caller who hangs up there ends it at once and leaves nothing behind.
TEST_P(DoorCaller, NegotiatesStartsAtTheTitleAndEndsOnCarrierLoss) {
  const CallerProfile& profile = *GetParam().profile;
  TelnetCaller caller;
  ASSERT_TRUE(caller.Spawn(HALCYON_PROGRAM, Options(), profile));
  ASSERT_TRUE(caller.WaitUntil([&] { return TitleShown(caller); }, StartTimeoutMs))
      << caller.ScreenText() << "\n"
      << caller.ErrorOutput();
  caller.Pump(200);
  for (const auto& [command, option] :
       {std::pair{TELNET_WILL, TELNET_TELOPT_ECHO}, std::pair{TELNET_WILL, TELNET_TELOPT_SGA},
        std::pair{TELNET_DO, TELNET_TELOPT_NAWS}, std::pair{TELNET_DO, TELNET_TELOPT_TTYPE},
        std::pair{TELNET_WILL, TELNET_TELOPT_BINARY}, std::pair{TELNET_DO, TELNET_TELOPT_BINARY}}) {
    EXPECT_TRUE(caller.ProgramSent(static_cast<std::uint8_t>(command), option))
        << "command " << command << " option " << option;
  }
  if (profile.terminalType) {
    EXPECT_GE(caller.TerminalTypeRequests(), 1);
  }
  const std::string& bytes = caller.TerminalBytes();
  // A BBS client is asked for SyncTERM's attributes, whatever type it gave.
  EXPECT_EQ(bytes.find("\x1b[<c\x1b[c") != std::string::npos, profile.cp437);
  if (!profile.sendsSize) {
    EXPECT_NE(bytes.find("\x1b[255;255H\x1b[6n"), std::string::npos);
  }
  EXPECT_EQ(bytes.find("Select an output device"), std::string::npos);
  EXPECT_FALSE(ScrollbackContains(caller, "Select an output device"));
  if (profile.cp437) {
    EXPECT_FALSE(caller.AltScreen());
  }
  EXPECT_TRUE(caller.Faults().empty()) << Listed(caller.Faults());

  caller.HangUp();
  ExitStatus status;
  ASSERT_TRUE(caller.WaitForExit(CarrierLossBoundMs, &status)) << caller.ErrorOutput();
  ExpectCleanEnd(status, caller);
  ExpectNoApplication();
  ExpectNothingOutsideTheSpool();
}

// A whole application, page I redone, typed by each kind of caller: every stop reads as on a
// 25-row terminal, nothing a BBS client cannot take is ever sent, and the spool folder ends up
// with the one file, byte for byte.
TEST_P(DoorCaller, WholeApplicationWritesOneExactSpoolFile) {
  const CallerProfile& profile = *GetParam().profile;
  TelnetCaller caller;
  ASSERT_TRUE(caller.Spawn(HALCYON_PROGRAM, Options(), profile));
  RunPlan plan;
  plan.deviceMenu = false;
  const bool second = GetParam().secondApplicant;
  if (second) plan.keys = SecondApplicantKeys();
  const StopChecks checks{.altScreen = !profile.cp437,
                          .cursorShapes = !profile.cp437,
                          .bottomRightCell = !profile.cp437 || AutowrapTurnedOff(profile)};
  const RunRecord run = TypeWholeApplication(caller, plan, [&](RunStop stop, const WindowView& v) {
    ASSERT_TRUE(v.Window().Found()) << RunStopName(stop) << "\n" << caller.ScreenText();
    if (second) {
      CheckSecondApplicantStop(stop, v);
    } else {
      CheckStandardStop(stop, v, checks);
    }
  });
  ASSERT_TRUE(run.finished) << run.failure << "\n" << caller.ErrorOutput();
  EXPECT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0) << caller.ErrorOutput();
  EXPECT_TRUE(caller.Faults().empty()) << Listed(caller.Faults());
  EXPECT_TRUE(caller.HungUpByProgram());
  EXPECT_EQ(caller.TerminalBytes().find(";rgb:") != std::string::npos, GetParam().palette);
  EXPECT_EQ(caller.CornerDrawnWithoutWrap(), AutowrapTurnedOff(profile));
  ExpectAutowrap(caller);
  ExpectApplications({{caller.Pid(), Fixture(second ? "second-applicant.app" : "halcyon.app")}});
  ExpectNothingOutsideTheSpool();
}

INSTANTIATE_TEST_SUITE_P(Callers, DoorCaller, ::testing::ValuesIn(Callers), CallerCaseName);

// Two callers at once, each typing a different application into its own process: two files,
// each exact.
TEST_F(DoorRun, TwoCallersAtOnceWriteTwoExactFiles) {
  TelnetCaller first, second;
  ASSERT_TRUE(first.Spawn(HALCYON_PROGRAM, Options(), SyncTermCaller));
  ASSERT_TRUE(second.Spawn(HALCYON_PROGRAM, Options(), XtermCaller));
  const auto [firstRun, secondRun] = TypeTwoApplicationsAtOnce(first, second);
  ASSERT_TRUE(firstRun.finished) << firstRun.failure << "\n" << first.ErrorOutput();
  ASSERT_TRUE(secondRun.finished) << secondRun.failure << "\n" << second.ErrorOutput();
  EXPECT_EQ(firstRun.status.code, 0);
  EXPECT_EQ(secondRun.status.code, 0);
  ExpectApplications(
      {{first.Pid(), Fixture("halcyon.app")}, {second.Pid(), Fixture("second-applicant.app")}});
  ExpectNothingOutsideTheSpool();
}

// --colour forces the route for every caller, over what the caller's terminal answers: a
// SyncTERM that can fade through its palette gets the 16 colours without fades, a silent ANSI
// client the palette, an xterm that answers for 24-bit colour the 256 colours.
struct ForcedColourCase {
  const char* name;
  const CallerProfile* profile;
  std::string_view automatic;  // the route the caller's answers give
  const char* forced;          // the --colour route
};

void PrintTo(const ForcedColourCase& c, std::ostream* os) {
  *os << c.name;
}

// The route the frames in `bytes` took, by their colours: "palette", "24bit", "256" or "16".
std::string_view RouteSeen(const std::string& bytes) {
  if (bytes.find(";rgb:") != std::string::npos) return "palette";
  if (SetsDirectForeground(bytes)) return "24bit";
  if (bytes.find("38;5;") != std::string::npos) return "256";
  return "16";
}

const ForcedColourCase ForcedColours[] = {
    {"SyncTermIn16Colours", &SyncTermCaller, "palette", "16"},
    {"AnsiBbsThroughThePalette", &AnsiBbsCaller, "16", "palette"},
    {"XtermIn256Colours", &XtermCaller, "24bit", "256"},
};

class ForcedColour : public DoorRun, public ::testing::WithParamInterface<ForcedColourCase> {};

TEST_P(ForcedColour, RouteIsTakenWhateverTheClientAnswers) {
  const ForcedColourCase& c = GetParam();
  for (const bool forced : {false, true}) {
    TelnetCaller caller;
    ASSERT_TRUE(caller.Spawn(HALCYON_PROGRAM, forced ? Options({"--colour", c.forced}) : Options(),
                             *c.profile));
    ASSERT_TRUE(caller.WaitUntil([&] { return TitleShown(caller); }, StartTimeoutMs))
        << caller.ScreenText() << "\n"
        << caller.ErrorOutput();
    caller.WaitUntil([] { return false; }, 1000);  // a few steps of the title's fade
    EXPECT_EQ(RouteSeen(caller.TerminalBytes()), forced ? c.forced : c.automatic);
    EXPECT_TRUE(caller.Faults().empty()) << Listed(caller.Faults());
    caller.HangUp();
    ExitStatus status;
    ASSERT_TRUE(caller.WaitForExit(CarrierLossBoundMs, &status)) << caller.ErrorOutput();
    ExpectCleanEnd(status, caller);
  }
  ExpectNoApplication();
}

INSTANTIATE_TEST_SUITE_P(Routes, ForcedColour, ::testing::ValuesIn(ForcedColours),
                         [](const auto& info) { return std::string(info.param.name); });

// A new window size (NAWS) is a resize: page I is drawn again for it, whole on 50 rows and
// through a window that keeps the cursor's row in view on 25.
TEST_F(DoorRun, SizeUpdatesRedrawThePageForTheNewSize) {
  TelnetCaller caller;
  ASSERT_TRUE(caller.Spawn(HALCYON_PROGRAM, Options(), XtermCaller));
  ASSERT_TRUE(caller.WaitUntil([&] { return AtTheHandle(caller); }, StartTimeoutMs))
      << caller.ScreenText();
  EXPECT_EQ(FindWindow(caller, 8, "Handle: [").rows, 25);
  caller.Resize(50, 80);
  EXPECT_TRUE(caller.WaitUntil(
      [&] {
        return caller.RowText(8).starts_with("           Handle: [") &&
               caller.RowText(42).find("Is this page ok:") != std::string::npos;
      },
      StartTimeoutMs))
      << caller.ScreenText();
  caller.Resize(25, 80);
  caller.Type("Zed");
  EXPECT_TRUE(caller.WaitUntil([&] { return HandleHolds(caller, "Zed"); }, StartTimeoutMs))
      << caller.ScreenText();
  caller.HangUp();
  ExitStatus status;
  ASSERT_TRUE(caller.WaitForExit(CarrierLossBoundMs, &status)) << caller.ErrorOutput();
  ExpectCleanEnd(status, caller);
  ExpectNoApplication();
}

// A caller with no key for the idle time is told why in one line and ended, with no file.
TEST_F(DoorRun, IdleCallerIsToldWhyAndEnded) {
  TelnetCaller caller;
  ASSERT_TRUE(caller.Spawn(HALCYON_PROGRAM, Options({"--idle-minutes", "1"}), SyncTermCaller));
  ASSERT_TRUE(caller.WaitUntil([&] { return AtTheHandle(caller); }, StartTimeoutMs))
      << caller.ScreenText();
  ExitStatus status;
  ASSERT_TRUE(caller.WaitForExit(60000 + EndTimeoutMs, &status)) << caller.ScreenText();
  ExpectCleanEnd(status, caller);
  EXPECT_TRUE(caller.HungUpByProgram());
  EXPECT_NE(caller.ScreenText().find("No key for 1 minute: the application form has ended."),
            std::string::npos)
      << caller.ScreenText();
  EXPECT_TRUE(caller.Faults().empty()) << Listed(caller.Faults());
  ExpectAutowrap(caller);
  ExpectNoApplication();
  ExpectNothingOutsideTheSpool();
}

// A door ended by a signal puts the caller's terminal back as it found it: for SyncTERM its
// autowrap on again, its palette and cursor reset.
TEST_F(DoorRun, SignalRestoresTheCallersTerminal) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    TelnetCaller caller;
    ASSERT_TRUE(caller.Spawn(HALCYON_PROGRAM, Options(), SyncTermCaller));
    ASSERT_TRUE(caller.WaitUntil([&] { return AtTheHandle(caller); }, StartTimeoutMs))
        << caller.ScreenText();
    const std::size_t before = caller.TerminalBytes().size();
    kill(caller.Pid(), signal);
    ExitStatus status;
    ASSERT_TRUE(caller.WaitForExit(CarrierLossBoundMs, &status)) << caller.ErrorOutput();
    const std::string after = caller.TerminalBytes().substr(before);
    EXPECT_NE(after.find("\x1b[?7h"), std::string::npos) << "signal " << signal;
    EXPECT_NE(after.find("\x1b]104"), std::string::npos) << "signal " << signal;
    ExpectAutowrap(caller);
    ExpectNoApplication();
  }
}

// A caller who keeps a call going with bytes every second: the call ends at its limit all the
// same, with one line saying why.
struct TimeLimitCase {
  const char* name;
  std::vector<std::string> args;
  std::string_view everySecond;  // what the caller sends each second
  const char* lastWords;
};

void PrintTo(const TimeLimitCase& c, std::ostream* os) {
  *os << c.name;
}

const TimeLimitCase TimeLimitCases[] = {
    // A NUL is no key: the caller is idle.
    {"NulEverySecondIsIdle",
     {"--idle-minutes", "1"},
     {"\0", 1},
     "No key for 1 minute: the application form has ended."},
    {"MouseReportEverySecondIsIdle",
     {"--idle-minutes", "1"},
     "\x1b[M !!",
     "No key for 1 minute: the application form has ended."},
    // A letter and Backspace: real keys, which leave the handle as it was.
    {"BusyCallerReachesTheLongestCall",
     {"--max-minutes", "1"},
     "a\x08",
     "The call has reached its limit of 1 minute: the application form has ended."},
};

class DoorTimeLimit : public DoorRun, public ::testing::WithParamInterface<TimeLimitCase> {};

TEST_P(DoorTimeLimit, EndsTheCallAtOneMinute) {
  const TimeLimitCase& c = GetParam();
  TelnetCaller caller;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(caller.Spawn(HALCYON_PROGRAM, Options(c.args), SyncTermCaller));
  ASSERT_TRUE(caller.WaitUntil([&] { return AtTheHandle(caller); }, StartTimeoutMs))
      << caller.ScreenText();
  const auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  while (!caller.HungUpByProgram() && seconds() < 90) {
    caller.SendData(c.everySecond);
    caller.Pump(1000);
  }
  ExitStatus status;
  ASSERT_TRUE(caller.WaitForExit(CarrierLossBoundMs, &status)) << caller.ScreenText();
  const double ended = seconds();
  RecordProperty("ms_to_exit", static_cast<int>(ended * 1000));
  EXPECT_GE(ended, 59.0);
  EXPECT_LT(ended, 65.0);
  ExpectCleanEnd(status, caller);
  EXPECT_NE(caller.ScreenText().find(c.lastWords), std::string::npos) << caller.ScreenText();
  EXPECT_TRUE(caller.Faults().empty()) << Listed(caller.Faults());
  ExpectNoApplication();
  ExpectNothingOutsideTheSpool();
}

INSTANTIATE_TEST_SUITE_P(Callers, DoorTimeLimit, ::testing::ValuesIn(TimeLimitCases),
                         [](const ::testing::TestParamInfo<TimeLimitCase>& info) {
                           return std::string(info.param.name);
                         });

// What a hostile or broken caller does, and what the program must do about it.
enum class Verdict : std::uint8_t {
  GoesOn,     // still runs after it; ends cleanly when the caller hangs up
  TakesKeys,  // goes on, and keys typed afterwards fill the handle field as typed
  Ends,       // ends by itself (the caller is gone) within the case's bound
  EndsUnread  // ends while the caller never reads, within the case's bound
};

struct HostileCase {
  const char* name;
  const CallerProfile* profile;
  std::function<void(TelnetCaller&)> beforeStart;  // before the program starts
  std::function<bool(TelnetCaller&)> act;  // false: the caller could not get as far as it must
  Verdict verdict;
  bool screenMayBreak;    // the caller lied about its screen: what it shows is not checked
  int boundMs;            // for the end
  const char* lastWords;  // what the caller is told when the program ends it; nullptr: nothing
  double cpuSeconds = 0;  // the most CPU the call may take in all; 0: not looked at
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

// Random bytes from a fixed seed; without Ctrl-C they hold no key that ends the call.
std::string RandomBytes(unsigned seed, std::size_t count, bool ctrlC) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(count, '\0');
  for (char& b : bytes) {
    b = static_cast<char>(byte(generator));
    if (!ctrlC && b == '\x03') b = 'c';
  }
  return bytes;
}

// Reads (and answers) all the program sends for `ms`.
void KeepReading(TelnetCaller& caller, int ms) {
  caller.WaitUntil([] { return false; }, ms);
}

bool AwaitHandle(TelnetCaller& caller) {
  return caller.WaitUntil([&] { return AtTheHandle(caller); }, StartTimeoutMs);
}

// Sends in pieces, pumping between them, and waits until all has gone.
bool SendInPieces(TelnetCaller& caller, std::string_view bytes, std::size_t piece) {
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    caller.SendRaw(bytes.substr(at, piece));
    caller.Pump(5);
  }
  return caller.WaitUntil([&] { return caller.QueuedBytes() == 0; }, 30000);
}

// Telnet no client should send: commands with no meaning, subnegotiations cut short, too long,
// nested or for no option, a command split across writes, negotiation flapping. None of it is
// data: no key may come of it.
std::string BrokenTelnet() {
  constexpr int Iac = 255, Sb = 250, Se = 240, Will = 251, Wont = 252, Do = 253, Dont = 254;
  constexpr int Naws = 31, Ttype = 24, Binary = 0, Unknown = 200;
  std::string s;
  s += Bytes({Iac, 241, Iac, 0, Iac, 'Q', Iac, Se});
  s += Bytes({Iac, Sb, Naws, 0, 80, Iac, Se});
  s += Bytes({Iac, Sb, Ttype, Iac, Se, Iac, Sb, Ttype, 7}) + "junk" + Bytes({Iac, Se});
  s += Bytes({Iac, Sb, Unknown}) + "abc" + Bytes({Iac, Se});
  s += Bytes({Iac, Will, Unknown, Iac, Do, Unknown, Iac, Wont, Unknown, Iac, Dont, Unknown});
  s += Bytes({Iac, Sb, Naws, Iac, Sb, Naws, 0, 80, 0, 25, Iac, Se});
  s += Bytes({Iac, Sb, Unknown}) + std::string(3000, 'x') + Bytes({Iac, Se});
  for (int i = 0; i < 10; ++i) s += Bytes({Iac, Dont, Binary, Iac, Do, Binary});
  s += Bytes({Iac, Will});  // its option comes in the next piece
  s += Bytes({Unknown});
  return s;
}

// Subnegotiations by the hundred thousand: the same size again and again, options nobody
// offered, a client asking the program for its terminal type.
std::string SubnegotiationFlood() {
  std::string s;
  for (int i = 0; i < 50000; ++i) {
    s += Bytes({255, 250, 31, 0, 80, 0, 25, 255, 240});
    s += Bytes({255, 250, 200}) + "flood" + Bytes({255, 240});
    if (i % 50 == 0) s += Bytes({255, 250, 24, 1, 255, 240});
  }
  return s;
}

bool AwaitTitle(TelnetCaller& caller) {
  return caller.WaitUntil([&] { return TitleShown(caller); }, StartTimeoutMs);
}

// Letters from a fixed seed: keys the form takes, none that ends a field.
std::string RandomLetters(unsigned seed, std::size_t count) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string letters(count, '\0');
  for (char& c : letters) c = static_cast<char>(letter(generator));
  return letters;
}

// Far more keys than the program holds, typed while it is not taking keys (the title), then the
// caller hangs up while they still wait.
bool TypeAheadDuringTheTitleAndHangUp(TelnetCaller& caller) {
  if (!AwaitTitle(caller)) return false;
  caller.SendData(std::string(5000, 'q'));
  const bool sent = caller.Flush(5000);
  KeepReading(caller, 200);
  caller.HangUp();
  return sent;
}

// A paste of 64 KB into the handle, then the caller hangs up.
bool PasteMidFormAndHangUp(TelnetCaller& caller) {
  const bool sent = AwaitHandle(caller) && SendInPieces(caller, RandomLetters(3, 65536), 4096);
  KeepReading(caller, 500);
  caller.HangUp();
  return sent;
}

// Letters as fast as the connection takes them for five seconds, mid-form, then a hang-up.
bool FloodFiveSecondsAndHangUp(TelnetCaller& caller) {
  if (!AwaitHandle(caller)) return false;
  const std::string letters = RandomLetters(4, 65536);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (caller.QueuedBytes() < letters.size()) caller.SendRaw(letters);
    caller.Pump(1);
  }
  caller.HangUp();
  return true;
}

// A string or sequence in two pieces 200 ms apart, at the handle.
bool SplitBy200Ms(TelnetCaller& caller, std::string_view bytes) {
  if (!AwaitHandle(caller)) return false;
  const std::size_t half = bytes.size() / 2;
  caller.SendData(bytes.substr(0, half));
  KeepReading(caller, 200);
  caller.SendData(bytes.substr(half));
  KeepReading(caller, 200);
  return true;
}

// 300 bytes each: a DCS of q's (what a terminal sends for a query it was asked), and a CSI with
// a long list of parameters.
std::string LongDcs() {
  return "\x1bP1;2|" + std::string(291, 'q') + "\x1b\\";
}
std::string LongCsi() {
  std::string csi = "\x1b[";
  while (csi.size() < 297) csi += "12;";
  return csi + "q";
}

const HostileCase HostileCases[] = {
    {"RandomBytesBeforeTheForm", &SyncTermCaller, nullptr,
     [](TelnetCaller& c) {
       c.SendRaw(RandomBytes(1, 4096, false));
       KeepReading(c, 3000);
       return true;
     },
     Verdict::GoesOn, true, CarrierLossBoundMs, nullptr},
    {"RandomBytesDuringTheForm", &SyncTermCaller, nullptr,
     [](TelnetCaller& c) {
       const bool sent = AwaitHandle(c) && SendInPieces(c, RandomBytes(2, 4096, false), 256);
       KeepReading(c, 3000);
       return sent;
     },
     Verdict::GoesOn, true, CarrierLossBoundMs, nullptr},
    // Three of its bytes are Ctrl-C within two seconds: the caller is ended as one who pressed it.
    {"RandomBytesWithCtrlCDuringTheForm", &SyncTermCaller, nullptr,
     [](TelnetCaller& c) {
       return AwaitHandle(c) && SendInPieces(c, RandomBytes(2, 4096, true), 256);
     },
     Verdict::Ends, true, CarrierLossBoundMs, "Ended by Ctrl-C pressed three times."},
    {"BrokenTelnetSequences", &SyncTermCaller, nullptr,
     [](TelnetCaller& c) { return AwaitHandle(c) && SendInPieces(c, BrokenTelnet(), 97); },
     Verdict::TakesKeys, false, CarrierLossBoundMs, nullptr},
    {"FloodOfSubnegotiations", &SyncTermCaller, nullptr,
     [](TelnetCaller& c) {
       return AwaitHandle(c) && SendInPieces(c, SubnegotiationFlood(), 65536);
     },
     Verdict::TakesKeys, false, CarrierLossBoundMs, nullptr},
    {"NawsZeroByZero", &XtermCaller, nullptr,
     [](TelnetCaller& c) {
       if (!AwaitHandle(c)) return false;
       c.SendSize(0, 0);
       KeepReading(c, 500);
       return true;
     },
     Verdict::TakesKeys, false, CarrierLossBoundMs, nullptr},
    {"Naws65535By65535", &XtermCaller, nullptr,
     [](TelnetCaller& c) {
       if (!AwaitHandle(c)) return false;
       c.SendSize(65535, 65535);
       KeepReading(c, 500);
       return true;
     },
     Verdict::TakesKeys, true, CarrierLossBoundMs, nullptr},
    {"TerminalTypeOfAMegabyte", &SyncTermCaller,
     [](TelnetCaller& c) { c.AnswerTerminalTypeWith(std::string(1 << 20, 'x')); },
     [](TelnetCaller& c) { return AwaitHandle(c); }, Verdict::TakesKeys, true, CarrierLossBoundMs,
     nullptr},
    {"CarrierLossMidForm", &SyncTermCaller, nullptr,
     [](TelnetCaller& c) {
       if (!AwaitHandle(c)) return false;
       c.Type("Cobalt Wren\rCW, Wr");
       const bool typed = c.WaitUntil([&] { return c.Contains("CW, Wr"); }, StartTimeoutMs);
       c.HangUp();
       return typed;
     },
     Verdict::Ends, false, CarrierLossBoundMs, nullptr},
    {"NeverReads", &SyncTermCaller, nullptr, [](TelnetCaller& c) { return c.Flush(1000); },
     Verdict::EndsUnread, true, NeverReadingBoundMs, nullptr},
    // Keys typed ahead beyond what the program holds are dropped; the connection is read all the
    // while, at little cost, and the hang-up is seen at once.
    {"TypeAheadDuringTheTitleAnsiBbs", &SyncTermCaller, nullptr, TypeAheadDuringTheTitleAndHangUp,
     Verdict::Ends, false, HangUpBoundMs, nullptr, FloodCpuSeconds},
    {"TypeAheadDuringTheTitleXterm", &XtermCaller, nullptr, TypeAheadDuringTheTitleAndHangUp,
     Verdict::Ends, false, HangUpBoundMs, nullptr, FloodCpuSeconds},
    {"PasteOf64KbMidFormAnsiBbs", &SyncTermCaller, nullptr, PasteMidFormAndHangUp, Verdict::Ends,
     false, HangUpBoundMs, nullptr, FloodCpuSeconds},
    {"PasteOf64KbMidFormXterm", &XtermCaller, nullptr, PasteMidFormAndHangUp, Verdict::Ends, false,
     HangUpBoundMs, nullptr, FloodCpuSeconds},
    {"FloodForFiveSecondsMidForm", &SyncTermCaller, nullptr, FloodFiveSecondsAndHangUp,
     Verdict::Ends, false, HangUpBoundMs, nullptr, FloodCpuSeconds},
    // A network gap in the middle of a sequence types none of it.
    {"DcsSplitBy200Ms", &XtermCaller, nullptr,
     [](TelnetCaller& c) { return SplitBy200Ms(c, LongDcs()); }, Verdict::TakesKeys, false,
     CarrierLossBoundMs, nullptr},
    {"LongCsiSplitBy200Ms", &SyncTermCaller, nullptr,
     [](TelnetCaller& c) { return SplitBy200Ms(c, LongCsi()); }, Verdict::TakesKeys, false,
     CarrierLossBoundMs, nullptr},
};

class HostileCaller : public DoorRun, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileCaller, NeverCrashesAndLeavesNoFileForAnUnfinishedApplication) {
  const HostileCase& c = GetParam();
  TelnetCaller caller;
  if (c.beforeStart) c.beforeStart(caller);
  ASSERT_TRUE(caller.Spawn(HALCYON_PROGRAM, Options(), *c.profile));
  ASSERT_TRUE(c.act(caller)) << caller.ScreenText() << "\n" << caller.ErrorOutput();
  const auto acted = std::chrono::steady_clock::now();

  ExitStatus status;
  switch (c.verdict) {
    case Verdict::TakesKeys:
      caller.Type("Zed");
      EXPECT_TRUE(caller.WaitUntil([&] { return HandleHolds(caller, "Zed"); }, StartTimeoutMs))
          << caller.ScreenText();
      [[fallthrough]];
    case Verdict::GoesOn:
      caller.Pump(100);
      EXPECT_FALSE(caller.HungUpByProgram()) << caller.ScreenText() << caller.ErrorOutput();
      caller.HangUp();
      ASSERT_TRUE(caller.WaitForExit(c.boundMs, &status)) << caller.ErrorOutput();
      break;
    case Verdict::Ends:
      ASSERT_TRUE(caller.WaitForExit(c.boundMs, &status)) << caller.ErrorOutput();
      RecordProperty("ms_to_exit",
                     static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - acted)
                                          .count()));
      break;
    case Verdict::EndsUnread:
      ASSERT_TRUE(caller.WaitForExitUnread(c.boundMs, &status)) << caller.ErrorOutput();
      break;
  }
  ExpectCleanEnd(status, caller);
  RecordProperty("cpu_ms", static_cast<int>(caller.Usage().cpuSeconds * 1000));
  if (c.cpuSeconds > 0) {
    EXPECT_LT(caller.Usage().cpuSeconds, c.cpuSeconds);
  }
  EXPECT_GT(caller.PeakResidentKbSeen(), 0);
  EXPECT_LT(caller.PeakResidentKbSeen(), MemoryBoundKb);
  if (c.lastWords) {
    EXPECT_NE(caller.ScreenText().find(c.lastWords), std::string::npos) << caller.ScreenText();
    ExpectAutowrap(caller);
  }
  if (!c.screenMayBreak) {
    EXPECT_TRUE(caller.Faults().empty()) << Listed(caller.Faults());
  }
  ExpectNoApplication();
  ExpectNothingOutsideTheSpool();
}

INSTANTIATE_TEST_SUITE_P(Table, HostileCaller, ::testing::ValuesIn(HostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

// Every call accounted for: the operator's log and what the caller is shown when no application
// can be stored, and a board that hands the door its socket on descriptors 0, 1 and 2.

// The log file's lines.
std::vector<std::string> LogLines(const fs::path& log) {
  std::vector<std::string> lines;
  const std::string text = fs::exists(log) ? ReadBytes(log) : std::string();
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

bool Holds(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

class DoorAccount : public DoorRun {
 protected:
  fs::path log() const { return dir / "calls.log"; }
  DoorOptions LoggedOptions() const { return Options({"--log", log().string()}); }
  // Only the scratch folders and the log: nothing written anywhere else.
  void ExpectOnlyTheLogBesideTheFolders() const {
    for (const std::string& name : Names(dir)) {
      EXPECT_TRUE(name == "spool" || name == "work" || name == "home" || name == "calls.log")
          << name;
    }
  }
};

// A spool folder that does not exist is found before the caller types anything: the caller is
// told in one line, the log names the folder and the reason, and the door ends with 2.
TEST_F(DoorAccount, MissingSpoolIsRefusedAtOnce) {
  fs::remove(spool());
  TelnetCaller caller;
  ASSERT_TRUE(caller.Spawn(HALCYON_PROGRAM, LoggedOptions(), SyncTermCaller));
  ExitStatus status;
  ASSERT_TRUE(caller.WaitForExit(CarrierLossBoundMs, &status)) << caller.ScreenText();
  ExpectCleanEnd(status, caller);
  EXPECT_EQ(status.code, 2);
  EXPECT_TRUE(Holds(caller.ScreenText(), "The application form cannot take applications now."))
      << caller.ScreenText();
  EXPECT_FALSE(Holds(caller.TerminalBytes(), spool().string()));
  const std::vector<std::string> lines = LogLines(log());
  ASSERT_EQ(lines.size(), 1u) << Listed(lines);
  EXPECT_TRUE(Holds(lines[0],
                    "caller on a local socket: no application written; ended: refused "
                    "at once: the spool folder " +
                        spool().string() + " cannot take applications: No such file or directory"))
      << lines[0];
  EXPECT_TRUE(caller.ErrorOutput().empty()) << caller.ErrorOutput();
  EXPECT_FALSE(fs::exists(spool()));
  ExpectNothingOutsideTheSpool();
  ExpectOnlyTheLogBesideTheFolders();
}

// A spool that the door may not write by the end of the form, or that is gone: the caller reads
// the run-time error below the closing screen for a few seconds before the call ends, the log's
// one line for the call names the error and the system's reason, and nothing is left anywhere.
struct LateFault {
  const char* name;
  void (*spoil)(const fs::path& spool);
  int code;
  const char* reason;
};

const LateFault LateFaults[] = {
    {"SpoolMadeReadOnly",
     [](const fs::path& spool) {
       fs::permissions(spool, fs::perms::owner_read | fs::perms::owner_exec);
     },
     5, "(Permission denied)"},
    {"SpoolRemoved", [](const fs::path& spool) { fs::remove_all(spool); }, 3,
     "(No such file or directory)"},
};

class DoorLateFault : public DoorAccount, public ::testing::WithParamInterface<LateFault> {};

TEST_P(DoorLateFault, CallerSeesTheRunTimeErrorAndTheLogSaysWhy) {
  const LateFault& fault = GetParam();
  DoorOptions options = LoggedOptions();
  std::string program = HALCYON_PROGRAM;
  if (geteuid() == 0) {
    // Root writes into a read-only folder; without the capabilities that let it, it cannot.
    options.args.insert(options.args.begin(),
                        {"--bounding-set=-dac_override,-dac_read_search,-fowner", program});
    program = "/usr/bin/setpriv";
  }
  TelnetCaller caller;
  ASSERT_TRUE(caller.Spawn(program, options, AnsiBbsCaller));
  RunPlan plan;
  plan.deviceMenu = false;
  const RunRecord run = TypeWholeApplication(caller, plan, [&](RunStop stop, const WindowView&) {
    if (stop == RunStop::Page5) fault.spoil(spool());
  });
  ASSERT_TRUE(run.finished) << run.failure << "\n" << caller.ErrorOutput();
  EXPECT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, fault.code);
  const std::string screen = caller.ScreenText();
  EXPECT_TRUE(Holds(screen, "THANKS FOR APPLYING TO HALCYON.  GOOD LUCK!")) << screen;
  const std::string error = "Runtime error " + std::to_string(fault.code) + " at creating ";
  EXPECT_TRUE(Holds(screen, error)) << screen;
  // The caller had the time to read it.
  ASSERT_FALSE(run.marks.empty());
  EXPECT_EQ(run.marks.back().stop, RunStop::Closing);
  EXPECT_GE(run.wallMs - run.marks.back().atMs, 4500.0);
  EXPECT_TRUE(caller.Faults().empty()) << Listed(caller.Faults());

  const std::vector<std::string> lines = LogLines(log());
  ASSERT_EQ(lines.size(), 1u) << Listed(lines);
  EXPECT_TRUE(Holds(lines[0], "caller on a local socket: no application written: " + error))
      << lines[0];
  EXPECT_TRUE(Holds(lines[0], ", in the spool folder " + spool().string() + " " + fault.reason))
      << lines[0];
  EXPECT_TRUE(Holds(lines[0], "; ended: finished, with the run-time error on the caller's screen"))
      << lines[0];
  if (fs::exists(spool())) ExpectNoApplication();
  ExpectNothingOutsideTheSpool();
  ExpectOnlyTheLogBesideTheFolders();
}

INSTANTIATE_TEST_SUITE_P(Faults, DoorLateFault, ::testing::ValuesIn(LateFaults),
                         [](const ::testing::TestParamInfo<LateFault>& info) {
                           return std::string(info.param.name);
                         });

// However a call ends, the log has its one line, with how it ended.
struct CallEnd {
  const char* name;
  void (*end)(TelnetCaller& caller);
  int code;
  const char* how;
};

const CallEnd CallEnds[] = {
    {"HangUp", [](TelnetCaller& caller) { caller.HangUp(); }, 1, "; ended: the caller hung up"},
    {"Sigterm", [](TelnetCaller& caller) { kill(caller.Pid(), SIGTERM); }, 143,
     "; ended: by signal SIGTERM"},
};

class DoorCallEnd : public DoorAccount, public ::testing::WithParamInterface<CallEnd> {};

TEST_P(DoorCallEnd, LeavesOneLineSayingHow) {
  TelnetCaller caller;
  ASSERT_TRUE(caller.Spawn(HALCYON_PROGRAM, LoggedOptions(), SyncTermCaller));
  ASSERT_TRUE(caller.WaitUntil([&] { return AtTheHandle(caller); }, StartTimeoutMs))
      << caller.ScreenText();
  GetParam().end(caller);
  ExitStatus status;
  ASSERT_TRUE(caller.WaitForExit(CarrierLossBoundMs, &status)) << caller.ErrorOutput();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, GetParam().code);
  const std::vector<std::string> lines = LogLines(log());
  ASSERT_EQ(lines.size(), 1u) << Listed(lines);
  EXPECT_TRUE(Holds(lines[0], std::string(" halcyon[") + std::to_string(caller.Pid()) +
                                  "]: caller on a local socket: no application written" +
                                  GetParam().how))
      << lines[0];
  EXPECT_TRUE(caller.ErrorOutput().empty()) << caller.ErrorOutput();
  EXPECT_FALSE(Holds(caller.TerminalBytes(), "halcyon:"));
  ExpectNoApplication();
  ExpectNothingOutsideTheSpool();
}

INSTANTIATE_TEST_SUITE_P(Ends, DoorCallEnd, ::testing::ValuesIn(CallEnds),
                         [](const ::testing::TestParamInfo<CallEnd>& info) {
                           return std::string(info.param.name);
                         });

// A board that hands the door the caller's socket as its standard input, output and error:
// nothing meant for the operator reaches the caller, whose bytes are the form's alone, and the
// caller is back at the board 15 s after the file is written (no music fade in a door).
TEST_F(DoorAccount, SocketOnAllThreeStandardDescriptorsCarriesOnlyTheForm) {
  const fs::path drop = dir / "door32.sys";
  std::ofstream(drop, std::ios::binary)
      << "2\r\n0\r\n0\r\nTest Board\r\n7\r\nAnn Lee\r\nNightowl\x1b[2J\r\n20\r\n59\r\n1\r\n3\r\n";
  DoorOptions options = Options();
  options.args = {"-c",      "exec \"$0\" \"$@\" 2>&1", HALCYON_PROGRAM, "--door32", drop.string(),
                  "--spool", spool().string()};
  TelnetCaller caller;
  ASSERT_TRUE(caller.Spawn("/bin/sh", options, AnsiBbsCaller));
  RunPlan plan;
  plan.deviceMenu = false;
  const RunRecord run = TypeWholeApplication(caller, plan, nullptr);
  ASSERT_TRUE(run.finished) << run.failure << "\n" << caller.ScreenText();
  EXPECT_EQ(run.status.code, 0);
  const std::string& bytes = caller.TerminalBytes();
  for (std::string_view sysop : {"halcyon:", "node 3", "Nightowl", "minutes left", "ended:",
                                 "written to", drop.string().c_str(), spool().string().c_str()}) {
    EXPECT_FALSE(Holds(bytes, sysop)) << sysop;
  }
  EXPECT_TRUE(caller.Faults().empty()) << Listed(caller.Faults());
  EXPECT_TRUE(caller.HungUpByProgram());
  ASSERT_FALSE(run.marks.empty());
  const double closingWaitMs = run.wallMs - run.marks.back().atMs;
  EXPECT_GE(closingWaitMs, 15000.0);
  EXPECT_LT(closingWaitMs, 15000.0 + 10000.0) << "the music fade would add 20.48 s";
  const std::vector<std::string> names = Names(spool());
  ASSERT_EQ(names.size(), 1u) << Listed(names);
  EXPECT_EQ(ReadBytes(spool() / names[0]), Fixture("halcyon.app"));
  ExpectNothingOutsideTheSpool();
}

}  // namespace
