/*
 * Turns the text of an authored screen into rows of character and attribute cells, and those cells
 * into a crunched byte stream. Parsing splits the text into sections, reads the legend, then
 * decodes, substitutes and checks one row at a time, stopping at the first error. Helpers report
 * an error as a non-empty string, to which the callers add a line number where it is missing. The
 * encoder works on the parsed cells alone and tracks the current colours from row to row, because
 * the stream names a colour only when it changes.
 */
#include "tools/screen_encoder/screen_file.h"

#include <algorithm>
#include <optional>

#include "screen/cp437.h"
#include "screen/crunch.h"

namespace {

constexpr std::uint8_t Blank = 32;
// A run's length is stored as n - 1 in one byte, so 0 to 255 stand for 1 to 256 cells.
constexpr std::size_t MaxRun = 256;

// The view points into the text given to ParseScreenFile, so lines and sections are valid only as
// long as that text.
struct Line {
  std::string_view text;
  int number;  // 1-based line number in the file
};

std::string AtLine(int number, const std::string& message) {
  return "line " + std::to_string(number) + ": " + message;
}

// Drops a leading byte order mark and accepts both LF and CRLF endings. A final newline does not
// produce an extra empty line, so it cannot upset the count of 50.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int number = 1;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back({line, number++});
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Decodes UTF-8 into code points; nullopt on a malformed sequence.
std::optional<std::u32string> DecodeUtf8(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      cp = lead & 0x07;
    } else {
      return std::nullopt;
    }
    // The last continuation byte sits at i + extra and must lie inside the text, or the loop below
    // would read past its end.
    if (extra > 0 && i + extra >= text.size()) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      // Each continuation byte adds six bits: E2 96 91 goes from 2 to 0x96 to 0x2591.
      cp = (cp << 6) | (next & 0x3F);
    }
    out.push_back(cp);
    i += 1 + extra;
  }
  return out;
}

// The reverse of DecodeUtf8 for one code point, used to quote the offending character in error
// messages.
std::string Utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Lower case is refused on purpose of the format: 'a' to 'f' are legend letters, so they must not
// read as colours 10 to 15.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsPlaceholderChar(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces the {NAME} placeholders of one [chars] line, and the colour letters under them, by
// the setting's text in the colour of the placeholder's first cell.
std::string Substitute(std::u32string& chars, std::string& colours,
                       std::span<const BuildSetting> settings) {
  // A cell beyond the end of the colour line counts as '.', which only a blank may have.
  auto colourAt = [&](std::size_t i) { return i < colours.size() ? colours[i] : '.'; };
  std::u32string outChars;
  std::string outColours;
  std::size_t i = 0;
  while (i < chars.size()) {
    std::size_t close = i + 1;
    if (chars[i] == '{') {
      while (close < chars.size() && IsPlaceholderChar(chars[close])) ++close;
    }
    // A brace that does not open a complete, non-empty {NAME} is ordinary text and is copied like
    // any other character.
    if (chars[i] != '{' || close == i + 1 || close >= chars.size() || chars[close] != '}') {
      outChars.push_back(chars[i]);
      outColours.push_back(colourAt(i));
      ++i;
      continue;
    }
    std::string name;
    for (std::size_t k = i + 1; k < close; ++k) name += static_cast<char>(chars[k]);
    auto setting = std::find_if(settings.begin(), settings.end(),
                                [&](const BuildSetting& s) { return s.name == name; });
    if (setting == settings.end()) return "no value for the build setting {" + name + "}";
    std::optional<std::u32string> value = DecodeUtf8(setting->value);
    if (!value) return "the value of {" + name + "} is not UTF-8";
    outChars += *value;
    // One colour letter per character of the value keeps both lines aligned: "{AB}" over "EEEE"
    // with the value "hello" becomes "hello" over "EEEEE". Only the first letter under the
    // placeholder is used.
    outColours.append(value->size(), colourAt(i));
    // Continuing after the brace means that placeholders inside a value are not expanded.
    i = close + 1;
  }
  // Colour letters past the end of the characters stay with the cells after the line's end.
  if (chars.size() < colours.size()) outColours += colours.substr(chars.size());
  chars = std::move(outChars);
  colours = std::move(outColours);
  return {};
}

struct Sections {
  std::vector<Line> chars;
  std::vector<Line> colours;
  std::vector<Line> legend;
};

