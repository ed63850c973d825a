/*
 * Thin adapter that turns the driver's fixed codes into the player's own types and forwards each
 * call, keeping no state here.
 */
#include "music/music_player.h"

#include "music/player.h"

void MusicInit() {
  PlayerInit();
}

std::uint16_t MusicSelectDevice() {
  return PlayerSelectDevice();
}

void MusicSetVolumes(std::uint8_t channel1, std::uint8_t channel2, std::uint8_t channel3,
                     std::uint8_t channel4) {
  PlayerSetChannelVolumes({channel1, channel2, channel3, channel4});
}

void MusicStart(std::uint16_t& status, std::uint16_t device, std::uint16_t rate,
                std::uint16_t effectFlag, std::uint16_t endMode, std::string_view fileName) {
  // The name is only viewed, so it need only outlive this call.
  const MusicRequest request{.device = device,
                             .rateHz = rate,
                             .loopForever = endMode == MusicRepeatSong,
                             .skipVolumeSlides = effectFlag == MusicSkipVolumeSlides,
                             .fileName = fileName};
  // While music plays this gives 1 before any file is read, leaving the running module untouched.
  status = static_cast<std::uint16_t>(PlayerStart(request));
}

void MusicStop() {
  PlayerStop();
}
