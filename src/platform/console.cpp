// The OS-neutral part of the console: the held standard output and
// escaping the bytes of reply values.
#include "platform/console.h"

#include <cstdio>

namespace quillow {
namespace {

// At namespace scope, so it outlives the exit handler that writes it
// (init_console registers flush_console with atexit).
std::string held_output;

void write_to(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

}  // namespace

std::string with_control_bytes_escaped(std::string_view bytes) {
  std::string escaped;
  escaped.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto code = static_cast<unsigned char>(byte);
    if (code >= kFirstPrintable && code != kDelete) {
      escaped += byte;
      continue;
    }
    escaped += "\\x";
    escaped += kHexDigits[code >> 4];
    escaped += kHexDigits[code & 0x0F];
  }
  return escaped;
}

void flush_console() {
  if (held_output.empty()) return;
  write_to(stdout, held_output);
  held_output.clear();
}

void write_message(std::string_view utf8_text) { held_output += in_console_encoding(utf8_text); }

void write_bytes(std::string_view bytes) { held_output += bytes; }

void write_reply_value(std::string_view bytes) { write_bytes(with_control_bytes_escaped(bytes)); }

void write_error_message(std::string_view utf8_text) {
  flush_console();
  write_to(stderr, in_console_encoding(utf8_text));
}

}  // namespace quillow
