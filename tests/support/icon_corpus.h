// The benchmark corpus: icons as icon editors write them, with several sizes
// (16 to 256) and bit counts (4, 8, 32) per file and PNG-compressed 256 px
// entries, drawn from the sample pictures. The same index always gives the
// same file.
#pragma once

#include <cstdint>
#include <string>

namespace quillow::bench {

struct CorpusIcon {
  std::string bytes;
  std::uint32_t image_count = 0;
  std::uint32_t png_entries = 0;
};

CorpusIcon corpus_icon(std::uint32_t index);

}  // namespace quillow::bench
