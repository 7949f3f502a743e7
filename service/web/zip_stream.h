// A ZIP archive of stored (uncompressed) entries, written as it is read: the
// "download all" of a job. Only the small headers are made up front; the
// entries' bytes are read from the PNGs the store holds, so a client that
// reads slowly holds no copy of the archive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "service/http/reply_stream.h"

namespace quillow::service::web {

struct ZipMember {
  std::string name;  // UTF-8, unique within the archive
  std::shared_ptr<const std::string> bytes;
  // True for bytes only this archive holds (a copy fetched for it): kept
  // until the archive is sent. False for bytes the job store holds: the
  // archive keeps only a weak hold, so that a job evicted meanwhile is not
  // kept alive beyond the store's cap by a client that reads slowly; its
  // archive is then cut off.
  bool only_ours = false;
};

class ZipStream final : public ReplyStream {
 public:
  // PNGs are compressed already, hence stored entries. Every entry carries
  // one fixed time, so one job always gives the same bytes. Throws
  // std::length_error past the 4 GiB a ZIP without its 64-bit extension holds.
  explicit ZipStream(std::vector<ZipMember> members);

  std::uint64_t size() const override { return total; }
  std::optional<std::size_t> read(std::uint64_t offset, char* into, std::size_t capacity) override;

 private:
  struct Bytes {
    std::weak_ptr<const std::string> shared;
    std::shared_ptr<const std::string> owned;
  };
  // One piece of the archive: header bytes made here, or an entry's bytes.
  struct Piece {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::variant<std::string, Bytes> content;
  };

  std::vector<Piece> pieces;
  std::uint64_t total = 0;
};

}  // namespace quillow::service::web
