/*
 * Translates typed keys by consuming the input from its front until none is left. Carriage returns
 * are replaced first, for both key sets. One set then copies bytes through, while the other tries
 * a table of whole sequences and falls back to decoding one character into its code page byte.
 * Nothing is kept between calls, so a sequence must arrive whole in one call to be matched.
 */
#include "tests/harness/caller_keys.h"

#include <array>
#include <utility>

#include "screen/cp437.h"

namespace {

struct KeyMapping {
  std::string_view xterm;
  std::string_view bbs;
};

// The editing keys in both of xterm's cursor-key modes and in their VT220 forms.
constexpr std::array<KeyMapping, 19> BbsKeys = {{
    {"\x1b[A", "\x1b[A"},  {"\x1b[B", "\x1b[B"},  {"\x1b[C", "\x1b[C"},  {"\x1b[D", "\x1b[D"},
    {"\x1bOA", "\x1b[A"},  {"\x1bOB", "\x1b[B"},  {"\x1bOC", "\x1b[C"},  {"\x1bOD", "\x1b[D"},
    {"\x1b[H", "\x1b[H"},  {"\x1bOH", "\x1b[H"},  {"\x1b[1~", "\x1b[H"}, {"\x1b[F", "\x1b[K"},
    {"\x1bOF", "\x1b[K"},  {"\x1b[4~", "\x1b[K"}, {"\x1b[2~", "\x1b[@"}, {"\x1b[3~", "\x7f"},
    {"\x1b[5~", "\x1b[V"}, {"\x1b[6~", "\x1b[U"}, {"\x7f", "\x08"},
}};

// The character at the start of UTF-8 text and its length in bytes (1 for a stray byte).
std::pair<char32_t, std::size_t> FirstCharacter(std::string_view text) {
  // The text must not be empty. For C3 A9 the length is 2, the lead masked with 0x7F >> 2 = 0x1F
  // gives 3, and (3 << 6) | 0x29 is U+00E9.
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (length == 1 || text.size() < length) return {lead, 1};
  char32_t u = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    u = (u << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return {u, length};
}

}  // namespace

std::string CallerKeys(std::string_view xtermKeys, KeySet set, std::string_view enter) {
  std::string out;
  while (!xtermKeys.empty()) {
    if (xtermKeys[0] == '\r') {
      out += enter;
      xtermKeys.remove_prefix(1);
      continue;
    }
    if (set == KeySet::Xterm) {
      out.push_back(xtermKeys[0]);
      xtermKeys.remove_prefix(1);
      continue;
    }
    bool mapped = false;
    // No entry is the start of another, so the table's order does not matter.
    for (const KeyMapping& key : BbsKeys) {
      if (xtermKeys.starts_with(key.xterm)) {
        out += key.bbs;
        xtermKeys.remove_prefix(key.xterm.size());
        mapped = true;
        break;
      }
    }
    if (mapped) continue;
    const auto [u, length] = FirstCharacter(xtermKeys);
    const int code = u < 0x80 ? static_cast<int>(u) : UnicodeToCp437(u);
    // A negative code drops the whole character. A sequence missing from the table passes through
    // one ASCII byte at a time.
    if (code >= 0) out.push_back(static_cast<char>(code));
    xtermKeys.remove_prefix(length);
  }
  return out;
}
