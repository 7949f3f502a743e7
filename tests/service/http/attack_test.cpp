// Attacks against the real service from 127.0.0.2, run in a child process of
// their own, while a person converts from 127.0.0.1 (or ::1): the person's
// success and latency, and the service's peak memory, each attack bounded in
// time and connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/codec/decode_limits.h"
#include "support/ico_writer.h"
#include "support/png_fixture.h"
#include "support/service_fixture.h"
#include "support/service_process.h"
#include "support/wait_until.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

using service::kRequestCpuLimit;

constexpr char kPerson[] = "127.0.0.1";
constexpr char kAttacker[] = "127.0.0.2";
constexpr char kBoundary[] = "-----b0undary";
constexpr std::size_t kMiB = 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
// The sanitizer's own shadow and quarantine hide the service's memory.
constexpr bool kMemoryIsMeasurable = !kSanitized;

// A descriptor closed on every path.
class Fd {
 public:
  explicit Fd(int descriptor = -1) : fd(descriptor) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int get() const { return fd; }
  bool is_open() const { return fd >= 0; }

 private:
  int fd = -1;
};

// A TCP connection from `from` to `to`:`port` (both IPv4, or both IPv6
// text), blocking; closed when it could not connect. A small receive buffer
// makes a client that does not read hold the least.
Fd connect_from(const std::string& from, const std::string& to, std::uint16_t port,
                int receive_buffer = 0) {
  const bool v6 = to.find(':') != std::string::npos;
  Fd socket(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open()) return socket;
  if (receive_buffer > 0)
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  // The port is picked at connect, for the whole address pair: after the
  // thousands of connections of an attack, a port for the source address
  // alone may have run out.
  int late_port = 1;
  ::setsockopt(socket.get(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &late_port, sizeof late_port);
  timeval limit{10, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_storage local{}, remote{};
  socklen_t length = 0;
  if (v6) {
    auto* l = reinterpret_cast<sockaddr_in6*>(&local);
    auto* r = reinterpret_cast<sockaddr_in6*>(&remote);
    l->sin6_family = r->sin6_family = AF_INET6;
    r->sin6_port = htons(port);
    if (::inet_pton(AF_INET6, from.c_str(), &l->sin6_addr) != 1 ||
        ::inet_pton(AF_INET6, to.c_str(), &r->sin6_addr) != 1)
      return Fd();
    length = sizeof(sockaddr_in6);
  } else {
    auto* l = reinterpret_cast<sockaddr_in*>(&local);
    auto* r = reinterpret_cast<sockaddr_in*>(&remote);
    l->sin_family = r->sin_family = AF_INET;
    r->sin_port = htons(port);
    if (::inet_pton(AF_INET, from.c_str(), &l->sin_addr) != 1 ||
        ::inet_pton(AF_INET, to.c_str(), &r->sin_addr) != 1)
      return Fd();
    length = sizeof(sockaddr_in);
  }
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), length) != 0 ||
      ::connect(socket.get(), reinterpret_cast<sockaddr*>(&remote), length) != 0)
    return Fd();
  return socket;
}

bool send_all(const Fd& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// One reply framed by Content-Length (the wait bounded by the socket's
// time-out); status 0 when none came whole.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

Reply read_reply(const Fd& socket) {
  std::string data;
  char chunk[16384];
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
    if (got <= 0) return {};
    data.append(chunk, static_cast<std::size_t>(got));
  }
  Reply reply;
  reply.head = data.substr(0, head_end + 4);
  reply.body = data.substr(head_end + 4);
  const std::size_t length = stated_content_length(reply.head);
  while (reply.body.size() < length) {
    const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
    if (got <= 0) return {};
    reply.body.append(chunk, static_cast<std::size_t>(got));
  }
  if (reply.head.size() < 12) return {};
  reply.status = std::atoi(reply.head.c_str() + 9);
  return reply;
}

