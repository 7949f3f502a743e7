// POSIX places of the settings files (the XDG base directory rules).
#include <cstdlib>

#include "platform/file_handle.h"
#include "platform/settings_files.h"

namespace quillow {

FileHandle open_settings_file(const std::filesystem::path& path) {
  return FileHandle(std::fopen(path.c_str(), "rb"));
}

std::optional<std::filesystem::path> user_settings_file() {
  // A relative XDG_CONFIG_HOME is to be ignored, as if it were unset.
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && config_home[0] == '/')
    return std::filesystem::path(config_home) / "quillow" / "quillow.ini";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return std::nullopt;
  return std::filesystem::path(home) / ".config" / "quillow" / "quillow.ini";
}

std::optional<std::filesystem::path> machine_settings_file() {
  return std::filesystem::path("/etc/quillow/quillow.ini");
}

}  // namespace quillow
