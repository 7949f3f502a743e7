// A batch of generated icons for the tests that run the real client over
// many files at once (several instances, faults between hosts): one to three
// bitmaps of assorted sizes and depths each, every tenth also holding a
// second entry on the bytes of its first.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace quillow::testing {

struct IconBatch {
  std::map<std::string, std::string> icons;  // file name -> bytes
  std::size_t images = 0;                    // entries in all, one PNG each
};

IconBatch make_icon_batch(int icons);

}  // namespace quillow::testing
