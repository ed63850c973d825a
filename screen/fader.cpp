/*
 * Fades the display by stepping a working palette towards black or towards the saved colours and
 * writing it out after each step. InitPalette has to run first, as both fades work on the palettes
 * and the target sum it sets.
 */
#include "screen/fader.h"

namespace {

struct Fader {
  DacPalette savedPalette{};
  DacPalette workPalette{};
  std::uint16_t targetSum = 0;
  std::uint16_t stepSum = 0;
};

Fader fader;

}  // namespace

void InitPalette() {
  ReadDacPalette(fader.savedPalette);
  fader.workPalette = fader.savedPalette;
  std::uint16_t sum = 0;
  for (std::uint8_t c : fader.savedPalette) sum = static_cast<std::uint16_t>(sum + c);
  fader.targetSum = sum;
  fader.stepSum = sum;
}

void FadeOut(std::uint16_t stepDelayMs) {
  do {
    fader.stepSum = 0;
    for (std::uint8_t& c : fader.workPalette) {
      // Zero stays zero, so dark components wait while brighter ones come down.
      if (c > 0) --c;
      fader.stepSum = static_cast<std::uint16_t>(fader.stepSum + c);
    }
    WriteDacPalette(fader.workPalette);
    DelayMs(stepDelayMs);
  } while (fader.stepSum != 0);
}

void FadeIn(std::uint16_t stepDelayMs) {
  for (;;) {
    fader.stepSum = 0;
    for (std::size_t i = 0; i < fader.workPalette.size(); ++i) {
      std::uint8_t& c = fader.workPalette[i];
      if (c < fader.savedPalette[i]) ++c;
      fader.stepSum = static_cast<std::uint16_t>(fader.stepSum + c);
    }
    WriteDacPalette(fader.workPalette);
    DelayMs(stepDelayMs);
    // Working components stay at or below their saved values, so equal sums mean the whole palette
    // has arrived.
    if (fader.stepSum == fader.targetSum) break;
    if (KeyWaiting()) break;
  }
  WriteDacPalette(fader.savedPalette);
}

const DacPalette& SavedPalette() {
  return fader.savedPalette;
}
const DacPalette& WorkPalette() {
  return fader.workPalette;
}
