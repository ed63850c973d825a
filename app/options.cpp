/*
 * Turns the command line into an Options record, writes the usage text and works out which module
 * file to play. One table of options feeds both getopt's long-option array and the usage, and its
 * ids are the values the parsing loop switches on. A refusal leaves its text in the caller's
 * OptionError and comes back as false, so nothing is printed here. The module search runs after
 * parsing: it takes the requested path and the program's own path, and may build its result in a
 * buffer that the caller owns.
 */
#include "app/options.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The value getopt_long returns for each option. Help and Version are their short letters; the
// others start at 256, above any character, so they can collide neither with a letter nor with
// getopt's '?' and ':'.
enum class OptionId {
  Help = 'h',
  Version = 'V',
  Module = 256,
  NoSound,
  Colour,
  Plain,
  Telnet,
  Door32,
  Spool,
  IdleMinutes,
  Log,
  AsciiGlyphs,
  MaxMinutes,
};

struct OptionEntry {
  const char* name;
  OptionId id;
  const char* argument;  // the argument's name in the usage; nullptr: takes none
  const char* summary;
};

// The order here is the order in the usage. A new entry also needs its case in ParseOptions: the
// switch there has no default, so without one the option would be accepted and do nothing.
constexpr OptionEntry OptionTable[] = {
    {"module", OptionId::Module, "PATH", "play this tracker module instead of halcyon.mod"},
    {"no-sound", OptionId::NoSound, nullptr, "skip the output device menu and run in silence"},
    {"colour", OptionId::Colour, "ROUTE", "colours: auto (the default), 24bit, 256, 16 or palette"},
    {"plain", OptionId::Plain, nullptr, "ask the questions as plain text lines, no full screen"},
    {"telnet", OptionId::Telnet, nullptr, "run as a door: standard input is a telnet connection"},
    {"door32", OptionId::Door32, "PATH", "run as a door from this DOOR32.SYS drop file"},
    {"spool", OptionId::Spool, "DIR", "write each application as a new file in this folder"},
    {"idle-minutes", OptionId::IdleMinutes, "N",
     "end a door caller after N idle minutes (default 10)"},
    {"log", OptionId::Log, "FILE", "append a door's line for each call to this file"},
    {"ascii-glyphs", OptionId::AsciiGlyphs, nullptr,
     "a door's control-range glyphs as printable look-alikes"},
    {"max-minutes", OptionId::MaxMinutes, "N", "end a door call after N minutes (default 180)"},
    {"help", OptionId::Help, nullptr, "show this help and exit"},
    {"version", OptionId::Version, nullptr, "show the version and exit"},
};
constexpr std::size_t OptionCount = std::size(OptionTable);

// getopt's short options: ':' first so that a missing argument is told apart from an unknown
// option.
constexpr const char* ShortOptions = ":hV";

struct ColourName {
  std::string_view name;
  ColourChoice choice;
};

constexpr ColourName ColourNames[] = {
    {"auto", ColourChoice::Auto},       {"24bit", ColourChoice::Direct},
    {"256", ColourChoice::Indexed256},  {"16", ColourChoice::Basic16},
    {"palette", ColourChoice::Palette},
};

struct State {
  // One element more than the table, for the all-zero entry by which getopt_long finds the end of
  // the array.
  std::array<option, OptionCount + 1> longOptions{};
};

State state;

void BuildLongOptions() {
  for (std::size_t i = 0; i < OptionCount; ++i) {
    // With a null flag pointer getopt_long returns the last member, here the OptionId, instead of
    // storing it somewhere.
    state.longOptions[i] =
        option{OptionTable[i].name, OptionTable[i].argument ? required_argument : no_argument,
               nullptr, static_cast<int>(OptionTable[i].id)};
  }
  state.longOptions[OptionCount] = option{};
}

// Lets ParseOptions tell a known option used wrongly from an unknown one; nullptr when no entry
// has the id.
const OptionEntry* FindOption(int id) {
  for (const OptionEntry& entry : OptionTable) {
    if (static_cast<int>(entry.id) == id) return &entry;
  }
  return nullptr;
}

