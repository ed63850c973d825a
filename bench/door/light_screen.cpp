/*
 * Emulates the screen of a BBS terminal from the program's output, byte by byte. A state machine
 * sorts the bytes into glyphs, controls, CSI sequences and strings, and its state outlasts each
 * call, so a sequence may be split between reads. Glyphs and erasures go into a grid of cells that
 * store colour numbers, while the palette that gives these their colours can be redefined by the
 * program. Query answers leave through the reply callback, and the watch callback runs as soon as
 * its cell may have changed. Output that the screen should not be sent is noted as a fault and
 * parsing goes on.
 */
#include "bench/door/light_screen.h"

#include <algorithm>
#include <utility>

#include "screen/cp437.h"

namespace {

// Longest string (OSC and the like) kept for reading; the rest of a longer one is skipped.
constexpr std::size_t MaxStringBytes = 4096;
// The first 20 faults are kept and later ones dropped, so a program that repeats one cannot fill
// memory.
constexpr std::size_t MaxFaults = 20;
// Numbers are capped after each digit, so a long run of digits cannot overflow an int: 99999 ends
// as 10000.
constexpr int MaxParameter = 10000;

std::uint32_t Packed(const Rgb& c) {
  return (static_cast<std::uint32_t>(c.red) << 16) | (static_cast<std::uint32_t>(c.green) << 8) |
         c.blue;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "rgb:r/g/b" with one to four hex digits a component, as 0xRRGGBB; -1 when it is not that.
long ParseRgb(std::string_view colour) {
  if (!colour.starts_with("rgb:")) return -1;
  colour.remove_prefix(4);
  long rgb = 0;
  for (int component = 0; component < 3; ++component) {
    const std::size_t end = component < 2 ? colour.find('/') : colour.size();
    // A component must have one to four digits; the upper bound also keeps the shift below in
    // range.
    if (end == std::string_view::npos || end == 0 || end > 4) return -1;
    long value = 0;
    for (std::size_t i = 0; i < end; ++i) {
      const int h = HexValue(colour[i]);
      if (h < 0) return -1;
      value = value * 16 + h;
    }
    // Scales any number of digits to 0..255, rounded: "f" is 15 of 15 and gives 255, "8" is 8 of
    // 15 and gives 136, "80" is 128 of 255 and stays 128. So "rgb:f/80/0" becomes 0xFF8000.
    const long top = (1L << (4 * end)) - 1;
    rgb = (rgb << 8) | (value * 255 + top / 2) / top;
    colour.remove_prefix(std::min(colour.size(), end + 1));
  }
  return rgb;
}

bool SyncTermAnswers(QueryAnswers answers) {
  return answers == QueryAnswers::SyncTermPalette || answers == QueryAnswers::SyncTermTextConsole;
}

}  // namespace

// The size is clamped because the cells are laid out with a fixed stride of MaxColumns, whatever
// the width in use.
LightScreen::LightScreen(int rows, int columns, QueryAnswers answers, Reply reply)
    : rows_(std::clamp(rows, 1, MaxRows)),
      columns_(std::clamp(columns, 1, MaxColumns)),
      answers_(answers),
      reply_(std::move(reply)) {
  const std::vector<Rgb>& vga = VgaPalette();
  for (std::size_t i = 0; i < palette_.size(); ++i) palette_[i] = Packed(vga[i]);
  string_.reserve(MaxStringBytes);
}

// Has no bounds check: column and row count from 1 and must lie on the screen, which the clamping
// of column_ and row_ ensures.
LightCell& LightScreen::At(int column, int row) {
  return cells_[static_cast<std::size_t>(row - 1) * MaxColumns +
                static_cast<std::size_t>(column - 1)];
}

const LightCell& LightScreen::Cell(int column, int row) const {
  // Static, so that the reference returned for a position off the screen stays valid.
  static const LightCell outside{};
  if (column < 1 || column > columns_ || row < 1 || row > rows_) return outside;
  return cells_[static_cast<std::size_t>(row - 1) * MaxColumns +
                static_cast<std::size_t>(column - 1)];
}

bool LightScreen::RowContains(int row, std::string_view text) const {
  if (row < 1 || row > rows_ || text.size() > static_cast<std::size_t>(columns_)) return false;
  // The last offset at which the text still fits: 16 characters on 80 columns can start at offsets
  // 0 to 64. An empty text is found at once.
  const int last = columns_ - static_cast<int>(text.size());
  for (int start = 0; start <= last; ++start) {
    std::size_t i = 0;
    while (i < text.size() &&
           Cell(start + 1 + static_cast<int>(i), row).glyph == static_cast<std::uint8_t>(text[i])) {
      ++i;
    }
    if (i == text.size()) return true;
  }
  return false;
}

bool LightScreen::RowStartsWith(int row, std::string_view text) const {
  if (row < 1 || row > rows_ || text.size() > static_cast<std::size_t>(columns_)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Cell(1 + static_cast<int>(i), row).glyph != static_cast<std::uint8_t>(text[i])) {
      return false;
    }
  }
  return true;
}

