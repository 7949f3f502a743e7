// Windows output files behind output_file.h: a stream opened "wb" (create or
// truncate), written in one call.
#include <cstdio>

#include "platform/file_handle.h"
#include "platform/output_file.h"

namespace quillow {

bool write_whole_file(const std::string& name, const char* data, std::size_t size) {
  FileHandle file(std::fopen(name.c_str(), "wb"));
  if (!file) return false;
  const bool written = std::fwrite(data, 1, size, file.get()) == size;
  const bool closed = close_file(file);
  if (written && closed) return true;
  std::remove(name.c_str());
  return false;
}

}  // namespace quillow
