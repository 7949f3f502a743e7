/*
 * Reads ZIP archives through ZipStream at chosen offsets and compares the bytes with what unzip
 * finds in them. read_in_steps walks a stream from offset 0 to its stated size, and bytes_of makes
 * the shared buffers that the members are built from. The flag in a member decides ownership: with
 * false the stream does not keep the bytes alive, with true it does. The last test relies on this
 * by dropping its own reference between two reads.
 */
#include "service/web/zip_stream.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "service/web/read_zip.h"

namespace quillow::testing {
namespace {

using service::web::ZipMember;
using service::web::ZipStream;

// The whole archive, read `step` bytes at a time; empty when a read failed.
std::string read_in_steps(ZipStream& stream, std::size_t step) {
  std::string bytes;
  std::string chunk(step, '\0');
  while (bytes.size() < stream.size()) {
    std::optional<std::size_t> got = stream.read(bytes.size(), chunk.data(), chunk.size());
    // A read of 0 bytes counts as a failure too; the offset comes from bytes.size(), so the loop
    // would otherwise ask for the same place for ever. A short read is fine, as the next one
    // starts where it ended.
    if (!got || *got == 0) return {};
    bytes.append(chunk, 0, *got);
  }
  return bytes;
}

std::shared_ptr<const std::string> bytes_of(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

TEST(ZipStream, ReadsBackWholeInAnyStepsWithUtf8Names) {
  auto first = bytes_of(std::string(70000, 'p'));
  auto second = bytes_of("\x89PNG tiny");
  ZipStream stream({{"icon-16x16.png", first, false}, {"ä-32x32.png", second, true}});
  const std::string whole = read_in_steps(stream, 1 << 20);
  // A failed read gives an empty string, so without this check two failures would compare as equal
  // below.
  ASSERT_EQ(whole.size(), stream.size());
  for (std::size_t step : {1u, 7u, 4096u}) EXPECT_EQ(read_in_steps(stream, step), whole) << step;
  std::optional<std::map<std::string, std::string>> entries = unzip(whole);
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (std::map<std::string, std::string>{{"icon-16x16.png", *first},
                                                          {"ä-32x32.png", *second}}));
  // One job's archive is the same bytes every time.
  ZipStream again({{"icon-16x16.png", first, false}, {"ä-32x32.png", second, true}});
  EXPECT_EQ(read_in_steps(again, 1 << 20), whole);
}

TEST(ZipStream, AnEmptyArchiveIsItsEndRecord) {
  ZipStream stream({});
  const std::string whole = read_in_steps(stream, 64);
  // 22 bytes: the 4-byte signature, then zeros for the counts, the directory's size and offset,
  // and the comment length.
  EXPECT_EQ(whole, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  std::optional<std::map<std::string, std::string>> entries = unzip(whole);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST(ZipStream, BytesOfTheStoreAreHeldWeaklyAndACopyOfOurOwnUntilSent) {
  auto stored = bytes_of(std::string(1000, 's'));
  auto copy = bytes_of(std::string(1000, 'c'));
  // Watches the buffer without owning it. Once `copy` is moved away, the stream's reference is
  // what keeps it from expiring.
  std::weak_ptr<const std::string> copy_seen = copy;
  ZipStream stream({{"a.png", stored, false}, {"b.png", std::move(copy), true}});
  char header[30];
  ASSERT_EQ(stream.read(0, header, sizeof header), sizeof header);
  EXPECT_FALSE(copy_seen.expired());
  stored.reset();  // the job was evicted while the archive was being sent
  char byte;
  // The 30 fixed header bytes and the 5 of "a.png" come first, so offset 40 needs the buffer that
  // has just been released.
  EXPECT_FALSE(stream.read(40, &byte, 1));  // inside the first entry's bytes: cut off
  EXPECT_EQ(stream.read(0, header, sizeof header), sizeof header);  // headers still read
}

}  // namespace
}  // namespace quillow::testing
