// The icon and cursor images a Windows program or library (a PE/COFF file,
// 32- or 64-bit) carries as resources, found by walking its resource
// directory. Only the file's bytes are read, each after it is checked to lie
// inside the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "source_entry.h"

namespace quillow::service {

// Directory entries, and group entries, a program's resources may take in
// all: beyond, a directory is refused and groups are not read further.
inline constexpr std::uint32_t kMaxResourceEntries = 65536;

// True when the bytes begin as a program does ("MZ"): enough to give the
// upload a program's size limit as it arrives.
bool looks_like_program(std::span<const std::uint8_t> file_bytes);

// The images of every icon group, then of every cursor group, each kind in the
// order Windows enumerates it: named groups first (names compared without
// regard to ASCII case), then numbered ones by ID, and each group's languages
// by ID. A cursor image's hot spot is left out, as in a .cur file. At most
// kMaxListedImages (decode_limits.h), the first in that order.
//
// Nothing when the bytes are not a program, or the program is malformed where
// it matters: headers or section table cut short, a resource directory that
// lies outside the file, is reached twice (a loop) or nests too deep. A
// group or image whose bytes lie outside the file is left out alone.
std::optional<std::vector<SourceEntry>> read_program_resources(
    std::span<const std::uint8_t> file_bytes);

}  // namespace quillow::service
