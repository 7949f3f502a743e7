// Owner of a C stream (std::FILE*): it closes the stream when it goes. Where
// the result of the close matters (a written file is complete only once its
// close succeeds), close it explicitly with close_file.
#pragma once

#include <cstdio>
#include <memory>

namespace quillow {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// True when the stream's buffered bytes were written and it closed cleanly.
// The handle is empty afterwards either way.
[[nodiscard]] inline bool close_file(FileHandle& file) {
  return file && std::fclose(file.release()) == 0;
}

}  // namespace quillow
