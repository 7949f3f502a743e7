// The Windows build as its users see it: console texts as the exact GBK bytes
// with CR LF line ends (spelled out here, not converted from the UTF-8 of
// the other tests), paths with a backslash directory part, and the exit
// status of a batch with failures. Runs when QUILLOW_E2E_TARGET=windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "client_test_fixture.h"
#include "quillow_settings.h"
#include "support/service_replies.h"

namespace quillow::testing {
namespace {

constexpr char kThereAre[] = "\xD3\xD0 ";  // 有
constexpr char kFilesWaiting[] =
    " \xB8\xF6\xCE\xC4\xBC\xFE\xB5\xC8\xB4\xFD\xB4\xA6\xC0\xED...";  // 个文件等待处理...
constexpr char kProcessing[] =
    "\xD5\xFD\xD4\xDA\xB4\xA6\xC0\xED\xCE\xC4\xBC\xFE: ";  // 正在处理文件:
constexpr char kConnecting[] = "\xC1\xAC\xBD\xD3\xB7\xFE\xCE\xF1\xC6\xF7...";  // 连接服务器...
constexpr char kUploading[] = "\xC9\xCF\xB4\xAB\xCA\xFD\xBE\xDD...";           // 上传数据...
constexpr char kParsing[] = "\xBD\xE2\xCE\xF6JSON\xCA\xFD\xBE\xDD...";  // 解析JSON数据...
constexpr char kImageCount[] =
    "Json\xD0\xC5\xCF\xA2: \xCE\xC4\xBC\xFE\xCA\xFD: ";                // Json信息: 文件数:
constexpr char kDownloading[] = "\xCF\xC2\xD4\xD8\xCE\xC4\xBC\xFE: ";  // 下载文件:
constexpr char kSaved[] = "\xB1\xA3\xB4\xE6\xCE\xC4\xBC\xFE: ";        // 保存文件:
constexpr char kFile[] = "\xCE\xC4\xBC\xFE: ";                         // 文件:
constexpr char kError[] = "\xB4\xED\xCE\xF3: ";                        // 错误:
constexpr char kReadFailed[] = "\xB6\xC1\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC!";  // 读文件失败!
// 没有找到任何与输入文件相匹配的文件.
constexpr char kNoMatch[] =
    "\xC3\xBB\xD3\xD0\xD5\xD2\xB5\xBD\xC8\xCE\xBA\xCE\xD3\xEB\xCA\xE4\xC8\xEB\xCE\xC4\xBC\xFE"
    "\xCF\xE0\xC6\xA5\xC5\xE4\xB5\xC4\xCE\xC4\xBC\xFE.";
constexpr char kLineEnd[] = "\r\n";

const ServedImage kImage{"0", "16", "16", "32", "\x89PNG\r\n\x1a\n image"};

std::string waiting_line(int count) {
  return kThereAre + std::to_string(count) + kFilesWaiting + kLineEnd;
}

std::string processing_line(const std::string& path) { return kProcessing + path + kLineEnd; }

std::string failure_block(const std::string& path, const std::string& message) {
  return kFile + path + kLineEnd + kError + message + kLineEnd + kLineEnd;
}

// Wine gives a program the ANSI code page of the locale it runs in; a
// Chinese one makes it 936, as on a Chinese Windows.
bool client_has_chinese_code_page() {
  const char* language = std::getenv("LANG");
  return language != nullptr && std::string_view(language).starts_with("zh_CN");
}

class WindowsClient : public ClientTest {
 protected:
  void SetUp() override {
    if (client_target() != ClientTarget::Windows)
      GTEST_SKIP() << "the client under test is not the Windows build";
    ClientTest::SetUp();
  }
};

TEST_F(WindowsClient, SuccessfulJobWritesGbkTextsAndItsFileBesideTheInput) {
  dir.write_file("icons/a.ico", "icon");
  FakeServer service(conversion_script("job", {kImage}), kTestServiceAddress, service_port());

  const ClientRun result = run({"icons\\a.ico"});

  const std::string expected = waiting_line(1) + processing_line("icons\\a.ico") + kLineEnd +
                               kConnecting + kLineEnd + kUploading + kLineEnd + kParsing +
                               kLineEnd + kImageCount + "1" + kLineEnd + kDownloading + "0" +
                               kLineEnd + kSaved + "icons\\a.ico_16x16_32bit.png" + kLineEnd;
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  ASSERT_EQ(service.requests().size(), 2u);
  EXPECT_EQ(service.requests()[0], expected_upload_request("icons\\a.ico", "icon"));
  EXPECT_EQ(read("icons/a.ico_16x16_32bit.png"), kImage.png);
}

TEST_F(WindowsClient, FailedFilesAreReportedInGbkAndCountedInTheExitStatus) {
  dir.write_file("icons/a.ico", "");
  dir.write_file("icons/b.ico", "icon");
  dir.write_file("icons/c.ico", "");
  FakeServer service(conversion_script("job", {kImage}), kTestServiceAddress, service_port());

  const ClientRun result = run({"icons\\*.ico"});

  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out.rfind(waiting_line(3), 0), 0u) << result.out;
  for (const std::string path : {"icons\\a.ico", "icons\\c.ico"}) {
    EXPECT_TRUE(contains(result.out, processing_line(path) + failure_block(path, kReadFailed)))
        << path;
  }
  EXPECT_TRUE(
      contains(result.out, kSaved + std::string("icons\\b.ico_16x16_32bit.png") + kLineEnd));
  EXPECT_EQ(read("icons/b.ico_16x16_32bit.png"), kImage.png);
}

// The name comes from FindFirstFileA as GBK bytes and must go unchanged into
// the console text, the upload and the name of the file written beside it.
TEST_F(WindowsClient, ChineseFileNameTravelsAsItsGbkBytes) {
  if (!client_has_chinese_code_page()) {
    GTEST_SKIP()
        << "needs code page 936 in the client: LANG=zh_CN.UTF-8, with LOCPATH if not installed";
  }
  dir.write_file("图标.ico", "icon");  // the name as Linux stores it, UTF-8
  FakeServer service(conversion_script("job", {kImage}), kTestServiceAddress, service_port());

  const ClientRun result = run({"*.ico"});

  const std::string gbk_name = "\xCD\xBC\xB1\xEA.ico";  // 图标.ico
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(contains(result.out, waiting_line(1) + processing_line(gbk_name))) << result.out;
  EXPECT_TRUE(contains(result.out, kSaved + gbk_name + "_16x16_32bit.png" + kLineEnd))
      << result.out;
  ASSERT_FALSE(service.requests().empty());
  EXPECT_EQ(service.requests()[0], expected_upload_request(gbk_name, "icon"));
  EXPECT_EQ(read("图标.ico_16x16_32bit.png"), kImage.png);
}

TEST_F(WindowsClient, PatternWithoutMatchWritesTheGbkNoMatchText) {
  dir.write_file("icons/a.ico", "icon");
  for (const char* pattern : {"icons\\*.png", "missing\\*.ico"}) {
    SCOPED_TRACE(pattern);
    const ClientRun result = run({pattern});
    EXPECT_EQ(result.out, std::string(kNoMatch) + kLineEnd + kLineEnd);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 1);
  }
}

}  // namespace
}  // namespace quillow::testing
