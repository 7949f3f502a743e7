// The console encoding of the POSIX client follows the locale: its own texts
// in GBK under a GBK locale, paths always as their own bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "client_test_fixture.h"

namespace quillow::testing {
namespace {

class ConsoleEncoding : public ClientTest {};

TEST_F(ConsoleEncoding, GbkLocaleGetsGbkTextsAndUnconvertedPaths) {
  if (client_target() == ClientTarget::Windows)
    GTEST_SKIP() << "the Windows build always writes GBK";
  // A private copy of the locale, so the machine needs only the locale sources.
  const std::filesystem::path locales = dir.path() / "locales";
  std::filesystem::create_directory(locales);
  const std::string build =
      "localedef -i zh_CN -f GBK '" + (locales / "zh_CN.GBK").string() + "' 2>/dev/null";
  if (std::system(build.c_str()) != 0)
    GTEST_SKIP() << "cannot build a zh_CN.GBK locale (package locales)";
  const std::string path = "图标.ico";  // UTF-8 bytes in the file name
  dir.write_file(path, "");

  const ClientRun result = run_client(
      {{path}, "", dir.path(), std::nullopt, {"LOCPATH=" + locales.string(), "LC_ALL=zh_CN.GBK"}});

  EXPECT_EQ(result.out, to_gbk("有 1 个文件等待处理...\n正在处理文件: ") + path +
                            to_gbk("\n文件: ") + path + to_gbk("\n错误: 读文件失败!\n\n"));
  EXPECT_EQ(result.exit_status, 1);
}

}  // namespace
}  // namespace quillow::testing
