// The upload members of ServiceClient: reading the icon whole and the texts
// that, with the icon's bytes between them, make the upload POST.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert/upload_format.h"
#include "http/service_client.h"
#include "platform/whole_file.h"

namespace quillow {
namespace {

// The file name goes into a quoted header parameter: a quotation mark or a
// line end in the path would end the parameter or the header line, so those
// are written as browsers write them in form data.
std::string form_file_name(std::string_view path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (const char byte : path) {
    if (byte == '"') {
      escaped += "%22";
    } else if (byte == '\r') {
      escaped += "%0D";
    } else if (byte == '\n') {
      escaped += "%0A";
    } else {
      escaped += byte;
    }
  }
  return escaped;
}

}  // namespace

// A file that shrank since its size was taken would be sent with zeros in
// place of its tail: it is refused instead.
bool ServiceClient::load_icon_file(std::vector<char>& icon_bytes, std::uint32_t& icon_size) {
  if (!read_whole_file(input_path, kMaxIconFileBytes, icon_bytes)) return false;
  icon_size = static_cast<std::uint32_t>(icon_bytes.size());
  return true;
}

void ServiceClient::build_upload_request(std::uint32_t icon_size, std::string& header_block,
                                         std::string& part_head, std::string& part_tail) {
  const std::string boundary = kUploadBoundary;
  part_head = "--" + boundary + "\r\n" +
              "Content-Disposition: form-data; name=\"files[]\"; filename=\"" +
              form_file_name(input_path) + "\"\r\n" +
              "Content-Type: image/x-icon\r\n"
              "\r\n";
  part_tail = "\r\n--" + boundary + "--\r\n";

  const std::uint64_t content_length =
      part_head.size() + std::uint64_t{icon_size} + part_tail.size();
  const std::string& host = host_field;
  header_block =
      "POST /cgi-bin/upload.pl HTTP/1.1\r\n"
      "Host: " +
      host + "\r\n" +
      "User-Agent: Mozilla/5.0 (Windows NT 6.1; rv:28.0) Gecko/20100101 Firefox/28.0\r\n"
      "Accept: application/json, text/javascript, */*; q=0.01\r\n"
      "Accept-Language: en-US,en;q=0.5\r\n"
      "Accept-Encoding: gzip, deflate\r\n"
      "X-Requested-With: XMLHttpRequest\r\n"
      "Referer: http://" +
      host + "/\r\n" + "Content-Length: " + std::to_string(content_length) + "\r\n" +
      "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n" +
      "Connection: keep-alive\r\n"
      "Pragma: no-cache\r\n"
      "Cache-Control: no-cache\r\n"
      "\r\n";
}

}  // namespace quillow
