// Any reply body through the conversion reply reader: it either returns or
// throws one of its two messages, and never reads outside the tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert/conversion_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  std::string jobid;
  std::vector<quillow::IconEntry> entries;
  try {
    quillow::read_conversion_reply(body.c_str(), jobid, entries);
  } catch (const char* message) {
    if (std::strcmp(message, quillow::kReplyNotArray) != 0 &&
        std::strcmp(message, quillow::kReplyBadShape) != 0) {
      std::abort();
    }
    if (!jobid.empty() || !entries.empty()) std::abort();
  }
  return 0;
}
