// A moody minor-key tune in four channels: drums on 1, bass on 2, melody on 3, chord arpeggios,
// pads and a delayed echo of the melody on 4. Every instrument is synthesised here; a melodic
// sample holds whole cycles so that its loop joins without a click.
#include "tools/modgen/halcyon_song.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;
// Sample rates at which C-2 and C-3 play (PAL clock over twice the period).
constexpr double RateC2 = 3546895.0 / 428.0;
constexpr double RateC3 = 3546895.0 / 214.0;

enum Instrument : std::uint8_t {
  Kick = 1,
  Snare,
  Hat,
  OpenHat,
  Bass,
  Lead,
  Pad,
  Bell,
};

struct Noise {
  std::uint32_t state = 0x1234567u;
  double Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  }
};

// Scales to a peak of `peak` and converts to signed 8-bit.
std::vector<std::int8_t> ToSamples(const std::vector<double>& wave, double peak) {
  double max = 1e-9;
  for (double v : wave) max = std::max(max, std::fabs(v));
  std::vector<std::int8_t> out(wave.size());
  for (std::size_t i = 0; i < wave.size(); ++i) {
    out[i] = static_cast<std::int8_t>(std::lround(wave[i] / max * peak));
  }
  return out;
}

// One-shot samples start with two zero bytes, the part the hardware repeats after the end.
ModSample OneShot(std::string name, const std::vector<double>& wave, double peak,
                  std::uint8_t volume) {
  ModSample s{std::move(name), ToSamples(wave, peak), volume, 0, 0, 0};
  s.data.insert(s.data.begin(), 2, 0);
  if (s.data.size() % 2 != 0) s.data.push_back(0);
  return s;
}

ModSample MakeKick() {
  std::vector<double> w(static_cast<std::size_t>(RateC3 * 0.26));
  double phase = 0;
  Noise noise;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / RateC3;
    const double freq = 44.0 + 120.0 * std::exp(-t / 0.035);
    phase += 2 * Pi * freq / RateC3;
    double v = std::sin(phase) * std::exp(-t / 0.10);
    if (t < 0.004) v += 0.5 * noise.Next() * (1 - t / 0.004);
    w[i] = std::tanh(1.8 * v);
  }
  return OneShot("kick", w, 124, 64);
}

ModSample MakeSnare() {
  std::vector<double> w(static_cast<std::size_t>(RateC3 * 0.24));
  Noise noise;
  double previous = 0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / RateC3;
    const double n = noise.Next();
    const double bright = n - 0.6 * previous;
    previous = n;
    const double tone = std::sin(2 * Pi * 185.0 * t) * std::exp(-t / 0.045);
    w[i] = 0.75 * tone + 0.8 * bright * std::exp(-t / 0.075);
  }
  return OneShot("snare", w, 118, 52);
}

std::vector<double> HissBurst(double seconds, double decaySeconds, std::uint32_t seed) {
  std::vector<double> w(static_cast<std::size_t>(RateC3 * seconds));
  Noise noise{seed};
  double previous = 0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / RateC3;
    const double n = noise.Next();
    w[i] = (n - previous) * std::exp(-t / decaySeconds);
    previous = n;
  }
  return w;
}

ModSample MakeHat() {
  return OneShot("hat", HissBurst(0.07, 0.018, 0x9e3779b9u), 100, 30);
}
ModSample MakeOpenHat() {
  return OneShot("open hat", HissBurst(0.9, 0.30, 0x7f4a7c15u), 90, 26);
}

// A looped sample of `cycles` cycles of `cycleSamples` samples each; `shape` gives the value at
// a phase (0 to 1) within cycle number c.
template <typename Shape>
std::vector<double> Cycles(int cycles, int cycleSamples, Shape shape) {
  std::vector<double> w(static_cast<std::size_t>(cycles * cycleSamples));
  for (int c = 0; c < cycles; ++c) {
    for (int i = 0; i < cycleSamples; ++i) {
      w[static_cast<std::size_t>(c * cycleSamples + i)] =
          shape(c, static_cast<double>(i) / cycleSamples);
    }
  }
  return w;
}

