/*
 * Builds the image GET as one string, percent-encoding the two query values on the way in. The
 * codings named in Accept-Encoding are the ones decode_content undoes, so the two must change
 * together.
 */
#include "convert/download_request.h"

namespace quillow {
namespace {

// Explicit ASCII ranges keep the result independent of the locale.
bool is_unreserved(char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

std::string query_value(const std::string& value) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (const char byte : value) {
    if (is_unreserved(byte)) {
      encoded += byte;
    } else {
      // Where char is signed, a byte such as 0xE9 is negative and would index outside the digit
      // table; as unsigned it gives 14 and 9, hence %E9.
      const auto code = static_cast<unsigned char>(byte);
      encoded += '%';
      encoded += kHexDigits[code >> 4];
      encoded += kHexDigits[code & 0x0F];
    }
  }
  return encoded;
}

}  // namespace

std::string build_download_request(const std::string& index, const std::string& jobid,
                                   const std::string& host) {
  return "GET /png.php?i=" + query_value(index) + "&j=" + query_value(jobid) + " HTTP/1.1\r\n" +
         "Host: " + host + "\r\n" +
         "User-Agent: Mozilla/5.0 (Windows NT 6.1; rv:28.0) Gecko/20100101 Firefox/28.0\r\n"
         "Accept: image/png,image/*;q=0.8,*/*;q=0.5\r\n"
         "Accept-Language: en-US,en;q=0.5\r\n"
         "Accept-Encoding: gzip, deflate\r\n"
         "Referer: http://" +
         host + "/\r\n" +
         "Connection: keep-alive\r\n"
         "\r\n";
}

}  // namespace quillow
