// The program: the application form run on the terminal it was started in.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/driver.h"
#include "app/options.h"
#include "door/door_backend.h"
#include "door/drop_file.h"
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

void Write(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t w = ::write(fd, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(w));
  }
}

void WriteUsageTo(int fd) {
  std::array<char, 1024> usage;
  Write(fd, std::string_view(usage.data(), WriteUsage(usage)));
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
  if (n > 0) Write(1, std::string_view(line, std::min<std::size_t>(n, sizeof line - 1)));
}

void WriteLine(int fd, const char* text) {
  Write(fd, text);
  Write(fd, "\n");
}

// A caller of the board on a telnet connection: from inetd or systemd (--telnet), or handed
// over by the board with a DOOR32.SYS drop file. Returns the exit code.
int RunDoor(const Options& options) {
  DoorSettings door;
  door.idleMinutes = options.idleMinutes;
  door.maxMinutes = options.maxMinutes;
  if (!options.door32Path.empty()) {
    DropFile drop{};
    DropFileError error{};
    const std::string path(options.door32Path);
    if (!ReadDropFile(path.c_str(), drop, error)) {
      WriteLine(2, error.text.data());
      return BadUsageExitCode;
    }
    if (drop.commType == 0) {
      // A local caller, such as the sysop trying the door: the terminal as usual.
      SessionSetSignalCleanup(RemoveUnfinishedApplicationFile);
      return RunOnTerminal(RunApplication, true, ForcedRoute(options.colour));
    }
    // Handle -1: the board (ENiGMA's stdio doors) passes the caller through standard input and
    // output, already out of telnet.
    const bool standardStreams = drop.socketHandle < 0;
    if (standardStreams) drop.socketHandle = 0;
    struct stat st {};
    if (!standardStreams && (fstat(drop.socketHandle, &st) != 0 || !S_ISSOCK(st.st_mode))) {
      char text[120];
      std::snprintf(text, sizeof text,
                    "halcyon: %s line 2: descriptor %d is no open socket of this process",
                    path.c_str(), drop.socketHandle);
      WriteLine(2, text);
      return BadUsageExitCode;
    }
    if (drop.emulation == 0) {
      // A caller without ANSI graphics could not see the form at all.
      Write(standardStreams ? 1 : drop.socketHandle,
            "\r\nThis application form needs ANSI graphics.\r\n");
      DoorLog("the caller's terminal has no ANSI graphics");
      return 1;
    }
    door.inFd = drop.socketHandle;
    door.outFd = standardStreams ? 1 : drop.socketHandle;
    door.negotiate = false;
    door.minutesLeft = drop.minutesLeft;
    char text[200];
    std::snprintf(text, sizeof text, "door on node %d for %s, minutes left: %d", drop.node,
                  drop.handle.data(), drop.minutesLeft);
    DoorLog(text);
  }
  if (options.telnet && (isatty(0) || isatty(1))) {
    // Telnet's bytes would only garble a terminal.
    WriteLine(2,
              "halcyon: --telnet serves a caller on a network connection (from inetd or "
              "systemd); in a terminal, run halcyon without it");
    return BadUsageExitCode;
  }
  SessionSetSignalCleanup(RemoveUnfinishedApplicationFile);
  const int code = RunAsDoor(RunApplication, door);
  if (code == 0) {
    char text[PATH_MAX + 64];
    const std::string_view written = WrittenApplicationPath();
    std::snprintf(text, sizeof text, "application written to %.*s",
                  static_cast<int>(written.size()), written.data());
    DoorLog(text);
  }
  return code;
}

// Plain mode's own note when the terminal cannot show the full screen, and the hint given with
// the refusal when standard input or output is no terminal.
constexpr std::string_view DumbTerminalNote =
    "halcyon: TERM is dumb or unset, so the questions are asked as plain text (as with --plain)";
constexpr std::string_view PlainHint =
    "halcyon: to answer the questions as plain text lines, run halcyon --plain\n";

bool TermIsDumbOrUnset() {
  const char* term = std::getenv("TERM");
  return term == nullptr || term[0] == '\0' || std::string_view(term) == "dumb";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  OptionError error;
  if (!ParseOptions(argc, argv, options, error)) {
    Write(2, error.View());
    Write(2, "\n");
    WriteUsageTo(2);
    return BadUsageExitCode;
  }
  if (options.help) {
    WriteUsageTo(1);
    return 0;
  }
  if (options.version) {
    Write(1, "halcyon " HALCYON_VERSION "\n");
    return 0;
  }

  const bool door = options.telnet || !options.door32Path.empty();
  SetRunSettings({.moduleFile = FindModule(options.modulePath, HALCYON_DATA_DIR "/halcyon.mod"),
                  .noSound = options.noSound || door});
  if (!options.spoolDir.empty()) SetSpoolFolder(options.spoolDir);
  if (door) return RunDoor(options);
  const bool dumb = TermIsDumbOrUnset();
  if (options.plain || dumb) {
    const int code = RunPlain(RunPlainApplication, options.plain ? "" : DumbTerminalNote);
    if (code == 0) TellWhereTheFileWent();
    return code;
  }
  if (!TerminalUsable(true)) {
    Write(2, NeedsTerminalMessage);
    Write(2, PlainHint);
    return 1;
  }

  SessionSetSignalCleanup(RemoveUnfinishedApplicationFile);
  const int code = RunOnTerminal(RunApplication, true, ForcedRoute(options.colour));
  if (code == 0) TellWhereTheFileWent();
  return code;
}
