#include "app/batch_driver.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/pattern.h"
#include "platform/console.h"
#include "quillow_settings.h"
#include "support/fake_server.h"
#include "support/service_replies.h"
#include "support/temp_dir.h"

namespace quillow {
namespace {

using testing::conversion_script;
using testing::http_reply;

// Three files: one converts, one is refused by the service, one has no
// images. The refused one and the one without images count, only the refused
// one with a failure block; the batch goes through all three.
TEST(RunBatch, CountsFailedFilesAndGoesOnToTheNext) {
  testing::TempDir dir;
  dir.write_file("converts.ico", "icon");
  dir.write_file("refused.ico", "icon");
  dir.write_file("no_images.ico", "icon");
  const std::string pattern = (dir.path() / "*.ico").string();
  FileList files;
  expand_pattern(pattern, files);
  ASSERT_EQ(files.size(), 3u);

  // Script and expected text follow the order the platform lists the files in.
  std::vector<testing::Reply> script;
  std::string expected = "有 3 个文件等待处理...\n";
  for (const std::string& path : files) {
    expected += "正在处理文件: " + path + "\n\n连接服务器...\n上传数据...";
    if (path.ends_with("converts.ico")) {
      const auto replies = conversion_script("j", {{"0", "16", "16", "32", "png"}});
      script.insert(script.end(), replies.begin(), replies.end());
      expected += "\n解析JSON数据...\nJson信息: 文件数: 1\n下载文件: 0\n保存文件: " + path +
                  "_16x16_32bit.png\n";
    } else if (path.ends_with("refused.ico")) {
      script.push_back({http_reply("503 Service Unavailable", "")});
      expected += "文件: " + path + "\n错误: HTTP请求返回失败!\n\n";
    } else {
      const auto replies = conversion_script("j", {});
      script.insert(script.end(), replies.begin(), replies.end());
      expected +=
          "\n解析JSON数据...\nJson信息: 文件数: 0"
          "\n可能因为是ico格式不合法, 或是不能转换成png, 谨代表网站说声抱歉~\n\n";
    }
  }
  testing::FakeServer service(script);

  ::testing::internal::CaptureStdout();
  const int status =
      run_batch(("\"" + pattern + "\"\n").c_str(), {"127.0.0.1", service.port_text()});
  const std::string output = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(status, 2);
  EXPECT_EQ(output, in_console_encoding(expected));
  EXPECT_EQ(service.requests().size(), 4u);
}

// The first file's service takes its request and falls silent past the
// batch's wait limit: that file fails as a failed receive, the next converts.
// The fake serves one connection at a time, so the silence is half as long
// again as the limit: the next file's wait ends well within its own limit.
constexpr std::chrono::milliseconds kBatchWaitLimit{1000};
constexpr std::chrono::milliseconds kSilence{1500};

TEST(RunBatch, SilentServiceFailsOnlyTheFileInFlight) {
  testing::TempDir dir;
  dir.write_file("a.ico", "icon");
  dir.write_file("b.ico", "icon");
  std::vector<testing::Reply> script = {
      {http_reply("200 OK", "[]"), testing::Delivery::AllAtOnce, std::string::npos, kSilence}};
  const auto second = conversion_script("j", {{"0", "16", "16", "32", "png"}});
  script.insert(script.end(), second.begin(), second.end());
  testing::FakeServer service(script);
  const std::string pattern = (dir.path() / "?.ico").string();
  FileList files;  // in the order the platform lists them, as the batch takes them
  expand_pattern(pattern, files);
  ASSERT_EQ(files.size(), 2u);

  ::testing::internal::CaptureStdout();
  const int status =
      run_batch(pattern.c_str(), {"127.0.0.1", service.port_text(), kServiceHost, kBatchWaitLimit});
  const std::string output = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(status, 1);
  EXPECT_NE(
      output.find(in_console_encoding("上传数据...文件: " + files[0] + "\n错误: recv() error\n")),
      std::string::npos)
      << output;
  EXPECT_NE(output.find(in_console_encoding("\n保存文件: " + files[1] + "_16x16_32bit.png\n")),
            std::string::npos)
      << output;
}

}  // namespace
}  // namespace quillow
