// The service's log: one line per request and per event (start-up, shutdown,
// the HTTP library's own messages), as plain text or as one JSON object per
// line. Callers never pass a query string: it holds the job id, which is what
// grants access to the images. Each line is written with one call, so lines
// from different threads never mix.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "service/metrics/rejection.h"

namespace quillow::service {

enum class LogFormat { Text, Json };
enum class LogLevel { Info, Warning, Error };

struct RequestRecord {
  std::string_view method;
  std::string_view route;  // the path, never the query
  std::string_view remote_address;
  unsigned status = 0;  // 0: no reply was sent
  std::size_t bytes = 0;
  double milliseconds = 0;
  std::optional<Rejection> rejection;
  bool ended_early = false;  // the connection closed before the reply was out
};

class ServiceLog {
 public:
  // `out` stays owned by the caller and must outlive the log.
  ServiceLog(std::FILE* out, LogFormat format) : out(out), format(format) {}

  void request(const RequestRecord& record) const;
  void event(LogLevel level, std::string_view message) const;

 private:
  void write_line(std::string_view line) const;

  std::FILE* out;
  LogFormat format;
};

// "text" or "json"; nothing for any other word.
std::optional<LogFormat> parse_log_format(std::string_view word);

// A message from outside our code (the HTTP library's), fit for the log: a
// request target it quotes loses its query ("?" up to the next quote, space
// or end), and bytes that are not printable ASCII are written as \xNN.
std::string loggable_message(std::string_view message);

}  // namespace quillow::service
