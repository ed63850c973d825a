/*
 * Checks the palette fades by the palettes the back end is sent and by how far its clock moves.
 * The fixture selects a text mode, which loads the standard palette, and only then calls
 * InitPalette, which saves the colours that fades return to. The working palette carries its level
 * from one fade into the next, so several tests call FadeOut(0) first to start from black.
 */
#include "screen/fader.h"

#include <gtest/gtest.h>

#include <numeric>

#include "screen/test_backend.h"

namespace {

int Sum(const DacPalette& p) {
  return std::accumulate(p.begin(), p.end(), 0);
}

class FaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConsoleStart(backend);
    SetTextMode(TextMode::Text80x50);
    InitPalette();
  }
  std::size_t Writes() const { return backend.paletteWrites.size(); }
  TestBackend backend;
};

TEST_F(FaderTest, FadeOutFromStandardTakes63StepsWithDelayAfterEach) {
  std::size_t before = Writes();
  // Each step takes one off every component above zero. The largest is 63, so black is reached in
  // 63 steps, and 63 * 10 ms gives 630.
  FadeOut(10);
  EXPECT_EQ(Writes() - before, 63u);
  EXPECT_EQ(backend.now, 630u);
  EXPECT_EQ(Sum(backend.paletteWrites.back().dac), 0);
  EXPECT_EQ(Sum(WorkPalette()), 0);
}

TEST_F(FaderTest, FadeOutOnBlackTakesOneStepAndWaits) {
  FadeOut(0);
  std::uint64_t t = backend.now;
  std::size_t presents = backend.presents;
  FadeOut(10);
  EXPECT_EQ(backend.now, t + 10);
  EXPECT_GE(backend.presents, presents + 1);
}

TEST_F(FaderTest, FadeInFromBlackReachesSavedPaletteIn63Steps) {
  FadeOut(0);
  std::uint64_t t = backend.now;
  FadeIn(10);
  EXPECT_EQ(backend.now - t, 630u);
  EXPECT_EQ(backend.paletteWrites.back().dac, StandardPalette());
  EXPECT_EQ(WorkPalette(), SavedPalette());
}

TEST_F(FaderTest, FadeInWhenAlreadyFullTakesOneStep) {
  std::uint64_t t = backend.now;
  FadeIn(30);
  EXPECT_EQ(backend.now - t, 30u);
}

TEST_F(FaderTest, WaitingKeyCutsFadeInAfterOneStepAndStaysWaiting) {
  FadeOut(0);
  backend.AddKeys(0, "k");
  std::uint64_t t = backend.now;
  FadeIn(30);
  EXPECT_EQ(backend.now - t, 30u);
  // A cut fade still shows the saved palette in full, while the working copy stays at the level it
  // had reached.
  EXPECT_EQ(backend.paletteWrites.back().dac, SavedPalette());
  // The working copy stopped after one step: every component at most 1.
  for (std::uint8_t c : WorkPalette()) EXPECT_LE(c, 1);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(GetKey(), 'k');
}

TEST_F(FaderTest, FadeOutAfterCutFadeInStartsFromWorkingCopy) {
  FadeOut(0);
  backend.AddKeys(backend.now + 95, "k");
  FadeIn(30);  // steps at 30, 60, 90, 120: the key is seen after the fourth
  EXPECT_EQ(GetKey(), 'k');
  std::size_t before = Writes();
  FadeOut(0);
  // First step shows the values the fade-in reached (4) less one.
  const DacPalette& first = backend.paletteWrites[before].dac;
  int whiteEntry = AttributeDacEntry[15];
  EXPECT_EQ(first[whiteEntry * 3], 3);
  // From level 4 the screen shows 3, 2, 1 and 0, so four writes are enough.
  EXPECT_EQ(Writes() - before, 4u);
}

TEST_F(FaderTest, ZeroComponentsStayZeroAndSavedColoursAreThoseAtStart) {
  // Index 3 is the first component of entry 1, and 100 is the second of entry 33. With peaks of 10
  // and 63, the lower one has to stop at 10 while the other goes on rising.
  DacPalette custom{};
  custom[3] = 10;
  custom[100] = 63;
  WriteDacPalette(custom);
  InitPalette();
  FadeOut(0);
  FadeIn(0);
  for (const auto& w : backend.paletteWrites) {
    EXPECT_EQ(w.dac[0], 0);
    EXPECT_LE(w.dac[3], 10);
  }
  EXPECT_EQ(backend.paletteWrites.back().dac, custom);
}

}  // namespace