// A band-limited sawtooth with `harmonics` partials rolled off by `tilt` per partial.
double Saw(double phase, int harmonics, double tilt) {
  double v = 0;
  for (int h = 1; h <= harmonics; ++h)
    v += std::pow(tilt, h - 1) * std::sin(2 * Pi * h * phase) / h;
  return v;
}

ModSample Looped(std::string name, const std::vector<double>& wave, std::size_t loopStart,
                 double peak, std::uint8_t volume) {
  ModSample s{std::move(name), ToSamples(wave, peak),  volume, 0,
              loopStart,       wave.size() - loopStart};
  return s;
}

// Bass: a bright attack that mellows over sixteen cycles, then one mellow cycle looped.
constexpr int BassCycleSamples = 128;
constexpr int BassAttackCycles = 16;

ModSample MakeBass() {
  auto shape = [](int c, double phase) {
    const double k = std::min(c, BassAttackCycles) / static_cast<double>(BassAttackCycles);
    const double tilt = 0.92 - 0.42 * k;
    return Saw(phase, 14, tilt) + 0.6 * std::sin(2 * Pi * phase);
  };
  return Looped("bass", Cycles(BassAttackCycles + 1, BassCycleSamples, shape),
                BassAttackCycles * BassCycleSamples, 118, 50);
}

// Lead: a pulse whose width sweeps once around a loop of 64 cycles, softened a little.
ModSample MakeLead() {
  constexpr int CycleSamples = 32;
  constexpr int LoopCycles = 64;
  auto shape = [](int c, double phase) {
    const double width = 0.5 + 0.32 * std::sin(2 * Pi * c / LoopCycles);
    double v = 0;
    for (int h = 1; h <= 9; ++h) {
      v += std::sin(Pi * h * width) * std::cos(2 * Pi * h * (phase - width / 2)) / h;
    }
    return v;
  };
  return Looped("lead", Cycles(LoopCycles, CycleSamples, shape), 0, 112, 44);
}

// Pad: three saws detuned by one cycle in 64 over the loop, so they beat slowly.
ModSample MakePad() {
  constexpr int CycleSamples = 64;
  constexpr int LoopCycles = 64;
  auto shape = [](int c, double phase) {
    const double t = (c + phase) / LoopCycles;  // position in the loop, 0 to 1
    const double base = (c + phase);
    return Saw(base, 8, 0.8) + Saw(t * (LoopCycles + 1), 8, 0.8) +
           Saw(t * (LoopCycles - 1), 8, 0.8) + 0.5 * std::sin(2 * Pi * 2 * base);
  };
  return Looped("pad", Cycles(LoopCycles, CycleSamples, shape), 0, 110, 36);
}

// Bell: two-operator FM at a 1:3 ratio with a fast-falling index and a long decay.
ModSample MakeBell() {
  constexpr int CycleSamples = 32;
  std::vector<double> w(8192);
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double t = static_cast<double>(i) / RateC2;
    const double phase = static_cast<double>(i) / CycleSamples;
    const double index = 0.4 + 2.6 * std::exp(-t / 0.12);
    w[i] = std::sin(2 * Pi * phase + index * std::sin(2 * Pi * 3 * phase)) * std::exp(-t / 0.7);
  }
  return OneShot("bell", w, 116, 46);
}

// Effect numbers of the format.
enum Effect : std::uint8_t {
  Arpeggio = 0x0,
  Porta = 0x3,
  Vibrato = 0x4,
  VolumeSlide = 0xA,
  SetVolume = 0xC,
  Extended = 0xE,
  SetSpeed = 0xF,
};

void Put(ModPattern& p, int row, int channel, int note, std::uint8_t sample,
         std::uint8_t effect = 0, std::uint8_t param = 0) {
  ModCell& cell = p.At(row, channel);
  if (note >= 0) {
    cell.period = NotePeriod(note);
    cell.sample = sample;
  }
  cell.effect = effect;
  cell.param = param;
}

void PutEffect(ModPattern& p, int row, int channel, std::uint8_t effect, std::uint8_t param) {
  ModCell& cell = p.At(row, channel);
  cell.effect = effect;
  cell.param = param;
}

