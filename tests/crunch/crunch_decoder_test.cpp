/*
 * Pins down how DrawCrunchedImage turns a byte stream into character and attribute pairs, 80 cells
 * to a row. A table pairs short streams with the cells they must write, further tests move or clip
 * the destination, and random streams are compared with a second, simpler decoder. Screens start
 * filled with a marker cell and the expected screen starts from the same fill, so the comparisons
 * catch stray writes as well as missing ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "screen/console.h"
#include "screen/crunch.h"

namespace {

constexpr std::size_t Cells = TextCellBytes / 2;

// What a buffer holds before a draw: every cell distinct from anything a stream writes here.
constexpr std::uint8_t OldChar = 0xB1;
constexpr std::uint8_t OldAttribute = 0x5E;

// Cells a stream is expected to write: `text` from cell `first` on (linear, 0 = top left).
struct Written {
  // Text runs on over row ends: cell 80 is column one of the second row, cell 240 that of the
  // fourth.
  std::size_t first;
  std::string text;
  std::uint8_t attribute;
};

struct DecodeCase {
  const char* name;
  std::vector<std::uint8_t> stream;
  std::uint16_t length;  // may be shorter than the stream
  std::vector<Written> written;
};

std::vector<std::uint8_t> OldScreen(std::size_t bytes) {
  std::vector<std::uint8_t> cells(bytes);
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    cells[i] = OldChar;
    cells[i + 1] = OldAttribute;
  }
  return cells;
}

std::string Repeat(std::size_t n, char c) {
  return std::string(n, c);
}

std::uint16_t Len(std::size_t n) {
  return static_cast<std::uint16_t>(n);
}

// The attribute carries over from cell to cell. In the blink case 12 gives 0x0C, 27 makes it 0x8C
// and 20 sets background 4, so 'a' gets 0xCC. The next 27 gives 0x4C for 'b', another 27 and a 9
// give 0xC9 for 'c', and 18 changes only the background, giving 0xA9.
std::vector<DecodeCase> Cases() {
  // A run writes one cell more than its count. 255 gives 256 blanks, three full rows and 16 cells
  // of the fourth, and the E follows in cell 256.
  const std::vector<std::uint8_t> row256 = {7, 25, 255, 'E'};
  // 99 gives 100 characters, 20 of them in the second row. Code 24 counts from the start of the
  // row the stream is on, not from where the run ended, so r and s land in cells 80 and 81 and
  // cells 82 to 99 keep the spill.
  const std::vector<std::uint8_t> longRow = {2, 26, 99, '#', 24, 'r', 's'};
  return {
      {"EmptyStreamDrawsNothing", {'A'}, 0, {}},
      {"CharactersBeforeAnyColourAreBlackOnBlack", {'A', 'B'}, 2, {{0, "AB", 0x00}}},
      {"ForegroundAndBackgroundCodesSetTheirBits",
       {4, 'x', 17, 'y', 15, 'z', 23, 'w'},
       8,
       {{0, "x", 0x04}, {1, "y", 0x14}, {2, "z", 0x1F}, {3, "w", 0x7F}}},
      {"NextRowGoesToColumnOneOfTheFollowingRow",
       {'a', 'b', 24, 'c', 24, 24, 'd'},
       7,
       {{0, "ab", 0}, {80, "c", 0}, {240, "d", 0}}},
      {"RunCountZeroWritesOneCell", {3, 25, 0, 26, 0, 'Q'}, 6, {{0, " ", 0x03}, {1, "Q", 0x03}}},
      {"RunCount255Writes256CellsAcrossRowEnds",
       row256,
       Len(row256.size()),
       {{0, Repeat(256, ' '), 0x07}, {256, "E", 0x07}}},
      {"AfterALongRowTheNextRowOverwritesTheSpill",
       longRow,
       Len(longRow.size()),
       {{0, Repeat(80, '#'), 0x02}, {80, "rs", 0x02}, {82, Repeat(18, '#'), 0x02}}},
      {"BlinkToggleInvertsBitSevenAndKeepsIt",
       {12, 27, 20, 'a', 27, 'b', 27, 9, 'c', 18, 'd'},
       11,
       {{0, "a", 0xCC}, {1, "b", 0x4C}, {2, "c", 0xC9}, {3, "d", 0xA9}}},
      {"Codes28To31TakeOneByteAndChangeNothing", {5, 28, 29, 30, 31, 'k'}, 6, {{0, "k", 0x05}}},
      {"CharacterRunWritesCharactersBelow32Literally",
       {1, 26, 0, 31, 26, 2, 24, 26, 0, 25},
       10,
       {{0, "\x1F", 0x01}, {1, "\x18\x18\x18", 0x01}, {4, "\x19", 0x01}}},
      {"BlankRunWithoutItsCountIsNotWritten", {'a', 25}, 2, {{0, "a", 0}}},
      {"CharacterRunWithoutItsCharacterIsNotWritten", {'a', 26, 3, 'x'}, 3, {{0, "a", 0}}},
      {"StreamEndingRightAfterABlankRunWritesTheRun",
       {6, 25, 4, 'z'},
       3,
       {{0, Repeat(5, ' '), 0x06}}},
      {"BytesAtOrPastTheLengthAreNotRead", {'a', 'b', 'c'}, 1, {{0, "a", 0}}},
      {"CellsTheStreamSkipsKeepWhatTheyHeld",
       {24, 25, 1, 9, 'X', 24, 24, 'Y'},
       8,
       {{80, "  ", 0x00}, {82, "X", 0x09}, {240, "Y", 0x09}}},
  };
}

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, WritesExactlyTheExpectedCells) {
  const DecodeCase& c = GetParam();
  std::vector<std::uint8_t> expected = OldScreen(TextCellBytes);
  for (const Written& w : c.written) {
    for (std::size_t i = 0; i < w.text.size(); ++i) {
      expected[(w.first + i) * 2] = static_cast<std::uint8_t>(w.text[i]);
      expected[(w.first + i) * 2 + 1] = w.attribute;
    }
  }
  std::vector<std::uint8_t> cells = OldScreen(TextCellBytes);
  DrawCrunchedImage(c.stream.data(), cells, c.length);
  for (std::size_t cell = 0; cell < Cells; ++cell) {
    ASSERT_EQ(cells[cell * 2], expected[cell * 2]) << "character of cell " << cell;
    ASSERT_EQ(cells[cell * 2 + 1], expected[cell * 2 + 1]) << "attribute of cell " << cell;
  }
}

// The case names become parts of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Decoder, DecodeTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decoder, DestinationIsColumnOneOfTheFirstRow) {
  std::vector<std::uint8_t> cells = OldScreen(TextCellBytes);
  const std::uint8_t stream[] = {10, 'p', 24, 'q'};
  // The destination starts at cell 85, the sixth column of the second row. Code 24 steps 80 cells
  // from there to cell 165, so rows are measured from the destination and not from the screen's
  // left edge.
  DrawCrunchedImage(stream, std::span(cells).subspan(2 * 85), 4);
  EXPECT_EQ(cells[2 * 85], 'p');
  EXPECT_EQ(cells[2 * 165], 'q');
  EXPECT_EQ(cells[2 * 165 + 1], 0x0A);
  EXPECT_EQ(cells[2 * 84], OldChar);
}

// Destinations that end inside a run, inside a cell (odd size) or before the row a code 24
// reaches: the cells that fit are written, not one byte more.
TEST(Decoder, NeverWritesPastTheEndOfTheDestination) {
  struct Clip {
    std::vector<std::uint8_t> stream;
    std::size_t destinationBytes;
    std::size_t cellsWritten;
  };
  // The run {26, 9, 'w'} asks for ten cells: six bytes hold three, five bytes hold two and the odd
  // byte stays as it was. In 160 bytes, exactly one row, the 'b' after code 24 would be cell 80,
  // the first one outside.
  const std::vector<Clip> clips = {
      {{26, 9, 'w'}, 6, 3},       {{26, 9, 'w'}, 5, 2},     {{25, 255}, 100, 50},
      {{24, 24, 'a', 'b'}, 4, 0}, {{'a', 24, 'b'}, 160, 1}, {{'a', 'b'}, 1, 0},
  };
  for (const Clip& clip : clips) {
    std::vector<std::uint8_t> buffer = OldScreen(256);
    DrawCrunchedImage(clip.stream.data(), std::span(buffer).first(clip.destinationBytes),
                      Len(clip.stream.size()));
    for (std::size_t i = 0; i < buffer.size(); i += 2) {
      // The buffer is longer than any of the destinations, so its tail shows a write beyond the
      // end.
      const bool written = i / 2 < clip.cellsWritten;
      EXPECT_EQ(buffer[i] != OldChar, written)
          << "destination " << clip.destinationBytes << " bytes, cell " << i / 2;
    }
  }
}

// A plain decoder into an unbounded cell list, for comparison with the real one.
std::vector<std::uint8_t> ReferenceDecode(const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> cells = OldScreen(TextCellBytes);
  std::uint8_t attribute = 0;
  std::size_t cell = 0;
  // Moves only with code 24. A run that crosses a row end leaves it alone, which is how a
  // following code 24 can land on the spill.
  std::size_t rowStart = 0;
  auto put = [&](std::uint8_t ch) {
    // Grows instead of clipping, so this decoder needs no knowledge of the destination's size.
    if (cells.size() < (cell + 1) * 2) cells.resize((cell + 1) * 2);
    cells[cell * 2] = ch;
    cells[cell * 2 + 1] = attribute;
    ++cell;
  };
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const std::uint8_t b = stream[i];
    if (b < 16) {
      attribute = static_cast<std::uint8_t>((attribute & 0xF0) | b);
    } else if (b < 24) {
      // 0x8F keeps the blink bit and the foreground; 16 to 23 become 0 to 7 in bits 4 to 6.
      attribute = static_cast<std::uint8_t>((attribute & 0x8F) | ((b - 16) << 4));
    } else if (b == 24) {
      rowStart += 80;
      cell = rowStart;
    } else if (b == 25) {
      // A run whose count is cut off ends the decoding with nothing written.
      if (i + 1 >= stream.size()) break;
      for (int k = 0; k <= stream[i + 1]; ++k) put(' ');
      i += 1;
    } else if (b == 26) {
      if (i + 2 >= stream.size()) break;
      for (int k = 0; k <= stream[i + 1]; ++k) put(stream[i + 2]);
      // Steps over the count and the character, so that a repeated character such as 24 is not
      // read again as a code.
      i += 2;
    } else if (b == 27) {
      attribute ^= 0x80;
    } else if (b >= 32) {
      put(b);
    }
  }
  return cells;
}

// Random streams, rich in codes 24 to 26 with large counts so that many of them run off the
// end, drawn at random destinations inside a buffer fenced by guard bytes. The guards never
// change, and the cells inside match a plain decoder.
TEST(Decoder, RandomStreamsNeverTouchBytesOutsideTheCellBuffer) {
  // The seed is fixed, so a failing round fails again in the next run.
  std::mt19937 random(20240611);
  constexpr std::size_t Guard = 256;
  constexpr std::uint8_t GuardByte = 0xA5;
  for (int round = 0; round < 3000; ++round) {
    const std::size_t length = random() % 1200;
    std::vector<std::uint8_t> stream(length);
    for (auto& b : stream) {
      const unsigned pick = random() % 8;
      // Three in eight bytes are 24 to 31 and two in eight are 200 to 255, which as counts give
      // runs of 201 to 256 cells. The rest take any value.
      b = pick < 3   ? static_cast<std::uint8_t>(24 + random() % 8)
          : pick < 5 ? static_cast<std::uint8_t>(200 + random() % 56)
                     : static_cast<std::uint8_t>(random());
    }
    std::vector<std::uint8_t> buffer(Guard + TextCellBytes + Guard, GuardByte);
    std::vector<std::uint8_t> screen = OldScreen(TextCellBytes);
    std::copy(screen.begin(), screen.end(), buffer.begin() + Guard);
    // Even, so the destination starts on a cell, and at most the last cell's offset, so there is
    // room for at least one.
    const std::size_t offset = 2 * (random() % Cells);
    std::span<std::uint8_t> destination =
        std::span(buffer).subspan(Guard + offset, TextCellBytes - offset);

    DrawCrunchedImage(stream.data(), destination, Len(length));

    for (std::size_t i = 0; i < Guard; ++i) {
      ASSERT_EQ(buffer[i], GuardByte) << "round " << round << ", byte " << i << " before";
      ASSERT_EQ(buffer[Guard + TextCellBytes + i], GuardByte)
          << "round " << round << ", byte " << i << " after";
    }
    // The part of the screen in front of the destination has to keep its old cells as well.
    for (std::size_t i = 0; i < offset; ++i) {
      ASSERT_EQ(buffer[Guard + i], screen[i]) << "round " << round << ", byte " << i;
    }
    const std::vector<std::uint8_t> reference = ReferenceDecode(stream);
    // The reference begins as a whole screen, so it is never shorter than the destination. What it
    // holds beyond that size is what the real decoder had to drop.
    for (std::size_t i = 0; i < destination.size(); ++i) {
      ASSERT_EQ(destination[i], reference[i]) << "round " << round << ", byte " << i;
    }
  }
}

}  // namespace
