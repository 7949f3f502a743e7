/*
 * Adds two read routes that differ in when their body is made: the metrics text is rendered afresh
 * for each request, while the API description is copied into a string once, at registration.
 */
#include "service/routes/operator_routes.h"

#include <memory>
#include <string>
#include <utility>

namespace quillow::service {

void add_metrics_route(RouteTable& routes, const Metrics& metrics) {
  routes.add(kMetricsPath, RouteMethods::Read, [&metrics](const HttpRequest&) {
    HttpReply reply;
    reply.content_type = Metrics::kContentType;
    reply.body = std::make_shared<const std::string>(metrics.render());
    return reply;
  });
}

void add_api_description_route(RouteTable& routes) {
  // One copy for the whole run, shared by every reply.
  auto document = std::make_shared<const std::string>(api_description());
  // Captured by value, so the handler keeps the string alive after this function returns.
  routes.add(kApiDescriptionPath, RouteMethods::Read, [document](const HttpRequest&) {
    HttpReply reply;
    reply.content_type = "application/json";
    reply.body = document;
    return reply;
  });
}

}  // namespace quillow::service
