#include "service/web/web_routes.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "service/codec/cpu_allowance.h"
#include "service/codec/decode_limits.h"
#include "service/codec/program_resources.h"
#include "service/http/multipart.h"
#include "service/routes/conversion_routes.h"
#include "service/routes/replies.h"
#include "service/web/console_tool.h"
#include "service/web/escaping.h"
#include "service/web/file_names.h"
#include "service/web/page_renderer.h"
#include "service/web/zip_stream.h"

namespace quillow::service::web {
namespace {

inline constexpr char kNotFound[] = "not found\n";
inline constexpr char kTooManyFiles[] = "at most 100 files in one archive\n";
// Bounds the archive's headers; each job is bounded by the store already.
inline constexpr std::size_t kMaxFilesInArchive = 100;
inline constexpr char kArchivesBusy[] = "too many archives being sent, try again\n";

// The page loads nothing from elsewhere and runs no inline code; it may not
// be framed, and it sends no referrer (a job id travels in its links).
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; img-src 'self'; style-src 'self'; script-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
inline constexpr char kNoCache[] = "no-store";
inline constexpr char kCacheForever[] = "public, max-age=31536000, immutable";

HttpReply with_page_headers(HttpReply reply, const char* cache_control) {
  reply.headers.insert(reply.headers.begin(), {{"Content-Security-Policy", kContentSecurityPolicy},
                                               {"X-Content-Type-Options", "nosniff"},
                                               {"Referrer-Policy", "no-referrer"},
                                               {"Cache-Control", cache_control}});
  return reply;
}

HttpReply web_reply(unsigned status, const char* content_type,
                    std::shared_ptr<const std::string> body, const char* cache_control) {
  return with_page_headers(
      HttpReply{status, content_type, std::move(body), {}, std::nullopt, nullptr}, cache_control);
}

HttpReply web_reply(unsigned status, const char* content_type, std::string body,
                    const char* cache_control) {
  return web_reply(status, content_type, std::make_shared<const std::string>(std::move(body)),
                   cache_control);
}

HttpReply web_text(unsigned status, const char* text) {
  return web_reply(status, "text/plain; charset=utf-8", text, kNoCache);
}

Language request_language(const HttpRequest& request) {
  return choose_language(request.query_value("lang"), request.header("Accept-Language"));
}

// The console client the page hands out; null when it hands out none.
using ClientDownload = std::shared_ptr<WindowsClientDownload>;

HttpReply page_reply(const WebOptions& options, const ClientDownload& client,
                     const HttpRequest& request, std::string_view results = {}) {
  const Language language = request_language(request);
  // Offered only while there is a client to download.
  const std::string console_tool = client && client->current()
                                       ? render_console_tool(language, client->public_url())
                                       : std::string();
  HttpReply reply = web_reply(200, "text/html; charset=utf-8",
                              render_page(language, results, console_tool, options.max_file_bytes,
                                          options.max_program_bytes),
                              kNoCache);
  reply.headers.emplace_back("Vary", "Accept-Language");
  return reply;
}

// The text key for an upload the conversion refused.
const char* refusal_key(ConversionStatus status) {
  switch (status) {
    case ConversionStatus::TooLarge:
      return "error_too_large";
    case ConversionStatus::Busy:
    case ConversionStatus::OutOfMemory:
    case ConversionStatus::StoreFull:
    case ConversionStatus::StoreUnavailable:
      return "error_busy";
    case ConversionStatus::Done:
      break;
  }
  return "error_status";
}

FileResult convert_part(Converter& converter, const WebOptions& options, const FormPart& part,
                        const std::shared_ptr<CpuAllowance>& allowance) {
  FileResult result;
  result.file_name = safe_file_name(part.file_name);
  const std::span<const std::uint8_t> content(
      reinterpret_cast<const std::uint8_t*>(part.content.data()), part.content.size());
  // Programs are larger than icons: they are held to their own cap.
  const std::size_t max_file_bytes =
      looks_like_program(content) ? options.max_program_bytes : options.max_file_bytes;
  // Each file is held to what one upload may carry, as with the script.
  if (part.content.size() > max_file_bytes) {
    result.error_key = "error_too_large";
    result.error_status = 413;
    result.error_limit = mebibytes(max_file_bytes);
    return result;
  }
  if (allowance->spent()) {
    result.error_key = "error_cut_off";
    return result;
  }
  Conversion conversion = converter.convert(part.content, allowance);
  if (conversion.status != ConversionStatus::Done) {
    result.error_key = refusal_key(conversion.status);
    result.error_status = reply_for(conversion.status).status;
    result.error_limit = mebibytes(max_file_bytes);
  } else if (conversion.images.empty()) {
    result.error_key = "error_not_icon";
  } else {
    result.job_id = std::move(conversion.job_id);
    result.images = std::move(conversion.images);
  }
  return result;
}

// The form without script: every chosen file converted, answered with the
// page that shows them.
HttpReply form_post(Converter& converter, const WebOptions& options, const ClientDownload& client,
                    const HttpRequest& request) {
  const Language language = request_language(request);
  std::optional<std::string_view> boundary = form_data_boundary(request.content_type);
  std::optional<std::vector<FormPart>> parts;
  if (boundary) parts = find_form_parts(request.body, *boundary, kUploadField);
  // A person sent this form: the refusal is the page, in the page's language.
  if (!parts) {
    HttpReply reply = page_reply(options, client, request, render_alert(language, "error_form"));
    reply.status = 400;
    reply.rejection = Rejection::Malformed;
    return reply;
  }
  // One bound for the whole post, however many files it holds: those
  // past it are named with the reason instead of converted.
  const auto allowance = std::make_shared<CpuAllowance>(kRequestCpuLimit);
  std::vector<FileResult> converted;
  for (const FormPart& part : *parts) {
    // A form sent with no file chosen holds one empty, nameless part.
    if (part.file_name.empty() && part.content.empty()) continue;
    converted.push_back(convert_part(converter, options, part, allowance));
  }
  if (converted.empty())
    return page_reply(options, client, request, render_alert(language, "no_files"));
  // The page names the images cut off while they were encoded, so each
  // image's encoding ends (within the post's one CPU allowance) before the
  // page is written; the previews then load at once. The waits for them
  // together take at most one download's wait.
  const auto give_up = std::chrono::steady_clock::now() + converter.encode_wait();
  for (FileResult& result : converted) {
    for (const ImageSummary& image : result.images) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) break;
      if (converter.find_png(result.job_id, image.index, left).status == PngStatus::CutOff)
        result.cut_off.push_back(image.index);
    }
  }
  std::string results = render_results_bar(language, converted);
  for (const FileResult& result : converted) results += render_file_result(language, result);
  return page_reply(options, client, request, results);
}

