// Two measures of the music player.
//
// Idle: heap allocations a second, CPU and threads while the program waits for keys after the
// music's start-up, each case in a fresh process:
//   no sound        "No sound" chosen from the menu;
//   missing         the speaker chosen, no halcyon.mod;
//   not a module    the speaker chosen, halcyon.mod holds text;
//   fifo            the speaker chosen, halcyon.mod is a FIFO with nobody at the other end;
//   no output       the speaker chosen, the tune loads, SDL finds no audio output to open
//                   (SDL_AUDIODRIVER names none);
//   playing         the tune through SDL's dummy driver, which paces the audio thread in real
//                   time (for comparison);
//   sdl audio up    SDL's audio subsystem started on the default driver and left running, as
//                   the player's start-up did before it waited for the music to start (for
//                   comparison). SDL's ALSA back end lists the devices every 5 s from its
//                   hot-plug thread, so the window should span more than one listing.
// Every heap allocation of the process is counted, on any thread, SDL's and its back ends'
// included: malloc and its kin below are thin counting wrappers around the C library's own.
//
// Playback: CPU time (user + system) spent on one minute of a module at 10000 frames a second,
// by:
//   player      the whole player (file, check, libxmp, SDL's audio thread) into SDL's disk
//               driver, which writes as fast as it is fed;
//   player/rt   the same paced in real time by the disk driver (only with --realtime: it takes
//               the full minute);
//   mixer       the mixing path alone, offline, in 512-frame buffers;
//   xmp         Debian's xmp command-line player, same rate, linear interpolation, raw output
//               to /dev/null.
//
//   music_bench [--realtime] [--idle-seconds N] [module]
#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "music/mixer.h"
#include "music/music_player.h"
#include "screen/test_backend.h"

extern char** environ;

std::atomic<std::uint64_t> heapAllocations{0};

// The C library's own allocator under its internal names (glibc): defining malloc and its kin
// in the program replaces them for every library in the process, dlopen-ed ones included. A
// sanitizer build keeps the sanitizer's allocator and counts nothing.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool CountsAllocations = true;
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) noexcept {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) noexcept {
  __libc_free(p);
}
}
#else
constexpr bool CountsAllocations = false;
#endif