bool LightScreen::RowIs(int row, std::string_view text) const {
  if (!RowStartsWith(row, text)) return false;
  // The rest of the row must be blank, so extra text after the expected one makes this false where
  // RowStartsWith is true.
  for (int c = static_cast<int>(text.size()) + 1; c <= columns_; ++c) {
    if (Cell(c, row).glyph != ' ') return false;
  }
  return true;
}

std::string LightScreen::Text() const {
  std::string text;
  for (int r = 1; r <= rows_; ++r) {
    std::string line;
    for (int c = 1; c <= columns_; ++c) {
      char utf8[4];
      line.append(utf8, Cp437ToUtf8(Cell(c, r).glyph, utf8));
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (r > 1) text += '\n';
    text += line;
  }
  return text;
}

void LightScreen::WatchCell(int column, int row, std::function<void()> watch) {
  watchColumn_ = column;
  watchRow_ = row;
  watch_ = std::move(watch);
}

void LightScreen::Touched(int column, int row) {
  // Column 0, which no cell has, means that anything may have changed: a scroll, an erasure or the
  // palette. There is one watch, and a later WatchCell replaces it.
  if (watch_ && (column == 0 || (column == watchColumn_ && row == watchRow_))) watch_();
}

void LightScreen::Fault(std::string what) {
  if (faults_.size() < MaxFaults) faults_.push_back(std::move(what));
}

void LightScreen::Take(std::string_view bytes) {
  for (const char c : bytes) {
    TakeByte(static_cast<std::uint8_t>(c));
    // Counted after the byte is handled, so during handling taken_ is that byte's offset from 0.
    // Faults quote it, and for a sequence it is the offset of the final byte.
    ++taken_;
  }
}

void LightScreen::TakeByte(std::uint8_t b) {
  switch (mode_) {
    case Mode::Ground:
      if (b == 0x1B) {
        // Only 07 to 0D and NUL act as controls here. Other low bytes are code page 437 glyphs,
        // such as the triangles 1E and 1F.
        mode_ = Mode::Escape;
      } else if ((b >= 0x07 && b <= 0x0D) || b == 0) {
        Control(b);
      } else {
        Glyph(b);
      }
      return;
    case Mode::Escape:
      if (b < 0x20) {
        if (b != 0x1B) Control(b);
        return;
      }
      if (b == '[') {
        // Everything kept from the last sequence is cleared, or its parameters, leader or
        // intermediate would leak into this one.
        mode_ = Mode::Csi;
        parameters_.fill(0);
        parameterCount_ = 0;
        parameterStarted_ = false;
        leader_ = 0;
        intermediate_ = 0;
      } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
        mode_ = Mode::String;
        stringKind_ = static_cast<char>(b);
        string_.clear();
      } else if (b < 0x30) {
        mode_ = Mode::Skip;  // an intermediate: the sequence ends at its final byte
      } else {
        mode_ = Mode::Ground;
      }
      return;
    case Mode::Skip:
      if (b < 0x20) {
        Control(b);
      } else if (b >= 0x30) {
        mode_ = Mode::Ground;
      }
      return;
    case Mode::Csi:
      if (b < 0x20) {
        if (b == 0x1B) {
          mode_ = Mode::Escape;
        } else {
          Control(b);
        }
        return;
      }
      if (b >= '0' && b <= '9') {
        // The count goes to 1 at the first digit or separator, so "CSI m" has none, "CSI 5m" one
        // and "CSI 5;m" two, the second being 0.
        if (parameterCount_ == 0) parameterCount_ = 1;
        int& p = parameters_[parameterCount_ - 1];
        p = std::min(p * 10 + (b - '0'), MaxParameter);
        parameterStarted_ = true;
      } else if (b == ';' || b == ':') {
        if (parameterCount_ == 0) parameterCount_ = 1;
        if (parameterCount_ < parameters_.size()) ++parameterCount_;
      } else if (b >= 0x3C && b <= 0x3F) {
        // A leader such as the "?" of "CSI ?25h" counts only ahead of the parameters.
        if (parameterCount_ == 0 && !parameterStarted_) leader_ = static_cast<char>(b);
      } else if (b < 0x30) {
        intermediate_ = static_cast<char>(b);
      } else if (b >= 0x40) {
        mode_ = Mode::Ground;
        EndCsi(b);
      }
      return;
    case Mode::String:
      if (b == 0x07) {
        mode_ = Mode::Ground;
        EndString();
      } else if (b == 0x1B) {
        mode_ = Mode::StringEscape;
      } else if (string_.size() < MaxStringBytes) {
        string_.push_back(static_cast<char>(b));
      }
      return;
    case Mode::StringEscape:
      mode_ = Mode::Ground;
      EndString();
      // Another escape cuts the string short and begins a sequence of its own.
      if (b != '\\') {
        mode_ = Mode::Escape;
        TakeByte(b);
      }
      return;
  }
}

