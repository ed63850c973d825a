#include "terminal/capabilities.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The numbers of a parameter list such as "1;2;3" (at most `out.size()`); returns how many.
std::size_t Numbers(std::string_view s, std::span<int> out) {
  std::size_t n = 0;
  int value = -1;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      value = std::min((value < 0 ? 0 : value) * 10 + (c - '0'), 1 << 20);
    } else if (c == ';' || c == ':') {
      if (n < out.size()) out[n++] = value;
      value = -1;
    } else {
      break;
    }
  }
  if (value >= 0 && n < out.size()) out[n++] = value;
  return n;
}

struct NamedTerminal {
  std::string_view prefix;
  KnownTerminal terminal;
};

// XTVERSION answers begin with the terminal's name.
constexpr std::array<NamedTerminal, 11> VersionNames = {{
    {"XTerm", KnownTerminal::Xterm},
    {"kitty", KnownTerminal::Kitty},
    {"foot", KnownTerminal::Foot},
    {"WezTerm", KnownTerminal::WezTerm},
    {"alacritty", KnownTerminal::Alacritty},
    {"Konsole", KnownTerminal::Konsole},
    {"mlterm", KnownTerminal::Mlterm},
    {"zutty", KnownTerminal::Zutty},
    {"VTE", KnownTerminal::Vte},
    {"tmux", KnownTerminal::Tmux},
    {"screen", KnownTerminal::GnuScreen},
}};

// TERM names that only one terminal uses.
constexpr std::array<NamedTerminal, 10> TermNames = {{
    {"rxvt-unicode", KnownTerminal::RxvtUnicode},
    {"xterm-kitty", KnownTerminal::Kitty},
    {"foot", KnownTerminal::Foot},
    {"alacritty", KnownTerminal::Alacritty},
    {"wezterm", KnownTerminal::WezTerm},
    {"mlterm", KnownTerminal::Mlterm},
    {"st-", KnownTerminal::St},
    {"tmux", KnownTerminal::Tmux},
    {"linux", KnownTerminal::Linux},
    {"konsole", KnownTerminal::Konsole},
}};

struct Da2Terminal {
  int kind;
  KnownTerminal terminal;
};

// The first DA2 parameter where a terminal uses one of its own.
constexpr std::array<Da2Terminal, 6> Da2Kinds = {{
    {41, KnownTerminal::Xterm},
    {65, KnownTerminal::Vte},
    {85, KnownTerminal::RxvtUnicode},
    {83, KnownTerminal::GnuScreen},
    {84, KnownTerminal::Tmux},
    {24, KnownTerminal::Mlterm},
}};

struct TerminalFacts {
  KnownTerminal terminal;
  bool exact24Bit;  // draws 24-bit colour exactly
};

// What each known terminal draws. rxvt-unicode takes 24-bit colour but approximates it into a
// patchwork of a few colours; its 256 colours look right.
constexpr std::array<TerminalFacts, 14> Facts = {{
    {KnownTerminal::Xterm, true},
    {KnownTerminal::Vte, true},
    {KnownTerminal::Kitty, true},
    {KnownTerminal::Foot, true},
    {KnownTerminal::WezTerm, true},
    {KnownTerminal::Alacritty, true},
    {KnownTerminal::Konsole, true},
    {KnownTerminal::Mlterm, true},
    {KnownTerminal::Zutty, true},
    {KnownTerminal::St, true},
    {KnownTerminal::Tmux, true},
    {KnownTerminal::RxvtUnicode, false},
    {KnownTerminal::GnuScreen, false},
    {KnownTerminal::Linux, false},
}};

struct KeyCapability {
  int index;  // among the entry's strings, in the order of the terminfo format (term.h)
  std::uint8_t code;
  std::uint8_t scan;
};

// The key strings read from the entry. Backspace comes first: an entry whose left arrow is ^H
// as well keeps it Backspace.
constexpr std::array<KeyCapability, 21> KeyCapabilities = {{
    {55, 8, 0},             // kbs
    {77, 0, ScanInsert},    // kich1
    {59, 0, ScanDelete},    // kdch1
    {76, 0, ScanHome},      // khome
    {164, 0, ScanEnd},      // kend
    {87, 0, ScanUp},        // kcuu1
    {61, 0, ScanDown},      // kcud1
    {83, 0, ScanRight},     // kcuf1
    {79, 0, ScanLeft},      // kcub1
    {82, 0, ScanPageUp},    // kpp
    {81, 0, ScanPageDown},  // knp
    {66, 0, ScanF1},        // kf1
    {68, 0, ScanF1 + 1},    // kf2
    {69, 0, ScanF1 + 2},    // kf3
    {70, 0, ScanF1 + 3},    // kf4
    {71, 0, ScanF1 + 4},    // kf5
    {72, 0, ScanF1 + 5},    // kf6
    {73, 0, ScanF1 + 6},    // kf7
    {74, 0, ScanF1 + 7},    // kf8
    {75, 0, ScanF1 + 8},    // kf9
    {67, 0, ScanF10},       // kf10
}};

