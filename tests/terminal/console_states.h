// Console states for the terminal tests, made by the console itself on the scripted test back
// end: the states a back end is given to show, in order.
#pragma once

#include <string>
#include <vector>

#include "screen/console.h"

struct ScriptedState {
  std::string step;  // what the program did to get there, for messages
  ScreenState state;
};

// Page I in the 80x50 mode as the form shows it, with the cursor on its first field.
ScreenState PageOneScreen();

// A session on page I, every distinct state presented: the page drawn; every step of a fade
// out and back in; characters typed into the first field; the cursor as a block, hidden and
// back to an underline; a blinking cell on a coloured background; the cursor on a cell whose
// foreground is black and back on a lit one; then the closing screen in the 80x25 mode.
std::vector<ScriptedState> PageOneSession();

// Whether two states show the same: cells of the rows in use, cursor, palette.
bool SameState(const ScreenState& a, const ScreenState& b);

// The fields of page I as the form reads them, in order, then its "Is this page ok:" field.
struct FieldPosition {
  int column;
  int row;
};
inline constexpr FieldPosition PageOneFields[] = {
    {21, 8},  {21, 9},  {21, 10}, {21, 11}, {21, 12}, {21, 13}, {22, 14}, {51, 14}, {22, 15},
    {51, 15}, {21, 16}, {21, 17}, {21, 18}, {21, 19}, {30, 20}, {30, 21}, {30, 22}, {21, 37},
    {44, 37}, {74, 37}, {21, 38}, {44, 38}, {74, 38}, {21, 39}, {44, 39}, {33, 40}, {76, 42},
};
