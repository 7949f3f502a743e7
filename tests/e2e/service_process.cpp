/*
 * Runs the service executable as a child process and holds the caller until a TCP connection to it
 * succeeds. The constructor spawns the child, then alternates between probing the port and
 * checking whether the child has already ended. The destructor signals the same pid and waits for
 * it with the polling wait the constructor uses for a child that came up too late.
 */
#include "service_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace quillow::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStartLimit{10};
constexpr std::chrono::seconds kStopLimit{5};
constexpr std::chrono::milliseconds kRetryPause{20};

// One probe: a connection that is opened and closed at once, without sending a byte. The service
// therefore sees an empty connection for a successful probe.
bool accepts_connections(const std::string& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
  ::close(fd);
  return connected;
}

// Polls instead of blocking, so the wait can be bounded; a successful waitpid also reaps the
// child. The status is tried before the deadline, so even a zero limit checks once.
bool wait_for_exit(pid_t child, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) != child) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(kRetryPause);
  }
  return true;
}

}  // namespace

bool service_is_built() { return std::strlen(QUILLOW_E2E_SERVICE) > 0; }

ServiceProcess::ServiceProcess(const std::string& address, std::uint16_t port) {
  std::string program = QUILLOW_E2E_SERVICE;
  std::string listen = address + ":" + std::to_string(port);
  std::string listen_flag = "--listen", quiet_flag = "--quiet";
  std::vector<char*> argv = {program.data(), listen_flag.data(), listen.data(), quiet_flag.data(),
                             nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int result =
      ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, so the text comes from result and not from errno.
  if (result != 0)
    throw std::runtime_error("cannot start the service: " + std::string(std::strerror(result)));

  const auto deadline = Clock::now() + kStartLimit;
  while (!accepts_connections(address, port)) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      throw std::runtime_error("the service ended at start on " + listen);
    }
    if (Clock::now() > deadline) {
      ::kill(child, SIGKILL);
      // A constructor that throws gets no destructor call, so the child is killed and reaped here.
      wait_for_exit(child, kStopLimit);
      throw std::runtime_error("the service did not come up on " + listen);
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

ServiceProcess::~ServiceProcess() {
  ::kill(child, SIGTERM);
  if (!wait_for_exit(child, kStopLimit)) {
    ::kill(child, SIGKILL);
    wait_for_exit(child, kStopLimit);
  }
}

}  // namespace quillow::testing
