#include "app/batch_driver.h"

#include <new>

#include "app/pattern.h"
#include "http/service_client.h"
#include "platform/console.h"
#include "quillow_settings.h"

namespace quillow {
namespace {

inline constexpr char kNoMatchingFile[] = "没有找到任何与输入文件相匹配的文件.\n";
inline constexpr char kOutOfMemory[] = "内存不足!";
inline constexpr char kUnexpectedFailure[] = "未知错误!";

void report_failure(const std::string& path, const char* message) {
  // A failed job leaves its progress line open; the report continues it.
  write_message("文件: ");
  write_bytes(path);
  write_message("\n错误: ");
  write_message(message);
  write_message("\n\n");
}

void write_no_match() {
  write_message(kNoMatchingFile);
  write_message("\n");
}

}  // namespace

int run_batch(const char* text, const ServiceEndpoint& service) {
  return run_batch(std::vector<std::string>{text}, service);
}

int run_batch(const std::vector<std::string>& texts, const ServiceEndpoint& service) {
  FileList files;
  for (const std::string& text : texts) {
    const std::size_t matched_before = files.size();
    expand_pattern(trim_input(text.c_str()), files);
    // Among several patterns one without a match is told, not counted.
    if (files.size() == matched_before) write_no_match();
  }
  if (files.empty()) {
    flush_console();
    return 1;
  }

  ServiceClient client(service.address, service.port, service.host_field);
  client.wait_limit = service.wait_limit;
  write_message("有 " + std::to_string(files.size()) + " 个文件等待处理...\n");
  int failed_files = 0;
  for (const std::string& path : files) {
    write_message("正在处理文件: ");
    write_bytes(path);
    write_message("\n");
    const char* failure = nullptr;
    bool gave_all_pngs = false;
    try {
      gave_all_pngs = client.convert_file(path.c_str());
    } catch (const char* message) {
      failure = message;
    } catch (const std::bad_alloc&) {
      // The job has released what it held by now, so reporting has room again.
      failure = kOutOfMemory;
    } catch (...) {
      failure = kUnexpectedFailure;
    }
    if (failure != nullptr) report_failure(path, failure);
    // A file that lost an image or had none is counted without a report:
    // the job's own texts ("保存文件失败!", the apology) have said why.
    if (!gave_all_pngs) ++failed_files;
  }
  flush_console();
  return failed_files;
}

}  // namespace quillow
