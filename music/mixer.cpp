/*
 * Loads a four-channel module into libxmp and renders it with adjustable channel volumes.
 * MixerLoad has the layout checked, loads the song, edits it if asked and starts the player;
 * MixerRender then fills one buffer per call. The four volumes are split in two: libxmp applies
 * each channel's share, and ApplyGain scales the mixed frames by the common gain. The MusicMixer
 * passed to every call holds all the state, so a glide carries on from one buffer to the next.
 */
#include "music/mixer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "music/module_check.h"

namespace {

// Squares the volume as a fraction of 255: 255 gives 1.0, 128 about 0.25 and 0 gives 0.
float Loudness(std::uint8_t volume) {
  const float v = static_cast<float>(volume) / 255.0f;
  return v * v;
}

void ApplyChannelVolumes(MusicMixer& mixer) {
  for (int channel = 0; channel < 4; ++channel) {
    xmp_channel_vol(mixer.context, channel,
                    mixer.channelVolumes[static_cast<std::size_t>(channel)]);
  }
}

// libxmp's loaders report a failed allocation like any other failure to load; the C library's
// errno, cleared before the call, tells the two apart.
MixerLoadResult FromXmpError(int result) {
  const bool memory = result == -XMP_ERROR_SYSTEM || errno == ENOMEM;
  return memory ? MixerLoadResult::NoMemory : MixerLoadResult::NotModule;
}

// Splits the volumes into the gain of the loudest channel and the others' share of it.
void UpdateTargets(MusicMixer& mixer, bool glide) {
  const std::uint8_t loudest = *std::max_element(mixer.volumes.begin(), mixer.volumes.end());
  const float top = Loudness(loudest);
  for (std::size_t i = 0; i < 4; ++i) {
    int share = 0;
    // A nonzero volume means the loudest is nonzero too, so top is never 0 in the division.
    // Volumes 255, 128, 10 and 0 give shares 100, 25, 1 and 0; the 10 would round to 0 without the
    // lower bound.
    if (mixer.volumes[i] != 0) {
      share = std::max(1, static_cast<int>(std::lround(100.0f * Loudness(mixer.volumes[i]) / top)));
    }
    mixer.channelVolumes[i] = share;
  }
  mixer.targetGain = top;
  // Without a glide, or before any load has set a rate, the gain jumps straight to its target.
  if (!glide || mixer.rate <= 0) {
    mixer.gain = top;
    mixer.gainStep = 0.0f;
    return;
  }
  const float frames = static_cast<float>(mixer.rate) * GainGlideMs / 1000.0f;
  // At 48000 frames per second the glide takes 2880 frames, so a fade from 1 to 0 changes the gain
  // by -1/2880 per frame. A glide already under way starts again from the gain it has reached.
  mixer.gainStep = (mixer.targetGain - mixer.gain) / frames;
}

void ApplyGain(MusicMixer& mixer, std::span<std::int16_t> frames) {
  // With the gain settled at 1 the samples stay as they are; settled at 0 they are simply cleared
  // below.
  if (mixer.gainStep == 0.0f && mixer.gain == 1.0f) return;
  if (mixer.gainStep == 0.0f && mixer.gain == 0.0f) {
    std::fill(frames.begin(), frames.end(), std::int16_t{0});
    return;
  }
  for (std::size_t i = 0; i + 1 < frames.size(); i += 2) {
    if (mixer.gainStep != 0.0f) {
      // The gain moves once per frame, so left and right get the same value. It is set exactly to
      // the target on reaching it, which removes the rounding error of the steps and lets the
      // exact comparisons above succeed. It stays between 0 and 1, so the scaled sample still fits
      // 16 bits.
      mixer.gain += mixer.gainStep;
      const bool reached =
          mixer.gainStep > 0.0f ? mixer.gain >= mixer.targetGain : mixer.gain <= mixer.targetGain;
      if (reached) {
        mixer.gain = mixer.targetGain;
        mixer.gainStep = 0.0f;
      }
    }
    for (std::size_t c = i; c < i + 2; ++c) {
      frames[c] =
          static_cast<std::int16_t>(std::lrintf(static_cast<float>(frames[c]) * mixer.gain));
    }
  }
}

// Effect numbers as libxmp keeps them for this format.
constexpr std::uint8_t EffectNone = 0x0;
constexpr std::uint8_t EffectTonePorta = 0x3;
constexpr std::uint8_t EffectVibrato = 0x4;
constexpr std::uint8_t EffectTonePortaSlide = 0x5;
constexpr std::uint8_t EffectVibratoSlide = 0x6;
constexpr std::uint8_t EffectVolumeSlide = 0xA;
constexpr std::uint8_t EffectExtended = 0xE;
constexpr std::uint8_t ExtendedFineSlideUp = 0xA;
constexpr std::uint8_t ExtendedFineSlideDown = 0xB;

// Removes every volume slide from the loaded song; the combined effects keep their other half
// going with a parameter of 0, which continues it.
void DropVolumeSlide(std::uint8_t& effect, std::uint8_t& param) {
  switch (effect) {
    case EffectVolumeSlide:
      effect = EffectNone;
      param = 0;
      break;
    case EffectTonePortaSlide:
      effect = EffectTonePorta;
      param = 0;
      break;
    case EffectVibratoSlide:
      effect = EffectVibrato;
      param = 0;
      break;
    case EffectExtended:
      // The upper four bits of an extended effect's parameter select the command: 0xA3 is removed
      // here, while 0x93 is left alone.
      if (param >> 4 == ExtendedFineSlideUp || param >> 4 == ExtendedFineSlideDown) {
        effect = EffectNone;
        param = 0;
      }
      break;
    default:
      break;
  }
}

void SkipVolumeSlides(xmp_module& mod) {
  for (int t = 0; t < mod.trk; ++t) {
    xmp_track* track = mod.xxt[t];
    if (track == nullptr) continue;
    xmp_event* events = track->event;
    for (int row = 0; row < track->rows; ++row) {
      // A libxmp event has two effect slots, and a slide may stand in either.
      DropVolumeSlide(events[row].fxt, events[row].fxp);
      DropVolumeSlide(events[row].f2t, events[row].f2p);
    }
  }
}

}  // namespace

