// The program: the application form run on the terminal it was started in.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/driver.h"
#include "app/options.h"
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

// The line left below the closing screen: where the answers went.
void TellWhereTheFileWent() {
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof folder) == nullptr) return;
  char line[PATH_MAX + 96];
  const char* separator = std::string_view(folder) == "/" ? "" : "/";
  const int n =
      std::snprintf(line, sizeof line, "halcyon: the application was written to %s%shalcyon.app\n",
                    folder, separator);
  if (n > 0) Write(1, std::string_view(line, std::min<std::size_t>(n, sizeof line - 1)));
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

  SetRunSettings({.moduleFile = FindModule(options.modulePath, HALCYON_DATA_DIR "/halcyon.mod"),
                  .noSound = options.noSound});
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
