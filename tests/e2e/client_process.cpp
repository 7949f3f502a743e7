/*
 * Runs the client under test as a child process, captures what it prints and how it ends, and
 * turns expected texts into the bytes it would print. run_client opens three pipes, spawn_client
 * assembles command, environment and limits and starts the child, and a polling loop then feeds
 * standard input and collects both outputs until the child exits or its time is up. The command,
 * target and time limit are read from environment variables at each call. The client's private
 * folders all lie in one TempDir that lasts as long as the test process, so settings saved by one
 * run are there for the next.
 */
#include "client_process.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace quillow::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultTimeoutSeconds = 30;
// The child's exit does not wake poll, so this bounds how late an exit or the deadline is noticed.
constexpr int kPollMilliseconds = 50;

// Splits at white space without any quoting, so a path with a space in it cannot be given. The
// result is never empty, which run_from_copy and the use of argv[0] rely on.
std::vector<std::string> client_command() {
  const char* configured = std::getenv("QUILLOW_E2E_CLIENT");
  std::vector<std::string> words;
  std::istringstream text(
      configured != nullptr && *configured != '\0' ? configured : QUILLOW_E2E_DEFAULT_CLIENT);
  for (std::string word; text >> word;) words.push_back(word);
  if (words.empty()) throw std::runtime_error("no client command");
  return words;
}

std::chrono::seconds run_time_limit() {
  const char* configured = std::getenv("QUILLOW_E2E_TIMEOUT_SECONDS");
  // atoi gives 0 for text that is no number, so such text, zero and negative values all end up at
  // the default.
  const int seconds = configured != nullptr ? std::atoi(configured) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : kDefaultTimeoutSeconds);
}

// Compares up to and including the '=' of `variable`: "HOME=" matches "HOME=/root" but not
// "HOMEDRIVE=C:". A `variable` without '=' matches nothing.
bool same_name(std::string_view entry, std::string_view variable) {
  const std::size_t name_end = variable.find('=');
  return name_end != std::string_view::npos &&
         entry.substr(0, name_end + 1) == variable.substr(0, name_end + 1);
}

// The variables that choose the client's settings: those of the person
// running the tests never reach it.
constexpr const char* kSettingsVariables[] = {"QUILLOW_SERVICE=", "QUILLOW_SERVICE_HOST=", "HOME=",
                                              "XDG_CONFIG_HOME=", "QUILLOW_WINE_APPDATA="};

// The test's own variables, with the invocation's in place of those of the
// same name. The POSIX client picks its console encoding from the locale; a
// fixed UTF-8 one, unless the invocation names another, makes its output the
// same on every machine.
std::vector<std::string> client_environment(const std::vector<std::string>& replacements) {
  std::vector<std::string> variables = replacements;
  const auto given = [&](const char* name) {
    return std::any_of(replacements.begin(), replacements.end(),
                       [&](const std::string& v) { return same_name(v, name); });
  };
  // LC_ALL outranks LANG and the other LC_ variables, so those may be inherited unchanged.
  if (client_target() == ClientTarget::Posix && !given("LC_ALL="))
    variables.emplace_back("LC_ALL=C.UTF-8");
  if (!given("HOME=")) variables.push_back("HOME=" + client_home().string());
  if (!given("XDG_CONFIG_HOME="))
    variables.push_back("XDG_CONFIG_HOME=" + client_config_home().string());
  // Read by wine-isolated-run.sh, which gives the run this %APPDATA%.
  if (!given("QUILLOW_WINE_APPDATA="))
    variables.push_back("QUILLOW_WINE_APPDATA=" + client_app_data().string());
  // Fixed before the loop, because inherited entries go into the same vector and only those placed
  // so far may displace them.
  const std::size_t own_count = variables.size();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const bool replaced =
        std::any_of(variables.begin(), variables.begin() + static_cast<long>(own_count),
                    [&](const std::string& v) { return same_name(*entry, v); });
    // Matters for the two QUILLOW_SERVICE variables: they get no default above, so without this
    // the tester's own values would pass through.
    const bool settings_variable =
        std::any_of(std::begin(kSettingsVariables), std::end(kSettingsVariables),
                    [&](const char* name) { return same_name(*entry, name); });
    if (!replaced && !settings_variable) variables.emplace_back(*entry);
  }
  return variables;
}

