// Argument mode: one pattern, the files it matches, the batch status as the
// exit status.
#include <gtest/gtest.h>

#include <filesystem>

#include "client_test_fixture.h"
#include "quillow_settings.h"
#include "support/service_replies.h"

namespace quillow::testing {
namespace {

const ServedImage kImage{"0", "16", "16", "32", "png bytes"};
constexpr char kNoMatch[] = "没有找到任何与输入文件相匹配的文件.\n\n";

class Batch : public ClientTest {};

TEST_F(Batch, PatternWithDirectoryPrefixConvertsEachMatchInPlace) {
  dir.write_file("icons/a.ico", "icon a");
  dir.write_file("icons/b.ico", "icon b");
  dir.write_file("icons/c.png", "not matched");
  std::filesystem::create_directory(dir.path() / "icons" / "folder.ico");
  std::vector<Reply> script = conversion_script("j", {kImage});
  const std::vector<Reply> second = conversion_script("j", {kImage});
  script.insert(script.end(), second.begin(), second.end());
  FakeServer service(script, kTestServiceAddress, service_port());

  const ClientRun result = run({"icons/*.ico"});

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(contains(result.out, console_text("有 2 个文件等待处理...\n"))) << result.out;
  for (const char* path : {"icons/a.ico", "icons/b.ico"}) {
    EXPECT_TRUE(contains(result.out, console_text(std::string("正在处理文件: ") + path + "\n")))
        << path;
    EXPECT_TRUE(contains(result.out,
                         console_text(std::string("\n保存文件: ") + path + "_16x16_32bit.png")));
  }
  EXPECT_EQ(service.requests().size(), 4u);
  EXPECT_EQ(entries("icons"),
            (std::set<std::string>{"a.ico", "a.ico_16x16_32bit.png", "b.ico",
                                   "b.ico_16x16_32bit.png", "c.png", "folder.ico"}));
}

TEST_F(Batch, PatternsMatchingNoFileExitWithOne) {
  dir.write_file("icons/a.ico", "icon");
  const char* const patterns[] = {"*.ico", "icons", "icons/*.png", "missing/*.ico", "\"  \"\n", ""};
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    const ClientRun result = run({pattern});  // no service runs: a connection would fail
    EXPECT_EQ(result.out, console_text(kNoMatch));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 1);
  }
}

TEST_F(Batch, FailedFilesAreCountedAndTheBatchGoesOn) {
  // The empty icons fail before any exchange, so the service sees only the
  // good one, whatever order the directory yields.
  dir.write_file("a.ico", "");
  dir.write_file("b.ico", "icon");
  dir.write_file("c.ico", "");
  FakeServer service(conversion_script("j", {kImage}), kTestServiceAddress, service_port());

  const ClientRun result = run({"?.ico"});

  EXPECT_EQ(result.exit_status, 2);
  EXPECT_TRUE(contains(result.out, console_text("有 3 个文件等待处理...\n")));
  for (const char* path : {"a.ico", "c.ico"}) {
    EXPECT_TRUE(contains(result.out, console_text(std::string("正在处理文件: ") + path +
                                                  "\n文件: " + path + "\n错误: 读文件失败!\n\n")))
        << path;
  }
  EXPECT_EQ(read("b.ico_16x16_32bit.png"), kImage.png);
}

// Every argument is a pattern (a POSIX shell hands over a wildcard's
// matches one by one): their files form one batch, in argument order, with
// one count; a pattern without a match is told and not counted.
TEST_F(Batch, AllArgumentsAreOneBatchInArgumentOrder) {
  dir.write_file("a.ico", "icon a");
  dir.write_file("b.ico", "");
  dir.write_file("c.ico", "icon c");
  std::vector<Reply> script = conversion_script("j", {kImage});
  const std::vector<Reply> second = conversion_script("j", {kImage});
  script.insert(script.end(), second.begin(), second.end());
  FakeServer service(script, kTestServiceAddress, service_port());

  const ClientRun result = run({"c.ico", "missing*.ico", "b.ico", "a.ico"});

  const std::string converted =
      "\n连接服务器...\n上传数据...\n解析JSON数据...\nJson信息: 文件数: 1\n下载文件: 0";
  EXPECT_EQ(
      result.out,
      console_text(std::string(kNoMatch) + "有 3 个文件等待处理...\n" + "正在处理文件: c.ico\n" +
                   converted + "\n保存文件: c.ico_16x16_32bit.png\n" +
                   "正在处理文件: b.ico\n文件: b.ico\n错误: 读文件失败!\n\n" +
                   "正在处理文件: a.ico\n" + converted + "\n保存文件: a.ico_16x16_32bit.png\n"));
  EXPECT_EQ(result.exit_status, 1);
  ASSERT_EQ(service.requests().size(), 4u);
  EXPECT_EQ(service.requests()[0], expected_upload_request("c.ico", "icon c"));
  EXPECT_EQ(service.requests()[2], expected_upload_request("a.ico", "icon a"));

  const ClientRun nothing = run({"missing*.ico", "*.bmp"});
  EXPECT_EQ(nothing.out, console_text(std::string(kNoMatch) + kNoMatch));
  EXPECT_EQ(nothing.exit_status, 1);
}

// An exit status keeps 8 bits on POSIX: 256 failures must not read as success.
TEST_F(Batch, ExitStatusOfManyFailuresStaysNonZero) {
  if (client_target() == ClientTarget::Windows) {
    GTEST_SKIP() << "the Windows build exits with the full count, which only Windows itself keeps";
  }
  for (int i = 0; i < 256; ++i) dir.write_file("empty" + std::to_string(1000 + i) + ".ico", "");

  const ClientRun result = run({"empty*.ico"});

  EXPECT_TRUE(contains(result.out, "有 256 个文件等待处理...\n"));
  EXPECT_EQ(result.exit_status, 255);
}

}  // namespace
}  // namespace quillow::testing
