// Small modules, file helpers and measures shared by the music tests.
#pragma once

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "music/module_layout.h"
#include "tools/modgen/mod_writer.h"

inline std::string TuneFile() {
  return HALCYON_MOD_FILE;
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A looped square wave, one cycle of 32 samples.
inline ModSample SquareLoop() {
  ModSample s{"square", std::vector<std::int8_t>(32), 64, 0, 0, 32};
  for (std::size_t i = 0; i < 32; ++i) s.data[i] = i < 16 ? 100 : -100;
  return s;
}

// A one-shot burst of 800 samples after the two silent bytes.
inline ModSample Burst() {
  ModSample s{"burst", std::vector<std::int8_t>(802), 64, 0, 0, 0};
  for (std::size_t i = 2; i < s.data.size(); ++i) s.data[i] = (i / 8) % 2 ? 90 : -90;
  return s;
}

// One pattern with the square held on `channel` from the first row.
inline ModSong ToneOnChannel(int channel) {
  ModSong song;
  song.title = "tone";
  song.samples = {SquareLoop(), Burst()};
  song.patterns.resize(1);
  song.patterns[0].At(0, channel) = {1, NotePeriod(NoteNumber("A-2")), 0, 0};
  song.orders = {0};
  return song;
}

// One pattern at one tick a row (1.28 s at 125 beats a minute): the burst on the first row,
// then nothing.
inline ModSong BurstThenRest() {
  ModSong song;
  song.title = "burst";
  song.samples = {SquareLoop(), Burst()};
  song.patterns.resize(1);
  song.patterns[0].At(0, 0) = {2, NotePeriod(NoteNumber("C-3")), 0xF, 1};
  song.orders = {0};
  return song;
}

// A module the player refuses: the tone with the signature of an eight-channel module.
inline std::vector<std::uint8_t> EightChannelModule() {
  auto bytes = WriteModule(ToneOnChannel(0));
  std::copy_n("8CHN", 4, bytes.begin() + ModuleSignatureAt);
  return bytes;
}

// How many threads the test process runs now.
inline std::size_t ThreadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Whether SDL is in the process now, asked without loading it. The tests do not link SDL, so
// only the player's own loading brings it in.
inline bool SdlLoaded() {
  void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (library != nullptr) dlclose(library);
  return library != nullptr;
}

// Whether SDL is loaded and its audio subsystem runs.
inline bool SdlAudioRunning() {
  void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return false;
  const auto wasInit = reinterpret_cast<decltype(&SDL_WasInit)>(dlsym(library, "SDL_WasInit"));
  const bool running = wasInit != nullptr && wasInit(SDL_INIT_AUDIO) != 0;
  dlclose(library);
  return running;
}

inline double Rms(const std::vector<std::int16_t>& v, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(v[i]) * v[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

inline bool AllZero(const std::vector<std::int16_t>& v, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (v[i] != 0) return false;
  }
  return true;
}
