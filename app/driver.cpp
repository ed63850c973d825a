#include "app/driver.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "form/answers.h"
#include "form/pages.h"
#include "form/plain.h"
#include "music/music_player.h"
#include "output/application_file.h"
#include "screen/console.h"
#include "screen/fader.h"
#include "screen/images.h"

namespace {

// The player's settings for the form's music: mixed at 10 kHz, every effect played, the song
// repeated until the music is stopped.
constexpr std::uint16_t MusicRateHz = 10000;

// The closing fade of the music: one step of the volume from full down to silence every 80 ms.
constexpr std::uint32_t MusicFadeStepMs = 80;

struct MusicSettings {
  std::uint16_t musicDevice = MusicNoSound;
  std::uint16_t musicRate = 0;
  std::uint16_t musicStatus = 0;
  std::uint16_t musicEffectFlag = 0;
  std::uint16_t musicEndMode = 0;
  ShortString<255> musicFile{};
  std::uint8_t fadeVolume = 0;
};

MusicSettings music;
RunSettings settings;

FileWriteStatus lastWrite{};

// The one answer record of the run: filled by the pages, read by the application file writer.
ApplicantAnswers applicantAnswers;

struct PageStep {
  PageId page;
  std::uint32_t waitMs;  // after the page's fade-out
};

constexpr PageStep Pages[] = {
    {PageId::Page1, 2000}, {PageId::Page2, 2000}, {PageId::Page3, 2000},
    {PageId::Page4, 2000}, {PageId::Page5, 1000},
};

// The closing screen writes rows 1 to 22 of the 80x25 mode.
constexpr int ClosingScreenRows = 22;

// Steps of a whole fade: the brightest component of the saved palette, the standard one.
constexpr std::uint32_t WholeFadeSteps = 63;
// How long the two screens without a field can be seen, from the start of their fade-in: the
// title until its fade-out has ended, the closing screen until the music has faded. On a
// terminal shorter than the screen the window shows each part of it in turn in that time.
constexpr std::uint32_t TitleSeenMs = WholeFadeSteps * (80 + 10);
constexpr std::uint32_t ClosingSeenMs = WholeFadeSteps * 10 + 15000 + 256 * 80;

// Ends the run the way a failed file operation does: music off, the message on the row below
// the closing screen, where it stays readable once the program has ended.
int RunTimeError(const FileWriteStatus& status) {
  MusicStop();
  MoveCursor(1, ClosingScreenRows + 1);
  char message[96];
  int n = std::snprintf(message, sizeof message, "Runtime error %u at %s.",
                        static_cast<unsigned>(status.errorCode), status.location);
  WriteText(std::string_view(message, n > 0 ? static_cast<std::size_t>(n) : 0));
  WriteLineEnd();
  return status.errorCode;
}

}  // namespace

const FileWriteStatus& LastFileWriteStatus() {
  return lastWrite;
}

void SetRunSettings(const RunSettings& newSettings) {
  settings = newSettings;
}

int RunApplication() {
  InitPalette();
  DisableCtrlBreak();
  ClearAllAnswers(applicantAnswers);
  MusicInit();
  music = MusicSettings{};
  music.musicDevice = settings.noSound ? MusicNoSound : MusicSelectDevice();
  if (music.musicDevice != MusicNoSound) {
    music.musicRate = MusicRateHz;
    music.musicEffectFlag = MusicEveryEffect;
    music.musicEndMode = MusicRepeatSong;
    MusicSetVolumes(MusicFullVolume, MusicFullVolume, MusicFullVolume, MusicFullVolume);
    music.musicFile.Store(settings.moduleFile);
    MusicStart(music.musicStatus, music.musicDevice, music.musicRate, music.musicEffectFlag,
               music.musicEndMode, music.musicFile.View());
  }

  ClearScreen();
  SetTextMode(TextMode::Text80x50);
  FadeOut(0);
  DrawScreen(ScreenId::Title);
  HoldStill(TitleSeenMs);
  FadeIn(80);
  FadeOut(10);
  DelayMs(2000);

  for (const PageStep& step : Pages) {
    ShowPage(step.page);
    FadeIn(30);
    RunPage(step.page, applicantAnswers);
    FadeOut(0);
    DelayMs(step.waitMs);
  }

  ClearScreen();
  SetTextMode(TextMode::Text80x25);
  DelayMs(1000);
  DrawScreen(ScreenId::Closing);
  HoldStill(ClosingSeenMs);
  FadeIn(10);

  FileWriteStatus written = WriteApplicationFile(applicantAnswers);
  lastWrite = written;
  if (written.errorCode != 0) return RunTimeError(written);

  DelayMs(15000);
  for (int volume = MusicFullVolume; settings.closingFade && volume >= 0; --volume) {
    music.fadeVolume = static_cast<std::uint8_t>(volume);
    MusicSetVolumes(music.fadeVolume, music.fadeVolume, music.fadeVolume, music.fadeVolume);
    DelayMs(MusicFadeStepMs);
  }
  MusicStop();
  return 0;
}

int RunPlainApplication() {
  ClearAllAnswers(applicantAnswers);
  for (const PageStep& step : Pages) AskPage(step.page, applicantAnswers);
  const FileWriteStatus written = WriteApplicationFile(applicantAnswers);
  lastWrite = written;
  if (written.errorCode == 0) return 0;
  char message[96];
  const int n = std::snprintf(message, sizeof message, "Runtime error %u at %s.",
                              static_cast<unsigned>(written.errorCode), written.location);
  PlainSay(std::string_view(message, n > 0 ? static_cast<std::size_t>(n) : 0));
  return written.errorCode;
}
