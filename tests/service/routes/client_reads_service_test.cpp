// The service answered through the client's own transport and reply reader:
// whatever the client needs to read (framing, header letter case, JSON
// shape), it reads here.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "convert/conversion_reply.h"
#include "convert/download_request.h"
#include "http/service_client.h"
#include "support/service_fixture.h"

namespace quillow::testing {
namespace {

// Runs one exchange on a connection of its own: send_request fills `response`, and the socket is
// closed before the reply is handed back. One client can therefore serve several calls in a row,
// as the download loop below needs.
std::unique_ptr<HttpResponse> send_through_client(ServiceClient& client,
                                                  const std::string& request) {
  std::unique_ptr<HttpResponse> response;
  client.open_connection();
  client.send_request(request.data(), static_cast<std::int32_t>(request.size()), response);
  client.sock.close();
  return response;
}

// The upload of the file at `path` as the client sends it.
std::string client_upload(ServiceClient& client, const std::filesystem::path& path) {
  // load_icon_file takes no path argument, so the path has to be set on the client before the
  // call.
  client.input_path = path.string();
  std::vector<char> icon_bytes;
  std::uint32_t icon_size = 0;
  // An empty string stands for a file that could not be loaded; both tests assert on it before
  // they send anything.
  if (!client.load_icon_file(icon_bytes, icon_size)) return {};
  std::string header_block;
  std::string part_head;
  std::string part_tail;
  client.build_upload_request(icon_size, header_block, part_head, part_tail);
  // The size is passed along with the pointer because icon data holds zero bytes, which would end
  // a C string early.
  return header_block + part_head + std::string(icon_bytes.data(), icon_size) + part_tail;
}

TEST(ClientReadsService, UploadAndDownloadsThroughTheClientTransport) {
  RunningService service;
  TempDir temp;
  const std::string icon = gradient_icon({16, 32});
  ServiceClient client("127.0.0.1", std::to_string(service.port()));
  const std::string upload = client_upload(client, temp.write_file("dir/a.ico", icon));
  ASSERT_FALSE(upload.empty());

  std::unique_ptr<HttpResponse> reply = send_through_client(client, upload);
  ASSERT_EQ(reply->status_code, "200");
  std::string jobid;
  std::vector<IconEntry> entries;
  // Fills both the job id and the entries; the id is what ties the downloads below to this upload.
  read_conversion_reply(reply->body_text(), jobid, entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(jobid.size(), 32u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const IconEntry& entry = entries[i];
    SCOPED_TRACE(entry.index);
    EXPECT_EQ(entry.index, std::to_string(i));
    // gradient_icon({16, 32}) puts the 16 pixel image at index 0 and the 32 pixel one at index 1,
    // and the reply must keep that order.
    EXPECT_EQ(entry.width, i == 0 ? "16" : "32");
    EXPECT_EQ(entry.width, entry.height);
    EXPECT_EQ(entry.bit_depth, "32");

    std::unique_ptr<HttpResponse> image =
        send_through_client(client, build_download_request(entry.index, jobid));
    ASSERT_EQ(image->status_code, "200");
    std::optional<RgbaImage> decoded =
        decode_png(std::string(image->body.data(), static_cast<std::size_t>(image->body_length)));
    ASSERT_TRUE(decoded.has_value());
    const std::uint32_t side = i == 0 ? 16 : 32;
    // PNG loses nothing, so the pixels can be compared exactly with the gradient the icon was made
    // from.
    EXPECT_EQ(decoded->rgba, gradient_rgba(side, side));
  }
}

// A program's reply names each image's group after the four members the
// client reads by position: the client reads it as any other.
TEST(ClientReadsService, ProgramReplyWithGroupsReadsAsAnyOther) {
  RunningService service;
  ServiceClient client("127.0.0.1", std::to_string(service.port()));
  // Three steps up from tests/service/routes is the directory that holds both tests and examples.
  // The path is built from __FILE__, so it does not name the working directory.
  const std::string upload =
      client_upload(client, std::filesystem::path(__FILE__).parent_path() /
                                "../../../examples/programs/sample-icons-32.dll");
  ASSERT_FALSE(upload.empty());
  std::unique_ptr<HttpResponse> reply = send_through_client(client, upload);
  ASSERT_EQ(reply->status_code, "200");
  std::string jobid;
  std::vector<IconEntry> entries;
  read_conversion_reply(reply->body_text(), jobid, entries);
  ASSERT_EQ(entries.size(), 13u);
  EXPECT_EQ(entries.front().width, "16");
  const std::string body = reply->body_text();
  // The group is looked for in the raw text: the brace right after it shows that it is the image's
  // last member, behind bit_depth, so the members before it keep their positions.
  EXPECT_NE(body.find(R"("bit_depth":"32","group":"icon ALPHA"})"), std::string::npos) << body;
  // The closing brackets tie this group to the last image of its list.
  EXPECT_NE(body.find(R"("group":"cursor POINTER"}]}])"), std::string::npos) << body;
}

}  // namespace
}  // namespace quillow::testing
