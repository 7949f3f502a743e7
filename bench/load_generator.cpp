#include "load_generator.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "convert/conversion_reply.h"
#include "convert/download_request.h"
#include "http/content_decoding.h"
#include "http/service_client.h"
#include "support/icon_corpus.h"

namespace quillow::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

// One thread's figures, in microseconds. An upload answered 503 raises both counters, so
// turned_away is a part of errors and not an addition to it.
struct ClientTally {
  std::vector<double> latencies_us;
  std::vector<double> conversions_us;
  std::uint64_t errors = 0;
  std::uint64_t turned_away = 0;
};

std::unique_ptr<quillow::HttpResponse> timed_exchange(quillow::ServiceClient& client,
                                                      const std::string& request,
                                                      ClientTally& tally) {
  std::unique_ptr<quillow::HttpResponse> response;
  // The latency spans connecting, the exchange and the close. If a call throws, no latency is
  // recorded and the socket is left for run_client to close.
  auto started = SteadyClock::now();
  client.open_connection();
  client.send_request(request.data(), static_cast<std::int32_t>(request.size()), response);
  client.sock.close();
  tally.latencies_us.push_back(
      std::chrono::duration<double, std::micro>(SteadyClock::now() - started).count());
  return response;
}

// Upload, then every image, until the deadline; failures are counted, not fatal.
void run_client(const std::string& port, const std::vector<std::string>& uploads, unsigned seed,
                SteadyClock::time_point deadline, ClientTally& tally) {
  quillow::ServiceClient client("127.0.0.1", port);
  // Starting at seed makes the clients begin with different icons. The deadline is checked between
  // conversions only, so one already under way runs to its end.
  for (std::size_t n = seed; SteadyClock::now() < deadline; ++n) {
    try {
      const auto conversion_started = SteadyClock::now();
      auto reply = timed_exchange(client, uploads[n % uploads.size()], tally);
      if (reply->status_code == "503") ++tally.turned_away;
      // A 503 also lands here, after being counted above, and goes on to the common error count.
      if (reply->status_code != "200") throw "upload status";
      quillow::decode_content(*reply);  // nginx compresses the JSON, as the client asks
      std::string jobid;
      std::vector<quillow::IconEntry> entries;
      quillow::read_conversion_reply(reply->body_text(), jobid, entries);
      if (entries.empty()) throw "no images";
      for (const quillow::IconEntry& entry : entries) {
        auto image =
            timed_exchange(client, quillow::build_download_request(entry.index, jobid), tally);
        // The length is tested before the body is touched. A PNG signature is 8 bytes long with
        // 'P' as its second.
        if (image->status_code != "200" || image->body_length < 8 || image->body[1] != 'P')
          throw "download";
      }
      // Reached only when the upload and each download succeeded, so failed conversions do not
      // distort the percentiles.
      tally.conversions_us.push_back(
          std::chrono::duration<double, std::micro>(SteadyClock::now() - conversion_started)
              .count());
    } catch (const char*) {  // the client's own failures are texts too
      // A throw inside timed_exchange skips its own close, so the socket is closed here before the
      // next attempt opens a new one.
      client.sock.close();
      ++tally.errors;
    }
  }
}

}  // namespace

std::vector<std::string> corpus_uploads(std::uint32_t count) {
  std::vector<std::string> uploads;
  for (std::uint32_t index = 0; index < count; ++index) {
    CorpusIcon icon = corpus_icon(index);
    // Serves to build the request text; no connection is opened on it, so the port is a mere
    // filler.
    quillow::ServiceClient client("127.0.0.1", "0");
    client.input_path = "C:\\icons\\icon_" + std::to_string(index) + ".ico";
    std::string header_block, part_head, part_tail;
    client.build_upload_request(static_cast<std::uint32_t>(icon.bytes.size()), header_block,
                                part_head, part_tail);
    uploads.push_back(header_block + part_head + icon.bytes + part_tail);
  }
  return uploads;
}

LoadFigures run_load(const std::string& port, const std::vector<std::string>& uploads,
                     unsigned clients, double seconds) {
  // Sized in full before a thread starts, because the threads keep references to the elements and
  // growth would move them.
  std::vector<ClientTally> tallies(clients);
  std::vector<std::thread> threads;
  auto started = SteadyClock::now();
  auto deadline = started + std::chrono::duration_cast<SteadyClock::duration>(
                                std::chrono::duration<double>(seconds));
  for (unsigned c = 0; c < clients; ++c) {
    threads.emplace_back(run_client, port, std::cref(uploads), c * 7, deadline,
                         std::ref(tallies[c]));
  }
  for (std::thread& thread : threads) thread.join();
  // Measured after the joins, so the rate divides by the time really spent, including conversions
  // that ran past the deadline.
  double elapsed = std::chrono::duration<double>(SteadyClock::now() - started).count();
  std::vector<double> latencies;
  std::vector<double> conversions;
  LoadFigures figures;
  for (const ClientTally& tally : tallies) {
    latencies.insert(latencies.end(), tally.latencies_us.begin(), tally.latencies_us.end());
    conversions.insert(conversions.end(), tally.conversions_us.begin(), tally.conversions_us.end());
    figures.errors += tally.errors;
    figures.turned_away += tally.turned_away;
  }
  std::sort(conversions.begin(), conversions.end());
  figures.conversions = conversions.size();
  if (!conversions.empty()) {
    figures.conversion_p50_ms = conversions[conversions.size() / 2] / 1e3;
    // The index stays below the size for any non-empty list: 200 sorted values give index 198 here
    // and 100 for the median. Dividing by 1e3 turns microseconds into milliseconds.
    figures.conversion_p99_ms = conversions[conversions.size() * 99 / 100] / 1e3;
  }
  std::sort(latencies.begin(), latencies.end());
  figures.requests = latencies.size();
  if (!latencies.empty()) {
    figures.requests_per_second = static_cast<double>(latencies.size()) / elapsed;
    figures.p50_ms = latencies[latencies.size() / 2] / 1e3;
    figures.p99_ms = latencies[latencies.size() * 99 / 100] / 1e3;
  }
  return figures;
}

}  // namespace quillow::bench
