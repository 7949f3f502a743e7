// The page's markup, filled in on the server: the template with its texts in
// one language, and the results of converted files in the same markup the
// script builds, so the page without script shows what the page with it does.
// Every outside value (file name, job id, reply value) is escaped here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/conversion/image_summary.h"
#include "service/web/page_texts.h"

namespace quillow::service::web {

// A stylesheet, script or icon as served: its URL (named by its content) and bytes.
struct PageAsset {
  std::string path;
  const char* content_type;
  std::string_view bytes;
};

std::vector<PageAsset> page_assets();

// One uploaded file: its job and images, or the text key of its error.
struct FileResult {
  std::string file_name;  // already made safe by safe_file_name
  std::string job_id;
  std::vector<ImageSummary> images;
  std::optional<std::string> error_key;
  unsigned error_status = 0;  // the HTTP status, for "error_status"
};

std::string render_file_result(Language language, const FileResult& result);
// A message of its own with role="alert" (no file named), for form errors.
std::string render_alert(Language language, std::string_view key);

// The whole page; `results` and `console_tool` (render_console_tool) are
// markup, put in as is.
std::string render_page(Language language, std::string_view results = {},
                        std::string_view console_tool = {});

}  // namespace quillow::service::web
