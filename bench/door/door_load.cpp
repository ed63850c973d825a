// Not a timed test: N telnet callers at once (100 unless told), each typing a whole application
// (its own handle, "Caller 001" on) into its own door process, then every spool file checked
// byte for byte against tests/e2e/fixtures and the figures printed:
//   per caller: the program's CPU time (user and system, from wait4's rusage) and peak resident
//   memory (ru_maxrss); the time from connecting to the program's first byte (the wait for the
//   spawner to take the connection and start the program); the program's wall time from its
//   first byte to its hang-up, and its lateness (that wall time less the waits the program
//   itself prescribes: fades and pauses), as median, 99th percentile and maximum;
//   the bench's own CPU time and peak memory per caller, the spawner's, and how busy the whole
//   machine was meanwhile (others build on it too).
//
//   door_load [--callers=N] [--caller=SyncTerm|SyncTermTextConsole|AnsiBbs|NoNawsNoTtype|
//             Xterm256Color] [--threads=N] [--full] [--scratch=DIR] [--each] [--keep]
//
// The callers are light ones (light_caller.h): a BBS client's telnet and a screen of cells kept
// as cheaply as can be, many to a thread (--threads, 8 unless told), woken only by what
// arrives, so that the program's cost is what shows. --full runs the end-to-end tests' own
// callers instead, one thread each, with a whole terminal emulator (libvterm) per caller; the
// xterm-like caller runs only that way. Its lateness counts from the connection.
//
// As inetd does, a small spawner process listens on 127.0.0.1 (an ephemeral port) and for each
// connection forks and execs `halcyon --telnet --spool DIR` with the connection on fds 0 and 1
// (standard error to a file per caller). It is forked before anything else, so that the pages a
// forked copy holds (they count in the program's ru_maxrss) are as few as can be; its own peak
// is printed beside the figures. Its notes (each program started and ended) are read as they
// come, so that no number of callers fills their pipe. The scratch folder (the spool, standard
// error) is made in the system's temporary folder, or in DIR (--scratch=/dev/shm puts the
// spool in memory, to tell the disk's part from the program's). --each prints a row per caller;
// --keep leaves the scratch folder in place.
//
// Many callers need many descriptors: the soft limit is raised to the hard one (ulimit -Hn).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

#include "bench/door/light_caller.h"
#include "tests/e2e/application_run.h"
#include "tests/harness/telnet_caller.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the spawner tells the bench, through a pipe: a connection taken and its process, a
// process's end, and at last its own use.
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

double Seconds(const rusage& use) {
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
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
    Note(notes, {SpawnerNote::Ended, pid, 0, status, Seconds(use), use.ru_maxrss});
  }
  rusage own{};
  getrusage(RUSAGE_SELF, &own);
  Note(notes, {SpawnerNote::Spawner, getpid(), 0, 0, Seconds(own), OwnPeakKb()});
  _exit(0);
}

// Every note the spawner writes, read as it comes until the spawner closes its end.
std::vector<SpawnerNote> ReadNotes(int fd) {
  std::vector<SpawnerNote> notes;
  SpawnerNote note{};
  std::size_t have = 0;
  char* bytes = reinterpret_cast<char*>(&note);
  for (;;) {
    const ssize_t r = read(fd, bytes + have, sizeof note - have);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    have += static_cast<std::size_t>(r);
    if (have == sizeof note) {
      notes.push_back(note);
      have = 0;
    }
  }
  return notes;
}

// The machine's CPU time so far, all cores, busy and in all, in clock ticks.
struct MachineTicks {
  unsigned long long busy = 0, total = 0;
};

MachineTicks ReadMachineTicks() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  MachineTicks t;
  stat >> cpu;
  for (int i = 0; i < 10; ++i) {
    unsigned long long v = 0;
    stat >> v;
    t.total += v;
    if (i != 3 && i != 4) t.busy += v;  // idle and iowait
  }
  return t;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The programs' memory as the kernel shares it out, read once while the calls are under way:
