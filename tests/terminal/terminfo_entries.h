// The key strings of a few real terminfo entries, as `infocmp -1` of ncurses 6.4 shows them,
// and what the tests make of them: the key table the decoder is handed, and a compiled entry
// for the terminfo reader.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/key_decoder.h"

struct KeyCapabilityName {
  std::string_view name;
  int index;  // among the strings of a compiled entry (term.h: key_backspace is Strings[55])
  std::uint8_t code;
  std::uint8_t scan;
};

// In the order the terminfo reader adds them.
inline constexpr std::array<KeyCapabilityName, 21> KeyCapabilityNames = {{
    {"kbs", 55, 8, 0},          {"kich1", 77, 0, ScanInsert}, {"kdch1", 59, 0, ScanDelete},
    {"khome", 76, 0, ScanHome}, {"kend", 164, 0, ScanEnd},    {"kcuu1", 87, 0, ScanUp},
    {"kcud1", 61, 0, ScanDown}, {"kcuf1", 83, 0, ScanRight},  {"kcub1", 79, 0, ScanLeft},
    {"kpp", 82, 0, ScanPageUp}, {"knp", 81, 0, ScanPageDown}, {"kf1", 66, 0, ScanF1},
    {"kf2", 68, 0, ScanF1 + 1}, {"kf3", 69, 0, ScanF1 + 2},   {"kf4", 70, 0, ScanF1 + 3},
    {"kf5", 71, 0, ScanF1 + 4}, {"kf6", 72, 0, ScanF1 + 5},   {"kf7", 73, 0, ScanF1 + 6},
    {"kf8", 74, 0, ScanF1 + 7}, {"kf9", 75, 0, ScanF1 + 8},   {"kf10", 67, 0, ScanF10},
}};

inline constexpr int SmkxIndex = 89;
inline constexpr int RmkxIndex = 88;

struct EntryStrings {
  std::string_view name;
  std::array<std::string_view, 21> keys;  // in the order of KeyCapabilityNames; "" absent
  std::string_view smkx;
  std::string_view rmkx;
};

// clang-format off
inline const EntryStrings StEntry = {"st", {
    "\x7f", "\x1b[2~", "\x1b[3~", "\x1b[1~", "\x1b[4~",
    "\x1bOA", "\x1bOB", "\x1bOC", "\x1bOD", "\x1b[5~", "\x1b[6~",
    "\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~",
    "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~"},
    "\x1b[?1h\x1b=", "\x1b[?1l\x1b>"};

inline const EntryStrings XtermEntry = {"xterm-256color", {
    "\x7f", "\x1b[2~", "\x1b[3~", "\x1bOH", "\x1bOF",
    "\x1bOA", "\x1bOB", "\x1bOC", "\x1bOD", "\x1b[5~", "\x1b[6~",
    "\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~",
    "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~"},
    "\x1b[?1h\x1b=", "\x1b[?1l\x1b>"};

inline const EntryStrings RxvtUnicodeEntry = {"rxvt-unicode", {
    "\x7f", "\x1b[2~", "\x1b[3~", "\x1b[7~", "\x1b[8~",
    "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[5~", "\x1b[6~",
    "\x1b[11~", "\x1b[12~", "\x1b[13~", "\x1b[14~", "\x1b[15~",
    "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~"},
    "\x1b=", "\x1b>"};

inline const EntryStrings LinuxEntry = {"linux", {
    "\x7f", "\x1b[2~", "\x1b[3~", "\x1b[1~", "\x1b[4~",
    "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[5~", "\x1b[6~",
    "\x1b[[A", "\x1b[[B", "\x1b[[C", "\x1b[[D", "\x1b[[E",
    "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~"},
    "", ""};

inline const EntryStrings ScreenEntry = {"screen", {
    "\x7f", "\x1b[2~", "\x1b[3~", "\x1b[1~", "\x1b[4~",
    "\x1bOA", "\x1bOB", "\x1bOC", "\x1bOD", "\x1b[5~", "\x1b[6~",
    "\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~",
    "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~"},
    "\x1b[?1h\x1b=", "\x1b[?1l\x1b>"};

// The FreeBSD console: Delete is DEL, Backspace ^H, F1 CSI M (the start of a mouse report
// elsewhere).
inline const EntryStrings Cons25Entry = {"cons25", {
    "\x08", "\x1b[L", "\x7f", "\x1b[H", "\x1b[F",
    "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[I", "\x1b[G",
    "\x1b[M", "\x1b[N", "\x1b[O", "\x1b[P", "\x1b[Q",
    "\x1b[R", "\x1b[S", "\x1b[T", "\x1b[U", "\x1b[V"},
    "", ""};

// Delete is CSI P here.
inline const EntryStrings AixtermEntry = {"aixterm", {
    "\x08", "\x1b[139q", "\x1b[P", "\x1b[H", "\x1b[146q",
    "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[150q", "\x1b[154q",
    "\x1b[001q", "\x1b[002q", "\x1b[003q", "\x1b[004q", "\x1b[005q",
    "\x1b[006q", "\x1b[007q", "\x1b[008q", "\x1b[009q", "\x1b[010q"},
    "", ""};

// The cursor keys are ESC and a letter; F1 is ESC P, which begins a string elsewhere.
inline const EntryStrings Vt52Entry = {"vt52", {
    "\x08", "", "", "", "",
    "\x1b" "A", "\x1b" "B", "\x1b" "C", "\x1b" "D", "", "",
    "\x1bP", "\x1bQ", "\x1bR", "", "\x1b?t",
    "\x1b?u", "\x1b?v", "\x1b?w", "\x1b?x", ""},
    "\x1b=", "\x1b>"};
// clang-format on

inline std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The key table the terminal back end hands the decoder for an entry.
inline KeyTable TableOf(const EntryStrings& e) {
  KeyTable table;
  for (std::size_t i = 0; i < KeyCapabilityNames.size(); ++i) {
    const KeyCapabilityName& k = KeyCapabilityNames[i];
    AddTerminalKey(table, Bytes(e.keys[i]), k.code, k.scan);
  }
  return table;
}

// A compiled (legacy format) entry with these strings and nothing else.
inline std::vector<std::uint8_t> CompiledEntry(const EntryStrings& e) {
  constexpr int StringCount = 165;
  std::array<std::string_view, StringCount> strings{};
  for (std::size_t i = 0; i < KeyCapabilityNames.size(); ++i) {
    strings[static_cast<std::size_t>(KeyCapabilityNames[i].index)] = e.keys[i];
  }
  strings[SmkxIndex] = e.smkx;
  strings[RmkxIndex] = e.rmkx;
  std::vector<std::uint8_t> d;
  auto word = [&](int v) {
    d.push_back(static_cast<std::uint8_t>(v & 0xFF));
    d.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  };
  std::string table;
  std::vector<int> offsets;
  for (std::string_view s : strings) {
    if (s.empty()) {
      offsets.push_back(-1);
      continue;
    }
    offsets.push_back(static_cast<int>(table.size()));
    table.append(s);
    table.push_back('\0');
  }
  const std::string names = std::string(e.name) + "|a test entry";
  word(0432);
  word(static_cast<int>(names.size() + 1));
  word(0);  // booleans
  word(0);  // numbers
  word(StringCount);
  word(static_cast<int>(table.size()));
  d.insert(d.end(), names.begin(), names.end());
  d.push_back(0);
  if (d.size() % 2) d.push_back(0);
  for (int offset : offsets) word(offset);
  d.insert(d.end(), table.begin(), table.end());
  return d;
}
