/*
 * Registers four routes on a table, with handlers that turn HTTP requests into calls on one shared
 * Converter. An upload goes from multipart body to form field to convert, and comes back as JSON;
 * a download goes from the query values j and i to find_png. Refusals of the form itself are
 * worded here, while outcomes of the converter other than success go through reply_for. The
 * handlers keep no state of their own between requests.
 */
#include "service/routes/conversion_routes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "service/http/multipart.h"
#include "service/routes/replies.h"
#include "service/routes/upload_reply.h"
#include "service/util/decimal.h"
#include "service/version.h"

namespace quillow::service {
namespace {

inline constexpr char kNotFound[] = "not found\n";
inline constexpr char kNotMultipart[] = "expected multipart/form-data with a boundary\n";
inline constexpr char kNoFilesField[] = "expected the icon in the form field files[]\n";
inline constexpr char kNotReady[] = "not ready: the job store takes no jobs\n";

// The index as the upload reply wrote it: decimal digits that fit 32 bits;
// anything else names no image.
std::optional<std::uint32_t> parse_index(std::string_view text) {
  std::optional<std::uint64_t> value = parse_decimal(text, UINT32_MAX);
  if (!value) return std::nullopt;
  // The limit passed to parse_decimal keeps the value within 32 bits, so the cast drops nothing.
  return static_cast<std::uint32_t>(*value);
}

HttpReply with_version(HttpReply reply) {
  reply.headers.emplace_back(kVersionHeader, kServiceVersion);
  return reply;
}

HttpReply upload(Converter& converter, const HttpRequest& request) {
  std::optional<std::string_view> boundary = form_data_boundary(request.content_type);
  if (!boundary) return refusal(400, kNotMultipart, Rejection::Malformed);
  std::optional<std::string_view> icon = find_form_field(request.body, *boundary, kUploadField);
  if (!icon) return refusal(400, kNoFilesField, Rejection::Malformed);
  Conversion conversion = converter.convert(*icon);
  // reply_for has no reply for Done, so success must be told apart before it is called.
  if (conversion.status != ConversionStatus::Done) return reply_for(conversion.status);
  HttpReply reply;
  reply.content_type = "application/json";
  reply.body =
      std::make_shared<const std::string>(upload_reply_json(conversion.job_id, conversion.images));
  return reply;
}

HttpReply download(Converter& converter, const HttpRequest& request) {
  std::optional<std::string_view> job_id = request.query_value("j");
  std::optional<std::string_view> index_text = request.query_value("i");
  // A missing parameter and an index that is no number get the same 404 text, before the converter
  // is asked for anything.
  if (!job_id || !index_text) return text_reply(404, kNotFound);
  std::optional<std::uint32_t> index = parse_index(*index_text);
  if (!index) return text_reply(404, kNotFound);
  PngLookup lookup = converter.find_png(*job_id, *index);
  if (lookup.status != PngStatus::Ready) return reply_for(lookup.status);
  // The PNG is moved out of the lookup, not copied; the empty braces and nullopt mean no extra
  // headers and no rejection.
  return HttpReply{200, "image/png", std::move(lookup.png), {}, std::nullopt, nullptr};
}

HttpReply readiness(const Converter& converter) {
  if (!converter.ready()) return with_version(text_reply(503, kNotReady));
  return with_version(text_reply(200, "ready"));
}

}  // namespace

void add_conversion_routes(RouteTable& routes, Converter& converter) {
  routes.add(kUploadPath, RouteMethods::Post,
             [&converter](const HttpRequest& request) { return upload(converter, request); });
  routes.add(kDownloadPath, RouteMethods::Read,
             [&converter](const HttpRequest& request) { return download(converter, request); });
  // This handler captures nothing and asks nothing of the converter, so it still answers 200 while
  // readiness answers 503.
  routes.add(kHealthPath, RouteMethods::Read,
             [](const HttpRequest&) { return with_version(text_reply(200, "ok")); });
  routes.add(kReadinessPath, RouteMethods::Read,
             [&converter](const HttpRequest&) { return readiness(converter); });
}

}  // namespace quillow::service