int N(std::string_view name) {
  return NoteNumber(name);
}

struct Chord {
  const char* bassRoot;  // bass note of the chord
  const char* arpRoot;   // root for the arpeggio channel
  bool minor;
};

using Progression = std::array<Chord, 4>;
constexpr Progression Verse = {
    {{"A-1", "A-2", true}, {"F-1", "F-2", false}, {"C-2", "C-3", false}, {"G-1", "G-2", false}}};
constexpr Progression Bridge = {
    {{"D-2", "D-3", true}, {"A-1", "A-2", true}, {"F-1", "F-2", false}, {"E-1", "E-2", false}}};

constexpr int Drums = 0;
constexpr int BassChannel = 1;
constexpr int Melody = 2;
constexpr int Fourth = 3;

// Drums, one bar of sixteen rows per string: K kick, S snare, s soft snare, h hat, H accented
// hat, o open hat, r snare retriggered every third tick; any other character is a rest.
void PutDrums(ModPattern& p, const std::array<const char*, 4>& bars) {
  for (int bar = 0; bar < 4; ++bar) {
    for (int i = 0; i < 16; ++i) {
      const int row = bar * 16 + i;
      switch (bars[static_cast<std::size_t>(bar)][i]) {
        case 'K':
          Put(p, row, Drums, N("C-3"), Kick);
          break;
        case 'S':
          Put(p, row, Drums, N("C-3"), Snare);
          break;
        case 's':
          Put(p, row, Drums, N("C-3"), Snare, SetVolume, 0x1C);
          break;
        case 'h':
          Put(p, row, Drums, N("C-3"), Hat, SetVolume, 0x12);
          break;
        case 'H':
          Put(p, row, Drums, N("C-3"), Hat);
          break;
        case 'o':
          Put(p, row, Drums, N("C-3"), OpenHat);
          break;
        case 'r':
          Put(p, row, Drums, N("C-3"), Snare, Extended, 0x93);
          break;
        default:
          break;
      }
    }
  }
}

// Bass: per row of a bar, a digit names the interval over the chord's root (0 root, 7 fifth,
// o octave); the note then dies away by a volume slide until the next one.
void PutBass(ModPattern& p, const Progression& chords, const char* rhythm, std::uint8_t slide) {
  for (int bar = 0; bar < 4; ++bar) {
    const int root = N(chords[static_cast<std::size_t>(bar)].bassRoot);
    for (int i = 0; i < 16; ++i) {
      const int row = bar * 16 + i;
      const char c = rhythm[i];
      const int interval = c == '0' ? 0 : c == '7' ? 7 : c == 'o' ? 12 : c == '3' ? 3 : -1;
      if (interval >= 0) {
        Put(p, row, BassChannel, root + interval, Bass);
      } else if (slide != 0) {
        PutEffect(p, row, BassChannel, VolumeSlide, slide);
      }
    }
  }
}

// Chord arpeggios: the root every two rows, turned into the chord by the arpeggio effect.
void PutArps(ModPattern& p, const Progression& chords) {
  for (int bar = 0; bar < 4; ++bar) {
    const Chord& chord = chords[static_cast<std::size_t>(bar)];
    const std::uint8_t arp = chord.minor ? 0x37 : 0x47;
    for (int i = 0; i < 16; i += 2) {
      Put(p, bar * 16 + i, Fourth, N(chord.arpRoot), Pad, Arpeggio, arp);
      PutEffect(p, bar * 16 + i + 1, Fourth, Arpeggio, arp);
    }
  }
}

// Pads: one note a bar, swelling up from quiet.
void PutPads(ModPattern& p, const std::array<const char*, 4>& notes) {
  for (int bar = 0; bar < 4; ++bar) {
    Put(p, bar * 16, Fourth, N(notes[static_cast<std::size_t>(bar)]), Pad, SetVolume, 0x04);
    for (int i = 1; i < 8; ++i) PutEffect(p, bar * 16 + i, Fourth, VolumeSlide, 0x40);
    for (int i = 12; i < 16; ++i) PutEffect(p, bar * 16 + i, Fourth, VolumeSlide, 0x02);
  }
}