constexpr int KeypadLocalIndex = 88;  // rmkx
constexpr int KeypadXmitIndex = 89;   // smkx

// A control string without its delays ($<5>, $<2*/>); empty when it does not fit.
TerminfoString ControlString(std::span<const std::uint8_t> s) {
  TerminfoString t;
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
      std::size_t close = i + 2;
      while (close < s.size() && s[close] != '>') ++close;
      if (close < s.size()) {
        i = close;
        continue;
      }
    }
    if (n == t.text.size()) return TerminfoString{};
    t.text[n++] = static_cast<char>(s[i]);
  }
  t.length = static_cast<std::uint8_t>(n);
  return t;
}

bool Exact24Bit(KnownTerminal t) {
  for (const TerminalFacts& f : Facts) {
    if (f.terminal == t) return f.exact24Bit;
  }
  return false;
}

}  // namespace

bool NoteProbeReply(std::span<const std::uint8_t> seq, ProbeReplies& r) {
  const std::string_view s(reinterpret_cast<const char*>(seq.data()), seq.size());
  // Strings end with ST (ESC \) or BEL; take the body between the introducer and it.
  auto body = [&](std::size_t introducer) {
    std::string_view b = s.substr(introducer);
    if (!b.empty() && b.back() == '\a') b.remove_suffix(1);
    if (b.size() >= 2 && b.substr(b.size() - 2) == "\x1b\\") b.remove_suffix(2);
    return b;
  };
  if (StartsWith(s, "\x1b[?") && s.back() == 'c') {
    r.done = true;  // DA1
    return true;
  }
  if (StartsWith(s, "\x1b[=67;84;101;114;109") && s.back() == 'c') {
    r.cterm = true;  // CTerm answers DA1 with its name
    r.done = true;
    return true;
  }
  if (StartsWith(s, "\x1b[<") && s.back() == 'c') {
    std::array<int, 16> n{};
    const std::size_t count = Numbers(s.substr(3), n);
    for (std::size_t i = 1; i < count; ++i) {
      if (n[i] >= 0 && n[i] < 16) r.ctermAttributes |= static_cast<std::uint16_t>(1u << n[i]);
    }
    return true;
  }
  if (StartsWith(s, "\x1b[") && s.back() == 'R') {
    std::array<int, 2> n{-1, -1};
    if (Numbers(s.substr(2), n) == 2 && n[0] > 0 && n[1] > 0) {
      r.reportedRow = n[0];
      r.reportedColumn = n[1];
    }
    return true;
  }
  if (StartsWith(s, "\x1b[>") && s.back() == 'c') {
    std::array<int, 3> n{-1, -1, -1};
    Numbers(s.substr(3), n);
    r.da2Kind = n[0];
    r.da2Version = n[1];
    return true;
  }
  if (StartsWith(s, "\x1bP>|")) {
    const std::string_view name = body(4);
    const std::size_t n = std::min(name.size(), r.name.size() - 1);
    std::memcpy(r.name.data(), name.data(), n);
    r.name[n] = 0;
    return true;
  }
  if (StartsWith(s, "\x1b]4;")) {
    r.paletteAnswered = Contains(s, "rgb:");
    return true;
  }
  if (StartsWith(s, "\x1bP1$r")) {
    const std::string_view b = body(5);
    if (b.size() >= 2 && b.substr(b.size() - 2) == " q") {
      std::array<int, 1> n{-1};
      if (Numbers(b, n) == 1 && n[0] >= 0 && n[0] <= 6) r.cursorStyle = n[0];
      return true;
    }
    if (!b.empty() && b.back() == 'm') {
      const bool direct = (Contains(b, "48:2:") || Contains(b, "48;2;")) &&
                          (Contains(b, "1:2:3") || Contains(b, "1;2;3"));
      r.sgr = direct ? ProbeReplies::Sgr::Direct : ProbeReplies::Sgr::Converted;
      return true;
    }
    return true;
  }
  if (StartsWith(s, "\x1bP0$r")) {
    // "Not understood": for the SGR query only when it comes first.
    if (r.sgr == ProbeReplies::Sgr::None) r.sgr = ProbeReplies::Sgr::Refused;
    return true;
  }
  return false;
}

