/*
 * Keeps unsent bytes between begin_ and end_ of one fixed buffer. Send and Commit append at end_
 * and then call Flush, which advances begin_ by what the descriptor accepts and returns both to 0
 * once everything is out. Drain alternates Flush with poll until the buffer is empty or time runs
 * out. Open must come first, since it picks the descriptor; Close puts back any flags Open changed
 * and drops what is still queued.
 */
#include "terminal/link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "terminal/clock.h"

namespace {

// A second opening of the terminal on fd, so that its own flags stay as the shell set them.
int ReopenNonBlocking(int fd) {
  char name[256];
  if (ttyname_r(fd, name, sizeof name) != 0) return -1;
  const int again = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (again < 0) return -1;
  // The name could lead to another device than the one behind fd, so the device numbers must match
  // before it is used.
  struct stat a {
  }, b{};
  if (fstat(fd, &a) != 0 || fstat(again, &b) != 0 || a.st_rdev != b.st_rdev) {
    ::close(again);
    return -1;
  }
  return again;
}

}  // namespace

void OutputLink::Open(int fd) {
  fd_ = fd;
  begin_ = end_ = 0;
  bytesSent_ = 0;
  writeFd_ = ReopenNonBlocking(fd);
  reopened_ = writeFd_ >= 0;
  // Stays -1 if the reopening worked or fd was non-blocking already, so Close does not touch flags
  // that Open left alone.
  savedFlags_ = -1;
  if (!reopened_) {
    writeFd_ = fd;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
      savedFlags_ = flags;
    }
  }
}

int OutputLink::QueuedInKernel() const {
  int queued = 0;
  // A failed query counts as an empty queue, so a caller that holds output back on this number is
  // not held forever.
  if (writeFd_ < 0 || ioctl(writeFd_, TIOCOUTQ, &queued) != 0) return 0;
  return queued;
}

void OutputLink::Close() {
  if (reopened_) ::close(writeFd_);
  if (savedFlags_ >= 0) fcntl(fd_, F_SETFL, savedFlags_);
  reopened_ = false;
  savedFlags_ = -1;
  writeFd_ = fd_ = -1;
  begin_ = end_ = 0;
}

std::span<char> OutputLink::Space() {
  if (Idle()) begin_ = end_ = 0;
  return std::span(buffer_.data() + end_, buffer_.size() - end_);
}

LinkStatus OutputLink::Commit(std::size_t n) {
  end_ += std::min(n, buffer_.size() - end_);
  return Flush();
}

LinkStatus OutputLink::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (Idle()) begin_ = end_ = 0;
    // Moving the unsent bytes to the front turns sent space into room: with begin_ at 3000 and
    // end_ at the buffer's end, 3000 bytes come free. The ranges may overlap, hence memmove.
    if (end_ == buffer_.size() && begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    const std::size_t n = std::min(bytes.size(), buffer_.size() - end_);
    std::memcpy(buffer_.data() + end_, bytes.data(), n);
    end_ += n;
    bytes.remove_prefix(n);
    if (!bytes.empty()) {
      // Full: only text far beyond a frame gets here, so waiting for room is rare and short.
      if (Drain(-1) == LinkStatus::Gone) return LinkStatus::Gone;
    }
  }
  return Flush();
}

LinkStatus OutputLink::Flush() {
  // Partial writes are normal: of 1000 bytes the terminal may take 600, then refuse the other 400,
  // which stay queued as Pending.
  while (begin_ < end_) {
    const ssize_t w = ::write(writeFd_, buffer_.data() + begin_, end_ - begin_);
    if (w > 0) {
      begin_ += static_cast<std::size_t>(w);
      bytesSent_ += static_cast<std::uint64_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return LinkStatus::Pending;
    return LinkStatus::Gone;
  }
  begin_ = end_ = 0;
  return LinkStatus::Done;
}

LinkStatus OutputLink::Drain(int timeoutMs) {
  // A negative timeout is clamped here just to keep the sum valid; the deadline is then not
  // consulted and poll waits without limit.
  const std::uint64_t until = MonotonicMs() + static_cast<std::uint64_t>(std::max(timeoutMs, 0));
  for (;;) {
    const LinkStatus s = Flush();
    if (s != LinkStatus::Pending) return s;
    int wait = -1;
    if (timeoutMs >= 0) {
      const std::uint64_t now = MonotonicMs();
      if (now >= until) return LinkStatus::Pending;
      wait = static_cast<int>(until - now);
    }
    pollfd p{writeFd_, POLLOUT, 0};
    const int n = poll(&p, 1, wait);
    if (n < 0 && errno != EINTR) return LinkStatus::Gone;
    if (n > 0 && (p.revents & (POLLERR | POLLNVAL))) return LinkStatus::Gone;
  }
}
