// decode_icon on icon files built in code: each bitmap coding, the AND-mask
// rules, PNG entries, what the directory may claim, and hostile sizes.
#include "service/codec/icon_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <string>
#include <vector>

#include "support/ico_writer.h"
#include "support/png_fixture.h"

// The fixtures name only the fields that matter and leave the rest at their
// defaults on purpose; GCC 12 warns about every designated initializer that does.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quillow::service {
namespace {

using testing::bitmap_entry_bytes;
using testing::BitmapRecipe;
using testing::DibHeader;
using testing::entry_for;
using testing::IcoEntry;
using testing::icon_file_bytes;
using testing::IcoType;
using testing::MaskRows;

// Builds icon files in memory, runs them through decode_icon and compares the images that come
// back. A BitmapRecipe describes one bitmap, entry_for makes a directory entry of it,
// icon_file_bytes lays out the whole file, and decode hands over its bytes. Tables of cases drive
// many of the tests, with SCOPED_TRACE naming the row that failed. A rejected entry is simply
// absent from the result, so tests recognise the survivors by index and shape. The PNG tests
// further down also assemble streams chunk by chunk to reach the limits on pixels, chunks and
// memory.
std::vector<IconImage> decode(const std::string& file) {
  return decode_icon(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
}

// Pixels written as 0xRRGGBBAA, rows top to bottom.
std::vector<std::uint8_t> rgba(const std::vector<std::uint32_t>& pixels) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t pixel : pixels) {
    // Shifts of 24, 16, 8 and 0 put red first whatever the host's byte order: 0x112233FF gives 11
    // 22 33 FF.
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<std::uint8_t>(pixel >> shift));
  }
  return bytes;
}

// Spreads the greys evenly from black: with 16 entries the step is 256 / 16 = 16, so index 7 is
// 0x707070; with 256 the step is 1. More than 256 entries would make the step 0 and the whole ramp
// black.
std::vector<std::uint32_t> grey_ramp(std::uint32_t entries) {
  std::vector<std::uint32_t> palette;
  for (std::uint32_t i = 0; i < entries; ++i) palette.push_back(i * 0x010101 * (256 / entries));
  return palette;
}

// The recipe's pixels are in the bitmap's own coding: palette indices up to 8 bits, packed
// channels above that. The expected pixels are listed top to bottom even though bitmap rows are
// normally stored bottom-up.
struct BitmapCase {
  const char* name;
  BitmapRecipe recipe;
  std::vector<std::uint32_t> expected;  // 0xRRGGBBAA
};

