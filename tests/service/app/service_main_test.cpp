// The quillow-service executable: its command line, start line and clean
// stop on SIGTERM, its drain and its options from the environment.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quillow_settings.h"
#include "service/app/service_options.h"
#include "support/redis_server.h"
#include "support/service_fixture.h"
#include "support/service_process.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;

ServiceProcess start_service(std::vector<std::string> arguments) {
  return ServiceProcess(QUILLOW_SERVICE_EXECUTABLE, std::move(arguments));
}

// Each signal gets a fresh process, because stopping ends it. Both have to lead to exit status 0
// when no request is in flight.
TEST(ServiceMain, SaysWhereItListensServesAndStopsCleanlyOnSignals) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ServiceProcess service =
        start_service({"--listen", "127.0.0.1:0", "--threads", "2", "--quiet"});
    // Port 0 on the command line lets the system pick a free port, so tests can run side by side;
    // the number has to be read back from the service before anything can connect.
    const std::uint16_t port = service.listening_port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(http_exchange(port, get_request("/healthz")).body, "ok");
    EXPECT_EQ(service.stop_with(signal, 5s), 0);
  }
}

// Alive throughout, ready only while the store takes jobs: Redis going away
// turns /readyz to 503 (the version still named), and its return turns it
// back, with no restart of the service.
TEST(ServiceMain, ReadinessFollowsTheJobStore) {
  RedisServer redis;
  ServiceProcess service = start_service(
      {"--listen", "127.0.0.1:0", "--threads", "2", "--quiet", "--store", redis.url()});
  const std::uint16_t port = service.listening_port();
  ASSERT_NE(port, 0);
  // Asks at once, then every 20 ms until the status matches or 10 s have passed. It returns the
  // last reply either way, so a timeout shows only in the status, which the caller has to check.
  auto readiness_becomes = [port](int status) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    RawResponse reply = http_exchange(port, get_request("/readyz"));
    while (reply.status() != status && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      reply = http_exchange(port, get_request("/readyz"));
    }
    return reply;
  };
  EXPECT_EQ(readiness_becomes(200).status(), 200);
  redis.stop();
  // The whole reply is kept, not just its status, because the version header is checked on this
  // same 503.
  RawResponse not_ready = readiness_becomes(503);
  EXPECT_EQ(not_ready.status(), 503);
  EXPECT_NE(not_ready.head.find(std::string("\r\nQuillow-Version: ") + quillow::kVersion + "\r\n"),
            std::string::npos);
  // Redis is still stopped here: /healthz has to stay at 200 while /readyz says 503, or a lost
  // store would look like a dead service.
  EXPECT_EQ(http_exchange(port, get_request("/healthz")).status(), 200);
  redis.start();
  EXPECT_EQ(readiness_becomes(200).status(), 200);
  EXPECT_EQ(service.stop_with(SIGTERM, 5s), 0);
}

