// The PC's key codes, as GetKey hands them over: one byte for a key with a character, or 0
// and then the key's second (scan) code for a key without one. Every back end turns what its
// keyboard sends into these codes, and the readers above the console act on them.
#pragma once

#include <cstdint>

// Codes of keys with a character that the editor acts on.
inline constexpr std::uint8_t KeyBackspace = 8;
inline constexpr std::uint8_t KeyEnter = 13;
inline constexpr std::uint8_t KeyEscape = 27;

// Second codes of the keys without a character. F1 to F10 follow each other.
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
