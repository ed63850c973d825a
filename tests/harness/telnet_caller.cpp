/*
 * Runs a telnet client's side of one connection over a non-blocking socket. Pump reads what the
 * program sent and gives it to ScanNegotiation, which notes the option commands, and to libtelnet,
 * which calls OnTelnetEvent; data goes on to the caller's terminal and replies are appended to
 * State::outgoing. Whatever is sent passes through that queue, and WriteQueued alone writes it to
 * the socket. Connect, or Spawn which ends in it, comes before the other calls, as it makes the
 * terminal and the telnet session.
 */
#include "tests/harness/telnet_caller.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// How the program's negotiation commands are picked out of its raw bytes.
enum class Scan : std::uint8_t { Data, Iac, Command, Sub, SubIac };

long MsUntil(Clock::time_point until) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
}

}  // namespace

// Has to keep one address: libtelnet and the answer sinks set in Connect hold pointers to it for
// as long as the caller lives.
struct TelnetCaller::State {
  CallerProfile profile{};
  int socket = -1;
  bool peerClosed = false;  // the program closed its end
  bool writeFailed = false;
  int errorPipe = -1;
  pid_t pid = -1;
  bool reaped = false;
  ExitStatus exitStatus;
  ResourceUse usage;
  long peakResidentKb = 0;
  Clock::time_point memoryLookAt{};
  std::string errorOutput;

  telnet_t* telnet = nullptr;
  // Five options and the -1 entry that ends the table. libtelnet keeps a pointer to it and makes
  // no copy, so it must outlive the session.
  std::array<telnet_telopt_t, 6> telopts{};
  std::unique_ptr<CallerTerminal> terminal;
  std::string outgoing;  // bytes queued for the program
  bool sendsBinary = false;
  bool sizeAgreed = false;
  int terminalTypeRequests = 0;
  std::string terminalTypeAnswer;  // in place of the profile's, when not empty
  std::vector<std::string> telnetFaults;
  std::vector<std::string> faults;  // both kinds, as last asked for

  Scan scan = Scan::Data;
  std::uint8_t scanCommand = 0;
  // DO NAWS, 253 and 31, is bit (253 - 251) * 256 + 31 = 543. Bits are set and not cleared, so
  // they tell what was sent at some time, not what is in force.
  std::bitset<4 * 256> sent;  // (command - WILL) * 256 + option

  ~State() {
    if (telnet) telnet_free(telnet);
  }
  void ScanNegotiation(std::string_view bytes);
  void LookAtMemory();
  bool Reap();
  void ReadErrorOutput();
  void SendSize(int columns, int rows);
  void WriteQueued();
};

namespace {

// Called from inside libtelnet, during telnet_recv as well as the sending calls. TELNET_EV_SEND
// therefore only queues its bytes; the method that made the outer call writes them afterwards with
// WriteQueued.
void OnTelnetEvent(telnet_t* telnet, telnet_event_t* event, void* user) {
  auto& st = *static_cast<TelnetCaller::State*>(user);
  switch (event->type) {
    case TELNET_EV_DATA:
      st.terminal->Take(std::string_view(event->data.buffer, event->data.size));
      break;
    case TELNET_EV_SEND:
      st.outgoing.append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_DO:
      if (event->neg.telopt == TELNET_TELOPT_BINARY) st.sendsBinary = true;
      if (event->neg.telopt == TELNET_TELOPT_NAWS) {
        st.sizeAgreed = true;
        // libtelnet has queued its WILL NAWS by the time this event comes, so the size follows the
        // agreement.
        st.SendSize(st.profile.columns, st.profile.rows);
      }
      break;
    case TELNET_EV_DONT:
      if (event->neg.telopt == TELNET_TELOPT_BINARY) st.sendsBinary = false;
      if (event->neg.telopt == TELNET_TELOPT_NAWS) st.sizeAgreed = false;
      break;
    case TELNET_EV_TTYPE:
      if (event->ttype.cmd == TELNET_TTYPE_SEND) {
        ++st.terminalTypeRequests;
        if (!st.terminalTypeAnswer.empty()) {
          telnet_ttype_is(telnet, st.terminalTypeAnswer.c_str());
        } else if (st.profile.terminalType) {
          telnet_ttype_is(telnet, st.profile.terminalType);
        }
      }
      break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
      if (st.telnetFaults.size() < 20) {
        st.telnetFaults.push_back(std::string("telnet from the program: ") + event->error.msg);
      }
      break;
    default:
      break;
  }
}

}  // namespace

