// Per-request cost of the two HTTP server libraries Debian ships (libmicrohttpd
// and cpp-httplib) against a raw socket exchange, measured with a client that
// reads like Quillow's: a fresh connection per request, one recv per status
// and header byte, then the body by Content-Length. Rounds are interleaved so
// every server sees the same machine state. Prints microseconds per request,
// the ratio to raw sockets and the response-header length the client reads
// byte by byte.
#include <arpa/inet.h>
#include <httplib.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Both reply bodies must outlive the servers and stay unchanged, because mhd_handler gives
// libmicrohttpd a pointer into them, not a copy.
const std::string kPngBody(1800, 'p');
const std::string kJsonBody(
    R"([{"jobid":"0123456789abcdef0123456789abcdef","icons":[{"index":"0","width":"16","height":"16","bit_depth":"32"}]}])");
const std::string kUploadBody(4200, 'u');

std::string download_request() {
  return "GET /png.php?i=0&j=0123456789abcdef0123456789abcdef HTTP/1.1\r\nHost: localhost\r\n"
         "User-Agent: Mozilla/5.0 (Windows NT 6.1; rv:28.0) Gecko/20100101 Firefox/28.0\r\n"
         "Accept: image/png,image/*;q=0.8,*/*;q=0.5\r\nAccept-Language: en-US,en;q=0.5\r\n"
         "Accept-Encoding: gzip, deflate\r\nReferer: http://localhost/\r\nConnection: "
         "keep-alive\r\n\r\n";
}

std::string upload_request() {
  // The length is taken from kUploadBody itself, 4200, so header and body stay in step. A larger
  // figure would leave RawServer waiting for bytes that never come.
  return "POST /cgi-bin/upload.pl HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
         std::to_string(kUploadBody.size()) +
         "\r\nContent-Type: multipart/form-data; boundary=x\r\nConnection: keep-alive\r\n\r\n" +
         kUploadBody;
}

struct Exchange {
  // Stays false until the whole stated body has arrived, so a refused connection, a reply cut
  // short and one without a length all count as failures. The status code plays no part.
  bool ok = false;
  std::size_t header_bytes = 0;
};

// The client side: as Quillow reads a reply.
Exchange exchange(std::uint16_t port, const std::string& request) {
  Exchange result;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return result;
  }
  std::size_t sent = 0;
  // A send may take only part of the request, so the loop carries on from the first unsent byte.
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the process.
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string head;
  char byte = 0;
  // Stops right after the blank line, so no body byte is taken here. The size test comes first
  // because size() - 4 would wrap round on a shorter string, and 4096 bounds a header that never
  // ends.
  while (head.size() < 4096 &&
         (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
    if (::recv(fd, &byte, 1, 0) != 1) break;
    head.push_back(byte);
  }
  std::size_t at = head.find("Content-Length: ");
  if (at != std::string::npos) {
    // 16 is the length of the text searched for, so "Content-Length: 1800" is parsed from the 1
    // and gives 1800.
    std::size_t length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
    std::string body(length, '\0');
    std::size_t got = 0;
    while (got < length) {
      ssize_t n = ::recv(fd, body.data() + got, length - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A stated length of 0 passes as well: the loop above does not run and 0 equals 0.
    result.ok = got == length;
  }
  result.header_bytes = head.size();
  ::close(fd);
  return result;
}

// Raw sockets: accept, read the header block and Content-Length body, write a
// minimal reply, close. The floor any library is measured against.
class RawServer {
 public:
  RawServer() {
    // Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one.
    // The thread starts last, when the listener is open and port is filled in.
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 128);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    worker = std::thread([this] { serve(); });
  }
  // The order matters: the flag is set first, then shutdown wakes an accept that is blocked, then
  // the join waits for serve to return. Closing the listener before the join could let its number
  // be reused while the thread still holds it.
  ~RawServer() {
    stopping = true;
    ::shutdown(listener, SHUT_RDWR);
    worker.join();
    ::close(listener);
  }
  std::uint16_t port = 0;

 private:
  void serve() {
    while (!stopping) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      std::string in;
      char buffer[8192];
      // The largest size_t means "length not known yet" and keeps the loop reading until the
      // header block is complete.
      std::size_t need = std::string::npos;
      // The request is read to its last byte before the reply, since closing a socket with unread
      // input can reset the connection and lose the reply on its way to the client.
      while (in.size() < need) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, static_cast<std::size_t>(n));
        std::size_t end = in.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
          std::size_t at = in.find("Content-Length: ");
          // Header block, its 4-byte end and the stated body: a blank line found at 150 with a
          // length of 4200 needs 4354 bytes, and a GET needs just 154. The test at < end keeps
          // text inside the body from passing for a header.
          need =
              end + 4 +
              (at != std::string::npos && at < end ? std::strtoul(in.c_str() + at + 16, nullptr, 10)
                                                   : 0);
        }
      }
      const std::string& body = in.rfind("POST", 0) == 0 ? kJsonBody : kPngBody;
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
      // The result can be ignored here because the client notices a short reply itself and counts
      // it as a failure.
      ssize_t ignored = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      (void)ignored;
      ::close(fd);
    }
  }
  int listener = -1;
  std::atomic<bool> stopping{false};
  std::thread worker;
};

