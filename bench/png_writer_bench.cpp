// Which PNG writer for decoded bitmap entries: libpng with its defaults
// (zlib level 6, what icotool writes) against our chunk writer with libdeflate
// at several levels, on a generated corpus of icon images of 16..256 px.
// Prints bytes and time of each candidate as ratios against libpng in the same
// run, and how often our filter choice matches libpng's.
//
//   quillow_png_writer_bench [ROUNDS] [DIRECTORY]
//
// With a DIRECTORY, its PNG files up to 256 px (e.g. a desktop icon theme)
// stand in for the generated corpus.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "service/codec/dib_layout.h"
#include "service/codec/dib_pixels.h"
#include "service/codec/png_encoder.h"
#include "service/codec/png_row_filter.h"
#include "support/ico_writer.h"
#include "support/sample_art.h"

namespace {

using quillow::service::encode_png_rgba_at_level;

// Pixels are packed four bytes each, row after row with no padding. The encoders and the filter
// comparison index by width, so rgba must hold width * height * 4 bytes.
struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// libpng may call this many times for one image. The io pointer is the string given to
// png_set_write_fn, so the pieces are appended in order.
void append_to_string(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}
// Needed because libpng replaces a null flush callback with its own, which treats the io pointer
// as a FILE*, and here it is a std::string.
void flush_nothing(png_structp) {}

// libpng as icotool uses it: RGBA8, every default left alone.
std::string encode_with_libpng(const Image& image) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With null error callbacks libpng reports a failure by jumping back here, where setjmp then
  // returns nonzero. It has to be set up before the first call that can fail.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    std::fputs("libpng failed\n", stderr);
    std::exit(1);
  }
  png_set_write_fn(png, &out, append_to_string, flush_nothing);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // The offset is widened to size_t before multiplying. At width 16 a row takes 64 bytes, so row
    // 2 starts at byte 128.
    png_write_row(png, image.rgba.data() + std::size_t{y} * image.width * 4);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The filtered stream inside a PNG: all IDAT data inflated.
std::vector<std::uint8_t> inflate_idat(const std::string& png, std::size_t expected) {
  std::string zdata;
  // Starts after the 8-byte signature. Each chunk has 12 bytes around its data: length, type and
  // CRC. The 13-byte IHDR at 8 therefore puts the next chunk at 33.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::size_t length = (std::size_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    // The IDAT chunks of a PNG together carry one zlib stream, so they are joined before
    // inflating; a later chunk could not be inflated alone.
    if (png.compare(at + 4, 4, "IDAT") == 0) zdata.append(png, at + 8, length);
    at += 12 + length;
  }
  std::vector<std::uint8_t> stream(expected);
  uLongf size = static_cast<uLongf>(expected);
  uncompress(stream.data(), &size, reinterpret_cast<const Bytef*>(zdata.data()),
             static_cast<uLong>(zdata.size()));
  return stream;
}

// Writes the recipe as entry bytes and reads them back through the service's own decoder, so the
// encoders get pixels as a decoded bitmap entry gives them, not the art as first drawn.
Image decoded(const quillow::testing::BitmapRecipe& recipe) {
  const std::string bytes = quillow::testing::bitmap_entry_bytes(recipe);
  const std::span<const std::uint8_t> entry(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size());
  const auto layout = quillow::service::read_dib_layout(entry, 0, 0, 1u << 24);
  return {recipe.width, recipe.height, quillow::service::decode_dib_pixels(entry, *layout)};
}

// Sizes as icon files hold them; a 256 px image in about one file of five.
std::vector<Image> make_corpus() {
  // Ten images per seed, 600 in all, 60 of them at 256 px. The repeated 16, 32 and 48 pass the
  // same arguments again, which gives those sizes double weight.
  const std::uint32_t sides[] = {16, 24, 32, 48, 64, 128, 256, 16, 32, 48};
  const std::uint16_t bit_counts[] = {32, 32, 32, 8, 4};
  std::vector<Image> corpus;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    for (std::uint32_t side : sides) {
      // Three of the five slots are 32-bit. For side 16, seed 1 gives 17 % 5 = 2 and 32 bits,
      // while seed 2 gives 18 % 5 = 3 and 8 bits.
      const std::uint16_t bits = bit_counts[(seed + side) % std::size(bit_counts)];
      corpus.push_back(decoded(quillow::testing::sample_art_bitmap(side, side, bits, seed)));
    }
  }
  return corpus;
}

std::vector<Image> load_corpus(const std::filesystem::path& directory) {
  constexpr std::size_t kMaxImages = 3000;
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(directory)) {
    if (item.is_regular_file() && item.path().extension() == ".png") files.push_back(item.path());
  }
  // Directory iteration has no fixed order. Sorting first makes the cut at kMaxImages pick the
  // same files on each run over an unchanged directory.
  std::sort(files.begin(), files.end());
  std::vector<Image> corpus;
  for (const auto& file : files) {
    png_image reader{};
    reader.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&reader, file.c_str()) == 0) continue;
    if (reader.width > 256 || reader.height > 256) {
      // A successful begin leaves reader state allocated. Finishing the read releases it, but an
      // image skipped here never gets that far.
      png_image_free(&reader);
      continue;
    }
    // Has to be set before PNG_IMAGE_SIZE, which works out the buffer size from the format. It
    // also makes libpng convert palette and grey images to RGBA.
    reader.format = PNG_FORMAT_RGBA;
    Image image{reader.width, reader.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(reader))};
    // The zero stride asks for tightly packed rows, the layout Image needs. A file that fails here
    // is left out of the corpus.
    if (png_image_finish_read(&reader, nullptr, image.rgba.data(), 0, nullptr) == 0) continue;
    corpus.push_back(std::move(image));
    if (corpus.size() == kMaxImages) break;
  }
  return corpus;
}

