// A writer of animated cursors (RIFF "ACON") for fixtures: frames as given,
// any bytes, with or without a "seq " chunk. Plain C++, no test framework.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillow::testing {

struct AnimatedCursorRecipe {
  std::vector<std::string> frames;  // each an ICO or CUR file, or anything
  std::optional<std::vector<std::uint32_t>> sequence;
};

std::string animated_cursor_bytes(const AnimatedCursorRecipe& recipe);

}  // namespace quillow::testing
