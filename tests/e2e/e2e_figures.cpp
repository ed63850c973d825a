// Not a test: types the whole application into the real program, page by page so that every
// fade and pause runs whole, in each colour route and with the terminal's output read as fast
// as it comes or as slowly as a slow link carries it, and prints
//   per run: the bytes sent to the terminal, the wall time against the unthrottled run's, the
//            file against the fixture;
//   per stretch of the run (a screen drawn and faded in, typed, faded out): bytes, bytes per
//            fade step, milliseconds and the looks the watched cell took, for every rate.
//
//   e2e_figures [--routes=direct,256,16,palette] [--rates=0,1000000,115200] [--ahead]
//
// Rates are in bits a second of the link, 0 for unthrottled; a byte takes 10 bits on the line
// (start and stop bits, as on a serial line). --ahead types as the end-to-end test does
// (pages I, II and IV typed ahead) instead of page by page.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/application_run.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int FadeSteps = 63;  // a whole fade between black and the standard palette

struct Route {
  const char* name;
  const char* how;  // how the terminal is made to take it
  void (*setUp)(SpawnOptions&);
};

// ANSI colour n is attribute colour n with its red and blue bits swapped.
int AnsiToAttribute(int n) {
  return (n & 8) | ((n & 1) << 2) | (n & 2) | ((n & 4) >> 2);
}

constexpr Route Routes[] = {
    {"direct", "TERM=xterm-256color COLORTERM=truecolor", [](SpawnOptions&) {}},
    {"256", "TERM=rxvt-unicode-256color, no COLORTERM",
     [](SpawnOptions& o) {
       o.env.insert(o.env.end(), {"TERM=rxvt-unicode-256color", "COLORTERM"});
     }},
    // A terminal that answers no query and whose terminfo entry has 8 colours; its palette is
    // the VGA one, so that the lit colours are those the run waits for.
    {"16", "TERM=xterm, no COLORTERM, no answers, VGA palette",
     [](SpawnOptions& o) {
       o.env.insert(o.env.end(), {"TERM=xterm", "COLORTERM"});
       o.answerQueries = false;
       for (int n = 0; n < 16; ++n) o.palette.push_back(FullColour(AnsiToAttribute(n)));
     }},
    {"palette", "TERM=xterm-256color COLORTERM=truecolor, OSC 4 answered",
     [](SpawnOptions& o) { o.answerPaletteQueries = true; }},
};

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The route the bytes show was taken.
const char* RouteSeen(const std::string& bytes) {
  if (bytes.find(";rgb:") != std::string::npos) return "palette";
  if (bytes.find("38;2;") != std::string::npos) return "direct";
  if (bytes.find("38;5;") != std::string::npos) return "256";
  return "16";
}

// Palette redefinitions (OSC 4 with colours) in bytes [from, to): how many, and their bytes.
struct PaletteWrites {
  std::size_t count = 0;
  std::size_t bytes = 0;
};

PaletteWrites CountPaletteWrites(const std::string& s, std::size_t from, std::size_t to) {
  PaletteWrites w;
  for (std::size_t at = s.find("\x1b]4;", from); at < to; at = s.find("\x1b]4;", at + 1)) {
    const std::size_t end = s.find("\x1b\\", at);
    if (end == std::string::npos || s.compare(at, end - at, "\x1b]4;1;?") == 0) continue;
    ++w.count;
    w.bytes += end + 2 - at;
  }
  return w;
}

// What is known at a point of the run, keyed by a label that is the same in every run.
struct Point {
  double atMs;
  std::size_t bytes;
  std::size_t looks;
};

struct Run {
  long bitsPerSecond = 0;
  bool finished = false;
  std::string failure;
  int exitCode = -1;
  bool fileExact = false;
  double wallMs = 0;
  std::size_t bytes = 0;
  std::string routeSeen;
  std::string terminalBytes;
  std::vector<std::string> labels;  // in order
  std::map<std::string, Point> points;
};

// A fade-out's label names the stop before it, so that a run that never saw one still lines
// up with the others.
std::vector<std::string> Labels(const RunRecord& record) {
  std::vector<std::string> labels;
  std::string before;
  for (const StopMark& m : record.marks) {
    if (m.stop == RunStop::FadedOut) {
      labels.push_back("faded out after " + before);
    } else {
      labels.push_back(RunStopName(m.stop));
      before = RunStopName(m.stop);
    }
  }
  return labels;
}

Run RunOnce(const Route& route, long bitsPerSecond, Typing typing) {
  Run run;
  run.bitsPerSecond = bitsPerSecond;
  const TempFolder temp("halcyon-figures");
  const std::string dir = temp.Path().string();
  if (dir.empty()) {
    run.failure = "no temporary directory";
    return run;
  }
  SpawnOptions options = ApplicationOptions(dir);
  route.setUp(options);
  options.readBytesPerSecond = bitsPerSecond / 10;
  VtermHarness t;
  const RunRecord record = RunCompleteApplication(t, HALCYON_PROGRAM, options, nullptr, typing);
  run.finished = record.finished;
  run.failure = record.failure;
  run.exitCode = record.status.exited ? record.status.code : -1;
  run.wallMs = record.wallMs;
  run.terminalBytes = t.TerminalBytes();
  run.bytes = run.terminalBytes.size();
  run.routeSeen = RouteSeen(run.terminalBytes);
  const std::string written = ReadBytes(fs::path(dir) / "halcyon.app");
  const std::string expected = ReadBytes(fs::path(E2E_FIXTURES) / "halcyon.app");
  run.fileExact = !expected.empty() && written == expected;

  run.labels = Labels(record);
  run.points["start"] = {0, 0, 0};
  for (std::size_t i = 0; i < record.marks.size(); ++i) {
    const StopMark& m = record.marks[i];
    run.points[run.labels[i]] = {m.atMs, m.terminalBytes, m.looks};
  }
  run.labels.insert(run.labels.begin(), "start");
  run.labels.push_back("end");
  run.points["end"] = {record.wallMs, run.bytes, t.WatchedLooks().size()};
  return run;
}

