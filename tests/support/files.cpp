// Temporary directories and file reading for tests.
#include "tests/support/files.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace testing_support {

// Gives a test a scratch directory that lives as long as its TempDir, and helpers to read a file
// and find a program. If the directory cannot be made, path_ stays empty and the destructor
// returns at once.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kalorix-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
  namespace fs = std::filesystem;
  if (path_.empty()) return;
  // Tests leave read-only directories behind; their entries can go only once they are writable.
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  // Each directory gets its owner rights before the increment descends into it. Symbolic links are
  // passed over, because changing permissions through one would alter its target, perhaps outside
  // this tree.
  for (fs::recursive_directory_iterator it(path_, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream out(File(name), std::ios::binary);
  out << content;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string file = dir + "/" + name;
    // Empty PATH entries are skipped; otherwise the name would be looked up in the root directory.
    if (!dir.empty() && access(file.c_str(), X_OK) == 0) return file;
  }
  return "";
}

}  // namespace testing_support
