// End to end: the real quillow client converting a corpus of 500 generated
// icons through a local quillow-service, against icotool -x on the same
// files, interleaved batch by batch in one run. Prints the wall-time ratio,
// the output-bytes ratio (all images, and bitmap entries only: PNG entries
// are passed through unchanged by both), the service's CPU time per file and
// its own timing of uploads and downloads (from its request log). It runs
// twice: on every core, and with the service, the client and icotool all
// held to two cores by taskset. Every PNG the client wrote is then compared
// with what the service's decoder and PNG writer give in-process, so a
// faster path cannot change an output unnoticed.
//
// The client is built for 127.0.0.1:80, so the whole run moves into a private
// user and network namespace first, where port 80 is free to bind without
// root and nothing is seen from outside.
//
// Usage: quillow_end_to_end_bench [rounds] (default 3, per run)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_figures.h"
#include "service/codec/icon_decoder.h"
#include "service/codec/png_encoder.h"
#include "support/icon_corpus.h"
#include "support/private_network.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quillow::bench::cpu_seconds;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint32_t kIcons = 500;
constexpr std::uint32_t kBatchSize = 50;

// Starts a program in `directory`; its stdout and stderr go to `output`
// (or stay the bench's own when empty).
pid_t spawn(const std::vector<std::string>& arguments, const fs::path& directory,
            const std::optional<fs::path>& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output->c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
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
  pid_t pid = spawn(arguments, directory, fs::path("/dev/null"));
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
  void add(const OutputBytes& other) {
    all += other.all, bitmaps += other.bitmaps, files += other.files;
  }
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

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The service's own figures from its request log: milliseconds per upload and
// per download (a download that finds its PNG not yet encoded waits or
// encodes it, so this is where a late encode shows).
struct ServiceTimes {
  double upload_ms = 0, download_ms = 0;
  std::uint32_t uploads = 0, downloads = 0, slow_downloads = 0;
};

ServiceTimes read_service_log(const fs::path& log) {
  constexpr double kSlowDownloadMs = 1.0;
  ServiceTimes times;
  std::ifstream lines(log);
  std::string method, path, status, bytes, took;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    if (!(fields >> method >> path >> status >> bytes >> took) || !took.ends_with("ms")) continue;
    const double ms = std::stod(took);
    if (path == "/cgi-bin/upload.pl") {
      times.upload_ms += ms, ++times.uploads;
    } else if (path == "/png.php") {
      times.download_ms += ms, ++times.downloads;
      if (ms >= kSlowDownloadMs) ++times.slow_downloads;
    }
  }
  return times;
}

// The corpus, written in batches of one directory each.
struct Corpus {
  std::vector<fs::path> batches;
  std::map<std::string, bool> has_png_entry;
  std::uint32_t images = 0;
  std::uint32_t png_entries = 0;
};

Corpus write_corpus(const fs::path& work) {
  Corpus corpus;
  for (std::uint32_t index = 0; index < kIcons; ++index) {
    if (index % kBatchSize == 0) {
      corpus.batches.push_back(work / ("batch_" + std::to_string(corpus.batches.size())));
      fs::create_directories(corpus.batches.back() / "icotool");
    }
    quillow::bench::CorpusIcon icon = quillow::bench::corpus_icon(index);
    corpus.images += icon.image_count;
    corpus.png_entries += icon.png_entries;
    corpus.has_png_entry[icon_name(index)] = icon.png_entries != 0;
    std::ofstream(corpus.batches.back() / (icon_name(index) + ".ico"), std::ios::binary)
        << icon.bytes;
  }
  return corpus;
}

struct RunFigures {
  double client_seconds = 0, icotool_seconds = 0, service_cpu_seconds = 0;
  ServiceTimes service;
  bool failed = false;
};

