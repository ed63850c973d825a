// Figures of the terminal back end, printed as text:
//  1. bytes written for one fade step of a full, many-coloured 80x50 screen, against the cells
//     whose visible colour changed in that step (24-bit and 256-colour modes);
//  2. wall time of FadeIn(10) from black to the standard palette on a pseudo-terminal, against
//     the nominal 63 x 10 ms;
//  3. CPU time used while waiting two seconds for a key;
//  4. heap allocations after start-up during a fade and during a thousand keystrokes.
#include <fcntl.h>
#include <malloc.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "screen/console.h"
#include "screen/fader.h"
#include "terminal/terminal_backend.h"

// Counting every allocation of the main thread while `counting` is set.
namespace {
// Being thread_local, the flag set in main leaves the reader thread's own copy false, so draining
// the pseudo-terminal adds nothing to the count.
thread_local bool counting = false;
std::atomic<long> allocations{0};
}  // namespace

// glibc's internal entry points: the replacements below cannot call malloc itself without
// recursing. free stays glibc's own and matches, since the memory still comes from its allocator.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t n) {
  if (counting) ++allocations;
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
  if (counting) ++allocations;
  return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
  if (counting) ++allocations;
  return __libc_realloc(p, n);
}

namespace {

// 7 and 128 share no factor, so 128 cells in a row take 128 different attributes; cell 19, for
// example, gets 133 % 128 = 5.
void ManyColouredScreen() {
  auto cells = TextCells();
  for (int i = 0; i < ScreenColumns * 50; ++i) {
    cells[i * 2] = static_cast<std::uint8_t>('A' + i % 26);
    cells[i * 2 + 1] = static_cast<std::uint8_t>((i * 7) % 128);  // every colour pair
  }
}

void BytesPerFadeStep(ColourMode mode, const char* name) {
  ScreenState s{};
  s.rows = 50;
  s.fullScreen = true;
  s.cursorFirstLine = 13;
  s.cursorLastLine = 15;
  s.cursorColumn = s.cursorRow = 1;
  s.dac = StandardPalette();
  for (int i = 0; i < ScreenColumns * 50; ++i) {
    s.cells[i * 2] = static_cast<std::uint8_t>('A' + i % 26);
    s.cells[i * 2 + 1] = static_cast<std::uint8_t>((i * 7) % 128);
  }
  // The static object outlives the call, so it is reset here; otherwise a mode would start from
  // the screen the previous mode left.
  static ShownScreen shown{};
  shown = ShownScreen{};
  std::vector<char> out(FrameBufferBytes);
  FrameView view;
  view.mode = mode;
  // This first frame draws the whole screen and stays out of the totals, which then hold only what
  // the fade itself costs.
  BuildFrame(s, view, shown, out);
  std::size_t totalBytes = 0, totalChanged = 0, maxBytes = 0;
  int steps = 0;
  for (int step = 0; step < 63; ++step) {
    // Components stop at zero: one that starts at 42 is black after 42 steps and stays so for the
    // other 21.
    for (auto& v : s.dac) v = v > 0 ? v - 1 : 0;
    // BuildFrame updates `shown`, so the old cells must be copied first to have something to
    // compare with.
    ShownScreen before = shown;
    std::size_t n = BuildFrame(s, view, shown, out);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < shown.cells.size(); ++i)
      changed += !(before.cells[i] == shown.cells[i]);
    totalBytes += n;
    totalChanged += changed;
    maxBytes = std::max(maxBytes, n);
    ++steps;
  }
  // The per-step averages are whole-number divisions and drop the fraction; the ratio is guarded
  // for a fade that changes no cell.
  std::printf(
      "%-8s fade-out of 63 steps: %zu bytes per step on average (largest %zu), "
      "%zu changed cells per step on average, %.1f bytes per changed cell\n",
      name, totalBytes / steps, maxBytes, totalChanged / steps,
      totalChanged ? static_cast<double>(totalBytes) / totalChanged : 0.0);
}

