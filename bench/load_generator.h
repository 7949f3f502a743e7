// Load for the service as the client makes it: each simulated client uploads
// an icon and downloads every image, over and over until a deadline, through
// the client's own transport (a fresh connection per request). Failures are counted, never fatal.
// Shared by the benchmarks that put the service under many clients at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillow::bench {

struct LoadFigures {
  double requests_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  std::uint64_t requests = 0;
  std::uint64_t errors = 0;  // uploads or downloads that did not give a PNG
  // Of those, uploads answered 503: all the clients share one address, whose
  // share of the upload workers the service keeps to on purpose.
  std::uint64_t turned_away = 0;
  // A whole conversion: the upload and every download, one after another.
  double conversion_p50_ms = 0;
  double conversion_p99_ms = 0;
  std::uint64_t conversions = 0;
};

// The upload requests of the first `count` corpus icons, as the client sends them.
std::vector<std::string> corpus_uploads(std::uint32_t count);

// `clients` threads against 127.0.0.1:`port` for `seconds`.
LoadFigures run_load(const std::string& port, const std::vector<std::string>& uploads,
                     unsigned clients, double seconds);

}  // namespace quillow::bench
