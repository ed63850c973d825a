// The run's fixed sequence on the test back end, with the pages, screen images, file writer
// and music player replaced by stand-ins that record when and how they were called. Where each
// page puts the cursor is the pages' own business (tests/form).
#include "app/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "form/answers.h"
#include "form/pages.h"
#include "form/plain.h"
#include "music/music_player.h"
#include "output/application_file.h"
#include "screen/fader.h"
#include "screen/images.h"
#include "screen/test_backend.h"

namespace {

struct Event {
  std::string what;
  std::uint64_t timeMs;
  int rows;
  bool paletteFull;  // the saved palette is on show
};

TestBackend* backend = nullptr;
std::vector<Event> events;
std::vector<int> volumes;  // channel-1 volume of each MusicSetVolumes call
std::vector<std::uint64_t> volumeTimes;
std::uint16_t selectedDevice = 255;
FileWriteStatus writeResult{0, ""};
std::vector<std::uint8_t> firstKeyOfPage;  // the first key each page routine read
std::string musicStartArgs;
// The record each page routine and the writer were given, and whether it was all zeros when
// page I began.
std::vector<const ApplicantAnswers*> recordsGiven;
bool recordZeroAtPageOne = false;
// What page I leaves in the whole record, for the writer to see.
constexpr std::uint8_t PageOneMark = 0xA5;
std::uint8_t firstByteWritten = 0;

void Record(const std::string& what) {
  const ScreenState& s = ConsoleState();
  events.push_back({what, backend->now, s.rows, s.dac == SavedPalette()});
}

int Number(PageId page) {
  return static_cast<int>(page) + 1;
}

bool AllZero(const ApplicantAnswers& answers) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&answers);
  return std::all_of(bytes, bytes + sizeof answers, [](std::uint8_t b) { return b == 0; });
}

// Marks the top-left cell so that a test can see which image is on the screen.
void Draw(const std::string& name, std::uint8_t mark) {
  TextCells()[0] = mark;
  Record(name);
}

const Event& Find(const std::string& what) {
  for (const Event& e : events) {
    if (e.what == what) return e;
  }
  static Event none{"none", 0, 0, false};
  ADD_FAILURE() << "no event " << what;
  return none;
}

std::size_t IndexOf(const std::string& what) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].what == what) return i;
  }
  ADD_FAILURE() << "no event " << what;
  return 0;
}

}  // namespace

// Stand-ins.
void MusicInit() {
  Record("MusicInit");
}
std::uint16_t MusicSelectDevice() {
  Record("MusicSelectDevice");
  return selectedDevice;
}
void MusicSetVolumes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  EXPECT_TRUE(a == b && b == c && c == d);
  volumes.push_back(a);
  volumeTimes.push_back(backend->now);
}
void MusicStart(std::uint16_t& status, std::uint16_t device, std::uint16_t rate,
                std::uint16_t effectFlag, std::uint16_t endMode, std::string_view fileName) {
  Record("MusicStart");
  musicStartArgs = std::to_string(device) + " " + std::to_string(rate) + " " +
                   std::to_string(effectFlag) + " " + std::to_string(endMode) + " " +
                   std::string(fileName);
  status = 7;  // a failure the driver must ignore
}
void MusicStop() {
  Record("MusicStop");
}
void ShowPage(PageId page) {
  Draw("image" + std::to_string(Number(page)), static_cast<std::uint8_t>('0' + Number(page)));
}
void RunPage(PageId page, ApplicantAnswers& answers) {
  Record("page" + std::to_string(Number(page)));
  recordsGiven.push_back(&answers);
  if (page == PageId::Page1) {
    recordZeroAtPageOne = AllZero(answers);
    std::memset(&answers, PageOneMark, sizeof answers);
  }
  firstKeyOfPage.push_back(GetKey());
}
void AskPage(PageId page, ApplicantAnswers& answers) {
  Record("ask" + std::to_string(Number(page)));
  recordsGiven.push_back(&answers);
}
void PlainSay(std::string_view line) {
  Record("say " + std::string(line));
}
void DrawScreen(ScreenId screen) {
  if (screen == ScreenId::Title) {
    Draw("title", 'T');
  } else if (screen == ScreenId::Closing) {
    Draw("closing", 'C');
  } else {
    ADD_FAILURE() << "the driver draws a page's screen only through ShowPage";
  }
}
FileWriteStatus WriteApplicationFile(const ApplicantAnswers& answers) {
  Record("write");
  recordsGiven.push_back(&answers);
  firstByteWritten = *reinterpret_cast<const std::uint8_t*>(&answers);
  return writeResult;
}

