#include "terminal/key_decoder.h"

#include <algorithm>
#include <string_view>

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

struct FinalCode {
  std::uint8_t finalByte;
  std::uint8_t code;
};

// The numeric keypad in keypad-transmit (application) mode sends SS3 and a letter for each key:
// its digits, operators, Enter, Tab and Space give their characters.
constexpr std::array<FinalCode, 20> KeypadKeys = {{
    {'M', 13},  {'I', 9},   {' ', ' '}, {'X', '='}, {'j', '*'}, {'k', '+'}, {'l', ','},
    {'m', '-'}, {'n', '.'}, {'o', '/'}, {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'},
    {'t', '4'}, {'u', '5'}, {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
}};

constexpr DecodedKey NeedMore() {
  return {KeyStatus::NeedMore, 0, 0, {0, 0}};
}
constexpr DecodedKey Drop(std::size_t length, DecoderState next = DecoderState::Ground) {
  return {KeyStatus::NotAKey, static_cast<std::uint16_t>(length), 0, {0, 0}, next};
}
constexpr DecodedKey Plain(std::size_t length, std::uint8_t code) {
  return {KeyStatus::Complete, static_cast<std::uint16_t>(length), 1, {code, 0}};
}
constexpr DecodedKey Extended(std::size_t length, std::uint8_t scan) {
  return {KeyStatus::Complete, static_cast<std::uint16_t>(length), 2, {0, scan}};
}

// A sequence without its end so far: dropped when nothing more is coming; held while it is
// short; past MaxSequenceBytes dropped so far, its rest (`rest`) to be dropped as it comes.
DecodedKey Unfinished(std::size_t have, bool noMoreBytes, DecoderState rest) {
  if (noMoreBytes) return Drop(have);
  if (have < MaxSequenceBytes) return NeedMore();
  return Drop(have, rest);
}

DecodedKey FromLetter(std::span<const FinalKey> table, std::uint8_t finalByte, std::size_t length) {
  for (const FinalKey& k : table) {
    if (k.finalByte == finalByte) return Extended(length, k.scan);
  }
  return Drop(length);
}

// The key strings of the terminal's description. Returns false when none of them applies;
// the bytes may also be the beginning of one, and then more are awaited.
bool FromTerminalKeys(std::span<const std::uint8_t> b, const KeyTable& table, bool noMoreBytes,
                      DecodedKey& key) {
  const TerminalKey* best = nullptr;
  bool longer = false;
  for (std::size_t i = 0; i < table.count && i < table.keys.size(); ++i) {
    const TerminalKey& k = table.keys[i];
    const std::size_t n = std::min<std::size_t>(k.length, b.size());
    if (k.length == 0 || !std::equal(b.begin(), b.begin() + n, k.bytes.begin())) continue;
    if (k.length > b.size()) {
      longer = true;
    } else if (best == nullptr || k.length > best->length) {
      best = &k;
    }
  }
  if (longer && !noMoreBytes) {
    key = NeedMore();
    return true;
  }
  if (best == nullptr) return false;
  key = best->code != 0 ? Plain(best->length, best->code) : Extended(best->length, best->scan);
  return true;
}

// Mouse report in the X10 form: CSI M and three bytes of any value (button, column, row).
constexpr std::size_t MouseReportBytes = 6;

// Control sequence: ESC [ parameters (0x30-0x3F) intermediates (0x20-0x2F) final (0x40-0x7E).
DecodedKey DecodeCsi(std::span<const std::uint8_t> b, bool noMoreBytes) {
  std::size_t i = 2;
  if (i < b.size() && b[i] == '[') {
    // The Linux console's F1 to F5.
    if (i + 1 >= b.size()) return Unfinished(b.size(), noMoreBytes, DecoderState::Ground);
    std::uint8_t c = b[i + 1];
    if (c < 0x20 || c > 0x7E) return Drop(i + 1);
    return FromLetter(LinuxConsoleKeys, c, i + 2);
  }
  if (i < b.size() && b[i] == 'M') {
    if (b.size() < MouseReportBytes) {
      return Unfinished(b.size(), noMoreBytes, DecoderState::Ground);
    }
    return Drop(MouseReportBytes);
  }
  bool ignored = false;  // a private marker (a reply, the SGR mouse form) or a malformed one
  bool tooBig = false;
  std::uint32_t first = 0;  // the first parameter; the others (modifiers) are ignored
  bool inFirst = true;
  bool intermediates = false;
  for (; i < b.size(); ++i) {
    std::uint8_t c = b[i];
    if (c >= 0x30 && c <= 0x3F) {
      if (intermediates) {
        ignored = true;
      } else if (c >= '0' && c <= '9') {
        if (inFirst) {
          first = first * 10 + (c - '0');
          if (first > 9999) {
            tooBig = true;
            first = 9999;
          }
        }
      } else if (c == ';' || c == ':') {
        inFirst = false;
      } else {
        ignored = true;
      }
      continue;
    }
    if (c == '$' && !ignored && !intermediates) {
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
  if (i >= b.size()) return Unfinished(b.size(), noMoreBytes, DecoderState::InSequence);
  const std::size_t length = i + 1;
  const std::uint8_t finalByte = b[i];
  if (ignored || intermediates || tooBig || length > MaxSequenceBytes) return Drop(length);
  if (finalByte == '~' || finalByte == '$' || finalByte == '^' || finalByte == '@') {
    for (const NumberKey& k : TildeKeys) {
      if (k.number == first) return Extended(length, k.scan);
    }
    return Drop(length);  // bracketed-paste markers 200 and 201 among others
  }
  // A letter key with a parameter only in its modifier form (CSI 1;5 A); a lone number
  // before a letter is something else (CSI 2 J, a cursor report CSI 12;40 R).
  if (first > 1) return Drop(length);
  // F1 to F4 come as SS3 P to S, and as CSI P to S only with a modifier; a bare CSI P is what
  // st sends for Delete outside keypad-transmit mode.
  if (inFirst && finalByte >= 'P' && finalByte <= 'S') return Drop(length);
  return FromLetter(LetterKeys, finalByte, length);
}

// SS3: ESC O, optionally a modifier number, then the key's letter.
DecodedKey DecodeSs3(std::span<const std::uint8_t> b, bool noMoreBytes) {
  std::size_t i = 2;
  while (i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) ++i;
  if (i >= b.size()) return Unfinished(b.size(), noMoreBytes, DecoderState::InSequence);
  std::uint8_t c = b[i];
  if (c < 0x20 || c > 0x7E) return Drop(i);
  if (i + 1 > MaxSequenceBytes) return Drop(i + 1);  // as it is when it comes in pieces
  for (const FinalCode& k : KeypadKeys) {
    if (k.finalByte == c) return Plain(i + 1, k.code);
  }
  return FromLetter(LetterKeys, c, i + 1);
}

// The body of a string (OSC, DCS, APC, PM, SOS) from `from` on. It ends with BEL or ST (ESC \)
// and is dropped with its end; an escape that is no ST cuts it off and starts afresh. Without
// its end so far the string is held while it is short (`hold`), else the bytes so far are
// dropped, all but an escape at the end that may begin the ST, and the rest is to follow.
DecodedKey StringRest(std::span<const std::uint8_t> b, std::size_t from, bool hold,
                      bool noMoreBytes) {
  std::size_t end = b.size();
  for (std::size_t i = from; i < b.size(); ++i) {
    if (b[i] == 0x07) return Drop(i + 1);
    if (b[i] == Esc) {
      if (i + 1 == b.size()) {
        end = i;
        break;
      }
      return Drop(b[i + 1] == '\\' ? i + 2 : i);
    }
  }
  if (noMoreBytes) return Drop(b.size());
  if ((hold && b.size() < MaxSequenceBytes) || end == 0) return NeedMore();
  return Drop(end, DecoderState::InString);
}

// The rest of an over-long control sequence: parameters and intermediates up to the final
// byte, which is dropped with them.
DecodedKey SequenceRest(std::span<const std::uint8_t> b, bool noMoreBytes) {
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] >= 0x20 && b[i] <= 0x3F) continue;
    if (b[i] >= 0x40 && b[i] <= 0x7E) return Drop(i + 1);
    return Drop(i);  // a control or 8-bit byte breaks it and starts afresh
  }
  return Drop(b.size(), noMoreBytes ? DecoderState::Ground : DecoderState::InSequence);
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
      return StringRest(b, 2, true, noMoreBytes);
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
    if (i >= b.size()) return Unfinished(b.size(), noMoreBytes, DecoderState::Ground);
    if ((b[i] & 0xC0) != 0x80) return Drop(i);
    u = (u << 6) | (b[i] & 0x3F);
  }
  int code = UnicodeToCp437(u);
  if (code < 128) return Drop(need);
  return Plain(need, static_cast<std::uint8_t>(code));
}

}  // namespace

