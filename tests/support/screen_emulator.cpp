/*
 * Feeds terminal bytes to libvterm and keeps what its callbacks report, so that a test can ask
 * what the screen shows. Write adds bytes to a held buffer; Take applies the Linux console's
 * palette sequences itself, passes on the rest as far as it is whole and keeps the tail for the
 * next call. While libvterm parses, it calls the handlers here with the State pointer it was
 * given, and they store properties, bells, scrolled-off rows and looks, or pass answers on.
 * Flushed then carries out a resize noted during parsing. The constructors call Reset, which
 * creates the libvterm objects the other methods need.
 */
#include "tests/support/screen_emulator.h"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

// libvterm holds this object's address as the user pointer of its callbacks, so it must stay where
// it is while vt lives. Reset makes a new State with a new vt and never reuses either.
struct ScreenEmulator::State {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  ScreenOptions options;
  AnswerSink answerSink;
  bool answering = true;
  ResizeRequest resizeRequest;

  bool altScreen = false;
  bool cursorVisible = true;
  bool cursorBlink = false;
  int cursorShape = VTERM_PROP_CURSORSHAPE_BLOCK;
  int bells = 0;
  std::vector<std::string> scrollback;
  std::string terminalBytes;
  int pendingResizeRows = 0;
  int pendingResizeColumns = 0;

  bool watching = false;
  VTermPos watched{};
  std::vector<CellView> looks;

  std::string held;  // bytes not yet given to libvterm: the start of an unfinished sequence
  std::array<VTermColor, 256> startPalette{};

  ~State() {
    // screen and state belong to vt and are freed with it.
    if (vt) vterm_free(vt);
  }
  CellView ReadCell(VTermPos pos) const;
  void NoteWatched();
  void SetPalette(std::string_view entries);
  void ResetPalette(std::string_view indices);
  void Take(std::string_view utf8);
  void ApplyLinuxPalette(std::string_view sequence);
  void Flushed();
};

namespace {

// Appends one code point as 1 to 4 bytes: the lead byte carries the length and the top bits, each
// later byte six more. U+00E9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& s, std::uint32_t u) {
  if (u < 0x80) {
    s.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (u >> 6)));
    s.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (u >> 12)));
    s.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (u >> 18)));
    s.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

std::string CellsText(const VTermScreenCell* cells, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (cells[i].chars[0] == 0) {
      if (cells[i].width != 0) s.push_back(' ');
      continue;
    }
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cells[i].chars[k] != 0; ++k) {
      AppendUtf8(s, cells[i].chars[k]);
    }
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void OnOutput(const char* s, size_t len, void* user) {
  auto* st = static_cast<ScreenEmulator::State*>(user);
  // The view covers memory owned by the caller, so a sink that keeps the answer must copy it.
  if (st->answering && st->answerSink) st->answerSink(std::string_view(s, len));
}

int OnDamage(VTermRect rect, void* user) {
  auto* st = static_cast<ScreenEmulator::State*>(user);
  // end_row and end_col are exclusive: a rectangle of columns 4 to 5 covers column 4 only.
  if (st->watching && st->watched.row >= rect.start_row && st->watched.row < rect.end_row &&
      st->watched.col >= rect.start_col && st->watched.col < rect.end_col) {
    st->NoteWatched();
  }
  return 1;
}

