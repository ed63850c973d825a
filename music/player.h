// Background music: a four-channel module mixed by libxmp and played through SDL's audio
// output from SDL's audio thread. SDL is loaded at run time and its audio started only by a
// start that has a loaded module to play, and both are undone again by the stop, so a run
// without music (no sound chosen, a module that does not load) never maps SDL or the libraries
// it needs, and starts no thread of its own. A missing SDL counts as no audio output.
//
// These are the player's own operations; music/music_player.h gives the fixed ones the driver
// calls, in the system's codes, on top of them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "music/menu.h"

// How a start ended, checked in this order; the value is the code MusicStart writes back.
enum class MusicStatus : std::uint16_t {
  Ok = 0,
  AlreadyPlaying = 1,  // a second start without a stop
  FileUnreadable = 2,  // missing, unreadable, not a regular file, or a name too long
  NotModule = 3,       // not a four-channel "M.K." module
  NoMemory = 4,        // the module did not fit in memory
  NoAudioOutput = 5,   // no such device, or it would not open
};

struct MusicRequest {
  std::uint16_t device = MusicSpeaker;  // a menu code; only the speaker plays
  int rateHz = 10000;                   // mixing rate; SDL converts to the device's rate
  bool loopForever = true;              // start again from the first position at the song's end
  bool skipVolumeSlides = false;        // leave out the song's volume slides
  std::string_view fileName;            // at most 255 characters
};

// Volume 0 to 255: 255 full loudness, 0 silence.
using ChannelVolumes = std::array<std::uint8_t, 4>;

// Stops anything playing and sets every channel to full; also resets the player for tests.
// Touches neither SDL nor any audio library.
void PlayerInit();
// Shows the output-device menu with the console's plain output and returns the chosen entry's
// code, or MusicNoSound.
std::uint16_t PlayerSelectDevice();
// Reads the module file and checks its layout without loading anything: whether a start could
// play it. Returns Ok, FileUnreadable or NotModule; `why` then says why in a few words (the
// system's reason for a file that cannot be read, or what is wrong with its layout) and stays
// valid until the next call.
MusicStatus PlayerCheckFile(std::string_view fileName, std::string_view& why);
// Reads the module (a regular file only, opened without blocking), loads it and then loads
// SDL, starts its audio and plays the module in the background.
MusicStatus PlayerStart(const MusicRequest& request);
// The loudness of the whole music, every channel alike; kept for the next start when nothing
// plays.
void PlayerSetVolume(std::uint8_t volume);
void PlayerSetChannelVolumes(const ChannelVolumes& volumes);
// Stops the output, shuts SDL down, unloads it and frees the module; nothing happens when
// nothing plays. It also runs when the process ends through exit or quick_exit.
void PlayerStop();
