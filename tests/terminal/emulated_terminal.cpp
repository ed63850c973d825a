/*
 * Wraps a libvterm terminal so that tests can feed it bytes and read back what it shows. Feed
 * holds back an unfinished tail, applies the Linux console's palette sequences itself and passes
 * the rest to libvterm. libvterm then reports cursor changes to OnTermProp and OSC strings it does
 * not handle to OnOsc. All of them work on the one State object, whose address the callbacks get
 * as their user pointer, so it must stay where it is while the terminal lives.
 */
#include "tests/terminal/emulated_terminal.h"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>

struct EmulatedTerminal::State {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  bool cursorVisible = true;
  bool cursorBlink = false;
  int cursorShape = VTERM_PROP_CURSORSHAPE_BLOCK;
  // Read once at construction; a palette reset puts these back.
  std::array<VTermColor, 16> defaults{};
  // The end of the last Feed that may be the start of a sequence or character cut off there.
  std::string held;

  void SetPalette(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Also catches the -1 that HexValue returns when the entry digit of ESC ] P is not
    // hexadecimal.
    if (index < 0 || index > 15) return;
    VTermColor c;
    vterm_color_rgb(&c, r, g, b);
    vterm_state_set_palette_color(state, index, &c);
  }
  void ResetPalette() {
    for (int i = 0; i < 16; ++i) vterm_state_set_palette_color(state, i, &defaults[i]);
  }
  void Write(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(vt, bytes.data(), bytes.size());
  }
  // Takes a copy because the conversion rewrites the colour in place. Entries below 16 are looked
  // up in the palette as it is now, so redefining one also changes cells drawn earlier.
  std::uint32_t Rgb(VTermColor c) const {
    if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx >= 16) return Xterm256Rgb(c.indexed.idx);
    vterm_screen_convert_color_to_rgb(screen, &c);
    return (static_cast<std::uint32_t>(c.rgb.red) << 16) |
           (static_cast<std::uint32_t>(c.rgb.green) << 8) | c.rgb.blue;
  }
};

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One component of an X colour name ("rgb:r/g/b", one to four hex digits each) on the
// 0..255 scale; -1 when it is none.
int ColourComponent(std::string_view digits) {
  if (digits.empty() || digits.size() > 4) return -1;
  long value = 0;
  for (char c : digits) {
    const int h = HexValue(c);
    if (h < 0) return -1;
    value = value * 16 + h;
  }
  // The largest value for this many digits, so that every length scales to 0..255 with rounding:
  // "a" gives (10 * 255 + 7) / 15 = 170, and "8000" gives 128.
  const long max = (1L << (4 * digits.size())) - 1;
  return static_cast<int>((value * 255 + max / 2) / max);
}

// OSC 4 ; index ; rgb:rr/gg/bb [; index ; colour]... and OSC 104 (reset).
int OnOsc(const char* command, size_t length, void* user) {
  auto* st = static_cast<EmulatedTerminal::State*>(user);
  std::string_view s(command, length);
  if (s == "104" || s.substr(0, 4) == "104;") {
    st->ResetPalette();
    return 1;
  }
  // Returning 0 reports any other OSC command as not handled.
  if (s.substr(0, 2) != "4;") return 0;
  s.remove_prefix(2);
  while (!s.empty()) {
    const std::size_t semi = s.find(';');
    if (semi == std::string_view::npos) return 1;
    const int index = std::atoi(std::string(s.substr(0, semi)).c_str());
    s.remove_prefix(semi + 1);
    std::string_view colour = s.substr(0, s.find(';'));
    // Drops the colour and the semicolon after it; the last colour has none, and min keeps the cut
    // within the string. The pair is removed before it is checked, so a `continue` below goes on
    // with the next pair.
    s.remove_prefix(std::min(s.size(), colour.size() + 1));
    if (colour.substr(0, 4) != "rgb:") continue;
    colour.remove_prefix(4);
    const std::size_t a = colour.find('/');
    const std::size_t b = colour.find('/', a + 1);
    if (a == std::string_view::npos || b == std::string_view::npos) continue;
    const int r = ColourComponent(colour.substr(0, a));
    const int g = ColourComponent(colour.substr(a + 1, b - a - 1));
    const int bl = ColourComponent(colour.substr(b + 1));
    if (r < 0 || g < 0 || bl < 0) continue;
    st->SetPalette(index, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                   static_cast<std::uint8_t>(bl));
  }
  return 1;
}

