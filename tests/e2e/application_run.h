// A whole application typed into the real program in a pseudo-terminal, as an applicant would:
// the keys of every page, when they are typed, where the run stops so that the screen can be
// read, and how long the program's own fades and pauses make the run.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/vterm_harness.h"

// The places where the run waits for a check before typing on.
enum class RunStop {
  Menu,            // the device menu and its prompt
  Page1FirstPass,  // page I at "Is this page ok:" before the redo
  Page1Redrawn,    // page I drawn again after the redo, fully lit
  Page1,           // page I at its closing prompt, second pass
  Page2,
  Page3,
  Page4,
  Page5,
  Closing,  // the closing screen, fully lit
};

using RunStopCheck = std::function<void(RunStop, const VtermHarness&)>;

// When a stop was reached and how much the program had written to the terminal by then.
struct StopMark {
  RunStop stop;
  double atMs;
  std::size_t terminalBytes;
};

struct RunRecord {
  bool finished = false;  // every stop reached and the program ended
  std::string failure;    // where it got stuck, with the screen at that moment
  ExitStatus status;
  double wallMs = 0;  // from the start of the program to its end
  std::vector<StopMark> marks;
};

// The name of a stop, for reports.
const char* RunStopName(RunStop stop);

// The options every run uses: 80x50, a colour terminal, no sound device needed.
SpawnOptions ApplicationOptions(const std::string& workingDirectory);

// Starts `program` in `workingDirectory`, picks "No sound" and types the whole application: page
// I twice (the first pass answered "N" at its prompt), type-ahead into pages I, II and IV, pages
// III and V and the redo typed only once fully lit. Calls `check` at every stop.
RunRecord RunCompleteApplication(VtermHarness& t, const std::string& program,
                                 const std::string& workingDirectory, const RunStopCheck& check);

// The keys of a whole application at once, each page confirmed, for a run typed ahead.
std::string AllAnswersTypedAhead();

// The sum of the waits the program itself makes over RunCompleteApplication: the fades' steps
// and the pauses, in milliseconds.
long PrescribedWaitsMs();

// The glyphs of `count` cells from (column, row), as UTF-8.
std::string CellsText(const VtermHarness& t, int column, int row, int count);

// The colour attribute colour 0 to 15 shows in the standard palette.
Rgb FullColour(int attributeColour);
