/*
 * Splits a caller's bytes into glyphs, control codes and escape sequences and hands them to a
 * ScreenEmulator as the chosen kind of terminal would act on them. TakeByte is a state machine:
 * glyphs gather in text_, an ESC flushes them and starts sequence_, and EndSequence then answers,
 * drops or writes the sequence. The state lasts between calls of Take, so a sequence may arrive in
 * pieces. Glyphs are flushed before a control or sequence is written, which keeps the emulator in
 * the order of the bytes.
 */
#include "tests/support/caller_terminal.h"

#include <algorithm>
#include <utility>

#include "screen/cp437.h"

namespace {

// Longest sequence and string collected whole; longer ones go to the emulator as they are.
constexpr std::size_t MaxSequenceBytes = 512;
constexpr std::size_t MaxStringBytes = 65536;
constexpr std::size_t MaxFaults = 20;

bool ActsAsControl(unsigned char byte) {
  return (byte >= 0x07 && byte <= 0x0D) || byte == 0x1B;
}

// UTF-8 continuation bytes have the form 10xxxxxx; whatever else comes, ASCII included, begins a
// character.
bool IsUtf8Lead(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

// The parts of a control sequence "ESC [ leader parameters intermediates final".
struct Csi {
  char leader = 0;  // one of < = > ?, or 0
  std::string_view parameters;
  char final = 0;
};

// Needs at least the two bytes "ESC [". "ESC [ ? 7 l" gives leader '?', parameters "7" and final
// 'l'; intermediates are passed over. The parameters are a view into the sequence, so they must
// not be used once sequence_ is cleared.
Csi ParseCsi(std::string_view sequence) {
  Csi csi;
  std::string_view body = sequence.substr(2);
  if (!body.empty() && std::string_view("<=>?").find(body[0]) != std::string_view::npos) {
    csi.leader = body[0];
    body.remove_prefix(1);
  }
  std::size_t end = 0;
  while (end < body.size() && body[end] >= 0x30 && body[end] <= 0x3F) ++end;
  csi.parameters = body.substr(0, end);
  csi.final = body.empty() ? 0 : body.back();
  return csi;
}

}  // namespace

const std::vector<Rgb>& VgaPalette() {
  static const std::vector<Rgb> palette = {
      {0x00, 0x00, 0x00}, {0xAA, 0x00, 0x00}, {0x00, 0xAA, 0x00}, {0xAA, 0x55, 0x00},
      {0x00, 0x00, 0xAA}, {0xAA, 0x00, 0xAA}, {0x00, 0xAA, 0xAA}, {0xAA, 0xAA, 0xAA},
      {0x55, 0x55, 0x55}, {0xFF, 0x55, 0x55}, {0x55, 0xFF, 0x55}, {0xFF, 0xFF, 0x55},
      {0x55, 0x55, 0xFF}, {0xFF, 0x55, 0xFF}, {0x55, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
  };
  return palette;
}

CallerTerminal::CallerTerminal(ScreenEmulator& screen, bool cp437, QueryAnswers answers,
                               Reply reply)
    : screen_(screen), cp437_(cp437), answers_(answers), reply_(std::move(reply)) {
  // The emulator stays silent except while WriteSequence lets it answer.
  screen_.SetAnswering(false);
}

void CallerTerminal::Take(std::string_view bytes) {
  // The raw bytes are recorded first, including those that never reach the emulator's screen.
  screen_.Record(bytes);
  for (char c : bytes) {
    TakeByte(static_cast<unsigned char>(c));
    // Counted after the byte is handled, so a fault found in TakeByte gives the current byte's
    // position from 0.
    ++taken_;
  }
  FlushText();
}

void CallerTerminal::TakeByte(unsigned char byte) {
  switch (mode_) {
    case Mode::Ground:
      if (byte == 0x1B) {
        FlushText();
        sequence_.assign(1, '\x1b');
        mode_ = Mode::Escape;
      } else if (!cp437_) {
        if (byte < 0x20) {
          WriteControl(static_cast<char>(byte));
        } else {
          text_.push_back(static_cast<char>(byte));
        }
      } else if (byte == 0) {
        // NUL shows nothing.
      } else if (ActsAsControl(byte)) {
        WriteControl(static_cast<char>(byte));
      } else if (byte >= 0x20 && byte < 0x7F) {
        text_.push_back(static_cast<char>(byte));
      } else {
        // One byte can become several: 0xB0 turns into E2 96 91. FlushText therefore counts
        // characters, not bytes.
        char utf8[4];
        text_.append(utf8, Cp437ToUtf8(byte, utf8));
      }
      return;
    case Mode::Escape:
      // A control code inside an escape acts at once and collecting goes on; a second ESC starts
      // the sequence over.
      if (byte < 0x20) {
        if (byte == 0x1B) sequence_.assign(1, '\x1b');
        if (byte != 0x1B) WriteControl(static_cast<char>(byte));
        return;
      }
      sequence_.push_back(static_cast<char>(byte));
      if (byte == '[') {
        mode_ = Mode::Csi;
      } else if (std::string_view("]P_^X").find(static_cast<char>(byte)) !=
                 std::string_view::npos) {
        // These five open strings (OSC, DCS, APC, PM, SOS), which run on to BEL or "ESC \" and not
        // to a final byte.
        mode_ = Mode::String;
      } else if (byte < 0x30) {
        // Bytes 0x20 to 0x2F promise more to come: "ESC ( B" ends only at the 'B'.
        mode_ = Mode::EscapeIntermediate;
      } else {
        EndSequence();
      }
      return;
    case Mode::EscapeIntermediate:
    case Mode::Csi:
      if (byte < 0x20) {
        WriteControl(static_cast<char>(byte));
        return;
      }
      sequence_.push_back(static_cast<char>(byte));
      if ((mode_ == Mode::Csi && byte >= 0x40) ||
          (mode_ == Mode::EscapeIntermediate && byte >= 0x30) ||
          sequence_.size() >= MaxSequenceBytes) {
        EndSequence();
      }
      return;
    case Mode::String:
      sequence_.push_back(static_cast<char>(byte));
      if (byte == 0x07 || sequence_.size() >= MaxStringBytes) {
        EndSequence();
      } else if (byte == 0x1B) {
        // This may be the first half of the closing "ESC \"; the next byte decides.
        mode_ = Mode::StringEscape;
      }
      return;
    case Mode::StringEscape:
      if (byte == '\\') {
        sequence_.push_back('\\');
        EndSequence();
        return;
      }
      // Another escape cuts the string short and begins a sequence of its own.
      sequence_.pop_back();
      WriteSequence(answers_ == QueryAnswers::Xterm);
      sequence_.assign(1, '\x1b');
      mode_ = Mode::Escape;
      // The byte is taken again as the one after the new ESC, so a '[' here opens a control
      // sequence.
      TakeByte(byte);
      return;
  }
}

void CallerTerminal::EndSequence() {
  mode_ = Mode::Ground;
  const bool syncTerm =
      answers_ == QueryAnswers::SyncTermPalette || answers_ == QueryAnswers::SyncTermTextConsole;
  // Strings and short escapes are not looked into; they go straight to the emulator.
  if (sequence_.size() < 3 || sequence_[1] != '[') {
    WriteSequence(answers_ == QueryAnswers::Xterm);
    return;
  }
  const Csi csi = ParseCsi(sequence_);
  // A missing parameter counts as 0, so "CSI c" and "CSI 0 c" are the same query.
  const bool noParameters = csi.parameters.empty() || csi.parameters == "0";
  // Answered here and kept from the emulator. What is left in sequence_ does no harm, since the
  // next ESC overwrites it.
  if (csi.final == 'c' && csi.leader == '<' && noParameters && syncTerm) {
    reply_(answers_ == QueryAnswers::SyncTermPalette ? SyncTermPaletteAttributes
                                                     : SyncTermTextConsoleAttributes);
    return;
  }
  if (csi.final == 'c' && csi.leader == 0 && noParameters && syncTerm) {
    reply_(SyncTermDeviceAttributes);
    return;
  }
  // Only takes note; the sequence is still written below.
  if (cp437_ && csi.final == 'm' && csi.leader == 0) CheckSgr(csi.parameters);
  if (csi.leader == '?' && csi.parameters == "7" && (csi.final == 'l' || csi.final == 'h')) {
    // A BBS terminal other than SyncTERM may not know the mode: it keeps wrapping, and is not
    // told otherwise (libvterm would obey).
    if (cp437_ && !syncTerm) return;
    autowrap_ = csi.final == 'h';
  }
  // The cursor position is known to the emulator alone, so it answers this query for every kind of
  // terminal but Nothing.
  const bool cursorReport = csi.final == 'n' && csi.leader == 0 && csi.parameters == "6";
  WriteSequence(answers_ == QueryAnswers::Xterm ||
                (cursorReport && answers_ != QueryAnswers::Nothing));
}

void CallerTerminal::WriteSequence(bool answered) {
  screen_.SetAnswering(answered);
  screen_.Write(sequence_);
  screen_.SetAnswering(false);
  sequence_.clear();
  // sawAltScreen_ stays set, so the switch is noted once and not at each later sequence.
  if (cp437_ && !sawAltScreen_ && screen_.AltScreen()) {
    sawAltScreen_ = true;
    Fault("the alternate screen was switched on at byte " + std::to_string(taken_));
  }
}

void CallerTerminal::WriteControl(char control) {
  FlushText();
  screen_.Write(std::string_view(&control, 1));
}

// In a BBS terminal the glyphs go in pieces that stop short of the bottom-right cell, so that a
// glyph written there is seen.
void CallerTerminal::FlushText() {
  if (text_.empty()) return;
  if (!cp437_) {
    screen_.Write(text_);
    text_.clear();
    return;
  }
  std::string_view rest = text_;
  while (!rest.empty()) {
    const CursorView cursor = screen_.Cursor();
    // Cells left after the cursor, up to the corner. With 80x25 and the cursor at column 78 of row
    // 25 it is 2: one glyph is written, then another, and at distance 0 the next glyph is the
    // corner's.
    const long distance = static_cast<long>(screen_.Rows() - cursor.row) * screen_.Columns() +
                          (screen_.Columns() - cursor.column);
    if (distance == 0 && !autowrap_) {
      // The glyphs stay in the last column, each over the one before.
      cornerDrawn_ = true;
      screen_.Write(rest);
      break;
    }
    if (distance == 0) {
      // The bottom row is read before the write, which may scroll it away.
      Fault("a glyph was written in the bottom-right cell with autowrap on at byte " +
            std::to_string(taken_) + "; the bottom row then read \"" +
            screen_.RowText(screen_.Rows()) + "\"");
      screen_.Write(rest);
      break;
    }
    // One glyph fewer than the distance: a cursor left past the end of a row (not shown by
    // libvterm) makes it one shorter.
    long glyphs = std::max(1L, distance - 1);
    std::size_t length = 0;
    // Takes whole characters, a lead byte with its continuation bytes, so no piece ends inside
    // one. At least one is taken each time, so the outer loop ends.
    while (length < rest.size() && glyphs > 0) {
      ++length;
      while (length < rest.size() && !IsUtf8Lead(rest[length])) ++length;
      --glyphs;
    }
    screen_.Write(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  text_.clear();
}

// A BBS terminal knows the 16 colours, bright foregrounds by SGR 1, and nothing beyond.
void CallerTerminal::CheckSgr(std::string_view parameters) {
  std::size_t at = 0;
  // With "1;31" at goes 0, 2, 5 and stops past the length 4. Empty parameters get one pass with
  // value 0.
  while (at <= parameters.size()) {
    std::size_t end = parameters.find_first_of(";:", at);
    if (end == std::string_view::npos) end = parameters.size();
    const std::string_view p = parameters.substr(at, end - at);
    int value = 0;
    // The cap keeps a long run of digits from overflowing and lies above every value tested below.
    for (char c : p) value = std::min(value * 10 + (c - '0'), 1000);
    if (value == 38 || value == 48 || (value >= 90 && value <= 97) ||
        (value >= 100 && value <= 107)) {
      Fault("SGR " + std::string(parameters) + " (a colour beyond the 16) at byte " +
            std::to_string(taken_));
      // One fault for the whole sequence, however many such colours it holds.
      return;
    }
    at = end + 1;
  }
}

void CallerTerminal::Fault(std::string what) {
  // The first faults are kept and later ones dropped.
  if (faults_.size() < MaxFaults) faults_.push_back(std::move(what));
}
