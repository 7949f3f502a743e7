// What an upload learns of each image in an icon: the facts its reply lists.
#pragma once

#include <cstdint>
#include <string>

namespace quillow::service {

struct ImageSummary {
  std::uint32_t index = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bit_depth = 0;
  std::string group;  // the resource group or frame (IconImage::group); may be empty
};

}  // namespace quillow::service
