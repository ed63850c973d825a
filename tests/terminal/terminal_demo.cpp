// A small program on the console over the terminal back end, driven by the pty tests: it draws
// a screen of glyphs and colours, logs the codes of the keys it reads and acts on a few.
//   break-key   make Ctrl-C a key from the start
//   plain-wait  write a plain line and wait for a key before taking over the screen
//   stdin-pipe  accept standard input that is no terminal
//   rows25      draw in the 80x25 mode
//   no-fds      use up every free descriptor before starting
// Keys: f fade out and in, u underline cursor, b bell, d cursor down to row 40 (beside "LOW"),
// h cursor back up to row 12, q closing screen and end (code 0), e the same with a run-time
// error message (code 5), x abort; any other key is logged.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "screen/console.h"
#include "screen/fader.h"
#include "terminal/terminal_backend.h"

namespace {

bool breakKey = false;
bool plainWait = false;
bool rows25 = false;
int logColumn = 4;

void Put(int column, int row, std::string_view text, std::uint8_t attribute) {
  auto cells = TextCells();
  for (char c : text) {
    std::size_t at = CellOffset(column, row);
    cells[at] = static_cast<std::uint8_t>(c);
    cells[at + 1] = attribute;
    ++column;
  }
}

void LogKey(std::uint8_t code) {
  char text[8] = {};
  int n = 0;
  if (code >= 100) text[n++] = static_cast<char>('0' + code / 100);
  if (code >= 10) text[n++] = static_cast<char>('0' + code / 10 % 10);
  text[n++] = static_cast<char>('0' + code % 10);
  text[n++] = ' ';
  if (logColumn + n > ScreenColumns) logColumn = 4;
  Put(logColumn, 20, std::string_view(text, static_cast<std::size_t>(n)), 0x0F);
  logColumn += n;
}

int EndScreen(bool withError) {
  SetTextMode(TextMode::Text80x25);
  Put(1, 1, "CLOSING SCREEN", 0x1E);
  Put(1, 2, "last line of it", 0x07);
  MoveCursor(1, 3);
  if (!withError) return 0;
  WriteText("Runtime error 5 at 0001:0002.");
  WriteLineEnd();
  return 5;
}

int Run() {
  InitPalette();
  if (breakKey) DisableCtrlBreak();
  WriteText("Plain \x01 start");
  WriteLineEnd();
  if (plainWait) GetKey();
  ClearScreen();
  SetTextMode(rows25 ? TextMode::Text80x25 : TextMode::Text80x50);
  Put(1, 1, "HELLO", 0x1E);
  Put(1, 2, "BLINK", 0x8C);
  for (int i = 0; i < 256; ++i) {
    auto cells = TextCells();
    std::size_t at = CellOffset(1 + i % 64, 3 + i / 64);
    cells[at] = static_cast<std::uint8_t>(i);
    cells[at + 1] = 0x07;
  }
  Put(1, 8, "READY", 0x0A);
  Put(1, 20, "K:", 0x07);
  Put(1, 40, "LOW", 0x0B);
  MoveCursor(10, 12);
  SetCursorShape(0, 15);
  for (;;) {
    std::uint8_t key = GetKey();
    switch (key) {
      case 'f':
        // From the colours shown: a fade in cut short by a key leaves the fader's working
        // palette near black, where the next fade out would start.
        InitPalette();
        FadeOut(1);
        FadeIn(1);
        Put(1, 9, "FADED", 0x0A);
        break;
      case 'u':
        SetCursorShape(13, 15);
        Put(1, 10, "UNDER", 0x07);
        break;
      case 'd':
        MoveCursor(10, 40);
        break;
      case 'h':
        MoveCursor(10, 12);
        break;
      case 'b':
        WriteChar(7);
        Put(1, 11, "BELL", 0x07);
        break;
      case 'q':
        return EndScreen(false);
      case 'e':
        return EndScreen(true);
      case 'x':
        std::abort();
      default:
        LogKey(key);
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool stdinPipe = false;
  bool noFds = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    breakKey |= a == "break-key";
    plainWait |= a == "plain-wait";
    rows25 |= a == "rows25";
    stdinPipe |= a == "stdin-pipe";
    noFds |= a == "no-fds";
  }
  while (noFds && open("/dev/null", O_RDONLY) >= 0) {
  }
  return RunOnTerminal(Run, !stdinPipe);
}