// Returns false in every case, so that a caller can refuse with a single `return Fail(...)`.
template <typename... Args>
bool Fail(OptionError& error, const char* format, Args... args) {
  const int n = std::snprintf(error.text.data(), error.text.size(), format, args...);
  // snprintf returns the length the whole message needed, not what fitted: 130 characters for a
  // 100-byte array give a length of 99, and an encoding error gives 0.
  error.length =
      n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), error.text.size() - 1);
  return false;
}

// A whole number of minutes in MinIdleMinutes..MaxIdleMinutes: digits only, no sign or spaces.
bool ReadIdleMinutes(std::string_view text, int& minutes) {
  if (text.empty()) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    // "180" grows as 1, 18, 180. Leading zeros are accepted, so "0010" reads as 10.
    value = value * 10 + (c - '0');
    if (value > MaxIdleMinutes)
      return false;  // also keeps a long string of digits from overflowing
  }
  // The lower limit can only be tested after the last digit, since the first digits of a good
  // number may be below it. `minutes` is written on success alone.
  if (value < MinIdleMinutes) return false;
  minutes = value;
  return true;
}

// Two options that exclude each other, named in the order of this table.
struct ExclusivePair {
  const char* first;
  const char* second;
  bool (*both)(const Options&);
};

// The first pair that matches is the one reported: --telnet, --door32 and --plain together are
// refused as --telnet with --door32.
constexpr ExclusivePair ExclusivePairs[] = {
    {"--telnet", "--door32", [](const Options& o) { return o.telnet && !o.door32Path.empty(); }},
    {"--telnet", "--plain", [](const Options& o) { return o.telnet && o.plain; }},
    {"--door32", "--plain", [](const Options& o) { return !o.door32Path.empty() && o.plain; }},
};

// The option as it was written (a long option without any "=value").
std::string_view WrittenOption(const char* word) {
  std::string_view text(word);
  // Without a '=' find gives npos and substr keeps the whole word; "--colour=red" becomes
  // "--colour".
  return text.substr(0, text.find('='));
}

}  // namespace

