// The fixed values of the upload's format: the icon travels as the one part
// of a multipart/form-data POST. ServiceClient::load_icon_file and
// ServiceClient::build_upload_request (declared with the client, defined in
// upload_request.cpp) use them.
#pragma once

#include <cstdint>

namespace quillow {

// Largest icon file uploaded; the cap bounds the request buffer too.
inline constexpr std::uint32_t kMaxIconFileBytes = 1024 * 1024;

// 27 hyphens and 14 digits; each delimiter line in the body puts two more
// hyphens in front.
inline constexpr char kUploadBoundary[] = "---------------------------25998118435350";

}  // namespace quillow
