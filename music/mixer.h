// The mixing half of the music player: a module loaded into libxmp, rendered to interleaved
// 16-bit stereo frames with four channel volumes applied. It knows nothing of audio devices;
// the caller keeps the audio thread and the foreground from using one mixer at the same time.
#pragma once

#include <xmp.h>

#include <array>
#include <cstdint>
#include <span>

enum class MixerLoadResult : std::uint8_t { Ok, NotModule, NoMemory };

// Channel volume 0 to 255 is loudness by a square law: 255 full, 128 about a quarter
// (-12 dB), 0 silence. The loudest channel sets a gain applied to the mixed frames, which
// glides to a new value over GainGlideMs so that a stepped fade sounds continuous; the other
// channels are set relative to it through libxmp's channel volume, in its 101 steps (0 to 100),
// so a channel far below the loudest one is never quieter than 1 in 100 of it unless it is 0.
struct MusicMixer {
  xmp_context context = nullptr;
  bool playing = false;      // started and not yet past the end
  bool loopForever = false;  // start again from the first position at the end
  int rate = 0;              // frames per second
  std::array<std::uint8_t, 4> volumes = {255, 255, 255, 255};
  std::array<int, 4> channelVolumes = {100, 100, 100, 100};  // libxmp's 0 to 100
  float gain = 1.0f;                                         // applied to the mixed frames now
  float targetGain = 1.0f;                                   // where the glide ends
  float gainStep = 0.0f;                                     // change per frame while gliding
};

inline constexpr int GainGlideMs = 60;
inline constexpr int MixerMinRate = XMP_MIN_SRATE;
inline constexpr int MixerMaxRate = 48000;

// Checks the bytes as a four-channel module and starts it at `rate` (held to the range above),
// with the mixer's volumes applied; with skipVolumeSlides the song's volume slides are left
// out. The bytes may be released once this returns.
MixerLoadResult MixerLoad(MusicMixer& mixer, std::span<const std::uint8_t> bytes, int rate,
                          bool loopForever, bool skipVolumeSlides = false);
void MixerSetVolumes(MusicMixer& mixer, const std::array<std::uint8_t, 4>& volumes);
// Fills interleaved stereo frames (left, right); silence when nothing plays.
void MixerRender(MusicMixer& mixer, std::span<std::int16_t> frames);
// Frees the module and the libxmp context; the volumes stay for the next load.
void MixerRelease(MusicMixer& mixer);
