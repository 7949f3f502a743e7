// Writes the sample icons of examples/ into a directory:
//
//   quillow_make_examples DIRECTORY
//
// The pictures come from the same generator as the test fixtures, so the
// files are the same on every run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service/codec/png_encoder.h"
#include "support/ico_writer.h"
#include "support/sample_art.h"

namespace {

using quillow::testing::entry_for;
using quillow::testing::IcoEntry;
using quillow::testing::icon_file_bytes;
using quillow::testing::IcoType;
using quillow::testing::sample_art_bitmap;

IcoEntry bitmap(std::uint32_t side, std::uint16_t bit_count, std::uint32_t seed) {
  return entry_for(sample_art_bitmap(side, side, bit_count, seed));
}

// Builds a PNG entry by hand: the image is encoded by the service's own writer.
IcoEntry png(std::uint32_t side, std::uint32_t seed) {
  const std::vector<std::uint8_t> rgba = quillow::testing::sample_art_rgba(side, side, seed);
  IcoEntry entry;
  entry.bytes = quillow::service::encode_png_rgba(rgba.data(), side, side);
  // The directory holds a side in one byte, where 0 stands for 256. A side of 64 is stored as 64,
  // and 256 as 0.
  entry.width = entry.height = static_cast<std::uint8_t>(side >= 256 ? 0 : side);
  return entry;
}

// A cursor's directory entry keeps the hotspot in the two fields where an icon has planes and bit
// count, so the values set by bitmap() are overwritten.
IcoEntry cursor(std::uint32_t side, std::uint32_t seed, std::uint16_t hotspot_x,
                std::uint16_t hotspot_y) {
  IcoEntry entry = bitmap(side, 32, seed);
  entry.planes_or_hotspot_x = hotspot_x;
  entry.bit_count_or_hotspot_y = hotspot_y;
  return entry;
}

struct Example {
  const char* file_name;
  std::string bytes;
};

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a full disk may show only now. The stream state is
  // therefore read after it.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quillow_make_examples DIRECTORY\n", stderr);
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  // The entries of one file share a seed, and all files are built in memory before the first is
  // written.
  const Example examples[] = {
      {"alpha-sizes.ico",
       icon_file_bytes({bitmap(16, 32, 1), bitmap(24, 32, 1), bitmap(32, 32, 1)})},
      {"palette.ico", icon_file_bytes({bitmap(32, 8, 2), bitmap(32, 4, 2), bitmap(16, 4, 2)})},
      {"monochrome.ico", icon_file_bytes({bitmap(32, 1, 3), bitmap(16, 1, 3)})},
      {"png-entry.ico", icon_file_bytes({png(64, 4), bitmap(16, 32, 4)})},
      {"pointer.cur", icon_file_bytes({cursor(32, 5, 4, 2)}, IcoType::Cursor)},
  };
  // The error is not examined here: a directory that could not be made shows up as a failed
  // write_file below.
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  for (const Example& example : examples) {
    const std::filesystem::path path = directory / example.file_name;
    // Stops at the first failure with status 1, leaving files already written in place; wrong
    // usage gives 2.
    if (!write_file(path, example.bytes)) {
      std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
      return 1;
    }
    std::printf("%s (%zu bytes)\n", path.string().c_str(), example.bytes.size());
  }
  return 0;
}
