// quillow: converts Windows icons to PNG files through the conversion service.
// With an argument it runs one batch and exits with its status; without one it
// prompts for patterns until its input ends.
#include <cstdio>

#include "app/batch_driver.h"
#include "app/prompt.h"
#include "platform/console.h"
#include "platform/exit_status.h"
#include "platform/socket.h"

namespace {

inline constexpr char kSocketLayerFailed[] = "WSAStartup 失败!\n";

}  // namespace

int main(int argc, char* argv[]) {
  quillow::init_console();
  if (!quillow::start_socket_layer()) {
    quillow::write_error_message(kSocketLayerFailed);
    return 1;
  }
  if (argc < 2) {
    quillow::run_prompt_loop(stdin);
    quillow::stop_socket_layer();
    return 0;
  }
  const int failed_files = quillow::run_batch(argv[1]);
  quillow::stop_socket_layer();
  return quillow::exit_status_for(failed_files);
}