struct Candidate {
  std::string name;
  std::function<std::string(const Image&)> encode;
  // Each holds the lowest sum over the corpus of any round, not a time per image. The huge start
  // value gives way to the first round's sum.
  double best_seconds_small = 1e30, best_seconds_large = 1e30;  // below 256 px, at 256 px
  std::size_t bytes = 0;
  double worst_bytes_ratio = 0;
  std::size_t images_larger = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::vector<Image> corpus = argc > 2 ? load_corpus(argv[2]) : make_corpus();
  if (corpus.empty()) {
    std::fputs("no images\n", stderr);
    return 1;
  }
  std::vector<std::size_t> reference_bytes(corpus.size());

  std::vector<Candidate> candidates;
  // Must stay first: it fills reference_bytes before another candidate reads them in round 0, and
  // the report divides by its figures.
  candidates.push_back({"libpng level 6 (icotool)", encode_with_libpng});
  for (int level : {1, 3, 5, 6, 7, 8, 9, 10, 12}) {
    candidates.push_back({"libdeflate level " + std::to_string(level), [level](const Image& image) {
                            return encode_png_rgba_at_level(image.rgba.data(), image.width,
                                                            image.height, level);
                          }});
  }
  candidates.push_back({"encode_png_rgba (in use)", [](const Image& image) {
                          return quillow::service::encode_png_rgba(image.rgba.data(), image.width,
                                                                   image.height);
                        }});

  for (int round = 0; round < rounds; ++round) {
    for (Candidate& candidate : candidates) {  // interleaved: every round times every candidate
      double small = 0, large = 0;
      std::size_t bytes = 0;
      for (std::size_t i = 0; i < corpus.size(); ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::string png = candidate.encode(corpus[i]);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        (corpus[i].width >= 256 ? large : small) += seconds;
        bytes += png.size();
        // Sizes are compared in the first round only, so images_larger counts an image once
        // however many rounds run.
        if (round != 0) continue;
        if (&candidate == &candidates.front()) reference_bytes[i] = png.size();
        // An image of 1100 bytes where libpng wrote 1000 gives 1.1. For libpng itself the ratio is
        // 1, as its size was stored just above.
        const double ratio = double(png.size()) / reference_bytes[i];
        candidate.worst_bytes_ratio = std::max(candidate.worst_bytes_ratio, ratio);
        candidate.images_larger += png.size() > reference_bytes[i] ? 1 : 0;
      }
      candidate.bytes = bytes;
      // The fastest round is kept because other work on the machine can only add time to a round.
      candidate.best_seconds_small = std::min(candidate.best_seconds_small, small);
      candidate.best_seconds_large = std::min(candidate.best_seconds_large, large);
    }
  }

  std::size_t small_images = 0, filters_same = 0, rows = 0;
  for (const Image& image : corpus) {
    // Splits by width alone, as the timing loop does, so each count divides the sum of the same
    // images.
    small_images += image.width < 256 ? 1 : 0;
    const std::vector<std::uint8_t> ours =
        quillow::service::filter_rgba_rows(image.rgba.data(), image.width, image.height);
    const std::vector<std::uint8_t> theirs = inflate_idat(encode_with_libpng(image), ours.size());
    for (std::size_t y = 0; y < image.height; ++y, ++rows) {
      // Each filtered row is one filter type byte followed by width * 4 data bytes, and only the
      // type bytes are compared. At width 16 the stride is 65, so row 2's type is at byte 130.
      filters_same += ours[y * (image.width * 4 + 1)] == theirs[y * (image.width * 4 + 1)] ? 1 : 0;
    }
  }

  const Candidate& reference = candidates.front();
  std::printf("corpus: %zu RGBA images (%zu below 256 px, %zu at 256 px), best of %d rounds\n",
              corpus.size(), small_images, corpus.size() - small_images, rounds);
  std::printf("libpng: %zu bytes, %.0f us per image below 256 px, %.2f ms per 256 px image\n",
              reference.bytes, 1e6 * reference.best_seconds_small / small_images,
              1e3 * reference.best_seconds_large / double(corpus.size() - small_images));
  std::printf("row filters equal to libpng's: %zu of %zu rows\n\n", filters_same, rows);
  std::printf("%-26s %8s %10s %10s %12s %10s\n", "candidate", "bytes", "time<256", "time=256",
              "worst image", "larger");
  for (const Candidate& candidate : candidates) {
    // Bytes and times are relative to libpng, so 0.9 means a tenth smaller or faster; the last
    // column is a count of images.
    std::printf("%-26s %8.4f %10.3f %10.3f %12.4f %10zu\n", candidate.name.c_str(),
                double(candidate.bytes) / reference.bytes,
                candidate.best_seconds_small / reference.best_seconds_small,
                candidate.best_seconds_large / reference.best_seconds_large,
                candidate.worst_bytes_ratio, candidate.images_larger);
  }
  return 0;
}
