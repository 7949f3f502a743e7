/*
 * Turns the pictures and sizes of one form post into a single .ico download. The checks run from
 * cheap to costly: form structure, counts and sizes, then the pixel counts in the picture headers,
 * then a memory reservation, and after that decoding and scaling under a CPU deadline. Each step
 * relies on the limits set by the ones before it, so their order matters. A failure at any step
 * ends the request with one refusal; no partial icon is sent.
 */
#include "service/routes/icon_route.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "service/codec/cpu_deadline.h"
#include "service/codec/icon_maker.h"
#include "service/codec/image_file_reader.h"
#include "service/http/multipart.h"

namespace quillow::service {
namespace {

inline constexpr char kNotMultipart[] = "expected multipart/form-data with a boundary\n";
inline constexpr char kNoPictures[] =
    "expected one or more PNG, JPEG or WebP pictures in the form field images\n";
inline constexpr char kTooManyPictures[] = "at most 10 pictures in one request\n";
inline constexpr char kNoSizes[] =
    "expected one or more sizes in the form field sizes (16, 20, 24, 32, 40, 48, 64, 96, 128 or "
    "256)\n";
inline constexpr char kBadSize[] =
    "a size is not one of 16, 20, 24, 32, 40, 48, 64, 96, 128 and 256\n";
inline constexpr char kNotAPicture[] = "a picture is not a PNG, JPEG or WebP image\n";
inline constexpr char kUnreadablePicture[] = "a picture could not be read: broken or unsupported\n";
inline constexpr char kPictureTooLarge[] =
    "a picture is over 4096 pixels a side or 4 megapixels, or all are over 8 megapixels together\n";
inline constexpr char kBusy[] = "too many pictures being decoded, try again\n";
inline constexpr char kTooSlow[] = "making this icon took too long\n";
inline constexpr char kOutOfMemory[] = "out of memory\n";

// The longest a request waits for its share of the decoding memory before it is told to try again.
inline constexpr std::chrono::milliseconds kMemoryWait{2000};
// Measured in CPU time, so time spent waiting does not use it up.
inline constexpr std::chrono::milliseconds kCpuLimit{2000};

// Views the same bytes without copying them; the result is valid as long as the text's storage is.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<std::uint32_t> icon_size(std::string_view text) {
  std::uint32_t value = 0;
  // Three digits are enough for 256, the largest size, and keep the sum below from overflowing.
  // Leading zeros pass: "032" goes 0, 3, 32 and is read as 32, while "0032" is refused for its
  // length.
  if (text.empty() || text.size() > 3) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (!is_icon_size(value)) return std::nullopt;
  return value;
}

HttpReply picture_refusal(ImageFileError error) {
  switch (error) {
    case ImageFileError::NotAnImage:
      return refusal(415, kNotAPicture, Rejection::Malformed);
    case ImageFileError::TooLarge:
      return refusal(413, kPictureTooLarge, Rejection::TooLarge);
    case ImageFileError::Unreadable:
      // Leaves the switch for the 400 below, so the function returns a reply on every path.
      break;
  }
  return refusal(400, kUnreadablePicture, Rejection::Malformed);
}

// "photo.png" -> "photo.ico": the last path component, its extension
// replaced, only characters that need no quoting in a header kept.
std::string icon_file_name(std::string_view sent) {
  // Both separators count, so "C:\pics\photo.png" and "pics/photo.png" each leave "photo.png".
  std::size_t slash = sent.find_last_of("/\\");
  if (slash != std::string_view::npos) sent.remove_prefix(slash + 1);
  std::size_t dot = sent.rfind('.');
  // A dot in first place is no extension: ".png" stays whole and becomes ".png.ico". Just the last
  // extension goes, so "a.tar.gz" becomes "a.tar.ico".
  if (dot != std::string_view::npos && dot > 0) sent = sent.substr(0, dot);
  std::string name;
  // The cut at 100 counts bytes, and so does the replacement: a UTF-8 letter of two bytes becomes
  // two underscores. Quotes, backslashes and line breaks are replaced too, so the name cannot end
  // the quoted string or the header line it is put in.
  for (char c : sent.substr(0, 100)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == ' ';
    name.push_back(plain ? c : '_');
  }
  // An empty name, as from "pics/", gives "icon.ico".
  return (name.empty() ? "icon" : name) + ".ico";
}

HttpReply make_icon_reply(Converter& converter, const HttpRequest& request) {
  std::optional<std::string_view> boundary = form_data_boundary(request.content_type);
  if (!boundary) return refusal(400, kNotMultipart, Rejection::Malformed);
  auto pictures = find_form_parts(request.body, *boundary, kPictureField);
  auto size_parts = find_form_parts(request.body, *boundary, kSizeField);
  // Nothing here means the body could not be split into parts, unlike an empty list, which has its
  // own refusals below.
  if (!pictures || !size_parts) return refusal(400, kNotMultipart, Rejection::Malformed);
  // A form sent with no file chosen holds one empty, nameless part.
  std::erase_if(*pictures, [](const FormPart& part) { return part.content.empty(); });
  if (pictures->empty()) return refusal(400, kNoPictures, Rejection::Malformed);
  if (pictures->size() > kMaxIconPictures)
    return refusal(400, kTooManyPictures, Rejection::Malformed);
  std::vector<std::uint32_t> sizes;
  for (const FormPart& part : *size_parts) {
    std::optional<std::uint32_t> size = icon_size(part.content);
    if (!size) return refusal(400, kBadSize, Rejection::Malformed);
    // Repeats are dropped and the order kept: 32, 16, 32 gives 32, 16. The number of entries, and
    // the memory counted for them below, therefore depends on distinct sizes and not on how often
    // one is sent.
    if (std::find(sizes.begin(), sizes.end(), *size) == sizes.end()) sizes.push_back(*size);
  }
  if (sizes.empty()) return refusal(400, kNoSizes, Rejection::Malformed);

  // Every picture's size from its header, before any pixel is decoded.
  std::uint64_t pixels = 0;
  // The pixels of the biggest single picture: pictures are scaled one at a time, so the scaling
  // copies are counted once, for the worst case.
  std::uint64_t largest = 0;
  for (const FormPart& part : *pictures) {
    auto size = read_image_size(bytes_of(part.content));
    if (const auto* error = std::get_if<ImageFileError>(&size)) return picture_refusal(*error);
    const ImageSize& found = std::get<ImageSize>(size);
    // Widened to 64 bits before multiplying, so the product of two 32-bit sides cannot wrap.
    pixels += std::uint64_t{found.width} * found.height;
    largest = std::max(largest, std::uint64_t{found.width} * found.height);
  }
  // Limits the sum; a single oversized picture was already refused by read_image_size in the loop.
  if (pixels > kMaxIconRequestPixels) return picture_refusal(ImageFileError::TooLarge);
  // The decoded pictures, the premultiplied copy of the one being scaled
  // (twice, with its block-averaged stage), and the entries with the .ico.
  const std::size_t entry_bytes = 2 * std::size_t{256} * 256 * 4 * sizes.size();
  // For one 1024 by 1024 picture and two sizes this asks for 4 MiB of pixels, 8 MiB of scaling
  // copies and 1 MiB of entries, 13 MiB in all. The reservation is declared outside the try block
  // so that it is given back after the decoded pictures are destroyed.
  std::optional<MemoryBudget::Reservation> memory =
      converter.memory_budget()->reserve(pixels * 4 + largest * 8 + entry_bytes, kMemoryWait);
  if (!memory) return retry_later(kBusy, Rejection::Busy);

  try {
    CpuDeadline deadline(kCpuLimit);
    std::vector<RgbaImage> sources;
    for (const FormPart& part : *pictures) {
      ImageFileResult read = read_image_file(bytes_of(part.content));
      // A picture whose header was fine can still fail here, when its pixel data is broken.
      if (const auto* error = std::get_if<ImageFileError>(&read)) return picture_refusal(*error);
      sources.push_back(std::move(std::get<RgbaImage>(read)));
      // Checked between pictures, since read_image_file is not given the deadline; make_icon is,
      // and checks it itself.
      if (deadline.passed()) return retry_later(kTooSlow, Rejection::Busy);
    }
    std::optional<std::string> ico = make_icon(sources, sizes, &deadline);
    // No icon means that the deadline passed while scaling.
    if (!ico) return retry_later(kTooSlow, Rejection::Busy);
    HttpReply reply{200,
                    "image/vnd.microsoft.icon",
                    std::make_shared<const std::string>(std::move(*ico)),
                    {},
                    std::nullopt,
                    nullptr};
    // The first picture with content names the download, whatever the others are called.
    reply.headers.emplace_back(
        "Content-Disposition",
        "attachment; filename=\"" + icon_file_name(pictures->front().file_name) + "\"");
    // Tells browsers to keep to the declared type and not guess one from the bytes.
    reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return reply;
  } catch (const std::bad_alloc&) {
    // The reservation is bookkeeping and allocates nothing for the decoder, so an allocation can
    // still fail after it was granted.
    return refusal(503, kOutOfMemory, Rejection::OutOfMemory);
  }
}

}  // namespace

void add_icon_route(RouteTable& routes, Converter& converter) {
  routes.add(kIconPath, RouteMethods::Post, [&converter](const HttpRequest& request) {
    return make_icon_reply(converter, request);
  });
}

}  // namespace quillow::service
