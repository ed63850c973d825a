// Appending bytes, numbers, glyphs and cursor moves to a fixed buffer that never grows: a write
// that does not fit marks the buffer full and is dropped.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

struct ByteWriter {
  char* data;
  std::size_t size;
  std::size_t capacity;
  bool full = false;

  void Put(std::string_view s) {
    if (size + s.size() > capacity) {
      full = true;
      return;
    }
    std::memcpy(data + size, s.data(), s.size());
    size += s.size();
  }

  void PutChar(char c) {
    if (size >= capacity) {
      full = true;
      return;
    }
    data[size++] = c;
  }

  void PutNumber(unsigned n) {
    char digits[10];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (k > 0) PutChar(digits[--k]);
  }

  // A character of the Basic Multilingual Plane as UTF-8.
  void PutUtf8(char32_t u) {
    if (u < 0x80) {
      PutChar(static_cast<char>(u));
    } else if (u < 0x800) {
      PutChar(static_cast<char>(0xC0 | (u >> 6)));
      PutChar(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      PutChar(static_cast<char>(0xE0 | (u >> 12)));
      PutChar(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      PutChar(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }

  // CUP, 1-based.
  void PutCursorTo(int column, int row) {
    Put("\x1b[");
    PutNumber(static_cast<unsigned>(row));
    PutChar(';');
    PutNumber(static_cast<unsigned>(column));
    PutChar('H');
  }

  void PutHex2(unsigned v) {
    constexpr char Hex[] = "0123456789abcdef";
    PutChar(Hex[(v >> 4) & 15]);
    PutChar(Hex[v & 15]);
  }
};
