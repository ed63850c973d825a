// The console back end for a real terminal.
//
// Until the program first clears the screen or sets a text mode, console output is plain text
// written at the terminal's own cursor (code page 437 shown as UTF-8). From then on the back
// end owns the terminal: the alternate screen in raw mode, showing the emulated 80-column
// screen at the top left. Every cell is shown with its code page 437 glyph and the colours its
// attribute gets through the DAC table, so every palette write is one visible fade step (see
// frame.h for the colour routes).
//
// Output never blocks (link.h): on a slow terminal fewer fade steps are seen, while every fade,
// pause and key keeps its time. A terminal with fewer rows than the screens use shows a window
// of the screen that follows the cursor; under 80 columns or MinimumRows rows a notice asks for
// a larger terminal while the run goes on, and Esc or Ctrl-C there end the program. Ctrl-C
// three times within two seconds always ends it. The terminal is never left broken
// (session.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "terminal/capabilities.h"
#include "terminal/framed_backend.h"

class TerminalBackend final : public FramedBackend {
 public:
  TerminalBackend();

  // Takes over the terminal on outFd (keys from inFd): raw mode without echo, restore armed
  // for every way out, standard error captured, the terminal asked what it can show. Returns
  // 0, or the errno of what failed (ENOTTY when outFd is no terminal). A forced route replaces
  // the one chosen from the terminal; TerminalPalette there means the palette route, which stays
  // the console's own palette on the Linux console.
  int Open(int inFd, int outFd, std::optional<ColourMode> forced = std::nullopt);
  // Normal end: leaves the alternate screen, prints the final screen at the terminal's own
  // cursor so that it stays readable (anything written at the cursor after it, below it),
  // restores the terminal and standard error.
  void Close(const ScreenState& finalState);

  ColourMode Mode() const { return mode_; }
  std::uint64_t BytesSent() const { return link_.BytesSent(); }

 private:
  void Send(std::string_view bytes) override;
  bool OnScreen() const override;
  void StartScreen() override;
  std::size_t ReadInput(std::size_t most) override;
  [[noreturn]] void InputEnded() override;
  void OnInputEvent(InputEvent event) override;
  [[noreturn]] void Lost() override;
  void HandleEvents() override;
  void BeforePresent() override;
  void NewState(const ScreenState& state) override;

  void ReadSize();
  void BuildRestore();
  void Probe(TerminalTraits& traits);
  void AskToGrow(int modeRows);
  void ChooseRoute(const TerminalTraits& traits, std::optional<ColourMode> forced);

  bool open_ = false;
  int outFd_ = 1;
  ColourMode mode_ = ColourMode::Direct;
  ColourMode cellMode_ = ColourMode::Direct;  // the route without the terminal's palette
  int cursorStyle_ = 0;                       // DECSCUSR the user had; 0 the terminal's default
  int askedRows_ = 0;                         // rows last asked for with CSI 8 t
  TerminfoString keypadOn_;   // turns keypad-transmit mode on while the screen is ours
  TerminfoString keypadOff_;  // and off, in the restore
};

// The one-line error of a program started without a terminal.
inline constexpr std::string_view NeedsTerminalMessage =
    "halcyon: the application form needs a terminal (standard input and output must be a "
    "terminal, and TERM must be set and not \"dumb\")\n";

// Whether fds 0 and 1 (only 1 unless inputMustBeTerminal) are a terminal fit to draw on.
bool TerminalUsable(bool inputMustBeTerminal);

// Runs `run` on a console over the terminal of fds 0 and 1 and returns its exit code. Without a
// usable terminal it prints NeedsTerminalMessage to standard error and returns 1, drawing
// nothing; a terminal that cannot be taken over gives the cause and 1. `forced` as in Open.
int RunOnTerminal(int (*run)(), bool inputMustBeTerminal = true,
                  std::optional<ColourMode> forced = std::nullopt);
