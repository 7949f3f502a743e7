// The quillow-service executable: its command line, start line and clean
// stop on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "quillow_settings.h"
#include "service/server/service_options.h"
#include "service_fixture.h"

extern char** environ;

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;

// The service as a child process with its standard output on a pipe.
class ServiceProcess {
 public:
  explicit ServiceProcess(std::vector<std::string> arguments) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    arguments.insert(arguments.begin(), QUILLOW_SERVICE_EXECUTABLE);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    output = pipe_ends[0];
  }
  ~ServiceProcess() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (output >= 0) ::close(output);
  }

  // The first line of standard output, waiting at most `limit`.
  std::string first_line(std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!line.ends_with('\n') && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{output, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      char byte = 0;
      if (::read(output, &byte, 1) != 1) break;
      line.push_back(byte);
    }
    return line;
  }

  // The exit status after `signal`, or -1 when it did not end within `limit`.
  int stop_with(int signal, std::chrono::milliseconds limit) {
    ::kill(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid = -1;
  int output = -1;
};

TEST(ServiceMain, SaysWhereItListensServesAndStopsCleanlyOnSignals) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ServiceProcess service({"--listen", "127.0.0.1:0", "--threads", "2", "--quiet"});
    const std::string line = service.first_line(5s);
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(line, match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+) )")))
        << line;
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    EXPECT_EQ(http_exchange(port, get_request("/healthz")).body, "ok");
    EXPECT_EQ(service.stop_with(signal, 5s), 0);
  }
}

TEST(ServiceMain, HelpAndVersionPrintAndExit) {
  ServiceProcess version({"--version"});
  EXPECT_EQ(version.first_line(5s), std::string("quillow-service ") + kVersion + "\n");
  EXPECT_EQ(version.stop_with(0, 5s), 0);
  ServiceProcess help({"--help"});
  EXPECT_TRUE(help.first_line(5s).starts_with("Usage: quillow-service"));
  EXPECT_EQ(help.stop_with(0, 5s), 0);
}

TEST(ServiceMain, RefusesABadCommandLine) {
  for (const char* argument :
       {"--bogus", "--threads=0", "--listen=127.0.0.1", "--store-bytes=12Q"}) {
    SCOPED_TRACE(argument);
    ServiceProcess service({argument});
    EXPECT_EQ(service.stop_with(0, 5s), 2);  // signal 0: only wait for the exit
  }
}

struct OptionsCase {
  const char* name;
  std::vector<const char*> arguments;
  bool valid;
  std::string address;
  unsigned port;
  long long ttl_seconds;
  long long store_bytes;
};

TEST(ServiceOptions, ParsesTheCommandLine) {
  const OptionsCase cases[] = {
      {"defaults", {}, true, "127.0.0.1", 80, 600, 256ll << 20},
      {"everything",
       {"--listen", "0.0.0.0:8080", "--job-ttl", "30", "--store-bytes", "1G"},
       true,
       "0.0.0.0",
       8080,
       30,
       1ll << 30},
      {"equals_form",
       {"--listen=10.0.0.1:0", "--store-bytes=65536"},
       true,
       "10.0.0.1",
       0,
       600,
       65536},
      {"port_too_large", {"--listen", "127.0.0.1:65536"}, false, "", 0, 0, 0},
      {"missing_value", {"--job-ttl"}, false, "", 0, 0, 0},
      {"ttl_zero", {"--job-ttl", "0"}, false, "", 0, 0, 0},
      {"store_overflows", {"--store-bytes", "99999999999G"}, false, "", 0, 0, 0},
      {"store_below_minimum", {"--store-bytes", "100"}, false, "", 0, 0, 0},
  };
  for (const OptionsCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<const char*> argv = {"quillow-service"};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    service::ServiceOptions options;
    std::string error;
    ASSERT_EQ(
        service::parse_service_options(static_cast<int>(argv.size()), argv.data(), options, error),
        row.valid)
        << error;
    if (!row.valid) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options.server.address, row.address);
    EXPECT_EQ(options.server.port, row.port);
    EXPECT_EQ(options.store.time_to_live.count(), row.ttl_seconds);
    EXPECT_EQ(options.store.capacity_bytes, row.store_bytes);
    EXPECT_GE(options.server.threads, 1u);
  }
}

}  // namespace
}  // namespace quillow::testing
