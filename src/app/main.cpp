// quillow: converts Windows icons to PNG files through the conversion service.
// With arguments it runs one batch over all of them and exits with its
// status; without one it prompts for patterns until its input ends. The
// service is chosen when it starts (environment, settings files, built-in).
#include <cstdio>
#include <string>
#include <vector>

#include "app/batch_driver.h"
#include "app/help_text.h"
#include "app/prompt.h"
#include "platform/console.h"
#include "platform/exit_status.h"
#include "platform/socket.h"
#include "settings/service_settings.h"

namespace {

inline constexpr char kSocketLayerFailed[] = "WSAStartup 失败!\n";
// sysexits' EX_CONFIG: a setting is bad, nothing was touched.
inline constexpr int kBadSettingExitStatus = 78;

}  // namespace

int main(int argc, char* argv[]) {
  quillow::init_console();
  std::vector<std::string> patterns(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string option = patterns.empty() ? "" : patterns.front();
  if (option == "--version") {
    quillow::write_message(quillow::version_text());
    return 0;
  }
  quillow::ServiceSettings settings;
  std::string bad_setting;
  const quillow::SettingsInputs inputs = quillow::this_process_settings_inputs();
  if (!quillow::resolve_service_settings(inputs, settings, bad_setting)) {
    quillow::write_error_message("设置错误: " + bad_setting + "\n");
    return kBadSettingExitStatus;
  }
  if (option == "-h" || option == "--help") {
    quillow::write_message(quillow::help_text(settings, inputs.files));
    return 0;
  }
  // "--" ends the options: a file may be named "-h".
  if (option == "--") patterns.erase(patterns.begin());

  if (!quillow::start_socket_layer()) {
    quillow::write_error_message(kSocketLayerFailed);
    return 1;
  }
  const quillow::ServiceEndpoint service{settings.address, settings.port, settings.host_field};
  if (patterns.empty()) {
    quillow::run_prompt_loop(stdin, settings, service);
    quillow::stop_socket_layer();
    return 0;
  }
  const int failed_files = quillow::run_batch(patterns, service);
  quillow::stop_socket_layer();
  return quillow::exit_status_for(failed_files);
}
