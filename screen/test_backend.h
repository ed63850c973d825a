// A console back end for tests: scripted keys that arrive at given virtual times, a virtual
// millisecond clock that only DelayMs and key waits move, and a record of what was shown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.h"

class TestBackend : public ConsoleBackend {
 public:
  struct PaletteWrite {
    std::uint64_t timeMs;
    DacPalette dac;
  };

  // Keys (PC codes; an extended key is 0 then its second code) that arrive at atMs.
  void AddKeys(std::uint64_t atMs, std::string_view codes);
  void AddKeys(std::uint64_t atMs, std::initializer_list<std::uint8_t> codes);
  // Keys that arrive as soon as the program next waits for them.
  void Type(std::string_view codes) { AddKeys(0, codes); }
  // When a GetKey finds no key scripted, the test has gone wrong: this is called (default:
  // abort with a message) instead of waiting forever.
  std::function<void()> onOutOfKeys;
  // Called on every Present with the console's state.
  std::function<void(const ScreenState&)> onPresent;

  std::uint64_t now = 0;                    // the virtual clock, in milliseconds
  std::vector<PaletteWrite> paletteWrites;  // every distinct palette presented, with its time
  std::vector<std::uint64_t> bells;         // times of the bells
  std::string plainOutput;                  // plain writes before the screen was taken over
  bool breakIsKey = false;
  std::size_t presents = 0;

  std::size_t KeysLeft() const;

  void Present(const ScreenState& state) override;
  void PlainWrite(std::uint8_t ch) override;
  std::size_t WaitKeys(int timeoutMs, std::span<std::uint8_t> out) override;
  std::uint64_t NowMs() override { return now; }
  void Bell() override { bells.push_back(now); }
  void SetBreakIsKey(bool isKey) override { breakIsKey = isKey; }

 private:
  struct Key {
    std::uint64_t atMs;
    std::uint8_t code;
  };
  void Append(std::uint64_t atMs, const std::uint8_t* codes, std::size_t count);

  std::vector<Key> keys_;  // in order of arrival
  std::size_t next_ = 0;
  bool lastDacValid_ = false;
  DacPalette lastDac_{};
};

// Helpers for reading the screen in tests.
// The character codes of row `row` from `column`, `count` cells (1-based).
std::string ScreenText(int column, int row, int count);
std::uint8_t CellChar(int column, int row);
std::uint8_t CellAttribute(int column, int row);
