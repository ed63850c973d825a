#include "tests/e2e/application_run.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>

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

bool CursorAt(const VtermHarness& t, int column, int row) {
  CursorView c = t.Cursor();
  return c.column == column && c.row == row;
}

// The header line of a page (bright white) reaches its colour only on a fade-in's last step.
bool HeaderLit(const VtermHarness& t, int row) {
  return t.Cell(2, row).glyph == "H" && t.Cell(2, row).fg == FullColour(15);
}

}  // namespace

SpawnOptions ApplicationOptions(const std::string& workingDirectory) {
  SpawnOptions options;
  options.rows = 50;
  options.columns = 80;
  options.workingDirectory = workingDirectory;
  options.env = {"TERM=xterm-256color", "COLORTERM=truecolor", "SDL_AUDIODRIVER=dummy"};
  return options;
}

RunRecord RunCompleteApplication(VtermHarness& t, const std::string& program,
                                 const std::string& workingDirectory, const RunStopCheck& check) {
  RunRecord record;
  const auto start = std::chrono::steady_clock::now();
  if (!t.Start(program, ApplicationOptions(workingDirectory))) {
    record.failure = "the program did not start";
    return record;
  }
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
  auto stop = [&](RunStop where) {
    record.marks.push_back({where, elapsedMs(), t.TerminalBytes().size()});
    if (check) check(where, t);
  };

  if (!await("the device menu", [&] { return t.Contains("Select an output device :"); })) {
    return record;
  }
  stop(RunStop::Menu);
  t.Send("p");

  // Typed once the title has been fully lit, during its fade-out or pause: page I's fade-in
  // then stops after one step, and the keys fill its fields. The full colour shows for only
  // one step, so every look of the cell is kept, however the output was read.
  t.WatchCell(43, 36);  // the first letter of the president's handle, in white
  auto titleLit = [&] {
    const std::vector<CellView>& looks = t.WatchedLooks();
    return std::any_of(looks.begin(), looks.end(), [](const CellView& look) {
      return look.glyph == "C" && look.fg == FullColour(15);
    });
  };
  if (!await("the lit title", titleLit)) return record;
  t.Send(Page1FirstPassKeys());
  if (!await("page I's prompt", [&] { return CursorAt(t, 76, 42) && t.Contains("Handle:"); })) {
    return record;
  }
  stop(RunStop::Page1FirstPass);
  t.Send("n");
  if (!await("page I drawn again",
             [&] { return t.Cell(21, 8).glyph == "\u25BC" && HeaderLit(t, 5); })) {
    return record;
  }
  stop(RunStop::Page1Redrawn);
  t.Send(Page1Keys());
  if (!await("page I's prompt after the redo", [&] { return CursorAt(t, 76, 42); })) {
    return record;
  }
  stop(RunStop::Page1);
  t.Send("y" + Page2Keys());

  if (!await("page II's prompt", [&] {
        return CursorAt(t, 76, 42) && t.RowText(9) == " Boards you are on AND have valid access";
      })) {
    return record;
  }
  stop(RunStop::Page2);
  t.Send("y");

  if (!await("page III lit", [&] { return t.RowText(7) == "Carding:" && HeaderLit(t, 3); })) {
    return record;
  }
  t.Send(Page3Keys());
  if (!await("page III's prompt",
             [&] { return CursorAt(t, 76, 42) && t.RowText(7) == "Carding:"; })) {
    return record;
  }
  stop(RunStop::Page3);
  t.Send("y" + Page4Keys());

  if (!await("page IV's prompt",
             [&] { return CursorAt(t, 76, 42) && t.RowText(7) == "Literature:"; })) {
    return record;
  }
  stop(RunStop::Page4);
  t.Send("y");

  if (!await("page V lit", [&] { return t.RowText(8) == "Programming:" && HeaderLit(t, 5); })) {
    return record;
  }
  t.Send(Page5Keys());
  if (!await("page V's prompt",
             [&] { return CursorAt(t, 76, 41) && t.RowText(8) == "Programming:"; })) {
    return record;
  }
  stop(RunStop::Page5);
  t.Send("y");

  if (!await("the lit closing screen", [&] {
        return t.Contains("THANKS FOR APPLYING TO HALCYON.  GOOD LUCK!") &&
               t.Cell(19, 21).fg == FullColour(10);
      })) {
    return record;
  }
  stop(RunStop::Closing);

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
    case RunStop::Page1FirstPass:
      return "page I, first pass";
    case RunStop::Page1Redrawn:
      return "page I redrawn";
    case RunStop::Page1:
      return "page I";
    case RunStop::Page2:
      return "page II";
    case RunStop::Page3:
      return "page III";
    case RunStop::Page4:
      return "page IV";
    case RunStop::Page5:
      return "page V";
    case RunStop::Closing:
      return "closing screen lit";
  }
  return "";
}

std::string AllAnswersTypedAhead() {
  return Keys(
      {Page1Keys(), "y", Page2Keys(), "y", Page3Keys(), "y", Page4Keys(), "y", Page5Keys(), "y"});
}

long PrescribedWaitsMs() {
  constexpr long Steps = 63;  // a fade between black and the standard palette
  const long title = Steps * 80 + Steps * 10 + 2000;
  const long page1 = 30;         // keys waiting: one step of FadeIn(30)
  const long redo = Steps * 50;  // typed only once lit
  const long page2 = 30;
  const long page3 = Steps * 30;
  const long page4 = 30;
  const long page5 = Steps * 30;
  const long afterPages = 2000 + 2000 + 2000 + 2000 + 1000;
  const long closing = 1000 + Steps * 10 + 15000 + 256 * 80;
  return title + page1 + redo + page2 + page3 + page4 + page5 + afterPages + closing;
}

std::string CellsText(const VtermHarness& t, int column, int row, int count) {
  std::string text;
  for (int c = column; c < column + count; ++c) text += t.Cell(c, row).glyph;
  return text;
}

Rgb FullColour(int attributeColour) {
  const DacPalette& p = StandardPalette();
  const int e = AttributeDacEntry[static_cast<std::size_t>(attributeColour)] * 3;
  auto scale = [](int v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); };
  return {scale(p[e]), scale(p[e + 1]), scale(p[e + 2])};
}
