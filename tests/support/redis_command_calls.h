// How often Redis has run each command since it started, from the text of
// INFO commandstats ("cmdstat_get:calls=12,usec=..."), keyed by the
// command's lower-case name: what a conversion costs in round trips.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quillow::testing {

std::map<std::string, long long> redis_command_calls(std::string_view command_stats);

}  // namespace quillow::testing
