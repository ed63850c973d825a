// How the application file reaches the disk: a new temporary file beside the finished one,
// filled through a 128-byte buffer, synced, closed and only then renamed, in the working folder
// as "halcyon.app" or in a spool folder under a new name of its own. What the file says is
// application_file's.
#pragma once

#include <time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The outcome of writing the file. On a failure the run ends with a run-time error: the
// number is also the exit code, the location names the step and the file, e.g. "creating
// halcyon.app", "line 57 of halcyon.app" or "closing 20261222T143502Z-12345.app".
struct FileWriteStatus {
  std::uint16_t errorCode;  // 0 on success, else the run-time error number
  char location[64];        // where it failed, NUL-terminated; empty on success
  int systemError = 0;      // the system's reason (errno) for the failure; 0 when none is known
};

constexpr std::size_t DurableBufferSize = 128;

// ".halcyon.app." and six random letters, NUL-terminated.
using TemporaryFileName = std::array<char, 20>;

// The finished file's name: "halcyon.app", or in the spool the time, the process and the
// attempt, "20261222T143502Z-12345-2.app" (a longer process number still fits).
using DurableFileName = std::array<char, 48>;

// One file being written, from OpenDurableFile to CloseDurableFile. After a failure nothing
// more is handed over: the bytes are dropped and the failure waits in `failure` until the
// writer reports it with ReportFailedLine or the close reports it as closing.
struct DurableFile {
  int folderFd;                     // the spool folder, or AT_FDCWD for the working folder
  int fd;                           // the temporary file, -1 when there is none
  TemporaryFileName temporaryName;  // NUL-terminated
  DurableFileName name;             // the file's name in the error locations, NUL-terminated
  std::array<char, DurableBufferSize> buffer;
  std::size_t used;
  std::uint16_t failure;  // run-time number of a failed hand-over, until it is reported
  FileWriteStatus status;
  timespec began;  // when the write began, which names a spool file
};

// Where the following writes go. Empty (the start): "halcyon.app" in the working folder. A
// folder: each write makes a new file there, named for the UTC time it began and the process,
// "DIR/20261222T143502Z-12345.app", with "-2" to "-9" before ".app" when that name is taken.
void SetSpoolFolder(std::string_view dir);

// Starts a write: names the file and creates its temporary file. A failure is in
// `file.status` as "creating NAME"; CloseDurableFile must follow either way.
//
// In the working folder an earlier "halcyon.app" that may not be replaced ends the write here:
// a symbolic link of that name is refused with 5 (access denied) and never followed. The file
// gets the mode of any newly created file, 0666 less the umask. A spool file's mode is 0640
// whatever the umask.
void OpenDurableFile(DurableFile& file);

// Whether a step has failed, reported or not: nothing more reaches the disk.
bool DurableFileStopped(const DurableFile& file);

// Adds bytes to the file through the buffer; a full buffer is handed to the file system.
void PutDurableBytes(DurableFile& file, std::string_view bytes);

// Reports a failed hand-over not reported yet as happening on the given line, "line N of NAME".
void ReportFailedLine(DurableFile& file, int line);

// Hands over what is left, puts the file on the disk, closes it and gives it its name, each
// only while nothing has failed; failures here count as closing. After any failure the
// temporary file is removed and the folder is left as it was.
//
// In the working folder the file replaces an earlier "halcyon.app". In the spool folder the
// file never replaces anything and never follows a link: the rename takes the first of the
// nine names that nothing holds, and when all are taken ends with 5 at closing.
FileWriteStatus CloseDurableFile(DurableFile& file);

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
