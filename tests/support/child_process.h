// Starting a program a test runs: its command line and environment, ready for execve, and the
// last steps in the forked child before it becomes the program.
#pragma once

#include <string>
#include <vector>

struct ChildCommand {
  std::vector<std::string> argStore;  // the program, then its arguments
  std::vector<std::string> envStore;
  std::vector<char*> argv;  // into the stores, ended by nullptr
  std::vector<char*> envp;
};

// `base` first, then PATH, HOME, LANG and the sanitizers' options from the test's own
// environment, then `changes`: "NAME=value" replaces an entry of that name, "NAME" alone
// removes it.
ChildCommand MakeChildCommand(const std::string& program, const std::vector<std::string>& args,
                              std::vector<std::string> base,
                              const std::vector<std::string>& changes);

// In a forked child whose standard streams are in place: every signal back to its default and
// none blocked (as a shell starts a program), the working folder `workingDirectory` unless it is
// empty, then the program. Exits 127 when any step fails.
[[noreturn]] void ExecChild(const ChildCommand& command, const std::string& workingDirectory);
