// The web page's routes, added to the service's route table: the page at /,
// its stylesheet and script under names that change with their content, the
// form post that answers the page with the images (for browsers without
// script), a ZIP of one job's PNGs and one of several jobs, a folder each. Each reply carries the
// page's security headers.
//
// With a public URL and the Windows client's file, the page also hands out
// the console client (its "console tool" section and the client's ZIP);
// without them the section is left out and the ZIP's route answers 404.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "service/conversion/converter.h"
#include "service/http/route_table.h"
#include "service/web/windows_client_download.h"

namespace quillow::service::web {

inline constexpr char kPagePath[] = "/";
inline constexpr char kFormPath[] = "/convert";
inline constexpr char kZipPath[] = "/zip";
// Every file of the page: a folder per file.
inline constexpr char kZipAllPath[] = "/zip/all";
// The form without script carries all its files in one request: it may be
// this many uploads' worth (within one address's share of the upload
// buffer by default), each file still held to the size of one upload.
inline constexpr std::size_t kFormUploadsPerRequest = 2;

struct WebOptions {
  // How clients reach this service, as parse_public_url spells it; from the
  // operator, never from a request's Host.
  std::optional<std::string> public_url;
  std::string windows_client = kDefaultWindowsClient;
  // What one upload may carry (the service's request cap): the page states
  // it, and the form without script holds each file to it.
  std::size_t max_file_bytes = 2 * 1024 * 1024;
  // What one Windows program or library may carry (--max-program-bytes).
  std::size_t max_program_bytes = 32 * 1024 * 1024;

  friend bool operator==(const WebOptions&, const WebOptions&) = default;
};

// `converter` must outlive `routes`.
void add_web_routes(RouteTable& routes, Converter& converter, const WebOptions& options = {});

}  // namespace quillow::service::web
