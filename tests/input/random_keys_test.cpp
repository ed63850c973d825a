// Long random key streams (printable, control and extended keys) fed to the line editor and to
// every reader: the editing state stays consistent, the field mirrors it on the screen, and no
// cell outside those the reader may fill ever changes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "form/memo_blocks.h"
#include "input/field_readers.h"
#include "input/line_editor.h"
#include "input/memo.h"
#include "input/short_string.h"
#include "tests/input/input_test_support.h"

namespace input_test {
namespace {

// RandomKey indexes this table with a fixed draw from 0 to 5, so a code added or removed here
// needs that range changed too.
constexpr std::array<std::uint8_t, 6> EditingCodes = {ScanHome, ScanLeft,   ScanRight,
                                                      ScanEnd,  ScanInsert, ScanDelete};

// One keystroke: weights favour what edits (printable keys, blanks, the editing keys).
std::string RandomKey(std::mt19937& rng, double enterChance) {
  std::uniform_real_distribution<double> pick(0.0, 1.0);
  std::uniform_int_distribution<int> byte(0, 255);
  const double p = pick(rng);
  // One draw is cut into bands by cumulative limits, and Enter comes out of the printable band:
  // with enterChance 0.02, printable keys get 0.43 of the draws, blanks 0.10, backspace 0.08,
  // control and high codes 0.07, editing keys 0.23 and arbitrary extended keys 0.07. An
  // enterChance above 0.45 would eat into the blanks.
  if (p < enterChance) return "\r";
  if (p < 0.45)
    return std::string(1, static_cast<char>(std::uniform_int_distribution<int>(32, 126)(rng)));
  if (p < 0.55) return " ";
  if (p < 0.63) return "\b";
  if (p < 0.70) {
    int code = byte(rng);
    // Printable codes become Esc, so this band yields only control codes and codes from 127 up.
    // Code 0 would turn the next key into the second half of an extended key, and 13 would be an
    // Enter beyond enterChance, so both become 3.
    if (code >= 32 && code <= 126) code = 27;
    if (code == 0 || code == 13) code = 3;
    return std::string(1, static_cast<char>(code));
  }
  if (p < 0.93) {
    return Ext(EditingCodes[std::uniform_int_distribution<std::size_t>(0, 5)(rng)]);
  }
  return Ext(static_cast<std::uint8_t>(byte(rng)));
}

std::string RandomKeys(std::mt19937& rng, int count, double enterChance) {
  // The count is in keystrokes, not bytes: an extended key adds two bytes, so the string is
  // usually longer than count.
  std::string keys;
  for (int i = 0; i < count; ++i) keys += RandomKey(rng, enterChance);
  return keys;
}

// Hands the console one key code per wait, so that the screen is shown before every key.
class OneCodeAtATime : public TestBackend {
 public:
  std::size_t WaitKeys(int timeoutMs, std::span<std::uint8_t> out) override {
    // Taking the minimum keeps an empty span empty, where first(1) would be out of range. An
    // extended key therefore takes two waits, one for the 0 and one for its second code.
    return TestBackend::WaitKeys(timeoutMs, out.first(std::min<std::size_t>(out.size(), 1)));
  }
};

// A fresh 80x50 screen covered with a pattern that differs from cell to cell, so that any
// stray write shows.
class Screen {
 public:
  // The seed makes a failing pattern repeatable. Forcing the high bit puts every character and
  // attribute byte at 0x80 or above, so writing ordinary ASCII, or an attribute such as 0x17,
  // cannot happen to match the background. The baseline is copied before any reader runs and stays
  // the reference for all checks.
  explicit Screen(std::uint32_t seed) {
    backend.onOutOfKeys = [] { throw OutOfKeys{}; };
    ConsoleStart(backend);
    SetTextMode(TextMode::Text80x50);
    std::mt19937 rng(seed);
    auto cells = TextCells();
    for (std::size_t i = 0; i < cells.size(); ++i)
      cells[i] = static_cast<std::uint8_t>(rng() | 0x80);
    SetForeground(7);
    SetBackground(1);
    std::copy(cells.begin(), cells.end(), baseline.begin());
    allowed.fill(false);
  }