// Waits, within a bound, until the service counts `requests` in flight
// besides the scrape that asks.
bool requests_in_flight_become(std::uint16_t port, int requests) {
  // The scrape counts itself, so waiting for 1 request looks for the value 2. The newlines on both
  // sides make the match a whole line; without the last one, a value of 20 would also pass.
  const std::string line =
      "\nquillow_http_requests_in_flight " + std::to_string(requests + 1) + "\n";
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (http_exchange(port, get_request("/metrics")).body.find(line) != std::string::npos)
      return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// What the test does once SIGTERM has been sent: sends the rest of the upload, sends another
// signal, or leaves the upload half sent.
enum class AfterSigterm { BodyArrives, SecondSignal, NothingMore };

// The time in exits_within is counted from the second stop_with call, not from SIGTERM, so the 300
// ms of the first wait come on top of it.
struct DrainCase {
  const char* name;
  AfterSigterm after;
  int exit_status;
  std::chrono::milliseconds exits_within;
};

// An upload is half sent when SIGTERM comes: the service waits for it, up to
// the drain time, unless a second signal comes.
TEST(ServiceMain, DrainsRequestsInFlightOnSigterm) {
  // The drain time is 1 s in all three rows. Running out of it still counts as a clean stop with
  // status 0, and the 4 s bound leaves room for a slow machine; only the second signal gives
  // status 1.
  const DrainCase cases[] = {
      {"upload_completes", AfterSigterm::BodyArrives, 0, 2s},
      {"second_signal_stops_at_once", AfterSigterm::SecondSignal, 1, 1s},
      {"drain_time_runs_out", AfterSigterm::NothingMore, 0, 4s},
  };
  const std::string request = upload_request(gradient_icon({16, 32}));
  const std::size_t half = request.size() / 2;
  for (const DrainCase& row : cases) {
    SCOPED_TRACE(row.name);
    ServiceProcess service = start_service(
        {"--listen", "127.0.0.1:0", "--threads", "2", "--quiet", "--drain-seconds", "1"});
    const std::uint16_t port = service.listening_port();
    ASSERT_NE(port, 0);
    TestConnection upload(port);
    ASSERT_TRUE(upload.send_text(request.substr(0, half)));
    // The signal must not go out before the service has begun on the upload. Otherwise there might
    // be nothing to drain, and the process could exit at once for a reason this test isn't about.
    ASSERT_TRUE(requests_in_flight_become(port, 1)) << "the service never had the head";
    const auto signalled = std::chrono::steady_clock::now();
    // Sends SIGTERM and waits only 300 ms, well inside the 1 s drain; -1 means that the process
    // was still running when the wait ended.
    EXPECT_EQ(service.stop_with(SIGTERM, 300ms), -1) << "ended with a request in flight";
    if (row.after == AfterSigterm::BodyArrives) {
      // The second half goes over the connection opened before the signal, so a 200 with a job id
      // shows that the drain finishes a request properly and doesn't merely delay the exit.
      ASSERT_TRUE(upload.send_text(request.substr(half)));
      RawResponse reply = read_response(upload);
      EXPECT_EQ(reply.status(), 200);
      EXPECT_NE(reply.body.find("\"jobid\""), std::string::npos);
    }
    // Signal 0 only waits. The second signal is SIGINT after a SIGTERM, so the two need not be the
    // same to cut the drain short.
    EXPECT_EQ(
        service.stop_with(row.after == AfterSigterm::SecondSignal ? SIGINT : 0, row.exits_within),
        row.exit_status);
    // The drain alone would end the process about 1 s after SIGTERM, so a later exit would prove
    // nothing. With 300 ms already spent on the first wait, the second signal has less than 700 ms
    // to take effect.
    if (row.after == AfterSigterm::SecondSignal) {
      EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s);
    }
  }
}

TEST(ServiceMain, HelpAndVersionPrintAndExit) {
  // Both flags make the process print and end by itself, so stop_with gets signal 0 and just
  // collects the exit status. The version line is compared whole, with its newline, but the help
  // only by its beginning.
  ServiceProcess version = start_service({"--version"});
  EXPECT_EQ(version.first_line(5s), std::string("quillow-service ") + kVersion + "\n");
  EXPECT_EQ(version.stop_with(0, 5s), 0);
  ServiceProcess help = start_service({"--help"});
  EXPECT_TRUE(help.first_line(5s).starts_with("Usage: quillow-service"));
  EXPECT_EQ(help.stop_with(0, 5s), 0);
}

// Status 2 sets a refused command line apart from the 1 of a drain cut short. The arguments cover
// an unknown flag, a number out of range, an address without a port and an unknown size suffix.
TEST(ServiceMain, RefusesABadCommandLine) {
  for (const char* argument :
       {"--bogus", "--threads=0", "--listen=127.0.0.1", "--store-bytes=12Q"}) {
    SCOPED_TRACE(argument);
    ServiceProcess service = start_service({argument});
    EXPECT_EQ(service.stop_with(0, 5s), 2);  // signal 0: only wait for the exit
  }
}

