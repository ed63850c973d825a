/*
 * Vets a byte buffer as a four-channel tracker module without changing or keeping any of it.
 * CheckModuleLayout goes through header, sample table, order table and pattern cells, and the
 * first rule broken decides the result. The order matters: the helpers index without bounds
 * checks, so sizes are tested before the reads that depend on them. ModuleLayoutReason turns the
 * result into words for a message.
 */
#include "music/module_check.h"

#include <algorithm>
#include <string_view>

namespace {

// A file starting with this is taken by another loader first.
constexpr std::string_view ForeignMagic = "Extended Module: ";
// Periods from C-0 (1712) to B-4 (57): the usual three octaves and one more on either side.
constexpr unsigned MinPeriod = 57;
constexpr unsigned MaxPeriod = 1712;

// Big-endian 16-bit value: bytes 0x01 0x2C give 300. The caller must ensure that at + 1 lies
// inside b.
std::size_t Word(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::size_t>(b[at]) << 8 | b[at + 1];
}

bool Matches(std::span<const std::uint8_t> b, std::size_t at, std::string_view text) {
  return std::equal(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char c, std::uint8_t v) { return static_cast<std::uint8_t>(c) == v; });
}

// Length and loop fields count two-byte words. A loop length of 0 or 1 means no loop, so the start
// is then ignored unless the sample is empty. With length 100, a loop from 60 may run 40 words but
// not 41.
bool SampleHeaderOk(std::span<const std::uint8_t> b, std::size_t at) {
  const std::size_t length = Word(b, at + SampleLengthAt);
  const std::uint8_t finetune = b[at + SampleFinetuneAt];
  const std::uint8_t volume = b[at + SampleVolumeAt];
  const std::size_t loopStart = Word(b, at + SampleLoopStartAt);
  const std::size_t loopLength = Word(b, at + SampleLoopLengthAt);
  if (finetune > SampleMaxFinetune || volume > SampleMaxVolume) return false;
  if (length == 0) return loopStart == 0 && loopLength <= 1;
  return loopLength <= 1 || loopStart + loopLength <= length;
}

// The sample number is split over the high halves of bytes 0 and 2, the period over the low half
// of byte 0 and byte 1. Bytes 0x11 0xAC 0x20 give sample 18 and period 428. Zero passes for
// either; the effect bits are not examined.
bool CellOk(std::span<const std::uint8_t> cell) {
  const unsigned sample = (cell[0] & 0xF0u) | (cell[2] >> 4);
  const unsigned period = (cell[0] & 0x0Fu) << 8 | cell[1];
  return sample <= ModuleSampleSlots &&
         (period == 0 || (period >= MinPeriod && period <= MaxPeriod));
}

struct LayoutReason {
  ModuleLayout layout;
  std::string_view reason;
};

constexpr LayoutReason LayoutReasons[] = {
    {ModuleLayout::Ok, ""},
    {ModuleLayout::TooShort, "too short for a tracker module"},
    {ModuleLayout::TooLong, "larger than any four-channel tracker module"},
    {ModuleLayout::NoSignature, "not a four-channel tracker module (no \"M.K.\" signature)"},
    {ModuleLayout::ForeignHeader, "a module of another format"},
    {ModuleLayout::BadSample, "a damaged module (a sample's volume, finetune or loop)"},
    {ModuleLayout::BadSongLength, "a damaged module (its song length)"},
    {ModuleLayout::BadOrder, "a damaged module (its order table)"},
    {ModuleLayout::BadPatternData, "a damaged module (its pattern data)"},
    {ModuleLayout::TruncatedPatterns, "a module cut short in its patterns"},
    {ModuleLayout::TruncatedSamples, "a module cut short in its samples"},
};

}  // namespace

std::string_view ModuleLayoutReason(ModuleLayout layout) {
  for (const LayoutReason& r : LayoutReasons) {
    if (r.layout == layout) return r.reason;
  }
  // Reached only by a value that has no row in the table.
  return "not a tracker module";
}

ModuleLayout CheckModuleLayout(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < ModuleHeaderBytes) return ModuleLayout::TooShort;
  if (bytes.size() > ModuleMaxBytes) return ModuleLayout::TooLong;
  if (!Matches(bytes, ModuleSignatureAt, ModuleSignature)) return ModuleLayout::NoSignature;
  if (Matches(bytes, 0, ForeignMagic)) return ModuleLayout::ForeignHeader;

  std::size_t sampleBytes = 0;
  for (std::size_t i = 0; i < ModuleSampleSlots; ++i) {
    const std::size_t at = ModuleSampleTableAt + i * ModuleSampleHeaderBytes;
    if (!SampleHeaderOk(bytes, at)) return ModuleLayout::BadSample;
    sampleBytes += Word(bytes, at + SampleLengthAt) * 2;
  }

  const std::uint8_t songLength = bytes[ModuleSongLengthAt];
  if (songLength == 0 || songLength > ModuleOrderEntries) return ModuleLayout::BadSongLength;
  std::size_t patterns = 0;
  // Entries past the song length count too: the highest number anywhere in the table sets how many
  // patterns are stored, so a highest entry of 5 means 6 patterns.
  for (std::size_t i = 0; i < ModuleOrderEntries; ++i) {
    const std::uint8_t pattern = bytes[ModuleOrderTableAt + i];
    if (pattern >= ModuleMaxPatterns) return ModuleLayout::BadOrder;
    patterns = std::max<std::size_t>(patterns, pattern + 1u);
  }

  const std::size_t patternEnd = ModuleHeaderBytes + patterns * ModulePatternBytes;
  // Must come before the cell loop, whose subspan calls need the whole pattern area present.
  if (bytes.size() < patternEnd) return ModuleLayout::TruncatedPatterns;
  for (std::size_t at = ModuleHeaderBytes; at < patternEnd; at += ModuleCellBytes) {
    if (!CellOk(bytes.subspan(at, ModuleCellBytes))) return ModuleLayout::BadPatternData;
  }
  // Only a shortfall fails; extra bytes after the last sample are accepted.
  if (bytes.size() < patternEnd + sampleBytes) return ModuleLayout::TruncatedSamples;
  return ModuleLayout::Ok;
}