// Narrow channels are expected to widen so that their top value becomes 255: the 5-bit 16 in
// 0x4210 gives 0x84 (16 x 255 / 31 rounds to 132), and the 10-bit 512 in 0x20000000 gives 0x80. A
// pixel cleared by the AND mask is zero in all four bytes, while one that is transparent through
// its own alpha keeps its colour, as 0x00123456 becomes 0x12345600.
const BitmapCase kBitmapCases[] = {
    {"1-bit, odd width pads rows, AND mask clears a pixel",
     {.width = 3,
      .height = 2,
      .bit_count = 1,
      .pixels = {0, 1, 1, 1, 0, 0},
      .palette = {0x112233, 0xAABBCC},
      .and_mask = {0, 0, 1, 0, 0, 0}},
     {0x112233FF, 0xAABBCCFF, 0x00000000, 0xAABBCCFF, 0x112233FF, 0x112233FF}},
    {"4-bit, leftmost pixel in the high nibble",
     {.width = 5,
      .height = 1,
      .bit_count = 4,
      .pixels = {0, 1, 15, 7, 8},
      .palette = grey_ramp(16)},
     {0x000000FF, 0x101010FF, 0xF0F0F0FF, 0x707070FF, 0x808080FF}},
    {"8-bit, short palette: indices past it are opaque black",
     {.width = 2,
      .height = 2,
      .bit_count = 8,
      .pixels = {0, 1, 2, 255},
      .palette = {0xFF0000, 0x00FF00},
      .colours_used = 2},
     {0xFF0000FF, 0x00FF00FF, 0x000000FF, 0x000000FF}},
    {"8-bit, colours used above 256 reads 256 entries",
     {.width = 2,
      .height = 1,
      .bit_count = 8,
      .pixels = {1, 255},
      .palette = grey_ramp(256),
      .colours_used = 1000},
     {0x010101FF, 0xFFFFFFFF}},
    {"16-bit x-5-5-5, top bit ignored",
     {.width = 3,
      .height = 2,
      .bit_count = 16,
      .pixels = {0x7C00, 0x03E0, 0x001F, 0xFFFF, 0x4210, 0x0000}},
     {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFFFF, 0x848484FF, 0x000000FF}},
    {"16-bit bit fields 5-6-5",
     {.width = 2,
      .height = 2,
      .bit_count = 16,
      .pixels = {0xF800, 0x07E0, 0x001F, 0x0841},
      .bit_fields = true,
      .masks = {0xF800, 0x07E0, 0x001F, 0}},
     {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0x080808FF}},
    {"16-bit with a colour table the pixels follow",
     {.width = 1,
      .height = 1,
      .bit_count = 16,
      .pixels = {0x7C00},
      .palette = {0x123456, 0x654321},
      .colours_used = 2},
     {0xFF0000FF}},
    {"24-bit, AND mask",
     {.width = 2,
      .height = 2,
      .bit_count = 24,
      .pixels = {0x102030, 0x405060, 0x708090, 0xA0B0C0},
      .and_mask = {0, 1, 0, 0}},
     {0x102030FF, 0x00000000, 0x708090FF, 0xA0B0C0FF}},
    {"32-bit with alpha ignores the AND mask",
     {.width = 2,
      .height = 1,
      .bit_count = 32,
      .pixels = {0x80FF0000, 0x00123456},
      .and_mask = {1, 1}},
     {0xFF000080, 0x12345600}},
    {"32-bit with all alpha zero is opaque and takes the AND mask",
     {.width = 2,
      .height = 1,
      .bit_count = 32,
      .pixels = {0x00FF0000, 0x0000FF00},
      .and_mask = {0, 1}},
     {0xFF0000FF, 0x00000000}},
    {"32-bit bit fields in a V5 header, alpha from its mask",
     {.width = 2,
      .height = 1,
      .bit_count = 32,
      .pixels = {0x80332211, 0xFF0000FF},
      .header = DibHeader::V5,
      .bit_fields = true,
      .masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}},
     {0x11223380, 0xFF0000FF}},
    {"32-bit bit fields 10-10-10: no alpha channel, AND mask applies",
     {.width = 3,
      .height = 1,
      .bit_count = 32,
      .pixels = {0x3FFFFFFF, 0x20000000, 0x3FFFFFFF},
      .and_mask = {0, 0, 1},
      .bit_fields = true,
      .masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0}},
     {0xFFFFFFFF, 0x800000FF, 0x00000000}},
    {"32-bit in a V4 header",
     {.width = 1, .height = 1, .bit_count = 32, .pixels = {0x7F010203}, .header = DibHeader::V4},
     {0x0102037F}},
    {"top-down rows, mask in the same order",
     {.width = 2,
      .height = 2,
      .bit_count = 24,
      .pixels = {0x111111, 0x222222, 0x333333, 0x444444},
      .and_mask = {1, 0, 0, 0},
      .top_down = true},
     {0x00000000, 0x222222FF, 0x333333FF, 0x444444FF}},
    {"missing AND mask: opaque",
     {.width = 2,
      .height = 1,
      .bit_count = 24,
      .pixels = {0x111111, 0x222222},
      .and_mask = {1, 1},
      .mask_rows = MaskRows::Missing},
     {0x111111FF, 0x222222FF}},
    {"AND mask cut short: no mask",
     {.width = 2,
      .height = 2,
      .bit_count = 8,
      .pixels = {0, 1, 1, 0},
      .palette = {0x0000FF, 0xFFFFFF},
      .colours_used = 2,
      .and_mask = {1, 1, 1, 1},
      .mask_rows = MaskRows::Short},
     {0x0000FFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x0000FFFF}},
};

TEST(IconDecoder, DecodesEveryBitmapCodingToExactPixels) {
  for (const BitmapCase& row : kBitmapCases) {
    SCOPED_TRACE(row.name);
    const std::vector<IconImage> images = decode(icon_file_bytes({entry_for(row.recipe)}));
    // Stops the test here when the entry was dropped, because the lines below index the first
    // image.
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].index, 0u);
    EXPECT_EQ(images[0].width, row.recipe.width);
    // The height must be that of the picture: the bitmap header in an icon states twice as much,
    // counting the AND mask's rows too.
    EXPECT_EQ(images[0].height, row.recipe.height);
    EXPECT_EQ(images[0].bit_depth, row.recipe.bit_count);
    // Pixels in rgba with empty png_bytes mark an image that came from a bitmap; PNG entries have
    // it the other way round.
    EXPECT_TRUE(images[0].png_bytes.empty());
    EXPECT_EQ(images[0].rgba, rgba(row.expected));
  }
}

