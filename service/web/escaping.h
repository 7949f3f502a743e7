// Escaping for the two places the web routes put outside values: HTML text
// and attribute values, and URL query components.
#pragma once

#include <string>
#include <string_view>

namespace quillow::service::web {

// `text` with & < > " ' as character references: safe in element content and
// in quoted attribute values.
std::string html_escape(std::string_view text);

// `text` with every byte but unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX.
std::string percent_encode(std::string_view text);

}  // namespace quillow::service::web