// One run: a fresh service, then `rounds` rounds of every batch by both
// tools, alternating who goes first. `pin` prefixes every command (taskset).
RunFigures run_configuration(const Corpus& corpus, const fs::path& work, int rounds,
                             const std::vector<std::string>& pin) {
  RunFigures figures;
  const fs::path log = work / "service.log";
  fs::remove(log);
  std::vector<std::string> service_command = pin;
  service_command.push_back(QUILLOW_SERVICE_EXECUTABLE);
  pid_t service = spawn(service_command, work, log);
  for (int attempt = 0; attempt < 200 && !port_80_answers(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (service < 0 || !port_80_answers()) {
    std::fprintf(stderr, "quillow-service did not start\n");
    figures.failed = true;
    return figures;
  }
  const double cpu_before = cpu_seconds(service);
  for (int round = 0; round < rounds && !figures.failed; ++round) {
    for (std::size_t b = 0; b < corpus.batches.size(); ++b) {
      std::vector<std::string> icotool = pin, client = pin;
      for (const char* word : {"icotool", "-x", "-o", "icotool"}) icotool.push_back(word);
      for (std::uint32_t i = 0; i < kBatchSize; ++i) {
        icotool.push_back(icon_name(static_cast<std::uint32_t>(b) * kBatchSize + i) + ".ico");
      }
      for (const char* word : {QUILLOW_CLIENT_EXECUTABLE, "*.ico"}) client.push_back(word);
      // Alternate who goes first, so neither always meets a warm cache.
      bool client_first = (round + b) % 2 == 0;
      double first = run_timed(client_first ? client : icotool, corpus.batches[b]);
      double second = run_timed(client_first ? icotool : client, corpus.batches[b]);
      if (first < 0 || second < 0) {
        std::fprintf(stderr, "a run failed in batch %zu\n", b);
        figures.failed = true;
        break;
      }
      figures.client_seconds += client_first ? first : second;
      figures.icotool_seconds += client_first ? second : first;
    }
  }
  figures.service_cpu_seconds = cpu_seconds(service) - cpu_before;
  ::kill(service, SIGTERM);
  ::waitpid(service, nullptr, 0);
  figures.service = read_service_log(log);
  return figures;
}

// Every PNG the client wrote must be the bytes the decoder and PNG writer
// give for that image in-process. Returns the number of files that differ
// or are missing.
std::uint32_t check_outputs(const Corpus& corpus) {
  std::uint32_t wrong = 0;
  for (std::uint32_t index = 0; index < kIcons; ++index) {
    const std::string icon = quillow::bench::corpus_icon(index).bytes;
    const fs::path directory = corpus.batches[index / kBatchSize];
    for (const quillow::service::IconImage& image : quillow::service::decode_icon(
             std::span(reinterpret_cast<const std::uint8_t*>(icon.data()), icon.size()))) {
      const std::string expected =
          image.rgba.empty()
              ? image.png_bytes
              : quillow::service::encode_png_rgba(image.rgba.data(), image.width, image.height);
      const std::string name = icon_name(index) + ".ico_" + std::to_string(image.width) + "x" +
                               std::to_string(image.height) + "_" +
                               std::to_string(image.bit_depth) + "bit.png";
      if (read_file(directory / name) != expected) ++wrong;
    }
  }
  return wrong;
}

void print_run(const char* title, const RunFigures& run, int rounds) {
  const double files = static_cast<double>(rounds) * kIcons;
  std::printf("%s\n", title);
  std::printf("  %-34s %10.2f %10.2f %7.2fx\n", "ms per file (quillow, icotool -x)",
              run.client_seconds * 1e3 / files, run.icotool_seconds * 1e3 / files,
              run.client_seconds / run.icotool_seconds);
  std::printf("  %-34s %10.0f\n", "service CPU us per file", run.service_cpu_seconds * 1e6 / files);
  const ServiceTimes& service = run.service;
  if (service.uploads != 0 && service.downloads != 0) {
    std::printf("  %-34s %10.3f %10.3f\n", "service ms per upload, download",
                service.upload_ms / service.uploads, service.download_ms / service.downloads);
    std::printf("  %-34s %9.1f%%\n", "downloads taking >= 1 ms",
                100.0 * service.slow_downloads / service.downloads);
  }
}

// The last two CPUs this process may use, for taskset.
std::string two_cpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "0,1";
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  if (cpus.size() < 2) return "0";
  return std::to_string(cpus[cpus.size() - 2]) + "," + std::to_string(cpus.back());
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
  const Corpus corpus = write_corpus(work);

  const std::string cpus = two_cpus();
  const RunFigures all_cores = run_configuration(corpus, work, rounds, {});
  const RunFigures two_cores =
      all_cores.failed ? RunFigures{}
                       : run_configuration(corpus, work, rounds, {"taskset", "-c", cpus});

  // client: icon_007.ico_256x256_32bit.png; icotool: icon_007_6_256x256x32.png
  OutputBytes client_bytes;
  OutputBytes icotool_bytes;
  for (const fs::path& batch : corpus.batches) {
    client_bytes.add(png_bytes(batch, [&](const std::string& name) {
      return corpus.has_png_entry.at(name.substr(0, 8)) &&
             name.find("_256x256_") != std::string::npos;
    }));
    icotool_bytes.add(png_bytes(batch / "icotool", [&](const std::string& name) {
      return corpus.has_png_entry.at(name.substr(0, 8)) &&
             name.find("_256x256x") != std::string::npos;
    }));
  }
  const std::uint32_t wrong_outputs = all_cores.failed ? 0 : check_outputs(corpus);
  fs::remove_all(work);
  if (all_cores.failed || two_cores.failed) return 1;

  std::printf("corpus: %u icons, %u images (%u PNG entries), %d rounds interleaved per run\n",
              kIcons, corpus.images, corpus.png_entries, rounds);
  print_run("every core:", all_cores, rounds);
  print_run(("two cores (taskset -c " + cpus + "):").c_str(), two_cores, rounds);
  std::printf("%-36s %10u %10u\n", "PNG files written", client_bytes.files, icotool_bytes.files);
  std::printf("%-36s %10llu %10llu %7.4fx\n", "output bytes, all",
              static_cast<unsigned long long>(client_bytes.all),
              static_cast<unsigned long long>(icotool_bytes.all),
              static_cast<double>(client_bytes.all) / static_cast<double>(icotool_bytes.all));
  std::printf(
      "%-36s %10llu %10llu %7.4fx\n", "output bytes, bitmap entries",
      static_cast<unsigned long long>(client_bytes.bitmaps),
      static_cast<unsigned long long>(icotool_bytes.bitmaps),
      static_cast<double>(client_bytes.bitmaps) / static_cast<double>(icotool_bytes.bitmaps));
  std::printf("%-36s %10u\n", "outputs differing from in-process", wrong_outputs);
  return wrong_outputs == 0 ? 0 : 1;
}
