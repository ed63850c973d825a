// Table-driven checks of a drawn question page: texts at their cells in their colours, answer
// field frames with their marker cells, and the blank rest of the screen.
//
// Every check marks the cells it looked at in a CellsChecked record, so that a page test can
// end with ExpectRestBlank: whatever its tables do not mention must be blank.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "screen/console.h"
#include "screen/cp437.h"
#include "screen/images.h"
#include "screen/test_backend.h"

namespace page_expect {

// Attribute bytes (foreground on black) of the colours the pages use.
inline constexpr std::uint8_t Blue = 1;
inline constexpr std::uint8_t Green = 2;
inline constexpr std::uint8_t Red = 4;
inline constexpr std::uint8_t LightGrey = 7;
inline constexpr std::uint8_t DarkGrey = 8;
inline constexpr std::uint8_t LightBlue = 9;
inline constexpr std::uint8_t LightGreen = 10;
inline constexpr std::uint8_t LightRed = 12;
inline constexpr std::uint8_t White = 15;

inline constexpr std::uint8_t DownMarker = 31;  // ▼
inline constexpr std::uint8_t UpMarker = 30;    // ▲

// Text whose first character stands at (column, row), UTF-8 glyphs of code page 437.
struct Text {
  int column;
  int row;
  std::string_view glyphs;
  std::uint8_t attribute;
};

enum class FieldKind : std::uint8_t { Plain, Phone, Date };

// The colour pairs of the marker cells.
enum class Markers : std::uint8_t {
  BlueLightDown,  // ▼ light blue, ▲ blue
  BlueLightUp,    // ▼ blue, ▲ light blue
  Red,            // ▼ red, ▲ light red
  Green,          // ▼ light green, ▲ green
};

enum class Glyph : std::uint8_t { Down, Up };  // ▼, ▲

// An answer field. column: the first marker cell of a plain or date field, the "(" of a phone
// field. Markers alternate within each group, starting with that group's first glyph; a plain
// field is one group.
struct Field {
  FieldKind kind;
  int column;
  int row;
  int cells;  // marker cells of a plain field
  Markers style;
  std::array<Glyph, 3> first;
};

constexpr Field PlainField(int column, int row, int cells, Markers style, Glyph first) {
  return {FieldKind::Plain, column, row, cells, style, {first, first, first}};
}
constexpr Field YesNoField(int column, int row, Markers style, Glyph first) {
  return PlainField(column, row, 4, style, first);
}
// "[(", 3 cells, ")", 3 cells, "-", 4 cells, "]" with "(" in parenColumn.
constexpr Field PhoneField(int parenColumn, int row, Markers style, Glyph g1, Glyph g2, Glyph g3) {
  return {FieldKind::Phone, parenColumn, row, 10, style, {g1, g2, g3}};
}
// "[", 2 cells, "/", 2 cells, "/", 2 cells, "]" with the first cell in column.
constexpr Field DateField(int column, int row, Markers style, Glyph g1, Glyph g2, Glyph g3) {
  return {FieldKind::Date, column, row, 6, style, {g1, g2, g3}};
}

struct CellsChecked {
  std::array<bool, static_cast<std::size_t>(ScreenColumns) * MaxScreenRows> cell{};
  void Mark(int column, int row, int count) {
    for (int c = column; c < column + count && c <= ScreenColumns; ++c) {
      if (c >= 1 && row >= 1 && row <= MaxScreenRows) {
        cell[static_cast<std::size_t>(row - 1) * ScreenColumns + static_cast<std::size_t>(c - 1)] =
            true;
      }
    }
  }
  bool Marked(int column, int row) const {
    return cell[static_cast<std::size_t>(row - 1) * ScreenColumns +
                static_cast<std::size_t>(column - 1)];
  }
};

// Code page 437 bytes of a UTF-8 text; a glyph the code page lacks becomes '?'.
inline std::string ToCp437(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    char32_t u = b;
    std::size_t n = 1;
    if (b >= 0xF0) {
      u = b & 0x07u;
      n = 4;
    } else if (b >= 0xE0) {
      u = b & 0x0Fu;
      n = 3;
    } else if (b >= 0xC0) {
      u = b & 0x1Fu;
      n = 2;
    }
    for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k) {
      u = (u << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    i += n;
    int ch = UnicodeToCp437(u);
    out.push_back(static_cast<char>(ch < 0 ? '?' : ch));
  }
  return out;
}

// The attributes of `count` cells from (column, row), one byte each.
inline std::string ScreenAttributes(int column, int row, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s.push_back(static_cast<char>(CellAttribute(column + i, row)));
  return s;
}

inline std::string Hex(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string s;
  for (char b : bytes) {
    auto v = static_cast<unsigned char>(b);
    s.push_back(Digits[v >> 4]);
    s.push_back(Digits[v & 15]);
    s.push_back(' ');
  }
  return s;
}

// Checks characters and attributes of a span of cells; one failure per mismatching layer. A
// blank shows no foreground, so where a blank is expected only its background and blink count.
inline void ExpectCells(int column, int row, const std::string& chars, const std::string& attrs,
                        CellsChecked& checked) {
  int count = static_cast<int>(chars.size());
  std::string shown = ScreenAttributes(column, row, count);
  std::string wanted = attrs;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] == ' ') {
      shown[i] = static_cast<char>(shown[i] & 0xF0);
      wanted[i] = static_cast<char>(wanted[i] & 0xF0);
    }
  }
  SCOPED_TRACE(testing::Message() << "at column " << column << ", row " << row);
  EXPECT_EQ(Hex(ScreenText(column, row, count)), Hex(chars)) << "characters";
  EXPECT_EQ(Hex(shown), Hex(wanted)) << "attributes";
  checked.Mark(column, row, count);
}

