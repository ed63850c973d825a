// The mixing path the audio callback runs, rendered offline.
#include "music/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "music/module_check.h"
#include "tests/music/test_modules.h"

namespace {

// Ten frames make a millisecond, which keeps the frame counts below easy to work out.
constexpr int Rate = 10000;

// Holds a loaded mixer for the length of a test and releases it on every way out.
struct Loaded {
  MusicMixer mixer;
  explicit Loaded(const std::vector<std::uint8_t>& bytes, bool loopForever = true) {
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(MixerLoad(mixer, bytes, Rate, loopForever), MixerLoadResult::Ok);
  }
  ~Loaded() { MixerRelease(mixer); }
  // Renders `frames` stereo frames.
  std::vector<std::int16_t> Render(std::size_t frames) {
    // Left and right samples alternate, so one second is 20000 samples. Ranges given to Rms and
    // AllZero count samples, not frames.
    std::vector<std::int16_t> out(frames * 2);
    MixerRender(mixer, out);
    return out;
  }
};

TEST(Mixer, TheTuneSoundsFromItsStart) {
  Loaded tune(ReadBytes(TuneFile()));
  const auto out = tune.Render(3 * Rate);
  EXPECT_GT(Rms(out, 0, out.size()), 300.0);
}

TEST(Mixer, AChannelAtVolumeZeroIsSilentAndAloneItSounds) {
  for (int channel = 0; channel < 4; ++channel) {
    SCOPED_TRACE(channel);
    Loaded tone(WriteModule(ToneOnChannel(channel)));
    std::array<std::uint8_t, 4> others = {255, 255, 255, 255};
    // The other three stay at full volume, so silence shows that the tone sounds on this channel
    // alone.
    others[static_cast<std::size_t>(channel)] = 0;
    MixerSetVolumes(tone.mixer, others);
    const auto silent = tone.Render(Rate);
    EXPECT_TRUE(AllZero(silent, 0, silent.size()));

    std::array<std::uint8_t, 4> alone = {0, 0, 0, 0};
    alone[static_cast<std::size_t>(channel)] = 255;
    MixerSetVolumes(tone.mixer, alone);
    const auto sounding = tone.Render(Rate);
    // Only the second half is measured, which keeps the moment of the volume change out of the
    // level.
    EXPECT_GT(Rms(sounding, sounding.size() / 2, sounding.size()), 1000.0);
  }
}

TEST(Mixer, LowerVolumeIsQuieterDownToSilence) {
  // Larger than any possible level, so the first volume passes; after that each level must be
  // strictly below the one before.
  double previous = 1e9;
  for (std::uint8_t volume : {255, 200, 128, 64, 32, 0}) {
    SCOPED_TRACE(static_cast<int>(volume));
    Loaded tone(WriteModule(ToneOnChannel(1)));
    MixerSetVolumes(tone.mixer, {255, volume, 255, 255});
    const auto out = tone.Render(Rate / 2);
    const double rms = Rms(out, out.size() / 2, out.size());
    EXPECT_LT(rms, previous);
    if (volume != 0) {
      EXPECT_GT(rms, 0.0);
    }
    previous = rms;
  }
  // Holds the level of the last volume tried, which is 0.
  EXPECT_EQ(previous, 0.0);
}

// Volumes belong to the mixer, not to the module: set before any module is loaded, they must
// survive the load.
TEST(Mixer, VolumesSetBeforeLoadingApply) {
  MusicMixer mixer;
  MixerSetVolumes(mixer, {0, 0, 0, 0});
  ASSERT_EQ(MixerLoad(mixer, WriteModule(ToneOnChannel(3)), Rate, true), MixerLoadResult::Ok);
  std::vector<std::int16_t> out(2 * Rate);
  MixerRender(mixer, out);
  EXPECT_TRUE(AllZero(out, 0, out.size()));
  MixerRelease(mixer);
}

// Renders `total` frames in pieces of the given sizes in turn, changing the volumes at frame
// `changeAt`.
std::vector<std::int16_t> RenderInPieces(const std::vector<std::size_t>& sizes, std::size_t total,
                                         std::size_t changeAt) {
  Loaded tune(ReadBytes(TuneFile()));
  std::vector<std::int16_t> all;
  std::size_t done = 0;
  for (std::size_t piece = 0; done < total; ++piece) {
    std::size_t n = std::min(sizes[piece % sizes.size()], total - done);
    // Cuts the piece so that the volumes change at exactly the same frame for all sizes. With
    // pieces of 512, 23 of them reach frame 11776 and the next is cut to 224 to stop at 12000.
    if (done < changeAt) n = std::min(n, changeAt - done);
    const auto out = tune.Render(n);
    all.insert(all.end(), out.begin(), out.end());
    done += n;
    if (done == changeAt) MixerSetVolumes(tune.mixer, {180, 90, 180, 30});
  }
  return all;
}

TEST(Mixer, OutputDoesNotDependOnBufferSize) {
  // Even this rendering is split once, into 12000 and 18000 frames, by the volume change.
  const auto whole = RenderInPieces({30000}, 30000, 12000);
  EXPECT_EQ(whole, RenderInPieces({37, 501, 1}, 30000, 12000));
  EXPECT_EQ(whole, RenderInPieces({512}, 30000, 12000));
}

// The closing fade: 256 steps from 255 to 0, 80 ms apart. The faded tune is compared with the
// same tune at full volume: the ratio of their levels must fall step by step without jumps
// and end in silence.
TEST(Mixer, FadeFallsMonotonicallyAndSmoothlyToSilence) {
  const auto bytes = ReadBytes(TuneFile());
  // Both mixers render the same number of frames at each step, so the two levels compared always
  // come from the same passage.
  Loaded reference(bytes);
  Loaded faded(bytes);
  // 800 frames; the whole fade takes 256 * 80 ms = 20.48 s.
  const std::size_t step = Rate * 80 / 1000;
  double previous = 1.0;
  for (int volume = 255; volume >= 0; --volume) {
    SCOPED_TRACE(volume);
    const auto v = static_cast<std::uint8_t>(volume);
    MixerSetVolumes(faded.mixer, {v, v, v, v});
    const auto full = reference.Render(step);
    const auto out = faded.Render(step);
    double fullSum = 0, outSum = 0;
    for (std::size_t i = 0; i < full.size(); ++i) {
      fullSum += std::abs(full[i]);
      outSum += std::abs(out[i]);
    }
    // The level of the reference is the divisor below, so a silent passage has to stop the test
    // here.
    ASSERT_GT(fullSum, 0.0);
    const double ratio = outSum / fullSum;
    // The small allowance covers rounding to whole samples. An even step would be 1/255, about
    // 0.004, so a fall of 0.02 counts as a jump.
    EXPECT_LE(ratio, previous + 1e-4);
    EXPECT_LT(previous - ratio, 0.02);
    previous = ratio;
    if (volume == 0) {
      // The first half of this step is left out, as the sound may still be dying away; the second
      // rendered afterwards must be fully silent.
      EXPECT_TRUE(AllZero(out, out.size() / 2, out.size()));
    }
  }
  const auto after = faded.Render(Rate);
  EXPECT_TRUE(AllZero(after, 0, after.size()));
}

TEST(Mixer, LoopingSongStartsAgainAtItsEndAndOtherwiseFallsSilent) {
  // The song is 1.28 s long; its burst sounds for the first 0.1 s.
  const auto bytes = WriteModule(BurstThenRest());
  const std::size_t end = Rate * 128 / 100;
  for (bool loop : {true, false}) {
    SCOPED_TRACE(loop);
    Loaded song(bytes, loop);
    const auto out = song.Render(end + Rate / 2);
    // Measures frames 0 to 500, inside the burst. The silent range runs from 0.5 s to 1.18 s, and
    // the repeat is looked for from 0.01 s to 0.05 s after the end.
    EXPECT_GT(Rms(out, 0, 2 * Rate / 20), 1000.0);
    EXPECT_TRUE(AllZero(out, 2 * Rate / 2, 2 * (end - Rate / 10)));
    const double again = Rms(out, 2 * (end + Rate / 100), 2 * (end + Rate / 20));
    if (loop) {
      EXPECT_GT(again, 1000.0);
    } else {
      EXPECT_EQ(again, 0.0);
      // Asks for a few more frames after the end before looking at the playing flag.
      song.Render(10);
      EXPECT_FALSE(song.mixer.playing);
    }
  }
}

TEST(Mixer, TheTunePlaysOnPastItsEndFromItsFirstPosition) {
  Loaded tune(ReadBytes(TuneFile()));
  xmp_frame_info info;
  xmp_get_frame_info(tune.mixer.context, &info);
  const int lengthMs = info.total_time;
  EXPECT_GE(lengthMs, 60000) << "a loop of a minute or more";
  // The length in milliseconds becomes frames, ten for each, plus half a second to get beyond the
  // end.
  tune.Render(static_cast<std::size_t>(lengthMs) * Rate / 1000 + Rate / 2);
  xmp_get_frame_info(tune.mixer.context, &info);
  // Position 0 together with a counted loop shows a return to the very start, not to some later
  // position.
  EXPECT_EQ(info.pos, 0);
  EXPECT_GE(info.loop_count, 1);
  const auto next = tune.Render(2 * Rate);
  EXPECT_GT(Rms(next, 0, next.size()), 100.0);
}

TEST(Mixer, TheTuneIsAFourChannelModuleThatLibxmpTakesForProtracker) {
  const auto bytes = ReadBytes(TuneFile());
  // The signature and restart byte are read at fixed places in the header, so a shorter file must
  // stop the test first.
  ASSERT_GT(bytes.size(), ModuleHeaderBytes);
  EXPECT_EQ(std::string(bytes.begin() + ModuleSignatureAt, bytes.begin() + ModuleHeaderBytes),
            "M.K.");
  EXPECT_EQ(bytes[ModuleRestartAt], 0x7F);
  Loaded tune(bytes);
  xmp_module_info info;
  xmp_get_module_info(tune.mixer.context, &info);
  EXPECT_EQ(info.mod->chn, 4);
  EXPECT_STREQ(info.mod->type, "Protracker M.K.");
  EXPECT_GE(info.mod->len, 8);
}

// The held square with a volume slide down on the rows after its start.
std::vector<std::uint8_t> ToneSlidingDown(std::uint8_t effect, std::uint8_t param) {
  ModSong song = ToneOnChannel(0);
  // Row 0 is left alone so that the note starts normally. Eleven rows lowering by 15 make 165,
  // more than the highest module volume of 64, so even a slide that acts once per row reaches
  // silence.
  for (int row = 1; row < 12; ++row) {
    song.patterns[0].At(row, 0).effect = effect;
    song.patterns[0].At(row, 0).param = param;
  }
  return WriteModule(song);
}

TEST(Mixer, VolumeSlidesPlayUnlessLeftOut) {
  struct Slide {
    const char* name;
    std::uint8_t effect;
    std::uint8_t param;
  };
  constexpr Slide Slides[] = {{"volume slide down", 0xA, 0x0F},
                              {"tone portamento with volume slide down", 0x5, 0x0F},
                              {"vibrato with volume slide down", 0x6, 0x0F},
                              {"fine volume slide down", 0xE, 0xBF}};
  for (const auto& [name, effect, param] : Slides) {
    SCOPED_TRACE(name);
    for (bool skip : {false, true}) {
      MusicMixer mixer;
      // The last argument leaves volume slides out. The same module must then still be loud in the
      // last quarter of its two seconds, and otherwise be exactly silent there.
      ASSERT_EQ(MixerLoad(mixer, ToneSlidingDown(effect, param), Rate, true, skip),
                MixerLoadResult::Ok);
      std::vector<std::int16_t> out(2 * 2 * Rate);
      MixerRender(mixer, out);
      const double end = Rms(out, out.size() * 3 / 4, out.size());
      if (skip) {
        EXPECT_GT(end, 1000.0);
      } else {
        EXPECT_EQ(end, 0.0);
      }
      MixerRelease(mixer);
    }
  }
}

TEST(Mixer, RefusesWhatIsNoFourChannelModule) {
  const std::vector<std::uint8_t> text(2000, 'x');
  // A module with the wrong number of channels, plain text and an empty input must all be refused
  // in the same way.
  for (const auto& bytes : {EightChannelModule(), text, std::vector<std::uint8_t>{}}) {
    MusicMixer mixer;
    EXPECT_EQ(MixerLoad(mixer, bytes, Rate, true), MixerLoadResult::NotModule);
    EXPECT_EQ(mixer.context, nullptr);
    // Filled with 5 beforehand, so the check passes only if rendering without a module really
    // writes zeros.
    std::vector<std::int16_t> out(200, 5);
    MixerRender(mixer, out);
    EXPECT_TRUE(AllZero(out, 0, out.size()));
  }
}

}  // namespace
