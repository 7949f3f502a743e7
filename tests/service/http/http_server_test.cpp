/*
 * Drives a running HTTP server over loopback sockets and checks what comes back: reply heads,
 * status codes, decoded images, log lines and cut connections. Most tests adjust ServerOptions,
 * start a RunningService, send raw request text and read the raw reply; the job id in an upload's
 * reply is what later downloads ask for. The limit tests hold connections open to use up a budget
 * or a slot, and poll where the server's counts change on its own threads. The log tests let the
 * service go out of scope before they read the file.
 */
#include "service/http/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "service/codec/icon_decoder.h"
#include "service/codec/png_encoder.h"
#include "support/service_fixture.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;
using service::ServerOptions;

TEST(HttpServer, UploadAnswersWithTheExactShapeAndOnlyTwoHeaderLines) {
  RunningService service;
  RawResponse reply = http_exchange(service.port(), upload_request(gradient_icon({16, 48})));
  ASSERT_TRUE(reply.complete);
  // The client reads every header byte with its own recv: nothing but these.
  EXPECT_EQ(reply.head, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(reply.body.size()) + "\r\n\r\n");
  // The pattern fixes the order of the keys, the lack of spaces and the numbers written as
  // strings. The job id is 32 lower-case hex digits.
  const std::regex shape(R"(\[\{"jobid":"[0-9a-f]{32}","icons":\[)"
                         R"(\{"index":"0","width":"16","height":"16","bit_depth":"32"\},)"
                         R"(\{"index":"1","width":"48","height":"48","bit_depth":"32"\}\]\}\])");
  EXPECT_TRUE(std::regex_match(reply.body, shape)) << reply.body;
}

TEST(HttpServer, DownloadsServeEveryImageAnyNumberOfTimes) {
  RunningService service;
  // Entry 1 is a PNG entry: served as its own bytes. Entry 2 is no image and
  // is left out, so the indices keep their directory positions.
  const std::vector<std::uint8_t> png_pixels = gradient_rgba(20, 20);
  // Kept for a comparison byte by byte later on: an image decoded and encoded again could hold the
  // same pixels in other bytes.
  const std::string png_entry = service::encode_png_rgba(png_pixels.data(), 20, 20);
  IcoEntry png_in_icon;
  png_in_icon.bytes = png_entry;
  png_in_icon.width = png_in_icon.height = 20;
  IcoEntry no_image;
  no_image.bytes = "not an image";
  std::vector<IcoEntry> entries = {entry_for(bitmap_from_rgba(16, 16, gradient_rgba(16, 16))),
                                   png_in_icon, no_image,
                                   entry_for(bitmap_from_rgba(64, 64, gradient_rgba(64, 64)))};
  RawResponse upload = http_exchange(service.port(), upload_request(icon_file_bytes(entries)));
  ASSERT_EQ(upload.status(), 200);
  const std::string job_id = job_id_of(upload.body);
  EXPECT_NE(upload.body.find(R"("index":"3","width":"64")"), std::string::npos) << upload.body;
  EXPECT_EQ(upload.body.find(R"("index":"2")"), std::string::npos) << upload.body;

  // The second round shows that a download does not use up the job's images.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Entries 0 and 3 are bitmaps that the server has to turn into PNG, so their pixels are
    // compared after decoding.
    for (auto [index, side] : {std::pair{"0", 16u}, {"3", 64u}}) {
      RawResponse image =
          http_exchange(service.port(), get_request(download_target(job_id, index)));
      ASSERT_EQ(image.status(), 200) << index;
      EXPECT_EQ(image.head, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                std::to_string(image.body.size()) + "\r\n\r\n");
      std::optional<RgbaImage> decoded = decode_png(image.body);
      ASSERT_TRUE(decoded.has_value()) << index;
      EXPECT_TRUE(png_chunks_intact(image.body)) << index;
      EXPECT_EQ(decoded->width, side);
      EXPECT_EQ(decoded->rgba, gradient_rgba(side, side));
    }
    EXPECT_EQ(http_exchange(service.port(), get_request(download_target(job_id, "1"))).body,
              png_entry);
    EXPECT_EQ(http_exchange(service.port(), get_request(download_target(job_id, "2"))).status(),
              404);
  }
}

