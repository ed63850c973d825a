/*
 * Writes a call's log lines to a file, the system log or standard error, and sums the call up in
 * one closing line. CallLogStart picks the target and puts the caller and application texts back
 * to their defaults, so they are to be set after it. The setters keep their text in fixed buffers
 * in logState, from which EndWith builds the closing line without allocating, as it may run in a
 * signal handler. Whichever end comes first, ordinary or by signal, writes that line; later ones
 * do nothing until the next start.
 */
#include "door/call_log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t WhoBytes = 160;
constexpr std::size_t FileBytes = 1100;
constexpr std::size_t LineBytes = 1500;
// Facility and level in one number, 24 + 6 = 30, so a datagram built by hand begins with "<30>".
constexpr int SyslogPriority = LOG_DAEMON | LOG_INFO;

struct CallLogState {
  CallLogTarget target = CallLogTarget::StandardError;
  int fd = 2;             // the log file, or the duplicate of standard error
  int syslogSocket = -1;  // connected to /dev/log, for the line written in a signal handler
  char who[WhoBytes] = "the caller";
  char file[FileBytes] = "no application written";
  bool fileNoted = false;  // `file` says why none was written
  // Also called from the signal handler, so the function must do only what a handler may: no
  // allocation, no locks.
  const char* (*writtenPath)() = nullptr;
  char folder[1024] = "";  // the working folder at the start, for relative paths
  // Read and set by both ordinary code and the handler, hence the type.
  volatile sig_atomic_t ended = 0;
};

CallLogState logState;

// Appends to a fixed buffer without ever writing past it; safe in a signal handler.
struct LineBuilder {
  char* data;
  std::size_t size;
  std::size_t used = 0;
  void Add(std::string_view text) {
    // One byte is kept back for the terminator and what doesn't fit is cut: with size 8 and 5
    // used, "abcd" adds only "ab". `size` must be at least 1, or the subtraction wraps round.
    const std::size_t n = std::min(text.size(), size - 1 - used);
    std::memcpy(data + used, text.data(), n);
    used += n;
    data[used] = '\0';
  }
  void AddNumber(long long value) {
    char digits[24];
    std::size_t n = 0;
    const bool negative = value < 0;
    // Negating as unsigned also works for the lowest long long, whose positive value a long long
    // can't hold.
    unsigned long long v = negative ? 0ull - static_cast<unsigned long long>(value)
                                    : static_cast<unsigned long long>(value);
    // Digits come out lowest first and are added from the back: -45 is stored as 5, 4, - and read
    // in reverse. The do loop gives 0 its one digit.
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (negative) digits[n++] = '-';
    while (n > 0) Add(std::string_view(&digits[--n], 1));
  }
};

