// The GET that fetches one converted image from the conversion service.
#pragma once

#include <string>

#include "quillow_settings.h"

namespace quillow {

// The whole request text (it has no body); `host_field` goes into Host and,
// as http://host_field/, into Referer. The reply's index and job
// identifier go into the query with every byte outside A-Z a-z 0-9 - . _ ~
// written as %XX, so a reply cannot add request lines, header fields or
// query keys; plain values stay as they are.
std::string build_download_request(const std::string& index, const std::string& jobid,
                                   const std::string& host_field = kServiceHost);

}  // namespace quillow