// libmicrohttpd calls this several times for one request: first with *state null, then once per
// piece of upload data, and at last with an upload size of 0, which is when the reply is queued.
// The address of marker serves purely as a non-null sign that the first call is over.
MHD_Result mhd_handler(void*, MHD_Connection* connection, const char*, const char* method,
                       const char*, const char*, size_t* upload_size, void** state) {
  static int marker;
  if (*state == nullptr) {
    *state = &marker;
    return MHD_YES;
  }
  // Setting the size to 0 tells the library that the whole piece was consumed; otherwise it would
  // offer the same bytes again.
  if (*upload_size != 0) {
    *upload_size = 0;
    return MHD_YES;
  }
  const std::string& body = std::strcmp(method, "POST") == 0 ? kJsonBody : kPngBody;
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(response, "Content-Type", "image/png");
  MHD_Result queued = MHD_queue_response(connection, 200, response);
  // Drops this function's own reference. The queued connection holds another, so the response
  // lives until it has been sent.
  MHD_destroy_response(response);
  return queued;
}

class MhdServer {
 public:
  MhdServer() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address leaves the port at 0, so the kernel chooses it and the daemon is asked for it
    // afterwards. Four pool threads share the connections.
    daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_SUPPRESS_DATE_NO_CLOCK, 0,
        nullptr, nullptr, &mhd_handler, nullptr, MHD_OPTION_SOCK_ADDR, &addr,
        MHD_OPTION_THREAD_POOL_SIZE, 4u, MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
    port = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~MhdServer() { MHD_stop_daemon(daemon); }
  std::uint16_t port = 0;

 private:
  MHD_Daemon* daemon = nullptr;
};

class HttplibServer {
 public:
  HttplibServer() {
    server.Get("/png.php", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPngBody, "image/png");
    });
    server.Post("/cgi-bin/upload.pl", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kJsonBody, "image/png");
    });
    // Binding happens before the thread starts, so port is known to the constructor.
    // listen_after_bind blocks until stop is called and therefore needs a thread of its own.
    port = static_cast<std::uint16_t>(server.bind_to_any_port("127.0.0.1"));
    worker = std::thread([this] { server.listen_after_bind(); });
    // Waits up to 1000 sleeps of 1 ms, about a second, for the accept loop to be up, so that its
    // start is not part of the first exchange.
    for (int i = 0; i < 1000 && !server.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttplibServer() {
    server.stop();
    worker.join();
  }
  std::uint16_t port = 0;

 private:
  httplib::Server server;
  std::thread worker;
};

struct Candidate {
  const char* name;
  std::uint16_t port;
  double seconds = 0;
  std::size_t requests = 0;
  std::size_t failures = 0;
  std::size_t header_bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int per_round = 100;
  RawServer raw;
  MhdServer mhd;
  HttplibServer httplib_server;
  std::vector<Candidate> candidates = {
      {"raw sockets", raw.port}, {"libmicrohttpd", mhd.port}, {"cpp-httplib", httplib_server.port}};
  const std::string requests[] = {download_request(), upload_request()};
  // These first exchanges are neither timed nor counted.
  for (Candidate& candidate : candidates) exchange(candidate.port, requests[0]);  // warm up
  for (int round = 0; round < rounds; ++round) {
    for (Candidate& candidate : candidates) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < per_round; ++i) {
        // Even turns download and odd turns upload, so 100 requests are 50 of each. The default 20
        // rounds give 2000 requests per server.
        Exchange result = exchange(candidate.port, requests[i % 2]);
        if (!result.ok) ++candidate.failures;
        // Taken from downloads alone, so that the servers are compared on the same kind of reply.
        if (i % 2 == 0) candidate.header_bytes = result.header_bytes;
      }
      // The time covers the client's connect, its byte-by-byte reads and its close too, a cost
      // that is the same code for each server.
      candidate.seconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      candidate.requests += per_round;
    }
  }
  // Raw sockets must stay first in the list, as entry 0 is the base of each ratio and shows 1.00x
  // itself.
  double raw_us = candidates[0].seconds * 1e6 / static_cast<double>(candidates[0].requests);
  std::printf("%-14s %10s %8s %14s %9s\n", "server", "us/request", "ratio", "header bytes",
              "failures");
  for (const Candidate& candidate : candidates) {
    double us = candidate.seconds * 1e6 / static_cast<double>(candidate.requests);
    std::printf("%-14s %10.1f %7.2fx %14zu %9zu\n", candidate.name, us, us / raw_us,
                candidate.header_bytes, candidate.failures);
  }
  return 0;
}
