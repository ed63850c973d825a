// The line editor: edits one single-line field in place on the screen, one key per call.
#pragma once

#include <array>
#include <cstdint>

struct EditState {
  std::uint8_t cursorPos;   // position in text (from 1) of the cell under the cursor
  std::uint8_t maxLength;   // the most characters the field may hold
  std::uint8_t endPos;      // one past the last character; 1 for an empty field
  std::uint8_t column;      // screen column (from 1) of the cursor cell
  std::uint8_t row;         // screen row (from 1) of the field
  std::array<std::uint8_t, 256> text;  // text[1] to text[255]; text[0] is unused
  std::uint8_t insertMode;  // 0 overwrite, anything else insert
};

// Reads one key, applies it to the state and the screen, and returns its code (the second
// code of an extended key). The same value is left in LastKey.
std::uint8_t EditKey(EditState& state);
std::uint8_t LastKey();
