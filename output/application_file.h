// Writes the answer record as the labelled text file "halcyon.app" in the current directory,
// or as a new file of its own in a spool folder.
#pragma once

#include <cstdint>
#include <string_view>

#include "form/answers.h"

// The outcome of writing the file. On a failure the run ends with a run-time error: the
// number is also the exit code, the location names the step and the file, e.g. "creating
// halcyon.app", "line 57 of halcyon.app" or "closing 20261222T143502Z-12345.app".
struct FileWriteStatus {
  std::uint16_t errorCode;  // 0 on success, else the run-time error number
  char location[64];        // where it failed, NUL-terminated; empty on success
  int systemError = 0;      // the system's reason (errno) for the failure; 0 when none is known
};

// Where the following writes go. Empty (the start): "halcyon.app" in the working folder. A
// folder: each write makes a new file there, named for the UTC time it began and the process,
// "DIR/20261222T143502Z-12345.app", with "-2" to "-9" before ".app" when that name is taken.
void SetSpoolFolder(std::string_view dir);

// Writes every line through a 128-byte buffer into a new temporary file, puts it on the disk,
// closes it and gives it its name. Stops at the first failed step; the temporary file is then
// removed and the folder is left as it was. Failures of the sync or the rename count as
// closing.
//
// In the working folder the file replaces an earlier "halcyon.app"; a symbolic link of that
// name is refused with 5 (access denied) and never followed.
//
// In the spool folder the file never replaces anything and never follows a link: the rename
// takes the first of the nine names that nothing holds, and when all are taken ends with 5 at
// closing. A spool file's mode is 0640 whatever the umask.
FileWriteStatus WriteApplicationFile(const ApplicantAnswers& answers);

// Whether the next write's folder (the spool folder, or else the working folder) exists, is a
// folder and lets this process create files in it, tried by creating one that is removed at
// once. Returns 0, or the errno that says why not (ENOTDIR for something that is no folder).
int CheckApplicationFolder();

// The path of the file the last write finished, as the program shows it: "halcyon.app", or
// the spool folder as given, a slash and the file's name. Empty before the first write and
// after a failed one.
std::string_view WrittenApplicationPath();

// Removes the temporary file of a write in progress; safe in a signal handler.
void RemoveUnfinishedApplicationFile();

// The run-time error number for a system error code (errno) of a file operation.
std::uint16_t FileErrorNumber(int systemError);
