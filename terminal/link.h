// Output to the terminal that never blocks the program. Bytes go out through a non-blocking
// descriptor; what the terminal does not take at once waits in one buffer and goes out while
// the program waits for keys or time. A frame is built only when the buffer is empty, so at
// most one frame is ever pending: on a slow link the states in between are never sent and the
// next frame is diffed against what the terminal will really have.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "terminal/frame.h"

enum class LinkStatus : std::uint8_t { Done, Pending, Gone };

class OutputLink {
 public:
  static constexpr std::size_t BufferBytes = FrameBufferBytes + 8192;

  // Writes to `fd` without blocking: through a second, non-blocking opening of the same
  // terminal, or else by making `fd` non-blocking until Close.
  void Open(int fd);
  void Close();
  // The descriptor to write to and to poll for POLLOUT.
  int Fd() const { return writeFd_; }
  // The flags `fd` had before Open made it non-blocking, or -1 when it was left alone.
  int SavedFlags() const { return savedFlags_; }

  bool Idle() const { return begin_ == end_; }
  std::size_t PendingBytes() const { return end_ - begin_; }
  // Space at the end of the buffer for building a frame (FrameBufferBytes when idle).
  std::span<char> Space();
  // Queues n bytes just built into Space() and sends what the terminal takes.
  LinkStatus Commit(std::size_t n);
  // Queues bytes (plain text, notices); they wait for room when the buffer is full.
  LinkStatus Send(std::string_view bytes);
  // Forgets what the terminal has not taken (the caller ends a sequence it may cut).
  void Discard() { begin_ = end_ = 0; }
  // Sends what the terminal takes now.
  LinkStatus Flush();
  // Waits up to timeoutMs for everything to go out.
  LinkStatus Drain(int timeoutMs);

  std::uint64_t BytesSent() const { return bytesSent_; }
  // Bytes the terminal (or socket) has taken from us but not yet passed on; 0 when unknown.
  int QueuedInKernel() const;

 private:
  int fd_ = -1;
  int writeFd_ = -1;
  bool reopened_ = false;  // writeFd_ is our own opening of the terminal
  int savedFlags_ = -1;    // fd_'s flags before they were made non-blocking
  std::array<char, BufferBytes> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t bytesSent_ = 0;
};
