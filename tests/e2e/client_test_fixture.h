// Shared ground of the end-to-end tests: a fresh working directory per test,
// the client run in it, the fake service on the client's compiled-in address,
// and the exact requests the client is expected to send.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client_process.h"
#include "support/fake_server.h"
#include "support/temp_dir.h"

namespace quillow::testing {

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override;

  ClientRun run(std::vector<std::string> arguments, std::string input = "",
                std::optional<std::uint64_t> file_size_limit = std::nullopt) const;
  // Names of the files and directories in the working directory (or below
  // it, in `subdirectory`).
  std::set<std::string> entries(const std::string& subdirectory = "") const;
  std::string read(const std::string& relative) const;

  TempDir dir;
};

// The same against quillow-service (QUILLOW_E2E_SERVICE), which each test
// starts on the address and port the client has compiled in; skipped in a
// build without the service.
class RealService : public ClientTest {
 protected:
  void SetUp() override;
};

// The port of the service where the client looks for it.
std::uint16_t service_port();

// The upload of one icon, byte for byte; `sent_name` is the file name as the
// request must carry it.
std::string expected_upload_request(const std::string& sent_name, const std::string& icon_bytes);
std::string expected_download_request(const std::string& sent_index, const std::string& sent_jobid);

// The batch driver's opening lines for one file.
std::string batch_opening(const std::string& path);

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace quillow::testing
