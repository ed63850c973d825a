/*
 * Creates a uniquely named folder with mkdtemp and, when the object goes, gives the owner back
 * full access to the folders inside before removing the tree, ignoring file system errors.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view prefix) {
  std::error_code error;
  std::string pattern = (fs::temp_directory_path(error) / prefix).string() + "-XXXXXX";
  if (error) pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Folders a test made unreadable or unwritable are opened up again so that they can go.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      // Must come before the iterator moves on, since that is when it opens this folder to go into
      // it.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    if (ignored) break;
  }
  fs::remove_all(path_, ignored);
}
