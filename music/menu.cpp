/*
 * Prints a text menu of sound outputs and turns a key press into an entry number. RunDeviceMenu
 * asks Listed twice, once before printing an entry and once before accepting its letter, so a
 * hidden entry cannot be chosen. MusicMenuLine builds each printed line, and the key loop maps its
 * letter back by subtracting 'a'.
 */
#include "music/menu.h"

#include <algorithm>

#include "screen/console.h"

namespace {

// The sixteen entries in menu order; the letter of an entry is 'a' plus its position.
constexpr std::array<std::string_view, MusicDeviceEntries> EntryNames = {
    "PC Speaker",
    "D/A converter on LPT1",
    "D/A converter on LPT2",
    "D/A converter on LPT3",
    "D/A on 1&2   (Stereo)",
    "D/A on 1&2     (Mono)",
    "Reserved",
    "Sound Blaster   (2?0)",
    "Mono D/A User Defined",
    "Stereo D/A User Def",
    "\"Stereo-on-1\"  (LPT?)",
    "Disney Snd Src (LPT1)",
    "Disney Snd Src (LPT2)",
    "Disney Snd Src (LPT3)",
    "Quad-on-one    (LPT?)",
    "No sound",
};
constexpr std::size_t NameWidth = 21;
static_assert(std::all_of(EntryNames.begin(), EntryNames.end(),
                          [](std::string_view name) { return name.size() <= NameWidth; }));

constexpr std::size_t NoSoundEntry = MusicDeviceEntries - 1;
constexpr std::string_view Prompt = "Select an output device : ";

// The first and last entries pass whatever found says, so the key loop has an answer to accept
// even when no device is usable.
bool Listed(const MusicDeviceList& found, std::size_t entry) {
  return entry == MusicSpeaker || entry == NoSoundEntry || found[entry].usable;
}

}  // namespace

std::array<char, MusicMenuLineLength> MusicMenuLine(std::size_t entry, char portDigit) {
  std::array<char, MusicMenuLineLength> line;
  line.fill(' ');
  line[0] = static_cast<char>('a' + entry);
  line[1] = '.';
  const std::string_view name = EntryNames[entry];
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Names start at cell 6, and 6 + 21 is the line length, so the NameWidth assertion keeps this
    // write in bounds. Entry 7 with digit '2' ends in "(220)".
    line[6 + i] = name[i] == '?' ? portDigit : name[i];
  }
  return line;
}

std::uint16_t RunDeviceMenu(const MusicDeviceList& found) {
  for (std::size_t entry = 0; entry < MusicDeviceEntries; ++entry) {
    if (!Listed(found, entry)) continue;
    const auto line = MusicMenuLine(entry, found[entry].portDigit);
    WriteText(std::string_view(line.data(), line.size()));
    WriteLineEnd();
  }
  WriteChar('\n');
  WriteChar('\r');
  WriteText(Prompt);
  for (;;) {
    const std::uint8_t key = GetKey();
    if (key == 0) {
      GetKey();  // the second code of an extended key, which may look like a letter
      continue;
    }
    if (key < 'a' || key >= 'a' + MusicDeviceEntries) continue;
    const std::size_t entry = key - 'a';
    if (!Listed(found, entry)) continue;
    // The last entry returns 255 rather than its position 15, and its letter is not echoed.
    if (entry == NoSoundEntry) {
      WriteLineEnd();
      return MusicNoSound;
    }
    WriteChar(key);
    WriteLineEnd();
    return static_cast<std::uint16_t>(entry);
  }
}
