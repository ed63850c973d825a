#include "input/field_readers.h"

#include <algorithm>
#include <array>
#include <span>

#include "input/line_editor.h"
#include "screen/console.h"

namespace {

constexpr std::uint8_t Middot = 250;

// Group lengths of the fields typed in three parts; one fixed character of the page image
// stands between two groups.
constexpr std::array<std::uint8_t, 3> PhoneGroups = {3, 3, 4};
constexpr std::array<std::uint8_t, 3> DateGroups = {2, 2, 2};
constexpr std::size_t MaxGroupedLength = 10;

EditState StartField(std::uint8_t maxLength) {
  EditState s{};
  s.insertMode = 0;
  s.cursorPos = 1;
  s.endPos = 1;
  s.column = static_cast<std::uint8_t>(CursorColumn());
  s.row = static_cast<std::uint8_t>(CursorRow());
  s.maxLength = maxLength;
  return s;
}

std::span<const std::uint8_t> Typed(const EditState& s) {
  return std::span(s.text).subspan(1, s.endPos - 1u);
}

// Each group ends as soon as the cursor has passed its last cell, which happens exactly when
// the key typed on that cell fills it: every group holds its full length.
void ReadGroupedField(std::span<const std::uint8_t> groups, ShortStringRef destination) {
  std::array<std::uint8_t, MaxGroupedLength> joined{};
  std::size_t length = 0;
  EditState s = StartField(groups[0]);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) {
      s.cursorPos = 1;
      s.endPos = 1;
      s.maxLength = groups[g];
      ++s.column;  // over the fixed separator
      MoveCursor(s.column, s.row);
    }
    while (s.cursorPos <= s.maxLength) EditKey(s);
    auto group = Typed(s);
    std::copy(group.begin(), group.end(), joined.begin() + static_cast<std::ptrdiff_t>(length));
    length += group.size();
  }
  destination.Store(std::span(joined).first(length));
}

// Reads keys until the upper-cased code (an extended key by its second code) is one of the two
// accepted letters, and returns it.
std::uint8_t ReadOneOf(std::uint8_t first, std::uint8_t second) {
  for (;;) {
    std::uint8_t key = GetKey();
    if (key == 0) key = GetKey();
    if (key >= 'a' && key <= 'z') key = static_cast<std::uint8_t>(key - ('a' - 'A'));
    if (key == first || key == second) return key;
  }
}

}  // namespace

void ReadTextField(std::uint8_t maxLength, ShortStringRef destination) {
  // A field longer than its destination, or than the editor can hold, would lose characters;
  // a field of no characters could never be finished.
  maxLength =
      std::clamp<std::uint8_t>(maxLength, 1, std::min(destination.capacity, MaxFieldLength));
  EditState s = StartField(maxLength);
  while (!(EditKey(s) == KeyEnter && s.endPos > 1)) {
  }
  destination.Store(Typed(s));
}

void ReadPhoneField(ShortStringRef destination) {
  ReadGroupedField(PhoneGroups, destination);
}

void ReadDateField(ShortStringRef destination) {
  ReadGroupedField(DateGroups, destination);
}

void ReadYesNo(std::uint8_t& destination) {
  if (ReadOneOf('Y', 'N') == 'Y') {
    SetForeground(TypedBrightColour);
    WriteChar('Y');
    SetForeground(TypedColour);
    WriteText("eah");
    destination = 1;
  } else {
    SetForeground(TypedBrightColour);
    WriteChar('N');
    SetForeground(TypedColour);
    WriteText("ope");
    destination = 0;
  }
}

void ReadSex(std::uint8_t& destination) {
  if (ReadOneOf('M', 'F') == 'M') {
    SetForeground(TypedColour);
    WriteChar(Middot);
    SetForeground(TypedBrightColour);
    WriteChar('M');
    SetForeground(TypedColour);
    WriteText("ale");
    WriteChar(Middot);
    destination = 1;
  } else {
    SetForeground(TypedBrightColour);
    WriteChar('F');
    SetForeground(TypedColour);
    WriteText("emale");
    destination = 0;
  }
}
