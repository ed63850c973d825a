#include "tests/e2e/application_run.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <thread>

#include "screen/console.h"

namespace {

constexpr int StepTimeoutMs = 20000;  // for one page or screen to come up, even on a busy machine
constexpr int EndTimeoutMs = 60000;   // the closing wait and the music fade take 35.5 s

constexpr std::string_view Left = "\x1b[D";
constexpr std::string_view Insert = "\x1b[2~";
constexpr std::string_view Backspace = "\x7f";

std::string Keys(std::initializer_list<std::string_view> parts) {
  std::string keys;
  for (std::string_view part : parts) keys += part;
  return keys;
}

std::string Repeat(std::string_view keys, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += keys;
  return all;
}

// Page I, first pass: in groups, no BBS software, female; redone afterwards.
std::string Page1FirstPassKeys() {
  return Keys({"Cobalt Wren\r", "CW, Wren\r", "Ann Example\r", "Halifax\r", "Ontario\r", "Canada\r",
               "9025550101", "9025550102", "9025550103", "9025550104", "Evenings\r", "010275",
               "20\r", "f", "y", "Night Owls\r", "Courier\r", "ynynynny"});
}

// Page I, second pass: a Backspace in the handle, "Q " inserted into the real name, in no
// group, BBS software known.
std::string Page1Keys() {
  return Keys({"Quartz Heronx", Backspace,       "\r",         "QH/The Heron\r",
               "Jane Public",   Repeat(Left, 6), Insert,       "Q \r",
               "Lunenburg\r",   "Nova Scotia\r", "Canada\r",   "9025551234",
               "9025554321",    "9025550000",    "9025559876", "After 6pm weekdays\r",
               "120376",        "19\r",          "m",          "n",
               "ynynyyyn",      "Telegard 2.7\r"});
}

std::string Page2Keys() {
  return Keys({"Palomar Ridge\r",
               "4165550111",
               "SysOp\r",
               "Home board\r",  //
               "Blue Lagoon\r",
               "4165550122",
               "Co\r",
               "Elite\r",  //
               "Dead Zone\r",
               "2125550133",
               "User\r",
               "Slow\r",  //
               "The Vault\r",
               "3125550144",
               "Elite\r",
               "Ratio 1:3\r",  //
               "Night Shift\r",
               "6135550155",
               "255\r",
               "Closed Mondays\r",  //
               "y",
               "Iron Moth\r",
               "Rust Crow\r",
               "Zephyra\r",  //
               "Two a day\r",
               "Three years\r",
               "PBX and VMB\r",
               "US and Canada\r",
               "ynyn",
               "I mostly box from payphones downtown and keep a notebook of each good "
               "exchange.\r"});
}

std::string Page3Keys() {
  return Keys({"Six months\r", "Rarely\r", "nny", "Calling cards\r", "Not much.\r", "y", "ynynnyny",
               "VAX VMS\r", "12\r", "Two years\r", "Mostly old BBS setups.\r"});
}

std::string Page4Keys() {
  return Keys({"y", "Gr 12\r", "87\r",
               "Quiet, curious, and stubborn when it comes to details; I like to write.\r",
               "None.\r", "nyny", "Since the spring of 93\r", "TheDraw\r", "40\r",
               "Logos mostly.\r"});
}

std::string Page5Keys() {
  return Keys({"27\r", "Pascal 8, C 6, x86 asm 5\r", "Quicksort\r", "procedure Walk(n: integer);\r",
               "begin\r", "  if n > 0 then Walk(n - 1);\r", "end;\r", "13h\r", "Video BIOS\r",
               "3C8h\r", "mov ah,1; mov cx,2000h; int 10h\r", "n",
               "I have run a board of my own for two years and I know how to keep secrets. I "
               "would like to help with the programming and the art packs.\r"});
}

// The second applicant: other answers to the same questions, the same ones asked, the texts
// that wrap as the standard ones.
std::string SecondPage1Keys() {
  return Keys({"Ember Finchx",   Backspace,       "\r",         "EF/Finch\r",
               "Marie Tremblay", Repeat(Left, 8), Insert,       "C \r",
               "Montreal\r",     "Quebec\r",      "Canada\r",   "5145551234",
               "5145554321",     "5145550000",    "5145559876", "Weekends after noon\r",
               "050777",         "18\r",          "f",          "n",
               "ynynyyyn",       "Renegade 1.1\r"});
}

std::string SecondPage2Keys() {
  return Keys({"Harbour Light\r",
               "5145550111",
               "SysOp\r",
               "My own board\r",  //
               "Cold Iron\r",
               "5145550122",
               "Co\r",
               "Fast\r",  //
               "Static Field\r",
               "4385550133",
               "User\r",
               "Busy nights\r",  //
               "North Star\r",
               "8195550144",
               "Elite\r",
               "Ratio 1:5\r",  //
               "Lost Signal\r",
               "6135550166",
               "100\r",
               "Closed Sundays\r",  //
               "y",
               "Grey Heron\r",
               "Iron Moth\r",
               "Kestrel\r",  //
               "Daily\r",
               "Two years\r",
               "PBX only\r",
               "Canada only\r",
               "ynyn",
               "I mostly box from payphones downtown and keep a notebook of each good "
               "exchange.\r"});
}

std::string SecondPage3Keys() {
  return Keys({"Four months\r", "Seldom\r", "nny", "Gift cards\r", "Nothing yet.\r", "y",
               "ynynnyny", "Primos\r", "7\r", "One year\r", "Only my own board.\r"});
}

std::string SecondPage4Keys() {
  return Keys({"y", "Gr 11\r", "91\r",
               "Quiet, curious, and stubborn when it comes to details; I like to write.\r",
               "Ask me.\r", "nyny", "Since the spring of 93\r", "ACiDDraw\r", "25\r",
               "Mostly borders.\r"});
}

std::string SecondPage5Keys() {
  return Keys({"27\r", "C 9, Basic 7\r", "Heapsort\r", "void Walk(int n) {\r", "  if (n > 0)\r",
               "    Walk(n - 1);\r", "}\r", "12h\r", "Video\r", "3C9h\r", "mov ax,2; int 33h\r",
               "n", "Thanks for reading, and good luck to the group.\r"});
}

constexpr std::string_view Prompt = "Is this page ok:";
constexpr std::string_view Header = "HALCYON Application Generator";

// Rows that tell the pages apart: near the top as a page is drawn, near its prompt once typed.
const std::string Page1Row8 = "           Handle: [" + Repeat("\u25BC\u25B2", 10) + "]";
constexpr std::string_view Page1Row39 = "Work BBS software:";
constexpr std::string_view Page2Row9 = " Boards you are on AND have valid access";
constexpr std::string_view Page2Row38 = "  Can you get a steady supply of card numbers:";
constexpr std::string_view Page3Row33 = " How many systems have you hacked:";
constexpr std::string_view Page4Row33 = "      Usual length (in lines) of  ANSi:";
constexpr std::string_view Page5Row25 = "Final Comments.";

// The header line of a screen (bright white, from "H" at `column`) reaches its colour only on
// a fade-in's last step, and white looks the same in every colour route.
bool HeaderLit(const WindowView& v, int row, int column = 2) {
  return v.Cell(column, row).glyph == "H" && v.Cell(column, row).fg == FullColour(15);
}

// A page through the window found from its header (rows 5 or 3), as it is when drawn.
WindowView PageTop(const ScreenEmulator& t, int headerRow) {
  return WindowView(t, FindWindow(t, headerRow, Header));
}

// A page through the window found from its closing prompt (row 42 or 41).
WindowView PageBottom(const ScreenEmulator& t, int promptRow) {
  return WindowView(t, FindWindow(t, promptRow, Prompt));
}

// A page at its closing prompt: the cursor on the prompt's field and a row of its own below
// row 25 that tells the page apart, both in view at any terminal height.
bool AtPrompt(const ScreenEmulator& t, int promptRow, int row, std::string_view start) {
  const WindowView v = PageBottom(t, promptRow);
  return v.CursorAt(76, promptRow) && v.RowText(row).starts_with(start);
}

// A page fully lit at its first field, nothing typed.
bool PageLit(const ScreenEmulator& t, int headerRow, int row, std::string_view text, int column,
             int cursorRow) {
  const WindowView v = PageTop(t, headerRow);
  return HeaderLit(v, headerRow) && v.RowText(row) == text && v.CursorAt(column, cursorRow);
}

// Where the title is watched: the cell at the top of the logo's first column, a white "▄". On a
// terminal shorter than the title the window shows the lower part for the second half of the
// title's time, the lit moment included: the same terminal cell then shows the dark grey "▄" of
// the logo's lowest rows.
constexpr int TitleColumn = 1;
constexpr int TitleRow = 4;
constexpr int TitleRows = 42;

}  // namespace

