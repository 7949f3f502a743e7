// read_program_resources on programs written in code: the order Windows
// enumerates groups in, 32- and 64-bit headers, the image cap, and programs
// spoiled where a reader could be led outside the file or into a loop.
#include "service/codec/program_resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/codec/decode_limits.h"
#include "support/ico_writer.h"
#include "support/program_writer.h"
#include "support/sample_art.h"

namespace quillow::service {
namespace {

using testing::group_resources;
using testing::ProgramFile;
using testing::ProgramResource;

// The span borrows the string's storage, so the string must outlive each read through it. A
// temporary handed over inside one full expression, as in the cap test, lives just long enough.
std::span<const std::uint8_t> bytes_of(const std::string& file) {
  return {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
}

// The first size grows by 8 per image while the second stays 16, so two images measure 16 and 24.
// Different seeds let a test tell one group's bytes from another's.
std::string sample_icon(std::uint32_t images, std::uint32_t seed,
                        testing::IcoType type = testing::IcoType::Icon) {
  std::vector<testing::IcoEntry> entries;
  for (std::uint32_t i = 0; i < images; ++i)
    entries.push_back(testing::entry_for(testing::sample_art_bitmap(16 + 8 * i, 16, 32, seed)));
  return testing::icon_file_bytes(entries, type);
}

void append(std::vector<ProgramResource>& to, std::vector<ProgramResource> more) {
  to.insert(to.end(), more.begin(), more.end());
}

std::vector<std::string> captions(const std::vector<SourceEntry>& entries) {
  std::vector<std::string> listed;
  for (const SourceEntry& entry : entries) listed.push_back(entry.group);
  return listed;
}

// Groups written in no particular order, a cursor group first of all.
std::vector<ProgramResource> scrambled_groups() {
  std::vector<ProgramResource> resources;
  // The fifth argument numbers a group's images from that value on: the two-image group below
  // starts at 3 and takes 3 and 4, so the next one starts at 5.
  append(resources,
         group_resources(sample_icon(1, 9, testing::IcoType::Cursor), true, u"POINTER", 0, 100));
  append(resources, group_resources(sample_icon(1, 1), false, u"", 7, 1));
  append(resources, group_resources(sample_icon(1, 2), false, u"zeta", 0, 2));
  // Shares id 3 with a group added later under language 1031. Writing 1033 first means that file
  // order alone cannot give the expected listing.
  append(resources, group_resources(sample_icon(2, 3), false, u"", 3, 3, 1033));
  append(resources, group_resources(sample_icon(1, 4), false, u"Alpha", 0, 5));
  append(resources, group_resources(sample_icon(1, 5), false, u"", 3, 6, 1031));
  append(resources, group_resources(sample_icon(1, 6), false, u"beta", 0, 7));
  return resources;
}

// The parameter is handed to program_file to choose between the two header widths; the
// expectations are the same for both.
class ProgramHeaders : public ::testing::TestWithParam<bool> {};

TEST_P(ProgramHeaders, IconGroupsNamedWithoutCaseThenByIdAndLanguageThenCursors) {
  const ProgramFile program = testing::program_file(scrambled_groups(), GetParam());
  const auto entries = read_program_resources(bytes_of(program.bytes));
  ASSERT_TRUE(entries);
  // There is one caption per image, not per group: seven groups give eight captions because the
  // 1033 group holds two images. The language appears only where an id occurs more than once, so 7
  // goes without.
  EXPECT_EQ(captions(*entries),
            (std::vector<std::string>{"icon Alpha", "icon beta", "icon zeta",
                                      "icon 3 (language 1031)", "icon 3 (language 1033)",
                                      "icon 3 (language 1033)", "icon 7", "cursor POINTER"}));
  // An icon image is its resource's bytes; a cursor image starts after the hot spot.
  const SourceEntry& alpha = entries->front();
  // In a one-image icon file the image starts at byte 22, after a 6-byte header and one 16-byte
  // entry. The claimed offset counts from the start of the program file, so substr can use it
  // directly.
  EXPECT_EQ(program.bytes.substr(alpha.claims.offset, alpha.claims.length),
            sample_icon(1, 4).substr(22));
  const SourceEntry& pointer = entries->back();
  EXPECT_EQ(program.bytes.substr(pointer.claims.offset, pointer.claims.length),
            sample_icon(1, 9, testing::IcoType::Cursor).substr(22));
  EXPECT_EQ(alpha.claims.claimed_width, 16u);
  EXPECT_EQ(pointer.claims.claimed_height, 16u);
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, ProgramHeaders, ::testing::Bool());

TEST(ProgramResources, ImagesPastTheCapAreCutInListingOrder) {
  // Five groups of 256 entries each, all naming one small image.
  std::vector<ProgramResource> resources = group_resources(sample_icon(1, 1), false, u"", 1, 1);
  // group_resources puts the group directory last, after the images it names. Taking it off leaves
  // just the image resource for the new groups to share.
  const std::string one_entry = resources.back().bytes;
  resources.pop_back();
  // A group directory is a 6-byte header and 14 bytes per entry, here 6 + 14 * 256 = 3590 bytes.
  // The type 1 (icon) goes at offset 2 and the count at offset 4.
  std::string group(6 + 14 * 256, '\0');
  testing::store_u16(group, 2, 1);
  testing::store_u16(group, 4, 256);
  for (std::size_t i = 0; i < 256; ++i) group.replace(6 + 14 * i, 14, one_entry.substr(6, 14));
  for (std::uint32_t id = 1; id <= 5; ++id)
    resources.push_back({testing::kResourceGroupIcon, u"", id, 1033, group});
  const auto entries = read_program_resources(bytes_of(testing::program_file(resources).bytes));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), kMaxListedImages);
  // Three groups fill 768 places and four fill 1,024, so ending in group 4 puts the cap between
  // 769 and 1,024. Group 5 gets no place at all.
  EXPECT_EQ(entries->back().group, "icon 4");
}

// Refused means no value comes back; the other two return a list, empty for NoImages. A broken
// structure is thus told apart from a sound one whose images cannot be read.
enum class Outcome { Refused, NoImages, SomeImages };

struct SpoiledCase {
  const char* name;
  // A plain function pointer, so a case's lambda cannot capture anything. It finds what to damage
  // through the offsets ProgramFile recorded while it was written.
  void (*spoil)(ProgramFile&);
  Outcome outcome;
};

const SpoiledCase kSpoiledCases[] = {
    {"file cut inside the section table",
     [](ProgramFile& p) { p.bytes.resize(p.section_table_at + 20); }, Outcome::Refused},
    {"more sections claimed than the file holds",
     [](ProgramFile& p) { testing::store_u16(p.bytes, p.section_count_at, 0xFFFF); },
     Outcome::Refused},
    {"file cut inside the optional header", [](ProgramFile& p) { p.bytes.resize(0x90); },
     Outcome::Refused},
    {"resource directory loops back to the root",
     [](ProgramFile& p) {
       // The high bit marks the field as leading to a subdirectory, and the remaining 31 bits are
       // its offset from the root. Offset 0 is the root itself.
       testing::store_u32(p.bytes, p.subdirectory_fields_at.back(), 0x80000000u);
     },
     Outcome::Refused},
    {"a name's entry points at the type directory above it",
     [](ProgramFile& p) {
       // Copies the first recorded field over the last, so a deep entry leads back to a directory
       // already on its path. Four bytes replace four, so no other offset in the file shifts.
       p.bytes.replace(p.subdirectory_fields_at.back(), 4, p.bytes, p.subdirectory_fields_at[0], 4);
     },
     Outcome::Refused},
    {"subdirectory offset past the end",
     [](ProgramFile& p) { testing::store_u32(p.bytes, p.subdirectory_fields_at[0], 0xFFFFFFF0u); },
     Outcome::Refused},
    {"every resource's data past the end of the file",
     [](ProgramFile& p) {
       // The first field of a data entry is the data's address. The group directories become
       // unreadable along with the images, yet the directory tree stays whole, so the result is an
       // empty list and not a refusal.
       for (std::size_t at : p.data_entries_at) testing::store_u32(p.bytes, at, 0x7FFFFFF0u);
     },
     Outcome::NoImages},
    {"images claiming 4 GB are cut to what the file holds",
     [](ProgramFile& p) {
       // The size field follows the 4-byte address, hence the + 4. The addresses stay right, so
       // the images are still found.
       for (std::size_t at : p.data_entries_at) testing::store_u32(p.bytes, at + 4, 0xFFFFFFFFu);
     },
     Outcome::SomeImages},
    {"file cut inside the resource data",
     [](ProgramFile& p) { p.bytes.resize(p.bytes.size() / 2 + 0x100); }, Outcome::SomeImages},
    {"not a program after its first two bytes", [](ProgramFile& p) { p.bytes[0x40] = 'N'; },
     Outcome::Refused},
};

TEST(ProgramResources, SpoiledProgramsNeverLeadOutsideTheFile) {
  for (const SpoiledCase& spoiled : kSpoiledCases) {
    SCOPED_TRACE(spoiled.name);
    // Built afresh for each case, so that one case's damage does not carry over into the next.
    ProgramFile program = testing::program_file(scrambled_groups());
    spoiled.spoil(program);
    const auto entries = read_program_resources(bytes_of(program.bytes));
    switch (spoiled.outcome) {
      case Outcome::Refused:
        EXPECT_FALSE(entries);
        break;
      case Outcome::NoImages:
        // ASSERT_TRUE leaves the whole test when it fails, which keeps the next line from
        // dereferencing an empty result; the remaining cases then do not run.
        ASSERT_TRUE(entries);
        EXPECT_TRUE(entries->empty());
        break;
      case Outcome::SomeImages:
        ASSERT_TRUE(entries);
        EXPECT_FALSE(entries->empty());
        break;
    }
    // A refused program falls back to an empty list, so this check runs after each outcome without
    // a branch of its own.
    for (const SourceEntry& entry : entries.value_or(std::vector<SourceEntry>{})) {
      // The sum is widened to 64 bits first: in 32 bits, 0xFFFFFFF0 + 0x20 would wrap to 0x10 and
      // pass.
      EXPECT_LE(std::uint64_t{entry.claims.offset} + entry.claims.length, program.bytes.size());
    }
  }
}

}  // namespace
}  // namespace quillow::service