// The pointers borrow the strings' storage, so `texts` must outlive them and stay unchanged. The
// closing null marks the end of the list for exec.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Owns both descriptors. -1 marks an end as closed, so closing early and again in the destructor
// cannot hit a descriptor that has since reused the number.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int ends[2];
    // With O_CLOEXEC the child keeps only the copies made for its standard streams. Otherwise it
    // would hold the write end of its own input and never see that input end.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_end = ends[0];
    write_end = ends[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// Lowers the file size limit and ignores SIGXFSZ while the child is spawned,
// so the child inherits both; the test process gets its own back at once.
class SpawnLimits {
 public:
  explicit SpawnLimits(const std::optional<std::uint64_t>& file_size_limit)
      : active(file_size_limit) {
    if (!active) return;
    ::getrlimit(RLIMIT_FSIZE, &saved_limit);
    rlimit lowered = saved_limit;
    // Only the soft limit goes down; an unprivileged process could not raise a lowered hard limit
    // again.
    lowered.rlim_cur = static_cast<rlim_t>(*file_size_limit);
    ::setrlimit(RLIMIT_FSIZE, &lowered);
    // With the signal ignored, a write past the limit fails with EFBIG instead of killing the
    // client. An ignored signal stays ignored across exec.
    saved_handler = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~SpawnLimits() {
    if (!active) return;
    ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    ::signal(SIGXFSZ, saved_handler);
  }
  SpawnLimits(const SpawnLimits&) = delete;
  SpawnLimits& operator=(const SpawnLimits&) = delete;

 private:
  bool active;
  rlimit saved_limit{};
  sighandler_t saved_handler = SIG_DFL;
};

// Copies the program (the command's last word) into `folder` and names the
// copy in its place.
void run_from_copy(std::vector<std::string>& command, const std::filesystem::path& folder) {
  const std::filesystem::path program = command.back();
  std::filesystem::create_directories(folder);
  const std::filesystem::path copy = folder / program.filename();
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
  command.back() = copy.string();
}

pid_t spawn_client(const ClientInvocation& invocation, Pipe& input, Pipe& output, Pipe& error) {
  std::vector<std::string> arguments = client_command();
  // Has to come before the client's arguments are appended, while the last word is still the
  // program, as in "wine /path/quillow.exe".
  if (invocation.program_folder) run_from_copy(arguments, *invocation.program_folder);
  // Through util-linux's prlimit, which sets the limit and then runs the
  // client: lowering it here around the spawn would starve this process too.
  if (invocation.address_space_limit) {
    const std::vector<std::string> wrapper = {
        "prlimit", "--as=" + std::to_string(*invocation.address_space_limit), "--"};
    arguments.insert(arguments.begin(), wrapper.begin(), wrapper.end());
  }
  arguments.insert(arguments.end(), invocation.arguments.begin(), invocation.arguments.end());
  std::vector<std::string> environment = client_environment(invocation.environment);
  // Taken only after the last insertion, since growth of either vector would move its strings and
  // leave these pointers dangling.
  std::vector<char*> argv = pointers_to(arguments);
  std::vector<char*> envp = pointers_to(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.read_end, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error.write_end, STDERR_FILENO);
  // Takes effect in the child before the program starts, so a relative client path containing a
  // slash is looked up from the working directory.
  posix_spawn_file_actions_addchdir_np(&actions, invocation.working_directory.c_str());
  // The test process ignores SIGPIPE; the client gets the default back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The signal set above is ignored unless this flag is given.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t child = -1;
  int result;
  {
    // The inner scope puts the test process's own limit and handler back before the result is even
    // looked at.
    SpawnLimits limits(invocation.file_size_limit);
    result = ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself instead of reporting through errno.
  if (result != 0)
    throw std::runtime_error(std::string("cannot start the client: ") + std::strerror(result));
  return child;
}

// Reads what is there now; false once the writer side is closed.
bool read_available(int fd, std::string& into) {
  char chunk[4096];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count > 0) {
      into.append(chunk, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    // EAGAIN means drained for now; a count of 0 is the end of the stream, and other errors are
    // treated like it. The descriptor must be non-blocking, or the loop would wait here for more
    // output.
    return count < 0 && errno == EAGAIN;
  }
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // The shell's convention: a client killed by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace

const std::filesystem::path& client_home() {
  static const TempDir home;
  return home.path();
}

std::filesystem::path client_config_home() { return client_home() / ".config"; }

std::filesystem::path client_app_data() { return client_home() / "AppData" / "Roaming"; }

ClientTarget client_target() {
  const char* target = std::getenv("QUILLOW_E2E_TARGET");
  return target != nullptr && std::strcmp(target, "windows") == 0 ? ClientTarget::Windows
                                                                  : ClientTarget::Posix;
}

ClientRun run_client(const ClientInvocation& invocation) {
  Pipe input, output, error;
  const pid_t child = spawn_client(invocation, input, output, error);
  // The child's ends must be closed here too: a write end kept open would hide the end of output,
  // and a kept read end would hide that the client stopped reading.
  input.close_read();
  output.close_write();
  error.close_write();
  for (int fd : {input.write_end, output.read_end, error.read_end}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  ClientRun run;
  std::size_t input_written = 0;
  // Searches everything shown so far, so a prompt that arrives split over two reads is still
  // found.
  const auto input_may_go = [&] {
    return invocation.input_once_shown.empty() ||
           run.out.find(invocation.input_once_shown) != std::string::npos;
  };
  bool output_open = true, error_open = true, exited = false;
  int wait_status = 0;
  const auto deadline = Clock::now() + run_time_limit();
  // Ends when the client has exited and its pipes are drained. Helpers it
  // starts (wineserver) may keep the pipes open, so their end is not awaited.
  while (true) {
    // Asked before reading: once the exit is seen, all the client wrote is already in the pipes
    // and one last drain gets it.
    if (!exited && ::waitpid(child, &wait_status, WNOHANG) == child) exited = true;
    if (exited) {
      if (output_open) read_available(output.read_end, run.out);
      if (error_open) read_available(error.read_end, run.err);
      break;
    }
    if (Clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &wait_status, 0);
      run.timed_out = true;
      break;
    }
    // With nothing to send, closing the pipe is the whole answer: the client reads end of input.
    if (input.write_end >= 0 && invocation.input.empty() && input_may_go()) input.close_write();
    pollfd watched[3] = {
        {output.read_end, POLLIN, 0}, {error.read_end, POLLIN, 0}, {input.write_end, POLLOUT, 0}};
    // An empty pipe is always writable, so watching it before the awaited text shows would make
    // poll return at once and the loop spin.
    const nfds_t watched_count = input.write_end >= 0 && input_may_go() ? 3 : 2;
    // poll skips negative descriptors; a closed stream would otherwise report a hang-up in every
    // round.
    if (!output_open) watched[0].fd = -1;
    if (!error_open) watched[1].fd = -1;
    ::poll(watched, watched_count, kPollMilliseconds);
    // Any event counts, not just POLLIN, since a closed writer may show up as POLLHUP alone and
    // the read then finds the end.
    if (output_open && watched[0].revents != 0) {
      const std::size_t shown_before = run.out.size();
      output_open = read_available(output.read_end, run.out);
      if (invocation.on_output && run.out.size() > shown_before) invocation.on_output(run.out);
    }
    if (error_open && watched[1].revents != 0) error_open = read_available(error.read_end, run.err);
    // When only two entries were polled, the third still has the 0 it was initialised with.
    if (input.write_end >= 0 && watched[2].revents != 0) {
      // A non-blocking write may take just a part: of 100000 bytes, a pipe with room for 65536
      // leaves 34464 for a later round.
      const ssize_t written = ::write(input.write_end, invocation.input.data() + input_written,
                                      invocation.input.size() - input_written);
      if (written > 0) input_written += static_cast<std::size_t>(written);
      // A client that stopped reading (EPIPE) gets no more; so does one that has it all.
      if ((written < 0 && errno != EAGAIN && errno != EINTR) ||
          input_written == invocation.input.size()) {
        input.close_write();
      }
    }
  }
  run.exit_status = status_of(wait_status);
  return run;
}

std::string console_text(std::string_view utf8_text) {
  if (client_target() == ClientTarget::Posix) return std::string(utf8_text);
  std::string with_crlf;
  for (char byte : utf8_text) {
    // The Windows target gets CR LF, so "a\n" becomes "a\r\n" before the change to GBK.
    if (byte == '\n') with_crlf += '\r';
    with_crlf += byte;
  }
  return to_gbk(with_crlf);
}

std::string to_gbk(std::string_view utf8_text) {
  iconv_t converter = ::iconv_open("GBK", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error("no UTF-8 to GBK converter");
  std::string input(utf8_text);
  // A GBK character takes at most two bytes and a UTF-8 one at least one, so the buffer cannot run
  // out and a failure below comes from the text itself.
  std::string gbk(input.size() * 2 + 4, '\0');
  char* in_next = input.data();
  std::size_t in_left = input.size();
  char* out_next = gbk.data();
  std::size_t out_left = gbk.size();
  const std::size_t result = ::iconv(converter, &in_next, &in_left, &out_next, &out_left);
  ::iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) throw std::runtime_error("expected text is not GBK");
  // out_left is the unused rest: two Chinese characters are 6 bytes in UTF-8, giving a buffer of
  // 16; 4 are written, 12 are left, and the result is 4 long.
  gbk.resize(gbk.size() - out_left);
  return gbk;
}

}  // namespace quillow::testing
