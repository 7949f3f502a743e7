// Runs a fuzz target's entry point once over each stored input, so a build
// without libFuzzer (any compiler, the sanitizer build included) replays the
// seeds and every input that once crashed or hung. Arguments are files or
// folders (every regular file in them, in name order); "-timeout=SECONDS"
// fails an input that takes longer, as libFuzzer would; other "-" options
// are libFuzzer's and are ignored.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTimeoutOption = "-timeout=";

std::vector<fs::path> input_files(const std::vector<fs::path>& arguments) {
  std::vector<fs::path> files;
  for (const fs::path& argument : arguments) {
    if (!fs::is_directory(argument)) {
      files.push_back(argument);
      continue;
    }
    std::vector<fs::path> in_folder;
    for (const fs::directory_entry& entry : fs::directory_iterator(argument))
      if (entry.is_regular_file()) in_folder.push_back(entry.path());
    std::sort(in_folder.begin(), in_folder.end());
    files.insert(files.end(), in_folder.begin(), in_folder.end());
  }
  return files;
}

bool read_file(const fs::path& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return false;
  bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  return !stream.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> arguments;
  double timeout_seconds = 0;  // 0: none
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument.starts_with(kTimeoutOption)) {
      timeout_seconds = std::atof(argv[index] + kTimeoutOption.size());
    } else if (!argument.starts_with("-")) {
      arguments.emplace_back(argument);
    }
  }
  const std::vector<fs::path> files = input_files(arguments);
  if (files.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 2;
  }
  std::vector<std::uint8_t> bytes;
  double slowest_seconds = 0;
  for (const fs::path& file : files) {
    if (!read_file(file, bytes)) {
      std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
      return 2;
    }
    const auto started = Clock::now();
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    slowest_seconds = std::max(slowest_seconds, seconds);
    if (timeout_seconds > 0 && seconds > timeout_seconds) {
      std::fprintf(stderr, "%s took %.2f s, over the %.2f s time-out\n", file.string().c_str(),
                   seconds, timeout_seconds);
      return 1;
    }
  }
  std::printf("replayed %zu inputs, slowest %.3f s\n", files.size(), slowest_seconds);
  return 0;
}
