#include "support/private_network.h"

#if defined(__linux__)

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillow::testing {
namespace {

std::string describe(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool write_proc_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
  return written == static_cast<ssize_t>(text.size());
}

// A fresh network namespace has only a loopback interface, and it is down.
bool bring_loopback_up(std::string& reason) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reason = describe("socket");
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (!up) reason = describe("ioctl lo up");
  ::close(fd);
  return up;
}

}  // namespace

bool enter_private_network(std::string& reason) {
  const uid_t outer_uid = ::getuid();
  const gid_t outer_gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    reason = describe("unshare");
    return false;
  }
  // An unprivileged process may map only its own ids, and only after giving
  // up setgroups. Older kernels have no setgroups file; that is no failure.
  if (!write_proc_file("/proc/self/setgroups", "deny") && errno != ENOENT) {
    reason = describe("setgroups");
    return false;
  }
  if (!write_proc_file("/proc/self/uid_map", "0 " + std::to_string(outer_uid) + " 1")) {
    reason = describe("uid_map");
    return false;
  }
  if (!write_proc_file("/proc/self/gid_map", "0 " + std::to_string(outer_gid) + " 1")) {
    reason = describe("gid_map");
    return false;
  }
  return bring_loopback_up(reason);
}

}  // namespace quillow::testing

#else

namespace quillow::testing {

bool enter_private_network(std::string& reason) {
  reason = "private network namespaces need Linux";
  return false;
}

}  // namespace quillow::testing

#endif
