// Turns the bytes a terminal sends for a key press into the PC's key codes: one byte for a
// character key, or 0 followed by the second code for a key without a character.
//
// The decoder is a pure function of the bytes waiting so far, the key strings of the
// terminal's own description (KeyTable, looked at before the built-in sequences) and where the
// last call left off (DecoderState). It answers one of:
//   Complete  the first `length` bytes are one key, giving `count` codes;
//   NeedMore  the bytes so far begin a longer sequence (an escape sequence or a UTF-8
//             character) that has not arrived in full;
//   NotAKey   the first `length` bytes form something that is no key (an unknown or broken
//             escape sequence, a mouse report, a bracketed-paste marker, a reply to a query, a
//             stray byte) and are to be dropped.
// A string (OSC, DCS, APC, PM, SOS) or control sequence is held until its end, up to
// MaxSequenceBytes; past that the bytes held are dropped and `next` says that the bytes still
// to come belong to it, so the rest is dropped as it arrives, however long it is.
// The caller owns the escape timeout: once a short while has passed with nothing more
// arriving, it asks again with `noMoreBytes` set, and a lone Escape then becomes code 27.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "screen/keys.h"

enum class KeyStatus : std::uint8_t { Complete, NeedMore, NotAKey };

// Where the bytes handed to the decoder begin: at a key, or inside an over-long string or
// control sequence whose rest is being dropped.
enum class DecoderState : std::uint8_t { Ground, InString, InSequence };

struct DecodedKey {
  KeyStatus status;
  std::uint16_t length;  // bytes taken (Complete and NotAKey)
  std::uint8_t count;    // codes in `codes` (Complete only): 1, or 2 for an extended key
  std::array<std::uint8_t, 2> codes;
  DecoderState next = DecoderState::Ground;  // where the bytes after `length` begin
};

// Longest escape sequence or terminal reply the decoder holds; the rest of a longer one is
// dropped as it comes.
inline constexpr std::size_t MaxSequenceBytes = 256;

// Longest key string taken from the terminal's description.
inline constexpr std::size_t TerminalKeyBytes = 15;

// A key string of the terminal's description and the key it stands for.
struct TerminalKey {
  std::array<std::uint8_t, TerminalKeyBytes> bytes{};
  std::uint8_t length = 0;
  std::uint8_t code = 0;  // the character's code, or 0 for an extended key
  std::uint8_t scan = 0;  // the second code of an extended key
};

// The key strings of the terminal's description, in the order they were added: of two equal
// strings the first one counts.
struct KeyTable {
  std::array<TerminalKey, 24> keys{};
  std::size_t count = 0;
};

// Adds the string of a key (the character `code`, or code 0 and `scan` for an extended key).
// A string that could not be told from typing is left out: an empty or over-long one, one that
// begins with a character, a single control byte other than Backspace (8) and Delete (127), so
// that Enter, Tab, Escape and the Ctrl keys stay what they are, and ESC with only the
// introducer of a sequence or string after it.
void AddTerminalKey(KeyTable& table, std::span<const std::uint8_t> bytes, std::uint8_t code,
                    std::uint8_t scan);

// Decodes the key at the start of `bytes` (which must not be empty).
DecodedKey DecodeKey(std::span<const std::uint8_t> bytes, const KeyTable& table, bool noMoreBytes,
                     DecoderState state = DecoderState::Ground);
