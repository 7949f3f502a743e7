// The client against a service that misbehaves: coded bodies that are broken
// or labelled with codings the client does not know, control bytes in reply
// values, a reply too large for the memory the client has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client_test_fixture.h"
#include "quillow_settings.h"
#include "support/compression.h"
#include "support/service_replies.h"

namespace quillow::testing {
namespace {

constexpr char kIcon[] = "icon bytes";
const ServedImage kImage{"0", "16", "16", "32", "\x89PNG\r\n\x1a\n image"};
const ServedImage kSecondImage{"1", "32", "32", "8", "\x89PNG\r\n\x1a\n second"};

FakeServer start_service(std::vector<Reply> script) {
  return FakeServer(std::move(script), kTestServiceAddress, service_port());
}

std::string coded_reply(const std::string& status, const std::string& coding,
                        const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Encoding: " + coding +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class MisbehavingService : public ClientTest {};

struct BrokenBodyCase {
  const char* name;
  std::vector<Reply> script;
  std::string after_opening;
};

// A refusal is reported as a refusal whatever its body holds; only a body
// that will be used is decoded, and a broken one then fails the file.
TEST_F(MisbehavingService, RefusalIsReportedEvenWhenItsCodedBodyIsBroken) {
  const std::string broken = "this is not gzip";
  const std::string upload_text = "\n连接服务器...\n上传数据...";
  const std::string download_text = upload_text +
                                    "\n解析JSON数据...\nJson信息: 文件数: 1"
                                    "\n下载文件: 0";
  const BrokenBodyCase cases[] = {
      {"refused_upload",
       {{coded_reply("502 Bad Gateway", "gzip", broken)}},
       upload_text + "文件: a.ico\n错误: HTTP请求返回失败!\n\n"},
      {"refused_download",
       {{http_reply("200 OK", conversion_reply_body("j", {kImage}))},
        {coded_reply("404 Not Found", "deflate", broken)}},
       download_text + "文件: a.ico\n错误: http 请求失败!\n\n"},
      {"accepted_upload",
       {{coded_reply("200 OK", "gzip", broken)}},
       upload_text + "文件: a.ico\n错误: 响应数据解压失败!\n\n"},
      {"accepted_download",
       {{http_reply("200 OK", conversion_reply_body("j", {kImage}))},
        {coded_reply("200 OK", "x-gzip", broken)}},
       download_text + "文件: a.ico\n错误: 响应数据解压失败!\n\n"},
  };
  dir.write_file("a.ico", kIcon);
  for (const BrokenBodyCase& row : cases) {
    SCOPED_TRACE(row.name);
    FakeServer service = start_service(row.script);

    const ClientRun result = run({"a.ico"});

    EXPECT_EQ(result.out, console_text(batch_opening("a.ico") + row.after_opening));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(entries(), std::set<std::string>{"a.ico"});
  }
}

// "utf-8" and "none" name no coding the client can undo: the bodies are used
// as framed, where a gzip one is inflated.
TEST_F(MisbehavingService, OnlyCodingsTheClientKnowsAreUndone) {
  dir.write_file("a.ico", kIcon);
  FakeServer service = start_service(
      {{coded_reply("200 OK", "utf-8", conversion_reply_body("j", {kImage, kSecondImage}))},
       {coded_reply("200 OK", "gzip", compressed(kImage.png, kGzipWindow))},
       {coded_reply("200 OK", "none", kSecondImage.png)}});

  const ClientRun result = run({"a.ico"});

  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(read("a.ico_16x16_32bit.png"), kImage.png);
  EXPECT_EQ(read("a.ico_32x32_8bit.png"), kSecondImage.png);
}

TEST_F(MisbehavingService, ControlBytesInReplyValuesReachTheConsoleEscaped) {
  dir.write_file("a.ico", kIcon);
  // An escape sequence that would retitle the terminal, then GBK text.
  const ServedImage image{"0\x1b]0;title\x07\xCE\xC4", "16", "16", "32", "png"};
  FakeServer service = start_service(conversion_script("j", {image}));

  const ClientRun result = run({"a.ico"});

  EXPECT_EQ(result.out,
            console_text(batch_opening("a.ico") + "\n连接服务器...\n上传数据...\n解析JSON数据..."
                                                  "\nJson信息: 文件数: 1\n下载文件: ") +
                "0\\x1b]0;title\\x07\xCE\xC4" +
                console_text("\n保存文件: a.ico_16x16_32bit.png\n"));
  EXPECT_EQ(result.exit_status, 0);
  // The request keeps its own escaping.
  EXPECT_EQ(service.requests().at(1), expected_download_request("0%1B%5D0%3Btitle%07%CE%C4", "j"));
}

// Room for the client itself but not for the largest body it accepts, which
// it allocates as soon as the length is stated.
constexpr std::uint64_t kClientAddressSpace = 32u * 1024 * 1024;

TEST_F(MisbehavingService, RunningOutOfMemoryFailsOnlyThatFile) {
  if (QUILLOW_E2E_CLIENT_SANITIZED)
    GTEST_SKIP() << "the sanitizers' allocator ends the process instead of throwing bad_alloc";
  const char* other_client = std::getenv("QUILLOW_E2E_CLIENT");
  if (client_target() != ClientTarget::Posix || (other_client != nullptr && *other_client != '\0'))
    GTEST_SKIP() << "an address-space limit fits only the native client, not an emulator";
  dir.write_file("a.ico", kIcon);
  dir.write_file("b.ico", kIcon);
  std::vector<Reply> script = {{"HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n"}};
  for (const Reply& reply : conversion_script("j", {kImage})) script.push_back(reply);
  FakeServer service = start_service(script);

  ClientInvocation limited = invocation({"*.ico"});
  limited.address_space_limit = kClientAddressSpace;
  const ClientRun result = run_client(limited);

  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.out,
            "有 2 个文件等待处理...\n"
            "正在处理文件: a.ico\n\n连接服务器...\n上传数据...文件: a.ico\n错误: 内存不足!\n\n"
            "正在处理文件: b.ico\n\n连接服务器...\n上传数据...\n解析JSON数据..."
            "\nJson信息: 文件数: 1\n下载文件: 0\n保存文件: b.ico_16x16_32bit.png\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(read("b.ico_16x16_32bit.png"), kImage.png);
}

}  // namespace
}  // namespace quillow::testing
