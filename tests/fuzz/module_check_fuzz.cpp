// Any bytes as a tracker module. The check always answers one of its verdicts, and a module it
// passes has the header, the signature and every pattern it names within the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "music/module_check.h"
#include "music/module_layout.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::span<const std::uint8_t> file(bytes, size);
  const ModuleLayout verdict = CheckModuleLayout(file);
  FuzzCheck(verdict <= ModuleLayout::TruncatedSamples, "a known verdict");
  if (verdict != ModuleLayout::Ok) return 0;
  FuzzCheck(size >= ModuleHeaderBytes && size <= ModuleMaxBytes, "a module passed has its size");
  FuzzCheck(
      std::memcmp(bytes + ModuleSignatureAt, ModuleSignature.data(), ModuleSignature.size()) == 0,
      "a module passed is signed");
  const std::uint8_t songLength = bytes[ModuleSongLengthAt];
  FuzzCheck(songLength >= 1 && songLength <= ModuleOrderEntries, "a song length of 1 to 128");
  std::size_t patterns = 0;
  for (std::size_t i = 0; i < ModuleOrderEntries; ++i) {
    const std::size_t p = bytes[ModuleOrderTableAt + i];
    FuzzCheck(p < ModuleMaxPatterns, "orders name patterns 0 to 63");
    if (p + 1 > patterns) patterns = p + 1;
  }
  FuzzCheck(size >= ModuleHeaderBytes + patterns * ModulePatternBytes,
            "every pattern within the file");
  return 0;
}
