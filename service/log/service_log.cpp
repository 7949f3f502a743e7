#include "service/log/service_log.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

namespace quillow::service {
namespace {

// Printable ASCII as it is; any other byte, and the backslash that starts an
// escape, as \xNN. A space is kept only where it cannot split a field.
void append_shown(std::string& shown, char c, bool keep_space) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  auto byte = static_cast<unsigned char>(c);
  if ((byte > 0x20 || (keep_space && byte == 0x20)) && byte < 0x7F && byte != '\\') {
    shown.push_back(c);
    return;
  }
  shown += "\\x";
  shown.push_back(kHexDigits[byte >> 4]);
  shown.push_back(kHexDigits[byte & 0x0F]);
}

// Where a request target ends inside a library message.
bool ends_a_query(char c) { return c == ' ' || c == '\'' || c == '`' || c == '"'; }

// As a log may show it: no control bytes reach a terminal, no byte that is
// not ASCII reaches a JSON reader, and a hostile path cannot fill the disk.
std::string printable(std::string_view text) {
  static constexpr std::size_t kMaxLoggedText = 200;
  std::string shown;
  for (char c : text.substr(0, kMaxLoggedText)) append_shown(shown, c, false);
  if (text.size() > kMaxLoggedText) shown += "...";
  return shown;
}

// UTC with milliseconds: 2026-12-22T07:12:21.123Z.
std::string utc_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text + length, sizeof text - length, ".%03lldZ",
                static_cast<long long>(milliseconds));
  return text;
}

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  return "info";
}

LogLevel level_of(const RequestRecord& record) {
  if (record.status >= 500 || record.status == 0) return LogLevel::Error;
  if (record.rejection || record.status >= 400) return LogLevel::Warning;
  return LogLevel::Info;
}

}  // namespace

std::string loggable_message(std::string_view message) {
  std::string shown;
  bool in_query = false;
  for (char c : message) {
    if (in_query && !ends_a_query(c)) continue;
    in_query = c == '?';
    if (!in_query) append_shown(shown, c, true);
  }
  return shown;
}

std::optional<LogFormat> parse_log_format(std::string_view word) {
  if (word == "text") return LogFormat::Text;
  if (word == "json") return LogFormat::Json;
  return std::nullopt;
}

void ServiceLog::request(const RequestRecord& record) const {
  const std::string method = printable(record.method);
  const std::string route = printable(record.route);
  if (format == LogFormat::Text) {
    char figures[96];
    std::snprintf(figures, sizeof figures, " %u %zu %.1fms", record.status, record.bytes,
                  record.milliseconds);
    std::string line = method + " " + route + figures;
    if (record.rejection) line += std::string(" refused: ") + rejection_label(*record.rejection);
    if (record.ended_early) line += " (connection ended early)";
    write_line(line);
    return;
  }
  nlohmann::ordered_json line = {
      {"time", utc_now()},
      {"level", level_name(level_of(record))},
      {"method", method},
      {"route", route},
      {"status", record.status},
      {"bytes", record.bytes},
      {"milliseconds", std::round(record.milliseconds * 10) / 10},
      {"remote_address", printable(record.remote_address)},
  };
  if (record.rejection) line["refused"] = rejection_label(*record.rejection);
  if (record.ended_early) line["ended_early"] = true;
  write_line(line.dump());
}

void ServiceLog::event(LogLevel level, std::string_view message) const {
  if (format == LogFormat::Text) {
    write_line(message);
    return;
  }
  // The library's messages may hold any byte: invalid UTF-8 is replaced
  // rather than thrown over.
  nlohmann::ordered_json line = {
      {"time", utc_now()}, {"level", level_name(level)}, {"message", std::string(message)}};
  write_line(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void ServiceLog::write_line(std::string_view line) const {
  std::string whole(line);
  if (!whole.ends_with('\n')) whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), out);
  std::fflush(out);
}

}  // namespace quillow::service
