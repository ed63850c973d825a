/*
 * Builds a small valid module in memory, changes one thing in a fresh copy of it and compares the
 * answer of CheckModuleLayout with the one the case expects. The places of the damaged bytes are
 * computed from the layout constants and from what SmallModule stores, so the two must change
 * together. The generated tune must pass unchanged. A last test sends random and mutated bytes
 * through the same check and hands what passes to the mixer, where getting through the load and
 * the rendering is the whole demand.
 */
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
  // Row 5, channel 1 gets a note so that the Period20 case has a cell to spoil; Pattern1Row5 plus
  // one cell is its offset.
  song.patterns[1].At(5, 1) = {2, NotePeriod(NoteNumber("C-2")), 0xC, 0x20};
  song.orders = {0, 1};
  return WriteModule(song);
}

constexpr std::size_t Sample1 = ModuleSampleTableAt;  // the tone, 16 words long
constexpr std::size_t Sample3 = ModuleSampleTableAt + 2 * ModuleSampleHeaderBytes;  // empty
// A cell of the second pattern, on a row that holds a note.
constexpr std::size_t Pattern1Row5 =
    ModuleHeaderBytes + ModulePatternBytes + 5 * ModuleChannels * ModuleCellBytes;

// Stores the word high byte first, the order of a module's words. Bits above the low 16 are
// dropped, and at + 1 must lie inside b.
void PutWord(std::vector<std::uint8_t>& b, std::size_t at, unsigned value) {
  b[at] = static_cast<std::uint8_t>(value >> 8);
  b[at + 1] = static_cast<std::uint8_t>(value);
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct LayoutCase {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> damage;
  ModuleLayout expected;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, NamesWhatIsWrong) {
  std::vector<std::uint8_t> bytes = SmallModule();
  // Were the image refused before the damage, the last comparison would say nothing about the
  // damage.
  ASSERT_EQ(CheckModuleLayout(bytes), ModuleLayout::Ok);
  GetParam().damage(bytes);
  EXPECT_EQ(CheckModuleLayout(bytes), GetParam().expected);
}

using B = std::vector<std::uint8_t>;
INSTANTIATE_TEST_SUITE_P(
    Damage, LayoutTest,
    ::testing::Values(
        LayoutCase{"TrailingBytes", [](B& b) { b.resize(b.size() + 100, 7); }, ModuleLayout::Ok},
        LayoutCase{"ShorterThanTheHeader", [](B& b) { b.resize(ModuleHeaderBytes - 1); },
                   ModuleLayout::TooShort},
        LayoutCase{"LargerThanAnyModule", [](B& b) { b.resize(ModuleMaxBytes + 1); },
                   ModuleLayout::TooLong},
        LayoutCase{"EightChannels", [](B& b) { std::memcpy(&b[ModuleSignatureAt], "8CHN", 4); },
                   ModuleLayout::NoSignature},
        LayoutCase{"AnotherFormatsMagic", [](B& b) { std::memcpy(&b[0], "Extended Module: ", 17); },
                   ModuleLayout::ForeignHeader},
        LayoutCase{"Volume65", [](B& b) { b[Sample1 + SampleVolumeAt] = 65; },
                   ModuleLayout::BadSample},
        LayoutCase{"Finetune16", [](B& b) { b[Sample1 + SampleFinetuneAt] = 16; },
                   ModuleLayout::BadSample},
        LayoutCase{"LoopPastTheSamplesEnd",
                   [](B& b) {
                     // Start 15 lies inside the 16-word sample, but 15 + 2 = 17 does not, so the
                     // case needs the sum tested and not each value alone.
                     PutWord(b, Sample1 + SampleLoopStartAt, 15);
                     PutWord(b, Sample1 + SampleLoopLengthAt, 2);
                   },
                   ModuleLayout::BadSample},
        LayoutCase{"LoopOnAnEmptySample", [](B& b) { PutWord(b, Sample3 + SampleLoopLengthAt, 4); },
                   ModuleLayout::BadSample},
        LayoutCase{"SongLength0", [](B& b) { b[ModuleSongLengthAt] = 0; },
                   ModuleLayout::BadSongLength},
        LayoutCase{"SongLength129", [](B& b) { b[ModuleSongLengthAt] = 129; },
                   ModuleLayout::BadSongLength},
        LayoutCase{"PlayedOrderNamesPattern64", [](B& b) { b[ModuleOrderTableAt] = 64; },
                   ModuleLayout::BadOrder},
        LayoutCase{"UnplayedOrderNamesPattern200",
                   [](B& b) { b[ModuleOrderTableAt + ModuleOrderEntries - 1] = 200; },
                   ModuleLayout::BadOrder},
        LayoutCase{"NoteNamesSample32", [](B& b) { b[ModuleHeaderBytes + 8] |= 0x20; },
                   ModuleLayout::BadPatternData},
        LayoutCase{"Period20",
                   [](B& b) {
                     // The upper four bits belong to the sample number and stay; the lower four
                     // are the period's top bits. With those at 0 and 20 in the next byte, the
                     // period is 0 * 256 + 20 = 20.
                     b[Pattern1Row5 + ModuleCellBytes] &= 0xF0;
                     b[Pattern1Row5 + ModuleCellBytes + 1] = 20;
                   },
                   ModuleLayout::BadPatternData},
        LayoutCase{"UnplayedOrderNamesAPatternTheFileLacks",
                   [](B& b) { b[ModuleOrderTableAt + 9] = 5; }, ModuleLayout::TruncatedPatterns},
        LayoutCase{"LastSampleByteMissing", [](B& b) { b.pop_back(); },
                   ModuleLayout::TruncatedSamples}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModuleCheck, AcceptsTheGeneratedTune) {
  EXPECT_EQ(CheckModuleLayout(ReadBytes(TuneFile())), ModuleLayout::Ok);
}

// Whatever the bytes, the checker answers and whatever it lets through loads and plays.
void CheckAndPlay(const std::vector<std::uint8_t>& bytes) {
  if (CheckModuleLayout(bytes) != ModuleLayout::Ok) return;
  MusicMixer mixer;
  // The load may still refuse what the layout check let through, which is no failure here. The
  // release below runs in that case too.
  if (MixerLoad(mixer, bytes, 10000, true) == MixerLoadResult::Ok) {
    std::vector<std::int16_t> frames(2 * 4000);
    for (int i = 0; i < 3; ++i) MixerRender(mixer, frames);
  }
  MixerRelease(mixer);
}

TEST(ModuleCheck, SurvivesRandomAndMutatedBytes) {
  // The fixed seed gives the same byte sequences on each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 300; ++i) {
    std::vector<std::uint8_t> bytes(std::uniform_int_distribution<std::size_t>(0, 5000)(random));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(random));
    // Random bytes hardly ever spell a signature, so the even-numbered buffers long enough for a
    // header are given one to get past that test.
    if (bytes.size() >= ModuleHeaderBytes && i % 2 == 0) {
      std::memcpy(&bytes[ModuleSignatureAt], "M.K.", 4);
    }
    CheckAndPlay(bytes);
  }
  const std::vector<std::uint8_t> small = SmallModule();
  const std::vector<std::uint8_t> tune = ReadBytes(TuneFile());
  int accepted = 0;
  for (int i = 0; i < 1500; ++i) {
    std::vector<std::uint8_t> bytes = i % 10 == 0 ? tune : small;
    // Most changes land in the header and the patterns, where the loader reads structure.
    const std::size_t structure =
        std::min<std::size_t>(bytes.size(), ModuleHeaderBytes + 2 * ModulePatternBytes);
    const int changes = 1 + i % 6;
    for (int c = 0; c < changes; ++c) {
      // Changes 2 and 5 may land anywhere, sample data included. The cut comes after this loop
      // because an empty vector would make limit - 1 wrap round.
      const std::size_t limit = c % 3 == 2 ? bytes.size() : structure;
      bytes[std::uniform_int_distribution<std::size_t>(0, limit - 1)(random)] =
          static_cast<std::uint8_t>(byte(random));
    }
    if (i % 7 == 0)
      bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size())(random));
    accepted += CheckModuleLayout(bytes) == ModuleLayout::Ok;
    CheckAndPlay(bytes);
  }
  // Without this floor a checker that refused everything would pass, with the loader never run.
  EXPECT_GT(accepted, 100) << "the mutations should reach the loader often";
}

}  // namespace
