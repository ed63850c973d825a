#include "screen/images.h"

const CrunchedImage ScreenTitle{nullptr, 0};
const CrunchedImage ScreenPage1{nullptr, 0};
const CrunchedImage ScreenPage2{nullptr, 0};
const CrunchedImage ScreenPage3{nullptr, 0};
const CrunchedImage ScreenPage4{nullptr, 0};
const CrunchedImage ScreenPage5{nullptr, 0};
const CrunchedImage ScreenClosing{nullptr, 0};

void DrawScreenTitle() {}
void DrawScreenPage1() {}
void DrawScreenPage2() {}
void DrawScreenPage3() {}
void DrawScreenPage4() {}
void DrawScreenPage5() {}
void DrawScreenClosing() {}