// True when the peer ends the connection (end of stream or reset) within `limit`.
bool closed_within(const Fd& socket, std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  char chunk[4096];
  while (SteadyClock::now() < deadline) {
    pollfd watched{socket.get(), POLLIN, 0};
    if (::poll(&watched, 1, 50) <= 0) continue;
    if (::recv(socket.get(), chunk, sizeof chunk, MSG_DONTWAIT) <= 0) return true;
  }
  return false;
}

std::string form_post(const std::string& path, const std::vector<std::string>& files) {
  std::string body;
  for (std::size_t i = 0; i < files.size(); ++i) {
    body += std::string("--") + kBoundary +
            "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"f" +
            std::to_string(i) + ".ico\"\r\nContent-Type: image/x-icon\r\n\r\n" + files[i] + "\r\n";
  }
  body += std::string("--") + kBoundary + "--\r\n";
  return "POST " + path +
         " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// The service's peak resident memory so far, in MiB (VmHWM).
double peak_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The service's CPU time so far (user and system, all its threads).
std::chrono::milliseconds cpu_time(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stoul(field);
  }
  return std::chrono::milliseconds(ticks * 1000 /
                                   static_cast<unsigned long>(::sysconf(_SC_CLK_TCK)));
}

// The attack in a child process of its own, so that its sockets and its
// work cost the person's measurements nothing; killed and reaped when the
// owner goes. `attack` sets the attack up (it may leave threads running it)
// and returns; the child then holds the connections it put in `held` until
// killed. The test
// process has no other threads when it forks.
class Attacker {
 public:
  explicit Attacker(const std::function<void(std::vector<Fd>& held)>& attack) {
    int ready_pipe[2];
    if (::pipe(ready_pipe) != 0) return;
    child = ::fork();
    if (child == 0) {
      ::close(ready_pipe[0]);
      rlimit files{};
      ::getrlimit(RLIMIT_NOFILE, &files);
      files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
      ::setrlimit(RLIMIT_NOFILE, &files);
      std::vector<Fd> held;
      attack(held);
      [[maybe_unused]] ssize_t told = ::write(ready_pipe[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready_pipe[1]);
    ready = Fd(ready_pipe[0]);
  }
  ~Attacker() {
    if (child <= 0) return;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;
  // True once the attack is set up, within `limit`.
  bool wait_until_set_up(std::chrono::milliseconds limit = 60s) {
    pollfd watched{ready.get(), POLLIN, 0};
    char byte = 0;
    return child > 0 && ::poll(&watched, 1, static_cast<int>(limit.count())) == 1 &&
           ::read(ready.get(), &byte, 1) == 1;
  }

 private:
  pid_t child = -1;
  Fd ready;
};

// The person's conversions: an upload, then each image, over fresh
// connections. Milliseconds for each that succeeded.
struct PersonRun {
  int tried = 0;
  std::vector<double> milliseconds;
  int succeeded() const { return static_cast<int>(milliseconds.size()); }
  double median() const {
    if (milliseconds.empty()) return 1e9;
    std::vector<double> sorted = milliseconds;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    return sorted[sorted.size() / 2];
  }
};

bool convert_once(const std::string& from, const std::string& to, std::uint16_t port,
                  const std::string& icon) {
  Fd upload = connect_from(from, to, port);
  if (!upload.is_open() || !send_all(upload, upload_request(icon))) return false;
  Reply reply = read_reply(upload);
  if (reply.status != 200) return false;
  const std::string job = job_id_of(reply.body);
  static const std::regex index_pattern("\"index\":\"(\\d+)\"");
  for (std::sregex_iterator it(reply.body.begin(), reply.body.end(), index_pattern), end; it != end;
       ++it) {
    Fd download = connect_from(from, to, port);
    if (!download.is_open() || !send_all(download, get(download_target(job, (*it)[1]))))
      return false;
    if (read_reply(download).status != 200) return false;
  }
  return !job.empty();
}

PersonRun person_converts(const std::string& from, const std::string& to, std::uint16_t port,
                          int times, std::chrono::milliseconds pause = 50ms) {
  const std::string icon = gradient_icon({16, 32, 48});
  PersonRun run;
  for (int i = 0; i < times; ++i) {
    const auto started = SteadyClock::now();
    ++run.tried;
    if (convert_once(from, to, port, icon))
      run.milliseconds.push_back(
          std::chrono::duration<double, std::milli>(SteadyClock::now() - started).count());
    std::this_thread::sleep_for(pause);
  }
  return run;
}

// A 1-bit bitmap of noise, without the AND mask.
std::string noise_bitmap_icon(std::uint32_t width, std::uint32_t height) {
  BitmapRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bit_count = 1;
  recipe.palette = {0, 0xFFFFFF};
  recipe.mask_rows = MaskRows::Missing;
  recipe.pixels.resize(std::size_t{width} * height);
  std::mt19937 noise(18);
  for (std::uint32_t& pixel : recipe.pixels) pixel = noise() & 1;
  return icon_file_bytes({entry_for(recipe)});
}

// The most pixels a 2 MiB upload carries, whose PNG is 2.1 MB (5.3 MB as
// RGBA).
const std::string& largest_bitmap_icon() {
  static const std::string icon = noise_bitmap_icon(4096, 4080);
  return icon;
}

// Under 2 MiB whose images cost some 3 s of CPU to encode: 250 bitmaps of
// 256 x 256 noise, each its own, written as RGBA like every icon size.
const std::string& costly_to_encode_icon() {
  static const std::string icon = [] {
    std::mt19937 noise(19);
    std::vector<BitmapRecipe> recipes(250);
    for (BitmapRecipe& recipe : recipes) {
      recipe.width = recipe.height = 256;
      recipe.bit_count = 1;
      recipe.palette = {0, 0xFFFFFF};
      recipe.mask_rows = MaskRows::Missing;
      recipe.pixels.resize(std::size_t{256} * 256);
      for (std::uint32_t& pixel : recipe.pixels) pixel = noise() & 1;
    }
    std::vector<IcoEntry> entries;
    for (const BitmapRecipe& recipe : recipes) entries.push_back(entry_for(recipe));
    return icon_file_bytes(entries);
  }();
  return icon;
}

// A 65 KB icon whose 4096² PNG entry costs ~160 ms of CPU to check: the
// costliest honest upload of its size.
const std::string& large_png_icon() {
  static const std::string icon = [] {
    std::vector<std::uint8_t> pixels(std::size_t{4096} * 4096 * 4, 0);
    IcoEntry entry;
    entry.bytes = png_file(4096, 4096, PNG_FORMAT_RGBA, pixels);
    return icon_file_bytes({entry});
  }();
  return icon;
}

// `in_flight` threads of the attacker that send `request` over and over, a
// fresh connection each time, for `window`; left running.
void flood(std::uint16_t port, const std::string& request, int in_flight,
           std::chrono::seconds window) {
  const auto stop = SteadyClock::now() + window;
  for (int i = 0; i < in_flight; ++i) {
    std::thread([port, &request, stop] {
      while (SteadyClock::now() < stop) {
        // A refused upload is sent again after a short pause, not at once:
        // the flood is of costly work, not of connections.
        Fd socket = connect_from(kAttacker, kPerson, port);
        if (!send_all(socket, request) || read_reply(socket).status != 200)
          std::this_thread::sleep_for(20ms);
      }
    }).detach();
  }
}

// The real service on a free port of 127.0.0.1 with `arguments`.
struct Service {
  explicit Service(std::vector<std::string> arguments) : process(start(std::move(arguments))) {
    const std::string line = process.first_line(10s);
    std::smatch match;
    if (std::regex_search(line, match, std::regex(R"(:(\d+) )")))
      port = static_cast<std::uint16_t>(std::stoi(match[1]));
  }
  // The same on a listening socket handed over as systemd does.
  Service(std::vector<std::string> arguments, int listener, std::uint16_t listener_port)
      : process(QUILLOW_SERVICE_EXECUTABLE, with_quiet(std::move(arguments)), listener),
        port(listener_port) {
    process.wait_until_accepting(kPerson, port);
  }
  static std::vector<std::string> with_quiet(std::vector<std::string> arguments) {
    arguments.push_back("--quiet");
    return arguments;
  }
  static ServiceProcess start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--listen", "127.0.0.1:0"});
    return ServiceProcess(QUILLOW_SERVICE_EXECUTABLE, with_quiet(std::move(arguments)));
  }
  pid_t pid() const { return process.pid(); }

  ServiceProcess process;
  std::uint16_t port = 0;
};

// An IPv6 socket on [::] that takes IPv4 peers too (v4-mapped), as the
// packaged socket unit gives, listening on a free port.
Fd dual_stack_listener(std::uint16_t& port) {
  Fd socket(::socket(AF_INET6, SOCK_STREAM, 0));
  int off = 0;
  ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  socklen_t length = sizeof any;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
      ::listen(socket.get(), 512) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&any), &length) != 0)
    return Fd();
  port = ntohs(any.sin6_port);
  return socket;
}

