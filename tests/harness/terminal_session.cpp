/*
 * Waits for a condition by pumping the session, testing, and pumping again in slices of at most 20
 * ms until the deadline.
 */
#include "tests/harness/terminal_session.h"

#include <algorithm>
#include <chrono>

bool TerminalSession::WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Pump(0);
    if (condition()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    // Short slices keep conditions that no output triggers, such as a child's exit, tested
    // regularly.
    Pump(static_cast<int>(std::min<long>(left.count(), 20)));
  }
}

bool TerminalSession::WaitForText(std::string_view text, int timeoutMs) {
  return WaitUntil([&] { return Contains(text); }, timeoutMs);
}
