// The seven stored screens and the one call that draws any of them (top-left cell of the
// screen).
#pragma once

#include <cstdint>

#include "screen/crunch.h"

extern const CrunchedImage ScreenTitle;
extern const CrunchedImage ScreenPage1;
extern const CrunchedImage ScreenPage2;
extern const CrunchedImage ScreenPage3;
extern const CrunchedImage ScreenPage4;
extern const CrunchedImage ScreenPage5;
extern const CrunchedImage ScreenClosing;

enum class ScreenId : std::uint8_t { Title, Page1, Page2, Page3, Page4, Page5, Closing };

// Draws the stored screen over the cells it holds; every other cell keeps what it showed.
void DrawScreen(ScreenId screen);
