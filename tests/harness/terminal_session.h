// A program's terminal seen through a terminal emulator, whatever carries the bytes both ways
// (a pseudo-terminal, a telnet connection): a whole run types into a session and reads its
// screen without knowing which.
//
// Output is read only while the session is pumped: Pump, WaitUntil, WaitForText and
// WaitForExit read for at most the given real time (milliseconds) and return as soon as their
// condition holds. The screen is read through the ScreenEmulator this is.
#pragma once

#include <functional>
#include <string_view>

#include "tests/support/screen_emulator.h"

struct ExitStatus {
  bool exited = false;  // ended through exit: code is valid
  int code = -1;
  bool signalled = false;  // killed by a signal: signal is valid
  int signal = 0;
};

class TerminalSession : public ScreenEmulator {
 public:
  ~TerminalSession() override = default;

  // Types keys written as an xterm sends them; a session whose terminal sends other bytes for
  // a key sends those.
  virtual void Type(std::string_view keys) = 0;
  // Reads output for up to timeoutMs; returns whether anything came.
  virtual bool Pump(int timeoutMs) = 0;
  // Waits until the program has ended and its output is read.
  virtual bool WaitForExit(int timeoutMs, ExitStatus* status = nullptr) = 0;

  bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);
  bool WaitForText(std::string_view text, int timeoutMs);
};
