/*
 * Encodes raw pixels in memory with libjpeg and libwebp, and copies each library's buffer into a
 * string before freeing it.
 */
#include "support/picture_files.h"

#include <webp/encode.h>
// clang-format off
#include <cstdio>  // jpeglib.h uses FILE without declaring it
#include <jpeglib.h>
// clang-format on

#include <cstdlib>
#include <stdexcept>

namespace quillow::testing {

std::string jpeg_file(std::uint32_t width, std::uint32_t height,
                      const std::vector<std::uint8_t>& rgb, int quality) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // Set before jpeg_create_compress, which may already report an error through it.
  info.err = jpeg_std_error(&errors);  // a fixture: the library's exit on error is fine
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that comes first; they also reset the quality, so
  // that comes after.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < height) {
    // jpeg_write_scanlines advances next_scanline, which ends the loop. At width 10, row 2 starts
    // at byte 60.
    auto* row = const_cast<JSAMPROW>(rgb.data() + std::size_t{info.next_scanline} * width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  // buffer and size are final only after jpeg_finish_compress; the memory comes from malloc and is
  // the caller's to free.
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return bytes;
}

std::string webp_file(std::uint32_t width, std::uint32_t height,
                      const std::vector<std::uint8_t>& rgba) {
  std::uint8_t* output = nullptr;
  std::size_t size =
      WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                             static_cast<int>(width * 4), &output);
  if (size == 0) throw std::runtime_error("WebP encoding failed");
  std::string bytes(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return bytes;
}

}  // namespace quillow::testing
