#include "input/line_editor.h"

#include "screen/console.h"

namespace {

constexpr std::uint8_t Blank = ' ';
constexpr std::uint8_t BellChar = 7;
constexpr std::uint8_t ExtendedPrefix = 0;
constexpr std::uint8_t Black = 0;

std::uint8_t lastKey = 0;

std::uint8_t U8(int value) {
  return static_cast<std::uint8_t>(value);
}

// Writes text[i] at the screen column where character i of the field belongs.
void RedrawCell(const EditState& s, int i) {
  MoveCursor(s.column + (i - s.cursorPos), s.row);
  WriteChar(s.text[static_cast<std::size_t>(i)]);
}

// Closes the gap at cell `from` by moving cells from + 1 to endPos - 1 one to the left and
// redrawing each at its new place. The old last cell keeps its character in text.
void ShiftLeftFrom(EditState& s, int from) {
  for (int i = from; i <= s.endPos - 2; ++i) {
    s.text[static_cast<std::size_t>(i)] = s.text[static_cast<std::size_t>(i) + 1];
    RedrawCell(s, i);
  }
}

// The column of the field's last character.
int LastCharColumn(const EditState& s) {
  return s.column + (s.endPos - 1 - s.cursorPos);
}

void TypePrintable(EditState& s, std::uint8_t key) {
  const bool bright = (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9');
  SetForeground(bright ? TypedBrightColour : TypedColour);

  const bool overwrite =
      s.insertMode == 0 ? s.cursorPos <= s.maxLength : s.cursorPos == s.maxLength;
  if (overwrite) {
    s.text[s.cursorPos] = key;
    if (s.cursorPos == s.endPos) ++s.endPos;
    ++s.cursorPos;
    MoveCursor(s.column, s.row);
    WriteChar(key);
    ++s.column;
    return;
  }
  if (s.insertMode == 0) return;  // full, cursor after the last character
  // An insertion away from the last cell needs two free cells.
  if (s.endPos >= s.maxLength) {
    WriteChar(BellChar);
    WriteLineEnd();
    return;
  }
  for (int i = s.endPos; i >= s.cursorPos + 1; --i) {
    s.text[static_cast<std::size_t>(i)] = s.text[static_cast<std::size_t>(i) - 1];
    RedrawCell(s, i);
  }
  MoveCursor(s.column, s.row);
  s.text[s.cursorPos] = key;
  WriteChar(key);
  ++s.cursorPos;
  ++s.column;
  ++s.endPos;
}

void Backspace(EditState& s) {
  if (s.cursorPos > 1 && s.cursorPos == s.endPos) {
    s.text[s.cursorPos - 1u] = Blank;
    --s.cursorPos;
    --s.endPos;
    MoveCursor(s.column - 1, s.row);
    SetBackground(Black);
    WriteChar(Blank);
    --s.column;
  } else if (s.cursorPos > 1 && s.cursorPos < s.endPos) {
    ShiftLeftFrom(s, s.cursorPos - 1);
    // This path keeps the background in force.
    MoveCursor(LastCharColumn(s), s.row);
    WriteChar(Blank);
    --s.column;
    --s.endPos;
    --s.cursorPos;
  }
}

void Delete(EditState& s) {
  if (s.cursorPos == s.endPos - 1) {
    s.text[s.cursorPos] = Blank;
    --s.endPos;
    MoveCursor(s.column, s.row);
    SetBackground(Black);
    WriteChar(Blank);
    MoveCursor(s.column, s.row);
  } else if (s.cursorPos < s.endPos - 1) {
    ShiftLeftFrom(s, s.cursorPos);
    const int last = LastCharColumn(s);
    MoveCursor(last, s.row);
    SetBackground(Black);
    WriteChar(Blank);
    MoveCursor(last, s.row);
    --s.endPos;
  }
}

void ExtendedKey(EditState& s, std::uint8_t code) {
  switch (code) {
    case ScanLeft:
      if (s.cursorPos > 1) {
        --s.cursorPos;
        --s.column;
      }
      break;
    case ScanRight:
      if (s.cursorPos < s.endPos) {
        ++s.cursorPos;
        ++s.column;
      }
      break;
    case ScanHome:
      s.column = U8(s.column - s.cursorPos + 1);
      s.cursorPos = 1;
      break;
    case ScanEnd:
      s.column = U8(s.column + s.endPos - s.cursorPos);
      s.cursorPos = s.endPos;
      break;
    case ScanInsert:
      s.insertMode = s.insertMode == 0 ? 1 : 0;
      if (s.insertMode != 0) {
        SetCursorShape(0, 15);
      } else {
        SetCursorShape(13, 15);
      }
      break;
    case ScanDelete:
      Delete(s);
      break;
    default:
      break;
  }
}

}  // namespace

std::uint8_t EditKey(EditState& s) {
  MoveCursor(s.column, s.row);
  lastKey = GetKey();
  if (lastKey >= 32 && lastKey <= 126) {
    TypePrintable(s, lastKey);
  } else if (lastKey == KeyBackspace) {
    Backspace(s);
  } else if (lastKey == ExtendedPrefix) {
    lastKey = GetKey();
    ExtendedKey(s, lastKey);
  } else if (lastKey == KeyEnter || lastKey == KeyEscape) {
    s.insertMode = 0;
  }
  return lastKey;
}

std::uint8_t LastKey() {
  return lastKey;
}