  // Column and row count from 1. The cells are taken consecutively, so a count reaching past
  // column 80 would allow cells at the start of the next row. Clearing runsValid makes the next
  // check rebuild its runs.
  void Allow(int column, int row, int count) {
    for (int i = 0; i < count; ++i) allowed[Index(column + i, row)] = true;
    runsValid = false;
  }

  // Checks every cell outside the allowed ones, each time the screen is shown.
  void WatchEveryKey(std::string_view keys) {
    // The check runs inside the back end's present callback and captures this Screen, which must
    // stay in place while keys are read. Cells the reader may fill while it is still waiting for
    // keys must be allowed beforehand.
    backend.onPresent = [this](const ScreenState& st) { CheckUntouched(st.cells); };
    backend.Type(keys);
  }

  // Runs are counted in cells and the buffers in bytes, two per cell, hence the doubling. Whole
  // runs are compared first because this happens for every key; only a differing run is searched
  // for the cell to report. Cell 85 is reported as 6,2.
  void CheckUntouched(const std::array<std::uint8_t, TextCellBytes>& cells) {
    if (!runsValid) FindRuns();
    for (auto [first, count] : runs) {
      if (std::memcmp(cells.data() + first * 2, baseline.data() + first * 2, count * 2) == 0) {
        continue;
      }
      for (std::size_t cell = first; cell < first + count; ++cell) {
        if (cells[cell * 2] != baseline[cell * 2] ||
            cells[cell * 2 + 1] != baseline[cell * 2 + 1]) {
          ADD_FAILURE() << "cell " << cell % 80 + 1 << "," << cell / 80 + 1 << " changed";
          break;
        }
      }
      backend.onPresent = nullptr;  // one report per stream is enough
      return;
    }
  }

  // Gives a cell number, not a byte offset: column 3, row 12 is 11 * 80 + 2 = 882, whose character
  // is at byte 1764.
  static std::size_t Index(int column, int row) {
    return static_cast<std::size_t>(row - 1) * 80 + static_cast<std::size_t>(column - 1);
  }

  OneCodeAtATime backend;
  std::array<std::uint8_t, TextCellBytes> baseline{};
  std::array<bool, 80 * 50> allowed{};

 private:
  // The cells that must not change, as runs of consecutive cells.
  void FindRuns() {
    // With only four cells allowed from column 3 of row 12 (882 to 885), the runs are 882 cells
    // from 0 and 3114 cells from 886.
    runs.clear();
    for (std::size_t cell = 0; cell < allowed.size();) {
      if (allowed[cell]) {
        ++cell;
        continue;
      }
      std::size_t end = cell;
      while (end < allowed.size() && !allowed[end]) ++end;
      runs.emplace_back(cell, end - cell);
      cell = end;
    }
    runsValid = true;
  }

  std::vector<std::pair<std::size_t, std::size_t>> runs;
  bool runsValid = false;
};

TEST(RandomKeys, LineEditorKeepsInvariantsAndMirrorsText) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    for (std::uint8_t maxLength : {1, 2, 3, 4, 11, 76}) {
      Screen screen(seed);
      std::mt19937 rng(seed * 100 + maxLength);
      const int first = 3;
      const int row = 12;
      screen.Allow(first, row, maxLength);
      const std::string keys = RandomKeys(rng, 3000, 0.02);
      screen.backend.Type(keys);
      // An empty field: positions count from 1 and endPos is one past the last character, so the
      // text holds endPos - 1 characters, starting at text[1].
      EditState s{};
      s.cursorPos = 1;
      s.endPos = 1;
      s.maxLength = maxLength;
      s.column = first;
      s.row = row;
      s.insertMode = static_cast<std::uint8_t>(seed % 2);
      // One EditKey call is made per keystroke, with an extended key counting once, so the calls
      // use up the script exactly and never wait for an unscripted key.
      for (int n = Keystrokes(keys); n > 0; --n) {
        const std::uint8_t code = EditKey(s);
        ASSERT_EQ(code, LastKey());
        ASSERT_LE(1, s.cursorPos);
        ASSERT_LE(s.cursorPos, s.endPos);
        // A full field has endPos at maxLength + 1, for example 77 for a length of 76.
        ASSERT_LE(s.endPos, maxLength + 1);
        ASSERT_EQ(s.maxLength, maxLength);
        // The screen column moves together with cursorPos: at cursorPos 5 the column is 7, and 7 -
        // 5 + 1 gives back 3.
        ASSERT_EQ(s.column - s.cursorPos + 1, first);
        ASSERT_EQ(s.row, row);
        ASSERT_LE(s.insertMode, 1);
        for (int i = 1; i < s.endPos; ++i) {
          ASSERT_EQ(CellChar(first + i - 1, row), s.text[static_cast<std::size_t>(i)])
              << "seed " << seed << " length " << int{maxLength} << " cell " << i;
        }
      }
      screen.CheckUntouched(ConsoleState().cells);
    }
  }
}

