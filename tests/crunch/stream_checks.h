// Helpers of the screen tests: code page 437 text from UTF-8, and a check that a crunched
// stream keeps the habits of the stored screens.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "screen/cp437.h"

namespace stream_checks {

// The code page 437 bytes of UTF-8 text whose every glyph the code page has.
inline std::string Cp437(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    out.push_back(static_cast<char>(UnicodeToCp437(cp)));
    i += 1 + extra;
  }
  return out;
}

// Returns an empty string when the stream keeps every habit of the stored screens, else the
// first one it breaks: a foreground code and background 0 first; 50 codes 24, the last byte
// one of them; three or more blanks only as code 25 and four or more equal characters only as
// code 26 (never two pieces of the same run side by side, unless the first is full); characters
// below 32 only through code 26; a colour code only right before a cell that needs it (at most
// one foreground code, then at most one background code; no foreground code before a blank);
// no trailing blank on black; no code 27 to 31.
inline std::string CheckStreamConventions(std::span<const std::uint8_t> s) {
  if (s.size() < 2 || s[0] > 15 || s[1] != 16) {
    return "does not begin with a foreground code and background 0";
  }
  int foreground = s[0];
  int background = 0;
  int rows = 0;
  // Colour codes read since the last cell.
  bool pendingForeground = false;
  bool pendingBackground = false;
  int foregroundBefore = 0;
  int backgroundBefore = 0;
  // The cells written since the last colour code or row end, if they all look alike.
  struct Piece {
    bool any = false;
    std::uint8_t ch = 0;
    bool run = false;
    std::size_t count = 0;     // cells of the last piece
    std::size_t literals = 0;  // literal cells in a row at the end
    int background = 0;
  } last;
  auto at = [](std::size_t i) { return "byte " + std::to_string(i) + ": "; };
  for (std::size_t i = 2; i < s.size(); ++i) {
    const std::uint8_t b = s[i];
    if (b >= 27 && b <= 31) return at(i) + "code " + std::to_string(b);
    if (b < 16) {
      if (pendingForeground || pendingBackground) return at(i) + "foreground code not first";
      pendingForeground = true;
      foregroundBefore = foreground;
      foreground = b;
      last.any = false;
      continue;
    }
    if (b < 24) {
      if (pendingBackground) return at(i) + "two background codes";
      pendingBackground = true;
      backgroundBefore = background;
      background = b - 16;
      last.any = false;
      continue;
    }
    if (b == 24) {
      if (pendingForeground || pendingBackground) return at(i) + "colour code before a row end";
      if (last.any && last.ch == ' ' && last.background == 0) return at(i) + "trailing blank";
      ++rows;
      last.any = false;
      continue;
    }
    std::uint8_t ch = b;
    std::size_t count = 1;
    bool run = false;
    if (b == 25 || b == 26) {
      if (i + (b == 25 ? 1 : 2) >= s.size()) return at(i) + "run cut off by the end";
      count = s[i + 1] + 1u;
      ch = b == 25 ? ' ' : s[i + 2];
      run = true;
      if (b == 26 && ch == ' ') return at(i) + "blanks as code 26";
      if (b == 25 && count < 3) return at(i) + "fewer than three blanks as code 25";
      if (b == 26 && ch >= 32 && count < 4) return at(i) + "fewer than four as code 26";
    }
    const bool blank = ch == ' ';
    if (pendingForeground && blank) return at(i) + "foreground code before a blank";
    if (pendingForeground && foreground == foregroundBefore) return at(i) + "needless foreground";
    if (pendingBackground && background == backgroundBefore) return at(i) + "needless background";
    if (last.any && last.ch == ch) {
      if (last.run && last.count < 256) return at(i) + "run split in two";
      if (!last.run && run) return at(i) + "literals before a run of the same";
      if (!run && last.literals + 1 >= (blank ? 3u : 4u)) return at(i) + "run stored as literals";
    }
    const std::size_t literals = (last.any && last.ch == ch && !last.run) ? last.literals : 0;
    last = {true, ch, run, count, run ? 0 : literals + 1, background};
    pendingForeground = false;
    pendingBackground = false;
    i += run ? (b == 25 ? 1 : 2) : 0;
  }
  if (pendingForeground || pendingBackground) return "colour code at the end";
  if (rows != 50) return std::to_string(rows) + " codes 24, not 50";
  if (s.back() != 24) return "does not end with code 24";
  return {};
}

}  // namespace stream_checks
