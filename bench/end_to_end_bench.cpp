// End to end: the real quillow client converting generated icons through a
// local quillow-service, against icotool -x on the same files, interleaved
// batch by batch in one run. Two corpora of 500 icons: the bench corpus
// (icons as editors write them, many 256 px images) and the light corpus
// (mostly small images, where each request's own cost dominates). For each,
// on every core and with the service, the client and icotool all held to two
// cores by taskset, it prints the wall-time ratio, the CPU time per file of
// the client, the service and icotool (three runs of each configuration,
// taking turns, each on a fresh service), the system calls per file of client
// and service (one more round under strace, not timed), the service's own
// timing of uploads and downloads (from its request log) and the output-bytes
// ratio (all images, and bitmap entries only: PNG entries are passed through
// unchanged by both). Every PNG the client wrote is then compared with what
// the service's decoder and PNG writer give in-process, so a faster path
// cannot change an output unnoticed.
//
// The client is built for 127.0.0.1:80, so the whole run moves into a private
// user and network namespace first, where port 80 is free to bind without
// root and nothing is seen from outside.
//
// With "client" first it measures the client alone, for work on the client:
// on both corpora, the client held to one CPU and the service to two others,
// its CPU time per file (user and system) and, from one more round under
// strace, its system calls per file by call.
//
// Usage: quillow_end_to_end_bench [rounds] (default 3, per run)
//        quillow_end_to_end_bench client [rounds]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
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
constexpr int kRunsPerConfiguration = 3;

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

struct Timed {
  double wall_seconds = -1;  // negative when the command failed
  double cpu_seconds = 0;    // user + system of the command (and its children)
};

Timed run_timed(const std::vector<std::string>& arguments, const fs::path& directory) {
  Timed timed;
  const auto started = SteadyClock::now();
  const pid_t pid = spawn(arguments, directory, fs::path("/dev/null"));
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return timed;
  timed.wall_seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
  const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
  timed.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return timed;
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

// The calls in the "total" line of a strace -c summary; 0 when there is none.
std::uint64_t strace_total_calls(const fs::path& summary) {
  std::ifstream lines(summary);
  std::uint64_t calls = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
    // % time, seconds, usecs/call, calls, [errors], "total"
    if (words.size() >= 5 && words.back() == "total") calls = std::stoull(words[3]);
  }
  return calls;
}

