// A folder of a test's own under the system's temporary folder, removed with everything in it
// when the object goes, even where a test took its permissions away.
#pragma once

#include <filesystem>
#include <string_view>

class TempFolder {
 public:
  // Makes <temp>/<prefix>-XXXXXX with mode 0700; Path() is empty when that failed.
  explicit TempFolder(std::string_view prefix = "halcyon-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};
