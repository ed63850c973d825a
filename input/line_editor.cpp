#include "input/line_editor.h"

#include "screen/console.h"

std::uint8_t EditKey(EditState&) { return GetKey(); }
std::uint8_t LastKey() { return 0; }
