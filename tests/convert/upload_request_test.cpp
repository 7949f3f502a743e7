/*
 * Checks the two steps that come before an upload: reading the icon from disk with load_icon_file
 * and wrapping it in request text with build_upload_request. The request tests join the pieces
 * through whole_request and pull header values out with field_value, so the declared length,
 * boundary and file name are held against the bytes really there. The load tests work on files in
 * a TempDir; refused_files hands the same bad files to two tests, one watching the output
 * variables and the other the number of open descriptors. Both client methods depend on
 * input_path, so each test sets it before calling them.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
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
  // The builder is told only the icon's size, never its bytes, so the declared length holds only
  // if exactly this icon is joined in below.
  client.build_upload_request(static_cast<std::uint32_t>(icon.size()), header_block, part_head,
                              part_tail);
  return header_block + part_head + icon + part_tail;
}

// The value of header field `name` in a request's header block.
std::string field_value(const std::string& request, const std::string& name) {
  const std::size_t header_end = request.find("\r\n\r\n");
  const std::size_t start = request.find("\r\n" + name + ": ");
  // Searching from the preceding line end keeps a name from matching the tail of a longer one. A
  // match beyond the blank line belongs to the part head in the body and counts as absent.
  if (start == std::string::npos || start > header_end) return "";
  // The 4 covers the CR LF before the name and the colon and space after it: "Host" found at 40
  // has its value at 40 + 4 + 4 = 48.
  const std::size_t value_start = start + name.size() + 4;
  return request.substr(value_start, request.find("\r\n", value_start) - value_start);
}

// The Content-Length value and the length of what follows the header.
void expect_length_matches_body(const std::string& request) {
  const std::size_t header_end = request.find("\r\n\r\n") + 4;
  EXPECT_EQ(field_value(request, "Content-Length"), std::to_string(request.size() - header_end));
}

// The exact bytes are checked once, end to end, against the golden request
// of the client tests; here the parts must agree with each other.
TEST(UploadRequest, IsAMultipartPostWhoseFramingAgrees) {
  // An IPv6 address needs brackets in a Host value to set it apart from the port, while the
  // address argument goes without them.
  const std::string host = "[::1]:8081";
  ServiceClient client("::1", "8081", host);
  client.input_path = "a.ico";
  const std::string icon(100, '\x7F');
  const std::string request = whole_request(client, icon);

  EXPECT_EQ(request.rfind("POST /cgi-bin/upload.pl HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(field_value(request, "Host"), host);
  EXPECT_EQ(field_value(request, "Referer"), "http://" + host + "/");
  expect_length_matches_body(request);

  const std::string content_type = field_value(request, "Content-Type");
  const std::string boundary_key = "multipart/form-data; boundary=";
  // This must stop the test: for a missing field the value is "", and the substr below would throw
  // for a start beyond its end.
  ASSERT_EQ(content_type.rfind(boundary_key, 0), 0u) << content_type;
  const std::string boundary = content_type.substr(boundary_key.size());
  EXPECT_EQ(boundary, kUploadBoundary);
  const std::string body = request.substr(request.find("\r\n\r\n") + 4);
  // Delimiter lines carry two hyphens more than the declared boundary, and the closing one has two
  // after it as well.
  EXPECT_EQ(body.rfind("--" + boundary + "\r\n", 0), 0u);
  EXPECT_TRUE(body.ends_with("\r\n\r\n" + icon + "\r\n--" + boundary + "--\r\n"));
  EXPECT_NE(
      body.find("\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"a.ico\"\r\n"),
      std::string::npos);
}

// A bare quotation mark would end the quoted file name and a line end would start a new header
// line, so these become percent codes. The percent sign itself stays, unlike in the download
// query, where it turns into %25.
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
    // Seven bytes to match the "iiiiiii" below, so a single search spans the file name, the end of
    // the part head, the icon and the start of the tail.
    const std::string request = whole_request(client, std::string(7, 'i'));
    EXPECT_NE(
        request.find("\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"" +
                     row.disposition_name + "\"\r\nContent-Type: image/x-icon\r\n\r\niiiiiii\r\n"),
        std::string::npos);
    // Escaping lengthens the part head: the 6 bytes of a".ico become the 8 of a%22.ico, and
    // Content-Length has to count the escaped form.
    expect_length_matches_body(request);
  }
}

TEST(UploadRequest, BuildingReplacesWhatTheTextsHeld) {
  ServiceClient client("127.0.0.1", "80");
  client.input_path = "b.ico";
  // Old contents show up a builder that appends; whole_request passes empty strings and would not
  // notice.
  std::string header_block = "old", part_head = "old", part_tail = "old";
  client.build_upload_request(1, header_block, part_head, part_tail);
  EXPECT_EQ(header_block.rfind("POST ", 0), 0u);
  EXPECT_EQ(part_head.rfind("-----------------------------25998118435350\r\n", 0), 0u);
  EXPECT_EQ(part_tail, "\r\n-----------------------------25998118435350--\r\n");
}

// Open descriptors of this process, or nothing where the system cannot tell.
// Under wine a Windows build would count wine's own descriptors, which come
// and go.
std::optional<long> open_file_count() {
  if (kHostIsWindows) return std::nullopt;
  const std::filesystem::path descriptors = "/proc/self/fd";
  if (!std::filesystem::exists(descriptors)) return std::nullopt;
  long count = 0;
  // The iterator holds a descriptor of its own while it walks, which adds the same to every count
  // and so drops out of a comparison.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(descriptors))
    ++count;
  return count;
}

TEST(IconLoad, TakesWholeFilesUpToOneMebibyte) {
  TempDir dir;
  std::string icon(kMaxIconFileBytes, '\0');
  // As 7 is odd, any 256 positions in a row give each byte value once (position 37 gives 259,
  // stored as 3). Zero bytes and line ends are among them, so a load that treats the file as text
  // would fail.
  for (std::size_t position = 0; position < icon.size(); ++position)
    icon[position] = static_cast<char>(position * 7);
  // Both ends of the accepted range; their refused neighbours, 0 bytes and one above the limit,
  // are in refused_files.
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

struct RefusedCase {
  const char* name;
  std::string path;
};

// Every kind of file the load refuses, made in `dir`.
std::vector<RefusedCase> refused_files(const TempDir& dir) {
  // On Linux a directory can be opened for reading and only the read fails, so checking the open
  // alone would not refuse it.
  std::filesystem::create_directory(dir.path() / "folder.ico");
  std::vector<RefusedCase> cases = {
      {"missing", (dir.path() / "missing.ico").string()},
      {"empty", dir.write_file("empty.ico", "").string()},
      {"one_byte_over_the_limit",
       dir.write_file("big.ico", std::string(kMaxIconFileBytes + 1, 'b')).string()},
      {"directory", (dir.path() / "folder.ico").string()},
  };
  // sysfs reports a size of a page and delivers a few bytes: the read comes
  // up short just as for a file that shrank after its size was taken.
  if (std::filesystem::exists("/sys/devices/system/cpu/online"))
    cases.push_back({"short_read", "/sys/devices/system/cpu/online"});
  return cases;
}

TEST(IconLoad, RefusesFilesItCannotSendWholeAndLeavesTheOutputsAlone) {
  TempDir dir;
  for (const RefusedCase& row : refused_files(dir)) {
    SCOPED_TRACE(row.name);
    ServiceClient client("127.0.0.1", "80");
    client.input_path = row.path;
    // Preset values reveal a load that resizes the vector or stores the size before it knows that
    // the file is good.
    std::vector<char> bytes{'k'};
    std::uint32_t size = 42;
    EXPECT_FALSE(client.load_icon_file(bytes, size));
    EXPECT_EQ(size, 42u);
    EXPECT_EQ(bytes.size(), 1u);
  }
}

TEST(IconLoad, ARefusedFileLeavesNoDescriptorOpen) {
  const std::optional<long> files_before = open_file_count();
  if (!files_before) GTEST_SKIP() << "this system does not list a process's open files";
  TempDir dir;
  const std::vector<RefusedCase> cases = refused_files(dir);
  for (const RefusedCase& row : cases) {
    SCOPED_TRACE(row.name);
    ServiceClient client("127.0.0.1", "80");
    client.input_path = row.path;
    std::vector<char> bytes;
    std::uint32_t size = 0;
    EXPECT_FALSE(client.load_icon_file(bytes, size));
    // Compared after each file, so that the trace names the kind of refusal that kept a
    // descriptor.
    EXPECT_EQ(open_file_count(), files_before);
  }
}

}  // namespace
}  // namespace quillow
