// The web page's routes, added to the service's route table: the page at /,
// its stylesheet and script under names that change with their content, the
// form post that answers the page with the images (for browsers without
// script) and a ZIP of one job's PNGs. Each reply carries the page's
// security headers.
#pragma once

#include "service/routes/routes.h"

namespace quillow::service::web {

inline constexpr char kPagePath[] = "/";
inline constexpr char kFormPath[] = "/convert";
inline constexpr char kZipPath[] = "/zip";

void add_web_routes(Routes& routes);

}  // namespace quillow::service::web
