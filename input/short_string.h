// Fixed-size strings: a length byte followed by N single-byte (code page 437) characters, the
// way every answer is held. Filling one with zero bytes makes it empty.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// A reference to any ShortString, so that one reader serves fields of every maximum.
struct ShortStringRef {
  std::uint8_t* length;
  std::uint8_t* chars;
  std::uint8_t capacity;

  // Stores text, cut to the capacity; cells after it are zeroed.
  void Store(std::span<const std::uint8_t> text) const {
    std::size_t n = std::min<std::size_t>(text.size(), capacity);
    std::copy_n(text.begin(), n, chars);
    std::fill(chars + n, chars + capacity, std::uint8_t{0});
    *length = static_cast<std::uint8_t>(n);
  }
  std::string_view View() const { return {reinterpret_cast<const char*>(chars), *length}; }
};

template <std::size_t N>
struct ShortString {
  static_assert(N >= 1 && N <= 255);
  static constexpr std::size_t Capacity = N;

  std::uint8_t length;
  std::array<std::uint8_t, N> chars;

  std::string_view View() const {
    return {reinterpret_cast<const char*>(chars.data()), std::min<std::size_t>(length, N)};
  }
  void Store(std::string_view text) {
    Ref().Store({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  ShortStringRef Ref() { return {&length, chars.data(), static_cast<std::uint8_t>(N)}; }
  operator ShortStringRef() { return Ref(); }  // NOLINT: readers take any ShortString
};

static_assert(sizeof(ShortString<20>) == 21);
