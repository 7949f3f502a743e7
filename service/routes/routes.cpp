/*
 * Holds the route table and the conversion work behind it. A request passes early_reply, which can
 * refuse it by path, method or length, and then goes to the handler its path maps to. The upload
 * handler runs convert, which reserves memory, decodes, stores the job and queues its PNGs; a
 * later download finds them through the store by job id and index. The table is read without a
 * lock while serving, so it must be complete before the first request.
 */
#include "service/routes/routes.h"

#include <cstdint>
#include <new>

#include "service/codec/icon_decoder.h"
#include "service/conversion/job_id.h"
#include "service/http/http_text.h"
#include "service/http/multipart.h"
#include "service/routes/upload_reply.h"
#include "service/util/decimal.h"
#include "service/version.h"

namespace quillow::service {
namespace {

inline constexpr char kNotFound[] = "not found\n";
inline constexpr char kMethodNotAllowed[] = "method not allowed\n";
inline constexpr char kNotMultipart[] = "expected multipart/form-data with a boundary\n";
inline constexpr char kNoFilesField[] = "expected the icon in the form field files[]\n";
inline constexpr char kStoreTooSmall[] =
    "the icon's images are larger than one job may take of the job store\n";
inline constexpr char kStoreFull[] = "the job store is full of recent jobs, try again\n";
inline constexpr char kOutOfMemory[] = "out of memory\n";
inline constexpr char kDecodingBusy[] = "too many large icons being decoded, try again\n";
inline constexpr char kStillEncoding[] = "image not ready, try again\n";
inline constexpr char kEncodeFailed[] = "image could not be encoded\n";
inline constexpr char kStoreUnavailable[] = "job store unavailable, try again\n";
// Seconds a client is asked to wait after the store was unreachable (it
// reconnects on its own well within that) or full of young jobs.
inline constexpr char kStoreRetryAfterSeconds[] = "2";
inline constexpr char kNotReady[] = "not ready: the job store takes no jobs\n";

bool is_get(std::string_view method) { return method == "GET" || method == "HEAD"; }

// The index as the upload reply wrote it: decimal digits that fit 32 bits;
// anything else names no image.
std::optional<std::uint32_t> parse_index(std::string_view text) {
  std::optional<std::uint64_t> value = parse_decimal(text, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The body is moved into a shared, constant string, so copies of the reply share one body.
HttpReply shared_reply(unsigned status, const char* content_type, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.content_type = content_type;
  reply.body = std::make_shared<const std::string>(std::move(body));
  return reply;
}

HttpReply with_version(HttpReply reply) {
  reply.headers.emplace_back(kVersionHeader, kServiceVersion);
  return reply;
}

// What the upload decoded, for the metrics: PNG entries are served as they
// came, bitmaps are decoded to RGBA.
void count_decoded(Metrics& metrics, const std::vector<IconImage>& images) {
  unsigned pngs = 0;
  // Filled png_bytes mark an entry that came as a PNG; the rest are counted as bitmaps. Five
  // images, two of them with png_bytes, count as 2 and 3.
  for (const IconImage& image : images) pngs += image.png_bytes.empty() ? 0 : 1;
  metrics.images_decoded(ImageKind::Png, pngs);
  metrics.images_decoded(ImageKind::Bitmap, static_cast<unsigned>(images.size()) - pngs);
}

// Methods are compared exactly, letter case included, and anything but GET, HEAD and POST matches
// no route.
bool accepts(RouteMethods methods, std::string_view method) {
  return methods == RouteMethods::Post ? method == "POST" : is_get(method);
}

// Must name the same methods that accepts takes, since a 405 sends this text in its Allow field.
const char* allowed_methods(RouteMethods methods) {
  return methods == RouteMethods::Post ? "POST" : "GET, HEAD";
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    // The returned view points into the received fields and is valid only while the request is
    // handled.
    if (equals_ignoring_case(field, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string_view> HttpRequest::query_value(std::string_view key) const {
  for (const auto& [name, value] : query) {
    // The view points into the request's own string, so it must not outlive the request. A key
    // with an empty value gives an empty view, not nothing.
    if (name == key) return std::string_view(value);
  }
  return std::nullopt;
}

// Leaves store, encoders and metrics null. The memory budget is still made, sized from limits,
// which is declared before it and so is initialised first.
Routes::Routes(RouteLimits route_limits) : limits(route_limits) {}

Routes::Routes(JobStore& job_store, EncoderPool& encoder_pool, Metrics& service_metrics,
               RouteLimits route_limits)
    : store(&job_store), encoders(&encoder_pool), metrics(&service_metrics), limits(route_limits) {
  // The handlers capture this, so the object has to stay where it is while they are in use: those
  // in a copy would still call the original.
  add(kUploadPath, RouteMethods::Post,
      [this](const HttpRequest& request) { return upload(request); });
  add(kDownloadPath, RouteMethods::Read,
      [this](const HttpRequest& request) { return download(request); });
  add(kHealthPath, RouteMethods::Read,
      [](const HttpRequest&) { return with_version(text_reply(200, "ok")); });
  add(kReadinessPath, RouteMethods::Read, [this](const HttpRequest&) { return readiness(); });
}

void Routes::add(std::string path, RouteMethods methods, RouteHandler handler) {
  for (auto& [known_path, route] : table) {
    if (known_path == path) {
      // Replaced in place, so the path keeps its position in the listing.
      route = Route{methods, std::move(handler)};
      return;
    }
  }
  // Growing the table can move its entries, which invalidates pointers from find and may
  // invalidate views from route_of.
  table.emplace_back(std::move(path), Route{methods, std::move(handler)});
}

const Routes::Route* Routes::find(std::string_view path) const {
  for (const auto& [known_path, route] : table) {
    if (known_path == path) return &route;
  }
  return nullptr;
}

std::string_view Routes::route_of(std::string_view path) const {
  for (const auto& [known_path, route] : table) {
    // Returns the table's own string and not the argument, so the result stays valid after the
    // request is gone.
    if (known_path == path) return known_path;
  }
  // Unknown paths share one label, so requests for made-up paths cannot add new labels.
  return kOtherRoute;
}

std::vector<std::pair<std::string, RouteMethods>> Routes::listing() const {
  std::vector<std::pair<std::string, RouteMethods>> paths;
  for (const auto& [path, route] : table) paths.emplace_back(path, route.methods);
  return paths;
}

HttpReply Routes::text_reply(unsigned status, const char* text) {
  return shared_reply(status, "text/plain", text);
}

HttpReply Routes::refusal(unsigned status, const char* text, Rejection reason) {
  HttpReply reply = text_reply(status, text);
  reply.rejection = reason;
  return reply;
}

HttpReply Routes::store_unavailable_reply() {
  return retry_soon_reply(kStoreUnavailable, Rejection::StoreUnavailable);
}

HttpReply Routes::retry_soon_reply(const char* text, Rejection reason) {
  // Every reply made here is a 503, whatever the reason; text and reason tell the cases apart.
  HttpReply reply = refusal(503, text, reason);
  reply.headers.emplace_back("Retry-After", kStoreRetryAfterSeconds);
  return reply;
}

std::optional<HttpReply> Routes::early_reply(std::string_view method, std::string_view path,
                                             std::optional<std::size_t> declared_length) const {
  const Route* route = find(path);
  // The path is checked first, so an unknown path gets 404 whatever its method or length.
  if (route == nullptr) return refusal(404, kNotFound, Rejection::UnknownPath);
  if (!accepts(route->methods, method)) {
    HttpReply reply = refusal(405, kMethodNotAllowed, Rejection::WrongMethod);
    reply.headers.emplace_back("Allow", allowed_methods(route->methods));
    return reply;
  }
  // A body of exactly the limit passes: by default 2097152 bytes are accepted and 2097153 refused.
  // With no declared length the check is skipped here, and handle makes it later on the real size.
  if (declared_length && *declared_length > limits.max_request_bytes)
    return refusal(413, kTooLarge, Rejection::TooLarge);
  return std::nullopt;
}

HttpReply Routes::handle(const HttpRequest& request) {
  // Repeats the early checks with the real body size, so the limit also holds for a body whose
  // length was not declared.
  if (std::optional<HttpReply> reply =
          early_reply(request.method, request.path, request.body.size())) {
    return *reply;
  }
  // find cannot return null here, because early_reply has already refused unknown paths.
  return find(request.path)->handler(request);
}

Conversion Routes::convert(std::string_view icon) {
  // Another view of the same bytes; icon must stay valid until add_job has returned.
  const std::span<const std::uint8_t> icon_bytes(reinterpret_cast<const std::uint8_t*>(icon.data()),
                                                 icon.size());
  // Held until the job is in the store, which from then on counts its bytes
  // (or until a refused job's images are gone: declared before them).
  std::optional<MemoryBudget::Reservation> decoding =
      memory->reserve(decode_memory_bound(icon_bytes), limits.decode_memory_wait);
  // Reached when the memory was not granted within decode_memory_wait; nothing has been decoded
  // yet.
  if (!decoding) return Conversion{{}, {}, retry_soon_reply(kDecodingBusy, Rejection::Busy)};
  std::vector<IconImage> images;
  try {
    images = decode_icon(icon_bytes);
  } catch (const std::bad_alloc&) {
    // Returning here also gives back the reservation, as every other way out of this function
    // does.
    return Conversion{{}, {}, refusal(503, kOutOfMemory, Rejection::OutOfMemory)};
  }
  count_decoded(*metrics, images);
  // When the bytes are no icon, this id is sent to the client but never stored, so a later lookup
  // of it finds no job.
  Conversion conversion{make_job_id(), {}, std::nullopt};
  // Not a readable icon: a job with no images, which the client reports.
  if (images.empty()) return conversion;
  auto job = std::make_shared<Job>(std::move(images));
  // Set before the job is handed to the store and the encoders, since other threads may use it
  // from then on.
  job->set_encode_budget(memory);
  // Storing comes before queueing, so a job that the store refuses costs no encoding. The uploaded
  // bytes are passed along with the decoded job.
  switch (store->add_job(conversion.job_id, job, icon)) {
    case StoreStatus::Done:
      break;
    case StoreStatus::TooLarge:
      return Conversion{{}, {}, refusal(413, kStoreTooSmall, Rejection::TooLarge)};
    case StoreStatus::Full:
      return Conversion{{}, {}, retry_soon_reply(kStoreFull, Rejection::StoreFull)};
    // Handled like an outage, as a missing job is no meaningful answer to adding one.
    case StoreStatus::NotFound:
    case StoreStatus::Unavailable:
      return Conversion{{}, {}, store_unavailable_reply()};
  }
  // The reply needs only the image headers; the PNGs are encoded meanwhile.
  encoders->enqueue(job);
  conversion.images = job->summaries();
  return conversion;
}

JobImages Routes::find_images(std::string_view job_id) {
  // Text that does not have the form of a job id is answered here, without asking the store.
  if (!looks_like_job_id(job_id)) return JobImages{};
  return store->find_images(std::string(job_id));
}

PngLookup Routes::find_png(std::string_view job_id, std::uint32_t index) {
  if (!looks_like_job_id(job_id)) return PngLookup{PngStatus::NoImage, nullptr};
  // Can block the calling thread for up to encode_wait, 10 seconds by default, while the image is
  // being encoded.
  return store->find_png(std::string(job_id), index, limits.encode_wait);
}

HttpReply Routes::upload(const HttpRequest& request) {
  std::optional<std::string_view> boundary = form_data_boundary(request.content_type);
  if (!boundary) return refusal(400, kNotMultipart, Rejection::Malformed);
  std::optional<std::string_view> icon = find_form_field(request.body, *boundary, kUploadField);
  if (!icon) return refusal(400, kNoFilesField, Rejection::Malformed);
  Conversion conversion = convert(*icon);
  // Bytes that are no icon are no refusal: they go on to a 200 whose list of images is empty.
  if (conversion.refusal) return *conversion.refusal;
  return shared_reply(200, "application/json",
                      upload_reply_json(conversion.job_id, conversion.images));
}

HttpReply Routes::download(const HttpRequest& request) {
  std::optional<std::string_view> job_id = request.query_value("j");
  std::optional<std::string_view> index_text = request.query_value("i");
  // A missing or malformed parameter gets the same 404 as an unknown image.
  if (!job_id || !index_text) return text_reply(404, kNotFound);
  std::optional<std::uint32_t> index = parse_index(*index_text);
  if (!index) return text_reply(404, kNotFound);
  PngLookup lookup = find_png(*job_id, *index);
  switch (lookup.status) {
    case PngStatus::Ready:
      // The lookup's PNG is moved into the reply as its body, not copied.
      return HttpReply{200, "image/png", std::move(lookup.png), {}, std::nullopt};
    case PngStatus::TimedOut:
      return text_reply(503, kStillEncoding);
    case PngStatus::Failed:
      return text_reply(500, kEncodeFailed);
    case PngStatus::Unavailable:
      return store_unavailable_reply();
    case PngStatus::NoImage:
    case PngStatus::Gone:
      // Both cases fall to the 404 below, so a client cannot tell an image that is gone from one
      // that never was.
      break;
  }
  return text_reply(404, kNotFound);
}

HttpReply Routes::readiness() const {
  // The store is asked at each request, so the answer follows its present state; the version is
  // sent with either answer.
  if (!store->accepts_writes()) return with_version(text_reply(503, kNotReady));
  return with_version(text_reply(200, "ready"));
}

}  // namespace quillow::service
