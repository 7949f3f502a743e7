/*
 * Recognises a picture by its leading bytes and has the matching library read its size or its
 * pixels. read_image_file goes through read_image_size first, so the pixel buffer is allocated
 * only for a size within the bounds. The bytes are then opened a second time to decode into that
 * buffer, as no library state is kept between the two steps. Whatever way a library reports
 * failure, callers see an ImageFileError.
 */
#include "service/codec/image_file_reader.h"

#include <png.h>
// clang-format off
#include <cstdio>  // jpeglib.h uses FILE without declaring it
#include <jpeglib.h>
// clang-format on
#include <webp/decode.h>

#include <csetjmp>
#include <cstring>

namespace quillow::service {
namespace {

enum class Kind { Png, Jpeg, WebP, Other };

Kind kind_of(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() >= sizeof kPng && std::memcmp(bytes.data(), kPng, sizeof kPng) == 0)
    return Kind::Png;
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    return Kind::Jpeg;
  if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
      std::memcmp(bytes.data() + 8, "WEBP", 4) == 0)
    return Kind::WebP;
  return Kind::Other;
}

bool within_bounds(std::uint32_t width, std::uint32_t height) {
  // The product is taken in 64 bits. Both limits matter: 4096 x 1024 just passes, while 4096 x
  // 4096 has allowed sides but four times the pixels allowed.
  return width > 0 && height > 0 && width <= kMaxSourceSide && height <= kMaxSourceSide &&
         std::uint64_t{width} * height <= kMaxSourcePixels;
}

RgbaImage blank(std::uint32_t width, std::uint32_t height) {
  return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
}

// libpng's simplified reader: every colour type and depth to 8-bit RGBA,
// its errors reported in the control structure rather than by longjmp.
class PngReader {
 public:
  explicit PngReader(std::span<const std::uint8_t> bytes) {
    // libpng checks the version before anything else and refuses the read if it isn't set.
    image.version = PNG_IMAGE_VERSION;
    readable = png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) != 0;
  }
  ~PngReader() { png_image_free(&image); }
  // A copy would share libpng's internal state, and both destructors would free it.
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  bool header_read() const { return readable; }
  std::uint32_t width() const { return image.width; }
  std::uint32_t height() const { return image.height; }

  bool finish(RgbaImage& into) {
    // Set after the header is read, because that step stores the file's own format here. The 0
    // passed below as row stride means tightly packed rows, so the buffer must hold width * height
    // * 4 bytes.
    image.format = PNG_FORMAT_RGBA;
    return png_image_finish_read(&image, nullptr, into.rgba.data(), 0, nullptr) != 0;
  }

 private:
  png_image image{};
  bool readable = false;
};

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to the reader, out of the library's own C frames only.
struct JpegErrors {
  // Must stay the first member: leave_jpeg gets a pointer to it and casts that back to the whole
  // struct.
  jpeg_error_mgr manager;
  std::jmp_buf escape;
};

[[noreturn]] void leave_jpeg(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->escape, 1);
}

// The library's default would print to stderr.
void ignore_jpeg_message(j_common_ptr) {}

// Reads the header, then (when `into` is given and the size fits it) the
// pixels. Objects with destructors stay outside the jump's reach.
bool read_jpeg(std::span<const std::uint8_t> bytes, ImageSize& size, RgbaImage* into) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  // Replaced after jpeg_std_error, which fills in every handler with its default.
  errors.manager.error_exit = leave_jpeg;
  errors.manager.output_message = ignore_jpeg_message;
  // The jump target has to be set before the first library call that can fail. A fatal error in
  // any call below comes back here with a nonzero value, and the decoder's memory is released on
  // this path too.
  if (setjmp(errors.escape) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  size = {info.image_width, info.image_height};
  // On a size mismatch the pixels are skipped and the result is still true, so a caller wanting
  // pixels must compare the sizes itself.
  if (into != nullptr && into->width == info.image_width && into->height == info.image_height) {
    // Reading the header picks a default colour space, so this comes after it and before
    // decompression starts. JPEG has no alpha; libjpeg-turbo fills that byte with 255.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
      // output_scanline advances as rows are read, so each row lands at its own offset: in a
      // 100-pixel-wide image, row 2 starts at byte 800.
      JSAMPROW row = into->rgba.data() + std::size_t{info.output_scanline} * into->width * 4;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
  return true;
}

bool webp_still_image(std::span<const std::uint8_t> bytes, ImageSize& size) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK ||
      features.has_animation || features.width <= 0 || features.height <= 0)
    return false;
  size = {static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)};
  return true;
}

}  // namespace

std::variant<ImageSize, ImageFileError> read_image_size(std::span<const std::uint8_t> bytes) {
  ImageSize size;
  bool read = false;
  switch (kind_of(bytes)) {
    case Kind::Png: {
      PngReader reader(bytes);
      read = reader.header_read();
      size = {reader.width(), reader.height()};
      break;
    }
    case Kind::Jpeg:
      read = read_jpeg(bytes, size, nullptr);
      break;
    case Kind::WebP:
      read = webp_still_image(bytes, size);
      break;
    case Kind::Other:
      return ImageFileError::NotAnImage;
  }
  // Tested before the bounds, since a failed read can leave the size at zero, which would be
  // reported as TooLarge.
  if (!read) return ImageFileError::Unreadable;
  if (!within_bounds(size.width, size.height)) return ImageFileError::TooLarge;
  return size;
}

ImageFileResult read_image_file(std::span<const std::uint8_t> bytes) {
  auto sized = read_image_size(bytes);
  if (const auto* error = std::get_if<ImageFileError>(&sized)) return *error;
  const ImageSize size = std::get<ImageSize>(sized);
  RgbaImage image = blank(size.width, size.height);
  bool decoded = false;
  switch (kind_of(bytes)) {
    case Kind::Png: {
      PngReader reader(bytes);
      decoded = reader.header_read() && reader.finish(image);
      break;
    }
    case Kind::Jpeg: {
      ImageSize again;
      // The size is compared again because read_jpeg also returns true when it skipped the pixels.
      decoded = read_jpeg(bytes, again, &image) && again.width == size.width &&
                again.height == size.height;
      break;
    }
    case Kind::WebP:
      // libwebp gets the buffer's size and the bytes per row, and returns null when decoding
      // fails.
      decoded = WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.rgba.data(), image.rgba.size(),
                                   static_cast<int>(size.width * 4)) != nullptr;
      break;
    case Kind::Other:
      break;
  }
  if (!decoded) return ImageFileError::Unreadable;
  return image;
}

}  // namespace quillow::service
