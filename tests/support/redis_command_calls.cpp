/*
 * Scans the text for each "cmdstat_" entry and maps the command's name to its call count;
 * from_chars stops at the comma after the digits.
 */
#include "support/redis_command_calls.h"

#include <charconv>

namespace quillow::testing {

std::map<std::string, long long> redis_command_calls(std::string_view text) {
  constexpr std::string_view kName = "cmdstat_";
  constexpr std::string_view kCalls = ":calls=";
  std::map<std::string, long long> calls;
  for (std::size_t at = text.find(kName); at != std::string_view::npos;
       at = text.find(kName, at + 1)) {
    // For "cmdstat_get:calls=12" at 0, name_end is 11, so the name is the 3 characters from 8,
    // "get".
    const std::size_t name_end = text.find(kCalls, at);
    if (name_end == std::string_view::npos) break;
    const std::string_view digits = text.substr(name_end + kCalls.size());
    long long count = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), count);
    calls[std::string(text.substr(at + kName.size(), name_end - at - kName.size()))] = count;
  }
  return calls;
}

}  // namespace quillow::testing
