/*
 * Builds the program's texts about itself as UTF-8 strings from settings already resolved, with
 * the longer help text made by extending the banner and usage line.
 */
#include "app/help_text.h"

#include "platform/settings_files.h"
#include "quillow_settings.h"

namespace quillow {
namespace {

inline constexpr std::size_t kTitleIndent = 38;

}  // namespace

std::string help_banner(const ServiceSettings& settings) {
  std::string banner(kTitleIndent, ' ');
  banner += "Quillow\n";
  banner +=
      "    Quillow是一个mini的Ico图标转Png图片的工具, 她本身并不参与任何的图片编码与解码工作, "
      "而是把转换工作交给了一个网站(http://";
  banner += settings.host_field;
  banner +=
      "),所有的数据转换生成工作在其网站后来完成, "
      "而Quillow只是通过网站将她们转换并下载到本地而已.\n";
  banner += std::string("版本: ") + kVersion + "\n";
  // The address and the host name are shown separately because they are set separately and may
  // differ.
  banner += "转换服务: " + settings.shown + " (" + settings.host_field + ")\n";
  banner += "输出文件: 每个图像一个PNG文件, 写在输入文件所在的目录\n";
  banner += "许可证: MIT\n";
  banner += "\n";
  return banner;
}

std::string usage_line() {
  return "若使用命令行, 请传入所需处理的文件参数; 支持'*'通配符, 文件输出到当前目录.\n\n";
}

std::string help_text(const ServiceSettings& settings,
                      const std::vector<std::filesystem::path>& settings_files) {
  std::string text = help_banner(settings) + usage_line();
  text += "服务地址来自: " + settings.service_source + "\n";
  text += "主机名来自: " + settings.host_source + "\n";
  text +=
      "选择服务: 环境变量 QUILLOW_SERVICE=http://主机[:端口]/ (主机名另用 QUILLOW_SERVICE_HOST), "
      "或设置文件的 [service] 节 (url = http://主机[:端口]/, host = 主机名); 先者优先:\n";
  // Paths are printed in the order given, so the caller must pass them by precedence for the line
  // above to hold; an empty list leaves that line with nothing under it.
  for (const std::filesystem::path& file : settings_files) text += "    " + shown_path(file) + "\n";
  return text;
}

std::string version_text() { return std::string("quillow ") + kVersion + "\n"; }

}  // namespace quillow