// The position is kept in State, so a command split between two reads is still recognised. It
// reads the raw bytes beside libtelnet and so also catches commands the client refuses. IAC DO
// NAWS goes from Data to Iac to Command and back to Data, with the bit set on the third byte.
void TelnetCaller::State::ScanNegotiation(std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    switch (scan) {
      case Scan::Data:
        if (b == TELNET_IAC) scan = Scan::Iac;
        break;
      case Scan::Iac:
        if (b >= TELNET_WILL && b <= TELNET_DONT) {
          scanCommand = b;
          scan = Scan::Command;
        } else {
          scan = b == TELNET_SB ? Scan::Sub : Scan::Data;
        }
        break;
      case Scan::Command:
        sent.set(static_cast<std::size_t>(scanCommand - TELNET_WILL) * 256 + b);
        scan = Scan::Data;
        break;
      case Scan::Sub:
        if (b == TELNET_IAC) scan = Scan::SubIac;
        break;
      case Scan::SubIac:
        // Only IAC SE ends a subnegotiation; a doubled IAC inside it goes back to Sub, so its
        // contents are not taken for commands.
        scan = b == TELNET_SE ? Scan::Data : Scan::Sub;
        break;
    }
  }
}

// Reads /proc at most ten times a second: the peak since exec, not counting the pages of the
// forked copy of the caller's own process.
void TelnetCaller::State::LookAtMemory() {
  // After Reap the kernel may give the pid to another process, whose memory this would then read.
  if (pid <= 0 || reaped || Clock::now() < memoryLookAt) return;
  memoryLookAt = Clock::now() + std::chrono::milliseconds(100);
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      peakResidentKb = std::max(peakResidentKb, std::atol(line.c_str() + 6));
      return;
    }
  }
}

// Does not wait: WNOHANG gives 0 while the program runs, which reads as false here. The status can
// be collected only once, so `reaped` keeps later calls from asking for it again.
bool TelnetCaller::State::Reap() {
  if (reaped) return true;
  if (pid <= 0) return false;
  int ws = 0;
  rusage use{};
  if (wait4(pid, &ws, WNOHANG, &use) != pid) return false;
  reaped = true;
  if (WIFEXITED(ws)) {
    exitStatus.exited = true;
    exitStatus.code = WEXITSTATUS(ws);
  } else if (WIFSIGNALED(ws)) {
    exitStatus.signalled = true;
    exitStatus.signal = WTERMSIG(ws);
  }
  usage.cpuSeconds = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                     static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  usage.maxResidentKb = use.ru_maxrss;
  return true;
}

