// The shared pieces of the application file tests: two answer records with the lines they give,
// reading and planting files, snapshots of a folder, a writer in a child process with its
// limits, and a fixture that runs each test in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "form/answers.h"
#include "output/application_file.h"
#include "tests/support/temp_folder.h"

namespace writer_test {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

extern const std::string Male;

// Every flag of the record, in declaration order.
std::vector<Flag*> AllFlags(ApplicantAnswers& a);

ApplicantAnswers Cleared();

// A distinct value in every text field and every flag set to 1.
ApplicantAnswers Filled();

// The lines each record gives, in order.
extern const Lines ClearedLines;
extern const Lines FilledLines;

std::string Joined(const Lines& lines);
std::string ReadFile(const fs::path& path);
std::string ReadAppFile();
void WriteFile(const fs::path& path, const std::string& text);

// The file of an earlier run, there before the writer starts.
extern const std::string PreviousApplication;
void WritePreviousApplication();

// The names in a folder, sorted.
std::vector<std::string> Entries(const fs::path& folder);

// Everything under a folder, links not followed: each entry's path, kind, mode and owner, and
// a file's content or a link's target. Two equal snapshots mean nothing was touched.
std::vector<std::string> Snapshot(const fs::path& root);

// Runs the writer in a child process, after prepare() has set up the child's limits.
FileWriteStatus WriteInChild(const ApplicantAnswers& answers, const std::function<void()>& prepare);

void NoChildSetUp();

// An unprivileged user, even when the tests run as root.
constexpr uid_t Nobody = 65534;
constexpr uid_t SomeoneElse = 65533;

void DropPrivileges();

// The next descriptor the child would get is already over its limit.
void ExhaustDescriptors();

// No file of the child may grow beyond the limit; a write past it fails with EFBIG (or is cut
// short) instead of ending the child with SIGXFSZ.
void LimitFileSize(rlim_t bytes);

// Test cases show as their names in failure messages.
template <typename Case>
requires requires(const Case& c) {
  c.name;
}
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

inline const auto CaseName = [](const auto& info) { return std::string(info.param.name); };

// The writer runs in "folder", the current directory; "elsewhere" beside it stands for any
// other place on the disk.
class ApplicationFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.Path();
    ASSERT_FALSE(root.empty());
    folder = root / "folder";
    elsewhere = root / "elsewhere";
    fs::create_directory(folder);
    fs::create_directory(elsewhere);
    home = fs::current_path();
    fs::current_path(folder);
  }
  void TearDown() override { fs::current_path(home); }
  TempFolder temp{"halcyon-writer"};
  fs::path root;
  fs::path folder;
  fs::path elsewhere;
  fs::path home;
};

}  // namespace writer_test