// True once strace is attached to every thread of `pid` (or the wait ran out).
bool wait_until_traced(pid_t pid) {
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (int attempt = 0; attempt < 500; ++attempt) {
    bool all = true;
    std::error_code failure;
    for (const fs::directory_entry& task : fs::directory_iterator(tasks, failure)) {
      std::ifstream status(task.path() / "status");
      std::string line;
      while (std::getline(status, line) && !line.starts_with("TracerPid:")) {
      }
      if (std::atoi(line.c_str() + std::strlen("TracerPid:")) == 0) all = false;
    }
    if (all && !failure) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

using IconMaker = quillow::bench::CorpusIcon (*)(std::uint32_t);

struct Corpus {
  const char* name;
  IconMaker make_icon;
  std::vector<fs::path> batches;  // one directory per batch
  std::map<std::string, bool> has_png_entry;
  std::uint32_t images = 0;
  std::uint32_t png_entries = 0;
};

Corpus write_corpus(const char* name, IconMaker make_icon, const fs::path& work) {
  Corpus corpus{name, make_icon, {}, {}, 0, 0};
  for (std::uint32_t index = 0; index < kIcons; ++index) {
    if (index % kBatchSize == 0) {
      corpus.batches.push_back(work / ("batch_" + std::to_string(corpus.batches.size())));
      fs::create_directories(corpus.batches.back() / "icotool");
    }
    quillow::bench::CorpusIcon icon = make_icon(index);
    corpus.images += icon.image_count;
    corpus.png_entries += icon.png_entries;
    corpus.has_png_entry[icon_name(index)] = icon.png_entries != 0;
    std::ofstream(corpus.batches.back() / (icon_name(index) + ".ico"), std::ios::binary)
        << icon.bytes;
  }
  return corpus;
}

struct RunFigures {
  double files = 0;  // converted in the timed rounds, by each tool
  double client_seconds = 0, icotool_seconds = 0;
  double client_cpu_seconds = 0, icotool_cpu_seconds = 0, service_cpu_seconds = 0;
  double client_calls_per_file = 0, service_calls_per_file = 0;  // of the run that counted
  ServiceTimes service;
  bool failed = false;
  // The service CPU of each run added, for the spread of the ratio.
  std::vector<double> service_cpu_per_run;

  void add(const RunFigures& run) {
    files += run.files;
    client_seconds += run.client_seconds;
    icotool_seconds += run.icotool_seconds;
    client_cpu_seconds += run.client_cpu_seconds;
    icotool_cpu_seconds += run.icotool_cpu_seconds;
    service_cpu_seconds += run.service_cpu_seconds;
    if (run.client_calls_per_file > 0) client_calls_per_file = run.client_calls_per_file;
    if (run.service_calls_per_file > 0) service_calls_per_file = run.service_calls_per_file;
    service.upload_ms += run.service.upload_ms;
    service.download_ms += run.service.download_ms;
    service.uploads += run.service.uploads;
    service.downloads += run.service.downloads;
    service.slow_downloads += run.service.slow_downloads;
    failed = failed || run.failed;
    service_cpu_per_run.push_back(run.service_cpu_seconds / run.files);
  }
};

std::vector<std::string> client_command(const std::vector<std::string>& pin) {
  std::vector<std::string> command = pin;
  for (const char* word : {QUILLOW_CLIENT_EXECUTABLE, "*.ico"}) command.push_back(word);
  return command;
}

// One more round of the client alone, the client and the service each under
// strace -c: their system calls per file. Not timed.
void count_system_calls(const Corpus& corpus, const fs::path& work, pid_t service,
                        const std::vector<std::string>& pin, RunFigures& figures) {
  const fs::path client_summary = work / "client.strace", service_summary = work / "service.strace";
  fs::remove(client_summary);
  fs::remove(service_summary);
  const pid_t tracer =
      spawn({"strace", "-f", "-c", "-o", service_summary.string(), "-p", std::to_string(service)},
            work, work / "strace.log");
  if (tracer < 0 || !wait_until_traced(service)) {
    std::fprintf(stderr, "strace could not attach to the service; no system call figures\n");
    if (tracer > 0) ::kill(tracer, SIGKILL), ::waitpid(tracer, nullptr, 0);
    return;
  }
  std::uint64_t client_calls = 0;
  for (const fs::path& batch : corpus.batches) {
    std::vector<std::string> traced = {"strace", "-f", "-c", "-o", client_summary.string()};
    for (const std::string& word : client_command(pin)) traced.push_back(word);
    if (run_timed(traced, batch).wall_seconds < 0) figures.failed = true;
    client_calls += strace_total_calls(client_summary);
  }
  ::kill(tracer, SIGINT);  // detaches and writes the summary
  ::waitpid(tracer, nullptr, 0);
  figures.client_calls_per_file = static_cast<double>(client_calls) / kIcons;
  figures.service_calls_per_file =
      static_cast<double>(strace_total_calls(service_summary)) / kIcons;
}

// One run: a fresh service, then `rounds` rounds of every batch by both
// tools, alternating who goes first, then (when `count_calls`) the
// system-call round. `pin` prefixes every command (taskset).
RunFigures run_configuration(const Corpus& corpus, const fs::path& work, int rounds,
                             const std::vector<std::string>& pin, bool count_calls) {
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
      std::vector<std::string> icotool = pin;
      for (const char* word : {"icotool", "-x", "-o", "icotool"}) icotool.push_back(word);
      for (std::uint32_t i = 0; i < kBatchSize; ++i) {
        icotool.push_back(icon_name(static_cast<std::uint32_t>(b) * kBatchSize + i) + ".ico");
      }
      const std::vector<std::string> client = client_command(pin);
      // Alternate who goes first, so neither always meets a warm cache.
      bool client_first = (round + b) % 2 == 0;
      const Timed first = run_timed(client_first ? client : icotool, corpus.batches[b]);
      const Timed second = run_timed(client_first ? icotool : client, corpus.batches[b]);
      if (first.wall_seconds < 0 || second.wall_seconds < 0) {
        std::fprintf(stderr, "a run failed in batch %zu\n", b);
        figures.failed = true;
        break;
      }
      const Timed& by_client = client_first ? first : second;
      const Timed& by_icotool = client_first ? second : first;
      figures.client_seconds += by_client.wall_seconds;
      figures.client_cpu_seconds += by_client.cpu_seconds;
      figures.icotool_seconds += by_icotool.wall_seconds;
      figures.icotool_cpu_seconds += by_icotool.cpu_seconds;
    }
  }
  figures.files = static_cast<double>(rounds) * kIcons;
  figures.service_cpu_seconds = cpu_seconds(service) - cpu_before;
  figures.service = read_service_log(log);
  if (!figures.failed && count_calls) count_system_calls(corpus, work, service, pin, figures);
  ::kill(service, SIGTERM);
  ::waitpid(service, nullptr, 0);
  return figures;
}