int OnTermProp(VTermProp prop, VTermValue* val, void* user) {
  auto* st = static_cast<ScreenEmulator::State*>(user);
  switch (prop) {
    case VTERM_PROP_ALTSCREEN:
      st->altScreen = val->boolean != 0;
      break;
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

int OnBell(void* user) {
  ++static_cast<ScreenEmulator::State*>(user)->bells;
  return 1;
}

int OnPushLine(int cols, const VTermScreenCell* cells, void* user) {
  static_cast<ScreenEmulator::State*>(user)->scrollback.push_back(CellsText(cells, cols));
  return 1;
}

// The ';'-separated fields of an OSC, one at a time.
struct Fields {
  // Null data means that no field is left. An empty view that is not null still yields one empty
  // field, so "7;" gives "7" and then "".
  std::string_view rest;
  bool Next(std::string_view& field) {
    if (rest.data() == nullptr) return false;
    const std::size_t end = rest.find(';');
    field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return true;
  }
};

bool ParseIndex(std::string_view s, int& index) {
  // Three digits at most keep the value under 1000, so it can't overflow; 256 to 999 fail at the
  // end. On failure index may hold a partial value.
  if (s.empty() || s.size() > 3) return false;
  index = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    index = index * 10 + (c - '0');
  }
  return index < 256;
}

// A colour as X writes it: "rgb:r/g/b" with 1 to 4 hex digits a component, or "#rrggbb".
bool ParseColour(std::string_view colour, Rgb& rgb) {
  auto hex = [](std::string_view digits, std::uint8_t& out) {
    if (digits.empty() || digits.size() > 4) return false;
    unsigned long value = 0;
    for (char c : digits) {
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      value = value * 16 + static_cast<unsigned long>(d);
    }
    // Scales by the largest value the digit count can hold, rounding to nearest. "8" has top 15
    // and gives (8 * 255 + 7) / 15 = 136, "ffff" gives 255, and two digits keep their value.
    const unsigned long top = (1ul << (4 * digits.size())) - 1;
    out = static_cast<std::uint8_t>((value * 255 + top / 2) / top);
    return true;
  };
  if (colour.substr(0, 4) == "rgb:") {
    colour.remove_prefix(4);
    const std::size_t a = colour.find('/');
    const std::size_t b = a == std::string_view::npos ? a : colour.find('/', a + 1);
    if (b == std::string_view::npos) return false;
    // A failure here can leave the first components already written, so the caller must drop rgb
    // when the result is false.
    return hex(colour.substr(0, a), rgb.red) && hex(colour.substr(a + 1, b - a - 1), rgb.green) &&
           hex(colour.substr(b + 1), rgb.blue);
  }
  if (colour.size() == 7 && colour[0] == '#') {
    return hex(colour.substr(1, 2), rgb.red) && hex(colour.substr(3, 2), rgb.green) &&
           hex(colour.substr(5, 2), rgb.blue);
  }
  return false;
}

// OSC 4 (set or query palette entries) and OSC 104 (reset them), which libvterm leaves to us.
int OnOsc(const char* command, size_t length, void* user) {
  auto* st = static_cast<ScreenEmulator::State*>(user);
  const std::string_view text(command, length);
  if (text.substr(0, 2) == "4;") {
    st->SetPalette(text.substr(2));
    return 1;
  }
  if (text == "104" || text.substr(0, 4) == "104;") {
    // Both "104" and "104;" pass an empty list, which resets the whole palette.
    st->ResetPalette(text.size() > 4 ? text.substr(4) : std::string_view());
    return 1;
  }
  return 0;
}

// How much of `bytes` libvterm can take in one write: all but an unfinished control string
// (OSC, DCS, ...), escape or UTF-8 character at the end. libvterm drops the part of a string
// that came in an earlier write and garbles a character split between writes.
std::size_t WholeLength(std::string_view bytes) {
  constexpr std::size_t None = std::string_view::npos;
  const std::size_t n = bytes.size();
  std::size_t stringStart = None;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    if (stringStart != None) {
      if (c == '\a' || c == '\x18' || c == '\x1a') {
        stringStart = None;
        continue;
      }
      if (c != '\x1b') continue;
      // Leaving stringStart set holds back the whole string, not just this ESC, until the next
      // byte tells whether it ends here.
      if (i + 1 == n) break;  // ST or not: not known yet
      stringStart = None;
      if (bytes[i + 1] == '\\') {
        ++i;
        continue;
      }
      // Any other escape cuts the string short and begins a sequence of its own.
    }
    // An escape that cut a string short gets here with the same i, so it can open a new string at
    // once.
    if (c != '\x1b') continue;
    if (i + 1 == n) return i;
    // The second bytes of OSC, DCS, APC, PM and SOS, the sequences that run on until a terminator.
    if (std::string_view("]P_^X").find(bytes[i + 1]) != std::string_view::npos) {
      stringStart = i;
      ++i;
    }
  }
  if (stringStart != None) return stringStart;
  // A UTF-8 lead byte whose continuation bytes have not all come.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? n - back : n;
  }
  return n;
}