TEST(RandomKeys, TextFieldStoresWhatItShows) {
  std::mt19937 rng(7);
  for (int run = 0; run < 300; ++run) {
    const std::uint8_t maxLength = std::array<std::uint8_t, 6>{1, 2, 3, 20, 42, 76}[run % 6];
    // The limit keeps the last cell within the row: a length of 76 starts at column 5 at most and
    // ends at column 80.
    const int column = std::uniform_int_distribution<int>(1, 81 - maxLength)(rng);
    const int row = std::uniform_int_distribution<int>(1, 49)(rng);
    Screen screen(static_cast<std::uint32_t>(run));
    screen.Allow(column, row, maxLength);
    // The final "a" and Enter let the reader finish with a non-empty field even if no earlier
    // Enter was accepted.
    screen.WatchEveryKey(RandomKeys(rng, 200, 0.01) + "a\r");
    MoveCursor(column, row);
    ShortString<76> destination{};
    ReadTextField(maxLength, destination);
    screen.CheckUntouched(ConsoleState().cells);
    ASSERT_GE(destination.length, 1);
    ASSERT_LE(destination.length, maxLength);
    ASSERT_EQ(ScreenText(column, row, destination.length), destination.View()) << run;
  }
}

struct GroupedReader {
  const char* name;
  void (*read)(ShortStringRef);
  std::vector<int> groups;
};

TEST(RandomKeys, PhoneAndDateFieldsFillEveryGroupAndSparePunctuation) {
  const std::vector<GroupedReader> readers = {{"phone", ReadPhoneField, {3, 3, 4}},
                                              {"date", ReadDateField, {2, 2, 2}}};
  std::mt19937 rng(11);
  std::string finish;
  // Twelve rounds outnumber the ten characters of the phone field, so a reader can fill its groups
  // and return before the script runs out and OutOfKeys is thrown.
  for (int i = 0; i < 12; ++i) finish += std::string(Esc) + End + "x";
  for (const GroupedReader& reader : readers) {
    for (int run = 0; run < 200; ++run) {
      const int column = std::uniform_int_distribution<int>(2, 66)(rng);
      const int row = std::uniform_int_distribution<int>(1, 49)(rng);
      Screen screen(static_cast<std::uint32_t>(run + 1000));
      std::vector<int> groupColumns;
      int at = column;
      for (int g : reader.groups) {
        screen.Allow(at, row, g);
        groupColumns.push_back(at);
        // The extra 1 steps over the cell between groups, which stays forbidden. A phone field at
        // column 10 has its groups at 10, 14 and 18.
        at += g + 1;
      }
      screen.WatchEveryKey(RandomKeys(rng, 60, 0.05) + finish);
      MoveCursor(column, row);
      ShortString<10> destination{};
      reader.read(destination);
      screen.CheckUntouched(ConsoleState().cells);
      std::string shown;
      for (std::size_t g = 0; g < reader.groups.size(); ++g) {
        shown += ScreenText(groupColumns[g], row, reader.groups[g]);
      }
      // The screen side reads each group at its full width and leaves out the cells between, so
      // equality also requires every group to be filled and no punctuation to be stored.
      ASSERT_EQ(destination.View(), shown) << reader.name << " " << run;
    }
  }
}

