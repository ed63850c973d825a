// A whole application typed into the real program, as an applicant would, in a pseudo-terminal
// or over a telnet connection (any TerminalSession): the keys of every page, when they are
// typed, where the run stops so that the screen can be read, and how long the program's own
// fades and pauses make the run.
//
// The terminal may have fewer rows than a page: it then shows a window of the emulated screen
// that keeps the cursor's row in view, and the run reads every screen through that window.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/terminal_session.h"
#include "tests/harness/vterm_harness.h"

// The places where the run waits for a screen state before typing on.
enum class RunStop {
  Menu,            // the device menu and its prompt
  TitleLit,        // the title at its full colours (its one step of them)
  Page1Lit,        // page I fully faded in, nothing typed (typed page by page only)
  Page1FirstPass,  // page I at "Is this page ok:" before the redo
  Page1Redrawn,    // page I drawn again after the redo, fully lit
  Page1,           // page I at its closing prompt, second pass
  Page2Lit,        // (typed page by page only)
  Page2,
  Page3Lit,
  Page3,
  Page4Lit,  // (typed page by page only)
  Page4,
  Page5Lit,
  Page5,
  FadedOut,  // the screen faded to black after the title or a page (typed page by page only)
  Closing,   // the closing screen, fully lit
};

// How the keys are typed.
enum class Typing {
  // Pages I, II and IV typed ahead, before they are drawn (their fade-ins cut short after one
  // step), the title's fade-out typed into, pages III and V and the redo typed once fully lit.
  Ahead,
  // Every page typed once fully lit and confirmed, the next awaited fully lit: every fade and
  // pause runs whole.
  PageByPage,
};

// The part of the emulated screen the terminal shows: its rows top + 1 to top + rows on the
// terminal's rows 1 to rows.
struct ScreenWindow {
  int top = -1;  // -1: not found
  int rows = 0;
  bool Found() const { return top >= 0; }
  bool Shows(int row) const { return Found() && row > top && row <= top + rows; }
};

// The window in which the emulated screen's row `row` holds `text`; not found when no terminal
// row holds it.
ScreenWindow FindWindow(const ScreenEmulator& t, int row, std::string_view text);

// The emulated screen as the terminal shows it through a window, in the emulated screen's own
// columns and rows. Rows outside the window read as empty.
class WindowView {
 public:
  WindowView(const ScreenEmulator& t, ScreenWindow window) : t_(t), window_(window) {}
  const ScreenEmulator& Terminal() const { return t_; }
  const ScreenWindow& Window() const { return window_; }
  bool Shows(int row) const { return window_.Shows(row); }
  CellView Cell(int column, int row) const;
  std::string RowText(int row) const;
  // The glyphs of `count` cells from (column, row), as UTF-8.
  std::string CellsText(int column, int row, int count) const;
  // Whether the cursor is shown at (column, row).
  bool CursorAt(int column, int row) const;
  // Whether any row in the window holds `text`.
  bool Contains(std::string_view text) const;

 private:
  const ScreenEmulator& t_;
  ScreenWindow window_;
};

using RunStopCheck = std::function<void(RunStop, const WindowView&)>;

// When a stop was reached, how much the program had written to the terminal by then and how
// many looks the title's watched cell (1, 4), on every screen, had taken.
struct StopMark {
  RunStop stop;
  double atMs;
  std::size_t terminalBytes;
  std::size_t looks;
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

// The options every run uses: 80x50, a 24-bit colour terminal, no sound device needed.
SpawnOptions ApplicationOptions(const std::string& workingDirectory);

// The keys of each page, as an xterm sends them: page I's first pass (answered "N" at its
// prompt and redone) and second pass, then pages II to V, none confirmed.
struct ApplicationKeys {
  std::string page1FirstPass;
  std::string page1;
  std::string page2;
  std::string page3;
  std::string page4;
  std::string page5;
};

// The answers tests/e2e/fixtures/halcyon.app holds.
ApplicationKeys StandardKeys();
// Other answers to the same questions (the same ones asked), with letters beyond ASCII: those
// tests/e2e/fixtures/second-applicant.app holds.
ApplicationKeys SecondApplicantKeys();
// The standard keys with another handle (ASCII, up to 20 characters) typed on page I's second
// pass, and the file they give, from the standard one.
ApplicationKeys StandardKeysWithHandle(std::string_view handle);
std::string StandardFileWithHandle(const std::string& standardFile, std::string_view handle);

struct RunPlan {
  // The run starts at the device menu and picks "No sound"; else (door modes) at the title.
  bool deviceMenu = true;
  Typing typing = Typing::Ahead;
  ApplicationKeys keys = StandardKeys();
};

// Types the whole application into a started session as `plan` says: page I twice (the first
// pass answered "N" at its prompt), then pages II to V. Calls `check` at every stop with the
// window the terminal shows.
RunRecord TypeWholeApplication(TerminalSession& t, const RunPlan& plan, const RunStopCheck& check);

// Two applicants at once from the title on, each in a thread of its own: the standard answers
// in `first`, the second applicant's in `second`.
struct TwoRuns {
  RunRecord first;
  RunRecord second;
};
TwoRuns TypeTwoApplicationsAtOnce(TerminalSession& first, TerminalSession& second);

// Starts `program` with `options` in the pseudo-terminal and types the whole application from
// the device menu.
RunRecord RunCompleteApplication(VtermHarness& t, const std::string& program,
                                 const SpawnOptions& options, const RunStopCheck& check,
                                 Typing typing = Typing::Ahead);

// The keys of a whole application at once, each page confirmed, for a run typed ahead.
std::string AllAnswersTypedAhead(const ApplicationKeys& keys = StandardKeys());

// The sum of the waits the program itself makes over RunCompleteApplication: the fades' steps
// and the pauses, in milliseconds. It holds where the terminal shows each fade-in step by step
// (24-bit, 256 colours, a palette); in 16 colours a screen looks lit early and the keys typed
// then cut its fade-in short. A door's run (from the title) has no closing music fade.
long PrescribedWaitsMs(Typing typing = Typing::Ahead, bool door = false);

// The glyphs of `count` cells from (column, row), as UTF-8.
std::string CellsText(const ScreenEmulator& t, int column, int row, int count);

// The colour attribute colour 0 to 15 shows in the standard palette.
Rgb FullColour(int attributeColour);
