// Windows files behind whole_file.h, through C streams: one read of the
// size the end of the file gives, and a stream opened "wb" (create or
// truncate) written in one call.
#include <cstdio>
#include <utility>

#include "platform/file_handle.h"
#include "platform/whole_file.h"

namespace quillow {

bool read_whole_file(const std::string& name, std::size_t largest_size, std::vector<char>& bytes) {
  FileHandle file(std::fopen(name.c_str(), "rb"));
  if (file == nullptr || std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long file_size = std::ftell(file.get());
  if (file_size <= 0 || static_cast<unsigned long>(file_size) > largest_size) return false;
  std::vector<char> read_bytes(static_cast<std::size_t>(file_size));
  if (std::fseek(file.get(), 0, SEEK_SET) != 0 ||
      std::fread(read_bytes.data(), 1, read_bytes.size(), file.get()) != read_bytes.size())
    return false;
  bytes = std::move(read_bytes);
  return true;
}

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
