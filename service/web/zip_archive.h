// A ZIP archive built in memory with libzip: the "download all" of a job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillow::service::web {

struct ArchiveEntry {
  std::string name;        // UTF-8, unique within the archive
  std::string_view bytes;  // must stay valid until zip_archive returns
};

// The archive's bytes. Entries are stored, not deflated: PNGs are compressed
// already. Every entry carries one fixed time, so one job always gives the
// same bytes. Throws std::runtime_error when libzip fails (out of memory).
std::string zip_archive(const std::vector<ArchiveEntry>& entries);

}  // namespace quillow::service::web
