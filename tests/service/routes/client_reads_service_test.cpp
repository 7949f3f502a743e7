// The service answered through the client's own transport and reply reader:
// whatever the client needs to read (framing, header letter case, JSON
// shape), it reads here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "convert/conversion_reply.h"
#include "convert/download_request.h"
#include "http/service_client.h"
#include "support/service_fixture.h"

namespace quillow::testing {
namespace {

std::unique_ptr<HttpResponse> send_through_client(ServiceClient& client,
                                                  const std::string& request) {
  std::unique_ptr<HttpResponse> response;
  client.open_connection();
  client.send_request(request.data(), static_cast<std::int32_t>(request.size()), response);
  client.sock.close();
  return response;
}

TEST(ClientReadsService, UploadAndDownloadsThroughTheClientTransport) {
  RunningService service;
  TempDir temp;
  const std::string icon = gradient_icon({16, 32});
  ServiceClient client("127.0.0.1", std::to_string(service.port()));
  client.input_path = temp.write_file("dir/a.ico", icon).string();

  std::vector<char> icon_bytes;
  std::uint32_t icon_size = 0;
  ASSERT_TRUE(client.load_icon_file(icon_bytes, icon_size));
  std::string header_block;
  std::string part_head;
  std::string part_tail;
  client.build_upload_request(icon_size, header_block, part_head, part_tail);
  const std::string upload =
      header_block + part_head + std::string(icon_bytes.data(), icon_size) + part_tail;

  std::unique_ptr<HttpResponse> reply = send_through_client(client, upload);
  ASSERT_EQ(reply->status_code, "200");
  std::string jobid;
  std::vector<IconEntry> entries;
  read_conversion_reply(reply->body_text(), jobid, entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(jobid.size(), 32u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const IconEntry& entry = entries[i];
    SCOPED_TRACE(entry.index);
    EXPECT_EQ(entry.index, std::to_string(i));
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
    EXPECT_EQ(decoded->rgba, gradient_rgba(side, side));
  }
}

}  // namespace
}  // namespace quillow::testing
