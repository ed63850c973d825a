/*
 * Converts code page 437 bytes to UTF-8 with a state machine that passes escape sequences and
 * strings through untouched. Decode just joins the pieces that DecodeEach hands out. The state
 * survives between calls, so a sequence cut at the end of one call goes on in the next, though its
 * bytes so far are handed out at once.
 */
#include "tests/terminal/cp437_stream.h"

#include "screen/cp437.h"

namespace {

bool ActedOn(unsigned char c) {
  return (c >= 0x07 && c <= 0x0D) || c == 0x1B;
}

void PutGlyph(std::string& out, unsigned char c) {
  char utf8[4];
  const std::size_t n = Cp437ToUtf8(c, utf8);
  out.append(utf8, n);
}

}  // namespace

std::string Cp437Stream::Decode(std::string_view bytes) {
  std::string all;
  DecodeEach(bytes, [&](std::string_view utf8, bool) { all += utf8; });
  return all;
}

void Cp437Stream::DecodeEach(std::string_view bytes,
                             const std::function<void(std::string_view, bool)>& piece) {
  std::string out;
  // Hands over the pending run before the glyph, which keeps the pieces in order. The view passed
  // points into `out`, so it holds only during the call.
  auto glyph = [&](auto put) {
    if (!out.empty()) piece(out, false);
    out.clear();
    put();
    piece(out, true);
    out.clear();
  };
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::Text:
        if (c == 0x1B) {
          state_ = State::Escape;
          out += ch;
        } else if (ActedOn(c)) {
          out += ch;
        } else if (c == 0) {
          // NUL is nothing to a BBS client.
        } else if (c >= 0x20 && c < 0x7F) {
          glyph([&] { out += ch; });
        } else {
          glyph([&] { PutGlyph(out, c); });
        }
        break;
      case State::Escape:
        out += ch;
        if (c == '[') {
          state_ = State::Sequence;
        } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
          state_ = State::String;
        } else {
          state_ = State::Text;
        }
        break;
      case State::Sequence:
        out += ch;
        // Parameters lie below 0x40: in ESC [ 1 ; 5 m only the m (0x6D) ends the sequence.
        if (c >= 0x40 && c <= 0x7E) state_ = State::Text;
        break;
      case State::String:
        out += ch;
        if (c == 0x07) state_ = State::Text;
        // This may be the first half of the terminator ESC \, which only the next byte can tell.
        if (c == 0x1B) state_ = State::StringEscape;
        break;
      case State::StringEscape:
        out += ch;
        state_ = c == '\\' ? State::Text : State::String;
        break;
    }
  }
  if (!out.empty()) piece(out, false);
}