namespace {

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = &tb;
    events.clear();
    volumes.clear();
    volumeTimes.clear();
    firstKeyOfPage.clear();
    musicStartArgs.clear();
    recordsGiven.clear();
    recordZeroAtPageOne = false;
    firstByteWritten = 0;
    selectedDevice = 0;
    writeResult = {0, ""};
    SetRunSettings({});
    ConsoleStart(tb);
  }
  // One key for each page routine, page n's typed at n * 1'000'000 ms, long after the run has
  // reached it.
  void KeysForPages() {
    for (int i = 0; i < 5; ++i) {
      tb.AddKeys(KeyTime(i + 1), {static_cast<std::uint8_t>('a' + i)});
    }
  }
  static std::uint64_t KeyTime(int page) { return 1'000'000u * static_cast<std::uint64_t>(page); }
  TestBackend tb;
};

constexpr std::uint64_t FadeSteps = 63;

TEST_F(DriverTest, RunsTheFixedSequenceWithItsModesCursorsAndWaits) {
  KeysForPages();
  EXPECT_EQ(RunApplication(), 0);

  EXPECT_TRUE(tb.breakIsKey);
  EXPECT_EQ(IndexOf("MusicInit"), 0u);
  EXPECT_EQ(IndexOf("MusicSelectDevice"), 1u);
  EXPECT_EQ(IndexOf("MusicStart"), 2u);
  EXPECT_EQ(musicStartArgs, "0 10000 0 4 halcyon.mod");
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes.front(), 255) << "full volume before the start";

  // Title: black, drawn, FadeIn(80), FadeOut(10), 2000 ms.
  const Event& title = Find("title");
  EXPECT_EQ(title.rows, 50);
  EXPECT_EQ(title.timeMs, 0u) << "FadeOut(0) takes no time";
  EXPECT_FALSE(title.paletteFull);
  const Event& image1 = Find("image1");
  EXPECT_EQ(image1.timeMs, FadeSteps * 80 + FadeSteps * 10 + 2000);

  // Each page is shown, faded in with FadeIn(30) and run; after its fade-out comes its wait.
  const std::uint64_t waitAfterMs[] = {2000, 2000, 2000, 2000, 1000};
  std::uint64_t t = image1.timeMs;
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    const Event& image = Find("image" + std::to_string(n));
    const Event& page = Find("page" + std::to_string(n));
    EXPECT_EQ(image.timeMs, t);
    EXPECT_EQ(IndexOf("page" + std::to_string(n)), IndexOf("image" + std::to_string(n)) + 1);
    EXPECT_EQ(page.rows, 50);
    EXPECT_TRUE(page.paletteFull);
    EXPECT_EQ(page.timeMs, t + FadeSteps * 30);
    // The page routine returns when its key comes.
    t = KeyTime(n) + waitAfterMs[n - 1] + (n == 5 ? 1000 : 0);
    if (n < 5) {
      EXPECT_EQ(Find("image" + std::to_string(n + 1)).timeMs, t);
    }
  }
  EXPECT_EQ(firstKeyOfPage, (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e'}));

  const Event& closing = Find("closing");
  EXPECT_EQ(closing.rows, 25);
  EXPECT_EQ(closing.timeMs, t);
  const Event& write = Find("write");
  EXPECT_EQ(write.timeMs, t + FadeSteps * 10);
  EXPECT_TRUE(write.paletteFull);

  // Closing music fade: 256 steps from 255 down to 0, 80 ms apart, after 15000 ms.
  ASSERT_EQ(volumes.size(), 257u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(volumes[i + 1], 255 - i);
    EXPECT_EQ(volumeTimes[i + 1], write.timeMs + 15000 + 80u * i);
  }
  EXPECT_EQ(events.back().what, "MusicStop");
  EXPECT_EQ(tb.now - write.timeMs, 15000u + 256 * 80);
  EXPECT_EQ(ConsoleState().rows, 25);
  EXPECT_EQ(TextCells()[0], 'C') << "the closing screen stays";
}

TEST_F(DriverTest, EveryRunHandsOneRecordClearedAtStartToEveryPageAndToTheWriter) {
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    recordsGiven.clear();
    KeysForPages();
    EXPECT_EQ(RunApplication(), 0);
    // The second run starts over the record the first one left marked by page I.
    EXPECT_TRUE(recordZeroAtPageOne);
    ASSERT_EQ(recordsGiven.size(), 6u);
    EXPECT_EQ(std::count(recordsGiven.begin(), recordsGiven.end(), recordsGiven.front()), 6);
    EXPECT_EQ(firstByteWritten, PageOneMark) << "the writer reads what the pages stored";
    tb = TestBackend{};
    ConsoleStart(tb);
  }
}

