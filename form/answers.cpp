/*
 * Keeps one static answer record, lends it by reference, clears it whole.
 */
#include "form/answers.h"

namespace {
ApplicantAnswers applicantAnswers;
}  // namespace

ApplicantAnswers& Answers() { return applicantAnswers; }

void ClearAllAnswers() { ClearSection(applicantAnswers); }
