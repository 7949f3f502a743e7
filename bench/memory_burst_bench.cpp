// Peak and settled memory of quillow-service under bursts of the largest
// uploads, sent from 127.0.0.2 while a person converts a small icon from
// 127.0.0.1. Each executable given is measured in the same run (say, a build
// of an earlier version first, then this one), a fresh service per burst.
// Bounded: every exchange has a time-out, every burst a fixed size.
//
//   quillow_memory_burst_bench [STORE_MIB [SERVICE_EXECUTABLE...]]
//   (default: 256 MiB, the quillow-service of this build)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "decode_bombs.h"
#include "process_figures.h"
#include "support/ico_writer.h"
#include "support/icon_corpus.h"
#include "support/raw_http.h"
#include "support/service_process.h"

namespace {

using namespace std::chrono_literals;
using quillow::bench::status_kib;
using SteadyClock = std::chrono::steady_clock;

constexpr unsigned kAttackers = 15;
// Set as the socket's send and receive time-out, so it applies to each blocking call and starts
// anew with the next one.
constexpr auto kExchangeLimit = 60s;

// One request on a fresh connection from `source`; the reply's status, 0
// when there was none in time.
struct Exchange {
  int status = 0;
  std::string body;
};

Exchange exchange(const char* source, std::uint16_t port, const std::string& request) {
  Exchange result;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  timeval limit{static_cast<time_t>(kExchangeLimit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  std::string reply;
  // The steps run in order and stop at the first failure. A send that times out or takes only part
  // of the request counts as one, leaving the reply empty and the status 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[16384];
    for (;;) {
      // Checked before each read, so the loop ends as soon as the stated body is there and does
      // not wait for the service to close the connection.
      const std::size_t head_end = reply.find("\r\n\r\n");
      if (head_end != std::string::npos &&
          reply.size() >=
              head_end + 4 + quillow::testing::stated_content_length(reply.substr(0, head_end)))
        break;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  // The prefix is 9 characters long, so "HTTP/1.1 503 ..." is parsed from the 5 and gives 503.
  if (reply.rfind("HTTP/1.1 ", 0) == 0) result.status = std::atoi(reply.c_str() + 9);
  const std::size_t head_end = reply.find("\r\n\r\n");
  if (head_end != std::string::npos) result.body = reply.substr(head_end + 4);
  return result;
}

// A person's conversion: upload, then every listed image; seconds, or -1
// when a step failed.
double convert_as_person(std::uint16_t port, const std::string& icon) {
  const auto start = SteadyClock::now();
  const Exchange upload = exchange("127.0.0.1", port, quillow::testing::upload_request(icon));
  if (upload.status != 200) return -1;
  // Holds positions inside upload.body rather than a copy, so the body has to live as long as the
  // match is used.
  std::smatch job;
  if (!std::regex_search(upload.body, job, std::regex("[0-9a-f]{32}"))) return -1;
  // Kept in a named variable because the iterator stores a pointer to the pattern; a temporary
  // would be gone after the first match.
  const std::regex index_pattern("\"index\":\"([0-9]+)\"");
  for (auto at = std::sregex_iterator(upload.body.begin(), upload.body.end(), index_pattern);
       at != std::sregex_iterator(); ++at) {
    const std::string target = "/png.php?i=" + (*at)[1].str() + "&j=" + job.str();
    if (exchange("127.0.0.1", port, quillow::testing::get_request(target)).status != 200) return -1;
  }
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// `count` 32-bit bitmaps of noise: images that stay large once encoded.
std::string noise_icon(unsigned count, std::uint32_t side) {
  std::vector<quillow::testing::IcoEntry> entries;
  // A fixed start value gives the same noise, and so the same upload, on each run and for each
  // executable.
  std::uint32_t state = 12345;
  for (unsigned i = 0; i < count; ++i) {
    // Four bytes per pixel: a side of 256 takes 262144 bytes, and seven such images about 1.75
    // MiB.
    std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
    for (std::uint8_t& byte : rgba) {
      // The arithmetic wraps modulo 2^32 by design. The top byte is used because the low bits of
      // such a generator repeat after short periods and would compress well.
      state = state * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
    entries.push_back(
        quillow::testing::entry_for(quillow::testing::bitmap_from_rgba(side, side, rgba)));
  }
  return quillow::testing::icon_file_bytes(entries);
}

struct BurstResult {
  // Counts of the attackers' uploads alone; the three add up to kAttackers times the rounds.
  unsigned accepted = 0, refused = 0, failed = 0;
  // Remains -1 when a step of the person's conversion failed, and is printed that way.
  double person_seconds = -1;
  long start_kib = 0, peak_kib = 0, settled_kib = 0;
};

BurstResult run_burst(const std::string& executable, const std::string& store_bytes,
                      const std::string& attack, unsigned rounds, const std::string& person_icon) {
  // Port 0 lets the service choose a free port, which is then read from the first line it prints.
  // A text such as ":43210 " gives 43210; the pattern needs the space after the digits.
  quillow::testing::ServiceProcess service(
      executable, {"--listen", "127.0.0.1:0", "--quiet", "--store-bytes", store_bytes});
  const std::string line = service.first_line(10s);
  std::smatch port_match;
  if (!std::regex_search(line, port_match, std::regex(":([0-9]+) ")))
    throw std::runtime_error("no port in: " + line);
  const auto port = static_cast<std::uint16_t>(std::stoi(port_match[1].str()));
  service.wait_until_accepting("127.0.0.1", port);

  BurstResult result;
  // Read once the service accepts connections and before the burst, as the idle figure the others
  // are compared with.
  result.start_kib = status_kib(service.pid(), "VmRSS:");
  const std::string request = quillow::testing::upload_request(attack);
  // Each thread writes to its own slots, so no lock is needed: with 10 rounds, attacker 2 in round
  // 3 writes slot 23. The vector must not be resized while they run.
  std::vector<int> statuses(kAttackers * rounds);
  std::vector<std::thread> attackers;
  for (unsigned i = 0; i < kAttackers; ++i) {
    // i is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before this function returns.
    attackers.emplace_back([&, i] {
      for (unsigned round = 0; round < rounds; ++round)
        statuses[i * rounds + round] = exchange("127.0.0.2", port, request).status;
    });
  }
  // Gives the attackers a head start, so that the person's upload arrives with the burst already
  // begun.
  std::this_thread::sleep_for(200ms);
  result.person_seconds = convert_as_person(port, person_icon);
  for (std::thread& attacker : attackers) attacker.join();
  for (int status : statuses) {
    if (status == 200)
      ++result.accepted;
    else if (status == 503 || status == 413)
      ++result.refused;
    else
      ++result.failed;
  }
  // VmHWM is the highest resident size since the process started and does not fall again, so
  // bursts sharing one process would hide each other's peaks.
  result.peak_kib = status_kib(service.pid(), "VmHWM:");
  // Settled: the encoders done and the allocator given its chance, within 10 s.
  long previous = -1;
  // Stops once two readings a second apart are equal, or after ten readings with the last one
  // kept. Starting from -1 keeps a first real size from matching.
  for (int second = 0; second < 10; ++second) {
    std::this_thread::sleep_for(1s);
    result.settled_kib = status_kib(service.pid(), "VmRSS:");
    if (result.settled_kib == previous) break;
    previous = result.settled_kib;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const long store_mib = argc > 1 ? std::atol(argv[1]) : 256;
  std::vector<std::string> executables;
  for (int i = 2; i < argc; ++i) executables.emplace_back(argv[i]);
  // The built-in path is used only when no executable was named, so a comparison has to list this
  // build as well.
  if (executables.empty()) executables.emplace_back(QUILLOW_SERVICE_EXECUTABLE);
  const std::string store_bytes = std::to_string(store_mib) + "M";

  const auto icons = quillow::bench::decode_sample_icons();
  // Finds a sample by the start of its name. A prefix that matches nothing throws while the table
  // below is being filled, before a service has been started.
  auto icon_named = [&](const std::string& prefix) {
    for (const auto& icon : icons)
      if (icon.name.rfind(prefix, 0) == 0) return icon.bytes;
    throw std::runtime_error("no sample icon " + prefix);
  };
  // Rounds multiply by the 15 attackers: the first three bursts send 15 uploads each and the noise
  // burst 150.
  const struct {
    const char* name;
    std::string icon;
    unsigned rounds;  // uploads per attacker, one after the other
  } attacks[] = {
      {"4096x4080 1-bit bitmap (2 MiB)", icon_named("4096x4080 1-bit"), 1},
      {"1 MB private chunk, 256 claims", icon_named("1x1 PNG, 1 MB private chunk, 256 claims"), 1},
      {"4096² 8-bit PNG (honest)", icon_named("4096² 8-bit PNG"), 1},
      {"7 x 256² 32-bit noise, 10 each", noise_icon(7, 256), 10},
  };
  const std::string person_icon = quillow::bench::corpus_icon(0).bytes;

  std::printf("store %ld MiB, %u attackers at once from 127.0.0.2, a person from 127.0.0.1\n",
              store_mib, kAttackers);
  for (std::size_t i = 0; i < executables.size(); ++i)
    std::printf("service #%zu: %s\n", i + 1, executables[i].c_str());
  std::printf("%-34s %-8s %8s %8s %8s %9s %9s %9s %9s\n", "burst", "service", "200", "413/503",
              "failed", "person s", "idle MiB", "peak MiB", "settled");
  for (const auto& attack : attacks) {
    // Executables form the inner loop, so the rows for one burst stand next to each other and are
    // measured one soon after the other.
    for (std::size_t i = 0; i < executables.size(); ++i) {
      const BurstResult r =
          run_burst(executables[i], store_bytes, attack.icon, attack.rounds, person_icon);
      const std::string shown = "#" + std::to_string(i + 1);
      std::printf("%-34s %-8s %8u %8u %8u %9.2f %9.1f %9.1f %9.1f\n", attack.name, shown.c_str(),
                  r.accepted, r.refused, r.failed, r.person_seconds, r.start_kib / 1024.0,
                  r.peak_kib / 1024.0, r.settled_kib / 1024.0);
      // Shows each row as soon as it is measured, even when the output goes to a pipe or file and
      // would otherwise be held back.
      std::fflush(stdout);
    }
  }
  return 0;
}
