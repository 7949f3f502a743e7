// Hostile icons that cost the decoder as much as their bytes allow, and the
// largest honest icons as their peers. Built in code.
#pragma once

#include <string>
#include <vector>

namespace quillow::bench {

struct SampleIcon {
  std::string name;
  std::string bytes;  // the ICO file
  bool hostile = true;
};

// Every shape, hostile ones and their honest peers, each at most 2 MiB.
std::vector<SampleIcon> decode_sample_icons();

}  // namespace quillow::bench
