// Windows enumeration behind directory.h: FindFirstFileA and FindNextFileA,
// entries in the order the file system yields them, matched as it matches
// (letter case ignored, 8.3 short names included).
#include <windows.h>

#include "platform/directory.h"

namespace quillow {

struct DirectorySearch::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA found{};
  bool found_is_unread = false;  // FindFirstFileA already delivered the first entry

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
  }
};

DirectorySearch::DirectorySearch(const std::string& pattern) {
  auto begun = std::make_unique<State>();
  begun->handle = ::FindFirstFileA(pattern.c_str(), &begun->found);
  if (begun->handle == INVALID_HANDLE_VALUE) return;
  begun->found_is_unread = true;
  state = std::move(begun);
}

DirectorySearch::DirectorySearch(DirectorySearch&&) noexcept = default;
DirectorySearch& DirectorySearch::operator=(DirectorySearch&&) noexcept = default;
DirectorySearch::~DirectorySearch() = default;

bool DirectorySearch::is_open() const { return state != nullptr; }

bool DirectorySearch::next(DirectoryEntry& entry) {
  if (!state) return false;
  if (!state->found_is_unread && !::FindNextFileA(state->handle, &state->found)) return false;
  state->found_is_unread = false;
  entry.name = state->found.cFileName;
  entry.attributes = state->found.dwFileAttributes;
  return true;
}

}  // namespace quillow
