// Shared ground of the end-to-end tests: a fresh working directory per test,
// the client run in it and pointed at the test's service through
// QUILLOW_SERVICE (so the tests hold whatever the build compiled in), the
// fake service there, and the exact requests the client is expected to send.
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
  // The invocation run() makes, for tests that change more of it.
  ClientInvocation invocation(std::vector<std::string> arguments) const;
  // Names of the files and directories in the working directory (or below
  // it, in `subdirectory`).
  std::set<std::string> entries(const std::string& subdirectory = "") const;
  std::string read(const std::string& relative) const;

  TempDir dir;
  // The client's environment in run(): where the service is.
  std::vector<std::string> service_environment = {service_variable()};

 public:
  static std::string service_variable();
};

// The same against quillow-service (QUILLOW_E2E_SERVICE), which each test
// starts where the client is pointed; skipped in a build without the service.
class RealService : public ClientTest {
 protected:
  void SetUp() override;
};

// Where the tests' service listens (inside the tests' private network), and
// the Host field the client's requests carry for it.
inline constexpr char kTestServiceAddress[] = "127.0.0.1";
std::uint16_t service_port();
std::string service_port_text();
std::string test_host_field();

// The upload of one icon, byte for byte; `sent_name` is the file name as the
// request must carry it.
std::string expected_upload_request(const std::string& sent_name, const std::string& icon_bytes,
                                    const std::string& host_field = test_host_field());
std::string expected_download_request(const std::string& sent_index, const std::string& sent_jobid,
                                      const std::string& host_field = test_host_field());

// The batch driver's opening lines for one file.
std::string batch_opening(const std::string& path);

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace quillow::testing
