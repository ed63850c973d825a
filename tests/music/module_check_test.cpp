#include "music/module_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <random>

#include "music/mixer.h"
#include "tests/music/test_modules.h"

namespace {

// Two samples, two patterns played in order 0, 1; sample 1 is 16 words long.
std::vector<std::uint8_t> SmallModule() {
  ModSong song = ToneOnChannel(2);
  song.patterns.resize(2);
  song.patterns[1].At(5, 1) = {2, NotePeriod(NoteNumber("C-2")), 0xC, 0x20};
  song.orders = {0, 1};
  return WriteModule(song);
}

constexpr std::size_t Sample1 = 20;  // first sample header
constexpr std::size_t Sample3 = 20 + 2 * 30;

void PutWord(std::vector<std::uint8_t>& b, std::size_t at, unsigned value) {
  b[at] = static_cast<std::uint8_t>(value >> 8);
  b[at + 1] = static_cast<std::uint8_t>(value);
}

struct LayoutCase {
  const char* what;
  std::function<void(std::vector<std::uint8_t>&)> damage;
  ModuleLayout expected;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.what;
}

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, NamesWhatIsWrong) {
  std::vector<std::uint8_t> bytes = SmallModule();
  ASSERT_EQ(CheckModuleLayout(bytes), ModuleLayout::Ok);
  GetParam().damage(bytes);
  EXPECT_EQ(CheckModuleLayout(bytes), GetParam().expected) << GetParam().what;
}

using B = std::vector<std::uint8_t>;
INSTANTIATE_TEST_SUITE_P(
    Damage, LayoutTest,
    ::testing::Values(
        LayoutCase{"trailing bytes", [](B& b) { b.resize(b.size() + 100, 7); }, ModuleLayout::Ok},
        LayoutCase{"shorter than the header", [](B& b) { b.resize(1083); }, ModuleLayout::TooShort},
        LayoutCase{"larger than any module", [](B& b) { b.resize(ModuleMaxBytes + 1); },
                   ModuleLayout::TooLong},
        LayoutCase{"eight channels", [](B& b) { std::memcpy(&b[1080], "8CHN", 4); },
                   ModuleLayout::NoSignature},
        LayoutCase{"another format's magic",
                   [](B& b) { std::memcpy(&b[0], "Extended Module: ", 17); },
                   ModuleLayout::ForeignHeader},
        LayoutCase{"volume 65", [](B& b) { b[Sample1 + 25] = 65; }, ModuleLayout::BadSample},
        LayoutCase{"finetune 16", [](B& b) { b[Sample1 + 24] = 16; }, ModuleLayout::BadSample},
        LayoutCase{"loop past the sample's end",
                   [](B& b) {
                     PutWord(b, Sample1 + 26, 15);
                     PutWord(b, Sample1 + 28, 2);
                   },
                   ModuleLayout::BadSample},
        LayoutCase{"loop on an empty sample", [](B& b) { PutWord(b, Sample3 + 28, 4); },
                   ModuleLayout::BadSample},
        LayoutCase{"song length 0", [](B& b) { b[950] = 0; }, ModuleLayout::BadSongLength},
        LayoutCase{"song length 129", [](B& b) { b[950] = 129; }, ModuleLayout::BadSongLength},
        LayoutCase{"played order names pattern 64", [](B& b) { b[952] = 64; },
                   ModuleLayout::BadOrder},
        LayoutCase{"unplayed order names pattern 200", [](B& b) { b[952 + 127] = 200; },
                   ModuleLayout::BadOrder},
        LayoutCase{"note names sample 32", [](B& b) { b[1084 + 8] |= 0x20; },
                   ModuleLayout::BadPatternData},
        LayoutCase{"period 20",
                   [](B& b) {
                     b[1084 + 1024 + 5 * 16 + 4] &= 0xF0;
                     b[1084 + 1024 + 5 * 16 + 5] = 20;
                   },
                   ModuleLayout::BadPatternData},
        LayoutCase{"unplayed order names a pattern the file lacks", [](B& b) { b[952 + 9] = 5; },
                   ModuleLayout::TruncatedPatterns},
        LayoutCase{"last sample byte missing", [](B& b) { b.pop_back(); },
                   ModuleLayout::TruncatedSamples}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(ModuleCheck, AcceptsTheGeneratedTune) {
  EXPECT_EQ(CheckModuleLayout(ReadBytes(TuneFile())), ModuleLayout::Ok);
}

// Whatever the bytes, the checker answers and whatever it lets through loads and plays.
void CheckAndPlay(const std::vector<std::uint8_t>& bytes) {
  if (CheckModuleLayout(bytes) != ModuleLayout::Ok) return;
  MusicMixer mixer;
  if (MixerLoad(mixer, bytes, 10000, true) == MixerLoadResult::Ok) {
    std::vector<std::int16_t> frames(2 * 4000);
    for (int i = 0; i < 3; ++i) MixerRender(mixer, frames);
  }
  MixerRelease(mixer);
}

TEST(ModuleCheck, SurvivesRandomAndMutatedBytes) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 300; ++i) {
    std::vector<std::uint8_t> bytes(std::uniform_int_distribution<std::size_t>(0, 5000)(random));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(random));
    if (bytes.size() >= 1084 && i % 2 == 0) std::memcpy(&bytes[1080], "M.K.", 4);
    CheckAndPlay(bytes);
  }
  const std::vector<std::uint8_t> small = SmallModule();
  const std::vector<std::uint8_t> tune = ReadBytes(TuneFile());
  int accepted = 0;
  for (int i = 0; i < 1500; ++i) {
    std::vector<std::uint8_t> bytes = i % 10 == 0 ? tune : small;
    // Most changes land in the header and the patterns, where the loader reads structure.
    const std::size_t structure = std::min<std::size_t>(bytes.size(), 1084 + 2 * 1024);
    const int changes = 1 + i % 6;
    for (int c = 0; c < changes; ++c) {
      const std::size_t limit = c % 3 == 2 ? bytes.size() : structure;
      bytes[std::uniform_int_distribution<std::size_t>(0, limit - 1)(random)] =
          static_cast<std::uint8_t>(byte(random));
    }
    if (i % 7 == 0)
      bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size())(random));
    accepted += CheckModuleLayout(bytes) == ModuleLayout::Ok;
    CheckAndPlay(bytes);
  }
  EXPECT_GT(accepted, 100) << "the mutations should reach the loader often";
}

}  // namespace
