// Routes for operators and tools rather than the client: the metrics and the
// API description. Main decides which listener serves them.
#pragma once

#include <string_view>

#include "service/http/route_table.h"
#include "service/metrics/metrics.h"

namespace quillow::service {

inline constexpr char kMetricsPath[] = "/metrics";
inline constexpr char kApiDescriptionPath[] = "/openapi.json";

// GET /metrics: `metrics` rendered at each request; it must outlive `routes`.
void add_metrics_route(RouteTable& routes, const Metrics& metrics);
// GET /openapi.json: the OpenAPI document of every public route.
void add_api_description_route(RouteTable& routes);

// The document itself, as served (service/routes/openapi.json, built in).
std::string_view api_description();

}  // namespace quillow::service
