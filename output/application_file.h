// Writes the answer record as the labelled text file "halcyon.app" in the current directory.
#pragma once

#include <cstdint>

#include "form/answers.h"

struct FileWriteStatus {
  std::uint16_t errorCode;  // 0 on success, else the run-time error number
  const char* location;     // where it failed (static text); empty on success
};

FileWriteStatus WriteApplicationFile(const ApplicantAnswers& answers);
