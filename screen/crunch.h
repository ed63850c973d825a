// Crunched screen images: the compact byte stream every stored screen is kept in, and its
// decoder.
#pragma once

#include <cstdint>
#include <span>

// Stream codes below the literals (32 to 255): 0 to 15 set the foreground, 16 to 23 the
// background, then these; 28 to 31 do nothing.
inline constexpr std::uint8_t CodeFirstBackground = 16;
inline constexpr std::uint8_t CodeNextRow = 24;
inline constexpr std::uint8_t CodeBlankRun = 25;
inline constexpr std::uint8_t CodeCharRun = 26;
inline constexpr std::uint8_t CodeBlinkToggle = 27;
inline constexpr std::uint8_t FirstLiteral = 32;

struct CrunchedImage {
  const std::uint8_t* bytes;
  std::uint16_t length;
};

// Decodes a stream straight into the cell buffer, the cell at destination.data() being column 1
// of the first row. Cells past the end of destination are never written.
void DrawCrunchedImage(const std::uint8_t* stream, std::span<std::uint8_t> destination,
                       std::uint16_t length);
