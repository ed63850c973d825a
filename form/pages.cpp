#include "form/pages.h"

void RunPage1() {}
void RunPage2() {}
void RunPage3() {}
void RunPage4() {}
void RunPage5() {}