// A form over its cap, refused before its files are read: the page again,
// in its language, saying what the limit is.
HttpReply form_too_large(const WebOptions& options, const ClientDownload& client,
                         const HttpRequest& request) {
  const Language language = request_language(request);
  HttpReply reply =
      page_reply(options, client, request,
                 render_alert(language, "error_form_too_large",
                              mebibytes(kFormUploadsPerRequest * options.max_file_bytes)));
  reply.status = 413;
  return reply;
}

// Content-Disposition for `file`: a plain-ASCII fallback name and the exact
// UTF-8 one (RFC 6266), neither able to end the header early.
std::string attachment(const std::string& file) {
  std::string fallback;
  for (char c : file) {
    auto byte = static_cast<unsigned char>(c);
    fallback.push_back(byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' ? c : '_');
  }
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + percent_encode(file);
}

// A job's archive with the memory charged for the copies only it holds.
class HeldZip final : public ReplyStream {
 public:
  HeldZip(std::vector<ZipMember> members, std::optional<MemoryBudget::Reservation> charged)
      : zip(std::move(members)), reservation(std::move(charged)) {}
  std::uint64_t size() const override { return zip.size(); }
  std::optional<std::size_t> read(std::uint64_t offset, char* into, std::size_t capacity) override {
    return zip.read(offset, into, capacity);
  }

 private:
  ZipStream zip;
  std::optional<MemoryBudget::Reservation> reservation;
};

// One job's PNGs as archive members named `folder` + the console tool's
// names, counting the bytes only the archive holds; an error reply when the
// job or one of its PNGs cannot be had.
std::optional<HttpReply> add_job_members(Converter& converter, std::string_view job_id,
                                         const std::string& file, const std::string& folder,
                                         std::vector<ZipMember>& members,
                                         std::size_t& bytes_of_our_own) {
  JobImages job = converter.find_images(job_id);
  if (job.status != StoreStatus::Done) return with_page_headers(reply_for(job.status), kNoCache);
  std::vector<std::string> names = distinct_png_file_names(file, job.images);
  for (std::size_t i = 0; i < job.images.size(); ++i) {
    PngLookup lookup = converter.find_png(job_id, job.images[i].index);
    if (lookup.status != PngStatus::Ready)
      return with_page_headers(reply_for(lookup.status), kNoCache);
    // The only holder of the bytes: a copy fetched for this reply (from a
    // shared store), not the bytes the store holds.
    const bool only_ours = lookup.png.use_count() == 1;
    if (only_ours) bytes_of_our_own += lookup.png->size();
    members.push_back({folder + names[i], std::move(lookup.png), only_ours});
  }
  return std::nullopt;
}

// The archive streamed as the client reads it. A copy of our own is held
// until the client has read it, however slowly: it is charged to the memory
// budget for that long, or refused.
HttpReply zip_reply(Converter& converter, std::vector<ZipMember> members,
                    std::size_t bytes_of_our_own, const std::string& file_name) {
  std::optional<MemoryBudget::Reservation> held;
  if (bytes_of_our_own > 0) {
    held = converter.memory_budget()->reserve(bytes_of_our_own, std::chrono::milliseconds(0));
    if (!held) return with_page_headers(retry_later(kArchivesBusy, Rejection::Busy), kNoCache);
  }
  HttpReply reply =
      web_reply(200, "application/zip", std::shared_ptr<const std::string>(), kNoCache);
  reply.stream = std::make_shared<HeldZip>(std::move(members), std::move(held));
  reply.headers.emplace_back("Content-Disposition", attachment(file_name));
  return reply;
}

HttpReply zip_download(Converter& converter, const HttpRequest& request) {
  std::optional<std::string_view> job_id = request.query_value("j");
  if (!job_id) return web_text(404, kNotFound);
  const std::string file = safe_file_name(request.query_value("name").value_or(""));
  std::vector<ZipMember> members;
  std::size_t bytes_of_our_own = 0;
  if (auto refused = add_job_members(converter, *job_id, file, "", members, bytes_of_our_own))
    return *refused;
  return zip_reply(converter, std::move(members), bytes_of_our_own, file + ".zip");
}

// Every file of the page in one archive, a folder per file named after it:
// the query pairs each job id (j) with its file's name (name), in order.
HttpReply zip_of_all(Converter& converter, const HttpRequest& request) {
  std::vector<std::pair<std::string_view, std::string>> files;
  for (const auto& [key, value] : request.query) {
    if (key == "j") files.emplace_back(value, "");
    if (key == "name" && !files.empty()) files.back().second = safe_file_name(value);
  }
  if (files.empty()) return web_text(404, kNotFound);
  if (files.size() > kMaxFilesInArchive) return web_text(414, kTooManyFiles);
  std::vector<ZipMember> members;
  std::size_t bytes_of_our_own = 0;
  std::vector<std::string> folders;
  for (auto& [job_id, file] : files) {
    if (file.empty()) file = safe_file_name("");
    // Two files of one name get folders "name", "name-2", ...
    std::string folder = file;
    for (int n = 2; std::find(folders.begin(), folders.end(), folder) != folders.end(); ++n)
      folder = file + "-" + std::to_string(n);
    folders.push_back(folder);
    if (auto refused =
            add_job_members(converter, job_id, file, folder + "/", members, bytes_of_our_own))
      return *refused;
  }
  return zip_reply(converter, std::move(members), bytes_of_our_own, "icons.zip");
}

// If-None-Match names `etag`: among its comma-separated tags (weak ones
// compare too, RFC 9110), or "*".
bool names_tag(std::string_view field, std::string_view etag) {
  while (!field.empty()) {
    std::size_t comma = field.find(',');
    std::string_view tag = field.substr(0, comma);
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == "*" || tag == etag) return true;
    if (comma == std::string_view::npos) break;
    field.remove_prefix(comma + 1);
  }
  return false;
}

