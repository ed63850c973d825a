// The authored screen files (screen/images/*.screen) and their crunched streams.
//
// A screen file is UTF-8 text: optional '#' comment lines, then "[chars]" and exactly 50 lines
// of code page 437 glyphs (up to 80 a line), then "[colours]" and exactly 50 lines of colour
// letters aligned under the characters, then an optional "[legend]" of lines "x 7F" that give a
// letter an attribute byte. Colour letters: '0'-'9' and 'A'-'F' a foreground on black; '.',
// a blank or a missing letter only under a blank cell (black background, any foreground); any
// other letter from the legend. "{NAME}" in a [chars] line is replaced by the value of the build
// setting NAME, in the colour of the placeholder's first cell.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int ScreenFileRows = 50;
inline constexpr int ScreenFileColumns = 80;

struct ScreenCell {
  std::uint8_t ch;         // code page 437
  std::uint8_t attribute;  // for a blank (32) only the background counts
};

// The cells a screen stores, row by row from row 1; each row ends at its last cell that is
// not a blank on black (trailing blanks are never stored).
struct AuthoredScreen {
  std::array<std::vector<ScreenCell>, ScreenFileRows> rows;
};

struct BuildSetting {
  std::string name;
  std::string value;  // UTF-8
};

// Reads a screen file. Returns an empty string on success, else "line N: what is wrong" (or
// just the message when it concerns the whole file).
std::string ParseScreenFile(std::string_view text, std::span<const BuildSetting> settings,
                            AuthoredScreen& screen);

// The crunched stream of a screen, written in the habits of the stored screens: a foreground
// code and background 0 first, each of the 50 rows ended by code 24, runs of three or more
// blanks as code 25, of four or more equal characters (and every character below 32) as code
// 26, colour codes only right before a cell that needs them, never codes 27 to 31.
std::vector<std::uint8_t> EncodeScreen(const AuthoredScreen& screen);
