// What the screen shows at each stop of a whole application typed with the standard answers
// (every field read back at its page's prompt), and the helpers the end-to-end tests share to
// read fields and compare files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/application_run.h"

inline constexpr std::string_view Down = "\u25BC";
inline constexpr std::string_view Up = "\u25B2";

// A field as the screen shows it: "[", the typed characters, the marker cells that typing did
// not reach (alternating from the glyph of the field's first cell) and "]". `typed` is ASCII.
std::string Field(std::string_view typed, int width, std::string_view firstMarker);

// Expectations on the emulated screen as the terminal's window shows it: rows out of view are
// not checked. A field is given from its first column, brackets included.
void ExpectCells(const WindowView& v, int column, int row, std::string_view text);
void ExpectField(const WindowView& v, int column, int row, std::string_view cells);
void ExpectRow(const WindowView& v, int row, std::string_view text);

// What a terminal may lack: the checks then leave it out.
struct StopChecks {
  bool altScreen = true;     // the closing screen is on the alternate screen
  bool cursorShapes = true;  // insert and overwrite show as the cursor's shape
  // The terminal's bottom-right cell is written (a BBS client's never is: it would scroll).
  bool bottomRightCell = true;
};

// The checks of every stop of a run typed with StandardKeys().
void CheckStandardStop(RunStop stop, const WindowView& v, const StopChecks& what = {});
// A few fields of every page of a run typed with SecondApplicantKeys().
void CheckSecondApplicantStop(RunStop stop, const WindowView& v);

std::string ReadBytes(const std::filesystem::path& path);
// Where two files first differ, line by line, for a readable failure.
std::string FirstDifference(const std::string& actual, const std::string& expected);

// Whether an SGR sequence in `bytes` sets a 24-bit foreground, as cells in the 24-bit route do.
bool SetsDirectForeground(const std::string& bytes);
bool ScrollbackContains(const ScreenEmulator& t, std::string_view text);
// The text of rows 1 to 42 of the title screen as the program draws it, without trailing
// blanks (as ScreenEmulator::RowText gives a row): empty for a blank row.
std::vector<std::string> TitleScreenRows();
