#include "program_resources.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "decode_limits.h"
#include "little_endian.h"

namespace quillow::service {
namespace {

constexpr std::size_t kDosHeaderBytes = 64;
constexpr std::size_t kNewHeaderPointerAt = 0x3C;
constexpr std::size_t kSignatureBytes = 4;  // "PE\0\0"
constexpr std::size_t kCoffHeaderBytes = 20;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
// Where the data directories start in the optional header; the count of
// them is the field just before.
constexpr std::size_t kPe32DirectoriesAt = 96;
constexpr std::size_t kPe32PlusDirectoriesAt = 112;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::size_t kDataDirectoryBytes = 8;
constexpr std::size_t kSectionHeaderBytes = 40;

constexpr std::size_t kDirectoryHeaderBytes = 16;
constexpr std::size_t kDirectoryEntryBytes = 8;
constexpr std::size_t kDataEntryBytes = 16;
constexpr std::uint32_t kHighBit = 0x80000000u;

constexpr std::uint32_t kTypeCursor = 1;
constexpr std::uint32_t kTypeIcon = 3;
constexpr std::uint32_t kTypeGroupCursor = 12;
constexpr std::uint32_t kTypeGroupIcon = 14;

constexpr std::size_t kGroupHeaderBytes = 6;
constexpr std::size_t kGroupEntryBytes = 14;
constexpr std::uint32_t kHotSpotBytes = 4;

// True when [at, at + count) lies inside `bytes`; never overflows.
bool holds(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint64_t count) {
  return at <= bytes.size() && count <= bytes.size() - at;
}

struct Section {
  std::uint32_t virtual_address = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
};

// Bytes of the file: where they start and how many of them there are.
struct FileRange {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

struct ProgramLayout {
  std::vector<Section> sections;
  std::uint32_t resource_rva = 0;  // 0: the program has no resources
};

std::optional<std::uint64_t> data_directories_at(std::uint16_t magic) {
  if (magic == kPe32Magic) return kPe32DirectoriesAt;
  if (magic == kPe32PlusMagic) return kPe32PlusDirectoriesAt;
  return std::nullopt;
}

std::optional<ProgramLayout> read_layout(std::span<const std::uint8_t> file) {
  if (!looks_like_program(file) || file.size() < kDosHeaderBytes) return std::nullopt;
  const std::uint64_t signature_at = read_u32_le(file, kNewHeaderPointerAt);
  if (!holds(file, signature_at, kSignatureBytes + kCoffHeaderBytes)) return std::nullopt;
  if (file[signature_at] != 'P' || file[signature_at + 1] != 'E' || file[signature_at + 2] != 0 ||
      file[signature_at + 3] != 0) {
    return std::nullopt;
  }
  const std::uint64_t coff_at = signature_at + kSignatureBytes;
  const std::uint16_t section_count = read_u16_le(file, coff_at + 2);
  const std::uint16_t optional_bytes = read_u16_le(file, coff_at + 16);
  const std::uint64_t optional_at = coff_at + kCoffHeaderBytes;
  if (optional_bytes < 2 || !holds(file, optional_at, optional_bytes)) return std::nullopt;
  const std::optional<std::uint64_t> directories_at =
      data_directories_at(read_u16_le(file, optional_at));
  if (!directories_at || optional_bytes < *directories_at) return std::nullopt;

  ProgramLayout layout;
  const std::uint32_t directory_count = read_u32_le(file, optional_at + *directories_at - 4);
  const std::uint64_t resource_at = *directories_at + kDataDirectoryBytes * kResourceDirectoryIndex;
  if (directory_count > kResourceDirectoryIndex &&
      resource_at + kDataDirectoryBytes <= optional_bytes) {
    layout.resource_rva = read_u32_le(file, optional_at + resource_at);
  }
  const std::uint64_t sections_at = optional_at + optional_bytes;
  if (!holds(file, sections_at, std::uint64_t{section_count} * kSectionHeaderBytes))
    return std::nullopt;
  layout.sections.reserve(section_count);
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint64_t at = sections_at + std::uint64_t{i} * kSectionHeaderBytes;
    layout.sections.push_back(
        {read_u32_le(file, at + 12), read_u32_le(file, at + 16), read_u32_le(file, at + 20)});
  }
  return layout;
}

// The file bytes behind `size` bytes at `rva`, cut to what its section holds
// in the file; nothing when no section holds the address. Bytes a section
// has only in memory (past its raw data) are not the file's and are not read.
std::optional<FileRange> map_rva(const ProgramLayout& layout, std::span<const std::uint8_t> file,
                                 std::uint32_t rva, std::uint64_t size) {
  for (const Section& section : layout.sections) {
    if (rva < section.virtual_address) continue;
    const std::uint64_t into = rva - section.virtual_address;
    if (into >= section.raw_size) continue;
    const std::uint64_t offset = section.raw_offset + into;
    if (offset >= file.size()) return std::nullopt;
    const std::uint64_t available =
        std::min<std::uint64_t>(section.raw_size - into, file.size() - offset);
    return FileRange{static_cast<std::uint32_t>(offset),
                     static_cast<std::uint32_t>(std::min(size, available))};
  }
  return std::nullopt;
}

struct ResourceEntry {
  bool named = false;
  std::u16string name;
  std::uint32_t id = 0;
  std::uint32_t target = 0;  // high bit: a directory below; else a data entry
};

char16_t ascii_upper(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

// Windows's enumeration order: names first, without regard to case, then IDs.
bool enumerates_before(const ResourceEntry& left, const ResourceEntry& right) {
  if (left.named != right.named) return left.named;
  if (!left.named) return left.id < right.id;
  return std::lexicographical_compare(
      left.name.begin(), left.name.end(), right.name.begin(), right.name.end(),
      [](char16_t a, char16_t b) { return ascii_upper(a) < ascii_upper(b); });
}

// Reads the resource directories, each at most once: a directory reached a
// second time is a loop, and the walk fails.
class ResourceTree {
 public:
  explicit ResourceTree(std::span<const std::uint8_t> resource_bytes) : bytes(resource_bytes) {}

  // The entries of the directory at `offset`, in enumeration order; nothing
  // when it lies outside the resources, was read before or takes the count
  // of entries read past kMaxResourceEntries.
  std::optional<std::vector<ResourceEntry>> directory(std::uint32_t offset) {
    if (!visited.insert(offset).second) return std::nullopt;
    if (!holds(bytes, offset, kDirectoryHeaderBytes)) return std::nullopt;
    const std::uint32_t count =
        std::uint32_t{read_u16_le(bytes, offset + 12)} + read_u16_le(bytes, offset + 14);
    entries_read += count;
    if (entries_read > kMaxResourceEntries) return std::nullopt;
    const std::uint64_t first_at = std::uint64_t{offset} + kDirectoryHeaderBytes;
    if (!holds(bytes, first_at, std::uint64_t{count} * kDirectoryEntryBytes)) return std::nullopt;
    std::vector<ResourceEntry> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t at = first_at + std::uint64_t{i} * kDirectoryEntryBytes;
      const std::uint32_t name_field = read_u32_le(bytes, at);
      ResourceEntry entry{(name_field & kHighBit) != 0, {}, name_field, read_u32_le(bytes, at + 4)};
      if (entry.named && !read_name(name_field & ~kHighBit, entry.name)) continue;
      entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(), enumerates_before);
    return entries;
  }

  // The RVA and size a data entry gives, or nothing when it lies outside.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> data_entry(std::uint32_t offset) const {
    if (!holds(bytes, offset, kDataEntryBytes)) return std::nullopt;
    return std::pair{read_u32_le(bytes, offset), read_u32_le(bytes, offset + 4)};
  }

