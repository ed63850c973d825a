// The monotonic clock the back ends keep their deadlines on, in milliseconds.
#pragma once

#include <time.h>

#include <cstdint>

inline std::uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}