// Every PNG the client wrote must be the bytes the decoder and PNG writer
// give for that image in-process. Returns the number of files that differ
// or are missing.
std::uint32_t check_outputs(const Corpus& corpus) {
  std::uint32_t wrong = 0;
  for (std::uint32_t index = 0; index < kIcons; ++index) {
    const std::string icon = corpus.make_icon(index).bytes;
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

// A row of the table: one figure per core count.
template <typename Figure>
void print_row(const char* label, const char* format, const RunFigures& all, const RunFigures& two,
               Figure figure) {
  std::printf("  %-40s", label);
  std::printf(format, figure(all));
  std::printf(format, figure(two));
  std::printf("\n");
}

void print_runs(const RunFigures& all, const RunFigures& two, const std::string& cpus) {
  std::printf("  %-40s %12s %12s\n", "", "every core", ("cpus " + cpus).c_str());
  const auto per_file_ms = [](double seconds, const RunFigures& run) {
    return seconds * 1e3 / run.files;
  };
  const auto per_file_us = [](double seconds, const RunFigures& run) {
    return seconds * 1e6 / run.files;
  };
  print_row("wall ms per file, quillow", " %12.2f", all, two,
            [&](const RunFigures& run) { return per_file_ms(run.client_seconds, run); });
  print_row("wall ms per file, icotool -x", " %12.2f", all, two,
            [&](const RunFigures& run) { return per_file_ms(run.icotool_seconds, run); });
  print_row("wall, quillow / icotool", " %11.2fx", all, two,
            [](const RunFigures& run) { return run.client_seconds / run.icotool_seconds; });
  print_row("CPU us per file, client", " %12.0f", all, two,
            [&](const RunFigures& run) { return per_file_us(run.client_cpu_seconds, run); });
  print_row("CPU us per file, service", " %12.0f", all, two,
            [&](const RunFigures& run) { return per_file_us(run.service_cpu_seconds, run); });
  print_row("CPU us per file, icotool -x", " %12.0f", all, two,
            [&](const RunFigures& run) { return per_file_us(run.icotool_cpu_seconds, run); });
  print_row("CPU, (client + service) / icotool", " %11.2fx", all, two, [](const RunFigures& run) {
    return (run.client_cpu_seconds + run.service_cpu_seconds) / run.icotool_cpu_seconds;
  });
  print_row("system calls per file, client", " %12.0f", all, two,
            [](const RunFigures& run) { return run.client_calls_per_file; });
  print_row("system calls per file, service", " %12.0f", all, two,
            [](const RunFigures& run) { return run.service_calls_per_file; });
  const auto per_upload = [](const RunFigures& run) {
    return run.service.uploads == 0 ? 0.0 : run.service.upload_ms / run.service.uploads;
  };
  const auto per_download = [](const RunFigures& run) {
    return run.service.downloads == 0 ? 0.0 : run.service.download_ms / run.service.downloads;
  };
  print_row("service ms per upload", " %12.3f", all, two, per_upload);
  print_row("service ms per download", " %12.3f", all, two, per_download);
  print_row("downloads taking >= 1 ms", " %11.1f%%", all, two, [](const RunFigures& run) {
    return run.service.downloads == 0 ? 0.0
                                      : 100.0 * run.service.slow_downloads / run.service.downloads;
  });
  std::printf("  %-40s %11.2fx  (each pair of runs:", "service CPU, every core / two cores",
              all.service_cpu_seconds / two.service_cpu_seconds);
  for (std::size_t run = 0; run < all.service_cpu_per_run.size(); ++run)
    std::printf(" %.2f", all.service_cpu_per_run[run] / two.service_cpu_per_run[run]);
  std::printf(")\n");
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

std::string load_average() {
  std::string text = read_file("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

// Runs one corpus on every core and on two; prints its table. False when a
// run failed or an output differs.
bool run_corpus(const char* name, IconMaker make_icon, const fs::path& work, int rounds) {
  const Corpus corpus = write_corpus(name, make_icon, work);
  const std::string cpus = two_cpus();
  // The configurations take turns, each run on a fresh service: on two CPUs
  // the scheduler sometimes keeps the client and the service's thread on one
  // CPU and sometimes spreads them, and one run's service CPU moved by a
  // quarter with it.
  RunFigures all_cores;
  RunFigures two_cores;
  for (int run = 0; run < kRunsPerConfiguration && !all_cores.failed && !two_cores.failed; ++run) {
    all_cores.add(run_configuration(corpus, work, rounds, {}, run == 0));
    if (!all_cores.failed)
      two_cores.add(run_configuration(corpus, work, rounds, {"taskset", "-c", cpus}, run == 0));
  }

  // client: icon_007.ico_256x256_32bit.png; icotool: icon_007_6_256x256x32.png
  OutputBytes client_bytes;
  OutputBytes icotool_bytes;
  for (const fs::path& batch : corpus.batches) {
    client_bytes.add(png_bytes(batch, [&](const std::string& file) {
      return corpus.has_png_entry.at(file.substr(0, 8)) &&
             file.find("_256x256_") != std::string::npos;
    }));
    icotool_bytes.add(png_bytes(batch / "icotool", [&](const std::string& file) {
      return corpus.has_png_entry.at(file.substr(0, 8)) &&
             file.find("_256x256x") != std::string::npos;
    }));
  }
  const std::uint32_t wrong_outputs = all_cores.failed ? 0 : check_outputs(corpus);
  fs::remove_all(work);
  if (all_cores.failed || two_cores.failed) return false;

  std::printf(
      "%s: %u icons, %u images (%u PNG entries), %d rounds interleaved per run, %d runs per "
      "configuration taking turns\n",
      name, kIcons, corpus.images, corpus.png_entries, rounds, kRunsPerConfiguration);
  print_runs(all_cores, two_cores, cpus);
  std::printf("  %-40s %12u %12u\n", "PNG files written (quillow, icotool)", client_bytes.files,
              icotool_bytes.files);
  const auto print_bytes = [](const char* label, std::uint64_t ours, std::uint64_t theirs) {
    std::printf("  %-40s %12llu %12llu %7.4fx\n", label, static_cast<unsigned long long>(ours),
                static_cast<unsigned long long>(theirs),
                static_cast<double>(ours) / static_cast<double>(theirs));
  };
  print_bytes("output bytes, all", client_bytes.all, icotool_bytes.all);
  print_bytes("output bytes, bitmap entries", client_bytes.bitmaps, icotool_bytes.bitmaps);
  std::printf("  %-40s %12u\n", "outputs differing from in-process", wrong_outputs);
  return wrong_outputs == 0;
}

// The calls of a strace -c summary by name ("total" included).
std::map<std::string, std::uint64_t> strace_calls_by_name(const fs::path& summary) {
  std::map<std::string, std::uint64_t> calls;
  std::ifstream lines(summary);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
    // % time, seconds, usecs/call, calls, [errors], name
    if (words.size() < 5 || words[3].find_first_not_of("0123456789") != std::string::npos) continue;
    calls[words.back()] += std::stoull(words[3]);
  }
  return calls;
}

// The client alone over one corpus: `rounds` timed rounds of every batch,
// then one round under strace. False when a run failed.
bool run_client_only(const char* name, IconMaker make_icon, const fs::path& work, int rounds) {
  const Corpus corpus = write_corpus(name, make_icon, work);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    }
  }
  if (cpus.size() < 3) {
    std::fprintf(stderr, "the client-only run needs three CPUs\n");
    return false;
  }
  const std::string client_cpu = std::to_string(cpus[cpus.size() - 3]);
  const std::string service_cpus =
      std::to_string(cpus[cpus.size() - 2]) + "," + std::to_string(cpus.back());
  const fs::path log = work / "service.log";
  const pid_t service =
      spawn({"taskset", "-c", service_cpus, QUILLOW_SERVICE_EXECUTABLE}, work, log);
  for (int attempt = 0; attempt < 200 && !port_80_answers(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool passed = service > 0 && port_80_answers();
  const std::vector<std::string> client = client_command({"taskset", "-c", client_cpu});
  double user_seconds = 0, system_seconds = 0;
  for (int round = 0; round < rounds && passed; ++round) {
    for (const fs::path& batch : corpus.batches) {
      const pid_t pid = spawn(client, batch, fs::path("/dev/null"));
      int status = 0;
      rusage usage{};
      if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
          WEXITSTATUS(status) != 0) {
        passed = false;
        break;
      }
      const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
      user_seconds += seconds(usage.ru_utime);
      system_seconds += seconds(usage.ru_stime);
    }
  }
  std::map<std::string, std::uint64_t> calls;
  const fs::path summary = work / "client.strace";
  for (const fs::path& batch : corpus.batches) {
    if (!passed) break;
    std::vector<std::string> traced = {"strace", "-f", "-c", "-o", summary.string()};
    for (const std::string& word : client) traced.push_back(word);
    if (run_timed(traced, batch).wall_seconds < 0) passed = false;
    for (const auto& [call, count] : strace_calls_by_name(summary)) calls[call] += count;
  }
  if (service > 0) ::kill(service, SIGTERM), ::waitpid(service, nullptr, 0);
  const std::uint32_t wrong_outputs = passed ? check_outputs(corpus) : 0;
  fs::remove_all(work);
  if (!passed) {
    std::fprintf(stderr, "%s: a client run failed\n", name);
    return false;
  }
  const double files = static_cast<double>(rounds) * kIcons;
  std::printf("%s, client alone on CPU %s (service on %s): %u icons, %u images, %d rounds\n", name,
              client_cpu.c_str(), service_cpus.c_str(), kIcons, corpus.images, rounds);
  std::printf("  %-40s %10.0f\n", "CPU us per file, client",
              (user_seconds + system_seconds) * 1e6 / files);
  std::printf("  %-40s %10.0f\n", "  of which user", user_seconds * 1e6 / files);
  std::printf("  %-40s %10.0f\n", "  of which system", system_seconds * 1e6 / files);
  std::printf("  %-40s %10.1f\n", "system calls per file", calls["total"] / double{kIcons});
  std::vector<std::pair<std::uint64_t, std::string>> by_count;
  for (const auto& [call, count] : calls) {
    if (call != "total") by_count.emplace_back(count, call);
  }
  std::sort(by_count.rbegin(), by_count.rend());
  for (const auto& [count, call] : by_count) {
    if (count >= kIcons / 10)
      std::printf("    %-38s %10.2f\n", call.c_str(), count / double{kIcons});
  }
  std::printf("  %-40s %10u\n", "outputs differing from in-process", wrong_outputs);
  return wrong_outputs == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool client_only = argc > 1 && std::string_view(argv[1]) == "client";
  if (client_only) --argc, ++argv;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::string reason;
  if (!quillow::testing::enter_private_network(reason)) {
    std::fprintf(stderr, "cannot enter a private network namespace: %s\n", reason.c_str());
    return 1;
  }
  char work_template[] = "/tmp/quillow-e2e-bench-XXXXXX";
  if (::mkdtemp(work_template) == nullptr) return 1;
  const fs::path work = work_template;
  std::printf("load average before: %s\n", load_average().c_str());
  if (client_only) {
    bool passed =
        run_client_only("light corpus", quillow::bench::light_corpus_icon, work / "light", rounds);
    passed = run_client_only("bench corpus", quillow::bench::corpus_icon, work / "bench", rounds) &&
             passed;
    std::printf("load average after: %s\n", load_average().c_str());
    fs::remove_all(work);
    return passed ? 0 : 1;
  }
  bool passed = run_corpus("bench corpus", quillow::bench::corpus_icon, work / "bench", rounds);
  passed = run_corpus("light corpus", quillow::bench::light_corpus_icon, work / "light", rounds) &&
           passed;
  std::printf("load average after: %s\n", load_average().c_str());
  fs::remove_all(work);
  return passed ? 0 : 1;
}
