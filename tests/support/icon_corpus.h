// The benchmark corpora, drawn from the sample pictures; the same index
// always gives the same file.
// - corpus_icon: icons as icon editors write them, with several sizes (16 to
//   256) and bit counts (4, 8, 32) per file and PNG-compressed 256 px entries.
// - light_corpus_icon: 500 icons of 2,706 mostly small images, where the cost
//   of each request outweighs encoding: 35 % Vista icons (32-bit bitmaps of
//   16 to 128 px and a 256 px PNG entry), 25 % six 32-bit bitmaps up to
//   128 px, 20 % 8- and 32-bit at 16, 32 and 48 px, 15 % 4- and 8-bit at 16
//   and 32 px, 5 % favicons (32-bit, 16 and 32 px).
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
CorpusIcon light_corpus_icon(std::uint32_t index);

}  // namespace quillow::bench
