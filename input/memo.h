// Word-wrapping comment blocks: several screen lines typed as one long line, each stored in its
// own field.
#pragma once

#include <cstdint>
#include <span>

#include "input/short_string.h"

// Where a block stands and how Enter may end it; the questionnaire's blocks are laid out with
// their pages (form/memo_blocks.h).
struct MemoLayout {
  std::uint8_t firstColumn;           // C1: column of the first line's first cell
  std::uint8_t firstRow;              // R1: row of the first line; line k lies on R1 + k - 1
  std::uint8_t firstWidth;            // W1: characters on the first line
  std::uint8_t laterColumn;           // C2: first column of every later line
  std::uint8_t laterWidth;            // W2: characters on every later line
  std::uint8_t lineCount;             // N
  bool emptyEnterIgnoredOnEveryLine;  // else Enter on an empty line is ignored on line 1 only
};

// Reads a whole block, starting on its first cell; line k is stored in lines[k - 1] as it is
// completed, and lines never reached are left as they were. A full line breaks at its
// rightmost blank and the word after it moves to the next line; a full line without any blank
// is kept whole and typing goes on at the start of the next line.
void ReadMemoBlock(const MemoLayout& layout, std::span<const ShortStringRef> lines);