bool ProbeUseful(const TerminalTraits& t) {
  return !StartsWith(t.term, "linux") && !t.insideScreen;
}

KnownTerminal IdentifyTerminal(const TerminalTraits& t) {
  // A multiplexer answers for itself, whatever terminal it runs in.
  if (t.insideTmux) return KnownTerminal::Tmux;
  if (t.insideScreen) return KnownTerminal::GnuScreen;
  const std::string_view name(t.replies.name.data());
  for (const NamedTerminal& n : VersionNames) {
    if (StartsWith(name, n.prefix)) return n.terminal;
  }
  for (const Da2Terminal& d : Da2Kinds) {
    if (d.kind == t.replies.da2Kind) return d.terminal;
  }
  for (const NamedTerminal& n : TermNames) {
    if (StartsWith(t.term, n.prefix)) return n.terminal;
  }
  if (t.term == "st" || t.term == "st-256color") return KnownTerminal::St;
  return KnownTerminal::Unknown;
}

ColourMode ChooseCellMode(const TerminalTraits& t) {
  const KnownTerminal known = IdentifyTerminal(t);
  if (known == KnownTerminal::Linux) return ColourMode::LinuxPalette;
  // GNU screen draws 256 colours whatever its TERM says, and drops 24-bit ones.
  if (known == KnownTerminal::GnuScreen) return ColourMode::Indexed256;
  if (known == KnownTerminal::RxvtUnicode) return ColourMode::Indexed256;
  if (t.colorTerm == "truecolor" || t.colorTerm == "24bit") return ColourMode::Direct;
  if (Exact24Bit(known) || t.terminfoDirect) return ColourMode::Direct;
  switch (t.replies.sgr) {
    case ProbeReplies::Sgr::Direct:
      return ColourMode::Direct;
    case ProbeReplies::Sgr::Converted:
      // It understood the 24-bit colour and turned it into an indexed one: it has at least the
      // 256 colours.
      return ColourMode::Indexed256;
    case ProbeReplies::Sgr::None:
    case ProbeReplies::Sgr::Refused:
      break;
  }
  // Without a useful answer: 24-bit colour unless the terminfo entry says the terminal has only
  // a few colours (or none).
  if (t.terminfoColours >= 0 && t.terminfoColours < 256) return ColourMode::Basic16;
  return ColourMode::Direct;
}

ColourMode ChooseColourMode(const TerminalTraits& t) {
  const KnownTerminal known = IdentifyTerminal(t);
  // A multiplexer answers for its palette itself but then sends the whole pane to its own
  // client in RGB: more bytes than the cells.
  const bool multiplexer = known == KnownTerminal::Tmux || known == KnownTerminal::GnuScreen;
  if (t.replies.paletteAnswered && !multiplexer && known != KnownTerminal::Linux) {
    return ColourMode::TerminalPalette;
  }
  return ChooseCellMode(t);
}

ColourMode ChooseRemoteColourMode(const TerminalTraits& t) {
  const KnownTerminal known = IdentifyTerminal(t);
  const bool multiplexer = known == KnownTerminal::Tmux || known == KnownTerminal::GnuScreen;
  if (t.replies.paletteAnswered && !multiplexer) return ColourMode::TerminalPalette;
  if (Exact24Bit(known) || t.replies.sgr == ProbeReplies::Sgr::Direct) return ColourMode::Direct;
  if (known == KnownTerminal::GnuScreen || known == KnownTerminal::RxvtUnicode ||
      t.replies.sgr == ProbeReplies::Sgr::Converted || Contains(t.term, "256col")) {
    return ColourMode::Indexed256;
  }
  return ColourMode::Basic16;
}

