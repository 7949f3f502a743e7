// POSIX output files behind output_file.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/output_file.h"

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

}  // namespace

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
