// Writes a four-channel "M.K." tracker module (music/module_layout.h) from samples, patterns
// and an order list held in memory. Used by the module generator and by tests that need small
// modules of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "music/module_layout.h"

struct ModSample {
  std::string name;                 // at most 22 characters are stored
  std::vector<std::int8_t> data;    // signed 8-bit; an odd length is padded with a zero
  std::uint8_t volume = 64;         // 0 to 64
  std::uint8_t finetune = 0;        // 0 to 15 (8 to 15 are -8 to -1)
  std::size_t loopStartBytes = 0;   // even
  std::size_t loopLengthBytes = 0;  // even; 0 for a sample that plays once
};

struct ModCell {
  std::uint8_t sample = 0;   // 1 to 31, 0 for none
  std::uint16_t period = 0;  // 0 for no note
  std::uint8_t effect = 0;   // 0 to 15
  std::uint8_t param = 0;
};

struct ModPattern {
  std::array<ModCell, ModuleRows * ModuleChannels> cells{};
  ModCell& At(int row, int channel) {
    return cells[static_cast<std::size_t>(row) * ModuleChannels +
                 static_cast<std::size_t>(channel)];
  }
};

struct ModSong {
  std::string title;                 // at most 20 characters are stored
  std::vector<ModSample> samples;    // at most 31
  std::vector<ModPattern> patterns;  // at most 64
  std::vector<std::uint8_t> orders;  // 1 to 128 pattern numbers
};

// Note numbers count semitones from C-1 (0) to B-3 (35), the three octaves of the format.
inline constexpr int ModNotes = 36;
// The Amiga period of a note at finetune 0; 0 for a number outside the three octaves.
std::uint16_t NotePeriod(int note);
// "C-1", "C#2", "A-3" and so on to a note number; -1 when the text is no note.
int NoteNumber(std::string_view name);

// The whole file: the header, the patterns, then the sample data.
std::vector<std::uint8_t> WriteModule(const ModSong& song);
