// Plain mode's console: the readers run on it as on the full screen, but nothing is shown. Its
// keys come from the plain front end, which asks for them line by line; its text goes to
// standard output and its answer lines come from standard input (a terminal, a pipe or a file).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "form/plain.h"
#include "screen/console.h"

// Shows nothing, rings nothing; a key wait takes the front end's next keys one at a time, so
// that no key of a line is left queued in the console once a reader is done.
class PlainBackend final : public ConsoleBackend {
 public:
  void Present(const ScreenState&) override {}
  void PlainWrite(std::uint8_t) override {}
  std::size_t WaitKeys(int timeoutMs, std::span<std::uint8_t> out) override;
  std::uint64_t NowMs() override { return 0; }
  void Bell() override {}
  void SetBreakIsKey(bool) override {}
};

// The link over two descriptors: output written at once before every line read, lines read
// through a buffer of their own; Quit ends the process.
class FdLink final : public PlainLink {
 public:
  FdLink(int inFd, int outFd) : inFd_(inFd), outFd_(outFd) {}
  void Write(std::string_view text) override;
  bool ReadLine(std::span<char> line, std::size_t& length) override;
  void Quit(int exitCode) override;
  void Flush();

 private:
  bool Fill();

  int inFd_;
  int outFd_;
  std::array<char, 4096> out_{};
  std::size_t outLength_ = 0;
  std::array<char, 4096> in_{};
  std::size_t inStart_ = 0;
  std::size_t inEnd_ = 0;
  bool inEnded_ = false;
};

// Runs `run` on the plain console over standard input and output and returns its exit code.
// `note`, when not empty, is written first to standard error as a line of its own. Signals end
// the run through the session's handlers (SessionStartPlain).
int RunPlain(int (*run)(), std::string_view note);
