// Where the service's time per converted file goes, phase by phase, on the
// generated corpus, in-process with no network: reading the multipart body,
// parsing the icon directory, decoding the bitmap entries, validating the PNG
// entries, writing the upload reply, and encoding the PNGs (all of a file's,
// and the largest alone, which bounds how soon its last download can be
// answered). Every phase runs the service's own functions.
//
// Usage: quillow_upload_phases_bench [rounds] (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/codec/icon_decoder.h"
#include "service/codec/icon_directory.h"
#include "service/codec/png_encoder.h"
#include "service/codec/png_entry.h"
#include "service/http/multipart.h"
#include "service/routes/upload_reply.h"
#include "support/icon_corpus.h"

namespace {

using namespace quillow::service;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint32_t kIcons = 500;
constexpr char kBoundary[] = "----QuillowPhasesBench";

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string multipart_body(const std::string& icon) {
  std::string body = std::string("--") + kBoundary +
                     "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"a.ico\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n";
  body += icon;
  body += std::string("\r\n--") + kBoundary + "--\r\n";
  return body;
}

struct Phases {
  double multipart = 0, directory = 0, decode_all = 0, png_entries = 0, reply = 0;
  double encode_all = 0, encode_largest = 0;
  std::size_t checksum = 0;  // printed, so no result can be optimised away
};

template <typename Work>
double timed(Work work) {
  auto started = SteadyClock::now();
  work();
  return std::chrono::duration<double, std::micro>(SteadyClock::now() - started).count();
}

void measure_file(const std::string& body, Phases& phases) {
  std::optional<std::string_view> icon;
  phases.multipart += timed([&] { icon = find_form_field(body, kBoundary, "files[]"); });
  const std::span<const std::uint8_t> bytes = as_bytes(*icon);
  std::optional<std::vector<IconDirectoryEntry>> directory;
  phases.directory += timed([&] { directory = read_icon_directory(bytes); });
  // PNG entries alone, the way the decoder checks them.
  phases.png_entries += timed([&] {
    CpuDeadline deadline(std::chrono::seconds(10));
    for (const IconDirectoryEntry& entry : *directory) {
      std::span<const std::uint8_t> entry_bytes = bytes.subspan(entry.offset, entry.length);
      if (is_png_entry(entry_bytes))
        phases.checksum += validate_png_entry(entry_bytes, 1u << 24, deadline)->info.width;
    }
  });
  std::vector<IconImage> images;
  phases.decode_all += timed([&] { images = decode_icon(bytes); });
  std::vector<ImageSummary> summaries;
  for (const IconImage& image : images)
    summaries.push_back({image.index, image.width, image.height, image.bit_depth, image.group});
  phases.reply +=
      timed([&] { phases.checksum += upload_reply_json(std::string(32, 'a'), summaries).size(); });
  double largest = 0;
  for (const IconImage& image : images) {
    if (image.rgba.empty()) continue;
    double took = timed([&] {
      phases.checksum += encode_png_rgba(image.rgba.data(), image.width, image.height).size();
    });
    phases.encode_all += took;
    largest = std::max(largest, took);
  }
  phases.encode_largest += largest;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<std::string> bodies;
  for (std::uint32_t index = 0; index < kIcons; ++index)
    bodies.push_back(multipart_body(quillow::bench::corpus_icon(index).bytes));

  Phases phases;
  for (int round = 0; round < rounds; ++round) {
    for (const std::string& body : bodies) measure_file(body, phases);
  }
  const double files = static_cast<double>(rounds) * kIcons;
  const double bitmaps = phases.decode_all - phases.directory - phases.png_entries;
  std::printf(
      "corpus: %u icons, %d rounds; wall microseconds per file; a large PNG is written on up to 4 "
      "threads\n",
      kIcons, rounds);
  std::printf("  %-40s %8.1f\n", "read the multipart body", phases.multipart / files);
  std::printf("  %-40s %8.1f\n", "parse the icon directory", phases.directory / files);
  std::printf("  %-40s %8.1f\n", "decode bitmap entries", bitmaps / files);
  std::printf("  %-40s %8.1f\n", "validate PNG entries", phases.png_entries / files);
  std::printf("  %-40s %8.1f\n", "write the upload reply", phases.reply / files);
  std::printf("  %-40s %8.1f\n", "encode all PNGs, one after another", phases.encode_all / files);
  std::printf("  %-40s %8.1f\n", "encode the largest PNG", phases.encode_largest / files);
  std::printf("(checksum %zu)\n", phases.checksum);
  return 0;
}
