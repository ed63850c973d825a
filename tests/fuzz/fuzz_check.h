// What the fuzz targets share: a check that stops the run with the broken rule when it fails
// (libFuzzer keeps the input that broke it), and a reader of the bytes that steer a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

inline void FuzzCheck(bool holds, const char* rule) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", rule);
  std::abort();
}

// Takes steering bytes from the front of the input; 0 once it is used up.
struct FuzzInput {
  std::span<const std::uint8_t> bytes;

  std::uint8_t Byte() {
    if (bytes.empty()) return 0;
    const std::uint8_t b = bytes.front();
    bytes = bytes.subspan(1);
    return b;
  }
  std::span<const std::uint8_t> Take(std::size_t count) {
    const std::size_t n = count < bytes.size() ? count : bytes.size();
    const std::span<const std::uint8_t> taken = bytes.first(n);
    bytes = bytes.subspan(n);
    return taken;
  }
};
