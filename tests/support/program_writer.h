// A writer of small Windows programs (PE/COFF, 32- or 64-bit) that hold only
// a resource section, for fixtures. Entries are written in the order given,
// not sorted, so tests can show that the reader orders them itself; the
// places a test may want to spoil are reported. Plain C++, no test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillow::testing {

inline constexpr std::uint32_t kResourceCursor = 1;
inline constexpr std::uint32_t kResourceIcon = 3;
inline constexpr std::uint32_t kResourceGroupCursor = 12;
inline constexpr std::uint32_t kResourceGroupIcon = 14;

// One resource: a type, a name (when not empty, else the ID), a language.
struct ProgramResource {
  std::uint32_t type = 0;
  std::u16string name;
  std::uint32_t id = 0;
  std::uint32_t language = 1033;
  std::string bytes;
};

struct ProgramFile {
  std::string bytes;
  std::size_t section_count_at = 0;          // the COFF header's count of sections
  std::size_t section_table_at = 0;          // the first section header
  std::size_t resources_at = 0;              // the resource section's first byte
  std::vector<std::size_t> data_entries_at;  // each resource's data entry, in the order given
  std::vector<std::size_t> subdirectory_fields_at;  // every entry field pointing at a directory
};

ProgramFile program_file(const std::vector<ProgramResource>& resources, bool pe32_plus = false);

// The resources a program holds for an icon or cursor file's images: one
// image resource per entry (IDs from first_image_id on; a cursor's hot spot
// before its bytes) and the group that lists them.
std::vector<ProgramResource> group_resources(const std::string& icon_file, bool cursor,
                                             std::u16string group_name, std::uint32_t group_id,
                                             std::uint32_t first_image_id,
                                             std::uint32_t language = 1033);

// Little-endian stores into a byte string, for spoiling fixtures.
void store_u16(std::string& bytes, std::size_t at, std::uint16_t value);
void store_u32(std::string& bytes, std::size_t at, std::uint32_t value);

}  // namespace quillow::testing
