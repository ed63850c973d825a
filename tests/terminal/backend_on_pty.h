// A TerminalBackend in the test's own process on a pseudo-terminal whose other side the test
// holds: what the back end writes is read into an emulated terminal when the test drains it,
// and stays unread (a stalled reader) until then.
#pragma once

#include <cstdint>
#include <memory>

#include "screen/console.h"
#include "terminal/terminal_backend.h"
#include "tests/support/screen_emulator.h"

class BackendOnPty {
 public:
  explicit BackendOnPty(int rows, int columns = 80);
  ~BackendOnPty();  // closes the back end, which puts the terminal back
  BackendOnPty(const BackendOnPty&) = delete;
  BackendOnPty& operator=(const BackendOnPty&) = delete;

  // Starts the back end as on a terminal that draws 24-bit colour (xterm-256color,
  // COLORTERM=truecolor), its start-up queries answered in advance. Returns whether it took the
  // terminal.
  bool Open();
  TerminalBackend& Backend() { return *backend_; }
  ScreenEmulator& Terminal() { return terminal_; }

  void Present(const ScreenState& state) { backend_->Present(state); }
  // Reads everything the back end sends, letting it send what waits, until it has nothing more
  // to send. Returns false when bytes it sent did not arrive.
  bool Drain();
  std::uint64_t BytesRead() const { return bytesRead_; }

 private:
  bool ReadSent();

  int master_ = -1;
  int slave_ = -1;
  bool open_ = false;
  std::unique_ptr<TerminalBackend> backend_ = std::make_unique<TerminalBackend>();
  ScreenEmulator terminal_;
  std::uint64_t bytesRead_ = 0;
};
