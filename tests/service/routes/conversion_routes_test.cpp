/*
 * Tests how the conversion and page routes answer when a job cannot be stored, found or decoded.
 * Routes joins a converter to whichever job store a test gives it and passes requests straight to
 * the route table, with no socket between. One store fails each lookup and write, which must show
 * as a 503 and as not ready; a real memory store with a small budget shows the refusal of a decode
 * that is too large. Replies are judged by status, headers and the rejection recorded in them.
 */
#include "service/routes/conversion_routes.h"

#include <gtest/gtest.h>

#include "service/conversion/job_id.h"
#include "service/store/memory_job_store.h"
#include "service/web/web_routes.h"
#include "support/service_fixture.h"

namespace quillow::service {
namespace {

// A shared store that cannot be reached: every call says so at once.
class UnreachableStore final : public JobStore {
 public:
  StoreStatus add_job(const std::string&, const std::shared_ptr<Job>&, std::string_view) override {
    return StoreStatus::Unavailable;
  }
  JobImages find_images(const std::string&) override { return {StoreStatus::Unavailable, {}}; }
  PngLookup find_png(const std::string&, std::uint32_t, std::chrono::milliseconds) override {
    return {PngStatus::Unavailable, nullptr};
  }
  bool accepts_writes() const override { return false; }
  StoreFigures figures() const override { return {}; }
};

// The client's and the page's routes over `store`.
struct Routes {
  // Both sets of routes go into one table over the same converter, so the upload, download and zip
  // requests all meet the same store.
  explicit Routes(JobStore& store, ConverterLimits limits = {})
      : converter(store, encoders, metrics, limits) {
    add_conversion_routes(table, converter);
    web::add_web_routes(table, converter);
  }
  HttpReply handle(const HttpRequest& request) const { return table.handle(request); }

  // Members are built in the order they are declared, so encoders and metrics must stay above
  // converter, whose constructor is handed both.
  EncoderPool encoders{1};
  Metrics metrics;
  Converter converter;
  RouteTable table;
};

// Gives the first header whose name matches exactly, letter case included, or nullopt when there
// is none.
std::optional<std::string> header_value(const HttpReply& reply, const std::string& name) {
  for (const auto& [field, value] : reply.headers) {
    if (field == name) return value;
  }
  return std::nullopt;
}

TEST(ConversionRoutes, AnUnreachableStoreTurnsUploadsAndDownloadsInto503WithRetryAfter) {
  UnreachableStore store;
  Routes routes(store);
  const std::string body = "--b\r\nContent-Disposition: form-data; name=\"files[]\"\r\n\r\n" +
                           testing::gradient_icon({16}) + "\r\n--b--\r\n";
  HttpRequest upload{"POST", kUploadPath, {}, "multipart/form-data; boundary=b", body, {}};
  // The job ids have the full kJobIdLength, so the answer comes from the store and not from a
  // check of the id's length.
  HttpRequest download{
      "GET", kDownloadPath, {{"i", "0"}, {"j", std::string(kJobIdLength, 'a')}}, {}, {}, {}};
  HttpRequest zip{"GET", web::kZipPath, {{"j", std::string(kJobIdLength, 'a')}}, {}, {}, {}};
  for (const HttpRequest* request : {&upload, &download, &zip}) {
    SCOPED_TRACE(std::string(request->path));
    HttpReply reply = routes.handle(*request);
    EXPECT_EQ(reply.status, 503u);
    EXPECT_TRUE(header_value(reply, "Retry-After").has_value());
    // A busy converter answers 503 with Retry-After as well; the rejection is what tells the two
    // causes apart.
    EXPECT_EQ(reply.rejection, Rejection::StoreUnavailable);
  }
}

// Alive but not ready: the balancer stops sending jobs, the supervisor does
// not restart it.
TEST(ConversionRoutes, AStoreThatTakesNoWritesIsAliveButNotReady) {
  UnreachableStore store;
  Routes routes(store);
  EXPECT_EQ(routes.handle(HttpRequest{"GET", kHealthPath, {}, {}, {}, {}}).status, 200u);
  // Asked with HEAD, and the version header has to be there even though the answer is a 503.
  HttpReply readiness = routes.handle(HttpRequest{"HEAD", kReadinessPath, {}, {}, {}, {}});
  EXPECT_EQ(readiness.status, 503u);
  EXPECT_TRUE(header_value(readiness, kVersionHeader).has_value());
}

TEST(ConversionRoutes, AnUploadWhoseDecodeDoesNotFitTheMemoryBudgetGets503WithRetryAfter) {
  MemoryJobStore store(JobStoreLimits{});
  ConverterLimits limits;
  // The pixels of one such image take 256 * 256 * 4 = 262,144 bytes, half the budget. Those of two
  // take 524,288, all of it, which leaves no room for anything else that is counted.
  limits.memory_budget_bytes = 512 * 1024;  // a 256 x 256 image's RGBA and a little more
  limits.memory_budget_wait = std::chrono::milliseconds(50);
  Routes routes(store, limits);
  auto upload = [&](const std::string& icon) {
    const std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"files[]\"\r\n\r\n" + icon + "\r\n--b--\r\n";
    return routes.handle({"POST", kUploadPath, {}, "multipart/form-data; boundary=b", body, {}});
  };
  const HttpReply refused = upload(testing::gradient_icon({256, 256}));
  EXPECT_EQ(refused.status, 503u);
  EXPECT_TRUE(header_value(refused, "Retry-After").has_value());
  EXPECT_EQ(refused.rejection, Rejection::Busy);
  // A refused upload must not leave a job behind in the store.
  EXPECT_EQ(store.job_count(), 0u);
  // The same routes then take a single image. If the refused upload still held its share of the
  // budget, this one could be refused too.
  EXPECT_EQ(upload(testing::gradient_icon({256})).status, 200u);
}

}  // namespace
}  // namespace quillow::service
