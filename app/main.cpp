// The program: the application form run on the terminal it was started in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/driver.h"
#include "app/options.h"
#include "door/call_log.h"
#include "door/door_backend.h"
#include "door/drop_file.h"
#include "music/player.h"
#include "output/application_file.h"
#include "plain/plain_console.h"
#include "terminal/session.h"
#include "terminal/terminal_backend.h"

namespace {

constexpr int BadUsageExitCode = 2;

std::optional<ColourMode> ForcedRoute(ColourChoice choice) {
  switch (choice) {
    case ColourChoice::Auto:
      return std::nullopt;
    case ColourChoice::Direct:
      return ColourMode::Direct;
    case ColourChoice::Indexed256:
      return ColourMode::Indexed256;
    case ColourChoice::Basic16:
      return ColourMode::Basic16;
    case ColourChoice::Palette:
      return ColourMode::TerminalPalette;
  }
  return std::nullopt;
}

void WriteUsageTo(int fd) {
  std::array<char, UsageBytes> usage;
  WriteAll(fd, std::string_view(usage.data(), WriteUsage(usage)));
}

// The line left below the closing screen: where the answers went, as a full path.
void TellWhereTheFileWent() {
  const std::string_view path = WrittenApplicationPath();
  char folder[PATH_MAX] = "";
  if (!path.starts_with('/') && getcwd(folder, sizeof folder) == nullptr) return;
  const char* separator = folder[0] == '\0' || std::string_view(folder) == "/" ? "" : "/";
  char line[2 * PATH_MAX + 64];
  const int n =
      std::snprintf(line, sizeof line, "halcyon: the application was written to %s%s%.*s\n", folder,
                    separator, static_cast<int>(path.size()), path.data());
  if (n > 0) WriteAll(1, std::string_view(line, std::min<std::size_t>(n, sizeof line - 1)));
}

void WriteLine(int fd, const char* text) {
  WriteAll(fd, text);
  WriteAll(fd, "\n");
}

// The one line a caller sees when the door cannot take applications at all.
constexpr std::string_view CannotTakeApplications =
    "\r\nThe application form cannot take applications now. Please try again later.\r\n";

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether standard error may be the caller's connection: a socket, or the same file as the
// caller's input or output (a board's pseudo-terminal, inetd's socket on 0, 1 and 2).
bool StandardErrorMayBeTheCaller(int callerFd) {
  return IsSocket(2) || SameFile(2, 0) || SameFile(2, 1) || (callerFd > 2 && SameFile(2, callerFd));
}

// The far end of the caller's connection for the log: "caller at 192.0.2.7 port 50211",
// "caller at [2001:db8::1] port 50211", "caller on a local socket".
void DescribePeer(int fd, char* out, std::size_t size) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  char host[INET6_ADDRSTRLEN] = "";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::snprintf(out, size, "the caller on descriptor %d", fd);
  } else if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    std::snprintf(out, size, "caller at %s port %u", host,
                  static_cast<unsigned>(ntohs(in->sin_port)));
  } else if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    std::snprintf(out, size, "caller at [%s] port %u", host,
                  static_cast<unsigned>(ntohs(in6->sin6_port)));
  } else {
    std::snprintf(out, size, "caller on a local socket");
  }
}

// The folder applications go to, for the operator: the spool folder as given, else the
// working folder as a full path.
void DescribeFolder(const Options& options, char* out, std::size_t size) {
  if (!options.spoolDir.empty()) {
    std::snprintf(out, size, "the spool folder %.*s", static_cast<int>(options.spoolDir.size()),
                  options.spoolDir.data());
    return;
  }
  char folder[PATH_MAX] = ".";
  if (getcwd(folder, sizeof folder) == nullptr) std::strcpy(folder, ".");
  std::snprintf(out, size, "the working folder %s", folder);
}

// Checks before the caller types anything that the folder can take a new file. Returns false
// with `why` filled in ("the spool folder /x cannot take applications: No such file...").
bool FolderTakesApplications(const Options& options, char* why, std::size_t size) {
  const int error = CheckApplicationFolder();
  if (error == 0) return true;
  char folder[PATH_MAX + 32];
  DescribeFolder(options, folder, sizeof folder);
  std::snprintf(why, size, "%s cannot take applications: %s", folder, std::strerror(error));
  return false;
}

// The run in a door: the form, and when its file could not be written, the run-time error and
// the system's reason noted for the call's line before the caller is shown the error.
const Options* doorOptions = nullptr;

int RunDoorApplication() {
  const int code = RunApplication();
  if (code == 0) return code;
  const FileWriteStatus& status = LastFileWriteStatus();
  char folder[PATH_MAX + 32] = "";
  if (doorOptions != nullptr) DescribeFolder(*doorOptions, folder, sizeof folder);
  char error[PATH_MAX + 160];
  std::snprintf(error, sizeof error, "Runtime error %u at %s, in %s",
                static_cast<unsigned>(status.errorCode), status.location, folder);
  const char* reason = status.systemError != 0 ? strerrordesc_np(status.systemError) : nullptr;
  CallLogNoteNotWritten(error, reason != nullptr ? reason : "");
  return code;
}

