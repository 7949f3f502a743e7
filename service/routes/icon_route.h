// POST /ico: pictures (PNG, JPEG, WebP) in, an .ico of the sizes asked out.
// Bounded like an upload: the request's size cap, the pictures' pixels
// (read from their headers before anything is decoded), the shared decoding
// memory budget and a CPU-time deadline.
#pragma once

#include "service/conversion/converter.h"
#include "service/http/route_table.h"

namespace quillow::service {

inline constexpr char kIconPath[] = "/ico";
inline constexpr char kPictureField[] = "images";
inline constexpr char kSizeField[] = "sizes";
// Enough for one picture per size offered.
inline constexpr std::size_t kMaxIconPictures = 10;
// All pictures of one request together: twice the largest single one.
inline constexpr std::uint64_t kMaxIconRequestPixels = 8ull * 1024 * 1024;

// Reserves from the converter's memory budget; `converter` must outlive `routes`.
void add_icon_route(RouteTable& routes, Converter& converter);

}  // namespace quillow::service
