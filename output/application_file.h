// Writes the answer record as the labelled text file "halcyon.app" in the current directory.
#pragma once

#include <cstdint>

#include "form/answers.h"

// The outcome of writing the file. On a failure the run ends with a run-time error: the
// number is also the exit code, the location names the step, e.g. "creating halcyon.app",
// "line 57 of halcyon.app" or "closing halcyon.app".
struct FileWriteStatus {
  std::uint16_t errorCode;  // 0 on success, else the run-time error number
  char location[32];        // where it failed, NUL-terminated; empty on success
};

// Creates (or empties) the file, writes every line through a 128-byte buffer and closes it.
// Stops at the first failed step; the file then holds exactly the buffers handed over before.
FileWriteStatus WriteApplicationFile(const ApplicantAnswers& answers);

// The run-time error number for a system error code (errno) of a file operation.
std::uint16_t FileErrorNumber(int systemError);
