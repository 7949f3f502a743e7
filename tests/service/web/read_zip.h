// Reads a ZIP archive's entries back with libzip, for the tests of the
// routes that write archives.
#pragma once

#include <zip.h>

#include <map>
#include <optional>
#include <string>

namespace quillow::testing {

// Name -> bytes of every entry, read back with libzip; nothing when the
// bytes are no archive it can read.
inline std::optional<std::map<std::string, std::string>> unzip(const std::string& archive_bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source =
      zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  zip_error_fini(&error);
  if (archive == nullptr) {
    if (source) zip_source_free(source);
    return std::nullopt;
  }
  std::map<std::string, std::string> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    std::string bytes(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_int64_t read = file ? zip_fread(file, bytes.data(), bytes.size()) : -1;
    if (file) zip_fclose(file);
    if (read != static_cast<zip_int64_t>(bytes.size())) {
      zip_close(archive);
      return std::nullopt;
    }
    entries[stat.name] = bytes;
  }
  zip_close(archive);
  return entries;
}

}  // namespace quillow::testing