 private:
  bool read_name(std::uint32_t offset, std::u16string& name) const {
    if (!holds(bytes, offset, 2)) return false;
    const std::uint16_t units = read_u16_le(bytes, offset);
    if (!holds(bytes, std::uint64_t{offset} + 2, std::uint64_t{units} * 2)) return false;
    name.resize(units);
    for (std::uint32_t i = 0; i < units; ++i) name[i] = read_u16_le(bytes, offset + 2 + 2 * i);
    return true;
  }

  std::span<const std::uint8_t> bytes;
  std::set<std::uint32_t> visited;
  std::uint64_t entries_read = 0;
};

// A resource name as UTF-8 for a caption. Quote marks, backslashes and
// control characters become '_': the caption then goes into JSON replies and
// line-based store records as it is.
std::string caption_text(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t code = text[i];
    if (code < 0x20 || code == 0x7F || code == '"' || code == '\\') code = '_';
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;  // a lone surrogate
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// One resource in one language: where its bytes lie.
struct Resource {
  std::uint32_t language = 0;
  FileRange range;
};

// A resource name (or ID) with its languages in ID order.
struct NamedResource {
  ResourceEntry name;
  std::vector<Resource> languages;
};

class ProgramReader {
 public:
  ProgramReader(std::span<const std::uint8_t> file_bytes, ProgramLayout program_layout,
                FileRange resource_range)
      : file(file_bytes),
        layout(std::move(program_layout)),
        tree(file_bytes.subspan(resource_range.offset, resource_range.length)) {}

  // Every resource of each type, by type ID; named types are none of ours.
  bool read_types() {
    const std::optional<std::vector<ResourceEntry>> types = tree.directory(0);
    if (!types) return false;
    for (const ResourceEntry& type : *types) {
      if (type.named || !is_wanted(type.id)) continue;
      if ((type.target & kHighBit) == 0) return false;  // a type must hold names
      if (!read_names(type.target & ~kHighBit, by_type[type.id])) return false;
    }
    for (const std::uint32_t image_type : {kTypeIcon, kTypeCursor}) {
      for (const NamedResource& image : resources_of(image_type)) {
        if (!image.name.named && !image.languages.empty())
          images_by_id.emplace(std::pair{image_type, image.name.id}, &image);
      }
    }
    return true;
  }

  std::vector<SourceEntry> list_images() {
    std::vector<SourceEntry> listed;
    list_groups(kTypeGroupIcon, kTypeIcon, listed);
    list_groups(kTypeGroupCursor, kTypeCursor, listed);
    return listed;
  }

 private:
  static bool is_wanted(std::uint32_t type) {
    return type == kTypeIcon || type == kTypeCursor || type == kTypeGroupIcon ||
           type == kTypeGroupCursor;
  }

  bool read_names(std::uint32_t offset, std::vector<NamedResource>& resources) {
    const std::optional<std::vector<ResourceEntry>> names = tree.directory(offset);
    if (!names) return false;
    for (const ResourceEntry& name : *names) {
      if ((name.target & kHighBit) == 0) return false;  // a name must hold languages
      const std::optional<std::vector<ResourceEntry>> languages =
          tree.directory(name.target & ~kHighBit);
      if (!languages) return false;
      NamedResource resource{name, {}};
      for (const ResourceEntry& language : *languages) {
        if (language.named) continue;
        if ((language.target & kHighBit) != 0) return false;  // deeper than three levels
        const auto data = tree.data_entry(language.target);
        if (!data) continue;
        const std::optional<FileRange> range = map_rva(layout, file, data->first, data->second);
        if (range) resource.languages.push_back({language.id, *range});
      }
      resources.push_back(std::move(resource));
    }
    return true;
  }

  const std::vector<NamedResource>& resources_of(std::uint32_t type) const {
    static const std::vector<NamedResource> kNone;
    const auto found = by_type.find(type);
    return found == by_type.end() ? kNone : found->second;
  }

  // The image with this ID: in the group's language when it has one, else
  // in its lowest language.
  std::optional<FileRange> find_image(std::uint32_t image_type, std::uint32_t id,
                                      std::uint32_t language) const {
    const auto found = images_by_id.find(std::pair{image_type, id});
    if (found == images_by_id.end()) return std::nullopt;
    for (const Resource& in_language : found->second->languages) {
      if (in_language.language == language) return in_language.range;
    }
    return found->second->languages.front().range;
  }

  void list_groups(std::uint32_t group_type, std::uint32_t image_type,
                   std::vector<SourceEntry>& listed) {
    const bool cursors = group_type == kTypeGroupCursor;
    for (const NamedResource& group : resources_of(group_type)) {
      std::string caption = cursors ? "cursor " : "icon ";
      caption += group.name.named ? caption_text(group.name.name) : std::to_string(group.name.id);
      for (const Resource& in_language : group.languages) {
        std::string group_caption = caption;
        if (group.languages.size() > 1)
          group_caption += " (language " + std::to_string(in_language.language) + ")";
        list_group(in_language, image_type, cursors, group_caption, listed);
      }
    }
  }

  void list_group(const Resource& group, std::uint32_t image_type, bool cursors,
                  const std::string& caption, std::vector<SourceEntry>& listed) {
    const std::span<const std::uint8_t> bytes =
        file.subspan(group.range.offset, group.range.length);
    if (bytes.size() < kGroupHeaderBytes || read_u16_le(bytes, 0) != 0) return;
    const std::uint32_t count = read_u16_le(bytes, 4);
    for (std::uint32_t i = 0; i < count && listed.size() < kMaxListedImages; ++i) {
      // Groups may share their bytes: bound the entries read, not the bytes.
      if (++group_entries_read > kMaxResourceEntries) return;
      const std::uint64_t at = kGroupHeaderBytes + std::uint64_t{i} * kGroupEntryBytes;
      if (!holds(bytes, at, kGroupEntryBytes)) return;
      const std::optional<FileRange> image =
          find_image(image_type, read_u16_le(bytes, at + 12), group.language);
      if (!image) continue;
      SourceEntry entry;
      entry.group = caption;
      // Icon groups hold the sides as bytes (0 for 256), cursor groups as
      // words with the height of colour plane and mask stacked.
      if (cursors) {
        entry.claims.claimed_width = read_u16_le(bytes, at);
        entry.claims.claimed_height = read_u16_le(bytes, at + 2) / 2;
      } else {
        entry.claims.claimed_width = bytes[at] == 0 ? 256 : bytes[at];
        entry.claims.claimed_height = bytes[at + 1] == 0 ? 256 : bytes[at + 1];
      }
      FileRange range = *image;
      if (cursors) {
        if (range.length <= kHotSpotBytes) continue;
        range.offset += kHotSpotBytes;
        range.length -= kHotSpotBytes;
      }
      entry.claims.offset = range.offset;
      entry.claims.length = range.length;
      entry.claims.in_bounds = range.length > 0;
      listed.push_back(std::move(entry));
    }
  }

  std::span<const std::uint8_t> file;
  ProgramLayout layout;
  ResourceTree tree;
  std::map<std::uint32_t, std::vector<NamedResource>> by_type;
  // The first image of each type and ID in enumeration order.
  std::map<std::pair<std::uint32_t, std::uint32_t>, const NamedResource*> images_by_id;
  std::uint64_t group_entries_read = 0;
};

}  // namespace

bool looks_like_program(std::span<const std::uint8_t> file_bytes) {
  return file_bytes.size() >= 2 && file_bytes[0] == 'M' && file_bytes[1] == 'Z';
}

std::optional<std::vector<SourceEntry>> read_program_resources(
    std::span<const std::uint8_t> file_bytes) {
  std::optional<ProgramLayout> layout = read_layout(file_bytes);
  if (!layout) return std::nullopt;
  if (layout->resource_rva == 0) return std::vector<SourceEntry>{};
  const std::optional<FileRange> resources =
      map_rva(*layout, file_bytes, layout->resource_rva, file_bytes.size());
  if (!resources) return std::nullopt;
  ProgramReader reader(file_bytes, std::move(*layout), *resources);
  if (!reader.read_types()) return std::nullopt;
  return reader.list_images();
}

}  // namespace quillow::service
