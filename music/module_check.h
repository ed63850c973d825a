// Checks the layout of a four-channel "M.K." tracker module (music/module_layout.h) before any
// loader sees it, so that a damaged or hostile file is turned away with a reason instead of
// being parsed.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "music/module_layout.h"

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

// Why a layout is turned away, in a few words ("" for Ok).
std::string_view ModuleLayoutReason(ModuleLayout layout);