void LightScreen::Control(std::uint8_t b) {
  switch (b) {
    case 0x07:
      ++bells_;
      return;
    case 0x08:
      if (column_ > 1) --column_;
      wrapPending_ = false;
      return;
    case 0x09:
      // Stops are at columns 9, 17, 25 and so on: columns 1 to 8 go to 9, and column 9 goes to 17.
      // On 80 columns, 80 is the furthest.
      column_ = std::min(columns_, (column_ - 1) / 8 * 8 + 9);
      return;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      LineFeed();
      return;
    case 0x0D:
      column_ = 1;
      wrapPending_ = false;
      return;
    default:
      return;  // NUL shows nothing
  }
}

void LightScreen::LineFeed() {
  if (row_ < rows_) {
    ++row_;
    return;
  }
  // On the last row the screen scrolls instead: each row takes the one below it, from the top down
  // so that none is overwritten before it is copied. The Erase that follows blanks the last row
  // and also tells the watch about the scroll.
  for (int r = 1; r < rows_; ++r) {
    std::copy_n(&At(1, r + 1), columns_, &At(1, r));
  }
  Erase(1, rows_, columns_, rows_);
}

void LightScreen::Glyph(std::uint8_t b) {
  // The wrap is put off until another glyph comes. After 80 glyphs on 80 columns the cursor stays
  // at column 80, and a CR LF then goes to the next row without leaving an empty one.
  if (wrapPending_) {
    column_ = 1;
    LineFeed();
    wrapPending_ = false;
  }
  if (column_ == columns_ && row_ == rows_) {
    Fault("a glyph was written in the bottom-right cell at byte " + std::to_string(taken_));
  }
  At(column_, row_) =
      LightCell{b, bold_ && fg_ < 8 ? static_cast<std::uint8_t>(fg_ + 8) : fg_, bg_};
  Touched(column_, row_);
  if (column_ < columns_) {
    ++column_;
  } else {
    wrapPending_ = true;
  }
}

void LightScreen::Erase(int fromColumn, int fromRow, int toColumn, int toRow) {
  // Blanks take the current colours, so erasing after a background change paints that background.
  const LightCell blank{' ', fg_, bg_};
  for (int r = fromRow; r <= toRow; ++r) {
    // The range runs in reading order. From column 10 of row 5 to the end of an 80 by 25 screen it
    // is columns 10 to 80 of row 5, then rows 6 to 25 whole.
    const int first = r == fromRow ? fromColumn : 1;
    const int last = r == toRow ? toColumn : columns_;
    for (int c = first; c <= last; ++c) At(c, r) = blank;
  }
  Touched(0, 0);
}