// On the socket the package gives (AF_INET6, dual stack) an IPv4 peer
// reaches the service as a v4-mapped address and an IPv6 peer as itself:
// the attacker's stalled uploads and its connections take its own share
// only, whichever family the person comes in by.
TEST(Attacks, OnADualStackSocketEachAddressHoldsOnlyItsOwnShare) {
  std::uint16_t port = 0;
  Fd listener = dual_stack_listener(port);
  ASSERT_TRUE(listener.is_open());
  Service service({"--max-connections-per-address", "8"}, listener.get(), port);
  const std::string stalled = form_post("/cgi-bin/upload.pl", {std::string(2 * kMiB - 400, 'x')});
  Attacker attacker([&](std::vector<Fd>& held) {
    for (int i = 0; i < 8; ++i) {
      held.push_back(connect_from(kAttacker, kPerson, port));
      send_all(held.back(), std::string_view(stalled).substr(0, stalled.size() - 1));
    }
    for (int i = 0; i < 8; ++i) held.push_back(connect_from(kAttacker, kPerson, port));
  });
  ASSERT_TRUE(attacker.wait_until_set_up());
  // The attacker's ninth connection is turned away: its own limit is full.
  ASSERT_TRUE(wait_until(
      [&] {
        Fd extra = connect_from(kAttacker, kPerson, port);
        return !extra.is_open() || (send_all(extra, get("/healthz")) &&
                                    closed_within(extra, 200ms) && read_reply(extra).status == 0);
      },
      10s));
  struct Row {
    const char* name;
    const char* from;
    const char* to;
  };
  for (const Row& row :
       {Row{"IPv4 peer, v4-mapped", kPerson, kPerson}, Row{"IPv6 peer", "::1", "::1"}}) {
    SCOPED_TRACE(row.name);
    PersonRun run = person_converts(row.from, row.to, port, 5);
    EXPECT_EQ(run.succeeded(), 5);
  }
}