struct MelodyNote {
  const char* note;  // "--" for a rest
  int rows;
};

// A melody on a channel: long notes get a gentle vibrato after their first beat, rests silence
// the looped instrument. With echo set, channel 4 repeats it three rows later, quietly.
void PutMelody(ModPattern& p, std::initializer_list<MelodyNote> notes, std::uint8_t sample,
               bool echo = false) {
  int row = 0;
  for (const MelodyNote& m : notes) {
    const bool rest = m.note[0] == '-';
    if (rest) {
      PutEffect(p, row, Melody, SetVolume, 0);
    } else {
      Put(p, row, Melody, N(m.note), sample);
      for (int i = 4; i < m.rows; ++i) PutEffect(p, row + i, Melody, Vibrato, 0x43);
    }
    if (echo && row + 3 < static_cast<int>(ModuleRows)) {
      if (rest) {
        PutEffect(p, row + 3, Fourth, SetVolume, 0);
      } else {
        Put(p, row + 3, Fourth, N(m.note), sample, SetVolume, 0x12);
      }
    }
    row += m.rows;
  }
}

constexpr const char* MainBass = "0..0..0.o.0.7.0.";
constexpr const char* DriveBass = "0.00.0o.0.00.07.";
constexpr const char* BreakBass = "0...............";

