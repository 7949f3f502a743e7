// Replies of the conversion service as a test scripts them for the fake
// server: the upload's JSON reply and the download of each image.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/fake_server.h"

namespace quillow::testing {

// One image the service claims to have made, and the bytes it serves for it.
struct ServedImage {
  std::string index;
  std::string width;
  std::string height;
  std::string bit_depth;
  std::string png;
};

// "HTTP/1.1 <status>", a Content-Length and the body.
std::string http_reply(std::string_view status, std::string_view body);

// The upload reply's body: [{"jobid":..., "icons":[{...}, ...]}], each value a string.
std::string conversion_reply_body(std::string_view jobid, const std::vector<ServedImage>& images);

// The whole exchange of one successful file: the upload reply, then one
// download reply per image, in order.
std::vector<Reply> conversion_script(std::string_view jobid,
                                     const std::vector<ServedImage>& images);

}  // namespace quillow::testing
