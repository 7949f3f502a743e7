// Build tool: writes the defaults file, or the manual page from its template
// with its marker line (a roff comment) replaced by the options.
//   quillow-service-docs defaults OUTPUT
//   quillow-service-docs manual TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "service/app/option_docs.h"

namespace {

constexpr std::string_view kOptionsMarker = ".\\\" The options table is written here.\n";

bool read_file(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  text = bytes.str();
  return static_cast<bool>(in);
}

bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillow::service;
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "defaults" && argc == 3) return write_file(argv[2], defaults_file_text()) ? 0 : 1;
  if (what == "manual" && argc == 4) {
    std::string manual;
    if (!read_file(argv[2], manual)) {
      std::fprintf(stderr, "quillow-service-docs: cannot read %s\n", argv[2]);
      return 1;
    }
    const std::size_t at = manual.find(kOptionsMarker);
    if (at == std::string::npos) {
      std::fprintf(stderr, "quillow-service-docs: no options marker line in %s\n", argv[2]);
      return 1;
    }
    manual.replace(at, kOptionsMarker.size(), manual_options_text());
    return write_file(argv[3], manual) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: quillow-service-docs defaults OUTPUT | manual TEMPLATE OUTPUT\n");
  return 2;
}
