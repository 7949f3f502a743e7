/*
 * Round-trips icons through packing and unpacking, then hands unpacking values that are cut short,
 * altered or over the caller's size bound and expects nothing back.
 */
#include "service/store/stored_icon.h"

#include <gtest/gtest.h>

#include <random>

#include "support/service_fixture.h"

namespace quillow::service {
namespace {

constexpr std::size_t kLargest = std::size_t{1} << 20;

std::string random_bytes(std::size_t size) {
  // The fixed seed gives the same bytes on each run, so whether they compress cannot vary.
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST(StoredIcon, ComesBackByteForByteAndBitmapsGoSmaller) {
  const std::string icon = quillow::testing::gradient_icon({16, 32, 48, 128});
  const std::string packed = pack_stored_icon(icon);
  EXPECT_LT(packed.size(), icon.size());
  EXPECT_EQ(unpack_stored_icon(packed, kLargest), icon);

  // Bytes that do not compress are kept whole, and read as such, as is a
  // value stored whole before icons were compressed.
  const std::string noise = random_bytes(4096);
  EXPECT_EQ(pack_stored_icon(noise), noise);
  EXPECT_EQ(unpack_stored_icon(noise, kLargest), noise);
}

TEST(StoredIcon, ADamagedOrOversizedValueUnpacksToNothing) {
  const std::string icon = quillow::testing::gradient_icon({32, 64});
  const std::string packed = pack_stored_icon(icon);
  // Makes sure the icon really was compressed; had it been kept whole, the cases below would cut
  // and alter a plain icon instead of the packed form.
  ASSERT_LT(packed.size(), icon.size());
  std::string claims_more = packed;
  // The marker fills bytes 0 to 3 and the size bytes 4 to 7, lowest first, so this claims at least
  // 0x7f000000 bytes against the 1 MiB of kLargest.
  claims_more[7] = '\x7f';  // the size's highest byte: some 2 GiB

  const struct {
    const char* what;
    std::string stored;
    std::size_t largest;
  } cases[] = {
      {"cut short", packed.substr(0, packed.size() / 2), kLargest},
      {"only the marker", packed.substr(0, 4), kLargest},
      {"a size beyond the largest", claims_more, kLargest},
      {"a file larger than allowed", packed, icon.size() - 1},
      {"a whole value larger than allowed", random_bytes(100), 99},
  };
  for (const auto& damaged : cases) {
    SCOPED_TRACE(damaged.what);
    EXPECT_EQ(unpack_stored_icon(damaged.stored, damaged.largest), std::nullopt);
  }
}

}  // namespace
}  // namespace quillow::service
