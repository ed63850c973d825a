#include "terminal/key_decoder.h"

#include "screen/cp437.h"

namespace {

constexpr std::uint8_t Esc = 0x1B;

struct FinalKey {
  std::uint8_t finalByte;
  std::uint8_t scan;
};

// CSI and SS3 sequences ending in a letter: xterm, VTE, rxvt, tmux and screen send these for
// the cursor keys (normal and application mode), Home and End, and F1 to F4 (SS3 P..S, or
// CSI 1;m P..S with a modifier).
constexpr std::array<FinalKey, 10> LetterKeys = {{
    {'A', ScanUp},
    {'B', ScanDown},
    {'C', ScanRight},
    {'D', ScanLeft},
    {'H', ScanHome},
    {'F', ScanEnd},
    {'P', ScanF1},
    {'Q', ScanF1 + 1},
    {'R', ScanF1 + 2},
    {'S', ScanF1 + 3},
}};

struct NumberKey {
  std::uint16_t number;
  std::uint8_t scan;
};

// CSI n ~ (and rxvt's CSI n $, n ^, n @ for the shifted and control forms).
constexpr std::array<NumberKey, 18> TildeKeys = {{
    {1, ScanHome},
    {2, ScanInsert},
    {3, ScanDelete},
    {4, ScanEnd},
    {5, ScanPageUp},
    {6, ScanPageDown},
    {7, ScanHome},
    {8, ScanEnd},
    {11, ScanF1},
    {12, ScanF1 + 1},
    {13, ScanF1 + 2},
    {14, ScanF1 + 3},
    {15, ScanF1 + 4},
    {17, ScanF1 + 5},
    {18, ScanF1 + 6},
    {19, ScanF1 + 7},
    {20, ScanF1 + 8},
    {21, ScanF10},
}};

// The Linux console's function keys: CSI [ A to CSI [ E.
constexpr std::array<FinalKey, 5> LinuxConsoleKeys = {{
    {'A', ScanF1},
    {'B', ScanF1 + 1},
    {'C', ScanF1 + 2},
    {'D', ScanF1 + 3},
    {'E', ScanF1 + 4},
}};

constexpr DecodedKey NeedMore() {
  return {KeyStatus::NeedMore, 0, 0, {0, 0}};
}
constexpr DecodedKey Drop(std::size_t length) {
  return {KeyStatus::NotAKey, static_cast<std::uint16_t>(length), 0, {0, 0}};
}
constexpr DecodedKey Plain(std::size_t length, std::uint8_t code) {
  return {KeyStatus::Complete, static_cast<std::uint16_t>(length), 1, {code, 0}};
}
constexpr DecodedKey Extended(std::size_t length, std::uint8_t scan) {
  return {KeyStatus::Complete, static_cast<std::uint16_t>(length), 2, {0, scan}};
}

// An incomplete sequence: wait for more unless nothing more is coming or it is too long.
DecodedKey Incomplete(std::size_t have, bool noMoreBytes) {
  if (noMoreBytes || have >= MaxSequenceBytes) return Drop(have);
  return NeedMore();
}

DecodedKey FromLetter(std::span<const FinalKey> table, std::uint8_t finalByte, std::size_t length) {
  for (const FinalKey& k : table) {
    if (k.finalByte == finalByte) return Extended(length, k.scan);
  }
  return Drop(length);
}

// Control sequence: ESC [ parameters (0x30-0x3F) intermediates (0x20-0x2F) final (0x40-0x7E).
DecodedKey DecodeCsi(std::span<const std::uint8_t> b, bool noMoreBytes) {
  std::size_t i = 2;
  if (i < b.size() && b[i] == '[') {
    // The Linux console's F1 to F5.
    if (i + 1 >= b.size()) return Incomplete(b.size(), noMoreBytes);
    std::uint8_t c = b[i + 1];
    if (c < 0x20 || c > 0x7E) return Drop(i + 1);
    return FromLetter(LinuxConsoleKeys, c, i + 2);
  }
  bool privateMarker = false;
  bool tooBig = false;
  std::uint32_t first = 0;  // the first parameter; the others (modifiers) are ignored
  bool inFirst = true;
  bool intermediates = false;
  for (; i < b.size(); ++i) {
    std::uint8_t c = b[i];
    if (c >= 0x30 && c <= 0x3F && !intermediates) {
      if (c >= '0' && c <= '9') {
        if (inFirst) {
          first = first * 10 + (c - '0');
          if (first > 9999) tooBig = true;
        }
      } else if (c == ';' || c == ':') {
        inFirst = false;
      } else {
        privateMarker = true;
      }
      continue;
    }
    if (c == '$' && !privateMarker && !intermediates) {
      // rxvt ends its shifted keys with '$' (CSI 2 $ is Shift-Insert).
      break;
    }
    if (c >= 0x20 && c <= 0x2F) {
      intermediates = true;
      continue;
    }
    if (c >= 0x40 && c <= 0x7E) break;
    // A control or 8-bit byte inside the sequence breaks it; the byte starts afresh.
    return Drop(i);
  }
  if (i >= b.size()) return Incomplete(b.size(), noMoreBytes);
  const std::size_t length = i + 1;
  const std::uint8_t finalByte = b[i];
  if (privateMarker || intermediates || tooBig) return Drop(length);
  if (finalByte == '~' || finalByte == '$' || finalByte == '^' || finalByte == '@') {
    for (const NumberKey& k : TildeKeys) {
      if (k.number == first) return Extended(length, k.scan);
    }
    return Drop(length);  // bracketed-paste markers 200 and 201 among others
  }
  // A letter key with a parameter only in its modifier form (CSI 1;5 A); a lone number
  // before a letter is something else (CSI 2 J, a cursor report CSI 12;40 R).
  if (first > 1) return Drop(length);
  return FromLetter(LetterKeys, finalByte, length);
}

// SS3: ESC O, optionally a modifier number, then the key's letter.
DecodedKey DecodeSs3(std::span<const std::uint8_t> b, bool noMoreBytes) {
  std::size_t i = 2;
  while (i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) ++i;
  if (i >= b.size()) return Incomplete(b.size(), noMoreBytes);
  std::uint8_t c = b[i];
  if (c < 0x20 || c > 0x7E) return Drop(i);
  return FromLetter(LetterKeys, c, i + 1);
}

// A string (OSC, DCS, APC, PM, SOS) ends with BEL or ST (ESC \); it is never a key.
DecodedKey DecodeString(std::span<const std::uint8_t> b, bool noMoreBytes) {
  for (std::size_t i = 2; i < b.size(); ++i) {
    if (b[i] == 0x07) return Drop(i + 1);
    if (b[i] == Esc) {
      if (i + 1 >= b.size()) return Incomplete(b.size(), noMoreBytes);
      if (b[i + 1] == '\\') return Drop(i + 2);
      return Drop(i);  // a new escape sequence cuts the string off
    }
  }
  return Incomplete(b.size(), noMoreBytes);
}

DecodedKey DecodeEscape(std::span<const std::uint8_t> b, bool noMoreBytes) {
  if (b.size() < 2) return noMoreBytes ? Plain(1, 27) : NeedMore();
  const std::uint8_t next = b[1];
  switch (next) {
    case '[':
      return DecodeCsi(b, noMoreBytes);
    case 'O':
      return DecodeSs3(b, noMoreBytes);
    case ']':
    case 'P':
    case '_':
    case '^':
    case 'X':
      return DecodeString(b, noMoreBytes);
    default:
      break;
  }
  // Escape followed by a printable character is Alt with that key, which the PC keyboard
  // does not give as a character; anything else means the Escape key came alone.
  if (next >= 0x20 && next <= 0x7E) return Drop(2);
  return Plain(1, 27);
}

// A UTF-8 character becomes its code page 437 code where the code page has it.
DecodedKey DecodeUtf8(std::span<const std::uint8_t> b, bool noMoreBytes) {
  const std::uint8_t lead = b[0];
  std::size_t need;
  char32_t u;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    u = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    u = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    u = lead & 0x07;
  } else {
    return Drop(1);  // a continuation byte or a byte UTF-8 never uses
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= b.size()) return Incomplete(b.size(), noMoreBytes);
    if ((b[i] & 0xC0) != 0x80) return Drop(i);
    u = (u << 6) | (b[i] & 0x3F);
  }
  int code = UnicodeToCp437(u);
  if (code < 128) return Drop(need);
  return Plain(need, static_cast<std::uint8_t>(code));
}

}  // namespace

DecodedKey DecodeKey(std::span<const std::uint8_t> bytes, bool noMoreBytes) {
  const std::uint8_t c = bytes[0];
  if (c == Esc) return DecodeEscape(bytes, noMoreBytes);
  if (c == 0x7F || c == 0x08) return Plain(1, 8);
  if (c == 0) return Drop(1);  // a zero would read as the start of an extended key
  if (c < 0x80) return Plain(1, c);
  return DecodeUtf8(bytes, noMoreBytes);
}
