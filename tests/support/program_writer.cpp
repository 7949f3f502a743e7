/*
 * Builds a PE file in memory around one resource section, and turns an ICO or CUR file into
 * resources for it. tree_of groups the flat list by type, name and language. program_file lays
 * that tree out as directories, data entries, name strings and resource bytes, then puts the
 * headers in front. An offset whose target is not placed yet is remembered as a field position and
 * filled in later.
 */
#include "support/program_writer.h"

#include <utility>

namespace quillow::testing {
namespace {

// The headers must end before kSectionAt. In the 64-bit case the optional header runs from 0x58 to
// 0x148 and the one 40-byte section header ends at 0x170.
constexpr std::size_t kSignatureAt = 0x40;
constexpr std::size_t kCoffAt = kSignatureAt + 4;
constexpr std::size_t kOptionalAt = kCoffAt + 20;
constexpr std::size_t kSectionAt = 0x200;
constexpr std::uint32_t kSectionRva = 0x1000;
// In an entry's second field this bit marks a subdirectory instead of a data entry; in its first
// field, a name string instead of an ID.
constexpr std::uint32_t kDirectoryBit = 0x80000000u;

struct LanguageNode {
  std::uint32_t language = 0;
  // Index into the caller's resource list.
  std::size_t resource = 0;
};
struct NameNode {
  std::u16string name;
  std::uint32_t id = 0;
  std::vector<LanguageNode> languages;
};
struct TypeNode {
  std::uint32_t type = 0;
  std::vector<NameNode> names;
};

// Types and names keep the order in which they first appear. Two resources equal in type, name and
// language both stay, as two language entries. The node pointers are looked up afresh for each
// resource, because emplace_back may move the nodes.
std::vector<TypeNode> tree_of(const std::vector<ProgramResource>& resources) {
  std::vector<TypeNode> types;
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const ProgramResource& resource = resources[i];
    TypeNode* type = nullptr;
    for (TypeNode& node : types) type = node.type == resource.type ? &node : type;
    if (type == nullptr) type = &types.emplace_back(TypeNode{resource.type, {}});
    NameNode* name = nullptr;
    for (NameNode& node : type->names) {
      if (node.name == resource.name && node.id == resource.id) name = &node;
    }
    if (name == nullptr) name = &type->names.emplace_back(NameNode{resource.name, resource.id, {}});
    name->languages.push_back({resource.language, i});
  }
  return types;
}

// A 16-byte header and 8 bytes per entry: two entries take 32 bytes.
std::size_t directory_bytes(std::size_t entries) { return 16 + 8 * entries; }

void align(std::string& bytes, std::size_t to) {
  while (bytes.size() % to != 0) bytes += '\0';
}

// Directory headers with their entries' fields left to fill in.
std::size_t add_directory(std::string& section, std::size_t named, std::size_t ids) {
  const std::size_t at = section.size();
  section.append(directory_bytes(named + ids), '\0');
  store_u16(section, at + 12, static_cast<std::uint16_t>(named));
  store_u16(section, at + 14, static_cast<std::uint16_t>(ids));
  return at;
}

}  // namespace

// Overwrites in place and does not grow the string, so at + 1 must lie within it.
void store_u16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// Low half first: 0x12345678 is stored as 78 56 34 12.
void store_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  store_u16(bytes, at, static_cast<std::uint16_t>(value & 0xFFFF));
  store_u16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

