// Windows console behind console.h: the program's own texts go out as GBK
// (code page 936) bytes whatever the console's code page, as the tool's users
// expect; paths and reply values go out as the bytes they are.
#include <windows.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/console.h"

namespace quillow {
namespace {

constexpr UINT kGbkCodePage = 936;

// UTF-8 to GBK through UTF-16. Should either step fail (a text that is not
// UTF-8, or no code page 936 on this system) the text goes out unconverted
// rather than not at all.
std::string to_gbk(std::string_view utf8_text) {
  if (utf8_text.empty() || utf8_text.size() > INT_MAX) return std::string(utf8_text);
  const int utf8_length = static_cast<int>(utf8_text.size());
  const int wide_length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_text.data(),
                                                utf8_length, nullptr, 0);
  if (wide_length <= 0) return std::string(utf8_text);
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8_text.data(), utf8_length, wide.data(), wide_length);
  const int gbk_length = ::WideCharToMultiByte(kGbkCodePage, 0, wide.data(), wide_length, nullptr,
                                               0, nullptr, nullptr);
  if (gbk_length <= 0) return std::string(utf8_text);
  std::string gbk(static_cast<std::size_t>(gbk_length), '\0');
  ::WideCharToMultiByte(kGbkCodePage, 0, wide.data(), wide_length, gbk.data(), gbk_length, nullptr,
                        nullptr);
  return gbk;
}

}  // namespace

// Nothing to read: the encoding is fixed. The streams stay in text mode, so a
// line end reaches a file or pipe as "\r\n", as Windows programs write it.
void init_console() { std::atexit(flush_console); }

std::string in_console_encoding(std::string_view utf8_text) { return to_gbk(utf8_text); }

}  // namespace quillow
