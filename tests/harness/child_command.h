// The command line and environment of a program a test starts, ready for execve.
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
