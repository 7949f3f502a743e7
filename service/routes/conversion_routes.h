// The routes the client uses: the upload decodes the icon, stores its job
// and starts its PNGs; the download serves one PNG; healthz says the process
// is alive, readyz that its store takes jobs.
#pragma once

#include "service/conversion/converter.h"
#include "service/http/route_table.h"

namespace quillow::service {

inline constexpr char kUploadPath[] = "/cgi-bin/upload.pl";
inline constexpr char kDownloadPath[] = "/png.php";
inline constexpr char kHealthPath[] = "/healthz";
inline constexpr char kReadinessPath[] = "/readyz";
// Health and readiness replies name the running version in this field.
inline constexpr char kVersionHeader[] = "Quillow-Version";
inline constexpr char kUploadField[] = "files[]";

// `converter` must outlive `routes`.
void add_conversion_routes(RouteTable& routes, Converter& converter);

}  // namespace quillow::service
