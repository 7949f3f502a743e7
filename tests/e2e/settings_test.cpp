// The service chosen at run time, as a user chooses it: each source and its
// precedence, each kind of HOST, and the exact Host and Referer bytes the
// service then sees; what a bad setting or an unreachable service tells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "client_test_fixture.h"
#include "private_machine_settings.h"
#include "quillow_settings.h"
#include "support/service_replies.h"

namespace quillow::testing {
namespace {

const ServedImage kImage{"0", "16", "16", "32", "png"};
// Not a real icon: the fake service answers from a script, so these bytes matter only where the
// expected upload repeats them.
constexpr char kIcon[] = "icon";
// sysexits' EX_CONFIG, the status of a bad setting.
constexpr int kBadSettingStatus = 78;

// The places a settings file can be in; place() turns each into a path for the client under test,
// or into nothing where it has none.
enum class File { User, UserBelowHome, Machine };

// One way of choosing the service: the variables and files that are set, and where the client must
// then turn up with which host name.
struct SettingsRow {
  const char* name;
  std::vector<std::string> environment;
  std::vector<std::pair<File, std::string>> files;
  // Where the fake service listens; no address: none listens.
  std::string listen_address;
  std::uint16_t listen_port;
  std::string host_field;  // expected in Host, and in Referer as http://host_field/
};

// Text of a settings file. The host line is written only for a non-empty host: with "icons.team"
// the file has four lines, without it three.
std::string url_file(const std::string& url, const std::string& host = "") {
  return "# the team's service\n[service]\nurl = " + url + "\n" +
         (host.empty() ? "" : "host = " + host + "\n");
}

const SettingsRow kRows[] = {
    {"variable_ipv4_literal",
     {"QUILLOW_SERVICE=127.0.0.1:8001"},
     {},
     "127.0.0.1",
     8001,
     "127.0.0.1:8001"},
    {"variable_ipv6_literal",
     {"QUILLOW_SERVICE=http://[::1]:8081/"},
     {},
     "::1",
     8081,
     "[::1]:8081"},
    {"variable_name_looked_up",
     {"QUILLOW_SERVICE=localhost:8002"},
     {},
     "127.0.0.1",
     8002,
     "localhost:8002"},
    {"host_variable_on_port_80",
     {"QUILLOW_SERVICE=http://127.0.0.1/", "QUILLOW_SERVICE_HOST=icons.team"},
     {},
     "127.0.0.1",
     80,
     "icons.team"},
    {"user_file_with_its_host",
     {},
     {{File::User, url_file("http://127.0.0.1:8003/", "icons.team")}},
     "127.0.0.1",
     8003,
     "icons.team:8003"},
    {"user_file_below_home",
     {"XDG_CONFIG_HOME="},
     {{File::UserBelowHome, url_file("http://127.0.0.1:8004/")}},
     "127.0.0.1",
     8004,
     "127.0.0.1:8004"},
    {"machine_file",
     {},
     {{File::Machine, url_file("http://127.0.0.1:8005/")}},
     "127.0.0.1",
     8005,
     "127.0.0.1:8005"},
    {"user_file_over_machine_file",
     {},
     {{File::User, url_file("http://127.0.0.1:8006/")},
      {File::Machine, url_file("http://127.0.0.1:8007/", "machine.name")}},
     "127.0.0.1",
     8006,
     "127.0.0.1:8006"},
    {"variable_over_files_and_host_variable_over_file_host",
     {"QUILLOW_SERVICE=127.0.0.1:8008", "QUILLOW_SERVICE_HOST=proxy.name"},
     {{File::User, url_file("http://127.0.0.1:8006/", "icons.team")}},
     "127.0.0.1",
     8008,
     "proxy.name:8008"},
};

class Settings : public ClientTest {
 protected:
  // Where this row's file goes for the client under test.
  std::optional<std::filesystem::path> place(File file) {
    const bool windows = client_target() == ClientTarget::Windows;
    switch (file) {
      case File::User:
        if (windows) return client_app_data() / "Quillow" / "quillow.ini";
        // The xdg folder must be the one invocation_with names in XDG_CONFIG_HOME, or the client
        // would look elsewhere.
        return client_home() / "xdg" / "quillow" / "quillow.ini";
      case File::UserBelowHome:
        if (windows) return std::nullopt;
        return client_config_home() / "quillow" / "quillow.ini";
      case File::Machine:
        if (windows) return program_folder() / "quillow.ini";
        // Without the private /etc this path is the machine's real file, so it is not offered for
        // writing.
        if (!machine_settings_failure.empty()) return std::nullopt;
        return kMachineSettingsFile;
    }
    return std::nullopt;
  }

