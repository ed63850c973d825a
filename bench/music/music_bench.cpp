// CPU time (user + system) spent on one minute of playback of a module at 10000 frames a
// second, by:
//   player      the whole player (file, check, libxmp, SDL's audio thread) into SDL's disk
//               driver, which writes as fast as it is fed;
//   player/rt   the same paced in real time by the disk driver (only with --realtime: it takes
//               the full minute);
//   mixer       the mixing path alone, offline, in 512-frame buffers;
//   xmp         Debian's xmp command-line player, same rate, linear interpolation, raw output
//               to /dev/null.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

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

}  // namespace

int main(int argc, char** argv) {
  bool realTime = false;
  std::string module = HALCYON_MOD_FILE;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--realtime") == 0) {
      realTime = true;
    } else {
      module = argv[i];
    }
  }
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
