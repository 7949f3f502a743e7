#include "app/prompt.h"

#include <string>

#include "app/batch_driver.h"
#include "platform/console.h"
#include "quillow_settings.h"

namespace quillow {
namespace {

inline constexpr char kUsageLine[] =
    "若使用命令行, 请传入所需处理的文件参数; 支持'*'通配符, 文件输出到当前目录.\n\n";
inline constexpr char kPrompt[] = "输入文件:";
// 299 bytes of input and the terminating zero; a longer line is read on in
// the next cycle as a pattern of its own.
inline constexpr int kLineBufferSize = 300;
inline constexpr std::size_t kTitleIndent = 38;

// Title, description, the four information lines and an empty line.
std::string help_banner() {
  std::string banner(kTitleIndent, ' ');
  banner += "Quillow\n";
  banner +=
      "    Quillow是一个mini的Ico图标转Png图片的工具, 她本身并不参与任何的图片编码与解码工作, "
      "而是把转换工作交给了一个网站(http://";
  banner += kServiceHost;
  banner +=
      "),所有的数据转换生成工作在其网站后来完成, "
      "而Quillow只是通过网站将她们转换并下载到本地而已.\n";
  banner += std::string("版本: ") + kVersion + "\n";
  banner += std::string("转换服务: ") + kServiceAddress + ":" + kServicePort + " (" + kServiceHost +
            ")\n";
  banner += "输出文件: 每个图像一个PNG文件, 写在输入文件所在的目录\n";
  banner += "许可证: MIT\n";
  banner += "\n";
  return banner;
}

}  // namespace

void run_prompt_loop(std::FILE* input) {
  write_message(help_banner());
  write_message(kUsageLine);
  char line[kLineBufferSize];
  for (;;) {
    write_message(kPrompt);
    if (std::fgets(line, kLineBufferSize, input) == nullptr) return;
    if (line[0] == '\n') continue;
    run_batch(line);
    write_message("\n");
  }
}

}  // namespace quillow
