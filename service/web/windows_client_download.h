// The Windows client as this service hands it out: a ZIP with one folder,
// quillow/, holding quillow.exe (read from its file), a quillow.ini that
// names this service's public URL, and README.txt. The archive is built when
// first asked for and again only when the exe's file changes (an upgrade of
// the package), and every request is served the same bytes: one copy in
// memory however many download at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quillow::service::web {

inline constexpr char kWindowsClientPath[] = "/download/quillow-windows.zip";
inline constexpr char kDefaultWindowsClient[] = "/usr/share/quillow/windows/quillow.exe";
// A larger file is no client of ours, and is not read into memory.
inline constexpr std::size_t kMaxWindowsClientBytes = 64 * 1024 * 1024;

struct WindowsClientArchive {
  std::string bytes;
  std::string etag;  // quoted, from the bytes
};

// The settings file the archive carries: UTF-8 with a byte-order mark, CR LF.
std::string windows_client_settings(std::string_view public_url);

class WindowsClientDownload {
 public:
  WindowsClientDownload(std::string public_url, std::string exe_path);

  // The archive for the exe as it is now, or null when there is none to
  // hand out (no such file, not a regular file, too large, unreadable).
  std::shared_ptr<const WindowsClientArchive> current();
  const std::string& public_url() const { return url; }

 private:
  // What tells one version of the exe's file from another.
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  };

  const std::string url;
  const std::string exe;
  std::mutex lock;
  FileIdentity built_from;
  std::shared_ptr<const WindowsClientArchive> archive;
};

}  // namespace quillow::service::web