int OnTermProp(VTermProp prop, VTermValue* val, void* user) {
  auto* st = static_cast<EmulatedTerminal::State*>(user);
  switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
      st->cursorVisible = val->boolean != 0;
      break;
    case VTERM_PROP_CURSORBLINK:
      st->cursorBlink = val->boolean != 0;
      break;
    case VTERM_PROP_CURSORSHAPE:
      st->cursorShape = val->number;
      break;
    default:
      break;
  }
  return 1;
}

// Answers to queries go nowhere: nobody is there to read them.
void OnOutput(const char*, size_t, void*) {}

// The slots go by position, and the fourth is the one for terminal properties. libvterm keeps the
// table's address, so the table has to outlive every terminal.
const VTermScreenCallbacks ScreenCallbacks = {
    nullptr, nullptr, nullptr, OnTermProp, nullptr, nullptr, nullptr, nullptr,
};

// The fifth slot receives OSC strings.
const VTermParserCallbacks Fallbacks = {
    nullptr, nullptr, nullptr, nullptr, OnOsc, nullptr, nullptr,
};

// Where an incomplete UTF-8 character starts at the end of s, or s.size().
std::size_t IncompleteUtf8(std::string_view s) {
  // Looks back over at most three bytes for the one that starts the last character. For a tail of
  // E2 96 the E2 is two back and needs three bytes, so the tail starts there; with 91 added the
  // character is whole and nothing is held.
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto b = static_cast<unsigned char>(s[s.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? s.size() - back : s.size();
  }
  return s.size();
}

}  // namespace

// Entries from 232 are greys: 232 is 8 in each component and 255 is 238. Those from 16 to 231 form
// a cube of six levels a side: 196 gives i = 180, so levels 5, 0, 0 and 0xFF0000. An index below
// 16 would give a negative subscript; Rgb passes none.
std::uint32_t Xterm256Rgb(int index) {
  if (index >= 232) {
    const auto g = static_cast<std::uint32_t>(8 + 10 * (index - 232));
    return (g << 16) | (g << 8) | g;
  }
  constexpr std::array<std::uint32_t, 6> Levels = {0, 95, 135, 175, 215, 255};
  const int i = index - 16;
  return (Levels[i / 36] << 16) | (Levels[(i / 6) % 6] << 8) | Levels[i % 6];
}

EmulatedTerminal::EmulatedTerminal(int rows, int columns, bool linuxConsole)
    : s_(std::make_unique<State>()) {
  State& st = *s_;
  st.vt = vterm_new(rows, columns);
  vterm_set_utf8(st.vt, 1);
  vterm_output_set_callback(st.vt, OnOutput, &st);
  st.screen = vterm_obtain_screen(st.vt);
  st.state = vterm_obtain_state(st.vt);
  vterm_screen_set_callbacks(st.screen, &ScreenCallbacks, &st);
  vterm_screen_set_unrecognised_fallbacks(st.screen, &Fallbacks, &st);
  vterm_screen_enable_altscreen(st.screen, 1);
  vterm_screen_reset(st.screen, 1);
  vterm_state_set_bold_highbright(st.state, linuxConsole ? 1 : 0);
  // Must run before any input, which could already have redefined an entry.
  for (int i = 0; i < 16; ++i) vterm_state_get_palette_color(st.state, i, &st.defaults[i]);
}

EmulatedTerminal::~EmulatedTerminal() {
  // The screen and state layers belong to this object and go with it.
  vterm_free(s_->vt);
}