// When valid is false the fields after it are not read, so refused rows fill them with zeros and
// an empty address.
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
  // Sizes take a suffix or plain bytes: "1G" is 1 << 30 and "65536" is itself. "99999999999G"
  // would be about 1.07e20 bytes, beyond the 9.2e18 a signed 64-bit count holds, so it must be
  // refused and not wrap round. Port 65536 is one above the highest. Zero depends on the option:
  // it is accepted for the port and the limit per address, but refused for the job lifetime and
  // header timeout.
  const OptionsCase cases[] = {
      {"defaults", {}, true, "127.0.0.1", 80, 600, 256ll << 20},
      {"everything",
       {"--listen", "0.0.0.0:8080", "--job-ttl", "30", "--store-bytes", "1G", "--header-timeout",
        "5", "--max-connections-per-address", "0"},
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
      {"decode_memory_below_the_largest_image", {"--decode-memory", "64M"}, false, "", 0, 0, 0},
      {"min_residency_not_a_number", {"--min-residency", "soon"}, false, "", 0, 0, 0},
      {"header_timeout_zero", {"--header-timeout", "0"}, false, "", 0, 0, 0},
      {"upload_buffer_below_one_upload", {"--upload-buffer", "1M"}, false, "", 0, 0, 0},
      {"per_address_limit_not_a_number", {"--max-connections-per-address=x"}, false, "", 0, 0, 0},
      {"job_id_prefix_of_upper_case", {"--job-id-prefix", "808A"}, false, "", 0, 0, 0},
      {"job_id_prefix_too_long", {"--job-id-prefix", "123456789"}, false, "", 0, 0, 0},
      {"job_id_prefix_empty", {"--job-id-prefix="}, false, "", 0, 0, 0},
  };
  for (const OptionsCase& row : cases) {
    SCOPED_TRACE(row.name);
    // No null pointer follows the last argument, unlike in main's argv, so the parser has to go by
    // the count. The "missing_value" row relies on this, as "--job-ttl" is the last element there.
    std::vector<const char*> argv = {"quillow-service"};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    service::ServiceOptions options;
    std::string error;
    ASSERT_EQ(
        service::parse_service_options(static_cast<int>(argv.size()), argv.data(), options, error),
        row.valid)
        << error;
    // A refusal has to come with a message. The options are not looked at after a failure, so
    // nothing is promised about their state.
    if (!row.valid) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options.server.address, row.address);
    EXPECT_EQ(options.server.port, row.port);
    EXPECT_EQ(options.store.time_to_live.count(), row.ttl_seconds);
    EXPECT_EQ(options.store.capacity_bytes, row.store_bytes);
    // The default number of threads depends on the machine, so only the lower bound can hold for
    // all rows.
    EXPECT_GE(options.server.threads, 1u);
  }
}

TEST(ServiceOptions, DefaultThreadsAreOnePerCpuAndFourPerCpuOnRedis) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Takes the expected count from the CPUs this thread may run on, not from those the machine has;
  // otherwise the test would fail inside a container with a restricted CPU set.
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const unsigned cpus = static_cast<unsigned>(CPU_COUNT(&allowed));
  struct ThreadsCase {
    std::vector<const char*> arguments;
    unsigned threads;
    unsigned encoders;
  };
  // Half the CPUs, rounded up: 1 gives 1, 3 give 2 and 8 give 4.
  const unsigned encoders = cpus > 1 ? (cpus + 1) / 2 : 1;
  // A Redis store multiplies the HTTP threads by four but leaves the encoders alone: on 8 CPUs
  // that is 32 threads and 4 encoders. An explicit "--threads 1" pulls the encoders down to 1 as
  // well, while 1000 doesn't raise them.
  const ThreadsCase cases[] = {
      {{}, cpus, encoders},
      {{"--store", "redis://127.0.0.1:6379"}, 4 * cpus, encoders},
      {{"--store", "redis-sentinel://127.0.0.1:26379/quillow"}, 4 * cpus, encoders},
      // Encoders beyond the CPUs would only queue.
      {{"--store", "redis://127.0.0.1:6379", "--threads", "1000"}, 1000, encoders},
      {{"--threads", "1"}, 1, 1},
  };
  for (const ThreadsCase& row : cases) {
    std::vector<const char*> argv{"quillow-service"};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    service::ServiceOptions options;
    std::string error;
    // The lookup finds no variable, so settings in the environment of the test run can't change
    // the defaults under test.
    ASSERT_TRUE(service::parse_service_options(
        static_cast<int>(argv.size()), argv.data(), [](const char*) { return nullptr; }, options,
        error))
        << error;
    EXPECT_EQ(options.server.threads, row.threads) << argv.size();
    EXPECT_EQ(options.encoder_threads, row.encoders) << argv.size();
  }
}

// When error is not empty it is a piece of text the message must contain, here the variable's
// name, and the fields after it are not read.
struct EnvironmentCase {
  const char* name;
  std::map<std::string, std::string> environment;
  std::vector<const char*> arguments;
  std::string error;  // empty: valid
  unsigned threads;
  long long ttl_seconds;
  long long drain_seconds;
  bool quiet;
};

