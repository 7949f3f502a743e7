/*
 * Decides from a request's header fields whether the length of its body is stated in one clear
 * way. check_framing first walks all the fields, noting the Content-Length values and the
 * Transfer-Encoding fields, and judges only afterwards, so the order of the fields does not change
 * the answer. An empty result accepts the framing; a refusal carries a status and one of the
 * messages below.
 */
#include "service/server/request_framing.h"

#include <string_view>

namespace quillow::service {
namespace {

inline constexpr char kLengthAndChunked[] =
    "a request may not carry both Content-Length and Transfer-Encoding\n";
inline constexpr char kLengthsDiffer[] = "the request states more than one Content-Length\n";
inline constexpr char kUnknownCoding[] = "only the chunked transfer coding is understood\n";

bool same_letters(std::string_view text, std::string_view lower_case) {
  if (text.size() != lower_case.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_case[i]) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<FramingRefusal> check_framing(
    const std::vector<std::pair<std::string_view, std::string_view>>& header_fields) {
  std::optional<std::string_view> length;
  bool lengths_differ = false;
  unsigned codings = 0;
  bool only_chunked = true;
  for (const auto& [name, value] : header_fields) {
    if (same_letters(name, "content-length")) {
      // Lengths are compared as text: "5" twice passes, while "5" and "05" differ. The flag stays
      // set, so "5", "6", "6" is refused although the last two agree.
      if (length && *length != trimmed(value)) lengths_differ = true;
      length = trimmed(value);
    } else if (same_letters(name, "transfer-encoding")) {
      // Several fields make one list ("gzip" then "chunked" is "gzip, chunked").
      ++codings;
      if (!same_letters(trimmed(value), "chunked")) only_chunked = false;
    }
  }
  if (codings > 0 && length) return FramingRefusal{400, kLengthAndChunked};
  if (lengths_differ) return FramingRefusal{400, kLengthsDiffer};
  // One field saying "gzip, chunked" ends here too, and so does "chunked" sent in two fields.
  if (codings > 1 || !only_chunked) return FramingRefusal{501, kUnknownCoding};
  return std::nullopt;
}

}  // namespace quillow::service
