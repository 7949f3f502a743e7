// Compressed bodies for the content-decoding tests, made with zlib.
#pragma once

#include <string>

namespace quillow::testing {

inline constexpr int kGzipWindow = 16 + 15;    // gzip wrapper
inline constexpr int kZlibWindow = 15;         // zlib wrapper ("deflate" as the standard means it)
inline constexpr int kRawDeflateWindow = -15;  // no wrapper, as some servers send "deflate"

// `text` compressed with zlib's window-bits convention; fails the test when zlib does.
std::string compressed(const std::string& text, int window_bits);

}  // namespace quillow::testing
