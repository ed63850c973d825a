// Crunched screen images: the compact byte stream every stored screen is kept in, and its
// decoder.
#pragma once

#include <cstdint>
#include <span>

struct CrunchedImage {
  const std::uint8_t* bytes;
  std::uint16_t length;
};

// Decodes a stream straight into the cell buffer, the cell at destination.data() being column 1
// of the first row. Cells past the end of destination are never written.
void DrawCrunchedImage(const std::uint8_t* stream, std::span<std::uint8_t> destination,
                       std::uint16_t length);
