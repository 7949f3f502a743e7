// Windows places of the settings files: the roaming profile's and the
// program's own folder. Paths stay wide, so any folder name works whatever
// the ANSI code page.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file_handle.h"
#include "platform/settings_files.h"

namespace quillow {

FileHandle open_settings_file(const std::filesystem::path& path) {
  return FileHandle(::_wfopen(path.c_str(), L"rb"));
}

std::optional<std::filesystem::path> user_settings_file() {
  const wchar_t* app_data = ::_wgetenv(L"APPDATA");
  if (app_data == nullptr || app_data[0] == L'\0') return std::nullopt;
  return std::filesystem::path(app_data) / L"Quillow" / L"quillow.ini";
}

std::optional<std::filesystem::path> machine_settings_file() {
  // The path may be longer than MAX_PATH: grow until it fits.
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) return std::nullopt;
    if (length < program.size()) {
      program.resize(length);
      break;
    }
    program.resize(program.size() * 2);
  }
  return std::filesystem::path(program).parent_path() / L"quillow.ini";
}

}  // namespace quillow