TEST(ServiceOptions, TakesEveryOptionFromItsVariableAndFlagsWin) {
  // Rows that expect success but don't test the thread count still pass "--threads=2", since the
  // default varies with the machine. Their other expected values are the defaults: 600 s to live,
  // 10 s of drain and not quiet. An empty variable gives the default of 600, whereas a "0" for the
  // same option is an error.
  const EnvironmentCase cases[] = {
      {"variables",
       {{"QUILLOW_THREADS", "3"},
        {"QUILLOW_JOB_TTL", "45"},
        {"QUILLOW_DRAIN_SECONDS", "0"},
        {"QUILLOW_QUIET", "yes"}},
       {},
       "",
       3,
       45,
       0,
       true},
      {"flag_wins", {{"QUILLOW_THREADS", "3"}}, {"--threads", "5"}, "", 5, 600, 10, false},
      {"empty_is_unset", {{"QUILLOW_JOB_TTL", ""}}, {"--threads=2"}, "", 2, 600, 10, false},
      {"switch_off", {{"QUILLOW_QUIET", "no"}}, {"--threads=2"}, "", 2, 600, 10, false},
      {"bad_variable_named", {{"QUILLOW_THREADS", "many"}}, {}, "QUILLOW_THREADS", 0, 0, 0, false},
      {"bad_switch", {{"QUILLOW_QUIET", "maybe"}}, {}, "QUILLOW_QUIET", 0, 0, 0, false},
      // A bad variable is reported even when a flag would have replaced it.
      {"bad_variable_under_flag",
       {{"QUILLOW_JOB_TTL", "0"}},
       {"--job-ttl", "5"},
       "QUILLOW_JOB_TTL",
       0,
       0,
       0,
       false},
      {"unrelated_variables_ignored",
       {{"QUILLOW_E2E_TARGET", "windows"}, {"QUILLOW_HELP", "yes"}},
       {"--threads=2"},
       "",
       2,
       600,
       10,
       false},
  };
  for (const EnvironmentCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<const char*> argv = {"quillow-service"};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    // Stands in for getenv and, like it, returns null for a name that isn't set. The pointer goes
    // into the row's own map, which nothing changes during the parse, so it stays valid
    // throughout.
    const auto lookup = [&](const char* name) -> const char* {
      auto found = row.environment.find(name);
      return found == row.environment.end() ? nullptr : found->second.c_str();
    };
    service::ServiceOptions options;
    std::string error;
    const bool valid = service::parse_service_options(static_cast<int>(argv.size()), argv.data(),
                                                      lookup, options, error);
    if (!row.error.empty()) {
      EXPECT_FALSE(valid);
      EXPECT_NE(error.find(row.error), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(valid) << error;
    // Matters for the last row, where QUILLOW_HELP is "yes": help can be asked for only by its
    // flag, so a stray variable can't turn the service into a program that prints and exits.
    EXPECT_FALSE(options.show_help);
    EXPECT_EQ(options.server.threads, row.threads);
    EXPECT_EQ(options.store.time_to_live.count(), row.ttl_seconds);
    EXPECT_EQ(options.drain_time.count(), row.drain_seconds);
    EXPECT_EQ(options.server.quiet, row.quiet);
  }
}

TEST(ServiceOptions, PublicUrlAndWindowsClientFromFlagOrVariable) {
  const std::map<std::string, std::string> environment = {
      {"QUILLOW_PUBLIC_URL", "http://Icons.Team.Example:8080"},
      {"QUILLOW_WINDOWS_CLIENT", "/srv/quillow.exe"}};
  const auto lookup = [&](const char* name) -> const char* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
  const char* defaults[] = {"quillow-service"};
  service::ServiceOptions options;
  std::string error;
  // Parses without the lookup first, to see the defaults. The same options object then goes into
  // the next parse, so the values read from the variables have to replace those left by this one.
  ASSERT_TRUE(service::parse_service_options(1, defaults, options, error)) << error;
  EXPECT_FALSE(options.web.public_url);
  EXPECT_EQ(options.web.windows_client, "/usr/share/quillow/windows/quillow.exe");

  ASSERT_TRUE(service::parse_service_options(1, defaults, lookup, options, error)) << error;
  // The URL is stored in one normal form: the host is put in lower case and a closing slash is
  // added, while the port stays as given.
  EXPECT_EQ(options.web.public_url.value_or(""), "http://icons.team.example:8080/");
  EXPECT_EQ(options.web.windows_client, "/srv/quillow.exe");

  // The https URL comes by flag here, and the message has to name that option so an operator can
  // tell which setting was refused.
  const char* bad[] = {"quillow-service", "--public-url", "https://icons.team.example/"};
  EXPECT_FALSE(service::parse_service_options(3, bad, options, error));
  EXPECT_NE(error.find("public-url"), std::string::npos) << error;
}

TEST(ServiceOptions, HelpNamesEachOptionWithItsVariable) {
  const std::string usage = service::service_usage();
  for (const service::ServiceOption& option : service::service_option_table()) {
    SCOPED_TRACE(std::string(option.name));
    // "--store " must not find "--store-bytes".
    const std::string flag = "  --" + std::string(option.name);
    std::size_t at = usage.find(flag + " ");
    // A flag that takes no value may end its line, so a newline is tried when no space follows the
    // name.
    if (at == std::string::npos) at = usage.find(flag + "\n");
    ASSERT_NE(at, std::string::npos);
    // The variable belongs to this option's entry, before the next one.
    const std::size_t next = usage.find("\n  --", at + 1);
    // The search begins at this option's flag, so an earlier mention doesn't count. For the last
    // option next is npos, the largest size_t: a variable that is found is still less, while a
    // missing one is npos itself and fails, as it does for every other option.
    const std::size_t variable =
        usage.find("[" + service::environment_variable(option.name) + "]", at);
    EXPECT_LT(variable, next);
  }
}

TEST(ServiceOptions, StoreIsMemoryOrARedisOrSentinelUrl) {
  struct StoreCase {
    const char* value;
    bool valid;
    std::string redis;  // HOST:PORT or SENTINELS/NAME, empty for the memory store
    unsigned database;
  };
  const StoreCase cases[] = {
      {"memory", true, "", 0},
      {"redis://127.0.0.1:6379", true, "127.0.0.1:6379", 0},
      {"redis://cache.local:7000/3", true, "cache.local:7000", 3},
      {"redis://127.0.0.1", false, "", 0},
      {"redis://127.0.0.1:0", false, "", 0},
      {"redis://:6379", false, "", 0},
      {"redis://127.0.0.1:6379/x", false, "", 0},
      {"redis-sentinel://10.0.0.1:26379/quillow", true, "10.0.0.1:26379/quillow", 0},
      {"redis-sentinel://a:26379,b:26380,c:26381/jobs/2", true, "a:26379,b:26380,c:26381/jobs", 2},
      {"redis-sentinel://a:26379", false, "", 0},
      {"redis-sentinel://a:26379/", false, "", 0},
      {"redis-sentinel://a:26379,/quillow", false, "", 0},
      {"redis-sentinel://a:0/quillow", false, "", 0},
      {"redis-sentinel://a:26379/quillow/x", false, "", 0},
      {"http://127.0.0.1:6379", false, "", 0},
      {"Memory", false, "", 0},
  };
  for (const StoreCase& row : cases) {
    SCOPED_TRACE(row.value);
    // Through the variable, as a host's instances get it.
    const auto lookup = [&](const char* name) -> const char* {
      return std::string_view(name) == "QUILLOW_STORE" ? row.value : nullptr;
    };
    const char* argv[] = {"quillow-service"};
    service::ServiceOptions options;
    std::string error;
    ASSERT_EQ(service::parse_service_options(1, argv, lookup, options, error), row.valid) << error;
    if (!row.valid) continue;
    // An accepted row with an empty redis text is the memory store, which leaves the optional
    // unset.
    EXPECT_EQ(options.redis.has_value(), !row.redis.empty());
    if (options.redis) {
      EXPECT_EQ(to_string(*options.redis), row.redis);
      EXPECT_EQ(options.redis->server.database, row.database);
    }
  }
}

// Under taskset (or a container's CPU set) the default follows the CPUs the
// service may use, not the machine's count: 2 CPUs give 2 HTTP threads and 1
// encoder, where the machine's 15 would give 15 and 8 that only queue.
TEST(ServiceOptions, DefaultThreadsFollowTheCpusTheServiceMayUse) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  // Lists the CPUs allowed at the start, because they need not begin at 0 or be consecutive.
  // Pinning to numbers picked blindly could ask for a CPU the process isn't allowed.
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) cpus.push_back(cpu);
  }
  for (std::size_t count : {std::size_t{1}, std::size_t{2}}) {
    // On a machine with a single usable CPU the round with 2 is skipped rather than failed.
    if (cpus.size() < count) continue;
    SCOPED_TRACE(count);
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (std::size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &pinned);
    ASSERT_EQ(::sched_setaffinity(0, sizeof pinned, &pinned), 0);
    const char* argv[] = {"quillow-service"};
    service::ServiceOptions options;
    std::string error;
    const bool parsed = service::parse_service_options(
        1, argv, [](const char*) -> const char* { return nullptr; }, options, error);
    // The mask is put back before the result is asserted: a failed ASSERT leaves the test at once,
    // and the thread would stay pinned for the tests that run after it.
    ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);  // this thread only
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(options.server.threads, count);
    // Half rounded up is 1 for both counts: (1 + 1) / 2 and (2 + 1) / 2.
    EXPECT_EQ(options.encoder_threads, 1u);
  }
}

}  // namespace
}  // namespace quillow::testing
