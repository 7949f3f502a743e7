// End to end: the real quillow client converting a corpus of 500 generated
// icons through a local quillow-service, against icotool -x on the same
// files, interleaved batch by batch in one run. Prints the wall-time ratio
// and the output-bytes ratio (all images, and bitmap entries only: PNG
// entries are passed through unchanged by both).
//
// The client is built for 127.0.0.1:80, so the whole run moves into a private
// user and network namespace first, where port 80 is free to bind without
// root and nothing is seen from outside.
//
// Usage: quillow_end_to_end_bench [rounds] (default 3)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "icon_corpus.h"
#include "support/private_network.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint32_t kIcons = 500;
constexpr std::uint32_t kBatchSize = 50;

pid_t spawn(const std::vector<std::string>& arguments, const fs::path& directory, bool silence) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (silence) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Seconds the command took, or a negative value when it failed.
double run_timed(const std::vector<std::string>& arguments, const fs::path& directory) {
  auto started = SteadyClock::now();
  pid_t pid = spawn(arguments, directory, true);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return std::chrono::duration<double>(SteadyClock::now() - started).count();
}

bool port_80_answers() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(80);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

struct OutputBytes {
  std::uint64_t all = 0;
  std::uint64_t bitmaps = 0;
  std::uint32_t files = 0;
};

// Sums the PNG files in `directory`; `is_png_entry` tells from a file name
// whether it came from a PNG entry.
template <typename IsPngEntry>
OutputBytes png_bytes(const fs::path& directory, IsPngEntry is_png_entry) {
  OutputBytes bytes;
  for (const fs::directory_entry& file : fs::directory_iterator(directory)) {
    if (file.path().extension() != ".png") continue;
    std::uint64_t size = file.file_size();
    bytes.all += size;
    if (!is_png_entry(file.path().filename().string())) bytes.bitmaps += size;
    ++bytes.files;
  }
  return bytes;
}

std::string icon_name(std::uint32_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "icon_%03u", index);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::string reason;
  if (!quillow::testing::enter_private_network(reason)) {
    std::fprintf(stderr, "cannot enter a private network namespace: %s\n", reason.c_str());
    return 1;
  }
  char work_template[] = "/tmp/quillow-e2e-bench-XXXXXX";
  if (::mkdtemp(work_template) == nullptr) return 1;
  const fs::path work = work_template;

  // The corpus, in batches of one directory each.
  std::uint32_t images = 0;
  std::uint32_t png_entries = 0;
  std::map<std::string, bool> has_png_entry;
  std::vector<fs::path> batches;
  for (std::uint32_t index = 0; index < kIcons; ++index) {
    if (index % kBatchSize == 0) {
      batches.push_back(work / ("batch_" + std::to_string(batches.size())));
      fs::create_directories(batches.back() / "icotool");
    }
    quillow::bench::CorpusIcon icon = quillow::bench::corpus_icon(index);
    images += icon.image_count;
    png_entries += icon.png_entries;
    has_png_entry[icon_name(index)] = icon.png_entries != 0;
    std::ofstream(batches.back() / (icon_name(index) + ".ico"), std::ios::binary) << icon.bytes;
  }

  pid_t service = spawn({QUILLOW_SERVICE_EXECUTABLE, "--quiet"}, work, false);
  for (int attempt = 0; attempt < 200 && !port_80_answers(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (service < 0 || !port_80_answers()) {
    std::fprintf(stderr, "quillow-service did not start\n");
    return 1;
  }

  double client_seconds = 0;
  double icotool_seconds = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t b = 0; b < batches.size(); ++b) {
      std::vector<std::string> icotool = {"icotool", "-x", "-o", "icotool"};
      for (std::uint32_t i = 0; i < kBatchSize; ++i) {
        icotool.push_back(icon_name(static_cast<std::uint32_t>(b) * kBatchSize + i) + ".ico");
      }
      const std::vector<std::string> client = {QUILLOW_CLIENT_EXECUTABLE, "*.ico"};
      // Alternate who goes first, so neither always meets a warm cache.
      bool client_first = (round + b) % 2 == 0;
      double first = run_timed(client_first ? client : icotool, batches[b]);
      double second = run_timed(client_first ? icotool : client, batches[b]);
      if (first < 0 || second < 0) {
        std::fprintf(stderr, "a run failed in batch %zu\n", b);
        ::kill(service, SIGTERM);
        return 1;
      }
      client_seconds += client_first ? first : second;
      icotool_seconds += client_first ? second : first;
    }
  }
  ::kill(service, SIGTERM);
  ::waitpid(service, nullptr, 0);

  // client: icon_007.ico_256x256_32bit.png; icotool: icon_007_6_256x256x32.png
  OutputBytes client_bytes;
  OutputBytes icotool_bytes;
  for (const fs::path& batch : batches) {
    OutputBytes ours = png_bytes(batch, [&](const std::string& name) {
      return has_png_entry[name.substr(0, 8)] && name.find("_256x256_") != std::string::npos;
    });
    OutputBytes theirs = png_bytes(batch / "icotool", [&](const std::string& name) {
      return has_png_entry[name.substr(0, 8)] && name.find("_256x256x") != std::string::npos;
    });
    client_bytes.all += ours.all, client_bytes.bitmaps += ours.bitmaps,
        client_bytes.files += ours.files;
    icotool_bytes.all += theirs.all, icotool_bytes.bitmaps += theirs.bitmaps,
        icotool_bytes.files += theirs.files;
  }
  fs::remove_all(work);

  const double runs = rounds;
  std::printf("corpus: %u icons, %u images (%u PNG entries), %d rounds interleaved\n", kIcons,
              images, png_entries, rounds);
  std::printf("%-26s %12s %12s %8s\n", "", "quillow", "icotool -x", "ratio");
  std::printf("%-26s %12.2f %12.2f %7.2fx\n", "ms per file", client_seconds * 1e3 / (runs * kIcons),
              icotool_seconds * 1e3 / (runs * kIcons), client_seconds / icotool_seconds);
  std::printf("%-26s %12u %12u\n", "PNG files written", client_bytes.files, icotool_bytes.files);
  std::printf("%-26s %12llu %12llu %7.4fx\n", "output bytes, all",
              static_cast<unsigned long long>(client_bytes.all),
              static_cast<unsigned long long>(icotool_bytes.all),
              static_cast<double>(client_bytes.all) / static_cast<double>(icotool_bytes.all));
  std::printf(
      "%-26s %12llu %12llu %7.4fx\n", "output bytes, bitmap entries",
      static_cast<unsigned long long>(client_bytes.bitmaps),
      static_cast<unsigned long long>(icotool_bytes.bitmaps),
      static_cast<double>(client_bytes.bitmaps) / static_cast<double>(icotool_bytes.bitmaps));
  return 0;
}
