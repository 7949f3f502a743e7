// The web page's routes, added to the service's route table: the page at /,
// its stylesheet and script under names that change with their content, the
// form post that answers the page with the images (for browsers without
// script) and a ZIP of one job's PNGs. Each reply carries the page's
// security headers.
//
// With a public URL and the Windows client's file, the page also hands out
// the console client (its "console tool" section and the client's ZIP);
// without them the section is left out and the ZIP's route answers 404.
#pragma once

#include <optional>
#include <string>

#include "service/conversion/converter.h"
#include "service/http/route_table.h"
#include "service/web/windows_client_download.h"

namespace quillow::service::web {

inline constexpr char kPagePath[] = "/";
inline constexpr char kFormPath[] = "/convert";
inline constexpr char kZipPath[] = "/zip";

struct WebOptions {
  // How clients reach this service, as parse_public_url spells it; from the
  // operator, never from a request's Host.
  std::optional<std::string> public_url;
  std::string windows_client = kDefaultWindowsClient;

  friend bool operator==(const WebOptions&, const WebOptions&) = default;
};

// `converter` must outlive `routes`.
void add_web_routes(RouteTable& routes, Converter& converter, const WebOptions& options = {});

}  // namespace quillow::service::web
