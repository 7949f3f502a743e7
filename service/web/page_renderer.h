// The page's markup, filled in on the server: the template with its texts in
// one language, and the results of converted files in the same markup the
// script builds, so the page without script shows what the page with it does.
// Every outside value (file name, job id, reply value) is escaped here.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // Indices of the images cut off by the request's CPU time before they
  // were encoded: their cards say so.
  std::vector<std::uint32_t> cut_off;
  std::optional<std::string> error_key;
  unsigned error_status = 0;  // the HTTP status, for "error_status"
  std::string error_limit;    // the limit in MiB, for "error_too_large"
};

// Each file's section: `section[data-file]` holding its cards, or its alert.
std::string render_file_result(Language language, const FileResult& result);
// The line above the results: the summary, the archive of every converted
// file and the control that clears them.
std::string render_results_bar(Language language, const std::vector<FileResult>& results);
// A message of its own with role="alert" (no file named), for form errors.
// `limit` fills the text's {limit}.
std::string render_alert(Language language, std::string_view key, std::string_view limit = {});

// The whole page; `results` and `console_tool` (render_console_tool) are
// markup, put in as is.
std::string render_page(Language language, std::string_view results = {},
                        std::string_view console_tool = {},
                        std::size_t max_file_bytes = 2 * 1024 * 1024,
                        std::size_t max_program_bytes = 32 * 1024 * 1024);

// The one rule for previews, the same as the script's: real size from 16 to
// 128 CSS px; smaller ones enlarged by the smallest whole factor that
// reaches 16 (crisp pixels), larger ones scaled down smoothly to fit 128.
inline constexpr std::uint32_t kPreviewBox = 128;
inline constexpr std::uint32_t kSmallestPreview = 16;
struct PreviewSize {
  std::uint32_t width, height;  // as shown, in CSS px
  std::uint32_t factor;         // the enlargement, 1 when none
  std::uint32_t percent;        // the reduction, 100 when none
};
PreviewSize preview_size(std::uint32_t width, std::uint32_t height);

// A byte count in MiB as the page states it: "2", "1.5".
std::string mebibytes(std::size_t bytes);

}  // namespace quillow::service::web
