// The process exit status that reports a count of failed files. POSIX keeps
// only the low 8 bits of a status, so 256 failures would read as success
// there: the count is clamped to 255. Windows keeps the whole count.
#pragma once

namespace quillow {

inline constexpr int kLargestPosixExitStatus = 255;

constexpr int exit_status_for(int failed_files) {
#ifdef _WIN32
  return failed_files;
#else
  return failed_files > kLargestPosixExitStatus ? kLargestPosixExitStatus : failed_files;
#endif
}

}  // namespace quillow
