// The stored screens themselves (ScreenTitle ... ScreenClosing) are generated at build time from
// the files in screen/images/; this file only draws them.
#include "screen/images.h"

#include <array>
#include <cstddef>

#include "screen/console.h"

namespace {

// In the order of ScreenId.
constexpr std::array<const CrunchedImage*, 7> Images = {
    &ScreenTitle, &ScreenPage1, &ScreenPage2,   &ScreenPage3,
    &ScreenPage4, &ScreenPage5, &ScreenClosing,
};

}  // namespace

void DrawScreen(ScreenId screen) {
  const CrunchedImage& image = *Images[static_cast<std::size_t>(screen)];
  DrawCrunchedImage(image.bytes, TextCells(), image.length);
}