// Content that is no icon is not an error: the upload still gets 200 and a job id, with an empty
// icon list.
TEST(HttpServer, AFileThatIsNoIconGetsAJobWithNoImages) {
  RunningService service;
  RawResponse reply = http_exchange(service.port(), upload_request("GIF89a, not an icon"));
  ASSERT_EQ(reply.status(), 200);
  EXPECT_TRUE(
      std::regex_match(reply.body, std::regex(R"(\[\{"jobid":"[0-9a-f]{32}","icons":\[\]\}\])")))
      << reply.body;
}

// Content-Length is taken from the body, so the cases that need an untrue length write out their
// request by hand.
std::string post(const std::string& path, const std::string& content_type,
                 const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body is rounded up to whole chunks of 64 KiB (10000 in hex): 2 MiB + 1 byte becomes 33
// chunks, 2,162,688 bytes. The payload holds no boundary line, so a 413 for it, and not a 400,
// shows that the size was what counted.
std::string chunked_upload(std::size_t total_bytes) {
  std::string request =
      "POST /cgi-bin/upload.pl HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n"
      "Content-Type: multipart/form-data; boundary=B\r\n\r\n";
  const std::string chunk(64 * 1024, 'x');
  for (std::size_t sent = 0; sent < total_bytes; sent += chunk.size())
    request += "10000\r\n" + chunk + "\r\n";
  return request + "0\r\n\r\n";
}

// One raw request and the status it must get; the name only labels a failure.
struct StatusCase {
  const char* name;
  std::string request;
  int status;
};

TEST(HttpServer, BadRequestsGetHttpErrorsAndTheServiceStaysUp) {
  RunningService service;
  // This job has a single image, so index 1 is the first one past its end while the id itself is
  // valid.
  const std::string job_id =
      job_id_of(http_exchange(service.port(), upload_request(gradient_icon({16}))).body);
  const std::string form = "multipart/form-data; boundary=B";
  // Two of the 413 rows send headers only: 33554433 is one byte more than 32 MiB, and the other
  // length does not fit in 64 bits. With no body following, the refusal has to come from the
  // stated length alone. The index that overflows must give a 404 and not wrap round to the image
  // that exists.
  const StatusCase cases[] = {
      {"upload_with_get", get_request("/cgi-bin/upload.pl"), 405},
      {"healthz_with_post", post("/healthz", "text/plain", "x"), 405},
      {"download_with_delete", "DELETE /png.php?i=0&j=" + job_id + " HTTP/1.1\r\nHost: x\r\n\r\n",
       405},
      {"unknown_path", get_request("/index.html"), 404},
      {"not_multipart", post("/cgi-bin/upload.pl", "image/x-icon", gradient_icon({16})), 400},
      {"multipart_without_boundary", post("/cgi-bin/upload.pl", "multipart/form-data", "--B\r\n"),
       400},
      {"no_files_field",
       post("/cgi-bin/upload.pl", form,
            "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n--B--\r\n"),
       400},
      {"multipart_never_closed",
       post("/cgi-bin/upload.pl", form,
            "--B\r\nContent-Disposition: form-data; name=\"files[]\"\r\n\r\nx"),
       400},
      {"declared_over_the_largest_program",
       "POST /cgi-bin/upload.pl HTTP/1.1\r\nHost: x\r\nContent-Type: " + form +
           "\r\nContent-Length: 33554433\r\n\r\n",
       413},
      {"absurd_content_length",
       "POST /cgi-bin/upload.pl HTTP/1.1\r\nHost: x\r\nContent-Length: "
       "99999999999999999999999999\r\n\r\n",
       413},
      {"chunked_over_two_mebibytes", chunked_upload(2 * 1024 * 1024 + 1), 413},
      {"download_unknown_job", get_request(download_target(std::string(32, 'a'), "0")), 404},
      {"download_job_id_not_hex", get_request(download_target("../../etc/passwd", "0")), 404},
      {"download_upper_case_job_id", get_request(download_target(std::string(32, 'A'), "0")), 404},
      {"download_index_past_the_images", get_request(download_target(job_id, "1")), 404},
      {"download_index_not_a_number", get_request(download_target(job_id, "-1")), 404},
      {"download_without_index", get_request("/png.php?j=" + job_id), 404},
      {"download_index_overflows", get_request(download_target(job_id, "99999999999999999999")),
       404},
  };
  for (const StatusCase& row : cases) {
    SCOPED_TRACE(row.name);
    RawResponse reply = http_exchange(service.port(), row.request);
    EXPECT_EQ(reply.status(), row.status) << reply.head;
  }
  // A 405 also has to tell the client which method the route does take.
  EXPECT_NE(http_exchange(service.port(), get_request("/cgi-bin/upload.pl"))
                .head.find("\r\nAllow: POST\r\n"),
            std::string::npos);
  // The same server has been through every bad request above and must still answer.
  RawResponse health = http_exchange(service.port(), get_request("/healthz"));
  EXPECT_EQ(health.status(), 200);
  EXPECT_EQ(health.body, "ok");
}

// The silent client stops inside its header block, the trickling one after a complete header, so
// the two stall the server at different stages. The health check before each trickle shows that
// neither of them occupies the only worker.
TEST(HttpServer, SilentAndTricklingClientsAreCutOffWhileOthersAreServed) {
  ServerOptions options = loopback_options();
  options.threads = 1;  // one worker: a held worker would starve the health check
  options.idle_timeout = 1s;
  options.request_timeout = 2s;
  RunningService service(options);

  TestConnection silent(service.port(), 5s);
  ASSERT_TRUE(
      silent.send_text("POST /cgi-bin/upload.pl HTTP/1.1\r\nHost: x\r\n"));  // and then nothing

  TestConnection trickling(service.port(), 5s);
  ASSERT_TRUE(
      trickling.send_text("POST /cgi-bin/upload.pl HTTP/1.1\r\nHost: x\r\nContent-Type: "
                          "multipart/form-data; boundary=B\r\n"
                          "Content-Length: 100000\r\n\r\n"));
  // 10 bytes every 200 ms: never idle for 1 s, and the body would take
  // half an hour to arrive, so only the 2 s request deadline can cut it
  // within the rounds' bound.
  bool trickle_refused = false;
  // The 40 rounds of 200 ms last at least 8 s, well past the 2 s deadline, and send at most 400 of
  // the 100000 bytes, so the request cannot complete by itself.
  for (int i = 0; i < 40 && !trickle_refused; ++i) {
    EXPECT_EQ(http_exchange(service.port(), get_request("/healthz")).status(), 200);
    std::this_thread::sleep_for(200ms);
    trickle_refused = !trickling.send_text(std::string(10, 'x'));
  }
  // A send can still succeed after the peer has closed, so when no send has failed the connection
  // itself is asked.
  if (!trickle_refused) trickle_refused = trickling.closed_by_peer();
  EXPECT_TRUE(trickle_refused);
  EXPECT_TRUE(silent.closed_by_peer());
}

// Stops short of the blank line, so that each test adds its own Content-Length and as much of the
// body as it likes.
const std::string kUploadHeader =
    "POST /cgi-bin/upload.pl HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
    "boundary=B\r\n";

// The line ends on both sides make this match a whole header line: a value of 10 would not pass
// for 1.
bool says_retry_after(const RawResponse& reply) {
  return reply.head.find("\r\nRetry-After: 1\r\n") != std::string::npos;
}

// Waits until the server holds at least `bytes` of request bodies.
bool holds_at_least(const RunningService& service, std::size_t bytes) {
  // 250 looks 20 ms apart, about 5 s in all. Running out gives false, which stops the calling test
  // through its ASSERT_TRUE.
  for (int attempt = 0; attempt < 250; ++attempt) {
    if (service.server.held_upload_bytes() >= bytes) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

RawResponse small_upload(std::uint16_t port, const std::string& from_address = {}) {
  return http_exchange(port, upload_request(gradient_icon({16})), from_address);
}

TEST(HttpServer, UploadsBeyondTheSharedBufferBudgetAreRefused) {
  ServerOptions options = loopback_options();
  options.max_buffered_upload_bytes = 64 * 1024;
  RunningService service(options);
  {
    TestConnection holder(service.port());
    // What an upload states costs nothing until its bytes come.
    ASSERT_TRUE(
        holder.send_text(kUploadHeader + "Content-Length: 65500\r\n\r\n" + std::string(1000, 'x')));
    ASSERT_TRUE(holds_at_least(service, 1000));
    EXPECT_LT(service.server.held_upload_bytes(), 2000u);
    EXPECT_EQ(small_upload(service.port()).status(), 200);
    // The small upload gives its bytes back when the library has finished
    // with it, which may be just after its reply has arrived.
    for (int attempt = 0; attempt < 250 && service.server.held_upload_bytes() >= 2000u; ++attempt)
      std::this_thread::sleep_for(20ms);
    // Now 65000 of the 65500 promised bytes are in, so the upload stays unfinished and keeps them
    // held. That leaves 536 of the budget's 65536 bytes, less than the 1024 that the pixels of a
    // 16 by 16 icon take at 32 bits.
    ASSERT_TRUE(holder.send_text(std::string(64000, 'x')));
    ASSERT_TRUE(holds_at_least(service, 65000));
    RawResponse refused = small_upload(service.port());
    EXPECT_EQ(refused.status(), 503);
    EXPECT_TRUE(says_retry_after(refused)) << refused.head;
  }
  // Its budget comes back when the holder goes away.
  for (int attempt = 0; attempt < 250 && service.server.held_upload_bytes() != 0; ++attempt)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(small_upload(service.port()).status(), 200);
}

TEST(HttpServer, OneAddressHoldsOnlyItsShareOfTheUploadBudget) {
  ServerOptions options = loopback_options();
  options.max_request_bytes = 64 * 1024;
  options.max_buffered_upload_bytes = 4 * options.max_request_bytes;  // a share is one request
  RunningService service(options);
  TestConnection holder(service.port(), 5s, "127.0.0.2");
  ASSERT_TRUE(
      holder.send_text(kUploadHeader + "Content-Length: 65500\r\n\r\n" + std::string(65000, 'x')));
  ASSERT_TRUE(holds_at_least(service, 65000));
  // Over 190,000 bytes of the 256 KiB budget are still free, so this refusal comes from the
  // address's own share, where 65000 of 65536 bytes are taken. The same upload from the other
  // address goes through.
  RawResponse refused = small_upload(service.port(), "127.0.0.2");
  EXPECT_EQ(refused.status(), 503);
  EXPECT_TRUE(says_retry_after(refused)) << refused.head;
  EXPECT_EQ(small_upload(service.port(), "127.0.0.1").status(), 200);
}

TEST(HttpServer, AProgramMayBeLargerThanAnIconWithTheDefaultBudgets) {
  RunningService service;
  // A 15 MB library: the sample one with bytes after its sections, as
  // installers and signed programs carry them.
  std::string program = TempDir::read_file(std::filesystem::path(__FILE__).parent_path() /
                                           "../../../examples/programs/sample-icons-32.dll");
  // Only the end of the file grows; the headers and sections in front stay as they were.
  program.resize(15'000'000, '\x5A');
  RawResponse converted = http_exchange(service.port(), upload_request(program));
  ASSERT_EQ(converted.status(), 200) << converted.head;
  // A named group in the reply shows that the resources were really read, not just that the size
  // was let through.
  EXPECT_NE(converted.body.find(R"("group":"cursor POINTER")"), std::string::npos);
  // The same bytes as anything else are held to the icon cap.
  program[0] = 'N';
  // A DLL starts with the letters MZ. With an N in front, the same 15,000,000 bytes no longer
  // count as a program.
  EXPECT_EQ(http_exchange(service.port(), upload_request(program)).status(), 413);
}

TEST(HttpServer, AHeaderBlockMustBeInSoonAfterItsFirstByte) {
  ServerOptions options = loopback_options();
  options.header_timeout = 1s;  // the idle time-out stays at 10 s
  RunningService service(options);

  // Quiet before its first byte and between requests: only idle time counts there.
  TestConnection patient(service.port(), 5s);
  // Longer than the 1 s header limit but far below the idle one: a header clock that started at
  // the accept would cut this connection.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(patient.send_text(get_request("/healthz")));
  EXPECT_EQ(read_response(patient).status(), 200);
  // The same pause after a reply: the clock has to stop when a header block is complete and wait
  // for the next request's first byte.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(patient.send_text(get_request("/healthz")));
  EXPECT_EQ(read_response(patient).status(), 200);

  // A byte every 100 ms is never idle, but its header block never ends.
  TestConnection trickling(service.port(), 5s);
  const auto first_byte = std::chrono::steady_clock::now();
  bool cut = false;
  for (int i = 0; i < 50 && !cut; ++i) {
    // The first round sends a whole request line; each X after it lengthens a header line that
    // never gets its line end.
    cut = !trickling.send_text(i == 0 ? "GET /healthz HTTP/1.1\r\n" : "X");
    std::this_thread::sleep_for(100ms);
  }
  if (!cut) cut = trickling.closed_by_peer();
  const auto held = std::chrono::steady_clock::now() - first_byte;
  EXPECT_TRUE(cut);
  // The limit is 1 s, with 100 ms of slack below it. The upper bound stays far under the 10 s idle
  // time-out, so a cut by that one could not pass for this.
  EXPECT_GE(held, 900ms);
  EXPECT_LE(held, 3s);
  // Exactly one: the patient connection, quiet for longer than the limit twice, was not counted.
  EXPECT_EQ(service.server.late_header_cuts(), 1u);
}

TEST(HttpServer, OneAddressHoldsAtMostItsConnections) {
  ServerOptions options = loopback_options();
  options.max_connections_per_address = 3;
  RunningService service(options);
  // Owned through pointers, so that dropping one element closes that connection and leaves the
  // others open.
  std::vector<std::unique_ptr<TestConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<TestConnection>(service.port(), 5s, "127.0.0.2"));
    // A whole request answered: the server has taken and counted this
    // connection before the next one arrives, whichever thread accepts it.
    ASSERT_TRUE(held.back()->send_text("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The first 12 bytes prove that the reply has come. The connection stays open after it and
    // keeps its slot.
    ASSERT_EQ(held.back()->receive_bytes(12), "HTTP/1.1 200");
  }
  TestConnection one_too_many(service.port(), 5s, "127.0.0.2");
  // The kernel may complete the connection before the server looks at its address, so the test
  // expects a close, not a failed connect.
  EXPECT_TRUE(one_too_many.closed_by_peer());
  EXPECT_EQ(http_exchange(service.port(), get_request("/healthz"), "127.0.0.1").status(), 200);
  // A slot that is given back can be taken again.
  held.pop_back();
  RawResponse again;
  // The server notices the closed connection in its own time, so a refused attempt is repeated, up
  // to 100 times with 20 ms between.
  for (int attempt = 0; attempt < 100 && again.status() != 200; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(20ms);
    again = http_exchange(service.port(), get_request("/healthz"), "127.0.0.2");
  }
  EXPECT_EQ(again.status(), 200);
}

TEST(HttpServer, ConcurrentClientsAllGetTheirOwnImages) {
  ServerOptions options = loopback_options();
  // Room for all 16 uploads of this one address at once (a quarter of the places).
  options.upload_queue = 64;
  RunningService service(options);
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&, c] {
      for (int round = 0; round < 5; ++round) {
        // Sides run from 16 to 72 in steps of 8: client 3 in round 2 gets 17 % 8 = 1, so 24.
        // Clients next to each other differ in every round, so an image handed to the wrong one
        // shows.
        const std::uint32_t side = 16 + static_cast<std::uint32_t>((c * 5 + round) % 8) * 8;
        RawResponse upload = http_exchange(service.port(), upload_request(gradient_icon({side})));
        RawResponse image = http_exchange(
            service.port(), get_request(download_target(job_id_of(upload.body), "0")));
        std::optional<RgbaImage> decoded = decode_png(image.body);
        // A refused upload or download is counted here too, as its body does not decode to the
        // expected pixels.
        if (!decoded || decoded->rgba != gradient_rgba(side, side)) ++failures;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(HttpServer, BehindAProxyTheOneAddressQueuesTheUploadsOfAllItsClients) {
  ServerOptions options = loopback_options();
  options.threads = 1;
  options.max_connections_per_address = 0;  // as behind nginx, which limits per client
  RunningService service(options);
  // One worker and its queue hold all of them; with the limits on, the five
  // places there would turn most away.
  constexpr int kClients = 16;
  // Two large images keep the one worker busy longer than the small icon of other tests, so that
  // uploads pile up behind it.
  const std::string upload = upload_request(gradient_icon({256, 128}));
  std::latch ready(kClients);
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      // Every client waits here for the last one, so the uploads arrive together and not one by
      // one as the threads start.
      ready.arrive_and_wait();
      if (http_exchange(service.port(), upload).status() != 200) ++refused;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(refused.load(), 0);
}

// Everything written to `file` so far (a test's log, at most 64 KiB).
std::string whole_file(std::FILE* file) {
  // The stream was last written to, and C asks for a reposition between writing and reading; this
  // one also goes back to the first line.
  std::rewind(file);
  std::string text(64 * 1024, '\0');
  // Cut to what was read, as leftover NUL bytes would fail the patterns that must match the whole
  // text.
  text.resize(std::fread(text.data(), 1, text.size(), file));
  return text;
}

TEST(HttpServer, LogsOneLinePerRequestWithoutTheJobId) {
  // Declared before the service, so the file outlives the server that writes to it. A file from
  // tmpfile is removed when it is closed.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(std::tmpfile(), &std::fclose);
  ASSERT_NE(log, nullptr);
  ServerOptions options = loopback_options();
  options.threads = 1;  // requests complete, and are logged, in the order sent
  options.quiet = false;
  options.log = log.get();
  std::string job_id;
  {
    RunningService service(options);
    job_id = job_id_of(http_exchange(service.port(), upload_request(gradient_icon({16}))).body);
    http_exchange(service.port(), get_request(download_target(job_id, "0")));
    // The raw escape byte gets the request refused, and the log must spell it out as \x1b, so that
    // a terminal showing the log does not act on it.
    http_exchange(service.port(), get_request("/no\x1b[31mpe"));
  }  // stopped: every request is complete and logged
  const std::string text = whole_file(log.get());
  const std::regex lines(R"(POST /cgi-bin/upload\.pl 200 \d+ \d+\.\dms\n)"
                         R"(GET /png\.php 200 \d+ \d+\.\dms\n)"
                         R"(GET /no\\x1b\[31mpe 400 \d+ \d+\.\dms refused: malformed\n)");
  // The match covers the whole text, so an extra line or a query string left after a path fails
  // it.
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
  EXPECT_EQ(text.find(job_id), std::string::npos);
}

// Quiet drops the lines of served requests but never a refusal's.
TEST(HttpServer, QuietLogStillHoldsRefusals) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(std::tmpfile(), &std::fclose);
  ASSERT_NE(log, nullptr);
  // These options are quiet as they come; the tests that want a line for each request switch that
  // off.
  ServerOptions options = loopback_options();
  options.log = log.get();
  {
    RunningService service(options);
    EXPECT_EQ(http_exchange(service.port(), upload_request(gradient_icon({16}))).status(), 200);
    EXPECT_EQ(http_exchange(service.port(), get_request("/nope?j=1")).status(), 404);
  }
  const std::string text = whole_file(log.get());
  // The upload before it must have left nothing, and the path is logged without its ?j=1.
  EXPECT_TRUE(
      std::regex_match(text, std::regex(R"(GET /nope 404 10 \d+\.\dms refused: unknown_path\n)")))
      << text;
}

// One JSON object per line with the fields an operator filters on; hostile
// bytes in the request line still leave valid JSON.
TEST(HttpServer, JsonLogHoldsOneObjectPerRequestWithoutTheJobIdOrQuery) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(std::tmpfile(), &std::fclose);
  ASSERT_NE(log, nullptr);
  ServerOptions options = loopback_options();
  // One worker again, so that the lines below can be picked by position.
  options.threads = 1;
  options.quiet = false;
  options.log = log.get();
  options.log_format = service::LogFormat::Json;
  std::string job_id;
  {
    RunningService service(options);
    job_id = job_id_of(http_exchange(service.port(), upload_request(gradient_icon({16}))).body);
    http_exchange(service.port(), get_request(download_target(job_id, "0")));
    // A quote that JSON must escape, a byte that is not valid UTF-8 and a control byte, followed
    // by a query that must not reach the log.
    http_exchange(service.port(), get_request("/\"q\xff\x01?secret=1"));
  }
  const std::string text = whole_file(log.get());
  EXPECT_EQ(text.find(job_id), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);

  std::vector<nlohmann::json> lines;
  std::istringstream stream(text);
  // The parser throws on a line that is not valid JSON, bad UTF-8 included, and that fails the
  // test.
  for (std::string line; std::getline(stream, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 3u) << text;
  const nlohmann::json& download = lines[1];
  EXPECT_EQ(download.at("method"), "GET");
  EXPECT_EQ(download.at("route"), "/png.php");
  EXPECT_EQ(download.at("status"), 200);
  EXPECT_GT(download.at("bytes").get<int>(), 0);
  EXPECT_TRUE(download.at("milliseconds").is_number());
  EXPECT_EQ(download.at("remote_address"), "127.0.0.1");
  EXPECT_EQ(download.at("level"), "info");
  EXPECT_TRUE(std::regex_match(download.at("time").get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  // After parsing, the quote is itself again, while the two bad bytes have become plain text: a
  // backslash, an x and two hex digits.
  EXPECT_EQ(lines[2].at("route"), "/\"q\\xff\\x01");
  EXPECT_EQ(lines[2].at("refused"), "malformed");  // a control byte in the target
  EXPECT_EQ(lines[2].at("level"), "warning");
}

TEST(HttpServer, StopClosesTheListeningSocket) {
  std::uint16_t port = 0;
  {
    RunningService service;
    port = service.port();
    EXPECT_EQ(http_exchange(port, get_request("/healthz")).status(), 200);
    // Called while the service object still exists, so it is this call and not the destructor that
    // must free the port.
    service.server.stop();
    EXPECT_FALSE(TestConnection(port, 1s).connected());
  }
}

TEST(HttpServer, StartFailsWithAReasonWhenThePortIsTaken) {
  RunningService first;
  ServerOptions options = loopback_options();
  // The first server is listening on this port, so the second one's bind is bound to fail.
  options.port = first.port();
  service::Metrics metrics;
  service::RouteTable routes;
  service::HttpServer second(options, routes, metrics);
  std::string error;
  int bind_errno = 0;
  EXPECT_FALSE(second.start(error, bind_errno));
  // The error number comes back apart from the message, so a caller can tell a taken port from
  // other failures without reading text.
  EXPECT_EQ(bind_errno, EADDRINUSE);
  EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace quillow::testing
