// Files read or written whole, in a few calls: an icon read into memory,
// an image written from memory. Either all the bytes are there or the call
// says it failed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quillow {

// Reads all of `name` into `bytes`. False, with `bytes` untouched, when it
// cannot be opened, its size is 0 (an empty file; a pipe or device, whose
// size says nothing, or on POSIX anything but a regular file) or above
// `largest_size`, or fewer bytes than that size could be read (it shrank).
[[nodiscard]] bool read_whole_file(const std::string& name, std::size_t largest_size,
                                   std::vector<char>& bytes);

// Creates `name` or replaces what it held with exactly `size` bytes of
// `data`. False when it cannot be opened (nothing touched then) or when the
// write or the close fails: what was written is removed, so no truncated
// image is left under a finished-looking name. An existing file keeps its
// inode, owner and permissions, as a truncating open keeps them.
[[nodiscard]] bool write_whole_file(const std::string& name, const char* data, std::size_t size);

}  // namespace quillow
