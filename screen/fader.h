// Palette fades: the whole colour table stepped down to black and back up to the colours the
// display had when the program started.
#pragma once

#include <cstdint>

#include "screen/console.h"

// Reads the colour table on the display as the goal of every later fade-in. Runs once, at
// program start.
void InitPalette();
// Steps the working palette down to black, one unit per component per step, waiting
// stepDelayMs after each step.
void FadeOut(std::uint16_t stepDelayMs);
// Steps the working palette up to the saved one; stops after a step when a key is waiting
// (the key stays waiting) and ends by showing the saved palette.
void FadeIn(std::uint16_t stepDelayMs);

const DacPalette& SavedPalette();
const DacPalette& WorkPalette();
