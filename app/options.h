// What the command line and the installation decide before the form runs.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The colour route asked for with --colour; Auto leaves the choice to the terminal's answers.
enum class ColourChoice { Auto, Direct, Indexed256, Basic16, Palette };

struct Options {
  bool help = false;
  bool version = false;
  bool noSound = false;
  bool plain = false;
  std::string_view modulePath;  // empty: looked for (FindModule)
  ColourChoice colour = ColourChoice::Auto;
  bool telnet = false;          // fds 0 and 1 are one telnet connection
  std::string_view door32Path;  // empty: no DOOR32.SYS drop file
  std::string_view spoolDir;    // empty: halcyon.app in the working folder
  int idleMinutes = 10;         // a caller with no key for this long is ended
  std::string_view logPath;     // empty: the operator's lines go to standard error or syslog
  bool asciiGlyphs = false;     // a door's control-range glyphs as printable look-alikes
  int maxMinutes = 180;         // a call is ended after this long, whatever the caller does
};

// The range --idle-minutes and --max-minutes take: a minute to a day.
inline constexpr int MinIdleMinutes = 1;
inline constexpr int MaxIdleMinutes = 1440;

// The longest module path the music player takes.
inline constexpr std::size_t MaxModulePathBytes = 255;

// One line naming a bad option or argument, without the line end.
struct OptionError {
  std::array<char, 200> text{};
  std::size_t length = 0;
  std::string_view View() const { return {text.data(), length}; }
};

// Reads argv with getopt_long (which may reorder argv). Returns false, with `error` filled in,
// for an unknown option, a missing or bad argument, an argument that is no option, or two options
// that exclude each other (--telnet and --door32; either of them and --plain).
bool ParseOptions(int argc, char** argv, Options& options, OptionError& error);

// The usage text, listing every option, into `out`; returns the bytes written (cut to out).
inline constexpr std::size_t UsageBytes = 2048;
std::size_t WriteUsage(std::array<char, UsageBytes>& out);

// Room for a module path that FindModule puts together.
using ModulePath = std::array<char, MaxModulePathBytes + 1>;

// The module to play: `requested` when given; else halcyon.mod in the working folder when it is
// there (as the relative name); else the installed tune when that file is there; else the
// relative name again (the player then finds nothing and the form runs in silence).
//
// The installed tune is `installed` as it stands when that is an absolute path, or else
// `installed` taken from the folder of `program`, the program's own absolute path as the kernel
// names it (/proc/self/exe): "../share/halcyon/halcyon.mod" from /opt/x/bin/halcyon is
// /opt/x/share/halcyon/halcyon.mod, so a moved installation still finds its tune. That path is
// put together in `found`, which the caller keeps for as long as it uses the answer.
std::string_view FindModule(std::string_view requested, std::string_view program,
                            std::string_view installed, ModulePath& found);

// The program's own absolute path (/proc/self/exe) in `out`; empty when it cannot be read or
// does not fit.
std::string_view OwnProgramPath(ModulePath& out);
