// Not a timed test: 100 telnet callers at once, each typing a whole application (its own
// handle, "Caller 001" to "Caller 100") into its own door process, then every spool file checked
// byte for byte and the figures printed:
//   per caller: CPU time (user and system, from wait4's rusage), peak resident memory
//   (ru_maxrss), its wall time from connecting to the program's hang-up, and its lateness (that
//   wall time less the waits the program itself prescribes: fades and pauses);
//   the whole run's wall time and the slowest caller.
//
//   door_load [--callers=N] [--caller=SyncTerm|SyncTermTextConsole|AnsiBbs|Xterm256Color|
//             NoNawsNoTtype] [--each] [--keep]
//
// As inetd does, a small spawner process listens on 127.0.0.1 (an ephemeral port) and for each
// connection forks and execs `halcyon --telnet --spool DIR` with the connection on fds 0 and 1
// (standard error to a file per caller). It is forked before anything else, so that the pages a
// forked copy holds (they count in the program's ru_maxrss) are as few as can be; its own peak
// is printed beside the figures. --each prints a row per caller; --keep leaves the scratch
// folder (spool files, standard error) in place.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/application_run.h"
#include "tests/harness/telnet_caller.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the spawner tells the bench, through a pipe: a connection taken and its process, then
// the process's end.
struct SpawnerNote {
  enum Kind : int { Spawned, Ended, Spawner } kind;
  pid_t pid;
  int port;  // the caller's own port, as the connection's peer
  int status;
  double cpuSeconds;
  long maxResidentKb;
};

void Note(int fd, const SpawnerNote& note) {
  const ssize_t w = write(fd, &note, sizeof note);
  (void)w;
}

long OwnPeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The spawner: takes `callers` connections, starts the program on each, then reaps them all.
[[noreturn]] void RunSpawner(int listener, int notes, int callers, const std::string& program,
                             const fs::path& spool, const fs::path& scratch) {
  for (int i = 0; i < callers; ++i) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int connection =
        accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR) {
        --i;
        continue;
      }
      _exit(1);
    }
    const int port = ntohs(peer.sin_port);
    const std::string errorFile = (scratch / ("stderr-" + std::to_string(port))).string();
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();
      dup2(connection, 0);
      dup2(connection, 1);
      const int error = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (error >= 0) dup2(error, 2);
      const std::string spoolDir = spool.string();
      const char* argv[] = {program.c_str(), "--telnet", "--spool", spoolDir.c_str(), nullptr};
      execv(program.c_str(), const_cast<char* const*>(argv));
      _exit(127);
    }
    close(connection);
    Note(notes, {SpawnerNote::Spawned, pid, port, 0, 0, 0});
  }
  close(listener);
  Note(notes, {SpawnerNote::Spawner, getpid(), 0, 0, 0, OwnPeakKb()});
  for (int i = 0; i < callers; ++i) {
    int status = 0;
    rusage use{};
    const pid_t pid = wait4(-1, &status, 0, &use);
    if (pid < 0) {
      if (errno == EINTR) {
        --i;
        continue;
      }
      break;
    }
    const double cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                       static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    Note(notes, {SpawnerNote::Ended, pid, 0, status, cpu, use.ru_maxrss});
  }
  _exit(0);
}

struct Caller {
  std::string handle;
  int port = 0;
  pid_t pid = 0;
  RunRecord run;
  std::size_t faults = 0;
  bool fileExact = false;
  int status = -1;
  double cpuSeconds = 0;
  long maxResidentKb = 0;
  double latenessMs = 0;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const CallerProfile* ProfileNamed(std::string_view name) {
  for (const CallerProfile* p : {&SyncTermCaller, &SyncTermTextConsoleCaller, &AnsiBbsCaller,
                                 &XtermCaller, &DumbTelnetCaller}) {
    if (name == p->name) return p;
  }
  return nullptr;
}

struct Spread {
  double min, median, mean, max;
};

Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {0, 0, 0, 0};
  std::sort(values.begin(), values.end());
  double sum = 0;
  for (double v : values) sum += v;
  return {values.front(), values[values.size() / 2], sum / static_cast<double>(values.size()),
          values.back()};
}

