// The texts the program shows about itself: the help banner and usage line
// (before the prompt, and for -h), the settings in use, the version.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "settings/service_settings.h"

namespace quillow {

// Title, description (naming the service's host), four information lines
// (the service in use among them) and an empty line.
std::string help_banner(const ServiceSettings& settings);
std::string usage_line();
// For -h and --help: banner, usage, where the service and the host name
// came from, and the settings files looked at.
std::string help_text(const ServiceSettings& settings,
                      const std::vector<std::filesystem::path>& settings_files);
std::string version_text();

}  // namespace quillow
