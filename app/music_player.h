// Background music: a four-channel module mixed by libxmp and played through SDL's audio
// output from SDL's audio thread.
#pragma once

#include <cstdint>
#include <string_view>

void MusicInit();
// Shows the output-device menu with the console's plain output and returns the chosen entry's
// code, or 255 for "No sound".
std::uint16_t MusicSelectDevice();
void MusicSetVolumes(std::uint8_t channel1, std::uint8_t channel2, std::uint8_t channel3,
                     std::uint8_t channel4);
void MusicStart(std::uint16_t& status, std::uint16_t device, std::uint16_t rate,
                std::uint16_t effectFlag, std::uint16_t endMode, std::string_view fileName);
void MusicStop();
