// The client's settings files on this platform and reading one of them whole.
// POSIX: the user's file is $XDG_CONFIG_HOME/quillow/quillow.ini (by default
// ~/.config/quillow/quillow.ini), the machine's /etc/quillow/quillow.ini.
// Windows: the user's is %APPDATA%\Quillow\quillow.ini, the program's is
// quillow.ini beside quillow.exe, so a folder or ZIP can carry its service.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quillow {

// None when the place cannot be known (no HOME, no APPDATA).
std::optional<std::filesystem::path> user_settings_file();
std::optional<std::filesystem::path> machine_settings_file();

enum class SettingsFileRead { Read, Missing, Failed };

// Missing when there is no such file (nor folder on its way); Failed with
// `failure` (the system's reason) when it exists but cannot be read whole,
// or holds more than `max_bytes`.
SettingsFileRead read_settings_file(const std::filesystem::path& path, std::size_t max_bytes,
                                    std::string& contents, std::string& failure);

// The path as UTF-8, for messages.
std::string shown_path(const std::filesystem::path& path);

}  // namespace quillow
