#include "service/web/zip_archive.h"

#include <zip.h>

#include <ctime>
#include <memory>
#include <stdexcept>

namespace quillow::service::web {
namespace {

// 2000-01-01 00:00 local time, the same for every entry: a DOS time has no
// zone, and a build from the same PNGs should not differ by its clock.
constexpr std::time_t kEntryTime = 946684800;

struct SourceDeleter {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct ArchiveDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using SourceOwner = std::unique_ptr<zip_source_t, SourceDeleter>;
using ArchiveOwner = std::unique_ptr<zip_t, ArchiveDeleter>;

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("zip archive: ") + what);
}

void add_entry(zip_t* archive, const ArchiveEntry& entry) {
  zip_source_t* bytes = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
  if (bytes == nullptr) fail("no source");
  zip_int64_t index = zip_file_add(archive, entry.name.c_str(), bytes, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(bytes);  // not taken over on failure
    fail("cannot add an entry");
  }
  auto entry_index = static_cast<zip_uint64_t>(index);
  const zip_int32_t method = entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
  if (zip_set_file_compression(archive, entry_index, method, entry.deflate ? 9 : 0) != 0 ||
      zip_file_set_mtime(archive, entry_index, kEntryTime, 0) != 0) {
    fail("cannot set an entry's method or time");
  }
}

// Everything written into `source` since it was opened for writing.
std::string read_all(zip_source_t* source) {
  if (zip_source_open(source) != 0) fail("cannot reopen");
  std::string bytes;
  char chunk[16 * 1024];
  for (;;) {
    zip_int64_t read = zip_source_read(source, chunk, sizeof chunk);
    if (read < 0) {
      zip_source_close(source);
      fail("cannot read back");
    }
    if (read == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(read));
  }
  zip_source_close(source);
  return bytes;
}

}  // namespace

std::string zip_archive(const std::vector<ArchiveEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  SourceOwner source(zip_source_buffer_create(nullptr, 0, 0, &error));
  zip_error_fini(&error);
  if (!source) fail("no buffer");
  ArchiveOwner archive(zip_open_from_source(source.get(), ZIP_TRUNCATE, nullptr));
  if (!archive) fail("cannot open");
  // The archive frees its source on close; we still read it afterwards.
  zip_source_keep(source.get());
  for (const ArchiveEntry& entry : entries) add_entry(archive.get(), entry);
  if (entries.empty()) {
    // libzip writes nothing at all for an empty archive; an empty ZIP is
    // its end record alone.
    return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  }
  if (zip_close(archive.get()) != 0) fail("cannot write");
  archive.release();  // closed: nothing left to discard
  return read_all(source.get());
}

}  // namespace quillow::service::web
