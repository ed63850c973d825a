// The seven stored screens and one drawing call for each (top-left cell of the screen).
#pragma once

#include "screen/crunch.h"

extern const CrunchedImage ScreenTitle;
extern const CrunchedImage ScreenPage1;
extern const CrunchedImage ScreenPage2;
extern const CrunchedImage ScreenPage3;
extern const CrunchedImage ScreenPage4;
extern const CrunchedImage ScreenPage5;
extern const CrunchedImage ScreenClosing;

void DrawScreenTitle();
void DrawScreenPage1();
void DrawScreenPage2();
void DrawScreenPage3();
void DrawScreenPage4();
void DrawScreenPage5();
void DrawScreenClosing();
