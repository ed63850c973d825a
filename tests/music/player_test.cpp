// The whole player through SDL's disk audio driver, which writes the mixed frames to a file as
// fast as they come. The tests wait for the file to hold enough sound, never for a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <thread>

#include "music/music_player.h"
#include "tests/music/test_modules.h"

namespace {

constexpr std::uint16_t Rate = 10000;
constexpr std::size_t BytesPerSecond = Rate * 4;

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::path(::testing::TempDir()) /
          (std::string("music_") + test->name() + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    output = (dir / "out.raw").string();
    UseDriver("disk");
  }
  void TearDown() override {
    MusicStop();
    std::filesystem::remove_all(dir);
  }
  void UseDriver(const char* driver) {
    setenv("SDL_AUDIODRIVER", driver, 1);
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    MusicInit();
  }
  std::uint16_t Start(const std::string& file, std::uint16_t device = 0) {
    std::uint16_t status = 0xFFFF;
    MusicStart(status, device, Rate, 0, 4, file);
    return status;
  }
  std::size_t OutputBytes() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(output, error);
    return error ? 0 : static_cast<std::size_t>(size);
  }
  // Waits until the output holds at least `bytes`; false if it stops growing short of that.
  bool WaitForOutput(std::size_t bytes) const {
    std::size_t last = 0;
    for (int idle = 0; idle < 20000; ++idle) {
      const std::size_t now = OutputBytes();
      if (now >= bytes) return true;
      if (now != last) idle = 0;
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::vector<std::int16_t> OutputFrames() const {
    const auto bytes = ReadBytes(output);
    std::vector<std::int16_t> frames(bytes.size() / 2);
    std::memcpy(frames.data(), bytes.data(), frames.size() * 2);
    return frames;
  }
  std::filesystem::path dir;
  std::string output;
};

// The closing fade's 256 volume steps, here without the pauses, while the audio thread mixes.
TEST_F(PlayerTest, PlaysInTheBackgroundAndFadesToSilenceWhileMixing) {
  ASSERT_EQ(Start(TuneFile()), MusicOk);
  ASSERT_TRUE(WaitForOutput(3 * BytesPerSecond));
  for (int volume = 255; volume >= 0; --volume) {
    const auto v = static_cast<std::uint8_t>(volume);
    MusicSetVolumes(v, v, v, v);
  }
  const std::size_t silencedAt = OutputBytes();
  ASSERT_TRUE(WaitForOutput(silencedAt + 2 * BytesPerSecond));
  MusicStop();
  const auto frames = OutputFrames();
  EXPECT_GT(Rms(frames, 0, 3 * BytesPerSecond / 2), 300.0);
  // A buffer mixed before the last change may still be on its way, then the gain glides down.
  const std::size_t settled = silencedAt / 2 + 4 * 512 * 2 + Rate * 2 / 10;
  EXPECT_TRUE(AllZero(frames, settled, frames.size()));
  const std::size_t stoppedAt = OutputBytes();
  MusicStop();
  EXPECT_EQ(OutputBytes(), stoppedAt);
}

TEST_F(PlayerTest, ASecondStartIsRefusedAndTheFirstPlaysOn) {
  ASSERT_EQ(Start(TuneFile()), MusicOk);
  EXPECT_EQ(Start(TuneFile()), MusicAlreadyPlaying);
  const std::size_t now = OutputBytes();
  EXPECT_TRUE(WaitForOutput(now + BytesPerSecond));
  MusicStop();
  EXPECT_EQ(Start(TuneFile()), MusicOk) << "a stopped player starts again";
}

TEST_F(PlayerTest, VolumesSetBeforeTheStartApply) {
  MusicSetVolumes(0, 0, 0, 0);
  ASSERT_EQ(Start(TuneFile()), MusicOk);
  ASSERT_TRUE(WaitForOutput(BytesPerSecond));
  MusicStop();
  const auto frames = OutputFrames();
  EXPECT_TRUE(AllZero(frames, 0, frames.size()));
}

struct FailureCase {
  const char* what;
  std::string (*prepare)(const std::filesystem::path& dir);  // returns the file name to start
  std::uint16_t device;
  const char* driver;
  std::uint16_t status;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.what;
}

class PlayerFailureTest : public PlayerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PlayerFailureTest, GivesItsStatusAndLeavesThePlayerSilentAndUsable) {
  const FailureCase& c = GetParam();
  if (c.driver != nullptr) UseDriver(c.driver);
  EXPECT_EQ(Start(c.prepare(dir), c.device), c.status) << c.what;
  MusicSetVolumes(10, 20, 30, 40);
  MusicStop();
  MusicStop();
  EXPECT_EQ(OutputBytes(), 0u);
  UseDriver("disk");
  EXPECT_EQ(Start(TuneFile()), MusicOk);
}

