// The service's routes as a table: each path maps to the methods it answers
// and its handler. The server asks it first for a reply that needs no body
// (unknown path, wrong method), then hands it the complete request.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/http/http_message.h"

namespace quillow::service {

// Which methods a route answers: reads (GET and HEAD) or form posts.
enum class RouteMethods { Read, Post };

using RouteHandler = std::function<HttpReply(const HttpRequest&)>;

class RouteTable {
 public:
  // Serves `path` (exact, without the query) with `handler`. A later route
  // for the same path replaces the earlier one. Not thread-safe: add every
  // route before the server starts.
  // `body_limit.max_request_bytes`, when given, replaces the server's cap on
  // the request body for this route alone; `body_limit.too_large`, when
  // given, answers a body over the cap (from the request without its body)
  // instead of the server's plain refusal.
  struct BodyLimit {
    std::optional<std::size_t> max_request_bytes;
    RouteHandler too_large;
  };
  void add(std::string path, RouteMethods methods, RouteHandler handler, BodyLimit body_limit = {});
  // The route's own cap on the body of a request for `path`, if it has one.
  std::optional<std::size_t> request_cap(std::string_view path) const;
  // The route's own answer to a body over the cap, if it has one.
  std::optional<HttpReply> too_large_reply(const HttpRequest& head) const;

  // A reply decided from the request line alone: unknown path or wrong
  // method. Nothing when the request should be read and handled.
  std::optional<HttpReply> early_reply(std::string_view method, std::string_view path) const;
  HttpReply handle(const HttpRequest& request) const;

  // The route that answers `path` (its path in the table), or kOtherRoute:
  // a label that no request can make up.
  std::string_view route_of(std::string_view path) const;
  // Every path in the table with the methods it answers, in the order added.
  std::vector<std::pair<std::string, RouteMethods>> listing() const;

 private:
  struct Route {
    RouteMethods methods;
    RouteHandler handler;
    BodyLimit body_limit;
  };
  const Route* find(std::string_view path) const;

  std::vector<std::pair<std::string, Route>> table;
};

}  // namespace quillow::service