ProgramFile program_file(const std::vector<ProgramResource>& resources, bool pe32_plus) {
  const std::vector<TypeNode> types = tree_of(resources);
  ProgramFile file;
  std::string section;
  // These lists hold offsets into the section, not pointers, since the string may reallocate as it
  // grows.
  std::vector<std::pair<std::size_t, std::size_t>> data_fields;  // entry field, resource
  std::vector<std::pair<std::size_t, std::u16string>> name_fields;
  std::vector<std::size_t> directory_fields;

  const std::size_t root = add_directory(section, 0, types.size());
  for (std::size_t t = 0; t < types.size(); ++t) {
    store_u32(section, root + 16 + 8 * t, types[t].type);
    directory_fields.push_back(root + 16 + 8 * t + 4);
  }
  std::vector<std::size_t> type_dirs;
  for (const TypeNode& type : types) {
    std::size_t named = 0;
    for (const NameNode& name : type.names) named += name.name.empty() ? 0 : 1;
    const std::size_t at = add_directory(section, named, type.names.size() - named);
    // type_dirs.size() is the index of the current type, because its own offset is pushed only
    // afterwards. At this point directory_fields holds just the root's entries, in the same order.
    store_u32(section, directory_fields[type_dirs.size()], kDirectoryBit | at);
    type_dirs.push_back(at);
  }
  // A separate pass, so that type_dirs is complete and every type directory precedes the name
  // directories.
  for (std::size_t t = 0; t < types.size(); ++t) {
    for (std::size_t n = 0; n < types[t].names.size(); ++n) {
      const NameNode& name = types[t].names[n];
      const std::size_t field = type_dirs[t] + 16 + 8 * n;
      if (name.name.empty()) {
        store_u32(section, field, name.id);
      } else {
        name_fields.emplace_back(field, name.name);
      }
      const std::size_t at = add_directory(section, 0, name.languages.size());
      store_u32(section, field + 4, kDirectoryBit | at);
      directory_fields.push_back(field + 4);
      for (std::size_t l = 0; l < name.languages.size(); ++l) {
        store_u32(section, at + 16 + 8 * l, name.languages[l].language);
        data_fields.emplace_back(at + 16 + 8 * l + 4, name.languages[l].resource);
      }
    }
  }
  file.data_entries_at.resize(resources.size());
  std::vector<std::size_t> data_entry_of(resources.size());
  // Data entries follow tree order, which can differ from the order given; data_entry_of maps each
  // resource index back to its entry. The offset is stored without kDirectoryBit, which makes it a
  // leaf.
  for (const auto& [field, resource] : data_fields) {
    data_entry_of[resource] = section.size();
    store_u32(section, field, static_cast<std::uint32_t>(section.size()));
    section.append(16, '\0');
  }
  for (const auto& [field, name] : name_fields) {
    store_u32(section, field, kDirectoryBit | static_cast<std::uint32_t>(section.size()));
    // A length in UTF-16 units, then the units with no terminator: a three-letter name takes 8
    // bytes.
    std::string text(2 + 2 * name.size(), '\0');
    store_u16(text, 0, static_cast<std::uint16_t>(name.size()));
    for (std::size_t i = 0; i < name.size(); ++i) store_u16(text, 2 + 2 * i, name[i]);
    section += text;
    align(section, 2);
  }
  for (std::size_t i = 0; i < resources.size(); ++i) {
    align(section, 8);
    // Unlike the directory offsets, which count from the section's start, this is an RVA: data at
    // 0x150 in the section is stored as 0x1150.
    store_u32(section, data_entry_of[i], kSectionRva + static_cast<std::uint32_t>(section.size()));
    store_u32(section, data_entry_of[i] + 4, static_cast<std::uint32_t>(resources[i].bytes.size()));
    section += resources[i].bytes;
  }
  // Padded before its size is taken, so the sizes in the headers include the padding.
  align(section, 512);

  std::string& bytes = file.bytes;
  // Header fields not set below stay zero.
  bytes.assign(kSectionAt, '\0');
  bytes[0] = 'M', bytes[1] = 'Z';
  store_u32(bytes, 0x3C, kSignatureAt);
  bytes[kSignatureAt] = 'P', bytes[kSignatureAt + 1] = 'E';
  // The data directories start here in the optional header. The four bytes before them hold their
  // count, 16, and the resource directory is the third, so it sits 2 * 8 = 16 bytes in.
  const std::size_t directories_at = pe32_plus ? 112 : 96;
  const std::size_t optional_bytes = directories_at + 16 * 8;
  store_u16(bytes, kCoffAt, pe32_plus ? 0x8664 : 0x14C);
  store_u16(bytes, kCoffAt + 2, 1);
  store_u16(bytes, kCoffAt + 16, static_cast<std::uint16_t>(optional_bytes));
  store_u16(bytes, kOptionalAt, pe32_plus ? 0x20B : 0x10B);
  store_u32(bytes, kOptionalAt + directories_at - 4, 16);
  store_u32(bytes, kOptionalAt + directories_at + 16, kSectionRva);
  store_u32(bytes, kOptionalAt + directories_at + 20, static_cast<std::uint32_t>(section.size()));
  const std::size_t table = kOptionalAt + optional_bytes;
  bytes.replace(table, 5, ".rsrc");
  store_u32(bytes, table + 8, static_cast<std::uint32_t>(section.size()));
  store_u32(bytes, table + 12, kSectionRva);
  store_u32(bytes, table + 16, static_cast<std::uint32_t>(section.size()));
  store_u32(bytes, table + 20, kSectionAt);
  bytes += section;

  file.section_count_at = kCoffAt + 2;
  file.section_table_at = table;
  file.resources_at = kSectionAt;
  // Up to here positions counted from the section's start; callers get offsets into the whole
  // file.
  for (std::size_t i = 0; i < resources.size(); ++i)
    file.data_entries_at[i] = kSectionAt + data_entry_of[i];
  for (std::size_t field : directory_fields)
    file.subdirectory_fields_at.push_back(kSectionAt + field);
  return file;
}