// Success guarantees exactly 50 lines in both chars and colours, which ParseScreenFile relies on
// when it indexes them. Inside these two blocks every line is taken as it stands, so an empty line
// is an empty row and a '#' is a character, not a comment.
std::string SplitSections(const std::vector<Line>& lines, Sections& sections) {
  std::size_t i = 0;
  while (i < lines.size() && lines[i].text != "[chars]") {
    if (!lines[i].text.empty() && !lines[i].text.starts_with('#')) {
      return AtLine(lines[i].number, "expected a '#' comment or [chars]");
    }
    ++i;
  }
  if (i == lines.size()) return "no [chars] section";
  ++i;
  for (int r = 0; r < ScreenFileRows; ++r, ++i) {
    if (i == lines.size()) {
      return "[chars] has " + std::to_string(r) + " lines, it needs exactly 50";
    }
    sections.chars.push_back(lines[i]);
  }
  if (i == lines.size() || lines[i].text != "[colours]") {
    // When the file ends here, the error names the line after the last one.
    return AtLine(i < lines.size() ? lines[i].number : lines.back().number + 1,
                  "expected [colours] after the 50 lines of [chars]");
  }
  ++i;
  for (int r = 0; r < ScreenFileRows; ++r, ++i) {
    if (i == lines.size()) {
      return "[colours] has " + std::to_string(r) + " lines, it needs exactly 50";
    }
    sections.colours.push_back(lines[i]);
  }
  while (i < lines.size() && lines[i].text.empty()) ++i;
  if (i == lines.size()) return {};
  if (lines[i].text != "[legend]") {
    return AtLine(lines[i].number, "expected [legend] or the end after the 50 lines of [colours]");
  }
  for (++i; i < lines.size(); ++i) {
    if (!lines[i].text.empty() && !lines[i].text.starts_with('#')) {
      sections.legend.push_back(lines[i]);
    }
  }
  return {};
}

// Fills the table by character code, with -1 for a letter that has no attribute; 0 cannot mark
// that, since it is a valid attribute.
std::string ParseLegend(const std::vector<Line>& lines, std::array<int, 128>& legend) {
  legend.fill(-1);
  for (const Line& line : lines) {
    std::string_view t = line.text;
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (t.size() != 4 || t[1] != ' ' || HexDigit(t[2]) < 0 || HexDigit(t[3]) < 0) {
      return AtLine(line.number, "a legend line is a letter, a blank and two hex digits: \"x 7F\"");
    }
    const char letter = t[0];
    const bool isLetter = (letter >= 'a' && letter <= 'z') || (letter >= 'G' && letter <= 'Z');
    if (!isLetter) {
      return AtLine(line.number, std::string("'") + letter +
                                     "' cannot be a legend letter (0-9, A-F and '.' are taken)");
    }
    // "x 1F" gives 1 * 16 + 15 = 31: background 1 in the high digit, foreground 15 in the low one.
    const int attribute = HexDigit(t[2]) * 16 + HexDigit(t[3]);
    if (attribute & 0x80) {
      return AtLine(line.number, "a blinking attribute cannot be stored");
    }
    if (legend[static_cast<unsigned char>(letter)] >= 0) {
      return AtLine(line.number, std::string("legend letter '") + letter + "' given twice");
    }
    legend[static_cast<unsigned char>(letter)] = attribute;
  }
  return {};
}

// The foreground of a blank is invisible and is ignored, so a blank with attribute 0x0E still
// counts as black.
bool IsBlankOnBlack(const ScreenCell& cell) {
  return cell.ch == Blank && (cell.attribute & 0x70) == 0;
}

}  // namespace