int LightScreen::Parameter(std::size_t i, int fallback) const {
  // A parameter of 0 counts as left out, so "CSI 0C" moves one column just as "CSI C" does.
  if (i >= parameterCount_ || parameters_[i] == 0) return fallback;
  return parameters_[i];
}

void LightScreen::EndCsi(std::uint8_t final) {
  if (intermediate_ != 0) return;  // the cursor's shape (CSI n SP q) and others not shown here
  const bool noParameters = parameterCount_ == 0 || (parameterCount_ == 1 && parameters_[0] == 0);
  if (leader_ == '?') {
    if (final != 'h' && final != 'l') return;
    // One sequence may set several modes, so each is looked at. Switching to the alternate screen
    // is only noted; the cells stay as they are.
    for (std::size_t i = 0; i < parameterCount_; ++i) {
      const int p = parameters_[i];
      if (p == 25) cursorVisible_ = final == 'h';
      if (final == 'h' && (p == 47 || p == 1047 || p == 1049)) {
        Fault("the alternate screen was switched on at byte " + std::to_string(taken_));
      }
    }
    return;
  }
  // Covers "CSI c" and "CSI 0c", which mean the same, and "CSI <c", which has an answer of its
  // own. For the other profiles the request goes unanswered.
  if (final == 'c' && SyncTermAnswers(answers_) && noParameters) {
    if (leader_ == '<') {
      reply_(answers_ == QueryAnswers::SyncTermPalette ? SyncTermPaletteAttributes
                                                       : SyncTermTextConsoleAttributes);
    } else if (leader_ == 0) {
      reply_(SyncTermDeviceAttributes);
    }
    return;
  }
  if (leader_ != 0) return;
  switch (final) {
    case 'H':
    case 'f':
      // Row first, then column, both held to the screen: "CSI 99;200H" on 80 by 25 goes to row 25,
      // column 80.
      row_ = std::clamp(Parameter(0, 1), 1, rows_);
      column_ = std::clamp(Parameter(1, 1), 1, columns_);
      wrapPending_ = false;
      return;
    case 'A':
      row_ = std::max(1, row_ - Parameter(0, 1));
      wrapPending_ = false;
      return;
    case 'B':
      row_ = std::min(rows_, row_ + Parameter(0, 1));
      wrapPending_ = false;
      return;
    case 'C':
      column_ = std::min(columns_, column_ + Parameter(0, 1));
      wrapPending_ = false;
      return;
    case 'D':
      column_ = std::max(1, column_ - Parameter(0, 1));
      wrapPending_ = false;
      return;
    case 'J':
      switch (parameterCount_ == 0 ? 0 : parameters_[0]) {
        case 0:
          Erase(column_, row_, columns_, rows_);
          return;
        case 1:
          Erase(1, 1, column_, row_);
          return;
        default:
          // Erases the whole screen and, as with the other forms, leaves the cursor where it is.
          Erase(1, 1, columns_, rows_);
          return;
      }
    case 'K':
      switch (parameterCount_ == 0 ? 0 : parameters_[0]) {
        case 0:
          Erase(column_, row_, columns_, row_);
          return;
        case 1:
          Erase(1, row_, column_, row_);
          return;
        default:
          Erase(1, row_, columns_, row_);
          return;
      }
    case 'm':
      Sgr();
      return;
    case 'n':
      if (parameterCount_ == 1 && parameters_[0] == 6 && answers_ != QueryAnswers::Nothing) {
        // Everything sent before the query has been applied by now, so the report is exact: row
        // 25, column 1 gives "CSI 25;1R".
        const std::string report =
            "\x1b[" + std::to_string(row_) + ";" + std::to_string(column_) + "R";
        reply_(report);
      }
      return;
    default:
      return;
  }
}