// Expects a complete file: the readers below index without a bounds check, and substr throws if an
// entry's offset lies past the end.
std::vector<ProgramResource> group_resources(const std::string& icon_file, bool cursor,
                                             std::u16string group_name, std::uint32_t group_id,
                                             std::uint32_t first_image_id, std::uint32_t language) {
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(icon_file[at]) |
                                      static_cast<std::uint8_t>(icon_file[at + 1]) << 8);
  };
  auto u32 = [&](std::size_t at) {
    return u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
  };
  const std::uint16_t count = u16(4);
  std::vector<ProgramResource> resources;
  // A group entry is 2 bytes shorter than a file entry, as a 16-bit resource ID replaces the
  // 32-bit offset. Three images give 6 + 3 * 14 = 48 bytes.
  std::string group(6 + 14 * std::size_t{count}, '\0');
  store_u16(group, 2, cursor ? 2 : 1);
  store_u16(group, 4, count);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * std::size_t{i};
    const std::size_t at = 6 + 14 * std::size_t{i};
    std::string image = icon_file.substr(u32(entry + 12), u32(entry + 8));
    const auto width = static_cast<std::uint8_t>(icon_file[entry]);
    const auto height = static_cast<std::uint8_t>(icon_file[entry + 1]);
    if (cursor) {
      std::string hot_spot(4, '\0');
      store_u16(hot_spot, 0, u16(entry + 4));
      store_u16(hot_spot, 2, u16(entry + 6));
      image = hot_spot + image;
      // Cursor groups hold 16-bit sizes, so a stored 0 is written out as 256. The height is
      // doubled to count colour plane and AND mask: 32 becomes 64, and 0 becomes 512.
      store_u16(group, at, width == 0 ? 256 : width);
      store_u16(group, at + 2, static_cast<std::uint16_t>(2 * (height == 0 ? 256 : height)));
      store_u16(group, at + 4, 1);
      store_u16(group, at + 6, 32);
    } else {
      // Width, height, colour count and the reserved byte have the same layout in both formats.
      group.replace(at, 4, icon_file.substr(entry, 4));
      store_u16(group, at + 4, u16(entry + 4));
      store_u16(group, at + 6, u16(entry + 6));
    }
    // Taken after the hot spot is added, so a cursor's length is 4 more than in the file, and
    // before image is moved from.
    store_u32(group, at + 8, static_cast<std::uint32_t>(image.size()));
    // The group keeps only 16 bits of the ID while the resource keeps 32, so IDs must stay at or
    // below 65535 to match.
    store_u16(group, at + 12, static_cast<std::uint16_t>(first_image_id + i));
    resources.push_back({cursor ? kResourceCursor : kResourceIcon, u"", first_image_id + i,
                         language, std::move(image)});
  }
  resources.push_back({cursor ? kResourceGroupCursor : kResourceGroupIcon, std::move(group_name),
                       group_id, language, std::move(group)});
  return resources;
}

}  // namespace quillow::testing
