// The service's multipart reader on hostile uploads: a Content-Type value
// and a body from the fuzzer. Whatever comes back must lie inside the body.
//   cmake --build build-fuzz --target multipart_fuzz
//   build-fuzz/fuzz/multipart_fuzz -max_total_time=60 build-fuzz/corpus-multipart
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/http/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // First line: the Content-Type value; the rest: the body.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  std::string_view content_type = input.substr(0, line_end);
  std::string_view body = input.substr(line_end + 1);
  std::optional<std::string_view> boundary = quillow::service::form_data_boundary(content_type);
  if (!boundary) return 0;
  std::optional<std::string_view> field =
      quillow::service::find_form_field(body, *boundary, "files[]");
  if (field &&
      (field->data() < body.data() || field->data() + field->size() > body.data() + body.size())) {
    std::abort();
  }
  return 0;
}
