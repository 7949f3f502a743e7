// Runs the built client as a user would: a command line, standard input from
// a text, standard output and error captured, the exit status, a time-out.
//
// The client under test is the quillow built beside these tests, or the
// command in QUILLOW_E2E_CLIENT (words split at spaces, e.g.
// "wine /path/quillow.exe"). QUILLOW_E2E_TARGET=windows says that client is
// the Windows build: its console texts are GBK with CR LF line ends, and its
// full exit count reaches this process only in its low 8 bits.
// QUILLOW_E2E_TIMEOUT_SECONDS overrides the time-out of one run (default 30).
//
// The client never sees the settings of the person running the tests: it
// gets a HOME, an XDG_CONFIG_HOME and (under wine) an %APPDATA% of this test
// process's own, and no QUILLOW_SERVICE or QUILLOW_SERVICE_HOST but those
// the invocation gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::testing {

enum class ClientTarget { Posix, Windows };
ClientTarget client_target();

struct ClientInvocation {
  std::vector<std::string> arguments;  // after the program name
  std::string input;                   // standard input, closed after it
  std::filesystem::path working_directory;
  // RLIMIT_FSIZE for the client, with SIGXFSZ ignored: writes beyond it fail.
  std::optional<std::uint64_t> file_size_limit;
  // "NAME=value" entries that replace the client's variables of that name.
  std::vector<std::string> environment;
  // RLIMIT_AS for the client: an allocation beyond it fails.
  std::optional<std::uint64_t> address_space_limit = std::nullopt;
  // When set, the client program is copied into this folder and run from
  // there, so that a file beside it (Windows' quillow.ini) is the test's.
  std::optional<std::filesystem::path> program_folder = std::nullopt;
  // Called with the whole standard output so far each time more of it
  // arrives while the client runs: what its user saw at each moment.
  std::function<void(const std::string& out_so_far)> on_output = nullptr;
  // When set, `input` is written only once standard output holds this text,
  // as a user answers a prompt only once it shows.
  std::string input_once_shown = "";
};

// This test process's private folders for the client: its HOME, its
// XDG_CONFIG_HOME (inside HOME, as by default) and, for the Windows build,
// the folder its %APPDATA% names.
const std::filesystem::path& client_home();
std::filesystem::path client_config_home();
std::filesystem::path client_app_data();

struct ClientRun {
  bool timed_out = false;  // killed at the time-out
  int exit_status = -1;    // 128 + signal when a signal ended it
  std::string out;
  std::string err;
};

ClientRun run_client(const ClientInvocation& invocation);

// An expected console text, written in the tests as UTF-8 with "\n", in the
// bytes the client under test writes it.
std::string console_text(std::string_view utf8_text);
// The GBK bytes of a UTF-8 text; throws when a character has none.
std::string to_gbk(std::string_view utf8_text);

}  // namespace quillow::testing