int OnUnknownCsi(const char* leader, const long args[], int argcount, const char* intermed,
                 char command, void* user) {
  auto* st = static_cast<ScreenEmulator::State*>(user);
  if (command == 't' && !leader && !intermed && argcount >= 3 && CSI_ARG(args[0]) == 8 &&
      st->resizeRequest) {
    // Only noted, because libvterm is still parsing its input here; Flushed resizes once the write
    // is over. Of several requests in one write the last one counts.
    st->pendingResizeRows = static_cast<int>(CSI_ARG(args[1]));
    st->pendingResizeColumns = static_cast<int>(CSI_ARG(args[2]));
    return 1;
  }
  return 0;
}

// The slots go by position in libvterm's struct, so a new handler must take the place of its own
// nullptr. With no handler for moved rectangles, libvterm reports scrolled areas as damage, and
// OnDamage sees a watched cell change by scrolling too.
const VTermScreenCallbacks ScreenCallbacks = {
    OnDamage, nullptr, nullptr, OnTermProp, OnBell, nullptr, OnPushLine, nullptr,
};

const VTermParserCallbacks Fallbacks = {
    nullptr, nullptr, nullptr, OnUnknownCsi, OnOsc, nullptr, nullptr,
};

Rgb ToRgb(const VTermScreen* screen, VTermColor c) {
  if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx >= 16) return Xterm256Rgb(c.indexed.idx);
  // Converts in place, which is why c is taken by value. Indices below 16 are looked up in the
  // palette as it is now, so cells already drawn follow a palette change.
  vterm_screen_convert_color_to_rgb(screen, &c);
  return {c.rgb.red, c.rgb.green, c.rgb.blue};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the Linux console's palette sequence at the start of `s` (ESC ] P n rr gg bb, or
// ESC ] R), 0 when `s` starts with none, and npos when it may start one that has not all come.
std::size_t LinuxPaletteLength(std::string_view s) {
  if (s.size() < 3) {
    // With one or two bytes the answer is "perhaps" only while they match ESC ]: a lone ESC gives
    // npos, ESC [ gives 0.
    return std::string_view("\x1b]").substr(0, s.size()) == s ? std::string_view::npos : 0;
  }
  if (s[1] != ']' || (s[2] != 'P' && s[2] != 'R')) return 0;
  // ESC ] P and seven digits, one for the entry and two for each component, make 10.
  const std::size_t length = s[2] == 'P' ? 10 : 3;
  return s.size() < length ? std::string_view::npos : length;
}

char HexDigit(unsigned v) {
  return "0123456789abcdef"[v & 15];
}

}  // namespace

// index must be 16 to 255. From 232 up it is a grey, 244 giving 8 + 10 * 12 = 128. Below that it
// is a 6×6×6 cube with red changing slowest: 208 gives i = 192, levels 5, 2 and 0, so 255, 135, 0.
Rgb Xterm256Rgb(int index) {
  if (index >= 232) {
    const auto g = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return {g, g, g};
  }
  constexpr std::uint8_t Levels[6] = {0, 95, 135, 175, 215, 255};
  const int i = index - 16;
  return {Levels[i / 36], Levels[(i / 6) % 6], Levels[i % 6]};
}

CellView ScreenEmulator::State::ReadCell(VTermPos pos) const {
  VTermScreenCell cell{};
  CellView v;
  // A position off the screen gives the default view, whose glyph is empty, unlike the " " of a
  // blank cell.
  if (!vterm_screen_get_cell(screen, pos, &cell)) return v;
  if (cell.chars[0] == 0) {
    v.glyph.push_back(' ');
  } else {
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) {
      AppendUtf8(v.glyph, cell.chars[k]);
    }
  }
  v.fg = ToRgb(screen, cell.fg);
  v.bg = ToRgb(screen, cell.bg);
  v.blink = cell.attrs.blink != 0;
  v.bold = cell.attrs.bold != 0;
  // Swapped after both are converted, so fg and bg are the colours as seen, not as the program set
  // them.
  if (cell.attrs.reverse) std::swap(v.fg, v.bg);
  return v;
}

