// The crunched image format
// -------------------------
// A crunched image is a byte stream with no header and no end code; its 16-bit length travels
// with it. Each byte is a literal character or a code:
//
//   0 to 15    set the foreground: attribute bits 0-3 become the value (1 byte)
//   16 to 23   set the background: attribute bits 4-6 become the value minus 16 (1 byte)
//   24         next row: the row start moves on by 160 bytes (80 cells) and the output cell
//              goes to the new row start (1 byte)
//   25 n       n + 1 blanks (character 32) in the current attribute (2 bytes)
//   26 n c     n + 1 copies of character c, written literally whatever its value, in the
//              current attribute (3 bytes); the only way to write characters 0 to 31
//   27         invert the blink bit (bit 7) of the attribute (1 byte)
//   28 to 31   no effect (1 byte)
//   32 to 255  write this character in the current attribute (1 byte)
//
// Writing a character stores the character byte, then the attribute byte, into the output cell
// and moves the output cell on by one. The attribute starts at 0 (black on black); the output
// cell and the row start start at the destination. Nothing stops a row at column 80: a long row
// runs on into the next screen row while the row start stays, so the next code 24 goes to
// column 1 of the row after the row start. Cells the stream does not reach keep their contents.
// A code 25 or 26 whose operands do not all lie within the length ends the decoding, and its
// run is not written.
//
// The stored screens follow stricter habits (the screen encoder writes them so): every one of
// the 50 rows ends with code 24, the stream starts with a foreground code and then background
// 0, three or more blanks are a code 25, four or more equal characters (and every character
// below 32) a code 26, a colour code stands only right before a cell that needs it (never a
// foreground code before a blank), trailing blanks are not stored, and codes 27 to 31 are not
// used.
//
// The decoder never writes outside the destination span, whatever the stream holds: a cell
// that would lie past its end is skipped.
#include "screen/crunch.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr std::size_t CellBytes = 2;
constexpr std::size_t RowBytes = 160;

// Writes count cells of ch from byte offset `at`, as many as fit into the destination; returns
// the offset after the last cell, as if all had been written.
std::size_t WriteCells(std::span<std::uint8_t> destination, std::size_t at, std::size_t count,
                       std::uint8_t ch, std::uint8_t attribute) {
  std::size_t fitting = 0;
  if (at < destination.size()) fitting = std::min(count, (destination.size() - at) / CellBytes);
  std::uint8_t* cell = destination.data() + at;
  for (std::size_t i = 0; i < fitting; ++i) {
    cell[0] = ch;
    cell[1] = attribute;
    cell += CellBytes;
  }
  return at + count * CellBytes;
}

}  // namespace

void DrawCrunchedImage(const std::uint8_t* stream, std::span<std::uint8_t> destination,
                       std::uint16_t length) {
  std::uint8_t attribute = 0;
  std::size_t output = 0;    // byte offset of the output cell in the destination
  std::size_t rowStart = 0;  // byte offset of the current row's first cell
  std::size_t next = 0;      // index of the next stream byte
  while (next < length) {
    const std::uint8_t code = stream[next];
    const std::size_t left = length - next;
    if (code >= FirstLiteral) {
      output = WriteCells(destination, output, 1, code, attribute);
      next += 1;
    } else if (code < CodeFirstBackground) {
      attribute = static_cast<std::uint8_t>((attribute & 0xF0) | code);
      next += 1;
    } else if (code < CodeNextRow) {
      attribute =
          static_cast<std::uint8_t>((attribute & 0x8F) | ((code - CodeFirstBackground) << 4));
      next += 1;
    } else if (code == CodeNextRow) {
      rowStart += RowBytes;
      output = rowStart;
      next += 1;
    } else if (code == CodeBlankRun) {
      if (left < 2) return;
      output = WriteCells(destination, output, stream[next + 1] + 1u, ' ', attribute);
      next += 2;
    } else if (code == CodeCharRun) {
      if (left < 3) return;
      output = WriteCells(destination, output, stream[next + 1] + 1u, stream[next + 2], attribute);
      next += 3;
    } else if (code == CodeBlinkToggle) {
      attribute ^= 0x80;
      next += 1;
    } else {
      next += 1;
    }
  }
}
