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

}  // namespace

int run_batch(const char* text) { return run_batch(text, {kServiceAddress, kServicePort}); }

int run_batch(const char* text, const ServiceEndpoint& service) {
  FileList files;
  expand_pattern(trim_input(text), files);
  if (files.empty()) {
    write_message(kNoMatchingFile);
    write_message("\n");
    return 1;
  }

  ServiceClient client(service.address, service.port);
  client.wait_limit = service.wait_limit;
  write_message("有 " + std::to_string(files.size()) + " 个文件等待处理...\n");
  int failed_files = 0;
  for (const std::string& path : files) {
    write_message("正在处理文件: ");
    write_bytes(path);
    write_message("\n");
    const char* failure = nullptr;
    try {
      client.convert_file(path.c_str());
    } catch (const char* message) {
      failure = message;
    } catch (const std::bad_alloc&) {
      // The job has released what it held by now, so reporting has room again.
      failure = kOutOfMemory;
    } catch (...) {
      failure = kUnexpectedFailure;
    }
    if (failure != nullptr) {
      report_failure(path, failure);
      ++failed_files;
    }
  }
  return failed_files;
}

}  // namespace quillow
