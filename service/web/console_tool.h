// The page's "console tool" section: how a colleague gets the console client
// already pointed at this service. Windows: the ZIP this service builds.
// Linux: the line and the settings file that point an installed client here.
#pragma once

#include <string>
#include <string_view>

#include "service/web/page_texts.h"

namespace quillow::service::web {

// The section's markup for `public_url` (as parse_public_url spells it);
// every value in it escaped.
std::string render_console_tool(Language language, std::string_view public_url);

}  // namespace quillow::service::web
