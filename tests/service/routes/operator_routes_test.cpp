#include "service/routes/operator_routes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "quillow_settings.h"
#include "service/routes/icon_route.h"
#include "service/web/web_routes.h"
#include "support/service_fixture.h"

namespace quillow::testing {
namespace {

using service::RouteMethods;

std::string head_request(const std::string& target) {
  return "HEAD " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

// Reads a HEAD reply: the header block only, whatever Content-Length says.
RawResponse head_exchange(std::uint16_t port, const std::string& target) {
  TestConnection connection(port);
  RawResponse response;
  if (!connection.connected() || !connection.send_text(head_request(target))) return response;
  while (response.head.size() < 16 * 1024 && !response.head.ends_with("\r\n\r\n")) {
    std::optional<char> byte = connection.receive_byte();
    if (!byte) return response;
    response.head.push_back(*byte);
  }
  response.complete = connection.closed_by_peer();  // and no body after it
  return response;
}

TEST(OperatorRoutes, HealthAndReadinessAnswerGetAndHeadWithTheVersion) {
  RunningService service;
  const std::string version_line =
      std::string("\r\nQuillow-Version: ") + quillow::kVersion + "\r\n";
  for (const auto& [path, body] : {std::pair{"/healthz", "ok"}, std::pair{"/readyz", "ready"}}) {
    SCOPED_TRACE(path);
    RawResponse got = http_exchange(service.port(), get_request(path));
    EXPECT_EQ(got.status(), 200);
    EXPECT_EQ(got.body, body);
    EXPECT_NE(got.head.find(version_line), std::string::npos) << got.head;

    RawResponse head = head_exchange(service.port(), path);
    EXPECT_TRUE(head.complete);
    EXPECT_EQ(head.status(), 200);
    EXPECT_NE(head.head.find(version_line), std::string::npos) << head.head;
  }
}

// The documented path that `path` falls under: itself, or a template whose
// {name} segments match any one segment ("/assets/{file}").
std::optional<std::string> documented_path(const nlohmann::json& paths, const std::string& path) {
  if (paths.contains(path)) return path;
  for (const auto& [documented, operations] : paths.items()) {
    const std::regex pattern(std::regex_replace(documented, std::regex(R"(\{[^}/]+\})"), "[^/]+"));
    if (std::regex_match(path, pattern)) return documented;
  }
  return std::nullopt;
}

// The description and the route table agree both ways: every path the
// server answers (with the page's routes, as main has them) is documented
// with its method, and nothing documented is missing from the server.
TEST(OperatorRoutes, ApiDescriptionDocumentsExactlyTheRoutesTheServerAnswers) {
  RunningService service;
  RawResponse reply = http_exchange(service.port(), get_request("/openapi.json"));
  ASSERT_EQ(reply.status(), 200);
  EXPECT_NE(reply.head.find("Content-Type: application/json\r\n"), std::string::npos);
  const nlohmann::json document = nlohmann::json::parse(reply.body);
  EXPECT_EQ(document.at("openapi"), "3.1.0");
  const nlohmann::json& paths = document.at("paths");

  std::set<std::string> answered;
  for (const auto& [path, methods] : service.routes.listing()) {
    SCOPED_TRACE(path);
    std::optional<std::string> documented = documented_path(paths, path);
    ASSERT_TRUE(documented.has_value());
    answered.insert(*documented);
    const char* documented_method = methods == RouteMethods::Post ? "post" : "get";
    EXPECT_TRUE(paths.at(*documented).contains(documented_method));
    EXPECT_EQ(paths.at(*documented).size(), 1u) << "a method the route does not answer";
  }
  for (const auto& [path, operations] : paths.items()) {
    EXPECT_TRUE(answered.contains(path)) << path << " is documented but not served";
  }
}

// Label sets stay bounded: any number of made-up paths is one series, and no
// query (it holds the job id) ever reaches a label.
TEST(OperatorRoutes, MetricsLabelRoutesByTheTableNeverByTheRequest) {
  RunningService service;
  for (const char* target :
       {"/a", "/b?x=1", "/c/d", "/png.php?i=0&j=0123456789abcdef0123456789abcdef"})
    http_exchange(service.port(), get_request(target));
  // A request is counted once its reply is out, which may be just after the
  // client read it.
  const std::string others = R"(quillow_http_requests_total{code="404",route="other"} 3)";
  const std::string download = R"(quillow_http_requests_total{code="404",route="/png.php"} 1)";
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    text = http_exchange(service.port(), get_request("/metrics")).body;
  } while ((text.find(others) == std::string::npos || text.find(download) == std::string::npos) &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_NE(text.find(others), std::string::npos) << text;
  EXPECT_NE(text.find(download), std::string::npos) << text;
  for (const char* absent : {"/a\"", "/c/d", "0123456789abcdef", "x=1"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

}  // namespace
}  // namespace quillow::testing
