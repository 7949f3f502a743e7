#include "private_machine_settings.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace quillow::testing {

std::string machine_settings_failure = "not attempted";

namespace {

std::string describe(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

}  // namespace

std::string make_machine_settings_private() {
  if (::unshare(CLONE_NEWNS) != 0) return describe("unshare(CLONE_NEWNS)");
  // Nothing mounted here may travel back to the machine's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return describe("make / private");
  // The overlay's upper layer on a tmpfs of this namespace: it goes with the
  // namespace, so a crashed test leaves only an empty folder.
  std::string layers = (std::filesystem::temp_directory_path() / "quillow-etc-XXXXXX").string();
  if (::mkdtemp(layers.data()) == nullptr) return describe("mkdtemp");
  if (::mount("tmpfs", layers.c_str(), "tmpfs", 0, "size=1m") != 0) {
    const std::string failure = describe("mount tmpfs");
    ::rmdir(layers.c_str());
    return failure;
  }
  std::error_code ignored;
  std::filesystem::create_directory(layers + "/upper", ignored);
  std::filesystem::create_directory(layers + "/work", ignored);
  const std::string options =
      "lowerdir=/etc,upperdir=" + layers + "/upper,workdir=" + layers + "/work";
  if (::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0)
    return describe("mount overlay on /etc");
  // The mount point is not needed once the overlay holds its layers open.
  ::umount2(layers.c_str(), MNT_DETACH);
  ::rmdir(layers.c_str());
  std::filesystem::remove(kMachineSettingsFile, ignored);
  return "";
}

}  // namespace quillow::testing
