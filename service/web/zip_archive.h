// A ZIP archive built in memory with libzip: the Windows client's download.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillow::service::web {

struct ArchiveEntry {
  std::string name;        // UTF-8, unique within the archive
  std::string_view bytes;  // must stay valid until zip_archive returns
  // Stored as they are unless asked: compressed bytes (PNGs) gain nothing.
  bool deflate = false;
};

// The archive's bytes. Every entry carries one fixed time, so the same
// entries always give the same bytes. Throws std::runtime_error when libzip
// fails (out of memory).
std::string zip_archive(const std::vector<ArchiveEntry>& entries);

}  // namespace quillow::service::web