// 256 connections from one address upload the costly PNG icon over and over:
// that address gets its share of the workers, and the person's uploads take
// their turns beside it instead of being shed or queued behind it.
TEST(Attacks, CostlyUploadsFromOneAddressLeaveOthersTheirTurn) {
  Service service({});
  ASSERT_NE(service.port, 0);
  const std::string request = upload_request(large_png_icon());
  Attacker attacker([&](std::vector<Fd>&) { flood(service.port, request, 256, 30s); });
  ASSERT_TRUE(attacker.wait_until_set_up());
  std::this_thread::sleep_for(1s);  // the flood under way
  PersonRun run = person_converts(kPerson, kPerson, service.port, 40);
  EXPECT_GE(run.succeeded(), 39);
  // 50 ms on a quiet machine; this one is shared with other builds.
  EXPECT_LT(run.median(), 250) << "ms";
}

// The largest bitmap an upload carries, from 64 or 256 connections at once:
// its pixels, their decoding and their encoding are held to the store and
// the memory budget, so the service stays within its store cap + 128 MiB,
// and the person still converts.
TEST(Attacks, AFloodOfTheLargestBitmapStaysWithinTheStoreAndBudget) {
  constexpr double kStoreMiB = 256;
  for (int in_flight : {64, 256}) {
    SCOPED_TRACE(std::to_string(in_flight) + " in flight");
    Service service({"--store-bytes", "256M"});
    ASSERT_NE(service.port, 0);
    const std::string request = upload_request(largest_bitmap_icon());
    Attacker attacker([&](std::vector<Fd>&) { flood(service.port, request, in_flight, 20s); });
    ASSERT_TRUE(attacker.wait_until_set_up());
    std::this_thread::sleep_for(2s);  // the flood under way
    PersonRun run = person_converts(kPerson, kPerson, service.port, 20, 200ms);
    EXPECT_EQ(run.succeeded(), 20);
    if (kMemoryIsMeasurable) {
      const double peak = peak_mib(service.pid());
      std::printf("[ figures  ] %d largest bitmaps in flight: VmHWM %.0f MiB\n", in_flight, peak);
      EXPECT_LT(peak, kStoreMiB + 128);
    }
  }
}

