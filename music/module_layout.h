// The layout of a four-channel "M.K." tracker module (the ProTracker format), the one kind of
// file the music player takes. The module generator writes it and the module check reads it.
//
//   offset  size        field
//   0       20          song title, zero-filled
//   20      31 x 30     sample headers, one per sample slot:
//                         +0  22  name
//                         +22  2  length in words
//                         +24  1  finetune, 0 to 15 (8 to 15 stand for -8 to -1)
//                         +25  1  volume, 0 to 64
//                         +26  2  loop start in words
//                         +28  2  loop length in words; 0 or 1 for a sample played once
//   950     1           song length: how many order entries are played, 1 to 128
//   951     1           restart byte, 127 as the format's own tracker writes it
//   952     128         order table: the pattern number of each song position
//   1080    4           signature "M.K."
//   1084    n x 1024    patterns 0 to n-1, n being one more than the highest pattern number in
//                       the whole order table (played or not), at most 64
//   ...                 the sample data, 8-bit signed, each sample's length in words times two
//                       bytes, in slot order
//
// Every word is big-endian. A pattern holds 64 rows of 4 channels, one 4-byte cell each:
//   byte 0: sample number bits 4-7 | period bits 8-11
//   byte 1: period bits 0-7
//   byte 2: sample number bits 0-3 | effect number
//   byte 3: effect parameter
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::size_t ModuleTitleBytes = 20;

inline constexpr std::size_t ModuleSampleTableAt = 20;
inline constexpr std::size_t ModuleSampleSlots = 31;
inline constexpr std::size_t ModuleSampleHeaderBytes = 30;
// Fields of a sample header, counted from its start.
inline constexpr std::size_t SampleNameBytes = 22;
inline constexpr std::size_t SampleLengthAt = 22;
inline constexpr std::size_t SampleFinetuneAt = 24;
inline constexpr std::size_t SampleVolumeAt = 25;
inline constexpr std::size_t SampleLoopStartAt = 26;
inline constexpr std::size_t SampleLoopLengthAt = 28;
inline constexpr std::size_t SampleMaxWords = 65535;
inline constexpr std::uint8_t SampleMaxFinetune = 15;
inline constexpr std::uint8_t SampleMaxVolume = 64;

inline constexpr std::size_t ModuleSongLengthAt = 950;
inline constexpr std::size_t ModuleRestartAt = 951;
inline constexpr std::uint8_t ModuleRestartByte = 0x7F;
inline constexpr std::size_t ModuleOrderTableAt = 952;
inline constexpr std::size_t ModuleOrderEntries = 128;
inline constexpr std::size_t ModuleSignatureAt = 1080;
inline constexpr std::string_view ModuleSignature = "M.K.";
inline constexpr std::size_t ModuleHeaderBytes = ModuleSignatureAt + ModuleSignature.size();

inline constexpr std::size_t ModuleChannels = 4;
inline constexpr std::size_t ModuleRows = 64;
inline constexpr std::size_t ModuleCellBytes = 4;
inline constexpr std::size_t ModulePatternBytes = ModuleRows * ModuleChannels * ModuleCellBytes;
inline constexpr std::size_t ModuleMaxPatterns = 64;

inline constexpr std::size_t ModuleMaxSampleBytes = SampleMaxWords * 2;
inline constexpr std::size_t ModuleMaxBytes = ModuleHeaderBytes +
                                              ModuleMaxPatterns * ModulePatternBytes +
                                              ModuleSampleSlots * ModuleMaxSampleBytes;

static_assert(ModuleSampleTableAt == ModuleTitleBytes);
static_assert(ModuleSampleTableAt + ModuleSampleSlots * ModuleSampleHeaderBytes ==
              ModuleSongLengthAt);
static_assert(ModuleOrderTableAt + ModuleOrderEntries == ModuleSignatureAt);
static_assert(ModuleHeaderBytes == 1084 && ModulePatternBytes == 1024);