inline void ExpectText(const Text& t, CellsChecked& checked) {
  SCOPED_TRACE(testing::Message() << "text \"" << t.glyphs << "\"");
  std::string chars = ToCp437(t.glyphs);
  ExpectCells(t.column, t.row, chars, std::string(chars.size(), static_cast<char>(t.attribute)),
              checked);
}

inline void ExpectTexts(std::span<const Text> texts, CellsChecked& checked) {
  for (const Text& t : texts) ExpectText(t, checked);
}

// A full row of "─" in dark grey.
inline void ExpectRule(int row, CellsChecked& checked) {
  ExpectCells(1, row, std::string(ScreenColumns, static_cast<char>(196)),
              std::string(ScreenColumns, static_cast<char>(DarkGrey)), checked);
}

inline std::uint8_t MarkerAttribute(Markers style, std::uint8_t glyph) {
  bool down = glyph == DownMarker;
  switch (style) {
    case Markers::BlueLightDown:
      return down ? LightBlue : Blue;
    case Markers::BlueLightUp:
      return down ? Blue : LightBlue;
    case Markers::Red:
      return down ? Red : LightRed;
    case Markers::Green:
      return down ? LightGreen : Green;
  }
  return 0;
}

inline void ExpectField(const Field& f, CellsChecked& checked) {
  // The frame as a pattern: '#' a marker cell, '|' a group break, anything else itself.
  std::string_view pattern;
  int firstColumn = f.column - 1;
  std::string plain;
  switch (f.kind) {
    case FieldKind::Plain:
      plain = "[" + std::string(static_cast<std::size_t>(f.cells), '#') + "]";
      pattern = plain;
      break;
    case FieldKind::Phone:
      pattern = "[(###)|###-|####]";
      break;
    case FieldKind::Date:
      pattern = "[##/|##/|##]";
      break;
  }
  std::string chars;
  std::string attrs;
  std::size_t group = 0;
  std::uint8_t next = f.first[0] == Glyph::Down ? DownMarker : UpMarker;
  for (char p : pattern) {
    if (p == '|') {
      ++group;
      next = f.first[group] == Glyph::Down ? DownMarker : UpMarker;
    } else if (p == '#') {
      chars.push_back(static_cast<char>(next));
      attrs.push_back(static_cast<char>(MarkerAttribute(f.style, next)));
      next = next == DownMarker ? UpMarker : DownMarker;
    } else {
      chars.push_back(p);
      attrs.push_back(static_cast<char>(DarkGrey));
    }
  }
  SCOPED_TRACE(testing::Message() << "field starting at column " << f.column << ", row " << f.row);
  ExpectCells(firstColumn, f.row, chars, attrs, checked);
}

inline void ExpectFields(std::span<const Field> fields, CellsChecked& checked) {
  for (const Field& f : fields) ExpectField(f, checked);
}

// "Is this page ok:" from column 58 with its green field in columns 76 to 79.
inline void ExpectPageOk(int row, CellsChecked& checked, Glyph first = Glyph::Down) {
  ExpectText({58, row, "Is this page ok:", LightGrey}, checked);
  ExpectField(YesNoField(76, row, Markers::Green, first), checked);
}

// Every cell of rows 1 to lastRow that no check has looked at holds a blank on black.
inline void ExpectRestBlank(const CellsChecked& checked, int lastRow) {
  for (int row = 1; row <= lastRow; ++row) {
    std::string wrong;
    for (int column = 1; column <= ScreenColumns; ++column) {
      if (checked.Marked(column, row)) continue;
      if (CellChar(column, row) != ' ' || (CellAttribute(column, row) & 0xF0) != 0) {
        wrong += std::to_string(column) + " ";
      }
    }
    EXPECT_EQ(wrong, "") << "cells drawn in row " << row << " that should be blank (columns)";
  }
}

// Draws onto a screen filled with a pattern and expects every row below lastRow untouched.
inline void ExpectDrawsNothingBelow(ScreenId screen, int lastRow) {
  auto cells = TextCells();
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = 0xB1;
    cells[i + 1] = 0x5E;
  }
  DrawScreen(screen);
  for (int row = lastRow + 1; row <= MaxScreenRows; ++row) {
    std::string wrong;
    for (int column = 1; column <= ScreenColumns; ++column) {
      if (CellChar(column, row) != 0xB1 || CellAttribute(column, row) != 0x5E) {
        wrong += std::to_string(column) + " ";
      }
    }
    EXPECT_EQ(wrong, "") << "cells written in row " << row << " (columns)";
  }
}

// An empty 80×50 screen of the scripted back end for a page test to draw on, and the record of
// the cells its checks looked at.
struct PageScreen {
  PageScreen() {
    ConsoleStart(backend);
    SetTextMode(TextMode::Text80x50);
    ClearScreen();
  }
  TestBackend backend;
  CellsChecked checked;
};

}  // namespace page_expect