// GET /zip from readers that never read: the archive is read from the stored
// PNGs as each socket takes it, so 250 of them hold no copy each.
TEST(Attacks, ZipReadersThatNeverReadHoldNoArchiveEach) {
  constexpr double kStoreMiB = 256;  // the least that takes the largest job
  Service service({"--store-bytes", "256M"});
  ASSERT_NE(service.port, 0);
  Fd upload = connect_from(kAttacker, kPerson, service.port);
  // The sanitized build decodes and encodes the largest bitmap several
  // times slower, past one upload's CPU time: a smaller one stands in.
  ASSERT_TRUE(send_all(
      upload, upload_request(kSanitized ? noise_bitmap_icon(1024, 1024) : largest_bitmap_icon())));
  Reply uploaded = read_reply(upload);
  ASSERT_EQ(uploaded.status, 200);
  const std::string job = job_id_of(uploaded.body);
  const std::string zip = get("/zip?j=" + job + "&name=a.ico");
  Attacker attacker([&](std::vector<Fd>& held) {
    for (int i = 0; i < 250; ++i) {
      held.push_back(connect_from(kAttacker, kPerson, service.port, 4096));
      send_all(held.back(), zip);
    }
  });
  ASSERT_TRUE(attacker.wait_until_set_up());
  PersonRun run = person_converts(kPerson, kPerson, service.port, 20);
  EXPECT_EQ(run.succeeded(), 20);
  EXPECT_LT(run.median(), 1000) << "ms";
  // An honest reader still gets the whole archive meanwhile.
  Fd reader = connect_from(kPerson, kPerson, service.port);
  ASSERT_TRUE(send_all(reader, zip));
  Reply archive = read_reply(reader);
  EXPECT_EQ(archive.status, 200);
  Fd download = connect_from(kPerson, kPerson, service.port);
  ASSERT_TRUE(send_all(download, get("/png.php?i=0&j=" + job)));
  const Reply png = read_reply(download);
  ASSERT_EQ(png.status, 200);
  if (!kSanitized) {
    EXPECT_GT(png.body.size(), 2 * 1000 * 1000u);
  }
  EXPECT_GT(archive.body.size(), png.body.size());
  if (kMemoryIsMeasurable) {
    EXPECT_LT(peak_mib(service.pid()), kStoreMiB + 128);
  }
}