// 0xF00F has two separate runs of ones, bits 0 to 3 and 12 to 15, so no single shift and width can
// extract the channel. The file's one entry is dropped, which leaves an empty list.
TEST(IconDecoder, NonContiguousChannelMaskFailsTheEntry) {
  const BitmapRecipe recipe{.width = 1,
                            .height = 1,
                            .bit_count = 16,
                            .pixels = {0},
                            .bit_fields = true,
                            .masks = {0xF00F, 0x0FF0, 0, 0}};
  EXPECT_TRUE(decode(icon_file_bytes({entry_for(recipe)})).empty());
}

// Differs from four_by_two_1 in width and depth, so in a file holding both, the shape alone tells
// which entry survived.
BitmapRecipe two_by_two_32() {
  return {.width = 2,
          .height = 2,
          .bit_count = 32,
          .pixels = {0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C}};
}

// Index 1 is white, so the top row reads white, black, black, white and the bottom row is its
// inverse. A 1-bit row of 4 pixels is padded to 4 bytes like any bitmap row.
BitmapRecipe four_by_two_1() {
  return {.width = 4,
          .height = 2,
          .bit_count = 1,
          .pixels = {1, 0, 0, 1, 0, 1, 1, 0},
          .palette = {0, 0xFFFFFF}};
}

// What the directory tests compare in place of pixels. The index is the entry's place in the
// directory, not in the result, so a gap in the numbers shows which entry was left out.
struct Shape {
  std::uint32_t index, width, height, bit_depth;
  bool operator==(const Shape&) const = default;
};

std::vector<Shape> shapes(const std::vector<IconImage>& images) {
  std::vector<Shape> result;
  for (const IconImage& image : images)
    result.push_back({image.index, image.width, image.height, image.bit_depth});
  return result;
}

// The second argument is the length to keep, not the amount to remove; a length beyond the end
// returns the string whole.
std::string cut(std::string bytes, std::size_t keep) { return bytes.substr(0, keep); }

struct DirectoryCase {
  const char* name;
  std::string file;
  std::vector<Shape> expected;
};

