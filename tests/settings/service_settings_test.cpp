/*
 * Drives resolve_service_settings from a table. Each row gives two variables and the contents of
 * two files; the test writes the files into a new folder, resolves, and compares either the
 * settings or a part of the error text. The variables are passed in as values, so the process
 * environment is not touched. The expected order is service variable, user file, machine file,
 * compiled values, while the host variable replaces just the name in the Host field.
 */
#include "settings/service_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/settings_files.h"
#include "quillow_settings.h"
#include "support/temp_dir.h"

namespace quillow {
namespace {

// A marker, not contents: on seeing it the test creates a folder under the file's name, which
// cannot be read as a file.
constexpr char kUnreadable[] = "<a folder where the file should be>";

// The Host field the compiled-in port gives a name from QUILLOW_SERVICE_HOST.
std::string with_built_in_port(const std::string& name) {
  // Port 80 is HTTP's default and is left out of the Host field: "proxy.name" stays as it is for
  // 80 but becomes "proxy.name:8080" for 8080.
  const int port = std::atoi(kServicePort);
  return port == 80 ? name : name + ":" + std::to_string(port);
}

// Rows fill these fields by position, so a new field belongs at the end, with a default, or every
// row has to change. For a variable, no value means unset and "" means set but empty.
struct SettingsCase {
  const char* name;
  std::optional<std::string> service_variable;
  std::optional<std::string> host_variable;
  std::optional<std::string> user_file;     // contents; none: no file
  std::optional<std::string> machine_file;  // likewise
  // Expected on success; `error` set: the error must hold it.
  std::string address, port, host_field, service_source;
  // Empty means the row must succeed, so a row that expects a failure needs some text here.
  std::string error = "";
};

// Has to stand above kCases, which copies it: objects in one file are initialised in the order of
// their definitions.
const std::string kBuiltInHost = kServiceHost;

const SettingsCase kCases[] = {
    {"nothing_set_keeps_the_compiled_values",
     {},
     {},
     {},
     {},
     kServiceAddress,
     kServicePort,
     kBuiltInHost,
     "内置默认值"},
    {"empty_variables_count_as_unset",
     "",
     "",
     {},
     {},
     kServiceAddress,
     kServicePort,
     kBuiltInHost,
     "内置默认值"},
    {"machine_file",
     {},
     {},
     {},
     "[service]\nurl = http://10.0.0.5:8080/\n",
     "10.0.0.5",
     "8080",
     "10.0.0.5:8080",
     "文件 machine.ini"},
    {"user_file_over_machine_file",
     {},
     {},
     "[service]\nurl = http://icons.team/\n",
     "[service]\nurl = http://10.0.0.5:8080/\n",
     "icons.team",
     "80",
     "icons.team",
     "文件 user.ini"},
    {"user_file_without_url_passes_to_the_machine_file",
     {},
     {},
     "# nothing yet\n[service]\n",
     "[service]\nurl = http://10.0.0.5:8080/\n",
     "10.0.0.5",
     "8080",
     "10.0.0.5:8080",
     "文件 machine.ini"},
    {"file_host_goes_with_its_url",
     {},
     {},
     {},
     "[service]\nhost = icons.team\nurl = http://10.0.0.5:8080/\n",
     "10.0.0.5",
     "8080",
     "icons.team:8080",
     "文件 machine.ini"},
    {"variable_over_files_which_are_not_read",
     "[::1]:8081",
     {},
     "[broken",
     kUnreadable,
     "::1",
     "8081",
     "[::1]:8081",
     "环境变量 QUILLOW_SERVICE"},
    {"host_variable_over_the_file_host",
     {},
     "proxy.name",
     {},
     "[service]\nurl = http://10.0.0.5:8080/\nhost = icons.team\n",
     "10.0.0.5",
     "8080",
     "proxy.name:8080",
     "文件 machine.ini"},
    {"host_variable_with_the_compiled_url",
     {},
     "proxy.name",
     {},
     {},
     kServiceAddress,
     kServicePort,
     with_built_in_port("proxy.name"),
     "内置默认值"},
    {"bad_service_variable",
     "http://icons.team/upload",
     {},
     {},
     {},
     "",
     "",
     "",
     "",
     "环境变量 QUILLOW_SERVICE: 无效的服务地址 \"http://icons.team/upload\""},
    {"bad_host_variable",
     "icons.team",
     "icons team",
     {},
     {},
     "",
     "",
     "",
     "",
     "环境变量 QUILLOW_SERVICE_HOST: 无效的主机名"},
    {"unknown_key_names_its_line",
     {},
     {},
     "[service]\n# port is part of the url\nport = 8080\n",
     {},
     "",
     "",
     "",
     "",
     "user.ini 第 3 行: 未知的键 \"port\""},
    {"unknown_section",
     {},
     {},
     {},
     "[server]\nurl = http://x/\n",
     "",
     "",
     "",
     "",
     "machine.ini 第 1 行: 未知的节 [server]"},
    {"entry_outside_the_section",
     {},
     {},
     "url = http://x/\n",
     {},
     "",
     "",
     "",
     "",
     "user.ini 第 1 行"},
    {"bad_url_in_a_file",
     {},
     {},
     {},
     "[service]\n\nurl = http://x:99999/\n",
     "",
     "",
     "",
     "",
     "machine.ini 第 3 行: 无效的服务地址"},
    {"host_without_url",
     {},
     {},
     "[service]\nhost = icons.team\n",
     "[service]\nurl = http://10.0.0.5/\n",
     "",
     "",
     "",
     "",
     "user.ini 第 2 行: host 需要"},
    {"repeated_key",
     {},
     {},
     "[service]\nurl = http://a/\nURL = http://b/\n",
     {},
     "",
     "",
     "",
     "",
     "user.ini 第 3 行: 重复的 url"},
    {"a_bad_user_file_stops_even_with_a_good_machine_file",
     {},
     {},
     "[service]\nurl\n",
     "[service]\nurl = http://10.0.0.5/\n",
     "",
     "",
     "",
     "",
     "user.ini 第 2 行"},
    {"unreadable_file", {}, {}, kUnreadable, {}, "", "", "", "", "user.ini: 无法读取"},
};

TEST(ServiceSettings, SourcesInPrecedenceAndTheirErrors) {
  for (const SettingsCase& row : kCases) {
    SCOPED_TRACE(row.name);
    // A new folder for each row, so no file is left over from the row before.
    testing::TempDir dir;
    SettingsInputs inputs{row.service_variable, row.host_variable, {}};
    // The user file comes first because the position in inputs.files is its precedence.
    for (const auto& [file, contents] :
         {std::pair{"user.ini", row.user_file}, std::pair{"machine.ini", row.machine_file}}) {
      const std::filesystem::path path = dir.path() / file;
      // An optional without a value equals no text, so a row without a file falls through both
      // branches and nothing is created.
      if (contents == kUnreadable) {
        std::filesystem::create_directory(path);
      } else if (contents) {
        dir.write_file(file, *contents);
      }
      // Added even when no file was made, so the resolver also has to cope with paths that do not
      // exist.
      inputs.files.push_back(path);
    }
    ServiceSettings settings;
    std::string error;
    const bool resolved = resolve_service_settings(inputs, settings, error);
    if (!row.error.empty()) {
      EXPECT_FALSE(resolved);
      EXPECT_NE(error.find(row.error), std::string::npos) << error;
      // The settings are not compared after a failure; the row leaves those fields empty.
      continue;
    }
    ASSERT_TRUE(resolved) << error;
    EXPECT_EQ(settings.address, row.address);
    EXPECT_EQ(settings.port, row.port);
    EXPECT_EQ(settings.host_field, row.host_field);
    const std::string source = row.service_source;
    // Takes the name after the space: "文件 machine.ini" gives "machine.ini". Without a space, find
    // gives npos, and npos + 1 wraps to 0, so the whole text is kept; the starts_with test below
    // then keeps it from being used as a path.
    const std::string file_name = source.substr(source.find(' ') + 1);
    // The folder differs from run to run, so a row can hold just the file's name, and the full
    // path is put together here in the form shown_path gives.
    EXPECT_TRUE(settings.service_source == source ||
                (source.starts_with("文件 ") &&
                 settings.service_source == "文件 " + shown_path(dir.path() / file_name)))
        << settings.service_source;
  }
}

}  // namespace
}  // namespace quillow
