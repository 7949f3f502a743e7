/*
 * Runs system tools as child processes and moves the calling thread into a named network namespace
 * and back. run_tool forks, gathers the child's two output streams through pipes and turns a
 * failed exit into an exception. HostScope holds the thread's own namespace as an open descriptor,
 * and its former CPU set once pinned, and its destructor puts them back, so nested scopes must end
 * in reverse order.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "support/host_namespace.h"

namespace quillow::testing {
namespace {

// Reads until end of file, which comes only when each copy of the pipe's write end is closed;
// run_tool therefore closes its own copies first.
std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

std::string run_tool(const std::vector<std::string>& command) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("pipe2 failed");
  }
  // execvp takes pointers to mutable characters, hence the copy; building argv before the fork
  // spares the child from allocating.
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // dup2 clears close-on-exec on its copies, so these outlive execvp while the pipe's original
    // ends close. Exit status 127 reaches the parent as a failure.
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 ||
        ::dup2(err[1], STDERR_FILENO) < 0) {
      ::_exit(127);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (child < 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + command.front());
  }
  // Tools here print little; reading stdout first cannot fill stderr's pipe.
  std::string output = read_all(out[0]);
  std::string errors = read_all(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(joined(command) + " failed: " + errors);
  return output;
}

std::string cpu_list(unsigned first, unsigned count) {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned cpus = online > 0 ? static_cast<unsigned>(online) : 1;
  std::ostringstream list;
  // On four CPUs, cpu_list(3, 2) gives "3,0".
  for (unsigned i = 0; i < count; ++i) list << (i == 0 ? "" : ",") << (first + i) % cpus;
  return list.str();
}

HostScope::HostScope(const std::string& name, const std::string& cpus) {
  home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  const bool entered = home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
  // Saved at once, since the close calls below may overwrite errno.
  const int error = errno;
  if (target >= 0) ::close(target);
  if (!entered) {
    if (home >= 0) ::close(home);
    throw std::runtime_error("cannot enter network namespace " + name + ": " +
                             std::strerror(error));
  }
  if (cpus.empty()) return;
  cpu_set_t wanted;
  CPU_ZERO(&wanted);
  std::istringstream numbers(cpus);
  for (std::string number; std::getline(numbers, number, ',');)
    CPU_SET(static_cast<unsigned>(std::stoul(number)), &wanted);
  // Failing to pin does not throw: the thread stays on its former CPUs and the destructor leaves
  // them alone.
  pinned = ::sched_getaffinity(0, sizeof home_cpus, &home_cpus) == 0 &&
           ::sched_setaffinity(0, sizeof wanted, &wanted) == 0;
}

HostScope::~HostScope() {
  if (pinned) ::sched_setaffinity(0, sizeof home_cpus, &home_cpus);
  ::setns(home, CLONE_NEWNET);
  ::close(home);
}

}  // namespace quillow::testing