std::string Missing(const std::filesystem::path& dir) {
  return (dir / "nothing.mod").string();
}
std::string Directory(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "folder.mod");
  return (dir / "folder.mod").string();
}
std::string LongName(const std::filesystem::path&) {
  return std::string(256, 'm');
}
std::string Text(const std::filesystem::path& dir) {
  WriteBytes((dir / "text.mod").string(), std::vector<std::uint8_t>(3000, 'x'));
  return (dir / "text.mod").string();
}
std::string EightChannels(const std::filesystem::path& dir) {
  auto bytes = WriteModule(ToneOnChannel(0));
  std::copy_n("8CHN", 4, bytes.begin() + 1080);
  WriteBytes((dir / "eight.mod").string(), bytes);
  return (dir / "eight.mod").string();
}
std::string Tune(const std::filesystem::path&) {
  return TuneFile();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PlayerFailureTest,
    ::testing::Values(
        FailureCase{"missing file", Missing, 0, nullptr, MusicFileUnreadable},
        FailureCase{"a directory", Directory, 0, nullptr, MusicFileUnreadable},
        FailureCase{"a name longer than 255", LongName, 0, nullptr, MusicFileUnreadable},
        FailureCase{"text", Text, 0, nullptr, MusicNotModule},
        FailureCase{"eight channels", EightChannels, 0, nullptr, MusicNotModule},
        FailureCase{"a device that is not listed", Tune, 7, nullptr, MusicNoAudioOutput},
        FailureCase{"no audio driver", Tune, 0, "no-such-driver", MusicNoAudioOutput}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Starts `file` with the address space limited to what the process uses now and a little
// more, and ends the process with the status as its exit code.
[[noreturn]] void StartWithLittleMemory(const std::string& file) {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) std::_Exit(100);
  std::fclose(statm);
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
  const rlimit r{limit, limit};
  if (setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(101);
  std::uint16_t status = 0xFFFF;
  MusicStart(status, 0, Rate, 0, 4, file);
  std::_Exit(status);
}

TEST_F(PlayerTest, AModuleTooLargeForMemoryGivesNoMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit leaves";
#endif
  ModSong song = ToneOnChannel(0);
  song.samples.resize(31, ModSample{"big", std::vector<std::int8_t>(131070, 3), 64, 0, 0, 0});
  const std::string file = (dir / "big.mod").string();
  WriteBytes(file, WriteModule(song));
  EXPECT_EXIT(StartWithLittleMemory(file), ::testing::ExitedWithCode(MusicNoMemory), "");
}

// The audio libraries report failed devices on standard error unless told otherwise; the
// terminal belongs to the form, so none of it may come out.
TEST_F(PlayerTest, NothingReachesStandardErrorWhileLookingForOutput) {
  const std::string captured = (dir / "stderr.txt").string();
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, STDERR_FILENO);
  close(fd);
  for (const char* driver : {"alsa", "pulseaudio", "dsp", ""}) {
    setenv("SDL_AUDIODRIVER", driver, 1);
    if (driver[0] == '\0') unsetenv("SDL_AUDIODRIVER");
    MusicInit();
    std::uint16_t status = 0;
    MusicStart(status, 0, Rate, 0, 4, TuneFile());
    MusicSetVolumes(1, 2, 3, 4);
    MusicStop();
  }
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(ReadBytes(captured).size(), 0u);
}

}  // namespace
