/*
 * Keeps counters, gauges and histograms in one Prometheus registry and renders them as text. The
 * update methods find a series by its labels, or create it, and change it; request_started() and
 * request_finished() must come in pairs, or the in-flight gauge drifts. render() collects the
 * registry, then appends the job store's figures, which it reads through the callback given to
 * watch_store().
 */
#include "service/metrics/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <sstream>
#include <utility>
#include <vector>

namespace quillow::service {
namespace {

// From a cached download (well under a millisecond) to an upload that waits
// for the whole body of a slow client.
const prometheus::Histogram::BucketBoundaries kDurationBuckets = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};

// Builds a family with one unlabelled sample outside the registry, for a figure that is kept
// elsewhere. The value must go into the member that matches `type`, since the serializer reads
// only that one and would otherwise print 0.
prometheus::MetricFamily single_value_family(std::string name, std::string help,
                                             prometheus::MetricType type, double value) {
  prometheus::ClientMetric metric;
  if (type == prometheus::MetricType::Counter) {
    metric.counter.value = value;
  } else {
    metric.gauge.value = value;
  }
  return prometheus::MetricFamily{std::move(name), std::move(help), type, {metric}};
}

}  // namespace

struct Metrics::Families {
  // Must stay the first member: the references below are bound to what it creates, and members are
  // initialised in order and destroyed in reverse, so the registry outlives them.
  prometheus::Registry registry;
  prometheus::Family<prometheus::Counter>& requests =
      prometheus::BuildCounter()
          .Name("quillow_http_requests_total")
          .Help("HTTP requests answered, by route and status code (0: ended before a reply)")
          .Register(registry);
  prometheus::Family<prometheus::Histogram>& durations =
      prometheus::BuildHistogram()
          .Name("quillow_http_request_duration_seconds")
          .Help("Time from the request's header block to the end of its reply, by route")
          .Register(registry);
  prometheus::Gauge& in_flight = prometheus::BuildGauge()
                                     .Name("quillow_http_requests_in_flight")
                                     .Help("Requests begun and not yet finished")
                                     .Register(registry)
                                     .Add({});
  prometheus::Family<prometheus::Counter>& rejected = prometheus::BuildCounter()
                                                          .Name("quillow_requests_rejected_total")
                                                          .Help("Requests refused, by reason")
                                                          .Register(registry);
  prometheus::Family<prometheus::Counter>& decoded =
      prometheus::BuildCounter()
          .Name("quillow_images_decoded_total")
          .Help("Images decoded from uploaded icons, by kind of entry")
          .Register(registry);
  // The reference stays valid as long as the family does, so both kinds exist at 0 from the start
  // and images_decoded() needs no lookup by label.
  prometheus::Counter& decoded_bitmaps = decoded.Add({{"kind", "bitmap"}});
  prometheus::Counter& decoded_pngs = decoded.Add({{"kind", "png"}});
  prometheus::Family<prometheus::Counter>& by_source =
      prometheus::BuildCounter()
          .Name("quillow_images_by_source_total")
          .Help("Images decoded from uploads, by the kind of file they came in")
          .Register(registry);

  Families() {
    // Every reason reads 0 from the start, so a rate over it is defined
    // before the first refusal.
    for (Rejection reason : kAllRejections) rejected.Add({{"reason", rejection_label(reason)}});
    for (std::string_view source : kImageSources) by_source.Add({{"source", std::string(source)}});
  }
};

Metrics::Metrics() : families(std::make_unique<Families>()) {}

// Defined here, where Families is complete: unique_ptr cannot delete an incomplete type.
Metrics::~Metrics() = default;

void Metrics::request_started() { families->in_flight.Increment(); }

void Metrics::request_finished(std::string_view route, unsigned status,
                               std::chrono::duration<double> elapsed) {
  families->in_flight.Decrement();
  const std::string route_label(route);
  // Add() returns the existing series when these labels were used before, so a second 200 on a
  // route raises the same counter. A request that ended without a reply is counted under code "0".
  families->requests.Add({{"route", route_label}, {"code", std::to_string(status)}}).Increment();
  // count() is in seconds, as the buckets are: 3 ms is observed as 0.003 and falls in the bucket
  // up to 0.005. The boundaries matter only when the route's histogram is first made.
  families->durations.Add({{"route", route_label}}, kDurationBuckets).Observe(elapsed.count());
}

void Metrics::request_rejected(Rejection reason) {
  families->rejected.Add({{"reason", rejection_label(reason)}}).Increment();
}

void Metrics::images_decoded(ImageKind kind, unsigned count) {
  (kind == ImageKind::Png ? families->decoded_pngs : families->decoded_bitmaps).Increment(count);
}

void Metrics::images_from_source(std::string_view source, unsigned count) {
  families->by_source.Add({{"source", std::string(source)}}).Increment(count);
}

void Metrics::watch_store(std::function<StoreFigures()> read_figures) {
  // render() reads this without a lock, so it must be set before another thread can call render().
  read_store = std::move(read_figures);
}

std::string Metrics::render() const {
  std::vector<prometheus::MetricFamily> collected = families->registry.Collect();
  // The store's figures are read now rather than pushed on every change: the
  // store keeps them anyway, so a request pays nothing for them.
  StoreFigures store = read_store ? read_store() : StoreFigures{};
  // The store's families are not in the registry, so their names must differ from those registered
  // above, or the text would hold one family twice.
  collected.push_back(single_value_family(
      "quillow_store_bytes", "Bytes the job store holds (encoded or still to encode)",
      prometheus::MetricType::Gauge, static_cast<double>(store.held_bytes)));
  collected.push_back(single_value_family("quillow_store_jobs", "Jobs in the job store",
                                          prometheus::MetricType::Gauge,
                                          static_cast<double>(store.jobs)));
  collected.push_back(single_value_family(
      "quillow_store_evictions_total", "Jobs evicted to make room for newer ones",
      prometheus::MetricType::Counter, static_cast<double>(store.evicted_jobs)));
  std::ostringstream text;
  prometheus::TextSerializer().Serialize(text, collected);
  return text.str();
}

}  // namespace quillow::service
