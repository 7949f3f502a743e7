// The page's files (HTML template, stylesheet, script, icon) as built into
// the binary from service/web/, with the SHA-256 of each, which names the
// stylesheet, script and icon in their URLs so they can be cached for good.
#pragma once

#include <span>
#include <string_view>

namespace quillow::service::web {

struct EmbeddedFile {
  std::string_view name;    // as in the source folder: "page.css"
  std::string_view digest;  // SHA-256, 64 lower-case hex digits
  std::string_view bytes;
};

std::span<const EmbeddedFile> embedded_files();

}  // namespace quillow::service::web