// The same bytes for everyone, so a cache or a browser may keep them: the
// tag changes with the exe and the public URL.
HttpReply client_download(const ClientDownload& client, const HttpRequest& request) {
  std::shared_ptr<const WindowsClientArchive> archive = client ? client->current() : nullptr;
  if (!archive) return web_text(404, kNotFound);
  // The archive outlives the reply: the body shares its bytes, no copy.
  std::shared_ptr<const std::string> bytes(archive, &archive->bytes);
  std::optional<std::string_view> asked = request.header("If-None-Match");
  const bool unchanged = asked && names_tag(*asked, archive->etag);
  HttpReply reply =
      web_reply(unchanged ? 304 : 200, "application/zip", unchanged ? nullptr : bytes, "no-cache");
  reply.headers.emplace_back("ETag", archive->etag);
  reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"quillow-windows.zip\"");
  return reply;
}

}  // namespace

void add_web_routes(RouteTable& routes, Converter& converter, const WebOptions& options) {
  ClientDownload client;
  if (options.public_url) {
    client = std::make_shared<WindowsClientDownload>(*options.public_url, options.windows_client);
  }
  routes.add(kPagePath, RouteMethods::Read, [options, client](const HttpRequest& request) {
    return page_reply(options, client, request);
  });
  for (PageAsset& asset : page_assets()) {
    auto bytes = std::make_shared<const std::string>(asset.bytes);
    routes.add(asset.path, RouteMethods::Read,
               [content_type = asset.content_type, bytes](const HttpRequest&) {
                 return web_reply(200, content_type, bytes, kCacheForever);
               });
  }
  routes.add(
      kFormPath, RouteMethods::Post,
      [&converter, options, client](const HttpRequest& request) {
        return form_post(converter, options, client, request);
      },
      RouteTable::BodyLimit{kFormUploadsPerRequest * options.max_file_bytes,
                            [options, client](const HttpRequest& request) {
                              return form_too_large(options, client, request);
                            }});
  routes.add(kWindowsClientPath, RouteMethods::Read,
             [client](const HttpRequest& request) { return client_download(client, request); });
  routes.add(kZipPath, RouteMethods::Read,
             [&converter](const HttpRequest& request) { return zip_download(converter, request); });
  routes.add(kZipAllPath, RouteMethods::Read,
             [&converter](const HttpRequest& request) { return zip_of_all(converter, request); });
}

}  // namespace quillow::service::web