  // The client runs from a copy here, so the file beside it is this test's.
  std::filesystem::path program_folder() const { return program.path(); }

  // Runs the client on a.ico with the given variables. XDG_CONFIG_HOME is added unless the caller
  // sets it, even to nothing: the row user_file_below_home passes it empty so that the client
  // falls back to the folder below home, and a second entry would spoil that.
  ClientInvocation invocation_with(const std::vector<std::string>& environment) const {
    ClientInvocation how = invocation({"a.ico"});
    how.environment = environment;
    if (std::none_of(environment.begin(), environment.end(),
                     [](const std::string& v) { return v.starts_with("XDG_CONFIG_HOME="); }))
      how.environment.push_back("XDG_CONFIG_HOME=" + (client_home() / "xdg").string());
    how.program_folder = program_folder();
    return how;
  }

  TempDir program;

  // Rows share one fixture, so each starts by clearing the files of the row before. Otherwise the
  // user file of user_file_with_its_host would still be there in the machine_file row and win over
  // it. The machine's file is touched only when /etc is private.
  void remove_files() {
    std::filesystem::remove_all(client_home());
    std::filesystem::create_directories(client_home());
    std::filesystem::remove(program_folder() / "quillow.ini");
    if (machine_settings_failure.empty()) std::filesystem::remove(kMachineSettingsFile);
  }