// Rows are replaced as they are parsed, so after an error the screen may hold a mix of new and
// earlier rows.
std::string ParseScreenFile(std::string_view text, std::span<const BuildSetting> settings,
                            AuthoredScreen& screen) {
  Sections sections;
  if (std::string error = SplitSections(SplitLines(text), sections); !error.empty()) return error;
  std::array<int, 128> legend;
  if (std::string error = ParseLegend(sections.legend, legend); !error.empty()) return error;

  for (int r = 0; r < ScreenFileRows; ++r) {
    const Line& charLine = sections.chars[r];
    const Line& colourLine = sections.colours[r];
    std::optional<std::u32string> chars = DecodeUtf8(charLine.text);
    if (!chars) return AtLine(charLine.number, "not valid UTF-8");
    std::string colours(colourLine.text);
    // Colours are indexed by byte while characters are indexed by code point. One byte per letter
    // keeps the two in step.
    for (char c : colours) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        return AtLine(colourLine.number, "colour letters are plain ASCII");
      }
    }
    if (std::string error = Substitute(*chars, colours, settings); !error.empty()) {
      return AtLine(charLine.number, error);
    }
    // Checked after substitution, since a value may be longer or shorter than its placeholder.
    // Column numbers in the errors below count the substituted row too.
    if (chars->size() > ScreenFileColumns) {
      return AtLine(charLine.number, "row " + std::to_string(r + 1) + " has " +
                                         std::to_string(chars->size()) +
                                         " characters, at most 80 fit");
    }
    if (colours.size() > ScreenFileColumns) {
      return AtLine(colourLine.number, "more than 80 colour letters");
    }
    std::vector<ScreenCell>& row = screen.rows[r];
    row.clear();
    // Colour letters may run past the text: the missing characters become blanks, which a legend
    // letter can give a coloured background.
    const std::size_t width = std::max(chars->size(), colours.size());
    for (std::size_t i = 0; i < width; ++i) {
      const char32_t glyph = i < chars->size() ? (*chars)[i] : U' ';
      const int code = UnicodeToCp437(glyph);
      if (code < 0) {
        return AtLine(charLine.number, "column " + std::to_string(i + 1) + ": '" + Utf8(glyph) +
                                           "' is not a code page 437 character");
      }
      const char letter = i < colours.size() ? colours[i] : '.';
      int attribute = 0;
      if (letter == '.' || letter == ' ') {
        if (code != Blank) {
          return AtLine(colourLine.number, "column " + std::to_string(i + 1) + ": '" + Utf8(glyph) +
                                               "' has no colour");
        }
      } else if (HexDigit(letter) >= 0) {
        attribute = HexDigit(letter);
      } else if (static_cast<unsigned char>(letter) < 128 &&
                 legend[static_cast<unsigned char>(letter)] >= 0) {
        attribute = legend[static_cast<unsigned char>(letter)];
      } else {
        return AtLine(colourLine.number, "column " + std::to_string(i + 1) +
                                             ": unknown colour letter '" + letter + "'");
      }
      row.push_back({static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(attribute)});
    }
    while (!row.empty() && IsBlankOnBlack(row.back())) row.pop_back();
  }
  return {};
}

// Expects the row limits that ParseScreenFile enforces; it does not check widths itself. An empty
// row yields just its row end code.
std::vector<std::uint8_t> EncodeScreen(const AuthoredScreen& screen) {
  std::vector<std::uint8_t> out;
  // Start with the foreground of the first visible character, so that it needs no code of its
  // own, and background 0.
  int foreground = 7;
  for (const auto& row : screen.rows) {
    auto first =
        std::find_if(row.begin(), row.end(), [](const ScreenCell& c) { return c.ch != Blank; });
    if (first != row.end()) {
      foreground = first->attribute & 0x0F;
      break;
    }
  }
  int background = 0;
  out.push_back(static_cast<std::uint8_t>(foreground));
  out.push_back(CodeFirstBackground);

  for (const auto& row : screen.rows) {
    std::size_t i = 0;
    while (i < row.size()) {
      const ScreenCell cell = row[i];
      const bool blank = cell.ch == Blank;
      // Bits 4 to 6 hold the background, 0 to 7.
      const int cellBackground = (cell.attribute >> 4) & 7;
      // The run of cells that look alike: blanks on the same background, or the same
      // character in the same attribute.
      std::size_t end = i + 1;
      while (end < row.size() &&
             (blank ? row[end].ch == Blank && ((row[end].attribute >> 4) & 7) == cellBackground
                    : row[end].ch == cell.ch && row[end].attribute == cell.attribute)) {
        ++end;
      }
      // A blank does not change the foreground, so text of one colour needs no new code after a
      // gap of differently coloured blanks.
      if (!blank && (cell.attribute & 0x0F) != foreground) {
        foreground = cell.attribute & 0x0F;
        out.push_back(static_cast<std::uint8_t>(foreground));
      }
      if (cellBackground != background) {
        background = cellBackground;
        out.push_back(static_cast<std::uint8_t>(CodeFirstBackground + background));
      }
      std::size_t count = end - i;
      // A blank run takes two bytes and a character run three, so runs start where they save a
      // byte. Characters below 32 would be read as codes if written plainly, so even a single one
      // goes into a run.
      const std::size_t shortest = blank ? 3 : cell.ch < Blank ? 1 : 4;
      while (count > 0) {
        // Also handles what a full run leaves over: 258 blanks become one run of 256 and two plain
        // blanks.
        if (count < shortest) {
          out.insert(out.end(), count, cell.ch);
          break;
        }
        const std::size_t n = std::min(count, MaxRun);
        if (blank) {
          out.insert(out.end(), {CodeBlankRun, static_cast<std::uint8_t>(n - 1)});
        } else {
          out.insert(out.end(), {CodeCharRun, static_cast<std::uint8_t>(n - 1), cell.ch});
        }
        count -= n;
      }
      i = end;
    }
    // Written after the last row as well. The colours are not reset here, so they carry over into
    // the next row.
    out.push_back(CodeNextRow);
  }
  return out;
}