void WriteAll(int fd, const char* data, std::size_t n) {
  int again = 0;
  while (n > 0 && fd >= 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    // Two EAGAINs in a line are retried at once; the third gives up the rest, so a blocked target
    // can't hold the program here.
    if (w < 0 && errno == EAGAIN && ++again < 3) continue;
    if (w <= 0) return;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Where a line starts: the time and process in a log file, the program's name on standard
// error; the system log adds its own.
void AddPrefix(LineBuilder& line) {
  if (logState.target == CallLogTarget::File) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char stamp[21];
    FormatUtcTime(now.tv_sec, stamp);
    line.Add(stamp);
    line.Add(" halcyon[");
    line.AddNumber(getpid());
    line.Add("]: ");
  } else if (logState.target == CallLogTarget::StandardError) {
    line.Add("halcyon: ");
  }
}

// One whole line to the target. A log file takes it in one write, so that lines of several
// door processes appended at once never mix.
void Emit(LineBuilder& line, bool inSignalHandler) {
  if (logState.target == CallLogTarget::SystemLog) {
    if (!inSignalHandler) {
      // The text goes through "%s" so that a percent sign in it isn't taken as a format.
      syslog(LOG_INFO, "%s", line.data);
      return;
    }
    // syslog() may not be called in a signal handler, so the line is sent as a datagram made here.
    // With no socket it is dropped.
    if (logState.syslogSocket < 0) return;
    char datagram[LineBytes + 64];
    LineBuilder d{datagram, sizeof datagram};
    d.Add("<");
    d.AddNumber(SyslogPriority);
    d.Add(">halcyon[");
    d.AddNumber(getpid());
    d.Add("]: ");
    d.Add(std::string_view(line.data, line.used));
    // With MSG_DONTWAIT a full queue loses the line rather than hanging the handler.
    const ssize_t sent = ::send(logState.syslogSocket, datagram, d.used, MSG_DONTWAIT);
    (void)sent;
    return;
  }
  line.Add("\n");
  WriteAll(logState.fd, line.data, line.used);
}

void CopyInto(char* out, std::size_t size, std::string_view text) {
  CopyPrintableAscii(text, out, size);
}

void EndWith(std::string_view how, const char* signalName) {
  if (logState.ended) return;
  // Set before the line is built, so a signal landing midway adds no second one.
  logState.ended = 1;
  char text[LineBytes];
  LineBuilder line{text, sizeof text};
  text[0] = '\0';
  AddPrefix(line);
  line.Add(logState.who);
  line.Add(": ");
  const char* written = logState.writtenPath != nullptr ? logState.writtenPath() : nullptr;
  // A noted reason goes before a written path; with neither, `file` still holds its default text.
  // A relative path gets the starting folder in front: "/srv/door" and "out/a.txt" give
  // "/srv/door/out/a.txt", and a folder of "/" adds no second slash.
  if (!logState.fileNoted && written != nullptr && written[0] != '\0') {
    line.Add("application written to ");
    if (written[0] != '/' && logState.folder[0] != '\0') {
      line.Add(logState.folder);
      if (std::string_view(logState.folder) != "/") line.Add("/");
    }
    // The path is the spool folder the operator gave and a name of the program's own.
    char clean[FileBytes];
    line.Add(std::string_view(clean, CopyPrintableAscii(written, clean, sizeof clean)));
  } else {
    line.Add(logState.file);
  }
  line.Add("; ended: ");
  if (signalName != nullptr) {
    line.Add("by signal ");
    line.Add(signalName);
  } else {
    line.Add(how);
  }
  Emit(line, signalName != nullptr);
}

// Connected at the start so that the handler has only to send. A failure gives -1 and costs just
// the handler's line, since ordinary ones go through syslog().
int ConnectSyslogSocket() {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Returns the length without the terminator. Bytes outside 0x20 to 0x7E become '?', line breaks
// included, so the text stays on one line. With size 0 nothing is written, not even a terminator.
std::size_t CopyPrintableAscii(std::string_view text, char* out, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = std::min(text.size(), size - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  out[n] = '\0';
  return n;
}

void FormatUtcTime(long long seconds, char (&out)[21]) {
  // Days since 1970 to a civil date (the proleptic Gregorian calendar), in integers only.
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // Division rounds towards zero, so a time before 1970 needs a day borrowed: -1 becomes day -1
  // with 86399 seconds left, 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Counts from 1 March of year 0 instead, which puts the leap day at the end of the year. An era
  // is 400 years, 146097 days. Day 0 of 1970 becomes 719468: era 4, day 135080 of it, year 369,
  // day 306 of that year.
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0, and five of them span 153 days. Day 306 gives index 10, so
  // January, day 1; January and February belong to the next calendar year, so 369 + 1600 + 1 =
  // 1970.
  const long long monthIndex = (5 * dayOfYear + 2) / 153;
  const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  const long long fields[6] = {year, month, day, rest / 3600, rest / 60 % 60, rest % 60};
  constexpr char After[6] = {'-', '-', 'T', ':', ':', 'Z'};
  std::size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    const int width = i == 0 ? 4 : 2;
    // A negative year prints as 0000. The fixed widths make 20 characters and the terminator, just
    // what `out` holds.
    long long v = fields[i] < 0 ? 0 : fields[i];
    for (int k = width - 1; k >= 0; --k) {
      out[at + static_cast<std::size_t>(k)] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    at += static_cast<std::size_t>(width);
    out[at++] = After[i];
  }
  out[at] = '\0';
}

// Returns 0, or the error that kept the named file from being opened; logging then goes on at the
// fallback target all the same.
int CallLogStart(std::string_view path, bool stderrIsCaller) {
  logState.ended = 0;
  CopyInto(logState.who, sizeof logState.who, "the caller");
  CopyInto(logState.file, sizeof logState.file, "no application written");
  logState.fileNoted = false;
  // Closes what an earlier start opened, judged by the old target, so this must come before the
  // target changes. Descriptor 2 itself is left open.
  if (logState.target == CallLogTarget::File && logState.fd >= 0) ::close(logState.fd);
  if (logState.target == CallLogTarget::StandardError && logState.fd > 2) ::close(logState.fd);
  logState.fd = 2;
  // Taken now so that the closing line needn't ask for it; if it fails, relative paths are logged
  // as they are.
  if (getcwd(logState.folder, sizeof logState.folder) == nullptr) logState.folder[0] = '\0';
  int error = 0;
  if (!path.empty()) {
    char name[4096];
    // open() would stop at a NUL and use a shorter name, so such a path is refused along with one
    // too long.
    if (path.size() >= sizeof name || path.find('\0') != std::string_view::npos) {
      error = ENAMETOOLONG;
    } else {
      std::memcpy(name, path.data(), path.size());
      name[path.size()] = '\0';
      int fd;
      do {
        fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0640);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        logState.target = CallLogTarget::File;
        logState.fd = fd;
        return 0;
      }
      error = errno;
    }
  }
  // Standard error would put log lines on the caller's screen here, so the system log takes them.
  if (stderrIsCaller) {
    logState.target = CallLogTarget::SystemLog;
    openlog("halcyon", LOG_PID, LOG_DAEMON);
    logState.syslogSocket = ConnectSyslogSocket();
  } else {
    logState.target = CallLogTarget::StandardError;
    // A duplicate numbered 3 or more keeps the log going if descriptor 2 is later closed or
    // redirected.
    const int copy = fcntl(2, F_DUPFD_CLOEXEC, 3);
    logState.fd = copy >= 0 ? copy : 2;
  }
  return error;
}

CallLogTarget CallLogTargetNow() {
  return logState.target;
}

void CallLogSetCaller(std::string_view who) {
  CopyInto(logState.who, sizeof logState.who, who);
}

void CallLogSetWrittenSource(const char* (*writtenPath)()) {
  logState.writtenPath = writtenPath;
}

void CallLogNoteNotWritten(std::string_view error, std::string_view reason) {
  char text[FileBytes];
  LineBuilder line{text, sizeof text};
  line.Add("no application written: ");
  line.Add(error);
  if (!reason.empty()) {
    line.Add(" (");
    line.Add(reason);
    line.Add(")");
  }
  CopyInto(logState.file, sizeof logState.file, std::string_view(text, line.used));
  // From here on the closing line gives this reason, even if a written path is known.
  logState.fileNoted = true;
}

void CallLogLine(std::string_view text) {
  char buffer[LineBytes];
  LineBuilder line{buffer, sizeof buffer};
  buffer[0] = '\0';
  AddPrefix(line);
  char clean[LineBytes];
  const std::size_t n = CopyPrintableAscii(text, clean, sizeof clean);
  line.Add(std::string_view(clean, n));
  Emit(line, false);
}

void CallLogEnd(std::string_view how) {
  char clean[LineBytes];
  const std::size_t n = CopyPrintableAscii(how, clean, sizeof clean);
  EndWith(std::string_view(clean, n), nullptr);
}

// `name` goes in unfiltered and must not be null, as null is how EndWith knows an ordinary end.
void CallLogEndBySignal(const char* name) {
  EndWith({}, name);
}
