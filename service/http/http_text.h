// ASCII text as HTTP reads it in header fields: names and tokens compare
// without regard to letter case, and values lose the spaces and tabs around
// them. One reading for the framing check, the routes and the multipart parser.
#pragma once

#include <string_view>

namespace quillow::service {

// ASCII letters only: bytes above 127 must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// A space or a tab: what HTTP counts as blank between the parts of a field.
bool is_blank(char c);

// `text` without leading and trailing spaces and tabs.
std::string_view trim_blanks(std::string_view text);

}  // namespace quillow::service
