#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "music/menu.h"
#include "music/mixer.h"
#include "music/module_check.h"
#include "music/music_player.h"

namespace {

constexpr std::uint16_t LoopForeverMode = 4;
constexpr std::uint16_t SkipVolumeSlidesOption = 1;
constexpr std::size_t MaxFileName = 255;
constexpr int BufferFrames = 512;

struct Player {
  bool audioReady = false;  // SDL's audio subsystem is up
  bool exitHooked = false;
  SDL_AudioDeviceID device = 0;
  MusicMixer mixer;
  MusicDeviceList found{};
};

Player player;
// The module file as read; libxmp copies what it needs while loading.
std::array<std::uint8_t, ModuleMaxBytes> fileBytes;
std::array<char, MaxFileName + 1> fileNameZ;

void QuietSdlLog(void*, int, SDL_LogPriority, const char*) {}
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// ALSA reports failures straight to standard error unless it is given a handler. SDL loads
// the library itself at run time; loading it here first lets the handler be set before then.
void SilenceAlsa() {
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  auto set = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler"));
  if (set != nullptr) set(QuietAlsa);
}

// Standard error goes to /dev/null while the audio back ends are tried, for the libraries
// that print without asking. Returns the saved descriptor, or -1.
int MuteStandardError() {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
  if (null >= 0) close(null);
  return saved;
}

void RestoreStandardError(int saved) {
  if (saved < 0) return;
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
}

void AudioCallback(void*, Uint8* stream, int length) {
  MixerRender(player.mixer, std::span(reinterpret_cast<std::int16_t*>(stream),
                                      static_cast<std::size_t>(length) / sizeof(std::int16_t)));
}

// Reads the whole file into fileBytes; false when it cannot be opened or read. A file larger
// than any module comes back as one byte too many, for the layout check to refuse.
bool ReadModuleFile(std::string_view name, std::size_t& size) {
  if (name.empty() || name.size() > MaxFileName) return false;
  std::copy(name.begin(), name.end(), fileNameZ.begin());
  fileNameZ[name.size()] = '\0';
  const int fd = open(fileNameZ.data(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size = 0;
  bool ok = true;
  while (size < fileBytes.size()) {
    const ssize_t n = read(fd, fileBytes.data() + size, fileBytes.size() - size);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    size += static_cast<std::size_t>(n);
  }
  if (ok && size == fileBytes.size()) {
    std::uint8_t extra;
    if (read(fd, &extra, 1) == 1) size = ModuleMaxBytes + 1;
  }
  close(fd);
  return ok;
}

bool OpenOutput(int rate) {
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = BufferFrames;
  want.callback = AudioCallback;
  SDL_AudioSpec have{};
  const int saved = MuteStandardError();
  player.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  RestoreStandardError(saved);
  return player.device != 0;
}

void StopAtExit() {
  MusicStop();
}

}  // namespace

void MusicInit() {
  MusicStop();
  SDL_LogSetOutputFunction(QuietSdlLog, nullptr);
  SilenceAlsa();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (player.audioReady) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  const int saved = MuteStandardError();
  player.audioReady = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  RestoreStandardError(saved);
  // Of the menu's entries only the speaker, standing for the default output, and "No sound"
  // exist here: no parallel-port or ISA sound device can be reached.
  player.found = MusicDeviceList{};
  player.found[MusicSpeaker].usable = true;
  player.found[MusicDeviceEntries - 1].usable = true;
  player.mixer.volumes = {255, 255, 255, 255};
  if (!player.exitHooked) {
    player.exitHooked = true;
    std::atexit(StopAtExit);
    std::at_quick_exit(StopAtExit);
  }
}

std::uint16_t MusicSelectDevice() {
  return RunDeviceMenu(player.found);
}

void MusicSetVolumes(std::uint8_t channel1, std::uint8_t channel2, std::uint8_t channel3,
                     std::uint8_t channel4) {
  const std::array<std::uint8_t, 4> volumes = {channel1, channel2, channel3, channel4};
  if (player.device != 0) SDL_LockAudioDevice(player.device);
  MixerSetVolumes(player.mixer, volumes);
  if (player.device != 0) SDL_UnlockAudioDevice(player.device);
}

void MusicStart(std::uint16_t& status, std::uint16_t device, std::uint16_t rate,
                std::uint16_t effectFlag, std::uint16_t endMode, std::string_view fileName) {
  if (player.device != 0) {
    status = MusicAlreadyPlaying;
    return;
  }
  std::size_t size = 0;
  if (!ReadModuleFile(fileName, size)) {
    status = MusicFileUnreadable;
    return;
  }
  switch (MixerLoad(player.mixer, std::span(fileBytes.data(), size), rate,
                    endMode == LoopForeverMode, effectFlag == SkipVolumeSlidesOption)) {
    case MixerLoadResult::Ok:
      break;
    case MixerLoadResult::NotModule:
      status = MusicNotModule;
      return;
    case MixerLoadResult::NoMemory:
      status = MusicNoMemory;
      return;
  }
  if (device != MusicSpeaker || !player.audioReady || !OpenOutput(player.mixer.rate)) {
    MixerRelease(player.mixer);
    status = MusicNoAudioOutput;
    return;
  }
  SDL_PauseAudioDevice(player.device, 0);
  status = MusicOk;
}

void MusicStop() {
  if (player.device != 0) {
    SDL_CloseAudioDevice(player.device);
    player.device = 0;
  }
  MixerRelease(player.mixer);
}
