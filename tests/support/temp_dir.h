// A scoped temporary directory for one test: created on construction,
// removed with everything in it on destruction.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillow::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return root; }
  // Writes a file below the directory (creating subdirectories) and returns its path.
  std::filesystem::path write_file(const std::string& relative, std::string_view bytes) const;
  // The whole content of a file, or an empty text when it cannot be read.
  static std::string read_file(const std::filesystem::path& file);

 private:
  std::filesystem::path root;
};

}  // namespace quillow::testing
