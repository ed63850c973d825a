// The whole player through SDL's disk audio driver, which writes the mixed frames to a file as
// fast as they come. The tests wait for the file to hold enough sound, never for a time.
#include "music/player.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

void PrintTo(MusicStatus status, std::ostream* os) {
  constexpr const char* Names[] = {"Ok",        "AlreadyPlaying", "FileUnreadable",
                                   "NotModule", "NoMemory",       "NoAudioOutput"};
  const auto code = static_cast<std::size_t>(status);
  *os << (code < std::size(Names) ? Names[code] : "?") << " (" << code << ")";
}

namespace {

constexpr int Rate = 10000;
constexpr std::size_t BytesPerSecond = Rate * 4;

// A folder of its own for each test, and the descriptors a test keeps open in it.
struct Scratch {
  std::filesystem::path dir;
  std::vector<int> held;
  std::string File(const char* name) const { return (dir / name).string(); }
};

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    scratch.dir = std::filesystem::path(::testing::TempDir()) /
                  ("music_" + name + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch.dir);
    output = scratch.File("out.raw");
    threadsBefore = ThreadCount();
    UseDriver("disk");
  }
  void TearDown() override {
    PlayerStop();
    for (int fd : scratch.held) close(fd);
    std::filesystem::remove_all(scratch.dir);
  }
  void UseDriver(const char* driver) {
    setenv("SDL_AUDIODRIVER", driver, 1);
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    PlayerInit();
  }
  MusicStatus Start(const std::string& file, std::uint16_t device = MusicSpeaker) {
    return PlayerStart({.device = device, .rateHz = Rate, .fileName = file});
  }
  // SDL is not left loaded, and no thread it started is left running.
  void ExpectNoAudioRunning() const {
    EXPECT_FALSE(SdlLoaded());
    EXPECT_EQ(ThreadCount(), threadsBefore);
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
  Scratch scratch;
  std::string output;
  std::size_t threadsBefore = 0;
};

// The closing fade's 256 volume steps, here without the pauses, while the audio thread mixes.
TEST_F(PlayerTest, PlaysInTheBackgroundAndFadesToSilenceWhileMixing) {
  ASSERT_EQ(Start(TuneFile()), MusicStatus::Ok);
  ASSERT_TRUE(WaitForOutput(3 * BytesPerSecond));
  for (int volume = 255; volume >= 0; --volume) PlayerSetVolume(static_cast<std::uint8_t>(volume));
  const std::size_t silencedAt = OutputBytes();
  ASSERT_TRUE(WaitForOutput(silencedAt + 2 * BytesPerSecond));
  PlayerStop();
  const auto frames = OutputFrames();
  EXPECT_GT(Rms(frames, 0, 3 * BytesPerSecond / 2), 300.0);
  // A buffer mixed before the last change may still be on its way, then the gain glides down.
  const std::size_t settled = silencedAt / 2 + 4 * 512 * 2 + Rate * 2 / 10;
  EXPECT_TRUE(AllZero(frames, settled, frames.size()));
  const std::size_t stoppedAt = OutputBytes();
  PlayerStop();
  EXPECT_EQ(OutputBytes(), stoppedAt);
}

TEST_F(PlayerTest, ASecondStartIsRefusedAndTheFirstPlaysOn) {
  ASSERT_EQ(Start(TuneFile()), MusicStatus::Ok);
  EXPECT_EQ(Start(TuneFile()), MusicStatus::AlreadyPlaying);
  const std::size_t now = OutputBytes();
  EXPECT_TRUE(WaitForOutput(now + BytesPerSecond));
  PlayerStop();
  EXPECT_EQ(Start(TuneFile()), MusicStatus::Ok) << "a stopped player starts again";
}

TEST_F(PlayerTest, VolumesSetBeforeTheStartApply) {
  PlayerSetVolume(0);
  ASSERT_EQ(Start(TuneFile()), MusicStatus::Ok);
  ASSERT_TRUE(WaitForOutput(BytesPerSecond));
  PlayerStop();
  const auto frames = OutputFrames();
  EXPECT_TRUE(AllZero(frames, 0, frames.size()));
}

TEST_F(PlayerTest, SdlIsLoadedAndItsAudioRunsOnlyFromTheStartOfTheMusicToItsStop) {
  EXPECT_FALSE(SdlLoaded()) << "after PlayerInit";
  ASSERT_EQ(Start(TuneFile()), MusicStatus::Ok);
  EXPECT_TRUE(SdlAudioRunning());
  EXPECT_GT(ThreadCount(), threadsBefore) << "SDL's audio thread mixes";
  PlayerStop();
  ExpectNoAudioRunning();
  ASSERT_EQ(Start(TuneFile()), MusicStatus::Ok) << "SDL loaded a second time";
  EXPECT_TRUE(WaitForOutput(BytesPerSecond));
}

