/*
 * Packs the console client's exe, a settings file naming this service and a readme into a ZIP held
 * in memory. Each request for it stats the exe again and gets the kept archive while the file's
 * identity is unchanged; otherwise the file is read, packed and tagged anew. One mutex covers the
 * kept archive and the identity it was built from. Callers share ownership, so a reply in progress
 * keeps its archive after a replacement.
 */
#include "service/web/windows_client_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "service/http/unique_fd.h"
#include "service/web/embedded_files.h"
#include "service/web/zip_archive.h"

namespace quillow::service::web {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

std::string_view embedded_readme() {
  for (const EmbeddedFile& file : embedded_files())
    if (file.name == "README.txt") return file.bytes;
  return {};
}

// The whole file, or nothing when it cannot be read or grows past the cap.
std::optional<std::string> read_file(int descriptor, std::size_t expected) {
  std::string bytes(expected, '\0');
  std::size_t have = 0;
  // A read may return fewer bytes than asked, so the loop goes on from `have`; bytes past
  // `expected` are not read.
  while (have < bytes.size()) {
    ssize_t got = ::read(descriptor, bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;  // shorter than it was a moment ago
    have += static_cast<std::size_t>(got);
  }
  return bytes;
}

// 64-bit FNV-1a: tells one archive from another for caches; it guards
// nothing, so a cryptographic hash would buy nothing here.
std::string content_tag(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : bytes) {
    // Without the cast, a byte from 0x80 up could be sign-extended and flip the hash's upper bits
    // too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  // At most 36 bytes are used: two quotes, 16 hash digits, a hyphen, up to 16 size digits and the
  // terminator. The quotes belong to the tag, which is sent and compared with them.
  char text[40];
  std::snprintf(text, sizeof text, "\"%016llx-%zx\"", static_cast<unsigned long long>(hash),
                bytes.size());
  return text;
}

}  // namespace

// The URL goes in unescaped, so a line break in it would start a new line of the settings.
std::string windows_client_settings(std::string_view public_url) {
  std::string url(public_url);
  return std::string(kByteOrderMark) + "; Quillow 的设置:本文件由 " + url +
         " 的转换服务写入。\r\n"
         "; 要使用其他服务,请修改 url(见 README.txt)。\r\n"
         "; Quillow's settings, written by the conversion service at " +
         url +
         ".\r\n"
         "; To use another service, change url (see README.txt).\r\n"
         "[service]\r\n"
         "url = " +
         url + "\r\n";
}

WindowsClientDownload::WindowsClientDownload(std::string public_url, std::string exe_path)
    : url(std::move(public_url)), exe(std::move(exe_path)) {}

std::shared_ptr<const WindowsClientArchive> WindowsClientDownload::current() {
  // Held through reading and packing, so callers arriving together after a change wait for one
  // build.
  const std::lock_guard<std::mutex> guard(lock);
  const UniqueFd file(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  // The checks use the open descriptor, not the path, so they describe the very file read below
  // even if the path is replaced meanwhile.
  if (!file.is_open() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) > kMaxWindowsClientBytes) {
    archive.reset();
    return nullptr;
  }
  const FileIdentity identity{
      status.st_dev, status.st_ino, status.st_size,
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
  // `built_from` keeps its value when the archive is dropped, hence the test for an archive first.
  if (archive && identity == built_from) return archive;
  std::optional<std::string> program =
      read_file(file.get(), static_cast<std::size_t>(status.st_size));
  if (!program) {
    archive.reset();
    return nullptr;
  }
  const std::string settings = windows_client_settings(url);
  // Deflated: the exe shrinks to about 40 %, and this is built once.
  const std::vector<ArchiveEntry> entries = {{"quillow/quillow.exe", *program, true},
                                             {"quillow/quillow.ini", settings, true},
                                             {"quillow/README.txt", embedded_readme(), true}};
  auto built = std::make_shared<WindowsClientArchive>();
  built->bytes = zip_archive(entries);
  built->etag = content_tag(built->bytes);
  // Replaced only once the new archive is complete: an exception while packing leaves the old
  // archive and its identity matching.
  archive = std::move(built);
  built_from = identity;
  return archive;
}

}  // namespace quillow::service::web
