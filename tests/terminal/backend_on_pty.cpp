#include "tests/terminal/backend_on_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "tests/support/pty.h"

namespace {

constexpr int ArrivalTimeoutMs = 5000;

// The answer to DA1, which ends the start-up queries.
constexpr std::string_view Da1Answer = "\x1b[?62;22c";

}  // namespace

BackendOnPty::BackendOnPty(int rows, int columns) : terminal_(ScreenOfSize(rows, columns)) {
  Pty pty;
  if (!OpenPty(rows, columns, pty)) return;
  master_ = pty.master;
  slave_ = ::open(pty.slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

BackendOnPty::~BackendOnPty() {
  if (open_) {
    // A blank final screen: the normal end then writes only a few bytes, which the terminal
    // takes without being read.
    ScreenState blank{};
    blank.rows = 25;
    blank.cursorColumn = 1;
    blank.cursorRow = 1;
    blank.dac = StandardPalette();
    backend_->Close(blank);
  }
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

bool BackendOnPty::Open() {
  if (slave_ < 0) return false;
  termios t{};
  tcgetattr(slave_, &t);
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
  setenv("TERM", "xterm-256color", 1);
  setenv("COLORTERM", "truecolor", 1);
  unsetenv("TMUX");
  unsetenv("STY");
  if (::write(master_, Da1Answer.data(), Da1Answer.size()) !=
      static_cast<ssize_t>(Da1Answer.size())) {
    return false;
  }
  open_ = backend_->Open(slave_, slave_) == 0;
  return open_ && Drain();
}

// Reads until every byte the back end has sent has arrived.
bool BackendOnPty::ReadSent() {
  char buffer[65536];
  while (bytesRead_ < backend_->BytesSent()) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ArrivalTimeoutMs) <= 0) return false;
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    terminal_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    bytesRead_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool BackendOnPty::Drain() {
  for (;;) {
    if (!ReadSent()) return false;
    // Everything sent has been read: the terminal has room again, and the back end sends what
    // it holds back (the rest of a frame, then the latest state) when it looks next.
    pollfd p{slave_, POLLOUT, 0};
    poll(&p, 1, ArrivalTimeoutMs);
    const std::uint64_t before = backend_->BytesSent();
    backend_->WaitKeys(0, {});
    if (backend_->BytesSent() == before) return true;
  }
}
