// The music player's operations as the driver calls them, in the system's fixed codes: the
// device code from the menu (255 for no sound), the effect option (0 plays every effect of the
// module, 1 leaves out its volume slides, any other value counts as 0), the song-end mode (4
// starts the song again from its first position at its end; any other mode plays it once and
// then stays silent) and the 16-bit status of a start (a MusicStatus, music/player.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "music/menu.h"

// The effect options of MusicStart: every effect of the module, or all but its volume slides.
inline constexpr std::uint16_t MusicEveryEffect = 0;
inline constexpr std::uint16_t MusicSkipVolumeSlides = 1;
// The song-end mode that starts the song again from its first position at its end.
inline constexpr std::uint16_t MusicRepeatSong = 4;
// A channel volume of full loudness; 0 is silence.
inline constexpr std::uint8_t MusicFullVolume = 255;

// Prepares the player and sets all four volumes to full. SDL's audio is not started here.
void MusicInit();
// Shows the output-device menu with the console's plain output and returns the chosen entry's
// code, or MusicNoSound (255) for "No sound".
std::uint16_t MusicSelectDevice();
// Channel loudness, 255 full and 0 silent; kept for the next start when nothing plays.
void MusicSetVolumes(std::uint8_t channel1, std::uint8_t channel2, std::uint8_t channel3,
                     std::uint8_t channel4);
// Loads the module and starts it playing in the background, mixed at `rate` frames per second;
// device 0 is the default audio output. Writes 0 to `status` once the music plays, otherwise
// the code of what went wrong.
void MusicStart(std::uint16_t& status, std::uint16_t device, std::uint16_t rate,
                std::uint16_t effectFlag, std::uint16_t endMode, std::string_view fileName);
// Stops the output and frees the module; nothing happens when nothing plays. It also runs
// when the process ends through exit or quick_exit.
void MusicStop();
