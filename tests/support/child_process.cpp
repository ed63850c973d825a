/*
 * Prepares a program's arguments and environment and, in the forked child, turns the process into
 * that program. MakeChildCommand does all the allocating, so ExecChild makes only calls that are
 * allowed between fork and execve.
 */
#include "tests/support/child_process.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

ChildCommand MakeChildCommand(const std::string& program, const std::vector<std::string>& args,
                              std::vector<std::string> base,
                              const std::vector<std::string>& changes) {
  ChildCommand c;
  c.envStore = std::move(base);
  for (const char* keep : {"PATH", "HOME", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) c.envStore.push_back(std::string(keep) + "=" + v);
  }
  for (const std::string& change : changes) {
    // Without '=' the whole change is the name, so "LANG" only removes and "LANG=C" removes, then
    // adds.
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(c.envStore,
                  [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    if (change.find('=') != std::string::npos) c.envStore.push_back(change);
  }
  c.argStore = {program};
  c.argStore.insert(c.argStore.end(), args.begin(), args.end());
  // The pointers lead into the stores, so they are taken once both are complete. Moving the struct
  // keeps them valid; a copy's would still point into the original.
  for (std::string& e : c.envStore) c.envp.push_back(e.data());
  c.envp.push_back(nullptr);
  for (std::string& a : c.argStore) c.argv.push_back(a.data());
  c.argv.push_back(nullptr);
  return c;
}

void ExecChild(const ChildCommand& command, const std::string& workingDirectory) {
  // Ignored signals and the signal mask outlive execve, so both are reset here. SIGKILL and
  // SIGSTOP refuse the change, which does not matter.
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(127);
  execve(command.argv[0], command.argv.data(), command.envp.data());
  _exit(127);
}
