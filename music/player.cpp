#include "music/player.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "music/mixer.h"
#include "music/module_check.h"

namespace {

constexpr std::size_t MaxFileName = 255;
constexpr int BufferFrames = 512;

// Of the menu's entries only the speaker, standing for the default audio output, and "No sound"
// exist here: no parallel-port or ISA sound device can be reached. So the list is known without
// asking SDL, and the menu is the same whether or not an audio output can be opened.
constexpr MusicDeviceList UsableEntries = [] {
  MusicDeviceList entries{};
  entries[MusicSpeaker].usable = true;
  entries[MusicDeviceEntries - 1].usable = true;
  return entries;
}();

// SDL is loaded by the start of the music and unloaded by its stop, so that a run without
// music never maps it nor the display and sound libraries it brings along. Its header gives
// the types; these are the functions the player calls, looked up once the library is loaded.
constexpr const char* SdlLibrary = "libSDL2-2.0.so.0";

struct SdlFunctions {
  decltype(&SDL_InitSubSystem) initSubSystem = nullptr;
  decltype(&SDL_QuitSubSystem) quitSubSystem = nullptr;
  decltype(&SDL_Quit) quit = nullptr;
  decltype(&SDL_OpenAudioDevice) openAudioDevice = nullptr;
  decltype(&SDL_CloseAudioDevice) closeAudioDevice = nullptr;
  decltype(&SDL_PauseAudioDevice) pauseAudioDevice = nullptr;
  decltype(&SDL_LockAudioDevice) lockAudioDevice = nullptr;
  decltype(&SDL_UnlockAudioDevice) unlockAudioDevice = nullptr;
  decltype(&SDL_LogSetOutputFunction) logSetOutputFunction = nullptr;
  decltype(&SDL_SetHint) setHint = nullptr;
};

struct Player {
  bool alsaQuiet = false;      // ALSA's messages silenced, once for the run
  void* sdlLibrary = nullptr;  // SDL is loaded: only from the start of the music to its stop
  SdlFunctions sdl;
  bool audioUp = false;  // SDL's audio subsystem is started: only while music plays
  bool exitHooked = false;
  SDL_AudioDeviceID device = 0;
  MusicMixer mixer;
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

// Opens the file without blocking and reads it whole into fileBytes; false when it cannot be
// opened or read or is no regular file. A FIFO or a device is turned away before its first
// read, which could wait forever. A file larger than any module comes back as one byte too
// many, for the layout check to refuse.
bool ReadModuleFile(std::string_view name, std::size_t& size) {
  if (name.empty() || name.size() > MaxFileName) return false;
  std::copy(name.begin(), name.end(), fileNameZ.begin());
  fileNameZ[name.size()] = '\0';
  const int fd = open(fileNameZ.data(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // Regular files read the same either way; the flag only had to keep the open from waiting.
  ok = ok && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  size = 0;
  while (ok && size < fileBytes.size()) {
    const ssize_t n = read(fd, fileBytes.data() + size, fileBytes.size() - size);
    if (n == 0) break;
    if (n < 0) {
      ok = errno == EINTR;
      continue;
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

}  // namespace

MusicStatus PlayerCheckFile(std::string_view fileName, std::string_view& why) {
  std::size_t size = 0;
  errno = 0;
  if (!ReadModuleFile(fileName, size)) {
    if (fileName.size() > MaxFileName) {
      why = "the name is too long";
    } else {
      why = errno != 0 ? std::string_view(std::strerror(errno)) : "not a regular file";
    }
    return MusicStatus::FileUnreadable;
  }
  const ModuleLayout layout = CheckModuleLayout(std::span(fileBytes.data(), size));
  why = ModuleLayoutReason(layout);
  return layout == ModuleLayout::Ok ? MusicStatus::Ok : MusicStatus::NotModule;
}

namespace {

template <typename Function>
bool LookUp(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// Loads SDL and looks up its functions; false, with nothing left loaded, when the library or
// one of them is missing.
bool LoadSdl() {
  void* library = dlopen(SdlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  SdlFunctions& sdl = player.sdl;
  const bool found = LookUp(library, "SDL_InitSubSystem", sdl.initSubSystem) &&
                     LookUp(library, "SDL_QuitSubSystem", sdl.quitSubSystem) &&
                     LookUp(library, "SDL_Quit", sdl.quit) &&
                     LookUp(library, "SDL_OpenAudioDevice", sdl.openAudioDevice) &&
                     LookUp(library, "SDL_CloseAudioDevice", sdl.closeAudioDevice) &&
                     LookUp(library, "SDL_PauseAudioDevice", sdl.pauseAudioDevice) &&
                     LookUp(library, "SDL_LockAudioDevice", sdl.lockAudioDevice) &&
                     LookUp(library, "SDL_UnlockAudioDevice", sdl.unlockAudioDevice) &&
                     LookUp(library, "SDL_LogSetOutputFunction", sdl.logSetOutputFunction) &&
                     LookUp(library, "SDL_SetHint", sdl.setHint);
  if (!found) {
    sdl = SdlFunctions{};
    dlclose(library);
    return false;
  }
  player.sdlLibrary = library;
  return true;
}

// What the audio libraries would print goes nowhere: the terminal belongs to the form. SDL
// starts afresh with each load, so its part is done for every start.
void QuietenAudioLibraries() {
  player.sdl.logSetOutputFunction(QuietSdlLog, nullptr);
  player.sdl.setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (player.alsaQuiet) return;
  player.alsaQuiet = true;
  SilenceAlsa();
}

void StopOutput() {
  if (player.device != 0) {
    player.sdl.closeAudioDevice(player.device);
    player.device = 0;
  }
  // Quitting the subsystem also ends the threads its back end keeps, such as ALSA's hot-plug
  // watch, which would otherwise wake ten times a second and list the devices every five
  // seconds for the rest of the run.
  if (player.audioUp) {
    player.sdl.quitSubSystem(SDL_INIT_AUDIO);
    player.audioUp = false;
  }
  // SDL_Quit frees what SDL keeps beyond its subsystems (hints, thread-local data) before the
  // library goes.
  if (player.sdlLibrary != nullptr) {
    player.sdl.quit();
    player.sdl = SdlFunctions{};
    dlclose(player.sdlLibrary);
    player.sdlLibrary = nullptr;
  }
}

// Loads SDL and starts its audio and the default output at `rate` frames per second, unpaused;
// false, with SDL shut down and unloaded again, when there is none.
bool StartOutput(int rate) {
  if (!LoadSdl()) return false;
  QuietenAudioLibraries();
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = BufferFrames;
  want.callback = AudioCallback;
  SDL_AudioSpec have{};
  const int saved = MuteStandardError();
  player.audioUp = player.sdl.initSubSystem(SDL_INIT_AUDIO) == 0;
  if (player.audioUp) player.device = player.sdl.openAudioDevice(nullptr, 0, &want, &have, 0);
  RestoreStandardError(saved);
  if (player.device == 0) {
    StopOutput();
    return false;
  }
  player.sdl.pauseAudioDevice(player.device, 0);
  return true;
}

void StopAtExit() {
  PlayerStop();
}

}  // namespace

void PlayerInit() {
  PlayerStop();
  player.mixer.volumes = {255, 255, 255, 255};
  if (!player.exitHooked) {
    player.exitHooked = true;
    std::atexit(StopAtExit);
    std::at_quick_exit(StopAtExit);
  }
}

std::uint16_t PlayerSelectDevice() {
  return RunDeviceMenu(UsableEntries);
}

void PlayerSetChannelVolumes(const ChannelVolumes& volumes) {
  if (player.device != 0) player.sdl.lockAudioDevice(player.device);
  MixerSetVolumes(player.mixer, volumes);
  if (player.device != 0) player.sdl.unlockAudioDevice(player.device);
}

void PlayerSetVolume(std::uint8_t volume) {
  PlayerSetChannelVolumes({volume, volume, volume, volume});
}

MusicStatus PlayerStart(const MusicRequest& request) {
  if (player.device != 0) return MusicStatus::AlreadyPlaying;
  std::size_t size = 0;
  if (!ReadModuleFile(request.fileName, size)) return MusicStatus::FileUnreadable;
  switch (MixerLoad(player.mixer, std::span(fileBytes.data(), size), request.rateHz,
                    request.loopForever, request.skipVolumeSlides)) {
    case MixerLoadResult::Ok:
      break;
    case MixerLoadResult::NotModule:
      return MusicStatus::NotModule;
    case MixerLoadResult::NoMemory:
      return MusicStatus::NoMemory;
  }
  if (request.device != MusicSpeaker || !StartOutput(player.mixer.rate)) {
    MixerRelease(player.mixer);
    return MusicStatus::NoAudioOutput;
  }
  return MusicStatus::Ok;
}

void PlayerStop() {
  StopOutput();
  MixerRelease(player.mixer);
}
