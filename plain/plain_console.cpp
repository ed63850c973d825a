#include "plain/plain_console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "terminal/session.h"

std::size_t PlainBackend::WaitKeys(int timeoutMs, std::span<std::uint8_t> out) {
  // Only a reader waits without limit; nothing waits to be looked at.
  if (timeoutMs >= 0 || out.empty()) return 0;
  return PlainNextKeys(out.first(1));
}

void FdLink::Write(std::string_view text) {
  while (!text.empty()) {
    if (outLength_ == out_.size()) Flush();
    const std::size_t n = std::min(text.size(), out_.size() - outLength_);
    std::copy_n(text.begin(), n, out_.begin() + static_cast<std::ptrdiff_t>(outLength_));
    outLength_ += n;
    text.remove_prefix(n);
  }
}

void FdLink::Flush() {
  std::size_t at = 0;
  while (at < outLength_) {
    const ssize_t w = ::write(outFd_, out_.data() + at, outLength_ - at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    at += static_cast<std::size_t>(w);
  }
  outLength_ = 0;
}

bool FdLink::Fill() {
  if (inEnded_) return false;
  if (inStart_ == inEnd_) inStart_ = inEnd_ = 0;
  for (;;) {
    const ssize_t r = ::read(inFd_, in_.data() + inEnd_, in_.size() - inEnd_);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      inEnded_ = true;
      return false;
    }
    inEnd_ += static_cast<std::size_t>(r);
    return true;
  }
}

// A last line without a line end still counts; bytes past line.size() are dropped.
bool FdLink::ReadLine(std::span<char> line, std::size_t& length) {
  Flush();
  length = 0;
  bool any = false;
  for (;;) {
    if (inStart_ == inEnd_ && !Fill()) return any;
    any = true;
    while (inStart_ < inEnd_) {
      const char ch = in_[inStart_++];
      if (ch == '\n') return true;
      if (length < line.size()) line[length++] = ch;
    }
  }
}

void FdLink::Quit(int exitCode) {
  Flush();
  std::exit(exitCode);
}

int RunPlain(int (*run)(), std::string_view note) {
  static PlainBackend backend;
  static FdLink link(0, 1);
  ConsoleStart(backend);
  // The readers place their cursor on the page's rows; the screen stays in memory only.
  SetTextMode(TextMode::Text80x50);
  PlainStart(link);
  // A signal runs the clean-up set with SessionSetSignalCleanup, such as removing a half-written
  // file, and ends the program with a line saying why.
  SessionStartPlain();
  if (!note.empty()) {
    const std::string_view end = "\n";
    WriteAll(2, note);
    WriteAll(2, end);
  }
  const int code = run();
  link.Flush();
  SessionEnd();
  return code;
}
