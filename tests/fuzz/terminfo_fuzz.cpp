// Any bytes as a compiled terminfo entry. What an entry gives stays within its arrays: key
// strings of 1 to 15 bytes that the decoder can tell from typing, control strings within their
// 31 bytes, a colour count of 0 or more.
#include <cstddef>
#include <cstdint>
#include <span>

#include "terminal/capabilities.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  TerminfoEntry entry;
  if (!ParseTerminfo(std::span(bytes, size), entry)) return 0;
  FuzzCheck(entry.colours >= 0 && entry.colours <= (1 << 24), "colours within 0..2^24");
  FuzzCheck(entry.keys.count <= entry.keys.keys.size(), "keys within the table");
  for (std::size_t i = 0; i < entry.keys.count; ++i) {
    const TerminalKey& key = entry.keys.keys[i];
    FuzzCheck(key.length >= 1 && key.length <= TerminalKeyBytes, "a key string of 1 to 15 bytes");
    FuzzCheck(key.length > 1 || key.bytes[0] == 8 || key.bytes[0] == 127,
              "a single-byte key string is Backspace or Delete");
  }
  FuzzCheck(entry.keypadOn.length <= entry.keypadOn.text.size(), "keypad on within 31 bytes");
  FuzzCheck(entry.keypadOff.length <= entry.keypadOff.text.size(), "keypad off within 31 bytes");
  return 0;
}
