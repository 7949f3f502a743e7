// A service named by a host name: the batch looks the name up once and keeps
// its addresses, and looks it up again when they stop answering. The tests
// move the name in the hosts file of their private /etc while the service
// holds a reply.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client_test_fixture.h"
#include "private_machine_settings.h"
#include "support/service_replies.h"

namespace quillow::testing {
namespace {

constexpr char kHostsFile[] = "/etc/hosts";
constexpr char kServiceName[] = "quillow-test-service";
constexpr char kFirstAddress[] = "127.0.0.1";
constexpr char kMovedAddress[] = "127.0.0.3";
constexpr std::chrono::milliseconds kHeldReply{1500};
const ServedImage kImage{"0", "16", "16", "32", "png"};

// The hosts file with the test's name in it; the file as it was comes back
// when it goes.
class HostsFile {
 public:
  HostsFile() {
    std::ifstream file(kHostsFile, std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(file), {});
  }
  ~HostsFile() { std::ofstream(kHostsFile, std::ios::binary | std::ios::trunc) << original; }
  HostsFile(const HostsFile&) = delete;
  HostsFile& operator=(const HostsFile&) = delete;

  void name_at(const std::string& address) const {
    std::ofstream(kHostsFile, std::ios::binary | std::ios::trunc)
        << original << "\n"
        << address << " " << kServiceName << "\n";
  }

 private:
  std::string original;
};

class NameLookup : public ClientTest {};

TEST_F(NameLookup, KeptForTheBatchAndLookedUpAgainWhenItsAddressRefuses) {
  if (client_target() == ClientTarget::Windows)
    GTEST_SKIP() << "wine answers names from its own lookups";
  if (!machine_settings_failure.empty())
    GTEST_SKIP() << "no private /etc for the hosts file: " << machine_settings_failure;
  dir.write_file("a.ico", "icon");
  struct LookupCase {
    const char* name;
    bool first_refuses_after_upload;
  };
  const LookupCase cases[] = {
      // The download goes where the upload went, though the name has moved.
      {"kept_address_still_answers", false},
      // The kept address refuses: the name is looked up again.
      {"kept_address_refuses", true},
  };
  for (const LookupCase& row : cases) {
    SCOPED_TRACE(row.name);
    const HostsFile hosts;
    hosts.name_at(kFirstAddress);
    std::vector<Reply> first_script = conversion_script("j", {kImage});
    first_script.front().pause_before = kHeldReply;
    std::vector<Reply> moved_script;
    if (row.first_refuses_after_upload) {
      moved_script.push_back(first_script.back());
      first_script.pop_back();
    }
    FakeServer first(
        first_script, kFirstAddress, service_port(),
        row.first_refuses_after_upload ? AfterScript::Refuse : AfterScript::AcceptAndClose);
    FakeServer moved(moved_script, kMovedAddress, service_port());
    ClientInvocation how = invocation({"a.ico"});
    how.environment = {"QUILLOW_SERVICE=" + std::string(kServiceName) + ":" + service_port_text()};
    bool name_moved = false;
    how.on_output = [&](const std::string& out_so_far) {
      if (name_moved || !contains(out_so_far, console_text("上传数据..."))) return;
      hosts.name_at(kMovedAddress);
      name_moved = true;
    };

    const ClientRun result = run_client(how);

    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_TRUE(name_moved);
    EXPECT_EQ(first.requests().size(), row.first_refuses_after_upload ? 1u : 2u);
    EXPECT_EQ(moved.requests().size(), row.first_refuses_after_upload ? 1u : 0u);
  }
}

}  // namespace
}  // namespace quillow::testing