bool ParseTerminfo(std::span<const std::uint8_t> d, TerminfoEntry& entry) {
  auto word = [&](std::size_t at) -> int {
    return static_cast<std::int16_t>(d[at] | (d[at + 1] << 8));
  };
  if (d.size() < 12) return false;
  const int magic = word(0);
  const bool wide = magic == 01036;  // 32-bit numbers
  if (magic != 0432 && !wide) return false;
  const int nameBytes = word(2), boolCount = word(4), numCount = word(6), strCount = word(8),
            strBytes = word(10);
  if (nameBytes < 0 || boolCount < 0 || numCount < 0 || strCount < 0 || strBytes < 0) {
    return false;
  }
  entry = TerminfoEntry{};
  const std::size_t bools = 12 + static_cast<std::size_t>(nameBytes);
  constexpr int BceIndex = 28;
  if (boolCount > BceIndex && bools + BceIndex < d.size()) entry.bce = d[bools + BceIndex] == 1;
  std::size_t at = bools + static_cast<std::size_t>(boolCount);
  if (at % 2) ++at;
  const std::size_t numSize = wide ? 4 : 2;
  constexpr int ColoursIndex = 13;
  if (numCount > ColoursIndex && at + (ColoursIndex + 1) * numSize <= d.size()) {
    const std::size_t p = at + ColoursIndex * numSize;
    long v = wide ? static_cast<std::int32_t>(d[p] | (d[p + 1] << 8) | (d[p + 2] << 16) |
                                              (static_cast<std::uint32_t>(d[p + 3]) << 24))
                  : word(p);
    entry.colours = v < 0 ? 0 : static_cast<int>(std::min<long>(v, 1 << 24));
  }
  const std::size_t offsets = at + static_cast<std::size_t>(numCount) * numSize;
  const std::size_t strings = offsets + static_cast<std::size_t>(strCount) * 2;
  const std::size_t stringsEnd = std::min(d.size(), strings + static_cast<std::size_t>(strBytes));
  // The string of capability `index`, without its NUL; empty when absent or cancelled.
  auto text = [&](int index) -> std::span<const std::uint8_t> {
    const std::size_t p = offsets + static_cast<std::size_t>(index) * 2;
    if (index >= strCount || p + 2 > d.size()) return {};
    const int offset = word(p);
    if (offset < 0 || strings + static_cast<std::size_t>(offset) >= stringsEnd) return {};
    const std::size_t start = strings + static_cast<std::size_t>(offset);
    std::size_t end = start;
    while (end < stringsEnd && d[end] != 0) ++end;
    if (end == stringsEnd) return {};
    return d.subspan(start, end - start);
  };
  for (const KeyCapability& k : KeyCapabilities) {
    AddTerminalKey(entry.keys, text(k.index), k.code, k.scan);
  }
  entry.keypadOn = ControlString(text(KeypadXmitIndex));
  entry.keypadOff = ControlString(text(KeypadLocalIndex));
  at = strings + static_cast<std::size_t>(strBytes);
  // The extended capabilities follow; their names stand NUL-separated at the end.
  auto hasName = [&](std::string_view name) {
    for (std::size_t i = at; i + name.size() + 1 < d.size(); ++i) {
      if (d[i] == 0 && std::memcmp(&d[i + 1], name.data(), name.size()) == 0 &&
          d[i + 1 + name.size()] == 0) {
        return true;
      }
    }
    return false;
  };
  if (at < d.size()) entry.direct = hasName("RGB") || hasName("Tc");
  return true;
}

void ReadTerminfo(TerminalTraits& t) {
  if (t.term.empty() || t.term.find('/') != std::string_view::npos || t.term.size() > 64) return;
  static std::array<std::uint8_t, 32 * 1024> data;
  char home[512] = {};
  if (const char* h = std::getenv("HOME")) std::snprintf(home, sizeof home, "%s/.terminfo", h);
  const char* ti = std::getenv("TERMINFO");
  const char* dirs[] = {ti ? ti : "", home, "/etc/terminfo", "/lib/terminfo",
                        "/usr/share/terminfo"};
  for (const char* dir : dirs) {
    if (dir[0] == 0) continue;
    for (int hex = 0; hex < 2; ++hex) {
      char path[768];
      if (hex) {
        std::snprintf(path, sizeof path, "%s/%02x/%.*s", dir, static_cast<unsigned char>(t.term[0]),
                      static_cast<int>(t.term.size()), t.term.data());
      } else {
        std::snprintf(path, sizeof path, "%s/%c/%.*s", dir, t.term[0],
                      static_cast<int>(t.term.size()), t.term.data());
      }
      int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) continue;
      ssize_t n = ::read(fd, data.data(), data.size());
      ::close(fd);
      TerminfoEntry entry;
      if (n > 0 && ParseTerminfo(std::span(data.data(), static_cast<std::size_t>(n)), entry)) {
        t.terminfoColours = entry.colours;
        t.terminfoDirect = entry.direct;
        t.terminfoBce = entry.bce;
        t.terminfoKeys = entry.keys;
        if (entry.keypadOn.length > 0) t.keypadOn = entry.keypadOn;
        if (entry.keypadOff.length > 0) t.keypadOff = entry.keypadOff;
        return;
      }
    }
  }
}
