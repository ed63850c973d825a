// Shared set-up for the field input tests: an 80x50 screen covered with a recognisable
// pattern, key scripts with extended keys, and compact views of cells and colours.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "screen/console.h"
#include "screen/keys.h"
#include "screen/test_backend.h"

namespace input_test {

// Thrown from the back end when a reader waits for a key that the test did not script.
struct OutOfKeys {};

// Extended keys as the keyboard delivers them: 0, then the second code.
inline std::string Ext(std::uint8_t code) {
  return std::string{'\0', static_cast<char>(code)};
}
inline const std::string Home = Ext(ScanHome);
inline const std::string Left = Ext(ScanLeft);
inline const std::string Right = Ext(ScanRight);
inline const std::string End = Ext(ScanEnd);
inline const std::string Ins = Ext(ScanInsert);
inline const std::string Del = Ext(ScanDelete);
inline const std::string F1 = Ext(ScanF1);
inline constexpr std::string_view Bs = "\b";
inline constexpr std::string_view Enter = "\r";
inline constexpr std::string_view Esc = "\x1b";

// Page-image stand-in: every cell '.' in light grey on blue.
inline constexpr std::uint8_t PatternChar = '.';
inline constexpr std::uint8_t PatternAttribute = 0x17;

// One letter per attribute, so a row of colours reads as a string: c/C cyan and light cyan on
// blue (typed characters over the page's background), k/K the same on black (blanks that reset
// the background), '.' the untouched pattern, '?' anything else.
inline char AttributeLetter(std::uint8_t attribute) {
  switch (attribute) {
    case 0x13:
      return 'c';
    case 0x1B:
      return 'C';
    case 0x03:
      return 'k';
    case 0x0B:
      return 'K';
    case PatternAttribute:
      return '.';
    default:
      return '?';
  }
}

inline std::string Colours(int column, int row, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s.push_back(AttributeLetter(CellAttribute(column + i, row)));
  return s;
}

// Number of keystrokes in a script (an extended key counts once).
inline int Keystrokes(std::string_view keys) {
  int n = 0;
  for (std::size_t i = 0; i < keys.size(); ++i, ++n) {
    if (keys[i] == '\0') ++i;
  }
  return n;
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.onOutOfKeys = [] { throw OutOfKeys{}; };
    ConsoleStart(backend);
    SetTextMode(TextMode::Text80x50);
    FillPattern();
    // Colours a page leaves in force: light grey on blue.
    SetForeground(7);
    SetBackground(1);
  }

  static void FillPattern() {
    auto cells = TextCells();
    for (std::size_t i = 0; i < cells.size(); i += 2) {
      cells[i] = PatternChar;
      cells[i + 1] = PatternAttribute;
    }
  }

  // Scripts keys so that every keystroke arrives on its own (the screen is shown before each).
  void TypeOneByOne(std::string_view keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ++keyTime;
      if (keys[i] == '\0' && i + 1 < keys.size()) {
        backend.AddKeys(keyTime, keys.substr(i, 2));
        ++i;
      } else {
        backend.AddKeys(keyTime, keys.substr(i, 1));
      }
    }
  }

  TestBackend backend;
  std::uint64_t keyTime = 0;
};

}  // namespace input_test