void ScreenEmulator::State::NoteWatched() {
  CellView v = ReadCell(watched);
  // Compares with the last look only: a cell going from A to B and back to A leaves three entries,
  // while redrawing the same look adds none.
  if (looks.empty() || !(looks.back() == v)) looks.push_back(v);
}

// "index;colour;index;colour...": each entry set, or for a colour "?" its value answered.
void ScreenEmulator::State::SetPalette(std::string_view entries) {
  Fields fields{entries};
  std::string_view indexText, colour;
  bool changed = false;
  // An index without a colour after it ends the loop. A bad index or colour skips just its own
  // pair, as both fields have been taken by then.
  while (fields.Next(indexText) && fields.Next(colour)) {
    int index = 0;
    if (!ParseIndex(indexText, index)) continue;
    if (colour == "?") {
      if (!answering || !answerSink || !options.answerPaletteQueries) continue;
      VTermColor c;
      vterm_state_get_palette_color(state, index, &c);
      std::string answer = "\x1b]4;" + std::to_string(index) + ";rgb:";
      for (std::uint8_t v : {c.rgb.red, c.rgb.green, c.rgb.blue}) {
        if (answer.back() != ':') answer.push_back('/');
        for (int k = 0; k < 2; ++k) {  // 16 bits a component, as xterm answers
          // Each byte is written twice to fill 16 bits: 205, 0, 0 is answered as
          // rgb:cdcd/0000/0000.
          answer.push_back(HexDigit(v >> 4u));
          answer.push_back(HexDigit(v));
        }
      }
      answer += "\x1b\\";
      // This runs inside Take, which is still reading from held, so the sink must not write to
      // this emulator or reset it.
      answerSink(answer);
      continue;
    }
    Rgb rgb;
    if (!ParseColour(colour, rgb)) continue;
    VTermColor c;
    vterm_color_rgb(&c, rgb.red, rgb.green, rgb.blue);
    vterm_state_set_palette_color(state, index, &c);
    changed = true;
  }
  // No cell is damaged, but those drawn in the entry now show its new colour.
  if (changed && watching) NoteWatched();
}

// "" resets every entry, else the entries listed.
void ScreenEmulator::State::ResetPalette(std::string_view indices) {
  if (indices.empty()) {
    for (int i = 0; i < 256; ++i) {
      vterm_state_set_palette_color(state, i, &startPalette[static_cast<std::size_t>(i)]);
    }
  }
  Fields fields{indices};
  std::string_view indexText;
  while (!indices.empty() && fields.Next(indexText)) {
    int index = 0;
    if (ParseIndex(indexText, index)) {
      vterm_state_set_palette_color(state, index, &startPalette[static_cast<std::size_t>(index)]);
    }
  }
  if (watching) NoteWatched();
}

ScreenEmulator::ScreenEmulator() : ScreenEmulator(ScreenOptions{}) {}

ScreenEmulator::ScreenEmulator(const ScreenOptions& options) : s_(std::make_unique<State>()) {
  Reset(options);
}

ScreenEmulator::~ScreenEmulator() = default;

