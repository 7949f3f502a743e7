// The quillow-service executable: its command line, start line and clean
// stop on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "quillow_settings.h"
#include "service/server/service_options.h"
#include "service_fixture.h"
#include "support/service_process.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;

ServiceProcess start_service(std::vector<std::string> arguments) {
  return ServiceProcess(QUILLOW_SERVICE_EXECUTABLE, std::move(arguments));
}

// Port 0 lets the system pick a free port, so the start line must be read before a request can be
// sent. Each signal gets a process of its own.
TEST(ServiceMain, SaysWhereItListensServesAndStopsCleanlyOnSignals) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ServiceProcess service =
        start_service({"--listen", "127.0.0.1:0", "--threads", "2", "--quiet"});
    const std::string line = service.first_line(5s);
    std::smatch match;
    // Asserted, since without a match match[1] is empty and std::stoi would throw.
    ASSERT_TRUE(
        std::regex_search(line, match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+) )")))
        << line;
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    // A failed connection or a cut-off head gives an empty body, so this comparison covers those
    // too.
    EXPECT_EQ(http_exchange(port, get_request("/healthz")).body, "ok");
    EXPECT_EQ(service.stop_with(signal, 5s), 0);
  }
}

// Both options end the process by themselves, so stop_with gets signal 0 and just collects the
// exit code. The version line is compared whole, newline included; of the help only its start.
TEST(ServiceMain, HelpAndVersionPrintAndExit) {
  ServiceProcess version = start_service({"--version"});
  EXPECT_EQ(version.first_line(5s), std::string("quillow-service ") + kVersion + "\n");
  EXPECT_EQ(version.stop_with(0, 5s), 0);
  ServiceProcess help = start_service({"--help"});
  EXPECT_TRUE(help.first_line(5s).starts_with("Usage: quillow-service"));
  EXPECT_EQ(help.stop_with(0, 5s), 0);
}

// The arguments fail for different reasons: an unknown option, a count of zero, an address with no
// port and an unknown size suffix. Exit code 2 tells them from a normal end.
TEST(ServiceMain, RefusesABadCommandLine) {
  for (const char* argument :
       {"--bogus", "--threads=0", "--listen=127.0.0.1", "--store-bytes=12Q"}) {
    SCOPED_TRACE(argument);
    ServiceProcess service = start_service({argument});
    EXPECT_EQ(service.stop_with(0, 5s), 2);  // signal 0: only wait for the exit
  }
}

// When valid is false the fields after it are fillers: the loop moves on before comparing them.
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
  // 65536 is one past the largest port. 99999999999G is about 1.07e20 bytes, past the 9.22e18 a
  // signed 64-bit count can hold, so it must be refused, not wrapped to a plausible size.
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
    // argv[0] is the program's name, as in main, so the options start at index 1: equals_form
    // gives an argc of 3.
    std::vector<const char*> argv = {"quillow-service"};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    // Fresh for each row, so a value set by one cannot pass for a default in the next.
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
