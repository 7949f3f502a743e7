// The service the client talks to, chosen when it starts, highest first:
// the environment (QUILLOW_SERVICE, and QUILLOW_SERVICE_HOST for the host
// name alone), the user's settings file, the machine's (or, on Windows, the
// program's) settings file, and the values compiled in. A file's `host =`
// goes with that file's `url =`; QUILLOW_SERVICE_HOST goes with whichever
// URL is in use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillow {

struct ServiceSettings {
  std::string address;     // to connect to: IPv4 literal, host name, IPv6 literal
  std::string port;        // decimal text
  std::string host_field;  // the Host field's value; Referer is http://host_field/
  std::string shown;       // HOST:PORT as written, for the banner
  // Where the service's URL and the host name came from (UTF-8, for -h).
  std::string service_source;
  std::string host_source;
};

struct SettingsInputs {
  std::optional<std::string> service_variable;  // QUILLOW_SERVICE; empty counts as unset
  std::optional<std::string> host_variable;     // QUILLOW_SERVICE_HOST; likewise
  std::vector<std::filesystem::path> files;     // highest first; missing ones are passed over
};

// The environment and this platform's two files.
SettingsInputs this_process_settings_inputs();

// False with `error`, one line naming the source (the variable, or the file
// and its line), when a source in use is bad: a URL or host name that does
// not parse, an unknown section or key, a file that exists but cannot be
// read. Files below the source that gives the URL are not read.
bool resolve_service_settings(const SettingsInputs& inputs, ServiceSettings& settings,
                              std::string& error);

}  // namespace quillow
