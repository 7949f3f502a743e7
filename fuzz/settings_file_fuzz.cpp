// Any bytes as a settings file: the reader must stop within the text, give
// only trimmed names and values without line ends, number lines upward, and
// the URL reader must take or refuse each value without reading past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "settings/ini_reader.h"
#include "settings/service_url.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

bool is_trimmed(std::string_view text) {
  return text.empty() ||
         (text.front() != ' ' && text.front() != '\t' && text.back() != ' ' && text.back() != '\t');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<quillow::IniItem> items;
  quillow::IniError error;
  const bool read = quillow::read_ini(text, items, error);
  check(read || !error.reason.empty());
  int last_line = 0;
  for (const quillow::IniItem& item : items) {
    check(item.line > last_line);
    last_line = item.line;
    for (std::string_view part : {std::string_view(item.key), std::string_view(item.value)}) {
      check(is_trimmed(part));
      check(part.find_first_of("\n#;") == std::string_view::npos);
    }
    quillow::ServiceUrl url;
    if (quillow::parse_service_url(item.value, url).empty()) {
      check(!url.host.empty() && url.port != 0);
      check(quillow::check_service_host(url.host).empty());
    }
  }
  return 0;
}