std::vector<DirectoryCase> directory_cases() {
  // The directory now claims 48 x 48 in 8 bits over a header that says 2 x 2 in 32, so each
  // expected number can come from the header alone.
  IcoEntry lying = entry_for(two_by_two_32());
  lying.width = 48, lying.height = 48, lying.colour_count = 16, lying.bit_count_or_hotspot_y = 8;

  // With zeros in the header, the 4 x 2 in the directory entry is the one size left to use.
  BitmapRecipe sizeless = four_by_two_1();
  sizeless.header_width = 0, sizeless.header_height = 0;
  IcoEntry sizeless_entry = entry_for(sizeless);

  // A directory side is one byte, which cannot hold 256, so 0 stands for it. The header is zeroed
  // as well, or its size would win and the rule would go untested.
  BitmapRecipe big = {.width = 256,
                      .height = 256,
                      .bit_count = 1,
                      .pixels = std::vector<std::uint32_t>(65536, 1),
                      .palette = {0, 0xFFFFFF},
                      .header_width = 0,
                      .header_height = 0};

  // Cursors keep the hotspot in the two fields where icons keep planes and bit count. Reading the
  // 7 as a depth would spoil the expected 1.
  IcoEntry cursor = entry_for(four_by_two_1());
  cursor.planes_or_hotspot_x = 3, cursor.bit_count_or_hotspot_y = 7;

  IcoEntry shared = entry_for(four_by_two_1());
  shared.same_bytes_as = 0;
  // Same bytes, but this entry claims a width of 2 instead of 4. Both widths pad to 4-byte rows,
  // so the data fits either, and a result shared by offset alone would give the second image the
  // wrong width.
  IcoEntry sizeless_shared = sizeless_entry;
  sizeless_shared.width = 2, sizeless_shared.same_bytes_as = 0;

  // The first four bytes read as a header size of 12, below the 40 of a BITMAPINFOHEADER. The
  // explicit length of 4 is needed because the literal contains zero bytes.
  IcoEntry not_a_bitmap{.bytes = std::string("\x0c\0\0\0", 4) + std::string(60, '\x01')};
  // Offset 6 is where the first directory entry starts, right behind the file header, so the claim
  // overlaps the directory itself.
  IcoEntry in_directory = entry_for(two_by_two_32());
  in_directory.claimed_offset = 6;
  IcoEntry past_end = entry_for(two_by_two_32());
  past_end.claimed_offset = 100000;
  // Added to the offset in 32 bits, this length would wrap round to one less than the offset; the
  // expected result takes the bytes up to the end of the file.
  IcoEntry long_claim = entry_for(two_by_two_32());
  long_claim.claimed_length = 0xFFFFFFFF;

  // Every mask bit is set, so if any part of the mask were applied, cleared pixels would show it.
  BitmapRecipe masked = four_by_two_1();
  masked.and_mask = std::vector<std::uint8_t>(8, 1);
  const std::string masked_file = icon_file_bytes({entry_for(masked)});
  // The AND mask for two rows takes 8 bytes, so cutting 10 off the end reaches the second entry's
  // colours and not just its mask.
  const std::string good_then_32 =
      icon_file_bytes({entry_for(four_by_two_1()), entry_for(two_by_two_32())});

  // The shapes expected in each row are in directory order with their original indices: {2, 2, 2,
  // 32} alone means entries 0 and 1 were dropped and entry 2 is a 2 x 2 image in 32 bits.
  return {
      {"header size and bit count beat the directory's claims",
       icon_file_bytes({lying}),
       {{0, 2, 2, 32}}},
      {"header size 0 falls back to the directory",
       icon_file_bytes({sizeless_entry}),
       {{0, 4, 2, 1}}},
      {"directory size 0 means 256", icon_file_bytes({entry_for(big)}), {{0, 256, 256, 1}}},
      {"cursor: hotspot fields are not a bit count",
       icon_file_bytes({cursor}, IcoType::Cursor),
       {{0, 4, 2, 1}}},
      {"entries sharing their bytes each give an image",
       icon_file_bytes({entry_for(four_by_two_1()), shared}),
       {{0, 4, 2, 1}, {1, 4, 2, 1}}},
      {"shared sizeless bytes take each entry's own claimed size",
       icon_file_bytes({sizeless_entry, sizeless_shared}),
       {{0, 4, 2, 1}, {1, 2, 2, 1}}},
      {"a bad entry is left out, the others keep their indices",
       icon_file_bytes({entry_for(four_by_two_1()), not_a_bitmap, entry_for(two_by_two_32())}),
       {{0, 4, 2, 1}, {2, 2, 2, 32}}},
      {"offset inside the directory or past the end is left out",
       icon_file_bytes({in_directory, past_end, entry_for(two_by_two_32())}),
       {{2, 2, 2, 32}}},
      {"length past the end is clamped", icon_file_bytes({long_claim}), {{0, 2, 2, 32}}},
      {"file cut inside a colour plane loses that entry only",
       cut(good_then_32, good_then_32.size() - 10),
       {{0, 4, 2, 1}}},
      {"file cut inside the AND mask keeps the image",
       cut(masked_file, masked_file.size() - 1),
       {{0, 4, 2, 1}}},
  };
}

TEST(IconDecoder, DirectoryClaimsOffsetsAndTruncation) {
  for (const DirectoryCase& row : directory_cases()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(shapes(decode(row.file)), row.expected);
  }
}

TEST(IconDecoder, SharedBytesAreDecodedOnceAndCutMaskMeansNoMask) {
  IcoEntry shared = entry_for(four_by_two_1());
  shared.same_bytes_as = 0;
  const std::vector<IconImage> twins =
      decode(icon_file_bytes({entry_for(four_by_two_1()), shared}));
  // Both entries are listed even though one holds the pixels; the size is asserted first because
  // the lines below index both.
  ASSERT_EQ(twins.size(), 2u);
  EXPECT_EQ(twins[0].rgba.size(), 4u * 2 * 4);
  EXPECT_TRUE(twins[1].rgba.empty());  // decoded once: the first image serves both
  EXPECT_EQ(twins[0].same_bytes_as, 0u);
  EXPECT_EQ(twins[1].same_bytes_as, 0u);

  BitmapRecipe masked = four_by_two_1();
  masked.and_mask = std::vector<std::uint8_t>(8, 1);
  const std::string file = icon_file_bytes({entry_for(masked)});
  // One missing byte makes the mask incomplete. As all its bits are set, using the rows that
  // remain would turn pixels transparent, whereas the expected ones are the recipe's black and
  // white, all opaque.
  const std::vector<IconImage> cut_mask = decode(cut(file, file.size() - 1));
  ASSERT_EQ(cut_mask.size(), 1u);
  EXPECT_EQ(cut_mask[0].rgba, rgba({0xFFFFFFFF, 0x000000FF, 0x000000FF, 0xFFFFFFFF, 0x000000FF,
                                    0xFFFFFFFF, 0xFFFFFFFF, 0x000000FF}));
}

// Writes low byte first, as icon fields are stored: 257 becomes 01 01 and 3 becomes 03 00. Both
// positions, at and at + 1, must already exist in the string, which keeps its length.
std::string with_u16(std::string bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
  return bytes;
}