void AddTerminalKey(KeyTable& table, std::span<const std::uint8_t> bytes, std::uint8_t code,
                    std::uint8_t scan) {
  if (table.count >= table.keys.size() || bytes.empty() || bytes.size() > TerminalKeyBytes) return;
  const std::uint8_t lead = bytes[0];
  if (lead >= 0x20 && lead != 0x7F) return;  // a character, or a byte of one
  if (bytes.size() == 1 && lead != 0x08 && lead != 0x7F) return;
  if (bytes.size() > 1 && lead != Esc) return;
  // ESC and the introducer of a control sequence or string alone (vt52's F1 is ESC P) would
  // take the terminal's answers for keys.
  constexpr std::string_view Introducers = "[OP]_^X";
  if (bytes.size() == 2 && Introducers.find(static_cast<char>(bytes[1])) != Introducers.npos) {
    return;
  }
  TerminalKey& k = table.keys[table.count++];
  std::copy(bytes.begin(), bytes.end(), k.bytes.begin());
  k.length = static_cast<std::uint8_t>(bytes.size());
  k.code = code;
  k.scan = code == 0 ? scan : 0;
}

DecodedKey DecodeKey(std::span<const std::uint8_t> bytes, const KeyTable& table, bool noMoreBytes,
                     DecoderState state) {
  const std::uint8_t c = bytes[0];
  switch (state) {
    case DecoderState::Ground:
      break;
    case DecoderState::InString:
      // Unless a new escape sequence cuts the string off here.
      if (c != Esc || bytes.size() < 2 || bytes[1] == '\\') {
        return StringRest(bytes, 0, false, noMoreBytes);
      }
      break;
    case DecoderState::InSequence:
      if (c >= 0x20 && c <= 0x7E) return SequenceRest(bytes, noMoreBytes);
      break;
  }
  DecodedKey key{};
  if (FromTerminalKeys(bytes, table, noMoreBytes, key)) return key;
  if (c == Esc) return DecodeEscape(bytes, noMoreBytes);
  if (c == 0x7F || c == 0x08) return Plain(1, 8);
  if (c == 0) return Drop(1);  // a zero would read as the start of an extended key
  if (c < 0x80) return Plain(1, c);
  return DecodeUtf8(bytes, noMoreBytes);
}