void PrintRow(const char* what, const Spread& s, const char* format) {
  std::printf("  %-24s", what);
  for (double v : {s.min, s.median, s.mean, s.max}) std::printf(format, v);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int callerCount = 100;
  const CallerProfile* profile = &SyncTermCaller;
  bool each = false, keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--callers=")) {
      callerCount = std::max(1, std::atoi(argv[i] + 10));
    } else if (arg.starts_with("--caller=")) {
      profile = ProfileNamed(arg.substr(9));
      if (!profile) {
        std::fprintf(stderr, "door_load: no caller named %s\n", argv[i] + 9);
        return 2;
      }
    } else if (arg == "--each") {
      each = true;
    } else if (arg == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: door_load [--callers=N] [--caller=NAME] [--each] [--keep]\n");
      return 2;
    }
  }
  std::string pattern = (fs::temp_directory_path() / "halcyon-door-load-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path scratch = pattern;
  const fs::path spool = scratch / "spool";
  fs::create_directory(spool);

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, callerCount + 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("door_load: listening");
    return 1;
  }
  int notes[2];
  if (pipe2(notes, O_CLOEXEC) != 0) return 1;
  const pid_t spawner = fork();
  if (spawner == 0) {
    close(notes[0]);
    RunSpawner(listener, notes[1], callerCount, HALCYON_PROGRAM, spool, scratch);
  }
  close(listener);
  close(notes[1]);

  std::vector<Caller> callers(static_cast<std::size_t>(callerCount));
  std::latch ready(callerCount + 1);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int i = 0; i < callerCount; ++i) {
    Caller& c = callers[static_cast<std::size_t>(i)];
    char handle[21];
    std::snprintf(handle, sizeof handle, "Caller %03d", i + 1);
    c.handle = handle;
    threads.emplace_back([&c, &ready, &address, profile] {
      ready.arrive_and_wait();
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        c.run.failure = "could not connect";
        if (fd >= 0) close(fd);
        return;
      }
      sockaddr_in own{};
      socklen_t ownLength = sizeof own;
      getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength);
      c.port = ntohs(own.sin_port);
      TelnetCaller caller;
      caller.Connect(fd, *profile);
      RunPlan plan;
      plan.deviceMenu = false;
      plan.keys = StandardKeysWithHandle(c.handle);
      c.run = TypeWholeApplication(caller, plan, nullptr);
      c.faults = caller.Faults().size();
    });
  }
  ready.arrive_and_wait();
  for (std::thread& t : threads) t.join();
  const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  // The spawner's notes: which process served which caller, and how each ended.
  std::map<int, Caller*> byPort;
  for (Caller& c : callers) byPort[c.port] = &c;
  std::map<pid_t, Caller*> byPid;
  long spawnerPeakKb = 0;
  int ended = 0;
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (ended < callerCount && Clock::now() < until) {
    pollfd p{notes[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    SpawnerNote note{};
    if (read(notes[0], &note, sizeof note) != static_cast<ssize_t>(sizeof note)) break;
    if (note.kind == SpawnerNote::Spawned) {
      if (auto it = byPort.find(note.port); it != byPort.end()) {
        it->second->pid = note.pid;
        byPid[note.pid] = it->second;
      }
    } else if (note.kind == SpawnerNote::Spawner) {
      spawnerPeakKb = note.maxResidentKb;
    } else {
      ++ended;
      if (auto it = byPid.find(note.pid); it != byPid.end()) {
        it->second->status = note.status;
        it->second->cpuSeconds = note.cpuSeconds;
        it->second->maxResidentKb = note.maxResidentKb;
      }
    }
  }
  if (ended < callerCount) kill(spawner, SIGKILL);
  int spawnerStatus = 0;
  waitpid(spawner, &spawnerStatus, 0);

  // Every spool file against the caller it belongs to.
  const std::string standard = ReadFile(fs::path(E2E_FIXTURES) / "halcyon.app");
  std::size_t files = 0, exact = 0;
  for (const auto& entry : fs::directory_iterator(spool)) {
    ++files;
    const std::string name = entry.path().filename().string();
    const std::size_t dash = name.rfind('-');
    const pid_t pid = dash == std::string::npos ? 0 : std::atoi(name.c_str() + dash + 1);
    auto it = byPid.find(pid);
    if (it == byPid.end()) continue;
    Caller& c = *it->second;
    c.fileExact = ReadFile(entry.path()) == StandardFileWithHandle(standard, c.handle);
    exact += c.fileExact;
  }

  // The prescribed waits hold where fade-ins run step by step: through SyncTERM's palette or in
  // an xterm's own colours. In 16 colours a screen looks lit at once, the keys typed then cut
  // its fade-in short, and no lateness is worked out.
  const bool fadesWhole = profile->answers == QueryAnswers::SyncTermPalette || !profile->cp437;
  const double prescribedMs = static_cast<double>(PrescribedWaitsMs(Typing::Ahead, true));
  std::vector<double> cpuMs, rssKb, callerWallS, latenessS;
  int finished = 0, withFaults = 0, cleanExits = 0;
  const Caller* slowest = nullptr;
  const Caller* firstFailure = nullptr;
  for (Caller& c : callers) {
    if (c.run.finished) {
      ++finished;
      c.latenessMs = fadesWhole ? c.run.wallMs - prescribedMs : 0;
      callerWallS.push_back(c.run.wallMs / 1000);
      latenessS.push_back(c.latenessMs / 1000);
      if (!slowest || c.run.wallMs > slowest->run.wallMs) slowest = &c;
    } else if (!firstFailure) {
      firstFailure = &c;
    }
    withFaults += c.faults > 0;
    cleanExits += WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
    cpuMs.push_back(c.cpuSeconds * 1000);
    rssKb.push_back(static_cast<double>(c.maxResidentKb));
  }

  std::printf("door_load: %d callers at once (%s), %s\n", callerCount, profile->name,
              HALCYON_PROGRAM);
  std::printf("  runs finished %d, exit status 0 %d, callers sent what they cannot take %d\n",
              finished, cleanExits, withFaults);
  std::printf("  spool files %zu, byte-exact %zu of %d\n", files, exact, callerCount);
  std::printf("  wall time, first connection to last hang-up: %.1f s\n", wallMs / 1000);
  if (fadesWhole) {
    std::printf("  waits the program prescribes per caller: %.2f s\n\n", prescribedMs / 1000);
  } else {
    std::printf("  16 colours: fade-ins cut short by the keys, no lateness worked out\n\n");
  }
  std::printf("  %-24s%10s%10s%10s%10s\n", "per caller", "min", "median", "mean", "max");
  PrintRow("CPU user+sys (ms)", SpreadOf(cpuMs), "%10.0f");
  PrintRow("peak resident (KB)", SpreadOf(rssKb), "%10.0f");
  PrintRow("wall time (s)", SpreadOf(callerWallS), "%10.2f");
  if (fadesWhole) PrintRow("lateness (s)", SpreadOf(latenessS), "%10.2f");
  if (slowest) {
    std::printf("\n  slowest caller: %s (pid %d), %.2f s", slowest->handle.c_str(),
                static_cast<int>(slowest->pid), slowest->run.wallMs / 1000);
    if (fadesWhole) std::printf(", %.2f s late", slowest->latenessMs / 1000);
    std::printf("\n");
  }
  std::printf("  the spawner's own peak resident memory (the floor of ru_maxrss): %ld KB\n",
              spawnerPeakKb);
  if (each) {
    std::printf("\n  %-12s%8s%10s%10s%10s%10s%6s\n", "caller", "pid", "CPU ms", "peak KB", "wall s",
                "late s", "file");
    for (const Caller& c : callers) {
      std::printf("  %-12s%8d%10.0f%10ld%10.2f%10.2f%6s\n", c.handle.c_str(),
                  static_cast<int>(c.pid), c.cpuSeconds * 1000, c.maxResidentKb,
                  c.run.wallMs / 1000, c.latenessMs / 1000, c.fileExact ? "ok" : "BAD");
    }
  }
  if (firstFailure) {
    std::printf("\n  %s did not finish: %s\n", firstFailure->handle.c_str(),
                firstFailure->run.failure.c_str());
    const std::string errors = ReadFile(scratch / ("stderr-" + std::to_string(firstFailure->port)));
    if (!errors.empty()) std::printf("  its standard error:\n%s\n", errors.c_str());
  }
  if (keep) {
    std::printf("\n  kept: %s\n", scratch.c_str());
  } else {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }
  return finished == callerCount && exact == static_cast<std::size_t>(callerCount) &&
                 files == static_cast<std::size_t>(callerCount)
             ? 0
             : 1;
}
