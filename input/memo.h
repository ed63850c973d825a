// Word-wrapping comment blocks: several screen lines typed as one long line, each stored in its
// own field.
#pragma once

#include <cstdint>
#include <span>

#include "input/short_string.h"

struct MemoLayout {
  std::uint8_t firstColumn;  // C1: column of the first line's first cell
  std::uint8_t firstRow;     // R1
  std::uint8_t firstWidth;   // W1
  std::uint8_t laterColumn;  // C2: first column of every later line
  std::uint8_t laterWidth;   // W2
  std::uint8_t lineCount;    // N
  bool emptyEnterIgnoredOnEveryLine;  // else only on the first line
};

// The seven blocks of the questionnaire.
extern const MemoLayout PhreakingCommentsBlock;
extern const MemoLayout CardingCommentsBlock;
extern const MemoLayout HackingCommentsBlock;
extern const MemoLayout LiteratureDescriptionBlock;
extern const MemoLayout LiteratureCommentsBlock;
extern const MemoLayout ArtCommentsBlock;
extern const MemoLayout FinalCommentsBlock;

// Reads a whole block; line k is stored in lines[k - 1] as it is completed.
void ReadMemoBlock(const MemoLayout& layout, std::span<const ShortStringRef> lines);