// User plus system time of the calling thread alone, so the reader thread's work is left out.
double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_utime.tv_sec * 1e3 + u.ru_utime.tv_usec / 1e3 + u.ru_stime.tv_sec * 1e3 +
         u.ru_stime.tv_usec / 1e3;
}

}  // namespace

int main() {
  BytesPerFadeStep(ColourMode::Direct, "24-bit");
  BytesPerFadeStep(ColourMode::Indexed256, "256");
  BytesPerFadeStep(ColourMode::Basic16, "16");
  BytesPerFadeStep(ColourMode::TerminalPalette, "palette");

  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 50;
  ws.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    std::perror("openpty");
    return 1;
  }
  setenv("TERM", "xterm-256color", 1);
  setenv("COLORTERM", "truecolor", 1);
  std::atomic<long> drained{0};
  // A pseudo-terminal buffers only a little output, so without this reader the writes to the slave
  // would stall. The loop ends when read fails after the slave is closed.
  std::thread reader([&] {
    static char buf[1 << 16];
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      drained += n;
    }
  });
  static TerminalBackend terminal;
  if (terminal.Open(slave, slave) != 0) {
    std::fprintf(stderr, "could not open the pseudo-terminal\n");
    return 1;
  }
  ConsoleStart(terminal);
  InitPalette();
  SetTextMode(TextMode::Text80x50);
  ManyColouredScreen();
  // Brings the palette to black without delays, before the clock and the counter start.
  FadeOut(0);

  long before = drained;
  auto t0 = std::chrono::steady_clock::now();
  counting = true;
  FadeIn(10);
  counting = false;
  auto t1 = std::chrono::steady_clock::now();
  // Takes the fade's count and zeroes the counter in one step, so the keystroke figure starts from
  // nothing.
  long fadeAllocations = allocations.exchange(0);
  std::printf("FadeIn(10) from black: %.1f ms wall against 630 ms nominal, %ld bytes written\n",
              std::chrono::duration<double, std::milli>(t1 - t0).count(), drained - before);

  double cpu0 = CpuMs();
  auto w0 = std::chrono::steady_clock::now();
  DelayMs(2000);
  auto w1 = std::chrono::steady_clock::now();
  std::printf("Waiting %.0f ms for a key used %.2f ms of CPU\n",
              std::chrono::duration<double, std::milli>(w1 - w0).count(), CpuMs() - cpu0);

  // A thousand keystrokes typed into the terminal, read one by one.
  std::string keys;
  // Nine plain keys, then an up arrow of three bytes: 900 + 100 x 3 = 1200 bytes in all. The
  // string is built before counting starts.
  for (int i = 0; i < 1000; ++i) keys += i % 10 == 9 ? "\x1b[A" : "k";
  long read = 0;
  counting = true;
  for (std::size_t at = 0; at < keys.size();) {
    // Small chunks, with the waiting keys read after each, keep the terminal's input queue from
    // filling. Full chunks end 4, 8 or 0 bytes into the 12-byte pattern, so they do not split an
    // arrow's sequence.
    std::size_t chunk = std::min<std::size_t>(64, keys.size() - at);
    ssize_t w = write(master, keys.data() + at, chunk);
    if (w <= 0) break;
    at += static_cast<std::size_t>(w);
    while (KeyWaiting()) {
      GetKey();
      ++read;
    }
  }
  // Collects codes still on their way. 1100 is 900 plain keys plus two codes for each of 100
  // arrows, so a change to the key mix must change this number too.
  while (read < 1100) {
    GetKey();
    ++read;
  }
  // Cleared before printf, which may allocate.
  counting = false;
  std::printf(
      "Heap allocations after start-up: %ld during the fade, %ld during 1000 keystrokes "
      "(%ld key codes read)\n",
      fadeAllocations, allocations.load(), read);
  // The back end closes first, while its descriptor is still open and the reader still takes its
  // last output; join comes last, once the closed slave has ended the reader's loop.
  terminal.Close(ConsoleState());
  close(slave);
  close(master);
  reader.join();
  return 0;
}