// One form post of many files: its parts share one CPU deadline, and the
// files past it are named in the page with the reason, beside the others.
TEST(Attacks, OneFormPostCostsAtMostItsCpuBound) {
  Service service({});
  ASSERT_NE(service.port, 0);
  struct Row {
    const char* name;
    std::vector<std::string> files;
    int converted_at_least;
    int cut_off_at_least;
    int images_cut_off_at_least;
  };
  const Row rows[] = {
      {"120 small icons", std::vector<std::string>(120, gradient_icon({16})), 120, 0, 0},
      {"30 costly PNG icons", std::vector<std::string>(30, large_png_icon()), 1, 10, 0},
      // Its images past the bound are named in their own cards.
      {"an icon costly to encode", {costly_to_encode_icon()}, 1, 0, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto cpu_before = cpu_time(service.pid());
    Fd socket = connect_from(kAttacker, kPerson, service.port);
    ASSERT_TRUE(send_all(socket, form_post("/convert", row.files)));
    Reply page = read_reply(socket);
    const auto cpu = cpu_time(service.pid()) - cpu_before;
    ASSERT_EQ(page.status, 200) << page.body.substr(0, 200);
    auto count = [&page](const std::string& needle) {
      int found = 0;
      for (std::size_t at = page.body.find(needle); at != std::string::npos;
           at = page.body.find(needle, at + 1))
        ++found;
      return found;
    };
    EXPECT_GE(count("href=\"/zip?j="), row.converted_at_least);
    EXPECT_GE(count("data-text=\"error_cut_off\""), row.cut_off_at_least);
    EXPECT_GE(count("data-text=\"error_image_cut_off\""), row.images_cut_off_at_least);
    // About a second of decoding and encoding for the whole post (5 s
    // before, for the costly files); generous for a shared machine.
    EXPECT_LT(cpu, kRequestCpuLimit * 5 / 2);
  }
}

// One upload's decoding and the encoding of all its images share one bound
// of CPU time, whichever threads do them: the images past it are cut off,
// and their downloads say so (422) instead of encoding them after all.
TEST(Attacks, OneUploadAndItsImagesCostAtMostItsCpuBound) {
  Service service({});
  ASSERT_NE(service.port, 0);
  const auto cpu_before = cpu_time(service.pid());
  Fd upload = connect_from(kAttacker, kPerson, service.port);
  ASSERT_TRUE(send_all(upload, upload_request(costly_to_encode_icon())));
  const Reply uploaded = read_reply(upload);
  ASSERT_EQ(uploaded.status, 200) << uploaded.body.substr(0, 200);
  const std::string job = job_id_of(uploaded.body);
  // The images listed (decoding may have left the last ones out), in order.
  int listed = 0;
  for (std::size_t at = uploaded.body.find("\"index\""); at != std::string::npos;
       at = uploaded.body.find("\"index\"", at + 1))
    ++listed;
  int served = 0, cut_off = 0;
  for (int index = 0; index < listed; ++index) {
    Fd download = connect_from(kAttacker, kPerson, service.port);
    ASSERT_TRUE(send_all(download, get("/png.php?i=" + std::to_string(index) + "&j=" + job)));
    const Reply png = read_reply(download);
    if (png.status == 200) ++served;
    if (png.status == 422) ++cut_off;
    EXPECT_TRUE(png.status == 200 || png.status == 422) << png.status;
  }
  const auto cpu = cpu_time(service.pid()) - cpu_before;
  // The sanitized build may spend the whole second decoding.
  if (!kSanitized) {
    EXPECT_GT(served, 0);
  }
  EXPECT_GT(cut_off, 0);
  // About a second (some 4 s before); generous for a shared machine and
  // for the requests' own HTTP work.
  EXPECT_LT(cpu, kRequestCpuLimit * 2);
}

// Keep-alive connections from many addresses, each within its own limit,
// fill the service's 1,024 connection slots: idle ones are closed first when
// the slots run short, so a new address still gets one at once.
TEST(Attacks, IdleKeepAliveConnectionsMakeRoomForANewAddress) {
  Service service({});
  ASSERT_NE(service.port, 0);
  Attacker attacker([&](std::vector<Fd>& held) {
    for (int address = 0; address < 48; ++address) {
      const std::string from = "127.0.1." + std::to_string(address + 10);
      for (int i = 0; i < 22; ++i) {
        Fd socket = connect_from(from, kPerson, service.port, 4096);
        if (send_all(socket, get("/healthz"))) read_reply(socket);
        held.push_back(std::move(socket));
      }
    }
  });
  ASSERT_TRUE(attacker.wait_until_set_up());
  PersonRun run = person_converts(kPerson, kPerson, service.port, 10);
  EXPECT_EQ(run.succeeded(), 10);
  EXPECT_LT(run.median(), 1000) << "ms";
}

}  // namespace
}  // namespace quillow::testing
