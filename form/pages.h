// The five question pages; each returns when the applicant has confirmed it.
#pragma once

void RunPage1();
void RunPage2();
void RunPage3();
void RunPage4();
void RunPage5();
