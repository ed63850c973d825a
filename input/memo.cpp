#include "input/memo.h"

#include <algorithm>

#include "input/line_editor.h"
#include "screen/console.h"

namespace {

constexpr std::uint8_t Blank = ' ';

// The characters line k (from 1) may hold: its width, but never more than its destination
// takes or the editor holds.
std::uint8_t LineWidth(const MemoLayout& layout, std::span<const ShortStringRef> lines, int k) {
  const std::uint8_t width = k == 1 ? layout.firstWidth : layout.laterWidth;
  const std::uint8_t room =
      std::min(lines[static_cast<std::size_t>(k) - 1].capacity, MaxFieldLength);
  return std::clamp<std::uint8_t>(width, 1, std::max<std::uint8_t>(room, 1));
}

void StoreLine(const EditState& s, int count, const ShortStringRef& line) {
  line.Store(std::span(s.text).subspan(1, static_cast<std::size_t>(count)));
}

// Where a full line is cut: after its rightmost blank. A line without a blank is kept whole,
// so that nothing is carried and the next line starts with all its cells free. The carried
// part always leaves the next line at least one free cell.
int FindCut(const EditState& s, int nextWidth) {
  const int length = s.endPos - 1;
  int cut = length;
  for (int i = length; i >= 1; --i) {
    if (s.text[static_cast<std::size_t>(i)] == Blank) {
      cut = i;
      break;
    }
  }
  return std::max(cut, length - (nextWidth - 1));
}

// Stores the full line k up to its cut, moves the characters after the cut to the start of
// line k + 1 on the screen and in the state, and sets the state up for that line.
void BreakLine(EditState& s, const MemoLayout& layout, std::span<const ShortStringRef> lines,
               int k) {
  const std::uint8_t nextWidth = LineWidth(layout, lines, k + 1);
  const int cut = FindCut(s, nextWidth);
  StoreLine(s, cut, lines[static_cast<std::size_t>(k) - 1]);
  const int carried = s.endPos - 1 - cut;
  MoveCursor(s.column - carried, s.row);
  for (int i = 0; i < carried; ++i) WriteChar(Blank);
  const int nextRow = layout.firstRow + k;
  MoveCursor(layout.laterColumn, nextRow);
  for (int i = 1; i <= carried; ++i) {
    const std::uint8_t ch = s.text[static_cast<std::size_t>(cut + i)];
    WriteChar(ch);
    s.text[static_cast<std::size_t>(i)] = ch;
  }
  s.cursorPos = static_cast<std::uint8_t>(carried + 1);
  s.endPos = s.cursorPos;
  s.maxLength = nextWidth;
  s.column = static_cast<std::uint8_t>(layout.laterColumn + carried);
  s.row = static_cast<std::uint8_t>(nextRow);
}

}  // namespace

void ReadMemoBlock(const MemoLayout& layout, std::span<const ShortStringRef> lines) {
  const int lineCount = std::min<int>(layout.lineCount, static_cast<int>(lines.size()));
  if (lineCount == 0) return;

  MoveCursor(layout.firstColumn, layout.firstRow);
  EditState s{};
  s.insertMode = 0;
  s.cursorPos = 1;
  s.endPos = 1;
  s.maxLength = LineWidth(layout, lines, 1);
  s.column = layout.firstColumn;
  s.row = layout.firstRow;
  int k = 1;

  for (;;) {
    const std::uint8_t key = EditKey(s);
    if (key == KeyEnter) {
      const bool mustHoldText = k == 1 || layout.emptyEnterIgnoredOnEveryLine;
      if (!mustHoldText || s.endPos > 1) break;
    }
    if (s.endPos == s.maxLength + 1 && k < lineCount) {
      BreakLine(s, layout, lines, k);
      ++k;
    }
  }
  StoreLine(s, s.endPos - 1, lines[static_cast<std::size_t>(k) - 1]);
}