ScreenWindow FindWindow(const ScreenEmulator& t, int row, std::string_view text) {
  for (int r = 1; r <= t.Rows() && r <= row; ++r) {
    if (t.RowText(r).find(text) != std::string::npos) return ScreenWindow{row - r, t.Rows()};
  }
  return ScreenWindow{};
}

CellView WindowView::Cell(int column, int row) const {
  if (!Shows(row)) return CellView{};
  return t_.Cell(column, row - window_.top);
}

std::string WindowView::RowText(int row) const {
  return Shows(row) ? t_.RowText(row - window_.top) : std::string();
}

std::string WindowView::CellsText(int column, int row, int count) const {
  return Shows(row) ? ::CellsText(t_, column, row - window_.top, count) : std::string();
}

bool WindowView::CursorAt(int column, int row) const {
  const CursorView c = t_.Cursor();
  return Shows(row) && c.visible && c.column == column && c.row == row - window_.top;
}

bool WindowView::Contains(std::string_view text) const {
  for (int row = window_.top + 1; Shows(row); ++row) {
    if (RowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

SpawnOptions ApplicationOptions(const std::string& workingDirectory) {
  SpawnOptions options;
  options.rows = 50;
  options.columns = 80;
  options.workingDirectory = workingDirectory;
  options.env = {"TERM=xterm-256color", "COLORTERM=truecolor", "SDL_AUDIODRIVER=dummy"};
  return options;
}

ApplicationKeys StandardKeys() {
  return {Page1FirstPassKeys(), Page1Keys(), Page2Keys(), Page3Keys(), Page4Keys(), Page5Keys()};
}

ApplicationKeys SecondApplicantKeys() {
  return {Page1FirstPassKeys(), SecondPage1Keys(), SecondPage2Keys(),
          SecondPage3Keys(),    SecondPage4Keys(), SecondPage5Keys()};
}

ApplicationKeys StandardKeysWithHandle(std::string_view handle) {
  ApplicationKeys keys = StandardKeys();
  keys.page1 = std::string(handle) + keys.page1.substr(keys.page1.find('\r'));
  return keys;
}

std::string StandardFileWithHandle(const std::string& standardFile, std::string_view handle) {
  constexpr std::string_view Line = "Handle : Quartz Heron\r\n";
  std::string file = standardFile;
  const std::size_t at = file.find(Line);
  if (at == std::string::npos) return file;
  return file.replace(at, Line.size(), "Handle : " + std::string(handle) + "\r\n");
}

RunRecord RunCompleteApplication(VtermHarness& t, const std::string& program,
                                 const SpawnOptions& options, const RunStopCheck& check,
                                 Typing typing) {
  if (!t.Start(program, options)) {
    RunRecord record;
    record.failure = "the program did not start";
    return record;
  }
  RunPlan plan;
  plan.typing = typing;
  return TypeWholeApplication(t, plan, check);
}

RunRecord TypeWholeApplication(TerminalSession& t, const RunPlan& plan, const RunStopCheck& check) {
  RunRecord record;
  const bool pageByPage = plan.typing == Typing::PageByPage;
  const ApplicationKeys& keys = plan.keys;
  const auto start = std::chrono::steady_clock::now();
  // Waits for a screen state; on a time-out notes what was awaited and what the screen showed.
  auto await = [&](const char* what, const std::function<bool()>& condition) {
    if (t.WaitUntil(condition, StepTimeoutMs)) {
      t.Pump(30);  // the rest of the frame, if a read split it
      return true;
    }
    record.failure = std::string("waiting for ") + what + "; the screen shows:\n" + t.ScreenText();
    return false;
  };
  auto elapsedMs = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  auto mark = [&](RunStop where) {
    record.marks.push_back({where, elapsedMs(), t.TerminalBytes().size(), t.WatchedLooks().size()});
  };
  auto stop = [&](RunStop where, const WindowView& view) {
    mark(where);
    if (check) check(where, view);
  };
  // Typed page by page, a confirmed page is seen fading to black (the cell at `column`, `row`
  // of the window `view` found) before the next screen is awaited. A slow terminal may never
  // show the black state: the next screen, whichever `next` says, then ends the wait unmarked.
  auto awaitFadedOut = [&](int column, int row, const std::function<WindowView()>& view,
                           const std::function<bool()>& next) {
    if (!pageByPage) return true;
    bool black = false;
    const bool ok = await("the screen faded out", [&] {
      const WindowView v = view();
      black = v.Shows(row) && v.Cell(column, row).fg == Rgb{};
      return black || next();
    });
    if (ok && black) mark(RunStop::FadedOut);
    return ok;
  };

  const ScreenWindow whole{0, t.Rows()};
  if (plan.deviceMenu) {
    if (!await("the device menu", [&] { return t.Contains("Select an output device :"); })) {
      return record;
    }
    stop(RunStop::Menu, WindowView(t, whole));
    t.Type("p");
  }

  // The title's full colour shows for only one step, so every look of a cell is kept, however
  // the output was read. Typed ahead, the keys go in during its fade-out or pause: page I's
  // fade-in then stops after one step, and the keys fill its fields.
  t.WatchCell(TitleColumn, TitleRow);
  const bool titleWindowMoves = t.Rows() < TitleRows;
  auto titleLit = [&] {
    const std::vector<CellView>& looks = t.WatchedLooks();
    return std::any_of(looks.begin(), looks.end(), [&](const CellView& look) {
      return look.glyph == "\u2584" &&
             (look.fg == FullColour(15) || (titleWindowMoves && look.fg == FullColour(8)));
    });
  };
  auto page1Lit = [&] { return PageLit(t, 5, 8, Page1Row8, 21, 8); };
  if (pageByPage) {
    // A slow terminal may skip the title's one lit step; page I lit ends the wait then.
    if (!await("the lit title", [&] { return titleLit() || page1Lit(); })) return record;
    if (titleLit()) stop(RunStop::TitleLit, WindowView(t, whole));
    if (!awaitFadedOut(
            TitleColumn, TitleRow, [&] { return WindowView(t, whole); }, page1Lit)) {
      return record;
    }
    if (!await("page I lit", page1Lit)) return record;
    stop(RunStop::Page1Lit, PageTop(t, 5));
  } else {
    if (!await("the lit title", titleLit)) return record;
    stop(RunStop::TitleLit, WindowView(t, whole));
  }
  t.Type(keys.page1FirstPass);
  if (!await("page I's prompt", [&] { return AtPrompt(t, 42, 39, Page1Row39); })) {
    return record;
  }
  stop(RunStop::Page1FirstPass, PageBottom(t, 42));
  t.Type("n");
  auto page1Redrawn = [&] { return PageLit(t, 5, 8, Page1Row8, 21, 8); };
  if (!awaitFadedOut(
          58, 42, [&] { return PageBottom(t, 42); }, page1Redrawn))
    return record;
  if (!await("page I drawn again", page1Redrawn)) return record;
  stop(RunStop::Page1Redrawn, PageTop(t, 5));
  t.Type(keys.page1);
  if (!await("page I's prompt after the redo", [&] { return AtPrompt(t, 42, 39, Page1Row39); })) {
    return record;
  }
  stop(RunStop::Page1, PageBottom(t, 42));

  auto page2Lit = [&] { return PageLit(t, 5, 9, Page2Row9, 5, 13); };
  if (pageByPage) {
    t.Type("y");
    if (!awaitFadedOut(
            58, 42, [&] { return PageBottom(t, 42); }, page2Lit))
      return record;
    if (!await("page II lit", page2Lit)) return record;
    stop(RunStop::Page2Lit, PageTop(t, 5));
    t.Type(keys.page2);
  } else {
    t.Type("y" + keys.page2);
  }
  if (!await("page II's prompt", [&] { return AtPrompt(t, 42, 38, Page2Row38); })) {
    return record;
  }
  stop(RunStop::Page2, PageBottom(t, 42));
  t.Type("y");

  auto page3Lit = [&] { return PageLit(t, 3, 7, "Carding:", 35, 9); };
  if (!awaitFadedOut(
          58, 42, [&] { return PageBottom(t, 42); }, page3Lit))
    return record;
  if (!await("page III lit", page3Lit)) return record;
  stop(RunStop::Page3Lit, PageTop(t, 3));
  t.Type(keys.page3);
  if (!await("page III's prompt", [&] { return AtPrompt(t, 42, 33, Page3Row33); })) {
    return record;
  }
  stop(RunStop::Page3, PageBottom(t, 42));

  auto page4Lit = [&] { return PageLit(t, 3, 7, "Literature:", 34, 9); };
  if (pageByPage) {
    t.Type("y");
    if (!awaitFadedOut(
            58, 42, [&] { return PageBottom(t, 42); }, page4Lit))
      return record;
    if (!await("page IV lit", page4Lit)) return record;
    stop(RunStop::Page4Lit, PageTop(t, 3));
    t.Type(keys.page4);
  } else {
    t.Type("y" + keys.page4);
  }
  if (!await("page IV's prompt", [&] { return AtPrompt(t, 42, 33, Page4Row33); })) {
    return record;
  }
  stop(RunStop::Page4, PageBottom(t, 42));
  t.Type("y");

  auto page5Lit = [&] { return PageLit(t, 5, 8, "Programming:", 44, 10); };
  if (!awaitFadedOut(
          58, 42, [&] { return PageBottom(t, 42); }, page5Lit))
    return record;
  if (!await("page V lit", page5Lit)) return record;
  stop(RunStop::Page5Lit, PageTop(t, 5));
  t.Type(keys.page5);
  if (!await("page V's prompt", [&] { return AtPrompt(t, 41, 25, Page5Row25); })) {
    return record;
  }
  stop(RunStop::Page5, PageBottom(t, 41));
  t.Type("y");

  // The closing screen has 22 rows: every terminal tall enough for the form shows it whole.
  auto closingLit = [&] {
    const WindowView v(t, whole);
    return v.Contains("THANKS FOR APPLYING TO HALCYON.  GOOD LUCK!") && HeaderLit(v, 3, 12);
  };
  if (!awaitFadedOut(
          58, 41, [&] { return PageBottom(t, 41); }, closingLit))
    return record;
  if (!await("the lit closing screen", closingLit)) return record;
  stop(RunStop::Closing, WindowView(t, whole));

  if (!t.WaitForExit(EndTimeoutMs, &record.status)) {
    record.failure = "waiting for the program to end; the screen shows:\n" + t.ScreenText();
    return record;
  }
  record.wallMs = elapsedMs();
  record.finished = true;
  return record;
}

const char* RunStopName(RunStop stop) {
  switch (stop) {
    case RunStop::Menu:
      return "device menu";
    case RunStop::TitleLit:
      return "title lit";
    case RunStop::Page1Lit:
      return "page I lit";
    case RunStop::Page1FirstPass:
      return "page I, first pass";
    case RunStop::Page1Redrawn:
      return "page I redrawn";
    case RunStop::Page1:
      return "page I";
    case RunStop::Page2Lit:
      return "page II lit";
    case RunStop::Page2:
      return "page II";
    case RunStop::Page3Lit:
      return "page III lit";
    case RunStop::Page3:
      return "page III";
    case RunStop::Page4Lit:
      return "page IV lit";
    case RunStop::Page4:
      return "page IV";
    case RunStop::Page5Lit:
      return "page V lit";
    case RunStop::Page5:
      return "page V";
    case RunStop::FadedOut:
      return "faded out";
    case RunStop::Closing:
      return "closing screen lit";
  }
  return "";
}

std::string AllAnswersTypedAhead(const ApplicationKeys& keys) {
  return Keys(
      {keys.page1, "y", keys.page2, "y", keys.page3, "y", keys.page4, "y", keys.page5, "y"});
}

long PrescribedWaitsMs(Typing typing, bool door) {
  constexpr long Steps = 63;  // a fade between black and the standard palette
  // A page typed ahead shows one step of its FadeIn(30) before the waiting keys stop it.
  const long typedAheadPage = typing == Typing::Ahead ? 30 : Steps * 30;
  const long title = Steps * 80 + Steps * 10 + 2000;
  const long page1 = typedAheadPage;
  const long redo = Steps * 50;  // typed only once lit
  const long page2 = typedAheadPage;
  const long page3 = Steps * 30;
  const long page4 = typedAheadPage;
  const long page5 = Steps * 30;
  const long afterPages = 2000 + 2000 + 2000 + 2000 + 1000;
  // A door plays no music and skips the closing fade.
  const long closing = 1000 + Steps * 10 + 15000 + (door ? 0 : 256 * 80);
  return title + page1 + redo + page2 + page3 + page4 + page5 + afterPages + closing;
}

std::string CellsText(const ScreenEmulator& t, int column, int row, int count) {
  std::string text;
  for (int c = column; c < column + count; ++c) text += t.Cell(c, row).glyph;
  return text;
}

Rgb FullColour(int attributeColour) {
  const DacPalette& p = StandardPalette();
  const int e = AttributeDacEntry[static_cast<std::size_t>(attributeColour)] * 3;
  auto scale = [](std::uint8_t v) { return DacTo8Bit(v); };
  return {scale(p[e]), scale(p[e + 1]), scale(p[e + 2])};
}

TwoRuns TypeTwoApplicationsAtOnce(TerminalSession& first, TerminalSession& second) {
  RunPlan firstPlan, secondPlan;
  firstPlan.deviceMenu = secondPlan.deviceMenu = false;
  secondPlan.keys = SecondApplicantKeys();
  TwoRuns runs;
  std::thread other([&] { runs.second = TypeWholeApplication(second, secondPlan, nullptr); });
  runs.first = TypeWholeApplication(first, firstPlan, nullptr);
  other.join();
  return runs;
}