// the sum of their proportional set sizes (a page shared by n processes counts 1/n in each)
// and of their private pages, and how much the machine's available memory had fallen.
struct MemorySample {
  int processes = 0;
  long pssKb = 0;
  long privateKb = 0;
  long machineKb = 0;  // MemAvailable's fall since the start
};

long MemAvailableKb() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("MemAvailable:", 0) == 0) return std::atol(line.c_str() + 13);
  }
  return 0;
}

MemorySample SampleChildren(pid_t spawner, long availableAtStartKb) {
  MemorySample sample;
  sample.machineKb = availableAtStartKb - MemAvailableKb();
  const std::string self = std::to_string(spawner);
  std::ifstream children("/proc/" + self + "/task/" + self + "/children");
  pid_t pid = 0;
  while (children >> pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    bool any = false;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) {
        sample.pssKb += std::atol(line.c_str() + 4);
        any = true;
      } else if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
        sample.privateKb += std::atol(line.c_str() + 14);
      }
    }
    sample.processes += any;
  }
  return sample;
}

struct Caller {
  std::string handle;
  LightRecord run;  // the light caller's record; --full fills the same fields
  pid_t pid = 0;
  bool fileExact = false;
  int status = -1;
  double cpuSeconds = 0;
  long maxResidentKb = 0;
  double programWallMs = 0;  // from the program's first byte (--full: the connection) to its end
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
  double min, median, mean, p99, max;
};

Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {0, 0, 0, 0, 0};
  std::sort(values.begin(), values.end());
  double sum = 0;
  for (double v : values) sum += v;
  // The 99th percentile as the value below which 99 % of the callers lie (nearest rank).
  const std::size_t rank = (values.size() * 99 + 99) / 100;
  return {values.front(), values[values.size() / 2], sum / static_cast<double>(values.size()),
          values[std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1], values.back()};
}

void PrintRow(const char* what, const Spread& s, const char* format) {
  std::printf("  %-30s", what);
  for (double v : {s.min, s.median, s.mean, s.p99, s.max}) std::printf(format, v);
  std::printf("\n");
}

// One end-to-end test caller (libvterm), as the bench ran before the light callers.
void RunFullCaller(Caller& c, const sockaddr_in& address, const CallerProfile& profile) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    c.run.failure = "could not connect";
    if (fd >= 0) close(fd);
    return;
  }
  sockaddr_in own{};
  socklen_t ownLength = sizeof own;
  getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength);
  c.run.port = ntohs(own.sin_port);
  TelnetCaller caller;
  caller.Connect(fd, profile);
  RunPlan plan;
  plan.deviceMenu = false;
  plan.keys = StandardKeysWithHandle(c.handle);
  const RunRecord run = TypeWholeApplication(caller, plan, nullptr);
  c.run.finished = run.finished;
  c.run.failure = run.failure;
  c.run.wallMs = run.wallMs;
  c.run.firstByteMs = 0;
  c.run.faults = caller.Faults();
}

}  // namespace