MixerLoadResult MixerLoad(MusicMixer& mixer, std::span<const std::uint8_t> bytes, int rate,
                          bool loopForever, bool skipVolumeSlides) {
  // The previous song goes first, so a failed load leaves the mixer silent rather than playing the
  // old one.
  MixerRelease(mixer);
  if (CheckModuleLayout(bytes) != ModuleLayout::Ok) return MixerLoadResult::NotModule;
  errno = 0;
  mixer.context = xmp_create_context();
  if (mixer.context == nullptr) return MixerLoadResult::NoMemory;
  int result =
      xmp_load_module_from_memory(mixer.context, bytes.data(), static_cast<long>(bytes.size()));
  if (result != 0) {
    xmp_free_context(mixer.context);
    mixer.context = nullptr;
    return FromXmpError(result);
  }
  xmp_module_info info;
  xmp_get_module_info(mixer.context, &info);
  // The volume arrays and the loops over them are fixed at four channels.
  if (info.mod == nullptr || info.mod->chn != 4) {
    MixerRelease(mixer);
    return MixerLoadResult::NotModule;
  }
  // The song is edited in place before the player starts, so no row is played with its slides.
  if (skipVolumeSlides) SkipVolumeSlides(*info.mod);
  mixer.rate = std::clamp(rate, MixerMinRate, MixerMaxRate);
  errno = 0;
  result = xmp_start_player(mixer.context, mixer.rate, 0);
  if (result != 0) {
    MixerRelease(mixer);
    return FromXmpError(result);
  }
  mixer.playing = true;
  mixer.loopForever = loopForever;
  // A new song starts directly at its gain; mixer.rate is already set, so only the false argument
  // prevents a glide.
  UpdateTargets(mixer, false);
  ApplyChannelVolumes(mixer);
  return MixerLoadResult::Ok;
}

void MixerSetVolumes(MusicMixer& mixer, const std::array<std::uint8_t, 4>& volumes) {
  mixer.volumes = volumes;
  // Volumes set while nothing plays take effect at once and are picked up by the next MixerLoad.
  UpdateTargets(mixer, mixer.playing);
  if (mixer.playing) ApplyChannelVolumes(mixer);
}

void MixerRender(MusicMixer& mixer, std::span<std::int16_t> frames) {
  if (mixer.playing) {
    // libxmp resets channel volumes whenever its player starts; setting them before every
    // buffer keeps them in force whatever the player does in between.
    ApplyChannelVolumes(mixer);
    const int bytes = static_cast<int>(frames.size_bytes());
    // A loop count of 0 lets libxmp repeat without end, while 1 stops after one pass. Any nonzero
    // result clears playing, so this buffer and later ones are silent until another load succeeds.
    if (xmp_play_buffer(mixer.context, frames.data(), bytes, mixer.loopForever ? 0 : 1) != 0) {
      mixer.playing = false;
    }
  }
  if (!mixer.playing) {
    std::fill(frames.begin(), frames.end(), std::int16_t{0});
    return;
  }
  ApplyGain(mixer, frames);
}

void MixerRelease(MusicMixer& mixer) {
  if (mixer.context != nullptr) {
    // After a song has ended, playing is false but libxmp's player may still be started, so its
    // own state is asked as well. The order is fixed: end the player, release the module, free the
    // context. With a null context only the fields are reset, so repeated calls do no harm.
    if (mixer.playing || xmp_get_player(mixer.context, XMP_PLAYER_STATE) == XMP_STATE_PLAYING) {
      xmp_end_player(mixer.context);
    }
    if (xmp_get_player(mixer.context, XMP_PLAYER_STATE) >= XMP_STATE_LOADED) {
      xmp_release_module(mixer.context);
    }
    xmp_free_context(mixer.context);
  }
  mixer.context = nullptr;
  mixer.playing = false;
  mixer.gainStep = 0.0f;
}