// Both outputs are reset first, and an option given twice keeps its last value. --help does not
// end the scan, so a bad option after it is still refused. The scan uses getopt's global variables
// and the shared `state`, so two calls must not overlap.
bool ParseOptions(int argc, char** argv, Options& options, OptionError& error) {
  BuildLongOptions();
  options = Options{};
  error = OptionError{};
  // Stops getopt from printing messages of its own to standard error.
  opterr = 0;
  optind = 0;  // a full restart of getopt's scan
  for (;;) {
    // Where the scan stood before this call; 0 stands for a fresh start, which begins at word 1.
    // In "-xh" the unknown x leaves optind at 1, so optind - 1 would name the program itself, and
    // `previous` corrects that to 1. In "foo --bogus" optind ends at 3 and optind - 1 gives the
    // right word, 2.
    const int previous = optind == 0 ? 1 : optind;
    const int c = getopt_long(argc, argv, ShortOptions, state.longOptions.data(), nullptr);
    if (c == -1) break;
    // The word getopt has just read (a short option cluster keeps optind where it is).
    const char* word = argv[std::min(std::max(previous, optind - 1), argc - 1)];
    if (c == '?' || c == ':') {
      const bool isLong = std::strncmp(word, "--", 2) == 0;
      char shortName[3] = {'-', static_cast<char>(optopt), '\0'};
      const std::string_view named = isLong ? WrittenOption(word) : std::string_view(shortName);
      const int n = static_cast<int>(named.size());
      if (c == ':') return Fail(error, "halcyon: option '%.*s' needs an argument", n, named.data());
      // For "--plain=1" getopt sets optopt to the id of Plain, which is in the table; for
      // "--bogus" it leaves 0.
      if (optopt != 0 && isLong && FindOption(optopt) != nullptr) {
        return Fail(error, "halcyon: option '%.*s' takes no argument", n, named.data());
      }
      return Fail(error, "halcyon: unknown option '%.*s'", n, named.data());
    }
    switch (static_cast<OptionId>(c)) {
      case OptionId::Help:
        options.help = true;
        break;
      case OptionId::Version:
        options.version = true;
        break;
      case OptionId::NoSound:
        options.noSound = true;
        break;
      case OptionId::Plain:
        options.plain = true;
        break;
      case OptionId::Module: {
        // optarg is set here because the table gives this option an argument. "--module=" still
        // yields an empty one, which must be refused: FindModule takes an empty request to mean
        // that no module was asked for.
        const std::string_view path(optarg);
        if (path.empty()) return Fail(error, "halcyon: option '--module' needs a file name");
        if (path.size() > MaxModulePathBytes) {
          return Fail(error, "halcyon: the path of '--module' is longer than %zu bytes",
                      MaxModulePathBytes);
        }
        options.modulePath = path;
        break;
      }
      case OptionId::Colour: {
        const std::string_view name(optarg);
        const auto* found = std::find_if(std::begin(ColourNames), std::end(ColourNames),
                                         [&](const ColourName& c) { return c.name == name; });
        if (found == std::end(ColourNames)) {
          // At most 64 bytes of the argument are quoted, so a very long one cannot push the list
          // of valid names out of the fixed-size message.
          return Fail(error,
                      "halcyon: bad argument '%.*s' for '--colour' (auto, 24bit, 256, 16 or "
                      "palette)",
                      static_cast<int>(std::min<std::size_t>(name.size(), 64)), name.data());
        }
        options.colour = found->choice;
        break;
      }
      case OptionId::Telnet:
        options.telnet = true;
        break;
      case OptionId::Door32: {
        const std::string_view path(optarg);
        if (path.empty()) return Fail(error, "halcyon: option '--door32' needs a file name");
        options.door32Path = path;
        break;
      }
      case OptionId::Spool: {
        const std::string_view path(optarg);
        if (path.empty()) return Fail(error, "halcyon: option '--spool' needs a folder name");
        options.spoolDir = path;
        break;
      }
      case OptionId::Log: {
        const std::string_view path(optarg);
        if (path.empty()) return Fail(error, "halcyon: option '--log' needs a file name");
        options.logPath = path;
        break;
      }
      case OptionId::AsciiGlyphs:
        options.asciiGlyphs = true;
        break;
      case OptionId::IdleMinutes:
      case OptionId::MaxMinutes: {
        const std::string_view text(optarg);
        // Both limits share one reader and one range; this flag picks the field to fill and the
        // name used in the message.
        const bool idle = c == static_cast<int>(OptionId::IdleMinutes);
        if (!ReadIdleMinutes(text, idle ? options.idleMinutes : options.maxMinutes)) {
          return Fail(error,
                      "halcyon: bad argument '%.*s' for '--%s' (a whole number of minutes from "
                      "%d to %d)",
                      static_cast<int>(std::min<std::size_t>(text.size(), 64)), text.data(),
                      idle ? "idle-minutes" : "max-minutes", MinIdleMinutes, MaxIdleMinutes);
        }
        break;
      }
    }
  }
  // GNU getopt moves words that are not options behind the others, so the first leftover word is
  // at optind.
  if (optind < argc) {
    const std::string_view extra(argv[optind]);
    return Fail(error, "halcyon: unexpected argument '%.*s'",
                static_cast<int>(std::min<std::size_t>(extra.size(), 64)), extra.data());
  }
  // Checked after the whole scan, so the order of the options on the command line does not matter.
  for (const ExclusivePair& pair : ExclusivePairs) {
    if (pair.both(options)) {
      return Fail(error, "halcyon: options '%s' and '%s' cannot be used together", pair.first,
                  pair.second);
    }
  }
  return true;
}