// Where the operator's lines go, decided before any is written. A log file that cannot be
// opened is a bad set-up: said where the lines would have gone.
bool StartCallLog(const Options& options, bool stderrIsCaller) {
  const int error = CallLogStart(options.logPath, stderrIsCaller);
  CallLogSetWrittenSource([]() -> const char* { return WrittenApplicationPath().data(); });
  // Every end of a call writes its line first; a way out that does not (the terminal's own
  // ends in a local call) still leaves one.
  std::atexit([] { CallLogEnd("the program ended before the call was finished"); });
  if (error == 0) return true;
  char text[PATH_MAX + 96];
  std::snprintf(text, sizeof text, "refused at once: the log file %.*s cannot be opened: %s",
                static_cast<int>(options.logPath.size()), options.logPath.data(),
                std::strerror(error));
  CallLogEnd(text);
  return false;
}

// A refusal line of the drop file's reader, without its "halcyon: ", which the log adds.
std::string_view WithoutProgramName(const char* text) {
  std::string_view line(text);
  if (line.starts_with("halcyon: ")) line.remove_prefix(9);
  return line;
}

// A caller of the board on a telnet connection: from inetd or systemd (--telnet), or handed
// over by the board with a DOOR32.SYS drop file. Returns the exit code.
int RunDoor(const Options& options) {
  DoorSettings door;
  door.idleMinutes = options.idleMinutes;
  door.asciiGlyphs = options.asciiGlyphs;
  door.colour = ForcedRoute(options.colour);
  door.maxMinutes = options.maxMinutes;
  doorOptions = &options;
  char who[256] = "";
  if (!options.door32Path.empty()) {
    DropFile drop{};
    DropFileError error{};
    const std::string path(options.door32Path);
    const bool read = ReadDropFile(path.c_str(), drop, error);
    if (read && drop.commType == 0) {
      // A local caller, such as the sysop trying the door: the terminal as usual.
      if (!StartCallLog(options, false)) return BadUsageExitCode;
      std::snprintf(who, sizeof who, "node %d, handle %s, local", drop.node, drop.handle.data());
      CallLogSetCaller(who);
      char why[PATH_MAX + 160];
      if (!FolderTakesApplications(options, why, sizeof why)) {
        CallLogEnd(std::string("refused at once: ") + why);
        return BadUsageExitCode;
      }
      SessionSetSignalCleanup(RemoveUnfinishedApplicationFile);
      SessionSetSignalNote(CallLogEndBySignal);
      const int code = RunOnTerminal(RunDoorApplication, true, ForcedRoute(options.colour));
      CallLogEnd(code == 0 ? "finished" : "finished, with the run-time error on the screen");
      return code;
    }
    // Handle -1: the board (ENiGMA's stdio doors) passes the caller through standard input and
    // output, already out of telnet.
    const bool standardStreams = !read || drop.socketHandle < 0;
    const int callerFd = standardStreams ? 1 : drop.socketHandle;
    if (!StartCallLog(options, StandardErrorMayBeTheCaller(callerFd))) {
      if (read && (standardStreams || IsSocket(callerFd)))
        WriteAll(callerFd, CannotTakeApplications);
      return BadUsageExitCode;
    }
    if (!read) {
      CallLogEnd(std::string("refused at once: ") +
                 std::string(WithoutProgramName(error.text.data())));
      return BadUsageExitCode;
    }
    if (standardStreams) drop.socketHandle = 0;
    std::snprintf(who, sizeof who, "node %d, handle %s", drop.node, drop.handle.data());
    if (!standardStreams) {
      if (!IsSocket(drop.socketHandle)) {
        char reason[96];
        std::snprintf(reason, sizeof reason,
                      "line 2: descriptor %d is no open socket of this process", drop.socketHandle);
        RefuseDropFile(path.c_str(), reason, error);
        CallLogEnd(std::string("refused at once: ") +
                   std::string(WithoutProgramName(error.text.data())));
        return BadUsageExitCode;
      }
      const std::size_t n = std::strlen(who);
      std::snprintf(who + n, sizeof who - n, ", ");
      DescribePeer(drop.socketHandle, who + std::strlen(who), sizeof who - std::strlen(who));
    }
    CallLogSetCaller(who);
    if (drop.emulation == 0) {
      // A caller without ANSI graphics could not see the form at all.
      WriteAll(callerFd, "\r\nThis application form needs ANSI graphics.\r\n");
      CallLogEnd("refused: the caller's terminal has no ANSI graphics");
      return 1;
    }
    door.inFd = drop.socketHandle;
    door.outFd = callerFd;
    door.negotiate = false;
    door.minutesLeft = drop.minutesLeft;
  } else {
    if (isatty(0) || isatty(1)) {
      // Telnet's bytes would only garble a terminal.
      WriteLine(2,
                "halcyon: --telnet serves a caller on a network connection (from inetd or "
                "systemd); in a terminal, run halcyon without it");
      return BadUsageExitCode;
    }
    if (!StartCallLog(options, StandardErrorMayBeTheCaller(1))) {
      WriteAll(1, CannotTakeApplications);
      return BadUsageExitCode;
    }
    DescribePeer(0, who, sizeof who);
    CallLogSetCaller(who);
  }
  char why[PATH_MAX + 160];
  if (!FolderTakesApplications(options, why, sizeof why)) {
    WriteAll(door.outFd, CannotTakeApplications);
    CallLogEnd(std::string("refused at once: ") + why);
    return BadUsageExitCode;
  }
  SessionSetSignalCleanup(RemoveUnfinishedApplicationFile);
  return RunAsDoor(RunDoorApplication, door);
}