TEST(IconDecoder, BytesThatAreNoIconGiveNoImages) {
  // The base for the header rows below, each of which changes one field of a file that is
  // otherwise sound: reserved at offset 0, type at 2, count at 4.
  const std::string good = icon_file_bytes({entry_for(two_by_two_32())});
  // A header height of 2 means one colour row and one mask row. A single row of 0x40000000 one-bit
  // pixels would take 128 MiB, so the claim has to be refused against the file's 100 bytes before
  // anything is sized by it.
  BitmapRecipe huge_width{.width = 1,
                          .height = 1,
                          .bit_count = 1,
                          .pixels = {0},
                          .palette = {0, 0},
                          .header_width = 0x40000000,
                          .header_height = 2};
  std::string hundred_bytes = icon_file_bytes({entry_for(huge_width)});
  hundred_bytes.resize(100, '\0');
  BitmapRecipe min_height = two_by_two_32();
  // A negative height means top-down rows, but INT_MIN has no positive counterpart in an int, so
  // simply negating it would overflow.
  min_height.header_height = INT_MIN;
  // One pixel past the side limit of 4096. All the pixel data is supplied so that a shortage of
  // bytes cannot be what rejects the entry.
  BitmapRecipe too_wide{.width = 4097,
                        .height = 1,
                        .bit_count = 1,
                        .pixels = std::vector<std::uint32_t>(4097, 0),
                        .palette = {0, 0}};

  // The claimed counts outgrow the file: 257 entries would need a directory of 6 + 257 x 16 = 4118
  // bytes, and this file has room for one entry and a tiny bitmap.
  const struct {
    const char* name;
    std::string file;
  } rows[] = {
      {"empty", ""},
      {"header only", good.substr(0, 6)},
      {"reserved field set", with_u16(good, 0, 1)},
      {"type 3", with_u16(good, 2, 3)},
      {"no entries", with_u16(good, 4, 0)},
      {"65535 entries claimed", with_u16(good, 4, 65535)},
      {"257 entries claimed", with_u16(good, 4, 257)},
      {"100-byte file claiming 0x40000000 x 1", hundred_bytes},
      {"INT32_MIN height", icon_file_bytes({entry_for(min_height)})},
      {"side above 4096 with all its bytes present", icon_file_bytes({entry_for(too_wide)})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(decode(row.file).empty());
  }
}

TEST(IconDecoder, AllImagesOfOneFileShareAPixelBudget) {
  // Five entries on one 2048 x 2048 image: 4 M pixels each, 16 M for the file.
  BitmapRecipe large{.width = 2048,
                     .height = 2048,
                     .bit_count = 1,
                     .pixels = std::vector<std::uint32_t>(2048 * 2048, 1),
                     .palette = {0, 0xFFFFFF},
                     .mask_rows = MaskRows::Missing};
  std::vector<IcoEntry> entries = {entry_for(large)};
  // The copies carry no bytes of their own and point at entry 0, so the file stays near 512 KiB
  // while declaring five large images.
  for (int copy = 0; copy < 4; ++copy) {
    IcoEntry same;
    same.same_bytes_as = 0;
    entries.push_back(same);
  }
  // Each entry is charged 2048 x 2048 = 4,194,304 pixels, though the bytes are shared. Four of
  // them make 16,777,216, exactly the budget, and the fifth is left out.
  EXPECT_EQ(decode(icon_file_bytes(entries)).size(), 4u);
}

// PNG entries --------------------------------------------------------------

std::vector<std::uint8_t> pattern(std::size_t bytes) {
  // Repeatable filler: 11, 48, 85 and so on modulo 256. As 37 is odd, 256 bytes in a row are all
  // different, so shifted or swapped data would show.
  std::vector<std::uint8_t> data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return data;
}

// The claim of 99 x 7 matches none of the PNGs built here, so a result with that shape would mean
// the directory had been believed.
IcoEntry png_entry(std::string bytes) {
  IcoEntry entry;
  entry.bytes = std::move(bytes);
  entry.width = 99, entry.height = 7;  // a claim the IHDR overrides
  return entry;
}

TEST(IconDecoder, PngEntriesAreServedAsTheirOwnBytesWithIhdrSizeAndDepth) {
  // The expected depth counts bits per whole pixel, channels times bits per channel: RGBA 16 is 4
  // x 16 = 64 and grey with alpha is 2 x 8 = 16. For a palette image it is the width of the index.
  const struct {
    const char* name;
    std::uint32_t format;
    std::size_t bytes_per_pixel;
    std::uint32_t bit_depth;
  } rows[] = {
      {"RGBA 8", PNG_FORMAT_RGBA, 4, 32},
      {"RGB 8", PNG_FORMAT_RGB, 3, 24},
      {"grey + alpha 8", PNG_FORMAT_GA, 2, 16},
      {"grey 8", PNG_FORMAT_GRAY, 1, 8},
      {"grey 16", PNG_FORMAT_LINEAR_Y, 2, 16},
      {"RGBA 16", PNG_FORMAT_LINEAR_RGB_ALPHA, 8, 64},
      {"palette of 4 colours, which libpng stores in 2 bits", PNG_FORMAT_RGB_COLORMAP, 1, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const bool colormap = (row.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    std::vector<std::uint8_t> pixels = pattern(5 * 3 * row.bytes_per_pixel);
    // The palette below is 12 bytes, four colours of three bytes each, so indices must stay within
    // 0 to 3.
    if (colormap)
      for (auto& index : pixels) index %= 4;
    const std::string png = testing::png_file(5, 3, row.format, pixels,
                                              colormap ? pattern(12) : std::vector<std::uint8_t>{});
    // Separates a fixture that could not write its PNG from a decoder that refused it.
    ASSERT_FALSE(png.empty());
    const std::vector<IconImage> images = decode(icon_file_bytes({png_entry(png)}));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(shapes(images), (std::vector<Shape>{{0, 5, 3, row.bit_depth}}));
    EXPECT_EQ(images[0].png_bytes, png);
    EXPECT_TRUE(images[0].rgba.empty());
  }
}

// Lays out a chunk as PNG defines it: big-endian length, four-letter type, data, CRC. The length
// counts the data alone while the CRC covers type and data, so an empty chunk still takes 12
// bytes.
std::string png_chunk(const std::string& type, const std::string& data) {
  std::string chunk;
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk.push_back(static_cast<char>(data.size() >> shift));
  chunk += type + data;
  const std::string crc_input = type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(crc_input.data()),
                          static_cast<uInt>(crc_input.size()));
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<char>(crc >> shift));
  return chunk;
}

// The bitmaps come first, before any PNG entry is checked, so that their
// encoding can start meanwhile; together the two steps give what one does.
TEST(IconDecoder, InTwoStepsTheBitmapsComeBeforeThePngEntriesAreChecked) {
  const std::string png = testing::png_file(4, 4, PNG_FORMAT_RGBA, pattern(64));
  const std::string icon = icon_file_bytes(
      {png_entry(png), entry_for(four_by_two_1()), png_entry(png), entry_for(two_by_two_32())});
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(icon.data()),
                                            icon.size());
  // Ten seconds of this thread's CPU time, far more than four tiny images need, so the deadline
  // plays no part in the result.
  CpuDeadline deadline(std::chrono::seconds(10));
  std::vector<Shape> bitmaps;
  // The callback receives the bitmaps, while the return value holds just the PNG images. Both
  // lists keep directory indices, here 1 and 3 against 0 and 2, which is what lets a caller merge
  // them back into listing order.
  const std::vector<IconImage> pngs = decode_icon(
      bytes, deadline, [&](std::vector<IconImage>& decoded) { bitmaps = shapes(decoded); });
  EXPECT_EQ(bitmaps, (std::vector<Shape>{{1, 4, 2, 1}, {3, 2, 2, 32}}));
  EXPECT_EQ(shapes(pngs), (std::vector<Shape>{{0, 4, 4, 32}, {2, 4, 4, 32}}));
  EXPECT_EQ(shapes(decode(icon)),
            (std::vector<Shape>{{0, 4, 4, 32}, {1, 4, 2, 1}, {2, 4, 4, 32}, {3, 2, 2, 32}}))
      << "in one step: listing order";
}

