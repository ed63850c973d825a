/*
 * Runs the sound device menu against a test console and compares the complete text it prints and
 * the number it returns for the chosen entry. MusicSelectDevice is tested with the two entries it
 * offers here, while RunDeviceMenu is given hand-made device lists, so other entries can be listed
 * without the hardware. Keys are queued before each call, because the menu reads until it gets the
 * letter of a listed entry.
 */
#include "music/menu.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "music/music_player.h"
#include "screen/test_backend.h"
#include "tests/music/test_modules.h"

namespace {

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the console and music start, so that threads begun by either would show in
    // the later comparison.
    threadsBefore = ThreadCount();
    ConsoleStart(backend);
    // A menu that rejects every queued key is reported here as a failure.
    backend.onOutOfKeys = [] { FAIL() << "the menu waits for another key"; };
    MusicInit();
  }
  TestBackend backend;
  std::size_t threadsBefore = 0;  // before MusicInit
};

// The line feed comes first here, unlike in the list lines; together with the end of the last
// entry it leaves an empty line above the prompt.
constexpr const char* Prompt = "\n\rSelect an output device : ";

TEST_F(MenuTest, ListsTheSpeakerAndNoSoundThenPrompts) {
  backend.Type("a");
  EXPECT_EQ(MusicSelectDevice(), 0);
  EXPECT_EQ(backend.plainOutput, std::string("a.    PC Speaker           \r\n"
                                             "p.    No sound             \r\n") +
                                     Prompt + "a\r\n");
}

struct KeyCase {
  const char* name;
  // A std::string, since extended keys contain zero bytes that would end a plain C string.
  std::string keys;
  std::uint16_t code;
  const char* echo;  // what follows the prompt
};

// Lets the test framework show a case by its name; it is found through the namespace of KeyCase
// and has to stay there.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class MenuKeyTest : public MenuTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MenuKeyTest, TakesOnlyTheLetterOfAListedEntry) {
  const KeyCase& c = GetParam();
  backend.Type(c.keys);
  EXPECT_EQ(MusicSelectDevice(), c.code);
  const std::string& out = backend.plainOutput;
  const std::size_t prompt = out.find(Prompt);
  ASSERT_NE(prompt, std::string::npos);
  // Compares everything up to the end of the output, so an echo of an ignored key would be noticed
  // too.
  EXPECT_EQ(out.substr(prompt + std::string(Prompt).size()), c.echo);
  EXPECT_EQ(backend.KeysLeft(), 0u);
}

// The unlisted letters b, h and o belong to entries absent from this list. The explicit length 4
// keeps both zero bytes, and both second codes are letters that would choose an entry if typed
// alone.
INSTANTIATE_TEST_SUITE_P(
    Keys, MenuKeyTest,
    ::testing::Values(KeyCase{"SpeakerEchoesItsLetter", "a", 0, "a\r\n"},
                      KeyCase{"NoSoundWritesOnlyTheLineBreak", "p", 255, "\r\n"},
                      KeyCase{"CapitalsUnlistedLettersEnterEscapeAndCtrlCAreIgnored",
                              std::string("APbho\r\x1b\x03") + "p", 255, "\r\n"},
                      KeyCase{"ExtendedKeyWhoseSecondCodeIsALetterIsIgnored",
                              std::string("\0a\0p", 4) + "a", 0, "a\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The menu is decided without SDL: choosing no sound leaves the process as it was, with SDL
// not even loaded and no thread that would wake while the form waits for keys.
TEST_F(MenuTest, ChoosingNoSoundLoadsNoSdlAndStartsNoThread) {
  backend.Type("p");
  EXPECT_EQ(MusicSelectDevice(), MusicNoSound);
  EXPECT_FALSE(SdlLoaded());
  EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST_F(MenuTest, ListsEveryFoundEntryWithItsPortDigitInEntryOrder) {
  MusicDeviceList found{};
  // All entries get digit 1, yet c still prints LPT2: only some lines take their digit from the
  // list. Entry 7 turns its 2 into 220, and entry 14 prints its 3 as LPT3.
  for (auto& entry : found) entry = {true, '1'};
  found[7].portDigit = '2';
  found[14].portDigit = '3';
  // z lies beyond the last letter p and is ignored; k is the eleventh letter and gives 10.
  backend.Type("zk");
  EXPECT_EQ(RunDeviceMenu(found), 10);
  EXPECT_EQ(backend.plainOutput, std::string("a.    PC Speaker           \r\n"
                                             "b.    D/A converter on LPT1\r\n"
                                             "c.    D/A converter on LPT2\r\n"
                                             "d.    D/A converter on LPT3\r\n"
                                             "e.    D/A on 1&2   (Stereo)\r\n"
                                             "f.    D/A on 1&2     (Mono)\r\n"
                                             "g.    Reserved             \r\n"
                                             "h.    Sound Blaster   (220)\r\n"
                                             "i.    Mono D/A User Defined\r\n"
                                             "j.    Stereo D/A User Def  \r\n"
                                             "k.    \"Stereo-on-1\"  (LPT1)\r\n"
                                             "l.    Disney Snd Src (LPT1)\r\n"
                                             "m.    Disney Snd Src (LPT2)\r\n"
                                             "n.    Disney Snd Src (LPT3)\r\n"
                                             "o.    Quad-on-one    (LPT3)\r\n"
                                             "p.    No sound             \r\n") +
                                     Prompt + "k\r\n");
}

// Entry 7 keeps the letter h though it is printed second, and b stays without effect because its
// entry is missing. The first and last entries are listed although the list does not mark them as
// found.
TEST_F(MenuTest, KeepsLettersByEntryPositionWhenEntriesAreMissing) {
  MusicDeviceList found{};
  found[7] = {true, '4'};
  backend.Type("bh");
  EXPECT_EQ(RunDeviceMenu(found), 7);
  EXPECT_EQ(backend.plainOutput, std::string("a.    PC Speaker           \r\n"
                                             "h.    Sound Blaster   (240)\r\n"
                                             "p.    No sound             \r\n") +
                                     Prompt + "h\r\n");
}

}  // namespace
