// The line editor: edits one single-line field in place on the screen, one key per call.
//
// The field's characters live in EditState.text, counted from 1; the screen mirrors every
// change at once. Character i of the field is shown at column `column - cursorPos + i` of
// `row`, so the field's first column never moves while it is edited. Every call keeps
// 1 <= cursorPos <= endPos <= maxLength + 1 (maxLength at most 254, so endPos fits a byte).
#pragma once

#include <array>
#include <cstdint>

#include "screen/keys.h"

struct EditState {
  std::uint8_t cursorPos;              // position in text (from 1) of the cell under the cursor
  std::uint8_t maxLength;              // the most characters the field may hold
  std::uint8_t endPos;                 // one past the last character; 1 for an empty field
  std::uint8_t column;                 // screen column (from 1) of the cursor cell
  std::uint8_t row;                    // screen row (from 1) of the field
  std::array<std::uint8_t, 256> text;  // text[1] to text[255]; text[0] is unused
  std::uint8_t insertMode;             // 0 overwrite, anything else insert
};

// The longest field the editor can hold: endPos must still fit in a byte.
inline constexpr std::uint8_t MaxFieldLength = 254;

// Colours of typed characters: capitals and digits, everything else.
inline constexpr std::uint8_t TypedBrightColour = 11;  // light cyan
inline constexpr std::uint8_t TypedColour = 3;         // cyan

// Reads one key, applies it to the state and the screen, and returns its code (the second
// code of an extended key). The same value is left in LastKey.
std::uint8_t EditKey(EditState& state);
// The code the most recent EditKey call read.
std::uint8_t LastKey();