TEST(IconDecoder, PngEntriesThatDoNotDecodeAreLeftOut) {
  const std::string good = testing::png_file(4, 4, PNG_FORMAT_RGBA, pattern(64));
  std::string bad_crc = good;
  // IEND fills the last 12 bytes and the IDAT chunk's CRC the 4 before it, so this hits the first
  // of the last four data bytes, where zlib keeps its checksum. The chunk's CRC no longer matches
  // either.
  bad_crc[bad_crc.size() - 20] ^= 0x55;  // inside the IDAT data
  // An empty IEND chunk is 12 bytes: 4 of length, 4 of type and 4 of CRC.
  const std::string no_end = good.substr(0, good.size() - 12);
  // IHDR of 5000 x 1 RGBA: the side limit stops it before any row is read.
  const std::string wide =
      "\x89PNG\r\n\x1a\n" +
      png_chunk("IHDR", std::string("\0\0\x13\x88\0\0\0\x01\x08\x06\0\0\0", 13)) +
      png_chunk("IEND", "");
  const struct {
    const char* name;
    std::string png;
  } rows[] = {{"damaged IDAT", bad_crc},
              {"no IEND", no_end},
              {"wider than 4096", wide},
              {"signature only", good.substr(0, 8)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The bitmap behind the bad PNG must still come out, with index 1, which shows that the
    // failure stays with its own entry.
    const std::vector<IconImage> images =
        decode(icon_file_bytes({png_entry(row.png), entry_for(four_by_two_1())}));
    EXPECT_EQ(shapes(images), (std::vector<Shape>{{1, 4, 2, 1}}));
  }
}

// Bounds on the work an upload can cause -------------------------------------

std::string with_chunks_after_ihdr(const std::string& png, const std::string& chunks) {
  // The signature takes 8 bytes and the IHDR chunk 4 + 4 + 13 + 4 = 25. IHDR has to be the first
  // chunk of a PNG, so extra chunks go right behind it at offset 33.
  constexpr std::size_t kIhdrEnd = 8 + 25;
  return png.substr(0, kIhdrEnd) + chunks + png.substr(kIhdrEnd);
}

TEST(IconDecoder, EveryEntryIsChargedItsDeclaredPixelsEvenWhenItFails) {
  // 4096 x 4096 declared, and an IDAT that is not even a zlib stream.
  const std::string broken_large =
      "\x89PNG\r\n\x1a\n" +
      png_chunk("IHDR", std::string("\0\0\x10\0\0\0\x10\0\x08\x06\0\0\0", 13)) +
      png_chunk("IDAT", "not deflate") + png_chunk("IEND", "");
  // The declared 4096 x 4096 = 16,777,216 pixels use up the file's whole budget, so the second
  // entry is refused although it needs just 8 pixels.
  EXPECT_TRUE(
      decode(icon_file_bytes({png_entry(broken_large), entry_for(four_by_two_1())})).empty());
  // A small PNG in its place leaves room for the bitmap.
  EXPECT_EQ(shapes(decode(
                icon_file_bytes({png_entry(testing::png_file(4, 4, PNG_FORMAT_RGBA, pattern(64))),
                                 entry_for(four_by_two_1())}))),
            (std::vector<Shape>{{0, 4, 4, 32}, {1, 4, 2, 1}}));
}

TEST(IconDecoder, EntriesOnOnePngAreDecodedOnceWhateverTheirClaims) {
  const std::string png = testing::png_file(4, 4, PNG_FORMAT_RGBA, pattern(64));
  const auto length = static_cast<std::uint32_t>(png.size());
  // The first entry cuts the stream; the others hold it, one with bytes past IEND.
  IcoEntry cut_short = png_entry(png + "junk after IEND");
  // One byte short, so the CRC of IEND is incomplete for this entry. Its failure must not be
  // carried over to the entries that share its offset but claim enough bytes.
  cut_short.claimed_length = length - 1;
  IcoEntry whole{.width = 16, .height = 16, .claimed_length = length, .same_bytes_as = 0};
  IcoEntry longer{.width = 48, .height = 3, .claimed_length = length + 9, .same_bytes_as = 0};
  const std::vector<IconImage> images = decode(icon_file_bytes({cut_short, whole, longer}));
  EXPECT_EQ(shapes(images), (std::vector<Shape>{{1, 4, 4, 32}, {2, 4, 4, 32}}));
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].png_bytes, png);  // served through IEND, the junk left behind
  // Names the sharing image by directory index, not by position in the result: the PNG is held by
  // entry 1, which stands first in the list because entry 0 was dropped.
  EXPECT_EQ(images[0].same_bytes_as, 1u);
  EXPECT_EQ(images[1].same_bytes_as, 1u);
  EXPECT_TRUE(images[1].png_bytes.empty());
}

