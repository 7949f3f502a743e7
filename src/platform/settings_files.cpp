// Reading a settings file, the same on both sides once it is open.
#include "platform/settings_files.h"

#include <cerrno>
#include <cstring>

#include "platform/file_handle.h"

namespace quillow {

// Per platform: fopen or _wfopen on the native path, "rb".
FileHandle open_settings_file(const std::filesystem::path& path);

SettingsFileRead read_settings_file(const std::filesystem::path& path, std::size_t max_bytes,
                                    std::string& contents, std::string& failure) {
  errno = 0;
  FileHandle file = open_settings_file(path);
  if (!file) {
    if (errno == ENOENT || errno == ENOTDIR) return SettingsFileRead::Missing;
    failure = std::strerror(errno);
    return SettingsFileRead::Failed;
  }
  // One byte beyond the cap tells a file at the cap from a larger one.
  std::string bytes(max_bytes + 1, '\0');
  const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (std::ferror(file.get())) {
    failure = std::strerror(errno);
    return SettingsFileRead::Failed;
  }
  if (read > max_bytes) {
    failure = "larger than " + std::to_string(max_bytes) + " bytes";
    return SettingsFileRead::Failed;
  }
  bytes.resize(read);
  contents = std::move(bytes);
  return SettingsFileRead::Read;
}

std::string shown_path(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace quillow