void ScreenEmulator::Reset(const ScreenOptions& options) {
  // The two callbacks outlive a reset. All else starts anew: answering is on again, and the
  // recorded bytes, scrollback, bells, held bytes and watched cell are gone.
  AnswerSink sink = std::move(s_->answerSink);
  ResizeRequest request = std::move(s_->resizeRequest);
  s_ = std::make_unique<State>();
  State& st = *s_;
  st.answerSink = std::move(sink);
  st.resizeRequest = std::move(request);
  st.options = options;
  st.vt = vterm_new(options.rows, options.columns);
  vterm_set_utf8(st.vt, 1);
  vterm_output_set_callback(st.vt, OnOutput, &st);
  st.screen = vterm_obtain_screen(st.vt);
  st.state = vterm_obtain_state(st.vt);
  vterm_screen_set_callbacks(st.screen, &ScreenCallbacks, &st);
  vterm_screen_set_unrecognised_fallbacks(st.screen, &Fallbacks, &st);
  // Reports damage cell by cell instead of merging it, so that a look which lasts only part of a
  // write still reaches OnDamage.
  vterm_screen_set_damage_merge(st.screen, VTERM_DAMAGE_CELL);
  vterm_screen_enable_altscreen(st.screen, 1);
  // Comes after the callbacks are set, because the reset reports the starting cursor properties
  // through OnTermProp.
  vterm_screen_reset(st.screen, 1);
  vterm_state_set_bold_highbright(st.state, options.boldIsBright ? 1 : 0);
  for (std::size_t i = 0; i < options.palette.size() && i < 256; ++i) {
    VTermColor c;
    vterm_color_rgb(&c, options.palette[i].red, options.palette[i].green, options.palette[i].blue);
    vterm_state_set_palette_color(st.state, static_cast<int>(i), &c);
  }
  // Copied after the options' colours are in, so a palette reset brings those back and not
  // libvterm's defaults.
  for (int i = 0; i < 256; ++i) {
    vterm_state_get_palette_color(st.state, i, &st.startPalette[static_cast<std::size_t>(i)]);
  }
}

void ScreenEmulator::SetAnswerSink(AnswerSink sink) {
  s_->answerSink = std::move(sink);
}

void ScreenEmulator::SetAnswering(bool on) {
  s_->answering = on;
}

bool ScreenEmulator::Answering() const {
  return s_->answering;
}

void ScreenEmulator::HonourResizeRequests(ResizeRequest request) {
  s_->resizeRequest = std::move(request);
}

void ScreenEmulator::Feed(std::string_view bytes) {
  Record(bytes);
  Write(bytes);
}

void ScreenEmulator::Record(std::string_view bytes) {
  s_->terminalBytes.append(bytes);
}

void ScreenEmulator::Write(std::string_view utf8) {
  s_->Take(utf8);
}

// The Linux console's palette sequences are applied here, in their place among the other bytes:
// libvterm would read ESC ] P as the start of a string that never ends.
void ScreenEmulator::State::Take(std::string_view utf8) {
  held.append(utf8);
  // A view into held, so held must not change before the erase below.
  const std::string_view s(held);
  std::size_t start = 0;  // of the bytes not yet passed on
  for (std::size_t at = s.find('\x1b'); at != std::string_view::npos; at = s.find('\x1b', at + 1)) {
    const std::size_t length = LinuxPaletteLength(s.substr(at));
    if (length == 0) continue;
    // One that may not have all come is held below with the rest, as any unfinished sequence.
    if (length == std::string_view::npos) break;
    // What came before goes first, so that the palette changes at the same point in the stream as
    // on a console.
    vterm_input_write(vt, s.data() + start, at - start);
    ApplyLinuxPalette(s.substr(at, length));
    start = at + length;
    // The loop searches from at + 1, so this makes it go on at start, the first byte after the
    // sequence.
    at = start - 1;
  }
  const std::size_t whole = start + WholeLength(s.substr(start));
  vterm_input_write(vt, s.data() + start, whole - start);
  held.erase(0, whole);
  Flushed();
}

// Needs a complete sequence as measured by LinuxPaletteLength. In ESC ] P1ff8000, position 3 names
// entry 1 and the pairs at 4, 6 and 8 give 255, 128, 0.
void ScreenEmulator::State::ApplyLinuxPalette(std::string_view sequence) {
  if (sequence[2] == 'R') {
    ResetPalette({});
    return;
  }
  auto component = [&](std::size_t at) {
    return static_cast<std::uint8_t>(HexValue(sequence[at]) * 16 + HexValue(sequence[at + 1]));
  };
  VTermColor c;
  vterm_color_rgb(&c, component(4), component(6), component(8));
  const int index = HexValue(sequence[3]);
  if (index >= 0) vterm_state_set_palette_color(state, index, &c);
  if (watching) NoteWatched();
}

void ScreenEmulator::State::Flushed() {
  vterm_screen_flush_damage(screen);
  if (pendingResizeRows > 0 && pendingResizeColumns > 0) {
    const int rows = pendingResizeRows, columns = pendingResizeColumns;
    // Cleared before the callback runs, so a request is carried out once. The size is set first
    // because the callback may rely on it.
    pendingResizeRows = pendingResizeColumns = 0;
    vterm_set_size(vt, rows, columns);
    if (resizeRequest) resizeRequest(rows, columns);
  }
}

