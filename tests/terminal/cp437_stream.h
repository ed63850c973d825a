// What an ANSI-BBS client such as SyncTERM makes of the bytes it is sent, as UTF-8 for an
// emulated terminal: escape sequences and strings pass as they are; outside them the bytes the
// client acts on (BEL, BS, HT, LF, VT, FF, CR, ESC) stay controls and every other byte is its
// code page 437 glyph, the control range and 127 included.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class Cp437Stream {
 public:
  // The UTF-8 for `bytes`, which may end inside a sequence: the rest follows in the next call.
  std::string Decode(std::string_view bytes);
  // The same in pieces: each drawn glyph alone (`glyph` set), the rest in runs between them.
  void DecodeEach(std::string_view bytes,
                  const std::function<void(std::string_view utf8, bool glyph)>& piece);

 private:
  enum class State { Text, Escape, Sequence, String, StringEscape };
  State state_ = State::Text;
};
