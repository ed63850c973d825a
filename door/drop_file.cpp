#include "door/drop_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <system_error>

// DOOR32.SYS is eleven lines of text, each ending in CR LF (some boards write LF alone):
//
//   1  comm type: 0 local, 1 serial, 2 telnet
//   2  comm or socket handle (for telnet an inherited descriptor)
//   3  baud rate
//   4  name and version of the board's software
//   5  user record number
//   6  real name
//   7  handle or alias
//   8  security level
//   9  minutes left
//  10  emulation: 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max graphics (5 UTF-8 on some boards)
//  11  node number
//
// Lines 4, 5 and 8 mean nothing to the door and are not checked. Boards differ in the blanks
// they leave at the end of a line and some append lines of their own, so both are ignored.
namespace {

constexpr int LineCount = 11;
constexpr std::size_t MaxFileBytes = 4096;

enum class NumberResult { Ok, NotANumber, OutOfRange };

struct NumberField {
  int line;
  const char* label;  // the subject of the refusal, e.g. "the node number"
  long low;
  long high;
};

constexpr NumberField BaudRateField = {3, "the baud rate", 0, INT_MAX};
constexpr NumberField MinutesLeftField = {9, "the time left in minutes", 0, 100000};
constexpr NumberField EmulationField = {10, "the emulation", 0, 5};
constexpr NumberField NodeField = {11, "the node number", 0, 100000};
// -1: the board passes the caller through the door's standard input and output.
constexpr NumberField SocketHandleField = {2, "the socket handle", -1, INT_MAX};
constexpr NumberField LocalHandleField = {2, "the comm handle", INT_MIN, INT_MAX};

constexpr int CommLocal = 0;
constexpr int CommSerial = 1;
constexpr int CommTelnet = 2;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Takes the next line off the text, without its line end and the blanks before it.
bool NextLine(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  const std::size_t end = rest.find('\n');
  line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return true;
}

// A whole number in decimal, optionally negative, with nothing else on the line but blanks
// before it.
NumberResult ParseNumber(std::string_view text, long low, long high, long& value) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  if (text.empty()) return NumberResult::NotANumber;
  const char* const end = text.data() + text.size();
  const std::from_chars_result r = std::from_chars(text.data(), end, value);
  if (r.ec == std::errc::result_out_of_range && r.ptr == end) return NumberResult::OutOfRange;
  if (r.ec != std::errc{} || r.ptr != end) return NumberResult::NotANumber;
  return value < low || value > high ? NumberResult::OutOfRange : NumberResult::Ok;
}

// Printable ASCII as it is, every other byte as '?', cut to what the array holds.
template <std::size_t N>
void CopyPrintable(std::string_view text, std::array<char, N>& to) {
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    to[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  to[n] = '\0';
}

bool RefuseLine(DropFileError& error, int line, const char* what) {
  error.line = line;
  std::snprintf(error.text.data(), error.text.size(), "halcyon: door32.sys line %d: %s", line,
                what);
  return false;
}

bool RefuseNumber(DropFileError& error, const NumberField& field, NumberResult result) {
  char what[96];
  if (result == NumberResult::NotANumber) {
    std::snprintf(what, sizeof what, "%s is not a number", field.label);
  } else {
    std::snprintf(what, sizeof what, "%s is not between %ld and %ld", field.label, field.low,
                  field.high);
  }
  return RefuseLine(error, field.line, what);
}

bool RefuseMissing(DropFileError& error, int line) {
  char what[64];
  if (line == 1) {
    std::snprintf(what, sizeof what, "missing; the file is empty");
  } else {
    std::snprintf(what, sizeof what, "missing; the file ends after line %d", line - 1);
  }
  return RefuseLine(error, line, what);
}

// A refusal about the file itself, naming the path as given; its unprintable bytes become '?'
// and a long path keeps its end, where the file's own name is.
bool RefuseFile(DropFileError& error, const char* path, const char* reason) {
  constexpr std::size_t MaxShown = 100;
  std::array<char, MaxShown + 1> shown{};
  std::string_view given(path);
  const char* ellipsis = "";
  if (given.size() > MaxShown - 3) {
    given.remove_prefix(given.size() - (MaxShown - 3));
    ellipsis = "...";
  }
  CopyPrintable(given, shown);
  error.line = 0;
  std::snprintf(error.text.data(), error.text.size(), "halcyon: %s%s: %s", ellipsis, shown.data(),
                reason);
  return false;
}

bool RefuseSystemError(DropFileError& error, const char* path, int systemError) {
  const char* reason = strerrordesc_np(systemError);
  return RefuseFile(error, path, reason != nullptr ? reason : "cannot be read");
}

}  // namespace

