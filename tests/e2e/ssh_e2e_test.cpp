// The form over SSH: Debian's sshd with a temporary host key and the shipped example
// configuration (packaging/examples/sshd/halcyon.conf) logs the account "apply" in without a
// password and forces the program with a spool folder; the ssh client runs in the
// pseudo-terminal harness, where a whole application is typed through it, by one caller and by
// two at once.
//
// The server listens on a loopback port of the test's own (port 0) and starts `sshd -i` for each
// connection, as inetd does. Each sshd runs in a private mount namespace whose /etc/passwd and
// /etc/shadow are copies with the account added, so the machine's own accounts are never
// touched. That takes root, as does a session with a pseudo-terminal (an sshd run by another
// user aborts it): the tests are skipped without root, or where no mount namespace may be made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/application_checks.h"
#include "tests/e2e/application_run.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* Sshd = "/usr/sbin/sshd";
constexpr const char* SshClient = "/usr/bin/ssh";
constexpr const char* Account = "apply";
constexpr int StartTimeoutMs = 30000;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Replaces every `from` in `text` with `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A user id no account of the machine has.
uid_t FreeUserId() {
  uid_t uid = 4900;
  while (getpwuid(uid) != nullptr) ++uid;
  return uid;
}

// The processes below `root`, itself included.
std::vector<pid_t> ProcessTree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadText(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parents.emplace_back(std::stoi(name), parent);
  }
  std::vector<pid_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// A "Name:  N kB" line of a /proc status or smaps_rollup file.
long KbField(const std::string& text, const std::string& name) {
  const std::size_t at = text.find("\n" + name + ":");
  if (at == std::string::npos) return 0;
  return std::atol(text.c_str() + at + name.size() + 2);
}

struct TreeMemory {
  int processes = 0;
  long pssKb = 0;  // shared pages counted once over every process of the machine
  long rssKb = 0;
  long programPssKb = 0;  // the program's own share
  std::string names;      // the processes' names
};

TreeMemory MemoryOf(pid_t root) {
  TreeMemory m;
  for (pid_t pid : ProcessTree(root)) {
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    const std::string rollup = "\n" + ReadText(proc / "smaps_rollup");
    const std::string command = ReadText(proc / "comm");
    ++m.processes;
    m.names += (m.names.empty() ? "" : " ") + command.substr(0, command.find('\n'));
    m.pssKb += KbField(rollup, "Pss");
    m.rssKb += KbField(rollup, "Rss");
    if (command.starts_with("halcyon")) m.programPssKb += KbField(rollup, "Pss");
  }
  return m;
}

// Debian's sshd behind a loopback listener of our own: one `sshd -i` per connection, each in a
// private mount namespace with the account added.
class SshServer {
 public:
  ~SshServer() { Stop(); }

  // Makes the host key, the account's files and the configuration in `dir` and starts
  // listening. `why` says what failed.
  bool Start(const fs::path& dir, const fs::path& spool, const fs::path& home, std::string& why) {
    dir_ = dir;
    const fs::path key = dir / "host_key";
    const std::string keygen = "ssh-keygen -q -t ed25519 -N '' -C halcyon-test -f '" +
                               key.string() + "' </dev/null >/dev/null 2>&1";
    if (std::system(keygen.c_str()) != 0) {
      why = "ssh-keygen failed";
      return false;
    }
    hostPublicKey_ = ReadText(dir / "host_key.pub");

    // The account: a login shell (the forced command runs through it) and an empty password.
    const uid_t uid = FreeUserId();
    WriteText(dir / "passwd", ReadText("/etc/passwd") + Account + ":x:" + std::to_string(uid) +
                                  ":65534::" + home.string() + ":/bin/sh\n");
    WriteText(dir / "shadow", ReadText("/etc/shadow") + Account + "::20000:0:99999:7:::\n");
    fs::permissions(dir / "shadow", fs::perms::owner_read | fs::perms::owner_write);
    for (const fs::path& folder : {spool, home}) {
      if (chown(folder.c_str(), uid, 65534) != 0) {
        why = "cannot give " + folder.string() + " to the account";
        return false;
      }
    }
    // The shipped block, with the program and the spool of this run.
    const std::string example =
        ReadText(fs::path(HALCYON_SOURCE_DIR) / "packaging/examples/sshd/halcyon.conf");
    if (example.find("Match User apply") == std::string::npos) {
      why = "the example configuration has no Match block for apply";
      return false;
    }
    std::string block = Replaced(example, "/usr/bin/halcyon", HALCYON_PROGRAM);
    block = Replaced(block, "/var/spool/halcyon-ssh", spool.string());
    WriteText(dir / "sshd_config", "HostKey " + key.string() +
                                       "\n"
                                       "PidFile none\n"
                                       "UsePAM yes\n"
                                       "LogLevel VERBOSE\n"
                                       "Subsystem sftp /usr/lib/openssh/sftp-server\n" +
                                       block);
    // The configuration as sshd reads it, in a namespace of its own for its /run/sshd.
    const std::string check =
        "unshare -m sh -c 'mount -t tmpfs tmpfs /run && mkdir /run/sshd && exec " +
        std::string(Sshd) + " -t -f \"$0\"' '" + (dir / "sshd_config").string() + "' >'" +
        (dir / "check.log").string() + "' 2>&1";
    if (std::system(check.c_str()) != 0) {
      why = "sshd -t: " + ReadText(dir / "check.log");
      return false;
    }

    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(stop_, O_CLOEXEC) != 0) {
      why = "cannot listen on the loopback";
      return false;
    }
    port_ = ntohs(address.sin_port);
    WriteText(dir / "known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + hostPublicKey_);
    accepter_ = std::thread([this] { AcceptLoop(); });
    return true;
  }

  void Stop() {
    if (accepter_.joinable()) {
      const char byte = 0;
      [[maybe_unused]] const ssize_t written = write(stop_[1], &byte, 1);
      accepter_.join();
    }
    std::lock_guard lock(mutex_);
    for (pid_t pid : children_) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    children_.clear();
    for (int fd : {listener_, stop_[0], stop_[1]}) {
      if (fd >= 0) close(fd);
    }
    listener_ = stop_[0] = stop_[1] = -1;
  }

  int Port() const { return port_; }
  // The sshd started for each connection so far.
  std::vector<pid_t> Children() {
    std::lock_guard lock(mutex_);
    return children_;
  }
  std::string Log() const { return ReadText(dir_ / "sshd.log"); }

  // The ssh client's arguments for a login as the account, with the host key known and every
  // way of authenticating but "none" off: the login must need nothing at all.
  // `more` options come before the destination, `command` after it.
  std::vector<std::string> ClientArgs(const std::vector<std::string>& more,
                                      const std::vector<std::string>& command) const {
    std::vector<std::string> args = {"-F", "/dev/null",
                                     "-p", std::to_string(port_),
                                     "-o", "UserKnownHostsFile=" + (dir_ / "known_hosts").string(),
                                     "-o", "GlobalKnownHostsFile=/dev/null",
                                     "-o", "StrictHostKeyChecking=yes",
                                     "-o", "BatchMode=yes",
                                     "-o", "PubkeyAuthentication=no",
                                     "-o", "PasswordAuthentication=no",
                                     "-o", "KbdInteractiveAuthentication=no",
                                     "-o", "LogLevel=ERROR"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(std::string(Account) + "@127.0.0.1");
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }

 private:
  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      const pid_t pid = StartSshd(connection);
      close(connection);
      if (pid > 0) {
        std::lock_guard lock(mutex_);
        children_.push_back(pid);
      }
    }
  }

  // Everything the child needs is made before fork: after it only system calls.
  pid_t StartSshd(int connection) {
    const std::string passwd = (dir_ / "passwd").string(), shadow = (dir_ / "shadow").string();
    const std::string config = (dir_ / "sshd_config").string(), log = (dir_ / "sshd.log").string();
    const std::string empty = (dir_ / "empty-log").string();
    WriteText(empty, "");
    const char* const argv[] = {Sshd, "-i", "-e", "-f", config.c_str(), nullptr};
    const char* const envp[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The account's files over the machine's, the login records kept out of the machine's own,
    // a /run of our own for sshd's privilege separation folder.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        mount(shadow.c_str(), "/etc/shadow", nullptr, MS_BIND, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || mkdir("/run/sshd", 0755) != 0) {
      _exit(126);
    }
    for (const char* record : {"/var/log/wtmp", "/var/log/btmp", "/var/log/lastlog"}) {
      if (access(record, F_OK) == 0) mount(empty.c_str(), record, nullptr, MS_BIND, nullptr);
    }
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (dup2(connection, 0) < 0 || dup2(connection, 1) < 0 || logFd < 0 || dup2(logFd, 2) < 0) {
      _exit(126);
    }
    execve(Sshd, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    _exit(127);
  }

  fs::path dir_;
  std::string hostPublicKey_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread accepter_;
  std::mutex mutex_;
  std::vector<pid_t> children_;
};

// Whether this process may make a mount namespace of its own (a container may forbid it).
bool PrivateMountsAllowed() {
  const pid_t pid = fork();
  if (pid == 0) {
    const bool made = unshare(CLONE_NEWNS) == 0 &&
                      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    _exit(made ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

class SshLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Run by another user, sshd logs only that user in, without PAM, and gives up on a session
    // with a pseudo-terminal (it cannot write the login records).
    if (geteuid() != 0) {
      GTEST_SKIP() << "sshd serves a pseudo-terminal and makes the test's account only as root";
    }
    if (access(Sshd, X_OK) != 0 || access(SshClient, X_OK) != 0) {
      GTEST_SKIP() << "openssh-server and openssh-client are not installed";
    }
    if (!PrivateMountsAllowed()) GTEST_SKIP() << "no mount namespace may be made here";
    temp.emplace("halcyon-ssh");
    dir = temp->Path();
    ASSERT_FALSE(dir.empty());
    // The account reaches its home and spool through this folder.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    for (const fs::path& folder : {spool(), home(), clientHome()}) fs::create_directory(folder);
    std::string why;
    ASSERT_TRUE(server.Start(dir, spool(), home(), why)) << why;
  }
  void TearDown() override {
    server.Stop();
    temp.reset();
  }
  fs::path spool() const { return dir / "spool"; }
  fs::path home() const { return dir / "home"; }
  fs::path clientHome() const { return dir / "client"; }

  // The caller's terminal: 80x25, as many SSH clients open, running `ssh apply@board`.
  SpawnOptions CallerOptions(const std::vector<std::string>& more = {},
                             const std::vector<std::string>& command = {}) const {
    SpawnOptions options = ApplicationOptions(clientHome().string());
    options.rows = 25;
    options.args = server.ClientArgs(more, command);
    options.env.push_back("HOME=" + clientHome().string());
    return options;
  }

  std::vector<std::string> SpoolFiles() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(spool())) {
      files.push_back(ReadBytes(entry.path()));
    }
    return files;
  }

  std::optional<TempFolder> temp;  // made once the test is known to run
  fs::path dir;
  SshServer server;
};

std::string Fixture(const char* name) {
  return ReadBytes(fs::path(E2E_FIXTURES) / name);
}

// A whole application, page I redone, typed through ssh into the forced program: every stop
// reads as on the 25-row terminal, the client ends with the program's exit code 0 and the
// spool holds the one file, byte for byte.
TEST_F(SshLogin, WholeApplicationWritesOneExactSpoolFile) {
  VtermHarness caller;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(caller.Start(SshClient, CallerOptions()));
  RunPlan plan;
  plan.deviceMenu = false;  // --no-sound
  TreeMemory memory;
  const RunRecord run = TypeWholeApplication(caller, plan, [&](RunStop stop, const WindowView& v) {
    ASSERT_TRUE(v.Window().Found()) << RunStopName(stop) << "\n" << caller.ScreenText();
    CheckStandardStop(stop, v);
    if (stop == RunStop::Page1FirstPass) {
      for (pid_t sshd : server.Children()) memory = MemoryOf(sshd);
    }
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(run.finished) << run.failure << "\n"
                            << caller.ErrorOutput() << "\nsshd:\n"
                            << server.Log();
  EXPECT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0) << caller.ErrorOutput();
  const std::vector<std::string> files = SpoolFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0] == Fixture("halcyon.app"))
      << FirstDifference(files[0], Fixture("halcyon.app"));
  EXPECT_TRUE(fs::is_empty(home())) << "the program left something in the account's home";
  EXPECT_NE(server.Log().find("Accepted none for apply"), std::string::npos) << server.Log();
  std::printf(
      "ssh caller: whole application in %.1f s; at page I %d processes, Pss %ld kB "
      "(the program %ld kB), Rss %ld kB (%s)\n",
      seconds, memory.processes, memory.pssKb, memory.programPssKb, memory.rssKb,
      memory.names.c_str());
}

// Two callers at once, each its own login and process, typing different applications: two
// files, each exact.
TEST_F(SshLogin, TwoCallersAtOnceLeaveTwoExactFiles) {
  VtermHarness first, second;
  ASSERT_TRUE(first.Start(SshClient, CallerOptions()));
  ASSERT_TRUE(second.Start(SshClient, CallerOptions()));
  const auto [firstRun, secondRun] = TypeTwoApplicationsAtOnce(first, second);
  ASSERT_TRUE(firstRun.finished) << firstRun.failure << "\n" << server.Log();
  ASSERT_TRUE(secondRun.finished) << secondRun.failure << "\n" << server.Log();
  EXPECT_EQ(firstRun.status.code, 0);
  EXPECT_EQ(secondRun.status.code, 0);
  const std::vector<std::string> files = SpoolFiles();
  EXPECT_EQ(std::multiset<std::string>(files.begin(), files.end()),
            (std::multiset<std::string>{Fixture("halcyon.app"), Fixture("second-applicant.app")}));
}

// The login gives the form and nothing else: a command or subsystem of the caller's own is not
// run (the program runs instead, as plain questions without a terminal, and ends at the end of
// its input), and a forwarding is refused.
TEST_F(SshLogin, NoCommandNoSubsystemAndNoForwarding) {
  struct Attempt {
    const char* name;
    std::vector<std::string> more;  // the client's options
    std::vector<std::string> command;
    int code;            // the client's exit code
    const char* output;  // what standard output or error holds
  };
  const Attempt attempts[] = {
      {"a command", {"-T"}, {"echo reached-a-shell"}, 1, "Handle (up to 20 characters): "},
      {"the sftp subsystem", {"-T", "-s"}, {"sftp"}, 1, "Handle (up to 20 characters): "},
      {"a remote forwarding",
       {"-N", "-o", "ExitOnForwardFailure=yes", "-R", "0:127.0.0.1:9"},
       {},
       255,
       "remote port forwarding failed"},
  };
  for (const Attempt& attempt : attempts) {
    SpawnOptions options = CallerOptions(attempt.more, attempt.command);
    options.stdinFromPipe = true;
    options.stdoutToPipe = true;
    VtermHarness caller;
    ASSERT_TRUE(caller.Start(SshClient, options)) << attempt.name;
    caller.CloseInput();
    ExitStatus status;
    ASSERT_TRUE(caller.WaitForExit(StartTimeoutMs, &status)) << attempt.name;
    EXPECT_TRUE(status.exited) << attempt.name;
    EXPECT_EQ(status.code, attempt.code) << attempt.name << "\n" << caller.ErrorOutput();
    const std::string said = caller.Output() + caller.ErrorOutput();
    EXPECT_NE(said.find(attempt.output), std::string::npos) << attempt.name << "\n" << said;
    EXPECT_EQ(said.find("reached-a-shell"), std::string::npos) << attempt.name;
  }
  EXPECT_TRUE(fs::is_empty(spool()));
}

}  // namespace
