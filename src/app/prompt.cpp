#include "app/prompt.h"

#include "app/help_text.h"
#include "platform/console.h"

namespace quillow {
namespace {

inline constexpr char kPrompt[] = "输入文件:";
// 299 bytes of input and the terminating zero; a longer line is read on in
// the next cycle as a pattern of its own.
inline constexpr int kLineBufferSize = 300;

}  // namespace

void run_prompt_loop(std::FILE* input, const ServiceSettings& settings,
                     const ServiceEndpoint& service) {
  write_message(help_banner(settings));
  write_message(usage_line());
  char line[kLineBufferSize];
  for (;;) {
    write_message(kPrompt);
    flush_console();  // the prompt is on the screen while the line is awaited
    if (std::fgets(line, kLineBufferSize, input) == nullptr) return;
    if (line[0] == '\n') continue;
    run_batch(line, service);
    write_message("\n");
  }
}

}  // namespace quillow
