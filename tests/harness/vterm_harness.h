// A program run in a pseudo-terminal and seen through a real terminal emulator (libvterm).
//
// Start a program with Start(path, options): it gets a fresh pseudo-terminal of the given size
// as its controlling terminal and standard input/output (standard error goes to a pipe unless
// asked otherwise), with a small environment (TERM=xterm-256color, COLORTERM=truecolor, PATH,
// HOME, plus options.env). Everything it writes is fed to libvterm, which also answers its
// queries (DA1, DECRQSS, cursor reports) through the pseudo-terminal as a terminal would.
//
// Output is read only while the harness is pumped: WaitForText, WaitUntil, WaitForExit,
// WaitForStop and Pump read for at most the given real time (milliseconds) and return as soon
// as their condition holds. Then read the emulated screen:
//   Cell(column, row)   glyph (UTF-8), foreground and background as RGB, blink, bold
//   RowText(row)        a row as UTF-8 with trailing blanks removed; ScreenText() every row
//   Cursor()            position, visibility, shape (block, underline, bar), blinking
//   AltScreen()         whether the alternate screen is shown; LineMode() echo and editing on
//   Bells(), Scrollback(), ErrorOutput(), Output() (standard output when it is a pipe)
// Columns and rows count from 1. Send(bytes) types into the terminal; CloseInput() ends
// standard input when it is a pipe; Resize() changes the terminal's size (the program gets
// SIGWINCH); Signal() sends a signal to the program.
//
// The terminal's 16 ANSI colours are a palette, as in a real terminal: OSC 4 redefines entries
// (cells drawn in them change colour at once, as Cell and WatchCell see), OSC 104 puts them
// back; PaletteEntry() reads one. With options.answerPaletteQueries the harness also answers
// OSC 4 queries, as terminals whose palette can be redefined do.
//
// options.readBytesPerSecond reads the program's output no faster than a slow link would carry
// it: what is not read stays in the pseudo-terminal, whose buffer fills until the program's
// writes would block.
//
// WatchCell(column, row) records every distinct look (glyph and colours) the cell takes while
// output is fed, in order, however the output was split into reads: one entry per frame that
// changed it. Typical use:
//
//   VtermHarness t;
//   SpawnOptions options;
//   options.rows = 50;
//   ASSERT_TRUE(t.Start(program, options));
//   ASSERT_TRUE(t.WaitForText("Handle:", 5000));
//   t.Send("\x1b[A");
//   ExitStatus status;
//   ASSERT_TRUE(t.WaitForExit(5000, &status));
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct CellView {
  std::string glyph;  // UTF-8; " " for an empty cell
  Rgb fg;
  Rgb bg;
  bool blink = false;
  bool bold = false;
  friend bool operator==(const CellView&, const CellView&) = default;
};

enum class CursorShape { Block = 1, Underline = 2, Bar = 3 };

struct CursorView {
  int column = 1;
  int row = 1;
  bool visible = true;
  CursorShape shape = CursorShape::Block;
  bool blinking = false;
};

struct SpawnOptions {
  int rows = 25;
  int columns = 80;
  std::vector<std::string> args;  // after the program name
  // "NAME=value" entries added to the environment (replacing one of the same name);
  // "NAME" alone removes it.
  std::vector<std::string> env;
  std::string workingDirectory;       // empty: the current one
  bool stdinFromPipe = false;         // standard input a pipe (CloseInput ends it)
  bool stdoutToPipe = false;          // standard output a pipe (read with Output())
  bool stderrToTerminal = false;      // standard error on the terminal instead of a pipe
  bool honourResizeRequests = false;  // obey CSI 8;rows;cols t by resizing
  bool answerQueries = true;          // false: a terminal that answers nothing
  bool answerPaletteQueries = false;  // answer OSC 4 colour queries (with answerQueries)
  std::vector<Rgb> palette;           // the palette's first entries; empty: libvterm's own
  // Bytes of the program's terminal output read per second at most; 0: as fast as it comes.
  long readBytesPerSecond = 0;
};

struct ExitStatus {
  bool exited = false;  // ended through exit: code is valid
  int code = -1;
  bool signalled = false;  // killed by a signal: signal is valid
  int signal = 0;
};

class VtermHarness {
 public:
  VtermHarness();
  ~VtermHarness();
  VtermHarness(const VtermHarness&) = delete;
  VtermHarness& operator=(const VtermHarness&) = delete;

  bool Start(const std::string& program, const SpawnOptions& options);
  pid_t Pid() const;

  void Send(std::string_view bytes);
  void CloseInput();
  void Signal(int signal);
  void Resize(int rows, int columns);

  // Reads output for up to timeoutMs; returns whether anything came.
  bool Pump(int timeoutMs);
  bool WaitForText(std::string_view text, int timeoutMs);
  bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);
  bool WaitForExit(int timeoutMs, ExitStatus* status = nullptr);
  // Waits until the program has stopped (SIGTSTP); true when it did.
  bool WaitForStop(int timeoutMs);

  int Rows() const;
  int Columns() const;
  CellView Cell(int column, int row) const;
  std::string RowText(int row) const;
  std::string ScreenText() const;  // rows joined with '\n'
  bool Contains(std::string_view text) const;
  CursorView Cursor() const;
  bool AltScreen() const;
  // Whether the terminal is in its normal line mode (echo and line editing on), as a shell
  // leaves it.
  bool LineMode() const;
  int Bells() const;
  const std::vector<std::string>& Scrollback() const;  // rows scrolled off the top, oldest first
  const std::string& ErrorOutput() const;
  const std::string& Output() const;
  const std::string& TerminalBytes() const;  // everything the program wrote to the terminal
  // Entry 0 to 255 of the terminal's palette as it is now, and whether any of the 16 ANSI
  // entries differs from what the terminal started with.
  Rgb PaletteEntry(int index) const;
  bool PaletteChanged() const;

  void WatchCell(int column, int row);
  const std::vector<CellView>& WatchedLooks() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};