// A BBS terminal knows the 16 colours, bright foregrounds by SGR 1, and nothing beyond.
void LightScreen::Sgr() {
  if (parameterCount_ == 0) {
    fg_ = 7;
    bg_ = 0;
    bold_ = false;
    return;
  }
  // Codes apply from left to right: "0;1;37" resets, sets bold, then picks colour 7, which is
  // drawn as 15. Unknown codes are passed over.
  for (std::size_t i = 0; i < parameterCount_; ++i) {
    const int p = parameters_[i];
    if (p == 0) {
      fg_ = 7;
      bg_ = 0;
      bold_ = false;
    } else if (p == 1) {
      bold_ = true;
    } else if (p == 22) {
      bold_ = false;
    } else if (p >= 30 && p <= 37) {
      fg_ = static_cast<std::uint8_t>(p - 30);
    } else if (p == 39) {
      fg_ = 7;
    } else if (p >= 40 && p <= 47) {
      bg_ = static_cast<std::uint8_t>(p - 40);
    } else if (p == 49) {
      bg_ = 0;
    } else if (p == 38 || p == 48 || (p >= 90 && p <= 97) || (p >= 100 && p <= 107)) {
      Fault("SGR " + std::to_string(p) + " (a colour beyond the 16) at byte " +
            std::to_string(taken_));
      // The rest is dropped because the numbers after 38 or 48 describe a colour; read as codes,
      // the 1 in "38;5;1" would switch bold on.
      return;
    }
  }
}

// OSC 4 redefines palette entries ("4;i;rgb:rr/gg/bb;..."), OSC 104 puts them back.
void LightScreen::EndString() {
  if (stringKind_ != ']') return;
  std::string_view s = string_;
  const std::vector<Rgb>& vga = VgaPalette();
  if (s == "104" || s.starts_with("104;")) {
    // "104" and "104;" both leave nothing here, which restores all the entries; otherwise only the
    // listed ones are restored.
    s.remove_prefix(std::min<std::size_t>(4, s.size()));
    if (s.empty()) {
      for (std::size_t i = 0; i < palette_.size(); ++i) palette_[i] = Packed(vga[i]);
    }
    while (!s.empty()) {
      const std::size_t end = std::min(s.find(';'), s.size());
      int index = 0;
      for (char c : s.substr(0, end)) index = std::min(index * 10 + (c - '0'), MaxParameter);
      if (index >= 0 && index < 16) palette_[static_cast<std::size_t>(index)] = Packed(vga[index]);
      s.remove_prefix(std::min(s.size(), end + 1));
    }
    // Drawn cells can change colour without being written, as in a fade, so the watch has to look
    // again.
    Touched(0, 0);
    return;
  }
  if (!s.starts_with("4;")) return;
  s.remove_prefix(2);
  while (!s.empty()) {
    const std::size_t indexEnd = s.find(';');
    if (indexEnd == std::string_view::npos) break;
    int index = 0;
    for (char c : s.substr(0, indexEnd)) index = std::min(index * 10 + (c - '0'), MaxParameter);
    s.remove_prefix(indexEnd + 1);
    const std::size_t specEnd = std::min(s.find(';'), s.size());
    const long rgb = ParseRgb(s.substr(0, specEnd));
    // A colour that cannot be read, or an index outside 0 to 15, skips that pair and the later
    // ones still count. "4;15;rgb:ff/ff/ff" sets entry 15 to 0xFFFFFF.
    if (rgb >= 0 && index >= 0 && index < 16) {
      palette_[static_cast<std::size_t>(index)] = static_cast<std::uint32_t>(rgb);
    }
    s.remove_prefix(std::min(s.size(), specEnd + 1));
  }
  Touched(0, 0);
}

std::string ToCp437(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    const auto lead = static_cast<unsigned char>(utf8[0]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t u = lead;
    if (length > 1 && utf8.size() >= length) {
      // Keeps the lead byte's payload bits, and each later byte adds six: C3 A9 gives 3, then 3 *
      // 64 + 0x29 = 0xE9, the letter é.
      u = lead & (0x7F >> length);
      for (std::size_t i = 1; i < length; ++i) {
        u = (u << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
      }
    }
    const int code = u < 0x80 ? static_cast<int>(u) : UnicodeToCp437(u);
    // Each character becomes one byte, with "?" for those the code page lacks, so text keeps its
    // width in columns.
    out.push_back(static_cast<char>(code < 0 ? '?' : code));
    utf8.remove_prefix(std::min(length, utf8.size()));
  }
  return out;
}
