#include "screen/crunch.h"

void DrawCrunchedImage(const std::uint8_t*, std::span<std::uint8_t>, std::uint16_t) {}