// In a local run: the folder checked before the screen is taken over.
bool LocalFolderTakesApplications(const Options& options) {
  char why[PATH_MAX + 160];
  if (FolderTakesApplications(options, why, sizeof why)) return true;
  WriteAll(2, "halcyon: ");
  WriteLine(2, why);
  return false;
}

// Plain mode's own note when the terminal cannot show the full screen, and the hint given with
// the refusal when standard input or output is no terminal.
constexpr std::string_view DumbTerminalNote =
    "halcyon: TERM is dumb or unset, so the questions are asked as plain text (as with --plain)";
constexpr std::string_view PlainHint =
    "halcyon: to answer the questions as plain text lines, run halcyon --plain\n";

// A module asked for with --module that cannot be played is an error of the command line; the
// tune looked for by itself may be missing, and the run is then silent. Writes the line saying
// why to standard error and returns false when the module cannot be played.
bool CheckTheModule(std::string_view path, bool requested, bool silentAnyway) {
  std::string_view why;
  if (PlayerCheckFile(path, why) == MusicStatus::Ok) return true;
  if (requested) {
    std::fprintf(stderr, "halcyon: cannot play --module '%.*s': %.*s\n",
                 static_cast<int>(path.size()), path.data(), static_cast<int>(why.size()),
                 why.data());
    return false;
  }
  if (!silentAnyway) {
    std::fprintf(stderr, "halcyon: no music: %.*s: %.*s; the form runs in silence\n",
                 static_cast<int>(path.size()), path.data(), static_cast<int>(why.size()),
                 why.data());
  }
  return true;
}

bool TermIsDumbOrUnset() {
  const char* term = std::getenv("TERM");
  return term == nullptr || term[0] == '\0' || std::string_view(term) == "dumb";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  OptionError error;
  if (!ParseOptions(argc, argv, options, error)) {
    WriteAll(2, error.View());
    WriteAll(2, "\n");
    WriteUsageTo(2);
    return BadUsageExitCode;
  }
  if (options.help) {
    WriteUsageTo(1);
    return 0;
  }
  if (options.version) {
    WriteAll(1, "halcyon " HALCYON_VERSION "\n");
    return 0;
  }

  const bool door = options.telnet || !options.door32Path.empty();
  // The installed tune lies beside the program (../share/halcyon from its folder); where the
  // program cannot read its own path (no /proc), it is taken to be where it was configured to go.
  static ModulePath programPath, foundModule;
  std::string_view program = OwnProgramPath(programPath);
  if (program.empty()) program = HALCYON_INSTALLED_PROGRAM;
  const std::string_view module =
      FindModule(options.modulePath, program, HALCYON_MODULE_FROM_PROGRAM, foundModule);
  SetRunSettings({.moduleFile = module, .noSound = options.noSound || door, .closingFade = !door});
  if (!options.spoolDir.empty()) SetSpoolFolder(options.spoolDir);
  // A door plays no music, and its standard error may be the caller's connection: no tune is
  // looked at there.
  if (door) return RunDoor(options);
  const bool dumb = TermIsDumbOrUnset();
  const bool terminal = TerminalUsable(true);
  // Said before the screen is taken; plain mode and a refused start play no music.
  const bool silentAnyway = options.noSound || options.plain || dumb || !terminal;
  if (!CheckTheModule(module, !options.modulePath.empty(), silentAnyway)) return BadUsageExitCode;
  if (!LocalFolderTakesApplications(options)) return BadUsageExitCode;
  if (options.plain || dumb) {
    SessionSetSignalCleanup(RemoveUnfinishedApplicationFile);
    const int code = RunPlain(RunPlainApplication, options.plain ? "" : DumbTerminalNote);
    if (code == 0) TellWhereTheFileWent();
    return code;
  }
  if (!terminal) {
    WriteAll(2, NeedsTerminalMessage);
    WriteAll(2, PlainHint);
    return 1;
  }

  SessionSetSignalCleanup(RemoveUnfinishedApplicationFile);
  const int code = RunOnTerminal(RunApplication, true, ForcedRoute(options.colour));
  if (code == 0) TellWhereTheFileWent();
  return code;
}
