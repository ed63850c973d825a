// Background music: a four-channel module mixed by libxmp and played through SDL's audio
// output from SDL's audio thread.
#pragma once

#include <cstdint>
#include <string_view>

// Status codes that MusicStart writes back, checked in this order.
inline constexpr std::uint16_t MusicOk = 0;
inline constexpr std::uint16_t MusicAlreadyPlaying = 1;  // a second start without a stop
inline constexpr std::uint16_t MusicFileUnreadable = 2;  // missing, unreadable or name too long
inline constexpr std::uint16_t MusicNotModule = 3;       // not a four-channel "M.K." module
inline constexpr std::uint16_t MusicNoMemory = 4;        // the module did not fit in memory
inline constexpr std::uint16_t MusicNoAudioOutput = 5;   // no such device, or it would not open

// Prepares the player: stops anything playing, starts SDL's audio with its messages silenced,
// finds the usable menu entries and sets all four volumes to full. Also resets it for tests.
void MusicInit();
// Shows the output-device menu with the console's plain output and returns the chosen entry's
// code, or 255 for "No sound".
std::uint16_t MusicSelectDevice();
// Channel loudness, 255 full and 0 silent; kept for the next start when nothing plays.
void MusicSetVolumes(std::uint8_t channel1, std::uint8_t channel2, std::uint8_t channel3,
                     std::uint8_t channel4);
// Loads the module and starts it playing in the background from SDL's audio thread, mixed at
// `rate` frames per second (SDL converts to the device's rate). Device 0 is the default audio
// output. End mode 4 starts the song again from its first position at its end; any other
// mode plays it once and then stays silent. Effect option 0 plays every effect of the module,
// 1 leaves out its volume slides; any other value counts as 0.
void MusicStart(std::uint16_t& status, std::uint16_t device, std::uint16_t rate,
                std::uint16_t effectFlag, std::uint16_t endMode, std::string_view fileName);
// Stops the output and frees the module; nothing happens when nothing plays. It also runs
// when the process ends through exit or quick_exit.
void MusicStop();
