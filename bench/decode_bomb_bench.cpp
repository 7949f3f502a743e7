// CPU time and memory of the decoder on hostile icons, against the most
// expensive honest icons in the same run. Each icon is decoded in a child
// process (a CPU limit stops one that runs away); the child also encodes every
// bitmap image it got, as the service does before the download.
//
//   quillow_decode_bomb_bench [CPU_LIMIT_SECONDS]   (default 30)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <span>
#include <string>

#include "decode_bombs.h"
#include "process_figures.h"
#include "service/codec/icon_decoder.h"
#include "service/codec/png_encoder.h"

namespace {

using quillow::bench::status_kib;

struct Measure {
  double decode_seconds = -1;
  double encode_seconds = 0;
  unsigned images = 0;
  long extra_kib = 0;  // peak RSS above the child's start
};

// The whole child's CPU: a large image is encoded on several threads.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Measure measure_here(const std::string& icon) {
  Measure measure;
  const long start_kib = status_kib(::getpid(), "VmRSS:");
  const double start = cpu_seconds();
  const auto images = quillow::service::decode_icon(
      std::span(reinterpret_cast<const std::uint8_t*>(icon.data()), icon.size()));
  const double decoded = cpu_seconds();
  for (const auto& image : images) {
    if (image.same_bytes_as == image.index && !image.rgba.empty())
      (void)quillow::service::encode_png_rgba(image.rgba.data(), image.width, image.height);
  }
  measure.decode_seconds = decoded - start;
  measure.encode_seconds = cpu_seconds() - decoded;
  measure.images = static_cast<unsigned>(images.size());
  measure.extra_kib = status_kib(::getpid(), "VmHWM:") - start_kib;
  return measure;
}

// In a child with a CPU limit; decode_seconds stays -1 when the limit hit.
Measure measure_in_child(const std::string& icon, rlim_t cpu_limit) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) std::exit(1);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    rlimit limit{cpu_limit, cpu_limit + 1};
    ::setrlimit(RLIMIT_CPU, &limit);
    const Measure measure = measure_here(icon);
    (void)!::write(pipe_ends[1], &measure, sizeof measure);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  Measure measure;
  if (::read(pipe_ends[0], &measure, sizeof measure) != sizeof measure) measure = Measure{};
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return measure;
}

}  // namespace

int main(int argc, char** argv) {
  const rlim_t cpu_limit = argc > 1 ? static_cast<rlim_t>(std::atol(argv[1])) : 30;
  const auto icons = quillow::bench::decode_sample_icons();
  struct Row {
    const quillow::bench::SampleIcon* icon;
    Measure measure;
  };
  std::vector<Row> rows;
  double worst_honest = 0;
  for (const auto& icon : icons) {
    rows.push_back({&icon, measure_in_child(icon.bytes, cpu_limit)});
    const Measure& m = rows.back().measure;
    if (!icon.hostile) worst_honest = std::max(worst_honest, m.decode_seconds + m.encode_seconds);
  }
  std::printf("%-48s %9s %10s %10s %7s %9s %8s\n", "icon", "bytes", "decode ms", "encode ms",
              "images", "+RSS MiB", "vs honest");
  for (const Row& row : rows) {
    const Measure& m = row.measure;
    if (m.decode_seconds < 0) {
      std::printf("%-48s %9zu  over the %llu s CPU limit\n", row.icon->name.c_str(),
                  row.icon->bytes.size(), static_cast<unsigned long long>(cpu_limit));
      continue;
    }
    const double total = m.decode_seconds + m.encode_seconds;
    std::printf("%-48s %9zu %10.1f %10.1f %7u %9.1f %7.2fx\n", row.icon->name.c_str(),
                row.icon->bytes.size(), m.decode_seconds * 1e3, m.encode_seconds * 1e3, m.images,
                static_cast<double>(m.extra_kib) / 1024, total / worst_honest);
  }
  return 0;
}
