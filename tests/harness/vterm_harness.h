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
// as their condition holds. Then read the emulated screen (screen_emulator.h), and besides it
//   LineMode()          echo and editing on
//   ErrorOutput(), Output() (standard output when it is a pipe)
// Send(bytes) types into the terminal; CloseInput() ends standard input when it is a pipe;
// Resize() changes the terminal's size (the program gets SIGWINCH); Signal() sends a signal to
// the program. With options.answerPaletteQueries the harness also answers OSC 4 queries, as
// terminals whose palette can be redefined do.
//
// options.readBytesPerSecond reads the program's output no faster than a slow link would carry
// it: what is not read stays in the pseudo-terminal, whose buffer fills until the program's
// writes would block.
//
// Typical use:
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

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/terminal_session.h"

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

class VtermHarness : public TerminalSession {
 public:
  VtermHarness();
  ~VtermHarness() override;

  bool Start(const std::string& program, const SpawnOptions& options);
  pid_t Pid() const;

  void Send(std::string_view bytes);
  void Type(std::string_view keys) override;
  void CloseInput();
  void Signal(int signal);
  void Resize(int rows, int columns);

  bool Pump(int timeoutMs) override;
  bool WaitForExit(int timeoutMs, ExitStatus* status = nullptr) override;
  // Waits until the program has stopped (SIGTSTP); true when it did.
  bool WaitForStop(int timeoutMs);

  // Whether the terminal is in its normal line mode (echo and line editing on), as a shell
  // leaves it.
  bool LineMode() const;
  const std::string& ErrorOutput() const;
  const std::string& Output() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};
