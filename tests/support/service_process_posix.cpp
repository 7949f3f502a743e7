/*
 * Runs an executable as a child with its standard output on a pipe, and tracks it until it has
 * been reaped. The constructor prepares everything that allocates before the fork, then learns
 * through a second pipe whether the exec worked. The waiting methods poll against a steady-clock
 * deadline. stop_with is the one place that reaps a started child, and it sets child to -1, which
 * the destructor and later calls rely on.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "platform/socket.h"
#include "support/service_process.h"

extern char** environ;

namespace quillow::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStopLimit{5};
constexpr std::chrono::milliseconds kRetryPause{20};
constexpr int kPassedDescriptor = 3;  // SD_LISTEN_FDS_START
constexpr std::string_view kListenPid = "LISTEN_PID=";
constexpr std::size_t kPidDigits = 20;  // room for any pid_t, and the end

// Async-signal-safe: for the child between fork and exec.
void write_decimal(char* into, pid_t value) {
  // Digits come out lowest first and are then reversed: 407 is collected as 7, 0, 4. The loop
  // stops at 19 digits, which leaves room for the terminator.
  char reversed[kPidDigits];
  std::size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < kPidDigits - 1);
  for (std::size_t i = 0; i < count; ++i) into[i] = reversed[count - 1 - i];
  into[count] = '\0';
}

bool accepts_connections(const std::string& address, std::uint16_t port) {
  Socket probe = open_tcp_socket();
  return probe.is_open() && connect_ipv4(probe, address, port);
}

}  // namespace

ServiceProcess::ServiceProcess(const std::string& executable, std::vector<std::string> arguments)
    : ServiceProcess(executable, std::move(arguments), -1) {}

ServiceProcess::ServiceProcess(const std::string& executable, std::vector<std::string> arguments,
                               int listener) {
  int pipe_ends[2];
  // Close-on-exec keeps both ends out of the executed program; the copy that dup2 makes on
  // standard output lacks the flag and survives.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  arguments.insert(arguments.begin(), executable);
  std::vector<char*> argv;
  // argv points into these strings, so arguments must not change from here to the exec.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The environment, without what another socket activation left in it; a
  // passed socket's LISTEN_PID gets its digits in the child, which alone
  // knows its pid, written into room made here.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("LISTEN_")) environment.emplace_back(*entry);
  }
  if (listener >= 0) {
    environment.emplace_back("LISTEN_FDS=1");
    // The zero bytes reserve space inside the string. The exec reads the entry up to its first
    // zero, so digits written there need no allocation.
    environment.emplace_back(std::string(kListenPid) + std::string(kPidDigits, '\0'));
  }
  std::vector<char*> envp;
  // Pointers are taken only once the list is complete, as growing it could move the strings.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* pid_digits = listener >= 0 ? environment.back().data() + kListenPid.size() : nullptr;

  // The child reports a failed exec through this pipe, which its exec closes.
  int exec_errors[2];
  if (::pipe2(exec_errors, O_CLOEXEC) != 0) {
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    throw std::runtime_error("pipe2 failed");
  }
  // Read before the fork, so that the child has a value to compare with.
  const pid_t parent = ::getpid();
  child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls until the exec.
#ifdef __linux__
    // A test that crashes must not leave its servers running: they would
    // hold their ports and, through inherited descriptors, the pipes and
    // locks of whatever runs the test.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid reveals that.
    if (::getppid() != parent) ::_exit(127);
#endif
    const int nothing = ::open("/dev/null", O_RDONLY);
    // Standard input reads as empty at once, so the child cannot wait on or consume the test's own
    // input.
    if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 ||
        ::dup2(pipe_ends[1], STDOUT_FILENO) < 0) {
      ::_exit(127);
    }
    if (listener >= 0) {
      // dup2 onto itself would keep the close-on-exec flag.
      if (listener == kPassedDescriptor ? ::fcntl(listener, F_SETFD, 0) != 0
                                        : ::dup2(listener, kPassedDescriptor) < 0) {
        ::_exit(127);
      }
      write_decimal(pid_digits, ::getpid());
    }
#ifdef __linux__
    ::close_range(listener >= 0 ? kPassedDescriptor + 1 : 3, ~0u, CLOSE_RANGE_CLOEXEC);
#endif
    ::execve(argv[0], argv.data(), envp.data());
    // Saved first, because write may change errno.
    const int error = errno;
    (void)!::write(exec_errors[1], &error, sizeof error);
    ::_exit(127);
  }
  // Saved before the closes below, which may overwrite it.
  const int fork_error = errno;
  ::close(pipe_ends[1]);
  ::close(exec_errors[1]);
  output = pipe_ends[0];
  int exec_error = 0;
  // Blocks until the exec closes the child's end, giving 0 bytes, or an error number arrives. The
  // parent must have closed its own write end by now, or a successful exec would never end this
  // read.
  const bool exec_failed = child > 0 && ::read(exec_errors[0], &exec_error, sizeof exec_error) ==
                                            static_cast<ssize_t>(sizeof exec_error);
  ::close(exec_errors[0]);
  if (child < 0 || exec_failed) {
    // The destructor does not run when construction throws, so the failed child is reaped and the
    // pipe closed here.
    if (child > 0) ::waitpid(child, nullptr, 0);
    child = -1;
    ::close(output);
    output = -1;
    throw std::runtime_error("cannot start " + executable + ": " +
                             std::strerror(exec_failed ? exec_error : fork_error));
  }
}

ServiceProcess::~ServiceProcess() {
  // A negative result means the child outlived SIGTERM, so SIGKILL follows; together the two waits
  // last about ten seconds at most.
  if (child > 0 && stop_with(SIGTERM, kStopLimit) < 0) stop_with(SIGKILL, kStopLimit);
  if (output >= 0) ::close(output);
}

void ServiceProcess::wait_until_accepting(const std::string& address, std::uint16_t port,
                                          std::chrono::milliseconds limit) {
  const std::string where = address + ":" + std::to_string(port);
  const auto deadline = Clock::now() + limit;
  while (!accepts_connections(address, port)) {
    // Signal 0 with no wait just asks whether the child has ended, so an early exit is reported
    // without using up the limit.
    if (stop_with(0, std::chrono::milliseconds(0)) >= 0)
      throw std::runtime_error("the service ended at start on " + where);
    if (Clock::now() > deadline)
      throw std::runtime_error("the service did not come up on " + where);
    std::this_thread::sleep_for(kRetryPause);
  }
}

std::string ServiceProcess::first_line(std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = Clock::now() + limit;
  while (!line.ends_with('\n') && Clock::now() < deadline) {
    pollfd ready{output, POLLIN, 0};
    // Slices of 50 ms let the loop check its deadline again; an interrupted poll is retried too.
    if (::poll(&ready, 1, 50) <= 0) continue;
    char byte = 0;
    // One byte at a time leaves the following lines in the pipe. At end of output read returns 0,
    // and the partial line is returned.
    if (::read(output, &byte, 1) != 1) break;
    line.push_back(byte);
  }
  return line;
}

std::uint16_t ServiceProcess::listening_port(std::chrono::milliseconds limit) {
  const std::string line = first_line(limit);
  std::smatch match;
  // The space after the digits is required, so a line cut off inside the number yields 0 instead
  // of a shortened port. The line is consumed: another call looks at the next one.
  if (!std::regex_search(line, match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+) )")))
    return 0;
  return static_cast<std::uint16_t>(std::stoi(match[1]));
}

int ServiceProcess::stop_with(int signal, std::chrono::milliseconds limit) {
  // Once the child is reaped its pid may belong to another process, so nothing is signalled and
  // the result is -1, even if an earlier call returned a status.
  if (child <= 0) return -1;
  if (signal != 0) ::kill(child, signal);
  const auto deadline = Clock::now() + limit;
  while (true) {
    int status = 0;
    // Checked before the deadline, so a limit of zero still looks once.
    if (::waitpid(child, &status, WNOHANG) == child) {
      child = -1;
      // An exit code is returned as it is; death by SIGKILL, signal 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace quillow::testing
