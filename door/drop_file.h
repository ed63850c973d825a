// The DOOR32.SYS drop file a bulletin board writes before it starts a door: how the caller is
// connected, who they are and how long they may stay.
#pragma once

#include <array>
#include <string_view>

// What the door reads from a drop file. The names are NUL-terminated, printable ASCII only (any
// other byte becomes '?') and cut to 63 characters.
struct DropFile {
  int commType;      // 0 local, 2 telnet (serial lines are refused)
  int socketHandle;  // telnet: the inherited socket's descriptor; -1 standard input and output
  long baudRate;     // as the board wrote it; 0 for most telnet boards
  int minutesLeft;   // of the caller's time on the board
  int emulation;     // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max graphics, 5 UTF-8
  int node;
  std::array<char, 64> realName;
  std::array<char, 64> handle;
};

// Why a drop file was refused: one line for the sysop, e.g. "halcyon: door32.sys line 2: the
// socket handle is not a number". It holds none of the file's bytes.
struct DropFileError {
  int line;  // the line at fault, counted from 1; 0 when it is about the file itself
  std::array<char, 256> text;  // NUL-terminated, printable ASCII
};

// Parses the text of a drop file: eleven lines ending in CR LF or LF, blanks at the end of a
// line and lines after the eleventh ignored. A serial line (comm type 1) is refused at line 1:
// this door speaks telnet only. Telnet needs a socket handle of 0, 1, 3 or more (or -1, the
// caller on standard input and output), never 2: standard error is the operator's; the minutes left
// and the node must be whole numbers from 0 to 100000, the emulation one from 0 to 5.
bool ParseDropFile(std::string_view text, DropFile& out, DropFileError& error);

// A refusal about the drop file at `path` for `reason` (printable ASCII, at most 120 bytes):
// "halcyon: PATH: REASON", the path's unprintable bytes as '?' and a long path cut to its end,
// as in every refusal of ReadDropFile.
void RefuseDropFile(const char* path, const char* reason, DropFileError& error);

// Reads the drop file at path and parses it. A file larger than 4 KB is refused as not a drop
// file; a file that cannot be read gives the system's reason, with the path.
bool ReadDropFile(const char* path, DropFile& out, DropFileError& error);