TEST(IconDecoder, AncillaryPngChunksAreCappedInNumberAndBytes) {
  const std::string png = testing::png_file(2, 2, PNG_FORMAT_RGBA, pattern(16));
  // The writer adds one ancillary chunk of its own (sRGB).
  std::string chunks_256;
  // With the writer's own chunk these 255 make 256, the largest number accepted; the next row adds
  // one more and loses the image. A lowercase first letter marks a chunk as ancillary, as in prIv
  // and tEXt.
  for (int i = 0; i < 255; ++i) chunks_256 += png_chunk("prIv", "");
  // One chunk of this size is kept and two are refused, so the byte cap applies to the sum of the
  // ancillary chunks rather than to each.
  const std::string big = png_chunk("prIv", std::string(1000 * 1000, 'x'));
  const struct {
    const char* name;
    std::string chunks;
    bool kept;
  } rows[] = {
      {"256 chunks", chunks_256, true},
      {"257 chunks", chunks_256 + png_chunk("tEXt", std::string("a\0b", 3)), false},
      {"one chunk of 1000 KB", big, true},
      {"two of them", big + big, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<IconImage> images =
        decode(icon_file_bytes({png_entry(with_chunks_after_ihdr(png, row.chunks))}));
    EXPECT_EQ(images.size(), row.kept ? 1u : 0u);
  }
}

TEST(IconDecoder, MemoryBoundCoversTheResultAndCountsSharedBytesOnce) {
  BitmapRecipe large{.width = 1024,
                     .height = 1024,
                     .bit_count = 1,
                     .pixels = std::vector<std::uint32_t>(1024 * 1024, 1),
                     .palette = {0, 0xFFFFFF},
                     .mask_rows = MaskRows::Missing};
  std::vector<IcoEntry> shared_large = {entry_for(large)};
  for (int copy = 0; copy < 200; ++copy) shared_large.push_back({.width = 7, .same_bytes_as = 0});
  const std::string png = testing::png_file(4, 4, PNG_FORMAT_RGBA, pattern(64));
  // The upper limits keep the bound from being met by a wildly large answer. For the shared bitmap
  // it is one copy of the pixels, 1024 x 1024 x 4 = 4 MiB, plus 128 KiB; counting the pixels once
  // per entry would go far past that.
  const struct {
    const char* name;
    std::string file;
    std::size_t at_most;
  } rows[] = {
      {"one small bitmap", icon_file_bytes({entry_for(four_by_two_1())}), 128 * 1024},
      {"one small PNG", icon_file_bytes({png_entry(png)}), 512 * 1024},
      {"201 entries on one 1024 x 1024 bitmap", icon_file_bytes(shared_large),
       4 * 1024 * 1024 + 128 * 1024},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(row.file.data()), row.file.size());
    std::size_t held = 0;
    for (const IconImage& image : decode_icon(bytes))
      held += image.rgba.size() + image.png_bytes.size();
    // With nothing decoded, held would be 0 and the lower limit below would pass whatever the
    // bound was.
    EXPECT_GT(held, 0u);
    EXPECT_GE(decode_memory_bound(bytes), held);
    EXPECT_LE(decode_memory_bound(bytes), row.at_most);
  }
}