namespace {

constexpr int Rate = 10000;
constexpr int Seconds = 60;
constexpr std::size_t BytesPerSecond = Rate * 4;

double CpuMs(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

double SelfCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return CpuMs(u);
}

void Report(const char* what, double cpuMs) {
  std::printf("%-10s %9.1f ms CPU for %d s of music  (%.2f%% of one core in real time)\n", what,
              cpuMs, Seconds, cpuMs / (Seconds * 10.0));
}

// Plays the module through the disk driver until a minute of frames is written.
bool Player(const std::string& module, bool realTime, double& cpuMs) {
  const std::string out =
      (std::filesystem::temp_directory_path() / ("music_bench_" + std::to_string(getpid())))
          .string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  if (realTime) {
    unsetenv("SDL_DISKAUDIODELAY");
  } else {
    setenv("SDL_DISKAUDIODELAY", "0", 1);
  }
  MusicInit();
  const double before = SelfCpuMs();
  std::uint16_t status = 0;
  MusicStart(status, 0, Rate, 0, 4, module);
  if (status != 0) {
    std::fprintf(stderr, "MusicStart: status %u\n", status);
    return false;
  }
  std::error_code error;
  while (std::filesystem::file_size(out, error) < Seconds * BytesPerSecond) {
    std::this_thread::sleep_for(std::chrono::milliseconds(realTime ? 100 : 1));
  }
  MusicStop();
  cpuMs = SelfCpuMs() - before;
  std::filesystem::remove(out, error);
  return true;
}

bool Mixer(const std::string& module, double& cpuMs) {
  std::ifstream in(module, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  const double before = SelfCpuMs();
  MusicMixer mixer;
  if (MixerLoad(mixer, bytes, Rate, true) != MixerLoadResult::Ok) return false;
  std::vector<std::int16_t> buffer(512 * 2);
  for (int frames = 0; frames < Seconds * Rate; frames += 512) MixerRender(mixer, buffer);
  MixerRelease(mixer);
  cpuMs = SelfCpuMs() - before;
  return true;
}

bool Xmp(const std::string& module, double& cpuMs) {
  const std::string seconds = std::to_string(Seconds);
  const std::string rate = std::to_string(Rate);
  std::vector<const char*> args = {
      "xmp",           "-q", "--norc",     "--nocmd",      "-l",     "-t",
      seconds.c_str(), "-f", rate.c_str(), "-i",           "linear", "-d",
      "file",          "-o", "/dev/null",  module.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xmp", nullptr, nullptr, const_cast<char* const*>(args.data()), environ) !=
      0) {
    return false;
  }
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return false;
  }
  cpuMs = CpuMs(u);
  return true;
}

std::size_t ThreadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// What the program does up to the wait for the first key, after the menu's choice of `key`;
// returns MusicStart's status, or -1 when no start was made.
int StartUp(char key, const std::string& module) {
  TestBackend backend;
  ConsoleStart(backend);
  backend.Type(std::string(1, key));
  MusicInit();
  const std::uint16_t device = MusicSelectDevice();
  if (device == 255) return -1;
  MusicSetVolumes(255, 255, 255, 255);
  std::uint16_t status = 0xFFFF;
  MusicStart(status, device, Rate, 0, 4, module);
  return status;
}

struct IdleCase {
  const char* name;
  const char* driver;  // SDL_AUDIODRIVER, or nullptr for SDL's own choice
  // Sets the case up in `dir` and returns MusicStart's status (-1 when no start was made;
  // SDL_InitSubSystem's result for the SDL case).
  int (*setUp)(const std::filesystem::path& dir, const std::string& tune);
};

int NoSound(const std::filesystem::path& dir, const std::string&) {
  return StartUp('p', (dir / "halcyon.mod").string());
}
int Missing(const std::filesystem::path& dir, const std::string&) {
  return StartUp('a', (dir / "halcyon.mod").string());
}
int NotModule(const std::filesystem::path& dir, const std::string&) {
  const std::string file = (dir / "halcyon.mod").string();
  std::ofstream(file) << std::string(3000, 'x');
  return StartUp('a', file);
}
int Fifo(const std::filesystem::path& dir, const std::string&) {
  const std::string file = (dir / "halcyon.mod").string();
  mkfifo(file.c_str(), 0600);
  return StartUp('a', file);
}
int Tune(const std::filesystem::path&, const std::string& tune) {
  return StartUp('a', tune);
}
int SdlAudioUp(const std::filesystem::path&, const std::string&) {
  return SDL_InitSubSystem(SDL_INIT_AUDIO);
}

constexpr IdleCase IdleCases[] = {
    {"no sound", nullptr, NoSound},        {"missing", nullptr, Missing},
    {"not a module", nullptr, NotModule},  {"fifo", nullptr, Fifo},
    {"no output", "no-such-driver", Tune}, {"playing", "dummy", Tune},
    {"sdl audio up", nullptr, SdlAudioUp},
};

// Runs the case in a child process and prints its line; the child's standard error, where
// audio libraries may complain, goes to /dev/null.
void RunIdle(const IdleCase& c, const std::string& tune, double seconds) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("music_idle_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    if (c.driver != nullptr) setenv("SDL_AUDIODRIVER", c.driver, 1);
    const int status = c.setUp(dir, tune);
    // Settle: let any thread the start-up left finish its own start.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::uint64_t allocationsBefore = heapAllocations.load();
    const double cpuBefore = SelfCpuMs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpuMs = SelfCpuMs() - cpuBefore;
    const std::uint64_t allocations = heapAllocations.load() - allocationsBefore;
    std::printf("%-13s %7d %12.1f %12.2f %8.3f%% %8zu\n", c.name, status,
                static_cast<double>(allocations) / seconds, cpuMs / seconds,
                cpuMs / (seconds * 10.0), ThreadCount());
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::error_code error;
  std::filesystem::remove_all(dir, error);
}

}  // namespace

int main(int argc, char** argv) {
  bool realTime = false;
  double idleSeconds = 10.0;
  std::string module = HALCYON_MOD_FILE;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--realtime") == 0) {
      realTime = true;
    } else if (std::strcmp(argv[i], "--idle-seconds") == 0 && i + 1 < argc) {
      idleSeconds = std::atof(argv[++i]);
    } else {
      module = argv[i];
    }
  }
  std::printf("Idle for %.1f s after the start-up (status -1: no start made)%s\n", idleSeconds,
              CountsAllocations ? "" : "; allocations not counted in a sanitizer build");
  std::printf("%-13s %7s %12s %12s %9s %8s\n", "case", "status", "allocs/s", "CPU ms/s",
              "of a core", "threads");
  for (const IdleCase& c : IdleCases) RunIdle(c, module, idleSeconds);
  std::printf("\nPlayback\n");
  double ms = 0;
  if (Player(module, false, ms)) Report("player", ms);
  if (realTime && Player(module, true, ms)) Report("player/rt", ms);
  if (Mixer(module, ms)) Report("mixer", ms);
  if (Xmp(module, ms)) {
    Report("xmp", ms);
  } else {
    std::printf("xmp        not run (is Debian's xmp installed?)\n");
  }
  return 0;
}
