/*
 * Answers requests from a list of exact paths, searched from the front on each lookup. add() fills
 * the list, and the lookups hand out pointers and views into it, so it must not change while they
 * are in use. early_reply() settles unknown paths and wrong methods from the request line, and
 * handle() goes through it again before it calls a route's handler.
 */
#include "service/http/route_table.h"

#include "service/metrics/metrics.h"

namespace quillow::service {
namespace {

inline constexpr char kNotFound[] = "not found\n";
inline constexpr char kMethodNotAllowed[] = "method not allowed\n";

// The comparison is case-sensitive, so "get" is refused; a Read route takes HEAD as well as GET.
bool accepts(RouteMethods methods, std::string_view method) {
  return methods == RouteMethods::Post ? method == "POST" : method == "GET" || method == "HEAD";
}

const char* allowed_methods(RouteMethods methods) {
  return methods == RouteMethods::Post ? "POST" : "GET, HEAD";
}

}  // namespace

void RouteTable::add(std::string path, RouteMethods methods, RouteHandler handler,
                     BodyLimit body_limit) {
  Route added{methods, std::move(handler), std::move(body_limit)};
  for (auto& [known_path, route] : table) {
    if (known_path == path) {
      // The replacement keeps the old place, so listing() still shows the path where it was first
      // added.
      route = std::move(added);
      return;
    }
  }
  table.emplace_back(std::move(path), std::move(added));
}

std::optional<std::size_t> RouteTable::request_cap(std::string_view path) const {
  const Route* route = find(path);
  return route != nullptr ? route->body_limit.max_request_bytes : std::nullopt;
}

std::optional<HttpReply> RouteTable::too_large_reply(const HttpRequest& head) const {
  const Route* route = find(head.path);
  if (route == nullptr || !route->body_limit.too_large) return std::nullopt;
  return route->body_limit.too_large(head);
}

const RouteTable::Route* RouteTable::find(std::string_view path) const {
  for (const auto& [known_path, route] : table) {
    if (known_path == path) return &route;
  }
  return nullptr;
}

std::string_view RouteTable::route_of(std::string_view path) const {
  for (const auto& [known_path, route] : table) {
    if (known_path == path) return known_path;
  }
  return kOtherRoute;
}

std::vector<std::pair<std::string, RouteMethods>> RouteTable::listing() const {
  std::vector<std::pair<std::string, RouteMethods>> paths;
  for (const auto& [path, route] : table) paths.emplace_back(path, route.methods);
  return paths;
}

std::optional<HttpReply> RouteTable::early_reply(std::string_view method,
                                                 std::string_view path) const {
  const Route* route = find(path);
  if (route == nullptr) return refusal(404, kNotFound, Rejection::UnknownPath);
  if (!accepts(route->methods, method)) {
    HttpReply reply = refusal(405, kMethodNotAllowed, Rejection::WrongMethod);
    // HTTP requires a 405 to name the methods the path does answer: a GET to a Post route gets
    // "Allow: POST".
    reply.headers.emplace_back("Allow", allowed_methods(route->methods));
    return reply;
  }
  return std::nullopt;
}

HttpReply RouteTable::handle(const HttpRequest& request) const {
  if (std::optional<HttpReply> reply = early_reply(request.method, request.path)) return *reply;
  // find() cannot return null here, because early_reply() has already answered for a path that is
  // not in the table.
  return find(request.path)->handler(request);
}

}  // namespace quillow::service