void ScreenEmulator::Resize(int rows, int columns) {
  // Called by the test itself, so the resize callback is not told.
  vterm_set_size(s_->vt, rows, columns);
}

int ScreenEmulator::Rows() const {
  int rows = 0, cols = 0;
  vterm_get_size(s_->vt, &rows, &cols);
  return rows;
}

int ScreenEmulator::Columns() const {
  int rows = 0, cols = 0;
  vterm_get_size(s_->vt, &rows, &cols);
  return cols;
}

CellView ScreenEmulator::Cell(int column, int row) const {
  // Callers count from 1 and libvterm from 0: Cell(1, 1) reads position {0, 0}.
  return s_->ReadCell(VTermPos{row - 1, column - 1});
}

std::string ScreenEmulator::RowText(int row) const {
  // The cells start zeroed, and CellsText adds nothing for a cell of width 0, so a row off the
  // screen gives an empty string.
  std::vector<VTermScreenCell> cells(static_cast<std::size_t>(Columns()));
  for (int c = 0; c < Columns(); ++c) {
    vterm_screen_get_cell(s_->screen, VTermPos{row - 1, c}, &cells[static_cast<std::size_t>(c)]);
  }
  return CellsText(cells.data(), Columns());
}

std::string ScreenEmulator::ScreenText() const {
  std::string s;
  for (int r = 1; r <= Rows(); ++r) {
    if (r > 1) s.push_back('\n');
    s += RowText(r);
  }
  return s;
}

bool ScreenEmulator::Contains(std::string_view text) const {
  // Rows are joined by '\n' without their trailing blanks, so text that wraps to the next row, or
  // ends in spaces at a row's end, is not found.
  return ScreenText().find(text) != std::string::npos;
}

CursorView ScreenEmulator::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(s_->state, &pos);
  CursorView c;
  c.column = pos.col + 1;
  c.row = pos.row + 1;
  c.visible = s_->cursorVisible;
  // The enum has libvterm's own numbers (block 1, underline 2, bar 3), so a cast is enough.
  c.shape = static_cast<CursorShape>(s_->cursorShape);
  c.blinking = s_->cursorBlink;
  return c;
}

bool ScreenEmulator::AltScreen() const {
  return s_->altScreen;
}
int ScreenEmulator::Bells() const {
  return s_->bells;
}
const std::vector<std::string>& ScreenEmulator::Scrollback() const {
  // The reference is into State and is no longer valid after Reset.
  return s_->scrollback;
}
const std::string& ScreenEmulator::TerminalBytes() const {
  return s_->terminalBytes;
}

Rgb ScreenEmulator::PaletteEntry(int index) const {
  VTermColor c;
  vterm_state_get_palette_color(s_->state, index, &c);
  return {c.rgb.red, c.rgb.green, c.rgb.blue};
}

Rgb ScreenEmulator::StartPaletteEntry(int index) const {
  const VTermColor& c = s_->startPalette[static_cast<std::size_t>(index)];
  return {c.rgb.red, c.rgb.green, c.rgb.blue};
}

bool ScreenEmulator::PaletteChanged() const {
  // Compares colours, not whether a sequence came: an entry set to its starting colour, or set and
  // put back, counts as unchanged.
  for (int i = 0; i < 16; ++i) {
    const VTermColor& start = s_->startPalette[static_cast<std::size_t>(i)];
    if (!(PaletteEntry(i) == Rgb{start.rgb.red, start.rgb.green, start.rgb.blue})) return true;
  }
  return false;
}

void ScreenEmulator::WatchCell(int column, int row) {
  s_->watching = true;
  s_->watched = VTermPos{row - 1, column - 1};
  // Earlier looks are dropped and the cell's present look becomes the first entry, before any new
  // byte is written.
  s_->looks.clear();
  s_->NoteWatched();
}

const std::vector<CellView>& ScreenEmulator::WatchedLooks() const {
  return s_->looks;
}
