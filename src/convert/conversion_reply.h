// The conversion service's reply to an upload, as the job reads it: the job
// identifier and one IconEntry per image the service made. The reply is read
// by position: the root array's first element is an object whose first
// member is "jobid" and whose last member is "icons", and each icon object's
// first four members are "index", "width", "height" and "bit_depth".
#pragma once

#include <string>
#include <vector>

namespace quillow {

// One image of the reply. Each field is the value's text as written (no
// escape processing, never turned into a number).
struct IconEntry {
  std::string index;
  std::string width;
  std::string height;
  std::string bit_depth;
};

// The body holds no JSON value at its start, or its root is not an array.
inline constexpr char kReplyNotArray[] = "json数据错误!";
// The root array holds no object with members first, or the object breaks
// the shape the job needs.
inline constexpr char kReplyBadShape[] = "Json数据错误!";

// Parses the zero-terminated reply body. On success replaces `jobid` and
// appends the images to `entries`; a last member without an "icons" key (or
// without a value) means no images, not a failure. Throws kReplyNotArray or
// kReplyBadShape; the outputs are then left as they were.
void read_conversion_reply(const char* body, std::string& jobid, std::vector<IconEntry>& entries);

}  // namespace quillow
