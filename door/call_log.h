// The operator's record of door calls: one line for each call, whatever its end, naming the
// caller's node or connection, the application file written or why none was, and how the call
// ended.
//
// Where the lines go is decided once, before the first is written: appended to a log file, or
// to standard error, or to the system log when standard error is the caller's connection (a
// board or inetd that hands the door its socket on descriptors 0, 1 and 2). Every text that
// came from a caller or a board is cut down to printable ASCII before it is kept. The line for
// a call that a signal ends is put together and written in the signal handler, with write(2)
// only.
#pragma once

#include <cstddef>
#include <string_view>

// Where the operator's lines go.
enum class CallLogTarget { StandardError, SystemLog, File };

// Starts the record of a call (the caller and the file forgotten) and chooses the target: the file
// at `path` (opened now, for appending; created with mode 0640) when it is not empty, else the
// system log when `stderrIsCaller`, else standard error (a duplicate of descriptor 2 as it is now,
// so that later redirections of 2 do not matter). Returns 0, or the errno of the file that could
// not be opened (the target is then standard error, or the system log when `stderrIsCaller`).
int CallLogStart(std::string_view path, bool stderrIsCaller);
CallLogTarget CallLogTargetNow();

// Who is calling, e.g. "node 3, handle Zed" or "127.0.0.1 port 50211"; cut to printable ASCII.
void CallLogSetCaller(std::string_view who);
// Where the line finds the path of the application file once it is written (NUL-terminated,
// empty before; read in a signal handler too, so a plain buffer). A relative path is shown
// after the working folder of CallLogStart.
void CallLogSetWrittenSource(const char* (*writtenPath)());
// The application could not be written: the run-time error's line and the system's reason.
void CallLogNoteNotWritten(std::string_view error, std::string_view reason);

// A line of its own for the operator.
void CallLogLine(std::string_view line);
// The call's line: who, the file, and `how` the call ended. Written once; later calls do
// nothing.
void CallLogEnd(std::string_view how);
// The call's line for a call ended by signal `name`; safe in a signal handler.
void CallLogEndBySignal(const char* name);

// Printable ASCII of `text` into `out` (every other byte as '?'), cut to out's size less one and
// NUL-terminated. Returns the length.
std::size_t CopyPrintableAscii(std::string_view text, char* out, std::size_t size);

// "YYYY-MM-DDTHH:MM:SSZ" for `seconds` since 1970 into out (21 bytes with the NUL); safe in a
// signal handler.
void FormatUtcTime(long long seconds, char (&out)[21]);
