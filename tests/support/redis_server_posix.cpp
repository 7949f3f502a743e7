#include <signal.h>

#include <chrono>
#include <stdexcept>

#include "support/redis_server.h"
#include "support/test_sockets.h"

namespace quillow::testing {
namespace {

constexpr char kLoopback[] = "127.0.0.1";
constexpr int kPortAttempts = 5;

// A port the OS just handed out and nobody holds now. Another process may
// take it before Redis binds it; the caller then tries again.
std::uint16_t free_port() { return local_port(listen_tcp(kLoopback, 0)); }

}  // namespace

RedisServer::RedisServer(std::uint16_t port, std::vector<std::string> settings, std::string address)
    : extra_settings(std::move(settings)), bind_address(std::move(address)) {
  if (port != 0) {
    start_on(port);
    return;
  }
  for (int attempt = 1;; ++attempt) {
    try {
      start_on(free_port());
      return;
    } catch (const std::runtime_error&) {
      if (attempt == kPortAttempts) throw;
    }
  }
}

RedisServer::~RedisServer() { thaw(); }

std::string RedisServer::url() const {
  return "redis://" + bind_address + ":" + std::to_string(listening_port);
}

void RedisServer::start_on(std::uint16_t port) {
  std::vector<std::string> arguments = extra_settings;
  // The log goes to a file: a pipe nobody reads would stall Redis.
  for (std::string setting : std::initializer_list<std::string>{
           "--bind", bind_address, "--port", std::to_string(port), "--dir", dir.path().string(),
           "--logfile", (dir.path() / "redis.log").string(), "--save", "", "--appendonly", "no",
           "--daemonize", "no"}) {
    arguments.push_back(std::move(setting));
  }
  process.reset();
  process = std::make_unique<ServiceProcess>(kRedisServerExecutable, arguments);
  try {
    process->wait_until_accepting(bind_address, port);
  } catch (...) {
    process.reset();
    throw;
  }
  listening_port = port;
}

void RedisServer::stop() {
  thaw();
  if (process) process->stop_with(SIGKILL, std::chrono::seconds(5));
  process.reset();
}

void RedisServer::start() { start_on(listening_port); }

void RedisServer::freeze() {
  if (process && !frozen) ::kill(process->pid(), SIGSTOP);
  frozen = process != nullptr;
}

void RedisServer::thaw() {
  if (process && frozen) ::kill(process->pid(), SIGCONT);
  frozen = false;
}

}  // namespace quillow::testing
