// What users get must not move when the decoder or the PNG writer is made
// faster: for the benchmark corpus and the sample icons, the image lists, the
// pixels of every PNG written for a bitmap entry and the bytes of every PNG
// entry (served as it came) are pinned by a digest taken before any of that
// work. The bytes of a written PNG may change; their total is the benchmark's
// business.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "service/codec/icon_decoder.h"
#include "service/codec/png_encoder.h"
#include "support/icon_corpus.h"
#include "support/png_fixture.h"
#include "support/temp_dir.h"

namespace quillow::service {
namespace {

// The first icons of the corpus already hold every kind and size it makes.
constexpr std::uint32_t kCorpusIcons = 120;
constexpr std::uint64_t kCorpusDigest = 12286530412113364703ull;
constexpr std::uint64_t kExamplesDigest = 4275607421441862608ull;

// FNV-1a, 64 bits: enough to notice any changed byte.
class Digest {
 public:
  void add(std::string_view bytes) {
    for (char c : bytes) value = (value ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
  }
  void add(std::uint32_t number) { add(std::to_string(number) + ';'); }
  void add(const std::vector<std::uint8_t>& bytes) {
    add(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::uint64_t result() const { return value; }

 private:
  std::uint64_t value = 0xcbf29ce484222325ull;
};

// Every image as the service lists and serves it.
void add_icon(Digest& digest, std::string_view file) {
  const std::vector<IconImage> images =
      decode_icon(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  digest.add(static_cast<std::uint32_t>(images.size()));
  for (const IconImage& image : images) {
    for (std::uint32_t field :
         {image.index, image.width, image.height, image.bit_depth, image.same_bytes_as})
      digest.add(field);
    if (image.rgba.empty()) {
      digest.add(image.png_bytes);
      continue;
    }
    const testing::RgbaImage written =
        testing::read_png_rgba(encode_png_rgba(image.rgba.data(), image.width, image.height));
    digest.add(written.width);
    digest.add(written.height);
    digest.add(written.rgba);
  }
}

TEST(CorpusOutputs, CorpusGivesTheSameImagesAndPixels) {
  Digest digest;
  for (std::uint32_t index = 0; index < kCorpusIcons; ++index)
    add_icon(digest, bench::corpus_icon(index).bytes);
  EXPECT_EQ(digest.result(), kCorpusDigest);
}

TEST(CorpusOutputs, SampleIconsGiveTheSameImagesAndPixels) {
  const std::filesystem::path examples =
      std::filesystem::path(__FILE__).parent_path() / "../../../examples";
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::directory_iterator(examples)) {
    const std::string extension = item.path().extension().string();
    if (extension == ".ico" || extension == ".cur") files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());  // a directory lists in no fixed order
  ASSERT_GE(files.size(), 4u);
  Digest digest;
  for (const std::filesystem::path& file : files) {
    digest.add(file.filename().string());
    add_icon(digest, testing::TempDir::read_file(file));
  }
  EXPECT_EQ(digest.result(), kExamplesDigest);
}

}  // namespace
}  // namespace quillow::service
