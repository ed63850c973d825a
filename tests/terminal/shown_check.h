// What a terminal should show for a console state seen through a frame's window, and the check
// of an emulated terminal against it: every visible cell (glyph, colours, blink) and the cursor.
//
// A cell shows the code page 437 glyph of its character; its colours are the attribute's
// colours through the DAC table, as 24-bit colours (the palette routes redefine the terminal's
// palette to them), as the nearest xterm colour (Indexed256) or as the terminal's own ANSI
// colour, black when the DAC entry is black (Basic16). A blank shows only its background. The
// cursor shows where the state has it, as a blinking block or underline, unless its shape is
// the PC's "no cursor", it is outside the window, or its cell's foreground shows black (the PC
// draws it in that colour, so it fades with the screen).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "screen/console.h"
#include "terminal/frame.h"
#include "tests/support/screen_emulator.h"

// What the back end knows of a terminal it has just taken over: nothing.
ShownScreen NothingShown();

// The colour attribute colour 0..15 should show in the route, on this terminal.
std::uint32_t ExpectedColour(const DacPalette& dac, std::uint8_t colour, ColourMode mode,
                             const ScreenEmulator& term);

struct ExpectedCursor {
  bool visible;
  int column;  // terminal column and row
  int row;
  bool block;
};
ExpectedCursor CursorFor(const ScreenState& state, const FrameView& view,
                         const ScreenEmulator& term);

// Whether the terminal shows exactly rows view.top+1 .. view.top+view.rows of the state in its
// rows 1 .. view.rows (rows below them blank in colour 0), and the cursor as above.
::testing::AssertionResult ShowsState(const ScreenEmulator& term, const ScreenState& state,
                                      const FrameView& view);
