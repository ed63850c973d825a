/*
 * Checks the terminfo parser by a round trip: a table of key strings is compiled into entry bytes,
 * parsed, and compared with the key table built directly from the same strings. ExpectKeys makes
 * that comparison for synthetic entries and for the ones installed on the machine. Other tests
 * decode each parsed key, strip delays from a keypad string and pin the default keypad strings.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "terminal/capabilities.h"
#include "tests/terminal/terminfo_entries.h"

namespace {

std::string_view View(const TerminalKey& k) {
  // The view borrows the key's own bytes, so it is good only while k lives.
  return {reinterpret_cast<const char*>(k.bytes.data()), k.length};
}

// The table read from an entry is the one made from its strings.
void ExpectKeys(const TerminfoEntry& parsed, const EntryStrings& e) {
  const KeyTable expected = TableOf(e);
  // The count must match before the loop indexes both tables; a failure here leaves only this
  // helper, and the calling test goes on. Keys are compared by position, so the parser has to add
  // them in the order of KeyCapabilityNames.
  ASSERT_EQ(parsed.keys.count, expected.count) << e.name;
  for (std::size_t i = 0; i < expected.count; ++i) {
    EXPECT_EQ(View(parsed.keys.keys[i]), View(expected.keys[i])) << e.name << " key " << i;
    EXPECT_EQ(parsed.keys.keys[i].code, expected.keys[i].code) << e.name << " key " << i;
    EXPECT_EQ(parsed.keys.keys[i].scan, expected.keys[i].scan) << e.name << " key " << i;
  }
  EXPECT_EQ(parsed.keypadOn.View(), e.smkx) << e.name;
  EXPECT_EQ(parsed.keypadOff.View(), e.rmkx) << e.name;
}

const EntryStrings* const Entries[] = {&StEntry,     &XtermEntry,  &RxvtUnicodeEntry, &LinuxEntry,
                                       &ScreenEntry, &Cons25Entry, &AixtermEntry,     &Vt52Entry};

TEST(TerminfoKeys, ReadsTheKeyStringsAndKeypadModeOfAnEntry) {
  for (const EntryStrings* e : Entries) {
    const std::vector<std::uint8_t> data = CompiledEntry(*e);
    TerminfoEntry entry;
    ASSERT_TRUE(ParseTerminfo(data, entry)) << e->name;
    ExpectKeys(entry, *e);
  }
}

// Each string made distinct, so that a key read from the wrong place shows.
TEST(TerminfoKeys, EveryKeyComesFromItsOwnCapability) {
  std::vector<std::string> strings;
  EntryStrings e = {"distinct", {}, "\x1b[?1h", "\x1b[?1l"};
  for (std::size_t i = 0; i < e.keys.size(); ++i) {
    // Index 0 gives ESC z a and index 20 gives ESC z u.
    strings.push_back("\x1bz" + std::string(1, static_cast<char>('a' + i)));
  }
  // Views are taken only once the vector is full, since growing it could move the characters they
  // point to.
  for (std::size_t i = 0; i < e.keys.size(); ++i) e.keys[i] = strings[i];
  TerminfoEntry entry;
  ASSERT_TRUE(ParseTerminfo(CompiledEntry(e), entry));
  ExpectKeys(entry, e);
  for (std::size_t i = 0; i < e.keys.size(); ++i) {
    const DecodedKey k = DecodeKey(Bytes(e.keys[i]), entry.keys, false);
    const KeyCapabilityName& cap = KeyCapabilityNames[i];
    EXPECT_EQ(k.status, KeyStatus::Complete) << cap.name;
    EXPECT_EQ(k.codes[0], cap.code) << cap.name;
    // A key with a zero code carries its scan code second; kbs gives the plain code 8, so it has
    // no scan code to check.
    if (cap.code == 0) {
      EXPECT_EQ(k.codes[1], cap.scan) << cap.name;
    }
  }
}

TEST(TerminfoKeys, DelaysAreLeftOutOfTheKeypadStrings) {
  EntryStrings e = StEntry;
  e.smkx = "\x1b[?1h$<5>\x1b=$<2*/>";
  TerminfoEntry entry;
  ASSERT_TRUE(ParseTerminfo(CompiledEntry(e), entry));
  EXPECT_EQ(entry.keypadOn.View(), "\x1b[?1h\x1b=");
}

TEST(TerminfoKeys, WithoutKeypadStringsXtermsAreUsed) {
  const TerminalTraits traits;
  EXPECT_EQ(traits.keypadOn.View(), "\x1b[?1h\x1b=");
  EXPECT_EQ(traits.keypadOff.View(), "\x1b[?1l\x1b>");
}

// The entries this machine has, read as the program reads them, give the strings infocmp
// shows for them.
TEST(TerminfoKeys, TheSystemsEntriesGiveTheirKeys) {
  int found = 0;
  for (const EntryStrings* e : Entries) {
    for (const char* dir : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"}) {
      // Entries are filed under their first letter, as in x/xterm-256color.
      const std::string path = std::string(dir) + "/" + e->name[0] + "/" + std::string(e->name);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      std::vector<std::uint8_t> data(64 * 1024);
      const ssize_t n = ::read(fd, data.data(), data.size());
      ::close(fd);
      ASSERT_GT(n, 0) << path;
      // Cut to the bytes read, so that the parser doesn't take the zero padding for part of the
      // entry.
      data.resize(static_cast<std::size_t>(n));
      TerminfoEntry entry;
      ASSERT_TRUE(ParseTerminfo(data, entry)) << path;
      ExpectKeys(entry, *e);
      ++found;
      // The first directory that has the entry settles it, so found counts each entry once at
      // most.
      break;
    }
  }
  if (found == 0) GTEST_SKIP() << "no terminfo entries on this machine";
}

}  // namespace
