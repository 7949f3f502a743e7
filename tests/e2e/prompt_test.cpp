// Prompt mode: the banner, then one pattern per line from standard input,
// until the input ends.
#include <gtest/gtest.h>

#include "client_test_fixture.h"
#include "quillow_settings.h"

namespace quillow::testing {
namespace {

std::string banner_and_usage() {
  const std::string host = test_host_field();
  std::string text = std::string(38, ' ') + "Quillow\n";
  text += "    Quillow是一个mini的Ico图标转Png图片的工具, 她本身并不参与任何的图片编码与解码工作, ";
  text += "而是把转换工作交给了一个网站(http://" + host + "),";
  text +=
      "所有的数据转换生成工作在其网站后来完成, 而Quillow只是通过网站将她们转换并下载到本地而已.\n";
  text += std::string("版本: ") + kVersion + "\n";
  text += "转换服务: " + host + " (" + host + ")\n";
  text += "输出文件: 每个图像一个PNG文件, 写在输入文件所在的目录\n";
  text += "许可证: MIT\n";
  text += "\n";
  text += "若使用命令行, 请传入所需处理的文件参数; 支持'*'通配符, 文件输出到当前目录.\n\n";
  return text;
}

constexpr char kPrompt[] = "输入文件:";
constexpr char kNoMatch[] = "没有找到任何与输入文件相匹配的文件.\n\n";
// b.ico is empty, so its batch fails at once, without a service.
const std::string kEmptyIconBatch =
    "有 1 个文件等待处理...\n正在处理文件: b.ico\n文件: b.ico\n错误: 读文件失败!\n\n";

struct PromptCase {
  const char* name;
  std::string input;
  std::string after_banner;
};

const std::string kLongPattern(299, 'z');

const PromptCase kPromptCases[] = {
    {"end_of_input", "", std::string(kPrompt)},
    {"empty_line_prompts_again", "\n\n", std::string(kPrompt) + kPrompt + kPrompt},
    {"spaces_only_runs_an_empty_pattern", "   \n",
     std::string(kPrompt) + kNoMatch + "\n" + kPrompt},
    {"quoted_path", "\"b.ico\"\n", std::string(kPrompt) + kEmptyIconBatch + "\n" + kPrompt},
    {"last_line_without_line_end", "b.ico",
     std::string(kPrompt) + kEmptyIconBatch + "\n" + kPrompt},
    {"line_over_299_bytes_continues_as_next_pattern", kLongPattern + "b.ico\n",
     std::string(kPrompt) + kNoMatch + "\n" + kPrompt + kEmptyIconBatch + "\n" + kPrompt},
    {"rest_of_long_line_only_line_end", kLongPattern + "\n",
     std::string(kPrompt) + kNoMatch + "\n" + kPrompt + kPrompt},
};

class Prompt : public ClientTest {};

TEST_F(Prompt, ReadsOnePatternPerLineUntilInputEnds) {
  dir.write_file("b.ico", "");
  for (const PromptCase& row : kPromptCases) {
    SCOPED_TRACE(row.name);
    const ClientRun result = run({}, row.input);
    EXPECT_EQ(result.out, console_text(banner_and_usage() + row.after_banner));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
  }
}

// The prompt is on the screen while the client waits for the line: each
// line is typed only once the prompt before it shows, as a user types it.
TEST_F(Prompt, IsShownBeforeTheLineIsRead) {
  ClientInvocation how = invocation({});
  how.input = "\n";
  how.input_once_shown = console_text(kPrompt);

  const ClientRun result = run_client(how);

  EXPECT_FALSE(result.timed_out) << "no prompt while the line was awaited:\n" << result.out;
  EXPECT_EQ(result.out, console_text(banner_and_usage() + kPrompt + kPrompt));
  EXPECT_EQ(result.exit_status, 0);
}

}  // namespace
}  // namespace quillow::testing