// Needs a non-blocking pipe, since it reads until EAGAIN. At end of file, or on another error, it
// closes the pipe and sets -1, which poll passes over.
void TelnetCaller::State::ReadErrorOutput() {
  if (errorPipe < 0) return;
  char buf[4096];
  for (;;) {
    const ssize_t r = read(errorPipe, buf, sizeof buf);
    if (r > 0) {
      errorOutput.append(buf, static_cast<std::size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) return;
    close(errorPipe);
    errorPipe = -1;
    return;
  }
}

void TelnetCaller::State::SendSize(int columns, int rows) {
  // High byte first: 300 columns go as 1 and 44. telnet_send doubles a byte of 255, so a width of
  // 255 does not look like a command.
  const char size[4] = {static_cast<char>(columns >> 8), static_cast<char>(columns),
                        static_cast<char>(rows >> 8), static_cast<char>(rows)};
  telnet_begin_sb(telnet, TELNET_TELOPT_NAWS);
  telnet_send(telnet, size, sizeof size);
  telnet_finish_sb(telnet);
}

void TelnetCaller::State::WriteQueued() {
  // With the connection gone, what is sent goes nowhere.
  if (socket < 0 || writeFailed) outgoing.clear();
  while (!outgoing.empty()) {
    // Without MSG_NOSIGNAL a write to a closed connection would raise SIGPIPE and end the test
    // process.
    const ssize_t w = send(socket, outgoing.data(), outgoing.size(), MSG_NOSIGNAL);
    if (w > 0) {
      outgoing.erase(0, static_cast<std::size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) return;
    writeFailed = true;  // the program is gone
    outgoing.clear();
  }
}

TelnetCaller::TelnetCaller() : s_(std::make_unique<State>()) {}

TelnetCaller::~TelnetCaller() {
  if (s_->pid > 0 && !s_->reaped) {
    kill(s_->pid, SIGKILL);
    int ws = 0;
    waitpid(s_->pid, &ws, 0);
  }
  for (int fd : {s_->socket, s_->errorPipe}) {
    if (fd >= 0) close(fd);
  }
}

bool TelnetCaller::Connect(int socket, const CallerProfile& profile) {
  State& st = *s_;
  st.profile = profile;
  st.socket = socket;
  // WriteQueued and Pump count on EAGAIN in place of waiting. The caller owns the socket from here
  // on and closes it in HangUp or its destructor.
  fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);

  ScreenOptions screen;
  screen.rows = profile.rows;
  screen.columns = profile.columns;
  if (profile.cp437) {
    screen.palette = VgaPalette();
    screen.boldIsBright = true;
  }
  Reset(screen);
  SetAnswerSink(
      [&st](std::string_view answer) { telnet_send(st.telnet, answer.data(), answer.size()); });
  st.terminal = std::make_unique<CallerTerminal>(
      *this, profile.cp437, profile.answers,
      [&st](std::string_view answer) { telnet_send(st.telnet, answer.data(), answer.size()); });

  const auto will = [](bool yes) {
    return static_cast<unsigned char>(yes ? TELNET_WILL : TELNET_WONT);
  };
  const auto doIt = [](bool yes) {
    return static_cast<unsigned char>(yes ? TELNET_DO : TELNET_DONT);
  };
  // Each entry holds the option, the answer for the caller's own side and the one for the
  // program's. The caller never agrees to echo, nor lets the program give a terminal type or a
  // size of its own.
  st.telopts = {{
      {TELNET_TELOPT_BINARY, will(profile.binary), doIt(profile.binary)},
      {TELNET_TELOPT_SGA, will(profile.agreesToEchoAndSga), doIt(profile.agreesToEchoAndSga)},
      {TELNET_TELOPT_ECHO, TELNET_WONT, doIt(profile.agreesToEchoAndSga)},
      {TELNET_TELOPT_TTYPE, will(profile.terminalType != nullptr), TELNET_DONT},
      {TELNET_TELOPT_NAWS, will(profile.sendsSize), TELNET_DONT},
      {-1, 0, 0},
  }};
  st.telnet = telnet_init(st.telopts.data(), OnTelnetEvent, 0, &st);
  if (st.telnet == nullptr) return false;
  if (profile.opensNegotiation) {
    telnet_negotiate(st.telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(st.telnet, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(st.telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(st.telnet, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(st.telnet, TELNET_DO, TELNET_TELOPT_ECHO);
  }
  st.WriteQueued();
  return true;
}

bool TelnetCaller::Spawn(const std::string& program, const DoorOptions& options,
                         const CallerProfile& profile) {
  int pair[2] = {-1, -1}, err[2] = {-1, -1};
  // Close-on-exec keeps the caller's end out of the program, where a copy would hide a hang-up.
  // The copies dup2 puts on 0, 1 and 2 stay open over the exec.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) return false;

  // Built before the fork, so the child need not allocate for it: another thread could hold the
  // allocator's lock at that moment.
  ChildCommand command = MakeChildCommand(program, options.args, {}, options.env);

  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // As inetd leaves it: its own session without a terminal, the connection on 0 and 1.
    setsid();
    dup2(pair[1], 0);
    dup2(pair[1], 1);
    dup2(err[1], 2);
    ExecChild(command, options.workingDirectory);
  }
  // While the parent held these ends, the program's exit would not show as end of file on the
  // socket or the error pipe.
  close(pair[1]);
  close(err[1]);
  s_->pid = pid;
  s_->errorPipe = err[0];
  fcntl(err[0], F_SETFL, fcntl(err[0], F_GETFL) | O_NONBLOCK);
  return Connect(pair[0], profile);
}

pid_t TelnetCaller::Pid() const {
  return s_->pid;
}

const CallerProfile& TelnetCaller::Profile() const {
  return s_->profile;
}

// Enter goes as one CR once the program has agreed to the caller's BINARY, and as the profile's
// bytes until then, so the result depends on what Pump has already read.
void TelnetCaller::Type(std::string_view keys) {
  const State& st = *s_;
  SendData(
      CallerKeys(keys, st.profile.keys, st.sendsBinary ? "\r" : st.profile.enterWithoutBinary));
}

void TelnetCaller::SendData(std::string_view bytes) {
  if (s_->telnet) telnet_send(s_->telnet, bytes.data(), bytes.size());
  s_->WriteQueued();
}

void TelnetCaller::SendRaw(std::string_view bytes) {
  s_->outgoing.append(bytes);
  s_->WriteQueued();
}

void TelnetCaller::SendSize(int columns, int rows) {
  s_->SendSize(columns, rows);
  s_->WriteQueued();
}

void TelnetCaller::SendTerminalType(std::string_view name) {
  const std::string terminated(name);
  telnet_ttype_is(s_->telnet, terminated.c_str());
  s_->WriteQueued();
}

void TelnetCaller::AnswerTerminalTypeWith(std::string name) {
  s_->terminalTypeAnswer = std::move(name);
}

void TelnetCaller::Resize(int rows, int columns) {
  // Stored so that a DO NAWS arriving later sends the new size. Rows come first here, but columns
  // come first in SendSize.
  s_->profile.rows = rows;
  s_->profile.columns = columns;
  ScreenEmulator::Resize(rows, columns);
  if (s_->sizeAgreed) SendSize(columns, rows);
}

void TelnetCaller::HangUp() {
  // Gives queued bytes up to two seconds to leave before the close. A spawned program is not
  // killed here and can still be waited for.
  Flush(2000);
  if (s_->socket >= 0) {
    close(s_->socket);
    s_->socket = -1;
  }
}

bool TelnetCaller::Flush(int timeoutMs) {
  State& st = *s_;
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    st.WriteQueued();
    if (st.outgoing.empty()) return true;
    const long left = MsUntil(until);
    if (left <= 0 || st.socket < 0 || st.writeFailed) return false;
    pollfd p{st.socket, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(std::min<long>(left, 100)));
  }
}

std::size_t TelnetCaller::QueuedBytes() const {
  return s_->outgoing.size();
}

// Returns true when bytes came from the socket; error output or writing alone does not count. It
// waits up to the limit for the first bytes, then polls with a wait of 0 until nothing more is
// ready.
bool TelnetCaller::Pump(int timeoutMs) {
  State& st = *s_;
  st.LookAtMemory();
  bool any = false;
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const long left = std::max<long>(MsUntil(until), 0);
    const bool readSocket = st.socket >= 0 && !st.peerClosed;
    const bool writeSocket = st.socket >= 0 && !st.outgoing.empty() && !st.writeFailed;
    pollfd fds[2] = {{-1, 0, 0}, {st.errorPipe, POLLIN, 0}};
    if (readSocket || writeSocket) {
      fds[0].fd = st.socket;
      fds[0].events = static_cast<short>((readSocket ? POLLIN : 0) | (writeSocket ? POLLOUT : 0));
    }
    const long wait = any ? 0 : left;
    const int n = poll(fds, 2, static_cast<int>(wait));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    bool got = false;
    if (readSocket && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[65536];
      const ssize_t r = recv(st.socket, buf, sizeof buf, 0);
      if (r > 0) {
        got = true;
        const std::string_view bytes(buf, static_cast<std::size_t>(r));
        st.ScanNegotiation(bytes);
        telnet_recv(st.telnet, bytes.data(), bytes.size());
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The descriptor stays open; the flag stops the loop from polling it for input, where end
        // of file would be ready at once every time.
        st.peerClosed = true;
      }
    }
    if (fds[0].revents & POLLOUT) st.WriteQueued();
    st.WriteQueued();  // the answers to what was just read
    if (fds[1].revents) st.ReadErrorOutput();
    if (got) {
      any = true;
      continue;
    }
    if (MsUntil(until) <= 0) return any;
  }
}

bool TelnetCaller::WaitForExit(int timeoutMs, ExitStatus* status) {
  State& st = *s_;
  bool done = false;
  if (st.pid > 0) {
    done = WaitUntil([&] { return st.Reap(); }, timeoutMs);
    if (done) {
      // Output written just before the exit may still be in the socket, so this reads until 20 ms
      // pass with none.
      while (Pump(20)) {
      }
    }
  } else {
    // A bare connection has no process to reap, so the hang-up stands for the end and the exit
    // status keeps its defaults.
    done = WaitUntil([&] { return st.peerClosed; }, timeoutMs);
  }
  st.ReadErrorOutput();
  if (status) *status = st.exitStatus;
  return done;
}

bool TelnetCaller::WaitForExitUnread(int timeoutMs, ExitStatus* status) {
  State& st = *s_;
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool done = false;
  // Reaps before looking at the clock, so a limit of 0 still makes one check. Error output is read
  // all the same, or the program could get stuck on a full pipe; only the socket is left alone.
  while (!(done = st.Reap()) && MsUntil(until) > 0) {
    st.ReadErrorOutput();
    st.LookAtMemory();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  st.ReadErrorOutput();
  if (status) *status = st.exitStatus;
  return done;
}

bool TelnetCaller::HungUpByProgram() const {
  return s_->peerClosed;
}

bool TelnetCaller::ProgramSent(std::uint8_t command, std::uint8_t option) const {
  // Other commands would give an index outside the 1024 bits, where test throws.
  if (command < TELNET_WILL || command > TELNET_DONT) return false;
  return s_->sent.test(static_cast<std::size_t>(command - TELNET_WILL) * 256 + option);
}

int TelnetCaller::TerminalTypeRequests() const {
  return s_->terminalTypeRequests;
}

bool TelnetCaller::SendsBinary() const {
  return s_->sendsBinary;
}

const std::vector<std::string>& TelnetCaller::Faults() const {
  State& st = *s_;
  // Rebuilt on each call, so a reference kept from an earlier call shows the new contents.
  st.faults = st.telnetFaults;
  if (st.terminal) {
    st.faults.insert(st.faults.end(), st.terminal->Faults().begin(), st.terminal->Faults().end());
  }
  return st.faults;
}

bool TelnetCaller::CornerDrawnWithoutWrap() const {
  return s_->terminal && s_->terminal->CornerDrawnWithoutWrap();
}

const std::string& TelnetCaller::ErrorOutput() const {
  return s_->errorOutput;
}

ResourceUse TelnetCaller::Usage() const {
  return s_->usage;
}

long TelnetCaller::PeakResidentKbSeen() const {
  return s_->peakResidentKb;
}