TEST_F(DriverTest, NoSoundSkipsTheMusicSetUpButKeepsTheClosingTimes) {
  selectedDevice = 255;
  KeysForPages();
  EXPECT_EQ(RunApplication(), 0);
  EXPECT_TRUE(musicStartArgs.empty());
  ASSERT_EQ(volumes.size(), 256u);
  EXPECT_EQ(volumes.front(), 255);
  EXPECT_EQ(tb.now - Find("write").timeMs, 15000u + 256 * 80);
  EXPECT_EQ(events.back().what, "MusicStop");
}

TEST_F(DriverTest, NoSoundSettingSkipsTheDeviceMenuAndTheMusic) {
  SetRunSettings({.noSound = true});
  KeysForPages();
  EXPECT_EQ(RunApplication(), 0);
  EXPECT_TRUE(std::none_of(events.begin(), events.end(),
                           [](const Event& e) { return e.what == "MusicSelectDevice"; }));
  EXPECT_TRUE(musicStartArgs.empty());
  EXPECT_EQ(tb.now - Find("write").timeMs, 15000u + 256 * 80);
}

// A door plays no music, so its closing wait is the pause alone: the caller is back 15 s after
// the file is written. The local runs above keep the fade with or without sound.
TEST_F(DriverTest, DoorClosingWaitIsThePauseWithoutTheFade) {
  SetRunSettings({.noSound = true, .closingFade = false});
  KeysForPages();
  EXPECT_EQ(RunApplication(), 0);
  EXPECT_TRUE(volumes.empty());
  EXPECT_EQ(tb.now - Find("write").timeMs, 15000u);
  EXPECT_EQ(events.back().what, "MusicStop");
}

TEST_F(DriverTest, ChosenModuleFileReachesMusicStart) {
  SetRunSettings({.moduleFile = "/usr/share/halcyon/halcyon.mod"});
  KeysForPages();
  EXPECT_EQ(RunApplication(), 0);
  EXPECT_EQ(musicStartArgs, "0 10000 0 4 /usr/share/halcyon/halcyon.mod");
}

TEST_F(DriverTest, KeyTypedDuringTitleFadeInBecomesFirstKeyOfHandle) {
  tb.AddKeys(100, "H");
  for (int i = 1; i < 5; ++i) tb.AddKeys(KeyTime(i + 1), {static_cast<std::uint8_t>('a' + i)});
  EXPECT_EQ(RunApplication(), 0);
  // The title's fade-in stops after the step during which the key came (80 ms steps: the
  // second), then FadeOut(10) from the working copy (2 steps) and the 2000 ms pause.
  const Event& image1 = Find("image1");
  EXPECT_EQ(image1.timeMs, 2 * 80 + 2 * 10 + 2000u);
  // Page I's fade-in stops after its first step, with the full palette shown.
  const Event& page1 = Find("page1");
  EXPECT_EQ(page1.timeMs, image1.timeMs + 30);
  EXPECT_TRUE(page1.paletteFull);
  EXPECT_EQ(firstKeyOfPage.front(), 'H');
}

TEST_F(DriverTest, WriteFailureStopsMusicShowsRunTimeErrorAndReturnsItsNumber) {
  KeysForPages();
  writeResult = {5, "creating halcyon.app"};
  EXPECT_EQ(RunApplication(), 5);
  EXPECT_EQ(events.back().what, "MusicStop");
  EXPECT_EQ(volumes.size(), 1u) << "no closing music fade";
  EXPECT_EQ(tb.now, Find("write").timeMs) << "no closing wait";
  std::string expected = "Runtime error 5 at creating halcyon.app.";
  // On the row below the closing screen.
  EXPECT_EQ(ScreenText(1, 23, static_cast<int>(expected.size())), expected);
}

// Plain mode: the five pages asked in order on the run's one record, then the file; nothing
// drawn, faded, played or waited for.
TEST_F(DriverTest, PlainRunAsksEveryPageThenWritesTheFile) {
  EXPECT_EQ(RunPlainApplication(), 0);
  std::vector<std::string> seen;
  for (const Event& e : events) seen.push_back(e.what);
  EXPECT_EQ(seen, (std::vector<std::string>{"ask1", "ask2", "ask3", "ask4", "ask5", "write"}));
  ASSERT_EQ(recordsGiven.size(), 6u);
  EXPECT_TRUE(std::all_of(recordsGiven.begin(), recordsGiven.end(),
                          [&](const ApplicantAnswers* r) { return r == recordsGiven.front(); }));
  EXPECT_EQ(tb.now, 0u);
  EXPECT_TRUE(tb.paletteWrites.empty());
}

TEST_F(DriverTest, PlainRunSaysTheRunTimeErrorAndReturnsItsNumber) {
  writeResult = {101, "line 57 of halcyon.app"};
  EXPECT_EQ(RunPlainApplication(), 101);
  EXPECT_EQ(events.back().what, "say Runtime error 101 at line 57 of halcyon.app.");
}

}  // namespace