  // Creates the missing folders and replaces an existing file. The stream is a temporary, closed
  // at the end of the statement, so the text is on disk before a client starts.
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
};

TEST_F(Settings, EachSourceReachesItsServiceWithTheHostItNames) {
  dir.write_file("a.ico", kIcon);
  for (const SettingsRow& row : kRows) {
    SCOPED_TRACE(row.name);
    remove_files();
    // Stays true only if every file of the row has a place here. A row with a missing place is
    // passed over by continue, since GTEST_SKIP would leave the test and drop the rows after it.
    bool placed = true;
    for (const auto& [file, text] : row.files) {
      const std::optional<std::filesystem::path> path = place(file);
      placed = placed && path.has_value();
      if (path) write(*path, text);
    }
    if (!placed) {
      std::printf("%s: skipped here (no such place, or: %s)\n", row.name,
                  machine_settings_failure.c_str());
      continue;
    }
    FakeServer service(conversion_script("j", {kImage}), row.listen_address, row.listen_port);

    const ClientRun result = run_client(invocation_with(row.environment));

    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    // The whole exchange is compared: one upload, then one download of image 0 of job j, both with
    // the row's host field. An extra, missing or reordered request fails the row.
    EXPECT_EQ(service.requests(),
              (std::vector<std::string>{expected_upload_request("a.ico", kIcon, row.host_field),
                                        expected_download_request("0", "j", row.host_field)}));
  }
}

// With nothing chosen at run time the requests are those of the compiled-in
// settings, byte for byte: the host name as built, no port.
TEST_F(Settings, NothingSetKeepsTheCompiledInServiceAndItsExactRequests) {
  if (!std::string_view(kServiceAddress).starts_with("127."))
    GTEST_SKIP() << "the compiled-in address " << kServiceAddress << " is not loopback";
  // On POSIX a settings file of the machine would choose another service. Under Windows that file
  // lies beside the copied program, where remove_files deletes it.
  if (client_target() == ClientTarget::Posix && !machine_settings_failure.empty())
    GTEST_SKIP() << "the machine's own settings file cannot be hidden: "
                 << machine_settings_failure;
  dir.write_file("a.ico", kIcon);
  remove_files();
  FakeServer service(conversion_script("j", {kImage}), kServiceAddress,
                     static_cast<std::uint16_t>(std::atoi(kServicePort)));

  // Even with no variables given, XDG_CONFIG_HOME is set to a folder that remove_files has just
  // cleared away, so no user file is found.
  const ClientRun result = run_client(invocation_with({}));

  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(service.requests(),
            (std::vector<std::string>{expected_upload_request("a.ico", kIcon, kServiceHost),
                                      expected_download_request("0", "j", kServiceHost)}));
}

// Standard output keeps its message; standard error says what was tried.
TEST_F(Settings, UnreachableServiceIsNamedOnStandardError) {
  dir.write_file("a.ico", kIcon);
  // The service to try and the start of what standard error must say about it.
  struct UnreachableCase {
    const char* service;
    std::string told;
  };
  const UnreachableCase cases[] = {
      {"127.0.0.1:8009", "127.0.0.1:8009: Connection refused\n"},
      {"http://[::1]:8009/", "[::1]:8009 (::1): Connection refused\n"},
      // No resolver answers in the private network: a name that is not in
      // the hosts file is not found, or the lookup fails; either is told.
      {"nosuch.invalid:8009", "nosuch.invalid:8009: "},
  };
  for (const UnreachableCase& row : cases) {
    SCOPED_TRACE(row.service);
    const ClientRun result =
        run_client(invocation_with({std::string("QUILLOW_SERVICE=") + row.service}));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(
        contains(result.out, console_text("\n连接服务器...文件: a.ico\n错误: 无法连接到服务器!\n")))
        << result.out;
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // told. The nosuch.invalid case needs that, as its reason may vary after the colon.
    EXPECT_EQ(result.err.rfind(console_text(row.told), 0), 0u) << result.err;
  }
}

// A bad setting stops the client before it connects or touches a file.
TEST_F(Settings, BadSettingNamesItsSourceAndStopsBeforeAnything) {
  dir.write_file("a.ico", kIcon);
  // An empty user_file means that none is written; told is the start of the expected message.
  struct BadCase {
    const char* name;
    std::vector<std::string> environment;
    std::string user_file;
    std::string told;
  };
  // As the client names it: under wine the Unix root is drive Z:.
  std::string user_file = place(File::User)->string();
  if (client_target() == ClientTarget::Windows) {
    // The path is compared as text, so its form must match too: /tmp/x/quillow.ini becomes
    // Z:\tmp\x\quillow.ini.
    std::replace(user_file.begin(), user_file.end(), '/', '\\');
    user_file = "Z:" + user_file;
  }
  const BadCase cases[] = {
      {"bad_url_variable",
       {"QUILLOW_SERVICE=https://icons.team/"},
       "",
       "设置错误: 环境变量 QUILLOW_SERVICE: 无效的服务地址 \"https://icons.team/\": 只支持 http:// "
       "地址\n"},
      {"bad_host_variable",
       {"QUILLOW_SERVICE_HOST=a b"},
       "",
       "设置错误: 环境变量 QUILLOW_SERVICE_HOST: 无效的主机名 \"a b\""},
      {"bad_file_line",
       {},
       "[service]\nurl = http://127.0.0.1:8000/\nport = 8000\n",
       "设置错误: " + user_file + " 第 3 行: 未知的键 \"port\", 应为 url 或 host\n"},
  };
  // Listens through all the cases, so that a client that did connect would leave a request behind
  // for the check after the loop.
  FakeServer service(conversion_script("j", {kImage}), kTestServiceAddress, service_port());
  for (const BadCase& row : cases) {
    SCOPED_TRACE(row.name);
    remove_files();
    // place() has a path for File::User on both targets, so the result can be dereferenced
    // unchecked.
    if (!row.user_file.empty()) write(*place(File::User), row.user_file);
    const ClientRun result = run_client(invocation_with(row.environment));
    EXPECT_EQ(result.exit_status, kBadSettingStatus);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(console_text(row.told), 0), 0u) << result.err;
  }
  EXPECT_TRUE(service.requests().empty());
  // Only the input is left in the folder: no case wrote an output file.
  EXPECT_EQ(entries(), (std::set<std::string>{"a.ico"}));
}

// The variable names a service that this test does not start, so the texts must come from the
// settings alone. Each run replaces the a.ico argument with one option.
TEST_F(Settings, HelpAndVersionTellWithoutTheNetwork) {
  remove_files();
  ClientInvocation help = invocation_with({"QUILLOW_SERVICE=http://icons.team:8080/"});
  help.arguments = {"--help"};
  const ClientRun result = run_client(help);
  EXPECT_EQ(result.exit_status, 0);
  // Only the URL variable is set, so the host name is reported as coming from the service address.
  for (const char* line : {"转换服务: icons.team:8080 (icons.team:8080)\n", "若使用命令行",
                           "服务地址来自: 环境变量 QUILLOW_SERVICE\n", "主机名来自: 服务地址\n"}) {
    EXPECT_TRUE(contains(result.out, console_text(line))) << line << "\n" << result.out;
  }
  help.arguments = {"-h"};
  EXPECT_EQ(run_client(help).out, result.out);

  help.arguments = {"--version"};
  const ClientRun version = run_client(help);
  EXPECT_EQ(version.exit_status, 0);
  // Compared whole, unlike the help text: the version line is all that may be printed, even with a
  // service set.
  EXPECT_EQ(version.out, console_text(std::string("quillow ") + kVersion + "\n"));
}

}  // namespace
}  // namespace quillow::testing