void RefuseDropFile(const char* path, const char* reason, DropFileError& error) {
  RefuseFile(error, path, reason);
}

bool ParseDropFile(std::string_view text, DropFile& out, DropFileError& error) {
  std::array<std::string_view, LineCount> lines{};
  for (int i = 0; i < LineCount; ++i) {
    if (!NextLine(text, lines[i])) return RefuseMissing(error, i + 1);
  }
  auto line = [&lines](int number) { return lines[number - 1]; };

  DropFile parsed{};
  long value = 0;
  if (ParseNumber(line(1), CommLocal, CommTelnet, value) != NumberResult::Ok) {
    return RefuseLine(error, 1, "the comm type is not 0 (local), 1 (serial) or 2 (telnet)");
  }
  if (value == CommSerial) {
    return RefuseLine(error, 1, "the comm type is 1 (serial); this door speaks telnet only");
  }
  parsed.commType = static_cast<int>(value);

  auto number = [&](const NumberField& field) {
    const NumberResult result = ParseNumber(line(field.line), field.low, field.high, value);
    if (result != NumberResult::Ok) RefuseNumber(error, field, result);
    return result == NumberResult::Ok;
  };
  if (!number(parsed.commType == CommTelnet ? SocketHandleField : LocalHandleField)) return false;
  if (parsed.commType == CommTelnet && value == STDERR_FILENO) {
    return RefuseLine(error, 2,
                      "the socket handle is 2, standard error, which the door keeps for the "
                      "operator's lines; hand the caller's socket over as 0, 1 or 3 and up");
  }
  parsed.socketHandle = static_cast<int>(value);
  if (!number(BaudRateField)) return false;
  parsed.baudRate = value;
  CopyPrintable(line(6), parsed.realName);
  CopyPrintable(line(7), parsed.handle);
  if (!number(MinutesLeftField)) return false;
  parsed.minutesLeft = static_cast<int>(value);
  if (!number(EmulationField)) return false;
  parsed.emulation = static_cast<int>(value);
  if (!number(NodeField)) return false;
  parsed.node = static_cast<int>(value);

  out = parsed;
  return true;
}

// The file is read whole into a buffer one byte larger than a drop file may be, so that a
// larger one shows even when it grows while it is read. Only a regular file is opened for
// reading: a pipe or a device could keep the door waiting.
bool ReadDropFile(const char* path, DropFile& out, DropFileError& error) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return RefuseSystemError(error, path, errno);

  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int systemError = errno;
    close(fd);
    return RefuseSystemError(error, path, systemError);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return RefuseFile(error, path, "not a regular file, so not a drop file");
  }

  std::array<char, MaxFileBytes + 1> buffer;
  std::size_t used = 0;
  while (used < buffer.size()) {
    const ssize_t got = read(fd, buffer.data() + used, buffer.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int systemError = errno;
      close(fd);
      return RefuseSystemError(error, path, systemError);
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  close(fd);
  if (used > MaxFileBytes) return RefuseFile(error, path, "larger than 4 KB, so not a drop file");
  return ParseDropFile(std::string_view(buffer.data(), used), out, error);
}