TEST(IconDecoder, PngCopiesOfOneFileTogetherFitInTheFile) {
  // Each PNG hides the next one in a private chunk: every stream is valid,
  // and copying each would hold the file's bytes many times over.
  std::string nested = testing::png_file(2, 2, PNG_FORMAT_RGBA, pattern(16));
  // Each round wraps the stream so far in a new PNG, so six rounds leave seven valid streams, one
  // inside the other. Entry 0 covers the outermost.
  for (int depth = 0; depth < 6; ++depth)
    nested = with_chunks_after_ihdr(testing::png_file(2, 2, PNG_FORMAT_RGBA, pattern(16)),
                                    png_chunk("prIv", nested));
  std::vector<IcoEntry> entries = {png_entry(nested)};
  std::size_t inner_offset = 0;
  for (int depth = 0; depth < 6; ++depth) {
    // Starting one byte past the last signature finds the next stream further in. The offsets are
    // relative to the outermost PNG for now.
    inner_offset = nested.find("\x89PNG", inner_offset + 1);
    entries.push_back(
        {.claimed_offset = static_cast<std::uint32_t>(inner_offset), .same_bytes_as = 0});
  }
  // The writer puts the directory first: offsets within the entry move by its size.
  const std::size_t directory_bytes = 6 + 16 * entries.size();
  // Starts at 1 because entry 0 has no claimed offset to adjust; the writer places it. The shift
  // is computed after all seven entries are in the list, since each adds 16 bytes: 6 + 16 x 7 =
  // 118.
  for (std::size_t i = 1; i < entries.size(); ++i)
    *entries[i].claimed_offset += static_cast<std::uint32_t>(directory_bytes);
  const std::string file = icon_file_bytes(entries);
  std::size_t copied = 0;
  std::size_t images = 0;
  for (const IconImage& image : decode(file)) {
    copied += image.png_bytes.size();
    ++images;
  }
  // An empty result would copy nothing and satisfy the size limit trivially, so at least one image
  // has to come back.
  EXPECT_GE(images, 1u);
  EXPECT_LE(copied, file.size());
}

}  // namespace
}  // namespace quillow::service
