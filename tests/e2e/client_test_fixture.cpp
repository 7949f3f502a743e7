/*
 * Runs the client in a test's own directory and builds the bytes its requests are compared with. A
 * run goes from run() through invocation(), which adds the directory and the environment, to
 * run_client(); entries() and read() then look at what is left on disk. The address and
 * service_port() feed both the client's environment and the expected Host field, so the two agree
 * when the port changes.
 */
#include "client_test_fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "private_network_state.h"

namespace quillow::testing {

void ClientTest::SetUp() {
  if (!private_network_failure.empty()) {
    GTEST_SKIP() << "cannot run the client against a fake service: " << private_network_failure;
  }
}

// The braces fill ClientInvocation by position, so the order of its fields matters here. Changes a
// test makes to service_environment take effect from the next call.
ClientInvocation ClientTest::invocation(std::vector<std::string> arguments) const {
  return {std::move(arguments), "", dir.path(), std::nullopt, service_environment};
}

std::string ClientTest::service_variable() {
  return std::string("QUILLOW_SERVICE=http://") + kTestServiceAddress + ":" + service_port_text() +
         "/";
}

ClientRun ClientTest::run(std::vector<std::string> arguments, std::string input,
                          std::optional<std::uint64_t> file_size_limit) const {
  ClientInvocation how = invocation(std::move(arguments));
  how.input = std::move(input);
  how.file_size_limit = file_size_limit;
  ClientRun result = run_client(how);
  // A non-fatal check: a timed-out run is recorded as a failure, yet the caller still gets the
  // partial result.
  EXPECT_FALSE(result.timed_out) << "the client did not finish; output so far:\n" << result.out;
  return result;
}

void RealService::SetUp() {
  ClientTest::SetUp();
  // GTEST_SKIP in the base SetUp returns only from that function, so the skip has to be looked for
  // here before going on.
  if (IsSkipped()) return;
  if (std::strlen(QUILLOW_E2E_SERVICE) == 0) GTEST_SKIP() << "this build has no conversion service";
}

// Lists one level only, and the set makes comparisons independent of directory order. An empty
// subdirectory leaves the working directory itself; a missing one throws.
std::set<std::string> ClientTest::entries(const std::string& subdirectory) const {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / subdirectory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string ClientTest::read(const std::string& relative) const {
  return TempDir::read_file(dir.path() / relative);
}

// Not 80, so the Host field carries the port; nothing else listens on it in
// the private network.
std::uint16_t service_port() { return 8000; }

std::string service_port_text() { return std::to_string(service_port()); }

// Appended piece by piece: g++ 12 warns (-Wrestrict, wrongly) on the sum.
std::string test_host_field() {
  std::string field = kTestServiceAddress;
  field += ':';
  field += service_port_text();
  return field;
}

// The name is inserted as given, so callers pass it already escaped, such as say %22hi%22.ico.
// Requests are compared whole, which makes the order and spelling of the fields count.
std::string expected_upload_request(const std::string& sent_name, const std::string& icon_bytes,
                                    const std::string& host) {
  const std::string boundary = "---------------------------25998118435350";
  const std::string part_head = "--" + boundary + "\r\n" +
                                "Content-Disposition: form-data; name=\"files[]\"; filename=\"" +
                                sent_name + "\"\r\n" + "Content-Type: image/x-icon\r\n\r\n";
  const std::string part_tail = "\r\n--" + boundary + "--\r\n";
  // Counts the body alone, from the first boundary to the closing one with its final line break;
  // size() also counts zero bytes inside the icon.
  const std::size_t content_length = part_head.size() + icon_bytes.size() + part_tail.size();
  std::string request = "POST /cgi-bin/upload.pl HTTP/1.1\r\n";
  request += "Host: " + host + "\r\n";
  request += "User-Agent: Mozilla/5.0 (Windows NT 6.1; rv:28.0) Gecko/20100101 Firefox/28.0\r\n";
  request += "Accept: application/json, text/javascript, */*; q=0.01\r\n";
  request += "Accept-Language: en-US,en;q=0.5\r\n";
  request += "Accept-Encoding: gzip, deflate\r\n";
  request += "X-Requested-With: XMLHttpRequest\r\n";
  request += "Referer: http://" + host + "/\r\n";
  request += "Content-Length: " + std::to_string(content_length) + "\r\n";
  request += "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
  request += "Connection: keep-alive\r\n";
  request += "Pragma: no-cache\r\n";
  request += "Cache-Control: no-cache\r\n";
  request += "\r\n";
  return request + part_head + icon_bytes + part_tail;
}

// Both values must arrive percent-encoded: "0" and "job42" give /png.php?i=0&j=job42.
std::string expected_download_request(const std::string& sent_index, const std::string& sent_jobid,
                                      const std::string& host) {
  std::string request = "GET /png.php?i=" + sent_index + "&j=" + sent_jobid + " HTTP/1.1\r\n";
  request += "Host: " + host + "\r\n";
  request += "User-Agent: Mozilla/5.0 (Windows NT 6.1; rv:28.0) Gecko/20100101 Firefox/28.0\r\n";
  request += "Accept: image/png,image/*;q=0.8,*/*;q=0.5\r\n";
  request += "Accept-Language: en-US,en;q=0.5\r\n";
  request += "Accept-Encoding: gzip, deflate\r\n";
  request += "Referer: http://" + host + "/\r\n";
  request += "Connection: keep-alive\r\n";
  request += "\r\n";
  return request;
}

// UTF-8 text with the count fixed at one; callers pass it through console_text() before comparing.
std::string batch_opening(const std::string& path) {
  return "有 1 个文件等待处理...\n正在处理文件: " + path + "\n";
}

}  // namespace quillow::testing