int main(int argc, char** argv) {
  int callerCount = 100;
  int threadCount = 8;
  const CallerProfile* profile = &SyncTermCaller;
  bool each = false, keep = false, full = false;
  fs::path scratchParent = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--callers=")) {
      callerCount = std::max(1, std::atoi(argv[i] + 10));
    } else if (arg.starts_with("--threads=")) {
      threadCount = std::max(1, std::atoi(argv[i] + 10));
    } else if (arg.starts_with("--caller=")) {
      profile = ProfileNamed(arg.substr(9));
      if (!profile) {
        std::fprintf(stderr, "door_load: no caller named %s\n", argv[i] + 9);
        return 2;
      }
    } else if (arg.starts_with("--scratch=")) {
      scratchParent = std::string(arg.substr(10));
    } else if (arg == "--full") {
      full = true;
    } else if (arg == "--each") {
      each = true;
    } else if (arg == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: door_load [--callers=N] [--caller=NAME] [--threads=N] [--full] "
                   "[--scratch=DIR] [--each] [--keep]\n");
      return 2;
    }
  }
  if (!profile->cp437 && !full) {
    std::fprintf(stderr, "door_load: the light callers are BBS clients; %s runs with --full\n",
                 profile->name);
    return 2;
  }
  threadCount = std::min(threadCount, callerCount);

  // A descriptor per connection here, and the spawner's while it starts the program.
  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur < descriptors.rlim_max) {
    descriptors.rlim_cur = descriptors.rlim_max;
    setrlimit(RLIMIT_NOFILE, &descriptors);
  }
  getrlimit(RLIMIT_NOFILE, &descriptors);
  if (descriptors.rlim_cur < static_cast<rlim_t>(callerCount) + 64) {
    std::fprintf(stderr, "door_load: %d callers need more descriptors than ulimit -Hn (%lu)\n",
                 callerCount, static_cast<unsigned long>(descriptors.rlim_cur));
    return 2;
  }

  std::string pattern = (scratchParent / "halcyon-door-load-XXXXXX").string();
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
  std::vector<SpawnerNote> spawnerNotes;
  std::thread noteReader([&] { spawnerNotes = ReadNotes(notes[0]); });

  std::vector<Caller> callers(static_cast<std::size_t>(callerCount));
  std::vector<LightPlan> plans(callers.size());
  for (int i = 0; i < callerCount; ++i) {
    Caller& c = callers[static_cast<std::size_t>(i)];
    char handle[21];
    std::snprintf(handle, sizeof handle, "Caller %03d", i + 1);
    c.handle = handle;
    plans[static_cast<std::size_t>(i)] = {profile, StandardKeysWithHandle(c.handle)};
  }

  const std::string loadBefore = LoadAverage();
  const MachineTicks ticksBefore = ReadMachineTicks();
  rusage benchBefore{};
  getrusage(RUSAGE_SELF, &benchBefore);
  std::vector<LightRecord> records(callers.size());
  // Half way through the calls (the closing screen's wait, for every caller), one look at the
  // programs' memory.
  const long availableAtStartKb = MemAvailableKb();
  MemorySample memory;
  std::atomic<bool> callsOver{false};
  std::thread sampler([&] {
    const auto at = Clock::now() + std::chrono::seconds(35);
    while (!callsOver && Clock::now() < at)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!callsOver) memory = SampleChildren(spawner, availableAtStartKb);
  });
  std::vector<std::thread> threads;
  const int workers = full ? callerCount : threadCount;
  std::latch ready(workers + 1);
  const auto start = Clock::now();
  for (int t = 0; t < workers; ++t) {
    // Thread t runs callers [first, last).
    const std::size_t first = callers.size() * static_cast<std::size_t>(t) / workers;
    const std::size_t last = callers.size() * static_cast<std::size_t>(t + 1) / workers;
    threads.emplace_back([&, first, last] {
      ready.arrive_and_wait();
      if (full) {
        for (std::size_t i = first; i < last; ++i) RunFullCaller(callers[i], address, *profile);
        return;
      }
      RunLightCallers(address, std::span(plans).subspan(first, last - first),
                      std::span(records).subspan(first, last - first));
    });
  }
  ready.arrive_and_wait();
  for (std::thread& t : threads) t.join();
  callsOver = true;
  sampler.join();
  const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  rusage benchAfter{};
  getrusage(RUSAGE_SELF, &benchAfter);
  const MachineTicks ticksAfter = ReadMachineTicks();
  const std::string loadAfter = LoadAverage();
  const long benchPeakKb = OwnPeakKb();
  if (!full) {
    for (std::size_t i = 0; i < callers.size(); ++i) callers[i].run = std::move(records[i]);
  }

  // The spawner's notes: which process served which caller, and how each ended. A spawner
  // still waiting for callers that never came is stopped after a while.
  const auto until = Clock::now() + std::chrono::seconds(30);
  int spawnerStatus = 0;
  bool spawnerEnded = false;
  while (Clock::now() < until) {
    if (waitpid(spawner, &spawnerStatus, WNOHANG) == spawner) {
      spawnerEnded = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!spawnerEnded) {
    kill(spawner, SIGKILL);
    waitpid(spawner, &spawnerStatus, 0);
  }
  noteReader.join();
  close(notes[0]);
  std::map<int, Caller*> byPort;
  for (Caller& c : callers) byPort[c.run.port] = &c;
  std::map<pid_t, Caller*> byPid;
  long spawnerPeakKb = 0;
  double spawnerCpuSeconds = 0;
  int ended = 0;
  for (const SpawnerNote& note : spawnerNotes) {
    if (note.kind == SpawnerNote::Spawned) {
      if (auto it = byPort.find(note.port); it != byPort.end()) {
        it->second->pid = note.pid;
        byPid[note.pid] = it->second;
      }
    } else if (note.kind == SpawnerNote::Spawner) {
      spawnerPeakKb = note.maxResidentKb;
      spawnerCpuSeconds = note.cpuSeconds;
    } else {
      ++ended;
      if (auto it = byPid.find(note.pid); it != byPid.end()) {
        it->second->status = note.status;
        it->second->cpuSeconds = note.cpuSeconds;
        it->second->maxResidentKb = note.maxResidentKb;
      }
    }
  }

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
  std::vector<double> cpuMs, rssKb, firstByteS, programWallS, latenessS;
  int finished = 0, withFaults = 0, cleanExits = 0;
  const Caller* slowest = nullptr;
  const Caller* firstFailure = nullptr;
  for (Caller& c : callers) {
    if (c.run.finished) {
      ++finished;
      c.programWallMs = c.run.wallMs - std::max(0.0, c.run.firstByteMs);
      c.latenessMs = fadesWhole ? c.programWallMs - prescribedMs : 0;
      firstByteS.push_back(std::max(0.0, c.run.firstByteMs) / 1000);
      programWallS.push_back(c.programWallMs / 1000);
      latenessS.push_back(c.latenessMs / 1000);
      if (!slowest || c.programWallMs > slowest->programWallMs) slowest = &c;
    } else if (!firstFailure) {
      firstFailure = &c;
    }
    withFaults += !c.run.faults.empty();
    cleanExits += WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
    cpuMs.push_back(c.cpuSeconds * 1000);
    rssKb.push_back(static_cast<double>(c.maxResidentKb));
  }

  const double benchCpuS = Seconds(benchAfter) - Seconds(benchBefore);
  const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double machineBusyS =
      static_cast<double>(ticksAfter.busy - ticksBefore.busy) / ticksPerSecond;
  const double machineAllS =
      static_cast<double>(ticksAfter.total - ticksBefore.total) / ticksPerSecond;
  double programCpuS = 0;
  for (const Caller& c : callers) programCpuS += c.cpuSeconds;
  const double ownS = programCpuS + benchCpuS + spawnerCpuSeconds;
  const double wallS = wallMs / 1000;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);

  std::printf("door_load: %d callers at once (%s, %s), %s\n", callerCount, profile->name,
              full ? "full terminal emulators, a thread each" : "light callers", HALCYON_PROGRAM);
  std::printf("  runs finished %d, exit status 0 %d, callers sent what they cannot take %d\n",
              finished, cleanExits, withFaults);
  std::printf("  spool files %zu, byte-exact %zu of %d\n", files, exact, callerCount);
  std::printf("  programs ended %d (spawner %s)\n", ended,
              spawnerEnded ? "ended" : "stopped: callers missing");
  std::printf("  spool in %s\n", scratch.c_str());
  std::printf("  wall time, first connection to last hang-up: %.1f s\n", wallS);
  if (fadesWhole) {
    std::printf("  waits the program prescribes per caller: %.2f s\n\n", prescribedMs / 1000);
  } else {
    std::printf("  16 colours: fade-ins cut short by the keys, no lateness worked out\n\n");
  }
  std::printf("  %-30s%10s%10s%10s%10s%10s\n", "per caller", "min", "median", "mean", "p99", "max");
  PrintRow("program CPU user+sys (ms)", SpreadOf(cpuMs), "%10.0f");
  PrintRow("program peak resident (KB)", SpreadOf(rssKb), "%10.0f");
  if (!full) PrintRow("connection to first byte (s)", SpreadOf(firstByteS), "%10.2f");
  PrintRow(full ? "wall time (s)" : "program wall time (s)", SpreadOf(programWallS), "%10.2f");
  if (fadesWhole) PrintRow("lateness (s)", SpreadOf(latenessS), "%10.2f");
  if (slowest) {
    std::printf("\n  slowest caller: %s (pid %d), %.2f s", slowest->handle.c_str(),
                static_cast<int>(slowest->pid), slowest->programWallMs / 1000);
    if (fadesWhole) std::printf(", %.2f s late", slowest->latenessMs / 1000);
    std::printf("\n");
  }
  std::printf(
      "\n  CPU, whole run: programs %.1f s, bench %.1f s (%.1f ms a caller), spawner %.1f s\n",
      programCpuS, benchCpuS, benchCpuS * 1000 / callerCount, spawnerCpuSeconds);
  std::printf(
      "  memory: bench peak %ld KB (%.1f KB a caller), spawner peak %ld KB (the floor of\n"
      "  the programs' ru_maxrss)\n",
      benchPeakKb, static_cast<double>(benchPeakKb) / callerCount, spawnerPeakKb);
  if (memory.processes > 0) {
    std::printf(
        "  memory 35 s in, %d programs: proportional sets %.1f MB (%.0f KB a caller), private\n"
        "  pages %.0f KB a caller; the machine's available memory %.1f MB lower (%.0f KB a "
        "caller)\n",
        memory.processes, static_cast<double>(memory.pssKb) / 1024,
        static_cast<double>(memory.pssKb) / memory.processes,
        static_cast<double>(memory.privateKb) / memory.processes,
        static_cast<double>(memory.machineKb) / 1024,
        static_cast<double>(memory.machineKb) / callerCount);
  }
  std::printf(
      "  machine (%ld cores): %.1f cores busy on average, %.1f of them ours, %.1f others'"
      "\n  load average before %s, after %s\n",
      cores, machineAllS > 0 ? machineBusyS / machineAllS * static_cast<double>(cores) : 0,
      ownS / wallS, std::max(0.0, machineBusyS - ownS) / wallS, loadBefore.c_str(),
      loadAfter.c_str());
  if (each) {
    std::printf("\n  %-12s%8s%10s%10s%10s%10s%10s%6s\n", "caller", "pid", "CPU ms", "peak KB",
                "first s", "wall s", "late s", "file");
    for (const Caller& c : callers) {
      std::printf("  %-12s%8d%10.0f%10ld%10.2f%10.2f%10.2f%6s\n", c.handle.c_str(),
                  static_cast<int>(c.pid), c.cpuSeconds * 1000, c.maxResidentKb,
                  std::max(0.0, c.run.firstByteMs) / 1000, c.programWallMs / 1000,
                  c.latenessMs / 1000, c.fileExact ? "ok" : "BAD");
    }
  }
  if (slowest && !full) {
    // Where the time goes: each stretch from the stop before (the first from the program's
    // first byte) to the stop, over every finished caller, and the slowest caller's.
    std::printf("\n  %-34s%9s%9s%9s%9s\n", "stretch up to each stop (s)", "median", "p99", "max",
                "slowest");
    for (std::size_t s = 0; s < LightStops; ++s) {
      std::vector<double> stretches;
      auto stretch = [s](const Caller& c) {
        const double from = s == 0 ? std::max(0.0, c.run.firstByteMs) : c.run.stopMs[s - 1];
        return (c.run.stopMs[s] - from) / 1000;
      };
      for (const Caller& c : callers) {
        if (c.run.finished) stretches.push_back(stretch(c));
      }
      const Spread spread = SpreadOf(stretches);
      std::printf("    %-32s%9.2f%9.2f%9.2f%9.2f\n", LightStopName(s), spread.median, spread.p99,
                  spread.max, stretch(*slowest));
    }
  }
  for (const Caller& c : callers) {
    if (c.run.faults.empty()) continue;
    std::printf("\n  %s was sent what it cannot take: %s\n", c.handle.c_str(),
                c.run.faults.front().c_str());
    break;
  }
  if (firstFailure) {
    std::printf("\n  %s did not finish: %s\n", firstFailure->handle.c_str(),
                firstFailure->run.failure.c_str());
    const std::string errors =
        ReadFile(scratch / ("stderr-" + std::to_string(firstFailure->run.port)));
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
