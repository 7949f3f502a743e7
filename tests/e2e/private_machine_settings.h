// The machine's settings file (/etc/quillow/quillow.ini) as the tests'
// own: after entering the private network, the test process gives itself a
// private mount namespace in which /etc is an overlay whose changes live in
// memory. The client reads the real path, and nothing the tests write there
// reaches the machine; a file the machine has there is hidden.
#pragma once

#include <filesystem>
#include <string>

namespace quillow::testing {

// Call after enter_private_network, while single-threaded. Empty on
// success, else why not (the machine-file tests then skip).
std::string make_machine_settings_private();
extern std::string machine_settings_failure;

inline const std::filesystem::path kMachineSettingsFile = "/etc/quillow/quillow.ini";

}  // namespace quillow::testing
