// Runs the whole application once, as the end-to-end test types it, and prints how long the run
// took against the waits the program itself makes, and how many bytes it wrote to the terminal.
//   e2e_figures [working directory]   (default: a fresh temporary directory)
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/e2e/application_run.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::string dir;
  bool made = false;
  if (argc > 1) {
    dir = argv[1];
  } else {
    dir = (fs::temp_directory_path() / "halcyon-figures-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) return 2;
    made = true;
  }
  VtermHarness t;
  RunRecord run = RunCompleteApplication(t, HALCYON_PROGRAM, dir, nullptr);
  if (made) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  if (!run.finished) {
    std::fprintf(stderr, "the run did not finish: %s\n", run.failure.c_str());
    return 1;
  }
  std::printf("%-22s %10s %12s\n", "reached", "ms", "bytes");
  for (const StopMark& mark : run.marks) {
    std::printf("%-22s %10.0f %12zu\n", RunStopName(mark.stop), mark.atMs, mark.terminalBytes);
  }
  std::printf("%-22s %10.0f %12zu\n\n", "end", run.wallMs, t.TerminalBytes().size());
  const long prescribed = PrescribedWaitsMs();
  std::printf("exit code                     %d\n", run.status.code);
  std::printf("wall time of the run          %.0f ms\n", run.wallMs);
  std::printf("waits the program prescribes  %ld ms\n", prescribed);
  std::printf("difference                    %.0f ms (%.2f %%)\n", run.wallMs - prescribed,
              100.0 * (run.wallMs - prescribed) / prescribed);
  std::printf("bytes written to the terminal %zu\n", t.TerminalBytes().size());
  return 0;
}
