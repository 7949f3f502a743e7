// The OS-neutral part of the console: escaping the bytes of reply values.
#include "platform/console.h"

namespace quillow {
namespace {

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

void write_reply_value(std::string_view bytes) { write_bytes(with_control_bytes_escaped(bytes)); }

}  // namespace quillow