void EmulatedTerminal::Feed(std::string_view bytes) {
  State& st = *s_;
  // Whatever the last call held back comes first, so a sequence split between calls is seen whole.
  const std::string in = st.held + std::string(bytes);
  const std::string_view s(in);
  std::size_t start = 0;  // of the bytes passed on to libvterm as they are
  std::size_t hold = s.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\x1b') continue;
    // Two bytes after the ESC are needed to tell a palette sequence from others. With fewer,
    // everything from the ESC waits for the next Feed.
    if (i + 2 >= s.size()) {
      hold = i;
      break;
    }
    if (s[i + 1] != ']' || (s[i + 2] != 'P' && s[i + 2] != 'R')) continue;
    const std::size_t length = s[i + 2] == 'P' ? 10 : 3;  // ESC ] P n rr gg bb, ESC ] R
    if (i + length > s.size()) {
      hold = i;
      break;
    }
    // Passes on the bytes before the sequence first, so that the palette change takes effect at
    // its place in the stream.
    st.Write(s.substr(start, i - start));
    if (s[i + 2] == 'R') {
      st.ResetPalette();
    } else {
      auto hex2 = [&](std::size_t at) {
        return static_cast<std::uint8_t>(HexValue(s[at]) * 16 + HexValue(s[at + 1]));
      };
      // ESC ] P 1 ff8000 sets entry 1 to red 0xFF, green 0x80 and blue 0.
      st.SetPalette(HexValue(s[i + 3]), hex2(i + 4), hex2(i + 6), hex2(i + 8));
    }
    // The loop's own increment adds the last step: for ESC ] R at 0, i becomes 2 and the next
    // plain text starts at 3.
    i += length - 1;
    start = i + 1;
  }
  // libvterm decodes a character split between two writes as replacement characters.
  if (hold == s.size()) hold = start + IncompleteUtf8(s.substr(start));
  st.Write(s.substr(start, hold - start));
  st.held = std::string(s.substr(hold));
  vterm_screen_flush_damage(st.screen);
}

int EmulatedTerminal::Rows() const {
  int rows = 0, columns = 0;
  vterm_get_size(s_->vt, &rows, &columns);
  return rows;
}

int EmulatedTerminal::Columns() const {
  int rows = 0, columns = 0;
  vterm_get_size(s_->vt, &rows, &columns);
  return columns;
}

TermCell EmulatedTerminal::Cell(int column, int row) const {
  VTermScreenCell cell{};
  TermCell c;
  // libvterm counts from 0. A position off the screen gives the default cell: a blank with both
  // colours 0.
  if (!vterm_screen_get_cell(s_->screen, VTermPos{row - 1, column - 1}, &cell)) return c;
  c.glyph = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  c.fg = s_->Rgb(cell.fg);
  c.bg = s_->Rgb(cell.bg);
  // libvterm reports reverse video as a flag beside unswapped colours, so they are exchanged here
  // to give the colours as shown.
  if (cell.attrs.reverse) std::swap(c.fg, c.bg);
  c.blink = cell.attrs.blink != 0;
  c.bold = cell.attrs.bold != 0;
  return c;
}

TermCursor EmulatedTerminal::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(s_->state, &pos);
  TermCursor c;
  c.column = pos.col + 1;
  c.row = pos.row + 1;
  c.visible = s_->cursorVisible;
  c.block = s_->cursorShape == VTERM_PROP_CURSORSHAPE_BLOCK;
  c.blinking = s_->cursorBlink;
  return c;
}

std::uint32_t EmulatedTerminal::Palette(int index) const {
  VTermColor c;
  vterm_state_get_palette_color(s_->state, index, &c);
  return s_->Rgb(c);
}

std::uint32_t EmulatedTerminal::DefaultPalette(int index) const {
  return s_->Rgb(s_->defaults[static_cast<std::size_t>(index)]);
}
