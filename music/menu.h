// The output-device menu shown at start-up with the console's plain character output.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

inline constexpr std::size_t MusicDeviceEntries = 16;
inline constexpr std::uint16_t MusicSpeaker = 0;  // the system's default audio output
inline constexpr std::uint16_t MusicNoSound = 255;

struct MusicDeviceFound {
  bool usable = false;
  char portDigit = '1';  // stands for the "?" in the entry's name
};
using MusicDeviceList = std::array<MusicDeviceFound, MusicDeviceEntries>;

// "a.    " and the name blank-filled to 21 characters, without the line break.
inline constexpr std::size_t MusicMenuLineLength = 27;
std::array<char, MusicMenuLineLength> MusicMenuLine(std::size_t entry, char portDigit);

// Lists the usable entries (the first and the last always), prompts and reads keys until the
// letter of a listed entry comes; returns its position, or MusicNoSound for the last entry.
std::uint16_t RunDeviceMenu(const MusicDeviceList& found);
