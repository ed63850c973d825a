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

// Writes every line through a 128-byte buffer into a new temporary file in the current
// directory, puts it on the disk, closes it and renames it to "halcyon.app", replacing an
// earlier file of that name. Stops at the first failed step; the temporary file is then removed
// and an earlier "halcyon.app" is left as it was. A symbolic link of that name is refused with
// 5 (access denied) and never followed; failures of the sync or the rename count as closing.
FileWriteStatus WriteApplicationFile(const ApplicantAnswers& answers);

// Removes the temporary file of a write in progress; safe in a signal handler.
void RemoveUnfinishedApplicationFile();

// The run-time error number for a system error code (errno) of a file operation.
std::uint16_t FileErrorNumber(int systemError);