std::string RateName(long bitsPerSecond) {
  if (bitsPerSecond == 0) return "unthrottled";
  char text[32];
  if (bitsPerSecond % 1000000 == 0) {
    std::snprintf(text, sizeof text, "%ld Mbit/s", bitsPerSecond / 1000000);
  } else {
    std::snprintf(text, sizeof text, "%ld bit/s", bitsPerSecond);
  }
  return text;
}

// Whether the stretch ending at `to` is a whole fade: a screen faded in, or faded out.
bool IsFade(const std::string& to) {
  return to.find(" lit") != std::string::npos || to == "page I redrawn" ||
         to.starts_with("faded out");
}

void PrintRoute(const Route& route, const std::vector<Run>& runs) {
  std::printf("\n=== route %s (%s)\n", route.name, route.how);
  const Run& base = runs.front();
  std::printf("%-14s %8s %6s %11s %10s %7s %6s %6s\n", "rate", "route", "exit", "file", "bytes",
              "wall s", "x", "ok");
  for (const Run& run : runs) {
    const double ratio = base.wallMs > 0 ? run.wallMs / base.wallMs : 0;
    std::printf("%-14s %8s %6d %11s %10zu %7.2f %6.3f %6s\n", RateName(run.bitsPerSecond).c_str(),
                run.routeSeen.c_str(), run.exitCode, run.fileExact ? "exact" : "DIFFERENT",
                run.bytes, run.wallMs / 1000.0, ratio, run.finished ? "yes" : "NO");
    if (!run.finished) std::printf("  did not finish: %s\n", run.failure.c_str());
  }
  if (!base.finished) return;

  // Stretches as the first run saw them.
  std::printf("\n%-44s %9s %8s", "stretch (to)", "bytes", "B/step");
  if (std::string_view(route.name) == "palette") {
    std::printf(" %6s %7s %8s", "OSC4", "B/OSC4", "cells");
  }
  for (const Run& run : runs) std::printf(" | %14s", RateName(run.bitsPerSecond).c_str());
  std::printf("\n%-44s %9s %8s", "", "", "");
  if (std::string_view(route.name) == "palette") std::printf(" %6s %7s %8s", "", "", "");
  for (std::size_t i = 0; i < runs.size(); ++i) std::printf(" | %7s %6s", "ms", "looks");
  std::printf("\n");
  for (std::size_t i = 1; i < base.labels.size(); ++i) {
    const std::string& from = base.labels[i - 1];
    const std::string& to = base.labels[i];
    const Point& a = base.points.at(from);
    const Point& b = base.points.at(to);
    const std::size_t bytes = b.bytes - a.bytes;
    std::printf("%-44s %9zu", to.c_str(), bytes);
    if (IsFade(to)) {
      std::printf(" %8zu", bytes / FadeSteps);
    } else {
      std::printf(" %8s", "");
    }
    if (std::string_view(route.name) == "palette") {
      const PaletteWrites w = CountPaletteWrites(base.terminalBytes, a.bytes, b.bytes);
      std::printf(" %6zu %7zu %8zu", w.count, w.count ? w.bytes / w.count : 0, bytes - w.bytes);
    }
    for (const Run& run : runs) {
      const auto ra = run.points.find(from), rb = run.points.find(to);
      if (ra == run.points.end() || rb == run.points.end()) {
        std::printf(" | %7s %6s", "-", "-");
      } else {
        std::printf(" | %7.0f %6zu", rb->second.atMs - ra->second.atMs,
                    rb->second.looks - ra->second.looks);
      }
    }
    std::printf("\n");
  }
}

std::vector<std::string> Split(std::string_view list) {
  std::vector<std::string> parts;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    parts.emplace_back(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> routes = {"direct", "256", "16", "palette"};
  std::vector<long> rates = {0, 1000000, 115200};
  Typing typing = Typing::PageByPage;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--routes=")) {
      routes = Split(arg.substr(9));
    } else if (arg.starts_with("--rates=")) {
      rates.clear();
      for (const std::string& r : Split(arg.substr(8))) rates.push_back(std::atol(r.c_str()));
    } else if (arg == "--ahead") {
      typing = Typing::Ahead;
    } else {
      std::fprintf(stderr,
                   "usage: e2e_figures [--routes=direct,256,16,palette] "
                   "[--rates=0,1000000,115200] [--ahead]\n");
      return 2;
    }
  }
  std::printf("typed %s; the program's own waits: %.1f s\n",
              typing == Typing::Ahead ? "ahead, as the end-to-end test" : "page by page",
              PrescribedWaitsMs(typing) / 1000.0);
  bool allGood = true;
  for (const std::string& name : routes) {
    const Route* route = nullptr;
    for (const Route& r : Routes) {
      if (name == r.name) route = &r;
    }
    if (!route) {
      std::fprintf(stderr, "no route %s\n", name.c_str());
      return 2;
    }
    std::vector<Run> runs;
    for (long rate : rates) {
      std::fprintf(stderr, "running: route %s, %s\n", route->name, RateName(rate).c_str());
      runs.push_back(RunOnce(*route, rate, typing));
      const Run& run = runs.back();
      allGood = allGood && run.finished && run.fileExact && run.exitCode == 0;
    }
    PrintRoute(*route, runs);
    std::fflush(stdout);
  }
  return allGood ? 0 : 1;
}
