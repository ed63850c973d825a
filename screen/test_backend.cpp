/*
 * Plays scripted keys against a virtual clock and records what is presented. Adding keys merges
 * them into one time-ordered queue; WaitKeys takes them from next_ onwards and moves the clock
 * instead of sleeping. The screen helpers at the end read the console's own state, not anything
 * recorded here.
 */
#include "screen/test_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

void TestBackend::AddKeys(std::uint64_t atMs, std::string_view codes) {
  Append(atMs, reinterpret_cast<const std::uint8_t*>(codes.data()), codes.size());
}

void TestBackend::AddKeys(std::uint64_t atMs, std::initializer_list<std::uint8_t> codes) {
  Append(atMs, codes.begin(), codes.size());
}

// Keys not yet taken stay in order of arrival; keys of the same time keep the order in which
// they were added.
void TestBackend::Append(std::uint64_t atMs, const std::uint8_t* codes, std::size_t count) {
  const auto added = static_cast<std::ptrdiff_t>(keys_.size());
  for (std::size_t i = 0; i < count; ++i) keys_.push_back({atMs, codes[i]});
  // Both ranges must already be sorted: the pending keys are, and the new ones share one time. The
  // merge is stable, so adding time 5 to pending 5, 9 gives old 5, new 5, 9.
  std::inplace_merge(keys_.begin() + static_cast<std::ptrdiff_t>(next_), keys_.begin() + added,
                     keys_.end(), [](const Key& a, const Key& b) { return a.atMs < b.atMs; });
}

std::size_t TestBackend::KeysLeft() const {
  return keys_.size() - next_;
}

void TestBackend::Present(const ScreenState& state) {
  ++presents;
  // Compares with the previous palette only, so A, B, A is logged three times.
  if (!lastDacValid_ || state.dac != lastDac_) {
    paletteWrites.push_back({now, state.dac});
    lastDac_ = state.dac;
    lastDacValid_ = true;
  }
  if (onPresent) onPresent(state);
}

void TestBackend::PlainWrite(std::uint8_t ch) {
  plainOutput.push_back(static_cast<char>(ch));
}

std::size_t TestBackend::WaitKeys(int timeoutMs, std::span<std::uint8_t> out) {
  const bool forever = timeoutMs < 0;
  const std::uint64_t deadline = forever ? 0 : now + static_cast<std::uint64_t>(timeoutMs);
  if (next_ < keys_.size()) {
    // A key whose time has passed arrives now, so the clock never runs backwards. With now 100 and
    // timeout 50, a key at 120 sets the clock to 120; one at 200 leaves it at 150 and returns 0.
    std::uint64_t arrives = std::max(now, keys_[next_].atMs);
    if (forever || arrives <= deadline) {
      if (out.empty()) {
        if (!forever) now = deadline;
        return 0;
      }
      now = arrives;
      std::size_t n = 0;
      while (n < out.size() && next_ < keys_.size() && keys_[next_].atMs <= now) {
        out[n++] = keys_[next_++].code;
      }
      return n;
    }
  } else if (forever) {
    // If the handler returns, the caller gets 0 keys even though it asked to wait forever.
    if (onOutOfKeys) {
      onOutOfKeys();
    } else {
      std::fprintf(stderr, "TestBackend: the program waits for a key but none is scripted\n");
      std::abort();
    }
    return 0;
  }
  now = deadline;
  return 0;
}

std::string ScreenText(int column, int row, int count) {
  std::string s;
  const auto& cells = ConsoleState().cells;
  for (int i = 0; i < count; ++i) {
    std::size_t at = CellOffset(column + i, row);
    s.push_back(static_cast<char>(cells[at]));
  }
  return s;
}

std::uint8_t CellChar(int column, int row) {
  return ConsoleState().cells[CellOffset(column, row)];
}

std::uint8_t CellAttribute(int column, int row) {
  return ConsoleState().cells[CellOffset(column, row) + 1];
}