TEST(RandomKeys, OneKeyReadersEchoOnlyTheirWord) {
  std::mt19937 rng(13);
  for (int run = 0; run < 200; ++run) {
    const bool sex = run % 2 == 1;
    const int width = sex ? 6 : 4;
    const int column = std::uniform_int_distribution<int>(1, 81 - width)(rng);
    const int row = std::uniform_int_distribution<int>(1, 50)(rng);
    Screen screen(static_cast<std::uint32_t>(run + 2000));
    // Nothing may change until the answer comes, and then only the word's cells.
    screen.WatchEveryKey(RandomKeys(rng, 100, 0.05) + (sex ? "m" : "y"));
    MoveCursor(column, row);
    // Neither valid answer is 7, so the later check that flag is at most 1 also shows that the
    // reader stored something.
    std::uint8_t flag = 7;
    if (sex) {
      ReadSex(flag);
    } else {
      ReadYesNo(flag);
    }
    // Allowing the word only now drops the cached run covering the whole screen, so the next check
    // skips just these cells.
    screen.Allow(column, row, width);
    screen.CheckUntouched(ConsoleState().cells);
    const std::string word = ScreenText(column, row, width);
    const std::string expected =
        sex ? (flag ? "\xfaMale\xfa" : "Female") : (flag ? "Yeah" : "Nope");
    ASSERT_LE(flag, 1);
    ASSERT_EQ(word, expected) << run;
  }
}

TEST(RandomKeys, MemoBlocksStayInTheirLinesAndStoreWhatTheyShow) {
  const std::array<const MemoLayout*, 7> blocks = {
      &PhreakingCommentsBlock,     &CardingCommentsBlock,    &HackingCommentsBlock,
      &LiteratureDescriptionBlock, &LiteratureCommentsBlock, &ArtCommentsBlock,
      &FinalCommentsBlock};
  // Marks lines the reader never stored, which an empty string could not do, since a stored line
  // may itself be empty.
  constexpr std::string_view Untouched = "\xfe";
  std::mt19937 rng(17);
  for (int run = 0; run < 140; ++run) {
    const MemoLayout& layout = *blocks[static_cast<std::size_t>(run) % blocks.size()];
    Screen screen(static_cast<std::uint32_t>(run + 3000));
    const auto lineColumn = [&](int k) { return k == 1 ? layout.firstColumn : layout.laterColumn; };
    const auto lineWidth = [&](int k) { return k == 1 ? layout.firstWidth : layout.laterWidth; };
    for (int k = 1; k <= layout.lineCount; ++k) {
      screen.Allow(lineColumn(k), layout.firstRow + k - 1, lineWidth(k));
    }
    std::array<ShortString<78>, 9> lines{};
    std::array<ShortStringRef, 9> refs{};
    for (std::size_t i = 0; i < lines.size(); ++i) {
      lines[i].Store(Untouched);
      refs[i] = lines[i];
    }
    // Mostly words of a few letters, so that lines break at blanks as well as whole.
    std::string keys;
    for (int i = 0; i < 2500; ++i) {
      // Two runs in three have a blank as every fifth key; the others are purely random. The tiny
      // Enter chance gives about one Enter per stream, leaving most keys to fill and break lines.
      keys += i % 5 == 4 && run % 3 != 0 ? " " : RandomKey(rng, 0.0004);
    }
    screen.WatchEveryKey(keys + "a\ra\ra\ra\r");
    ReadMemoBlock(layout, std::span(refs).first(layout.lineCount));
    screen.CheckUntouched(ConsoleState().cells);

    int reached = 0;
    while (reached < layout.lineCount &&
           lines[static_cast<std::size_t>(reached)].View() != Untouched) {
      ++reached;
    }
    ASSERT_GE(reached, 1);
    for (int k = 1; k <= layout.lineCount; ++k) {
      const auto& line = lines[static_cast<std::size_t>(k) - 1];
      if (k > reached) {
        ASSERT_EQ(line.View(), Untouched) << run << " line " << k;
        continue;
      }
      ASSERT_LE(line.length, lineWidth(k));
      ASSERT_EQ(ScreenText(lineColumn(k), layout.firstRow + k - 1, line.length), line.View())
          << run << " line " << k;
      if (k < reached) {
        // A broken line ends at its cut: after a blank, or whole when it has none.
        ASSERT_GE(line.length, 1);
        ASSERT_TRUE(line.View().back() == ' ' || line.length == lineWidth(k)) << run;
      } else if (k == 1 || layout.emptyEnterIgnoredOnEveryLine) {
        // The last line reached may be empty, except when it is the first or the layout ignores
        // Enter on every empty line.
        ASSERT_GE(line.length, 1);
      }
    }
  }
}

}  // namespace
}  // namespace input_test
