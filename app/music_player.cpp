/*
 * Reports 255 as the selected device and sets the status to 1 on start; nothing else has an
 * effect.
 */
#include "app/music_player.h"

void MusicInit() {}
std::uint16_t MusicSelectDevice() { return 255; }
void MusicSetVolumes(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) {}
void MusicStart(std::uint16_t& status, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t,
                std::string_view) {
  status = 1;
}
void MusicStop() {}
