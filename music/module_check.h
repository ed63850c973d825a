// Checks the layout of a four-channel "M.K." tracker module before any loader sees it, so that
// a damaged or hostile file is turned away with a reason instead of being parsed.
//
// Layout: 20 bytes of title; 31 sample headers of 30 bytes (22 name, length in words, finetune,
// volume, loop start and loop length in words, the words big-endian); the song length at 950;
// the restart byte at 951; 128 order entries at 952; "M.K." at 1080; then one pattern of
// 64 rows x 4 channels x 4 bytes for each pattern number up to the highest in the whole order
// table; then the sample data, each sample's length in words times two bytes, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t ModuleHeaderBytes = 1084;
inline constexpr std::size_t ModulePatternBytes = 1024;
inline constexpr std::size_t ModuleMaxPatterns = 64;
inline constexpr std::size_t ModuleSamples = 31;
inline constexpr std::size_t ModuleMaxSampleBytes = 65535 * 2;
inline constexpr std::size_t ModuleMaxBytes = ModuleHeaderBytes +
                                              ModuleMaxPatterns * ModulePatternBytes +
                                              ModuleSamples * ModuleMaxSampleBytes;

enum class ModuleLayout : std::uint8_t {
  Ok,
  TooShort,           // smaller than the header
  TooLong,            // larger than the largest module of this kind
  NoSignature,        // no "M.K." at 1080
  ForeignHeader,      // starts like a module of another format
  BadSample,          // volume above 64, finetune above 15 or a loop beyond the sample
  BadSongLength,      // song length 0 or above 128
  BadOrder,           // an order entry names a pattern beyond 63
  BadPatternData,     // a note names a sample above 31 or a period no tracker writes
  TruncatedPatterns,  // the file ends inside the patterns
  TruncatedSamples,   // the file ends before the last sample's data
};

ModuleLayout CheckModuleLayout(std::span<const std::uint8_t> bytes);
