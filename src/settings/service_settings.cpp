/*
 * Picks one service by precedence and builds the client's connection and display texts from it.
 * resolve_service_settings takes the URL from the service variable or else from
 * settings_from_files, which walks the files in order and ends at built_in; the host variable, if
 * set, then replaces the host name alone. Gathering the environment and the file paths is kept
 * apart in this_process_settings_inputs, so the resolving works on a plain struct.
 */
#include "settings/service_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/settings_files.h"
#include "quillow_settings.h"
#include "settings/ini_reader.h"
#include "settings/service_url.h"

namespace quillow {
namespace {

constexpr char kServiceVariable[] = "QUILLOW_SERVICE";
constexpr char kHostVariable[] = "QUILLOW_SERVICE_HOST";
constexpr char kBuiltIn[] = "内置默认值";

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

std::string lower_case(std::string text) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values other
  // than EOF, which the bytes of UTF-8 text can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char byte) { return static_cast<char>(std::tolower(byte)); });
  return text;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// What one file says: nothing (no url), or a URL with its own host name.
struct FileSettings {
  std::optional<ServiceUrl> url;
  std::optional<std::string> host;
};

// False with `error` naming the line.
bool interpret_file(const std::string& text, const std::string& name, FileSettings& found,
                    std::string& error) {
  std::vector<IniItem> items;
  IniError ini_error;
  const auto fail_at = [&](int line, const std::string& reason) {
    error = name + (line > 0 ? " 第 " + std::to_string(line) + " 行" : "") + ": " + reason;
    return false;
  };
  if (!read_ini(text, items, ini_error)) return fail_at(ini_error.line, ini_error.reason);

  int host_line = 0;
  for (const IniItem& item : items) {
    // A header of another section fails at the header itself, so an entry that fails here can only
    // stand above the first header, with "" as its section; hence the message that names its key.
    if (lower_case(item.section) != "service") {
      return fail_at(item.line, item.is_section ? "未知的节 [" + item.section + "], 应为 [service]"
                                                : quoted(item.key) + " 不在 [service] 节中");
    }
    if (item.is_section) continue;
    const std::string key = lower_case(item.key);
    if (key == "url") {
      if (found.url) return fail_at(item.line, "重复的 url");
      ServiceUrl url;
      if (std::string why = parse_service_url(item.value, url); !why.empty())
        return fail_at(item.line, "无效的服务地址 " + quoted(item.value) + ": " + why);
      found.url = url;
    } else if (key == "host") {
      if (found.host) return fail_at(item.line, "重复的 host");
      if (std::string why = check_service_host(item.value); !why.empty())
        return fail_at(item.line, "无效的主机名 " + quoted(item.value) + ": " + why);
      found.host = item.value;
      // Kept for the check after the loop: host may stand above url, so a missing url is known
      // only once every line has been seen.
      host_line = item.line;
    } else {
      return fail_at(item.line, "未知的键 " + quoted(item.key) + ", 应为 url 或 host");
    }
  }
  // Without its URL the name would silently not apply: say so.
  if (found.host && !found.url) return fail_at(host_line, "host 需要同一文件中的 url");
  return true;
}

// Port 80 is left out as HTTP's default: the host "icons" stays "icons" on port 80 and becomes
// "icons:8080" on port 8080.
std::string with_port(const std::string& host, std::uint16_t port) {
  return port == kHttpPort ? host : host + ":" + std::to_string(port);
}

// The texts differ most for an IPv6 literal: host "[::1]" with port 80 gives the address "::1",
// the host_field "[::1]" and the shown text "[::1]:80". With port 8080, host_field and shown are
// both "[::1]:8080".
ServiceSettings from_url(const ServiceUrl& url, const std::string& source) {
  ServiceSettings settings;
  settings.address = connect_address(url.host);
  settings.port = std::to_string(url.port);
  settings.host_field = with_port(url.host, url.port);
  settings.shown = url.host + ":" + settings.port;
  settings.service_source = source;
  settings.host_source = "服务地址";
  return settings;
}

ServiceSettings built_in() {
  ServiceSettings settings;
  settings.address = kServiceAddress;
  settings.port = kServicePort;
  // Taken as compiled in: unlike in from_url, no port is added to it.
  settings.host_field = kServiceHost;
  settings.shown = std::string(kServiceAddress) + ":" + kServicePort;
  settings.service_source = kBuiltIn;
  settings.host_source = kBuiltIn;
  return settings;
}

// The first file that names a URL, or the compiled-in values.
bool settings_from_files(const std::vector<std::filesystem::path>& files, ServiceSettings& settings,
                         std::string& error) {
  for (const std::filesystem::path& path : files) {
    const std::string name = shown_path(path);
    std::string text, failure;
    switch (read_settings_file(path, kMaxIniBytes, text, failure)) {
      // The continue belongs to the for loop and moves on to the next file, while the break below
      // leaves only the switch and goes on to interpret the text.
      case SettingsFileRead::Missing:
        continue;
      // An unreadable file ends the search. Passing over it would quietly give the client a lower
      // source than the one the user set up.
      case SettingsFileRead::Failed:
        error = name + ": 无法读取 (" + failure + ")";
        return false;
      case SettingsFileRead::Read:
        break;
    }
    FileSettings found;
    if (!interpret_file(text, name, found, error)) return false;
    // A file may be valid and still name no URL, for instance when it is empty or all comments. No
    // host is lost by moving on, as interpret_file refuses a host without a url.
    if (!found.url) continue;
    settings = from_url(*found.url, "文件 " + name);
    if (found.host) {
      settings.host_field = with_port(*found.host, found.url->port);
      settings.host_source = "文件 " + name;
    }
    return true;
  }
  settings = built_in();
  return true;
}

}  // namespace

SettingsInputs this_process_settings_inputs() {
  SettingsInputs inputs;
  inputs.service_variable = variable(kServiceVariable);
  inputs.host_variable = variable(kHostVariable);
  // The order is the precedence, since settings_from_files stops at the first file with a URL. A
  // function that gives no path adds nothing to the list.
  for (const auto& file : {user_settings_file(), machine_settings_file()}) {
    if (file) inputs.files.push_back(*file);
  }
  return inputs;
}

bool resolve_service_settings(const SettingsInputs& inputs, ServiceSettings& settings,
                              std::string& error) {
  const auto is_set = [](const std::optional<std::string>& value) {
    return value && !value->empty();
  };
  // Checked before a URL is looked for, so a bad host name is reported first, even if the service
  // variable or a file is bad too.
  if (is_set(inputs.host_variable)) {
    if (std::string why = check_service_host(*inputs.host_variable); !why.empty()) {
      error = std::string("环境变量 ") + kHostVariable + ": 无效的主机名 " +
              quoted(*inputs.host_variable) + ": " + why;
      return false;
    }
  }
  ServiceSettings chosen;
  if (is_set(inputs.service_variable)) {
    ServiceUrl url;
    if (std::string why = parse_service_url(*inputs.service_variable, url); !why.empty()) {
      error = std::string("环境变量 ") + kServiceVariable + ": 无效的服务地址 " +
              quoted(*inputs.service_variable) + ": " + why;
      return false;
    }
    chosen = from_url(url, std::string("环境变量 ") + kServiceVariable);
  } else if (!settings_from_files(inputs.files, chosen, error)) {
    return false;
  }
  if (is_set(inputs.host_variable)) {
    // The compiled-in port text is read as the connection reads it: atoi,
    // narrowed to 16 bits.
    const auto port = static_cast<std::uint16_t>(std::atoi(chosen.port.c_str()));
    // Replaces a host name that came from a file as well; the address to connect to is left alone.
    chosen.host_field = with_port(*inputs.host_variable, port);
    chosen.host_source = std::string("环境变量 ") + kHostVariable;
  }
  // The caller's settings are written only here, after the last check, so a failure leaves them as
  // they were.
  settings = std::move(chosen);
  return true;
}

}  // namespace quillow
