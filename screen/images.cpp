// The stored screens themselves (ScreenTitle ... ScreenClosing) are generated at build time from
// the files in screen/images/; this file only draws them.
#include "screen/images.h"

#include "screen/console.h"

namespace {

void Draw(const CrunchedImage& image) {
  DrawCrunchedImage(image.bytes, TextCells(), image.length);
}

}  // namespace

void DrawScreenTitle() {
  Draw(ScreenTitle);
}
void DrawScreenPage1() {
  Draw(ScreenPage1);
}
void DrawScreenPage2() {
  Draw(ScreenPage2);
}
void DrawScreenPage3() {
  Draw(ScreenPage3);
}
void DrawScreenPage4() {
  Draw(ScreenPage4);
}
void DrawScreenPage5() {
  Draw(ScreenPage5);
}
void DrawScreenClosing() {
  Draw(ScreenClosing);
}