ModSong Compose() {
  ModSong song;
  song.title = "halcyon";
  song.samples = {MakeKick(), MakeSnare(), MakeHat(), MakeOpenHat(),
                  MakeBass(), MakeLead(),  MakePad(), MakeBell()};
  song.patterns.resize(9);
  auto& pats = song.patterns;

  const std::array<const char*, 4> beat = {"K.h.S.h.K.hKS.h.", "K.h.S.h.K.h.S.hh",
                                           "K.h.S.h.K.hKS.h.", "K.h.S.h.K.h.SsSr"};

  // 0: intro, pads and quiet hats.
  PutDrums(pats[0],
           {"o...h.......h...", "....h.......h...", "....h.......h...", "....h...h...h.h."});
  PutPads(pats[0], {"A-2", "F-2", "C-3", "G-2"});
  PutEffect(pats[0], 0, Melody, SetSpeed, 6);
  PutEffect(pats[0], 0, BassChannel, SetSpeed, 125);

  // 1: kick and bass come in under the pads.
  PutDrums(pats[1],
           {"K.h.K.h.K.h.K.h.", "K.h.K.h.K.h.K.hh", "K.h.K.h.K.h.K.h.", "K.h.K.h.K.hsSsr"});
  PutPads(pats[1], {"E-3", "C-3", "G-2", "D-3"});
  PutBass(pats[1], Verse, MainBass, 0x01);

  // 2 and 3: the verse melody and its answer.
  for (int i : {2, 3}) {
    PutDrums(pats[static_cast<std::size_t>(i)], beat);
    PutBass(pats[static_cast<std::size_t>(i)], Verse, MainBass, 0x01);
    PutArps(pats[static_cast<std::size_t>(i)], Verse);
  }
  PutMelody(pats[2],
            {{"E-3", 6},
             {"D-3", 2},
             {"C-3", 4},
             {"B-2", 2},
             {"C-3", 2},
             {"A-2", 8},
             {"--", 4},
             {"C-3", 2},
             {"D-3", 2},
             {"E-3", 6},
             {"G-3", 2},
             {"E-3", 4},
             {"D-3", 2},
             {"C-3", 2},
             {"D-3", 12},
             {"B-2", 2},
             {"G-2", 2}},
            Lead);
  PutMelody(pats[3],
            {{"E-3", 4},
             {"A-3", 4},
             {"G-3", 2},
             {"E-3", 2},
             {"D-3", 2},
             {"E-3", 2},
             {"C-3", 6},
             {"A-2", 2},
             {"C-3", 4},
             {"F-3", 4},
             {"E-3", 6},
             {"D-3", 2},
             {"C-3", 2},
             {"D-3", 2},
             {"E-3", 4},
             {"B-2", 8},
             {"--", 4},
             {"G-2", 2},
             {"B-2", 2}},
            Lead);

  // 4 and 5: the bridge, first on the bell, then the lead climbing to its top note.
  for (int i : {4, 5}) {
    PutBass(pats[static_cast<std::size_t>(i)], Bridge, DriveBass, 0x02);
    PutArps(pats[static_cast<std::size_t>(i)], Bridge);
  }
  PutDrums(pats[4],
           {"K.hKS.h.K.hKS.h.", "K.hKS.h.K.hKS.hh", "K.hKS.h.K.hKS.h.", "K.hKS.h.K.hKS.hH"});
  PutDrums(pats[5],
           {"K.hKS.h.K.hKS.h.", "K.hKS.h.K.hKS.hh", "K.hKS.h.K.hKS.h.", "K.S.S.SSrrrrrrrr"});
  PutMelody(pats[4],
            {{"F-3", 4}, {"E-3", 2}, {"D-3", 2}, {"A-2", 4}, {"D-3", 4}, {"C-3", 4}, {"B-2", 2},
             {"A-2", 2}, {"E-2", 4}, {"A-2", 4}, {"A-2", 4}, {"C-3", 2}, {"F-3", 2}, {"E-3", 4},
             {"C-3", 4}, {"B-2", 4}, {"G#2", 4}, {"E-2", 4}, {"G#2", 2}, {"B-2", 2}},
            Bell);
  PutMelody(pats[5],
            {{"A-3", 8},
             {"G-3", 2},
             {"F-3", 2},
             {"E-3", 2},
             {"F-3", 2},
             {"E-3", 8},
             {"C-3", 4},
             {"A-2", 4},
             {"F-3", 6},
             {"E-3", 2},
             {"D-3", 2},
             {"C-3", 2},
             {"D-3", 4},
             {"E-3", 4},
             {"G#3", 4},
             {"B-3", 8}},
            Lead);

  // 6: the break, long notes over a lone kick, with the melody echoed.
  PutDrums(pats[6],
           {"K.......o.......", "K...........h...", "K.......o.......", "K.....K.K.h.SsSr"});
  PutBass(pats[6], Verse, BreakBass, 0);
  PutMelody(pats[6], {{"A-2", 16}, {"C-3", 16}, {"E-3", 16}, {"D-3", 12}, {"B-2", 4}}, Lead, true);

  // 7: the answer again with the echo instead of the arpeggios.
  PutDrums(pats[7], beat);
  PutBass(pats[7], Verse, DriveBass, 0x01);
  PutMelody(pats[7],
            {{"E-3", 4},
             {"A-3", 4},
             {"G-3", 2},
             {"E-3", 2},
             {"D-3", 2},
             {"E-3", 2},
             {"C-3", 6},
             {"A-2", 2},
             {"C-3", 4},
             {"F-3", 4},
             {"E-3", 6},
             {"D-3", 2},
             {"C-3", 2},
             {"D-3", 2},
             {"E-3", 4},
             {"B-2", 8},
             {"--", 4},
             {"G-2", 2},
             {"B-2", 2}},
            Lead, true);

  // 8: the turnaround that leads back to the intro.
  PutDrums(pats[8],
           {"K.h.S.h.K.hKS.h.", "K.h.S.h.K.h.S.hh", "K.h.S.h.K.hKS.h.", "K.h.S.h.SSSSrrrr"});
  PutBass(pats[8], Verse, MainBass, 0x01);
  PutArps(pats[8], Verse);
  PutMelody(pats[8],
            {{"E-3", 6},
             {"D-3", 2},
             {"C-3", 4},
             {"B-2", 2},
             {"C-3", 2},
             {"A-2", 8},
             {"--", 4},
             {"C-3", 2},
             {"D-3", 2},
             {"E-3", 6},
             {"G-3", 2},
             {"E-3", 4},
             {"D-3", 2},
             {"C-3", 2},
             {"D-3", 4},
             {"B-2", 4},
             {"G-2", 4},
             {"--", 4}},
            Lead);

  song.orders = {0, 1, 2, 3, 4, 5, 6, 2, 3, 4, 5, 7, 8};
  return song;
}

}  // namespace

ModSong HalcyonSong() {
  return Compose();
}
