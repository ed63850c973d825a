// What the terminal can show, from what is known without asking (TERM, COLORTERM, the terminfo
// entry, the multiplexer's variables) and from its answers to one batch of start-up queries:
//   CSI 0;48;2;1;2;3 m then DECRQSS for SGR  does it keep a 24-bit colour, and as what;
//   OSC 4 ; 1 ; ?                            does it answer for its palette (the palette route);
//   DECRQSS for DECSCUSR                     the user's cursor style, put back on exit;
//   XTVERSION (CSI > 0 q) and DA2 (CSI > c)  its own name and version;
//   DA1 (CSI c)                              the end of the answers: every terminal answers it.
// The choice of route is a pure function of those facts, so it is tested with a table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "terminal/frame.h"
#include "terminal/key_decoder.h"

// Terminals told apart by their own name (XTVERSION, DA2) or TERM, where that changes the route.
enum class KnownTerminal : std::uint8_t {
  Unknown,
  Xterm,
  Vte,
  Kitty,
  Foot,
  WezTerm,
  Alacritty,
  Konsole,
  Mlterm,
  Zutty,
  RxvtUnicode,
  St,
  Tmux,
  GnuScreen,
  Linux,
};

// The start-up queries, in one write.
inline constexpr std::string_view ProbeQueries =
    "\x1b[0;48;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m"  // keep a 24-bit colour?
    "\x1b]4;1;?\x1b\\"                         // the palette's entry 1
    "\x1bP$q q\x1b\\"                          // the cursor style
    "\x1b[>0q"                                 // XTVERSION
    "\x1b[>c"                                  // DA2
    "\x1b[c";                                  // DA1, answered last

// What the terminal answered to the start-up queries.
struct ProbeReplies {
  // The answer to setting a 24-bit background and asking for the SGR state back: none, the
  // colour kept as 24-bit, the colour turned into another form (an indexed colour), or "not
  // understood".
  enum class Sgr : std::uint8_t { None, Direct, Converted, Refused } sgr = Sgr::None;
  bool paletteAnswered = false;  // an OSC 4 answer came
  int cursorStyle = -1;          // DECSCUSR number of the user's cursor, -1 unknown
  std::array<char, 48> name{};   // XTVERSION's text, NUL-terminated
  int da2Kind = -1;              // first parameter of the DA2 answer
  int da2Version = -1;
  // A cursor-position report (CSI row ; column R): after a move to row and column 255 it gives
  // the size of a terminal that cannot tell it otherwise. -1 when none came.
  int reportedRow = -1;
  int reportedColumn = -1;
  bool cterm = false;  // DA1 came in CTerm's own form (CSI = 67;84;101;114;109;... c)
  std::uint16_t ctermAttributes = 0;  // CTerm's CSI < 0 ; Ps... c answer: bit n for each Ps n
  bool done = false;                  // the DA1 answer came: nothing more is coming
};

// CTerm's device attribute 3: palette entries may be redefined with OSC 4.
inline constexpr int CtermPaletteAttribute = 3;

// Takes one terminal answer (a complete escape sequence or string) into `replies`. Returns
// false when it is no answer to the probe.
bool NoteProbeReply(std::span<const std::uint8_t> sequence, ProbeReplies& replies);

// A control string of a terminfo entry (its delays left out), held whole or not at all.
struct TerminfoString {
  std::array<char, 31> text{};
  std::uint8_t length = 0;

  std::string_view View() const { return {text.data(), length}; }
};

constexpr TerminfoString MakeTerminfoString(std::string_view s) {
  TerminfoString t;
  for (std::size_t i = 0; i < s.size() && i < t.text.size(); ++i) t.text[i] = s[i];
  t.length = static_cast<std::uint8_t>(s.size() < t.text.size() ? s.size() : t.text.size());
  return t;
}

// Keypad-transmit mode as xterm's entry turns it on and off, for an entry that does not say. In
// it the keys send what the entries give for them (st's Delete ESC [ 3 ~, not ESC [ P), the
// cursor keys SS3 A to D, the numeric keypad SS3 sequences where NumLock does not keep digits.
inline constexpr TerminfoString XtermKeypadOn = MakeTerminfoString("\x1b[?1h\x1b=");
inline constexpr TerminfoString XtermKeypadOff = MakeTerminfoString("\x1b[?1l\x1b>");

// What the program reads of a compiled terminfo entry.
struct TerminfoEntry {
  int colours = 0;           // "colors"; 0 when unset
  bool direct = false;       // the RGB or Tc extended capability: 24-bit colour
  bool bce = false;          // erases in the current background colour
  KeyTable keys;             // kbs, kich1, kdch1, khome, kend, the cursor keys, kpp, knp, kf1-kf10
  TerminfoString keypadOn;   // smkx; empty when the entry has none
  TerminfoString keypadOff;  // rmkx
};

// Reads a compiled terminfo entry (legacy or 32-bit numbers). Returns false when the data is
// not a terminfo entry.
bool ParseTerminfo(std::span<const std::uint8_t> data, TerminfoEntry& entry);

// What is known of the terminal when the route is chosen.
struct TerminalTraits {
  std::string_view term;        // TERM
  std::string_view colorTerm;   // COLORTERM
  bool insideScreen = false;    // running under GNU screen (STY set, not inside tmux)
  bool insideTmux = false;      // TMUX set
  int terminfoColours = -1;     // "colors" of the terminfo entry; -1 without an entry, 0 unset
  bool terminfoDirect = false;  // the entry has the RGB or Tc capability
  bool terminfoBce = true;      // the entry erases in the current background ("bce")
  KeyTable terminfoKeys;        // the entry's key strings
  TerminfoString keypadOn = XtermKeypadOn;    // the entry's smkx, else xterm's
  TerminfoString keypadOff = XtermKeypadOff;  // the entry's rmkx, else xterm's
  ProbeReplies replies;                       // empty when no query was sent
};

// Whether asking the terminal could tell anything (otherwise no query is sent).
bool ProbeUseful(const TerminalTraits& traits);
KnownTerminal IdentifyTerminal(const TerminalTraits& traits);
// The route for the cells when the palette route is not taken (also for the final screen).
ColourMode ChooseCellMode(const TerminalTraits& traits);
// The route: the palette route where the terminal repaints through its palette, else the cells.
ColourMode ChooseColourMode(const TerminalTraits& traits);

// The route for a terminal across a network, known only by its name and its answers: 24-bit
// colour only where it is known to draw it, else what its answers show, else the 16 colours.
ColourMode ChooseRemoteColourMode(const TerminalTraits& traits);

// Looks up the terminfo entry of TERM in the usual places and fills in what it says.
void ReadTerminfo(TerminalTraits& traits);
