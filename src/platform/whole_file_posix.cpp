// POSIX files behind whole_file.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/whole_file.h"

namespace quillow {
namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as fopen creates

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// An older, longer file's tail goes once the new bytes are in place.
bool cut_to(int fd, std::size_t size) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  if (!S_ISREG(status.st_mode) || static_cast<std::size_t>(status.st_size) <= size) return true;
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

// Closes the descriptor when the scope ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd; }

 private:
  int fd;
};

}  // namespace

bool read_whole_file(const std::string& name, std::size_t largest_size, std::vector<char>& bytes) {
  const Descriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size <= 0 || static_cast<std::uintmax_t>(status.st_size) > largest_size)
    return false;
  std::vector<char> read_bytes(static_cast<std::size_t>(status.st_size));
  std::size_t filled = 0;
  while (filled < read_bytes.size()) {
    const ssize_t count =
        ::read(file.get(), read_bytes.data() + filled, read_bytes.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    filled += static_cast<std::size_t>(count);
  }
  bytes = std::move(read_bytes);
  return true;
}

// Not truncated at the open: ext4 starts writing a file back to disk when a
// file it saw truncated to zero closes (its guard for files rewritten in
// place), in this process's time: a third of the client's CPU over a folder
// converted again. Writing over the old bytes and cutting the tail gives the
// same file without it.
bool write_whole_file(const std::string& name, const char* data, std::size_t size) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return false;
  const bool written = write_all(fd, data, size) && cut_to(fd, size);
  const bool closed = ::close(fd) == 0;
  if (written && closed) return true;
  std::remove(name.c_str());
  return false;
}

}  // namespace quillow
