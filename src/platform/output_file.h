// Writing one output file whole: the bytes go to the file named, created or
// replaced, and either all of them are there when it closes or the file is
// gone.
#pragma once

#include <cstddef>
#include <string>

namespace quillow {

// Creates `name` or replaces what it held with exactly `size` bytes of
// `data`. False when it cannot be opened (nothing touched then) or when the
// write or the close fails: what was written is removed, so no truncated
// image is left under a finished-looking name. An existing file keeps its
// inode, owner and permissions, as a truncating open keeps them.
[[nodiscard]] bool write_whole_file(const std::string& name, const char* data, std::size_t size);

}  // namespace quillow
