#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/upload_format.h"
#include "http/service_client.h"
#include "platform/host.h"
#include "quillow_settings.h"
#include "support/temp_dir.h"

namespace quillow {
namespace {

using quillow::testing::TempDir;

// The request exactly as the job joins it: header block, part head, the
// icon's bytes, part tail.
std::string whole_request(ServiceClient& client, const std::string& icon) {
  std::string header_block, part_head, part_tail;
  client.build_upload_request(static_cast<std::uint32_t>(icon.size()), header_block, part_head,
                              part_tail);
  return header_block + part_head + icon + part_tail;
}

TEST(UploadRequest, IsTheExactMultipartPost) {
  ServiceClient client("127.0.0.1", "80");
  client.input_path = "a.ico";
  const std::string icon(100, '\x7F');
  const std::string host = kServiceHost;
  const std::string body =
      "-----------------------------25998118435350\r\n"
      "Content-Disposition: form-data; name=\"files[]\"; filename=\"a.ico\"\r\n"
      "Content-Type: image/x-icon\r\n"
      "\r\n" +
      icon +
      "\r\n"
      "-----------------------------25998118435350--\r\n";
  ASSERT_EQ(body.size(), 290u);
  EXPECT_EQ(whole_request(client, icon),
            "POST /cgi-bin/upload.pl HTTP/1.1\r\n"
            "Host: " +
                host +
                "\r\n"
                "User-Agent: Mozilla/5.0 (Windows NT 6.1; rv:28.0) Gecko/20100101 Firefox/28.0\r\n"
                "Accept: application/json, text/javascript, */*; q=0.01\r\n"
                "Accept-Language: en-US,en;q=0.5\r\n"
                "Accept-Encoding: gzip, deflate\r\n"
                "X-Requested-With: XMLHttpRequest\r\n"
                "Referer: http://" +
                host +
                "/\r\n"
                "Content-Length: 290\r\n"
                "Content-Type: multipart/form-data; "
                "boundary=---------------------------25998118435350\r\n"
                "Connection: keep-alive\r\n"
                "Pragma: no-cache\r\n"
                "Cache-Control: no-cache\r\n"
                "\r\n" +
                body);
}

// The Content-Length value and the length of what follows the header.
void expect_length_matches_body(const std::string& request) {
  const std::size_t header_end = request.find("\r\n\r\n") + 4;
  const std::size_t value_start = request.find("Content-Length: ") + 16;
  const std::string value =
      request.substr(value_start, request.find("\r\n", value_start) - value_start);
  EXPECT_EQ(value, std::to_string(request.size() - header_end));
}

TEST(UploadRequest, FileNameKeepsThePathAndEscapesOnlyWhatWouldBreakTheHeader) {
  struct NameCase {
    const char* name;
    std::string path, disposition_name;
  };
  const NameCase cases[] = {
      {"directory_and_backslashes", "C:\\dir\\a.ico", "C:\\dir\\a.ico"},
      {"high_bytes_and_spaces", "\xCD\xBC \xB1\xEA.ico", "\xCD\xBC \xB1\xEA.ico"},
      {"quotation_mark", "a\".ico", "a%22.ico"},
      {"line_ends", "a\r\nX-Evil: 1\r\n.ico", "a%0D%0AX-Evil: 1%0D%0A.ico"},
      {"percent_stays", "100%.ico", "100%.ico"},
  };
  for (const NameCase& row : cases) {
    SCOPED_TRACE(row.name);
    ServiceClient client("127.0.0.1", "80");
    client.input_path = row.path;
    const std::string request = whole_request(client, std::string(7, 'i'));
    EXPECT_NE(
        request.find("\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"" +
                     row.disposition_name + "\"\r\nContent-Type: image/x-icon\r\n\r\niiiiiii\r\n"),
        std::string::npos);
    expect_length_matches_body(request);
  }
}

TEST(UploadRequest, BuildingReplacesWhatTheTextsHeld) {
  ServiceClient client("127.0.0.1", "80");
  client.input_path = "b.ico";
  std::string header_block = "old", part_head = "old", part_tail = "old";
  client.build_upload_request(1, header_block, part_head, part_tail);
  EXPECT_EQ(header_block.rfind("POST ", 0), 0u);
  EXPECT_EQ(part_head.rfind("-----------------------------25998118435350\r\n", 0), 0u);
  EXPECT_EQ(part_tail, "\r\n-----------------------------25998118435350--\r\n");
}

// Open descriptors of this process, where the system can tell. Under wine a
// Windows build would count wine's own descriptors, which come and go.
long open_file_count() {
  if (kHostIsWindows) return -1;
  const std::filesystem::path descriptors = "/proc/self/fd";
  if (!std::filesystem::exists(descriptors)) return -1;
  long count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(descriptors))
    ++count;
  return count;
}

TEST(IconLoad, TakesWholeFilesUpToOneMebibyte) {
  TempDir dir;
  std::string icon(kMaxIconFileBytes, '\0');
  for (std::size_t position = 0; position < icon.size(); ++position)
    icon[position] = static_cast<char>(position * 7);
  const std::string sizes_to_try[] = {std::string(1, 'x'), icon};
  for (const std::string& content : sizes_to_try) {
    SCOPED_TRACE(content.size());
    ServiceClient client("127.0.0.1", "80");
    client.input_path = dir.write_file("icon.ico", content).string();
    std::vector<char> bytes;
    std::uint32_t size = 0;
    ASSERT_TRUE(client.load_icon_file(bytes, size));
    EXPECT_EQ(size, content.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
  }
}

TEST(IconLoad, RefusesFilesItCannotSendWholeAndKeepsNothingOpen) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder.ico");
  struct RefusedCase {
    const char* name;
    std::string path;
  };
  const RefusedCase cases[] = {
      {"missing", (dir.path() / "missing.ico").string()},
      {"empty", dir.write_file("empty.ico", "").string()},
      {"one_byte_over_the_limit",
       dir.write_file("big.ico", std::string(kMaxIconFileBytes + 1, 'b')).string()},
      {"directory", (dir.path() / "folder.ico").string()},
      // sysfs reports a size of a page and delivers a few bytes: the read
      // comes up short just as for a file that shrank after its size was taken.
      {"short_read", std::filesystem::exists("/sys/devices/system/cpu/online")
                         ? "/sys/devices/system/cpu/online"
                         : ""},
  };
  const long files_before = open_file_count();
  for (const RefusedCase& row : cases) {
    if (row.path.empty()) continue;
    SCOPED_TRACE(row.name);
    ServiceClient client("127.0.0.1", "80");
    client.input_path = row.path;
    std::vector<char> bytes{'k'};
    std::uint32_t size = 42;
    EXPECT_FALSE(client.load_icon_file(bytes, size));
    EXPECT_EQ(size, 42u);
    EXPECT_EQ(bytes.size(), 1u);
    EXPECT_EQ(open_file_count(), files_before);
  }
}

}  // namespace
}  // namespace quillow