TEST_F(PlayerTest, ARegularFilePlaysThroughASymbolicLink) {
  const std::string link = scratch.File("halcyon.mod");
  std::filesystem::create_symlink(TuneFile(), link);
  EXPECT_EQ(Start(link), MusicStatus::Ok);
}

// Every way a start can fail, each with what stands under the module's name.
struct FailureCase {
  const char* name;
  std::string (*prepare)(Scratch& scratch);  // returns the file name to start
  std::uint16_t device;
  const char* driver;  // SDL's audio driver, when not the disk driver
  MusicStatus status;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Missing(Scratch& s) {
  return s.File("halcyon.mod");
}
std::string Directory(Scratch& s) {
  std::filesystem::create_directories(s.File("halcyon.mod"));
  return s.File("halcyon.mod");
}
std::string LongName(Scratch&) {
  return std::string(256, 'm');
}
// A FIFO with nobody at the other end: a plain open would wait for a writer.
std::string FifoWithoutWriter(Scratch& s) {
  const std::string fifo = s.File("halcyon.mod");
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  return fifo;
}
// A FIFO held open by a writer that has sent the whole tune but never ends: a plain read
// would wait for the end of the file.
std::string FifoHoldingTheTune(Scratch& s) {
  const std::string fifo = FifoWithoutWriter(s);
  const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(writer, 0);
  s.held.push_back(writer);
  const auto tune = ReadBytes(TuneFile());
  EXPECT_EQ(write(writer, tune.data(), tune.size()), static_cast<ssize_t>(tune.size()));
  return fifo;
}
// A device under the module's name: reads from it never end.
std::string Device(Scratch& s) {
  std::filesystem::create_symlink("/dev/zero", s.File("halcyon.mod"));
  return s.File("halcyon.mod");
}
std::string Text(Scratch& s) {
  WriteBytes(s.File("halcyon.mod"), std::vector<std::uint8_t>(3000, 'x'));
  return s.File("halcyon.mod");
}
std::string EightChannels(Scratch& s) {
  WriteBytes(s.File("halcyon.mod"), EightChannelModule());
  return s.File("halcyon.mod");
}
std::string Tune(Scratch&) {
  return TuneFile();
}

class PlayerFailureTest : public PlayerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PlayerFailureTest, GivesItsStatusStartsNoAudioAndLeavesThePlayerUsable) {
  const FailureCase& c = GetParam();
  if (c.driver != nullptr) UseDriver(c.driver);
  EXPECT_EQ(Start(c.prepare(scratch), c.device), c.status);
  ExpectNoAudioRunning();
  PlayerSetChannelVolumes({10, 20, 30, 40});
  PlayerStop();
  PlayerStop();
  EXPECT_EQ(OutputBytes(), 0u);
  UseDriver("disk");
  EXPECT_EQ(Start(TuneFile()), MusicStatus::Ok);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PlayerFailureTest,
    ::testing::Values(
        FailureCase{"MissingFile", Missing, 0, nullptr, MusicStatus::FileUnreadable},
        FailureCase{"Directory", Directory, 0, nullptr, MusicStatus::FileUnreadable},
        FailureCase{"NameLongerThan255", LongName, 0, nullptr, MusicStatus::FileUnreadable},
        FailureCase{"FifoWithoutWriter", FifoWithoutWriter, 0, nullptr,
                    MusicStatus::FileUnreadable},
        FailureCase{"FifoHoldingTheTune", FifoHoldingTheTune, 0, nullptr,
                    MusicStatus::FileUnreadable},
        FailureCase{"Device", Device, 0, nullptr, MusicStatus::FileUnreadable},
        FailureCase{"Text", Text, 0, nullptr, MusicStatus::NotModule},
        FailureCase{"EightChannels", EightChannels, 0, nullptr, MusicStatus::NotModule},
        FailureCase{"DeviceNotListed", Tune, 7, nullptr, MusicStatus::NoAudioOutput},
        FailureCase{"NoAudioDriver", Tune, 0, "no-such-driver", MusicStatus::NoAudioOutput}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts `file` with the address space limited to what the process uses now and a little
// more, and ends the process with the status as its exit code. The process ends without the
// fixture's tear-down, so it removes the file and its folder itself.
[[noreturn]] void StartWithLittleMemory(const Scratch& scratch, const std::string& file) {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) std::_Exit(100);
  std::fclose(statm);
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
  const rlimit r{limit, limit};
  if (setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(101);
  const MusicStatus status = PlayerStart({.device = MusicSpeaker, .fileName = file});
  unlink(file.c_str());
  rmdir(scratch.dir.c_str());
  std::_Exit(static_cast<int>(status));
}

TEST_F(PlayerTest, AModuleTooLargeForMemoryGivesNoMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit leaves";
#endif
  // A fresh process, so that no heap left free by earlier tests holds the module.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ModSong song = ToneOnChannel(0);
  song.samples.resize(ModuleSampleSlots,
                      ModSample{"big", std::vector<std::int8_t>(ModuleMaxSampleBytes, 3)});
  const std::string file = scratch.File("big.mod");
  WriteBytes(file, WriteModule(song));
  EXPECT_EXIT(StartWithLittleMemory(scratch, file),
              ::testing::ExitedWithCode(static_cast<int>(MusicStatus::NoMemory)), "");
}

// What stands under SDL's name in a folder searched before the system's libraries.
struct BrokenSdlCase {
  const char* name;
  void (*install)(const std::string& libraryFile);
};

void PrintTo(const BrokenSdlCase& c, std::ostream* os) {
  *os << c.name;
}

void NotALibrary(const std::string& file) {
  WriteBytes(file, std::vector<std::uint8_t>(3000, 'x'));
}
// A real shared library that has none of SDL's functions.
void WithoutSdlsFunctions(const std::string& file) {
  std::filesystem::copy_file(HALCYON_SDL_STAND_IN, file);
}

// Starts the tune on the disk driver and ends the process with the status as its exit code,
// or 100 when SDL is left loaded. The process ends without the fixture's tear-down, so it
// removes its folder itself.
[[noreturn]] void StartAndExit(const Scratch& scratch) {
  const MusicStatus status = PlayerStart({.device = MusicSpeaker, .fileName = TuneFile()});
  const bool loaded = SdlLoaded();
  std::error_code error;
  std::filesystem::remove_all(scratch.dir, error);
  std::_Exit(loaded ? 100 : static_cast<int>(status));
}

class BrokenSdlTest : public PlayerTest, public ::testing::WithParamInterface<BrokenSdlCase> {};

// SDL is looked for only when the music starts, in a fresh process here so that the library
// path, read when a process starts, puts the stand-in first. Without a usable SDL the music
// fails as it does without an audio output, in silence and with nothing on standard error.
TEST_P(BrokenSdlTest, TheStartFindsNoAudioOutputAndSaysNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path libraries = scratch.dir / "lib";
  std::filesystem::create_directories(libraries);
  GetParam().install((libraries / "libSDL2-2.0.so.0").string());
  setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
  EXPECT_EXIT(StartAndExit(scratch),
              ::testing::ExitedWithCode(static_cast<int>(MusicStatus::NoAudioOutput)), "^$");
  unsetenv("LD_LIBRARY_PATH");
}

INSTANTIATE_TEST_SUITE_P(StandIns, BrokenSdlTest,
                         ::testing::Values(BrokenSdlCase{"NotALibrary", NotALibrary},
                                           BrokenSdlCase{"WithoutSdlsFunctions",
                                                         WithoutSdlsFunctions}),
                         [](const auto& info) { return std::string(info.param.name); });

// The audio libraries report failed devices on standard error unless told otherwise; the
// terminal belongs to the form, so none of it may come out.
TEST_F(PlayerTest, NothingReachesStandardErrorWhileLookingForOutput) {
  const std::string captured = scratch.File("stderr.txt");
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, STDERR_FILENO);
  close(fd);
  for (const char* driver : {"alsa", "pulseaudio", "dsp", ""}) {
    setenv("SDL_AUDIODRIVER", driver, 1);
    if (driver[0] == '\0') unsetenv("SDL_AUDIODRIVER");
    PlayerInit();
    Start(TuneFile());
    PlayerSetChannelVolumes({1, 2, 3, 4});
    PlayerStop();
  }
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(ReadBytes(captured).size(), 0u);
}

// The driver's own calls, in its order, with its fixed codes, in a folder where the module's
// name stands for a FIFO and then for the tune.
TEST_F(PlayerTest, TheDriversCallsWriteTheStatusCodesAndNeverWaitOnAFifo) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(scratch.dir);
  FifoWithoutWriter(scratch);
  std::uint16_t status = 0xFFFF;
  MusicInit();
  MusicSetVolumes(255, 255, 255, 255);
  MusicStart(status, 0, 10000, 0, 4, "halcyon.mod");
  EXPECT_EQ(status, 2);
  ExpectNoAudioRunning();

  std::filesystem::remove("halcyon.mod");
  std::filesystem::create_symlink(TuneFile(), "halcyon.mod");
  MusicStart(status, 0, 10000, 0, 4, "halcyon.mod");
  EXPECT_EQ(status, 0);
  MusicStart(status, 0, 10000, 0, 4, "halcyon.mod");
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(WaitForOutput(BytesPerSecond));
  MusicStop();
  ExpectNoAudioRunning();
  std::filesystem::current_path(cwd);
}

}  // namespace
