// Turns the bytes a terminal sends for a key press into the PC's key codes: one byte for a
// character key, or 0 followed by the second code for a key without a character.
//
// The decoder is a pure function of the bytes waiting so far. It answers one of:
//   Complete  the first `length` bytes are one key, giving `count` codes;
//   NeedMore  the bytes so far begin a longer sequence (an escape sequence or a UTF-8
//             character) that has not arrived in full;
//   NotAKey   the first `length` bytes form something that is no key (an unknown or broken
//             escape sequence, a bracketed-paste marker, a reply to a query, a stray byte) and
//             are to be dropped.
// The caller owns the escape timeout: once a short while has passed with nothing more
// arriving, it asks again with `noMoreBytes` set, and a lone Escape then becomes code 27.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

enum class KeyStatus : std::uint8_t { Complete, NeedMore, NotAKey };

struct DecodedKey {
  KeyStatus status;
  std::uint16_t length;  // bytes taken (Complete and NotAKey)
  std::uint8_t count;    // codes in `codes` (Complete only): 1, or 2 for an extended key
  std::array<std::uint8_t, 2> codes;
};

// Second codes of the extended keys.
inline constexpr std::uint8_t ScanF1 = 59;
inline constexpr std::uint8_t ScanF10 = 68;
inline constexpr std::uint8_t ScanHome = 71;
inline constexpr std::uint8_t ScanUp = 72;
inline constexpr std::uint8_t ScanPageUp = 73;
inline constexpr std::uint8_t ScanLeft = 75;
inline constexpr std::uint8_t ScanRight = 77;
inline constexpr std::uint8_t ScanEnd = 79;
inline constexpr std::uint8_t ScanDown = 80;
inline constexpr std::uint8_t ScanPageDown = 81;
inline constexpr std::uint8_t ScanInsert = 82;
inline constexpr std::uint8_t ScanDelete = 83;

// Longest escape sequence or terminal reply the decoder waits for; anything longer is dropped.
inline constexpr std::size_t MaxSequenceBytes = 256;

// Decodes the key at the start of `bytes` (which must not be empty).
DecodedKey DecodeKey(std::span<const std::uint8_t> bytes, bool noMoreBytes);
