/*
 * Lays a song out as the bytes of a tracker module and converts note names to numbers and numbers
 * to periods. The buffer starts zeroed at the size of header and patterns, fields are written into
 * it by offset, and the sample data is appended last. Samples, patterns and orders beyond the
 * format's limits are dropped without an error.
 */
#include "tools/modgen/mod_writer.h"

#include <algorithm>

namespace {

// Periods of C-1 to B-3 at finetune 0, as the Amiga's tracker players use them.
constexpr std::array<std::uint16_t, ModNotes> Periods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  // octave 1
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  // octave 2
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,  // octave 3
};

// High byte first: 856 (0x358) is stored as 03 58.
void PutWord(std::vector<std::uint8_t>& out, std::size_t at, std::size_t value) {
  out[at] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// Text longer than the field is cut. Shorter text leaves the buffer's zeros as padding, and a full
// field has no terminator.
void PutText(std::vector<std::uint8_t>& out, std::size_t at, std::string_view text,
             std::size_t size) {
  for (std::size_t i = 0; i < size && i < text.size(); ++i) {
    out[at + i] = static_cast<std::uint8_t>(text[i]);
  }
}

}  // namespace

std::uint16_t NotePeriod(int note) {
  if (note < 0 || note >= ModNotes) return 0;
  return Periods[static_cast<std::size_t>(note)];
}

// "F#3" matches at i = 6 and gives 2 * 12 + 6 = 30. Spellings not in Letters, such as flats or
// "E#1", give -1, which NotePeriod turns into 0.
int NoteNumber(std::string_view name) {
  constexpr std::string_view Letters = "C-C#D-D#E-F-F#G-G#A-A#B-";
  if (name.size() != 3 || name[2] < '1' || name[2] > '3') return -1;
  for (std::size_t i = 0; i < 12; ++i) {
    if (Letters.substr(i * 2, 2) == name.substr(0, 2)) {
      return (name[2] - '1') * 12 + static_cast<int>(i);
    }
  }
  return -1;
}

std::vector<std::uint8_t> WriteModule(const ModSong& song) {
  const std::size_t patterns = std::min(song.patterns.size(), ModuleMaxPatterns);
  const std::size_t samples = std::min(song.samples.size(), ModuleSampleSlots);
  const std::size_t orders = std::min(song.orders.size(), ModuleOrderEntries);
  std::vector<std::uint8_t> out(ModuleHeaderBytes + patterns * ModulePatternBytes, 0);
  PutText(out, 0, song.title, ModuleTitleBytes);
  // Unused sample slots get a loop length of one word too, as the format's own tracker writes.
  for (std::size_t i = 0; i < ModuleSampleSlots; ++i) {
    PutWord(out, ModuleSampleTableAt + i * ModuleSampleHeaderBytes + SampleLoopLengthAt, 1);
  }
  for (std::size_t i = 0; i < samples; ++i) {
    const ModSample& s = song.samples[i];
    const std::size_t at = ModuleSampleTableAt + i * ModuleSampleHeaderBytes;
    PutText(out, at, s.name, SampleNameBytes);
    // Counted in 16-bit words: 5 bytes round up to 3 words, which agrees with the pad byte
    // appended after odd data.
    PutWord(out, at + SampleLengthAt, (s.data.size() + 1) / 2);
    out[at + SampleFinetuneAt] = s.finetune;
    out[at + SampleVolumeAt] = s.volume;
    if (s.loopLengthBytes >= 2) {
      PutWord(out, at + SampleLoopStartAt, s.loopStartBytes / 2);
      PutWord(out, at + SampleLoopLengthAt, s.loopLengthBytes / 2);
    }
  }
  out[ModuleSongLengthAt] = static_cast<std::uint8_t>(orders);
  out[ModuleRestartAt] = ModuleRestartByte;
  for (std::size_t i = 0; i < orders; ++i) out[ModuleOrderTableAt + i] = song.orders[i];
  PutText(out, ModuleSignatureAt, ModuleSignature, ModuleSignature.size());
  for (std::size_t p = 0; p < patterns; ++p) {
    for (std::size_t c = 0; c < song.patterns[p].cells.size(); ++c) {
      const ModCell& cell = song.patterns[p].cells[c];
      const std::size_t at = ModuleHeaderBytes + p * ModulePatternBytes + c * ModuleCellBytes;
      // The sample number is split around the 12-bit period. Sample 17 (0x11), period 428 (0x1AC),
      // effect 12 and param 64 become 11 AC 1C 40.
      out[at] = static_cast<std::uint8_t>((cell.sample & 0xF0) | ((cell.period >> 8) & 0x0F));
      out[at + 1] = static_cast<std::uint8_t>(cell.period & 0xFF);
      out[at + 2] = static_cast<std::uint8_t>(((cell.sample & 0x0F) << 4) | (cell.effect & 0x0F));
      out[at + 3] = cell.param;
    }
  }
  // Sample data carries no markers, so it must follow slot order and match the lengths in the
  // header.
  for (std::size_t i = 0; i < samples; ++i) {
    const auto& data = song.samples[i].data;
    for (std::int8_t v : data) out.push_back(static_cast<std::uint8_t>(v));
    if (data.size() % 2 != 0) out.push_back(0);
  }
  return out;
}