// Returns the length without the closing NUL. Text that does not fit is cut, and `at` stays at or
// below the last byte, where the NUL is.
std::size_t WriteUsage(std::array<char, UsageBytes>& out) {
  std::size_t at = 0;
  auto add = [&](const char* format, auto... args) {
    if (at >= out.size()) return;
    const int n = std::snprintf(out.data() + at, out.size() - at, format, args...);
    if (n > 0) at = std::min(at + static_cast<std::size_t>(n), out.size() - 1);
  };
  add("Usage: halcyon [OPTION]...\n"
      "Fills in the HALCYON membership application in this terminal and writes it to\n"
      "halcyon.app in the current folder.\n\n");
  for (const OptionEntry& entry : OptionTable) {
    const int id = static_cast<int>(entry.id);
    char names[40];
    // Ids below 256 have a short form: "-h, --help". The others get blanks in its place, "
    // --module PATH", so the long names line up.
    std::snprintf(names, sizeof names, "%c%c%c --%s%s%s", id < 256 ? '-' : ' ',
                  id < 256 ? static_cast<char>(id) : ' ', id < 256 ? ',' : ' ', entry.name,
                  entry.argument ? " " : "", entry.argument ? entry.argument : "");
    // The longest name column, that of --idle-minutes with its N, takes 20 characters; one above
    // 22 would push its summary out of line.
    add("  %-22s %s\n", names, entry.summary);
  }
  add("\nThe form ignores Esc and a single Ctrl-C: press Ctrl-C three times within two\n"
      "seconds to end it at any point.\n");
  return at;
}

// Tries the request, then halcyon.mod in the working folder, then the installed tune, and falls
// back to the local name even when no such file exists, so the caller has a path to report. The
// result may point into `found`, which must live as long as the result is used.
std::string_view FindModule(std::string_view requested, std::string_view program,
                            std::string_view installed, ModulePath& found) {
  constexpr std::string_view LocalModule = "halcyon.mod";
  // Returned without a look at the file, so that a wrong path is reported by the caller instead of
  // being replaced by another tune.
  if (!requested.empty()) return requested;
  if (access("halcyon.mod", R_OK) == 0) return LocalModule;
  if (installed.empty()) return LocalModule;

  // The program's path is the kernel's, with no links and no "." or ".." in it, so each leading
  // "../" of a relative `installed` takes one folder off the program's own: the path is exact
  // without asking the file system. The kernel may have added " (deleted)" to the file name
  // (the program replaced while it runs); only the folder is used, an empty one being the root.
  const bool besideProgram = installed.front() != '/';
  std::string_view folder;
  if (besideProgram) {
    if (program.empty() || program.front() != '/') return LocalModule;
    folder = program.substr(0, program.rfind('/'));
    // From /opt/app/bin/halcyon, "../share/halcyon/halcyon.mod" first gives the folder
    // /opt/app/bin, then /opt/app, and in the end /opt/app/share/halcyon/halcyon.mod. At the root
    // a further "../" stays at the root.
    while (installed.starts_with("../")) {
      installed.remove_prefix(3);
      if (!folder.empty()) folder = folder.substr(0, folder.rfind('/'));
    }
  }
  const std::size_t length = folder.size() + (besideProgram ? 1 : 0) + installed.size();
  // Must come before the copying, which checks no bounds; `found` needs one byte beyond this limit
  // for the NUL.
  if (length > MaxModulePathBytes) return LocalModule;
  char* at = std::copy(folder.begin(), folder.end(), found.data());
  if (besideProgram) *at++ = '/';
  at = std::copy(installed.begin(), installed.end(), at);
  *at = '\0';
  if (access(found.data(), R_OK) != 0) return LocalModule;
  return {found.data(), length};
}

std::string_view OwnProgramPath(ModulePath& out) {
  const ssize_t length = readlink("/proc/self/exe", out.data(), out.size());
  // readlink adds no NUL and cuts a long path without an error. A result that fills the buffer may
  // therefore be cut, and counts as a failure; the empty view tells the caller to use another
  // path.
  if (length <= 0 || static_cast<std::size_t>(length) >= out.size()) return {};
  out[static_cast<std::size_t>(length)] = '\0';
  return {out.data(), static_cast<std::size_t>(length)};
}
