// Host files in tests: a fresh temporary directory that goes with its holder, and the bytes
// of a file. No test framework needed, so benchmarks and fuzz targets use them too.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// A fresh temporary directory, removed by the destructor (read-only entries in it too).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The whole of a host file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// The first program of that name on the PATH; "" when there is none (a tool a test needs).
std::string OnPath(const std::string& name);

}  // namespace testing_support
