/*
 * Checks which peer addresses end up with equal client keys, by turning address texts into socket
 * addresses and comparing their keys in pairs.
 */
#include "service/http/client_key.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace quillow::testing {
namespace {

using service::client_key_of;
using service::ClientKey;

ClientKey key_of(const std::string& text) {
  sockaddr_storage address{};
  if (text.find(':') == std::string::npos) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), &v4->sin_addr), 1) << text;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr), 1) << text;
  }
  return client_key_of(reinterpret_cast<const sockaddr*>(&address));
}

TEST(ClientKey, IPv4ByAddressV4MappedByItsIPv4AndIPv6ByItsSlash64) {
  struct Row {
    const char* left;
    const char* right;
    bool same;
  };
  const Row rows[] = {
      {"127.0.0.1", "::ffff:127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.2", false},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      // ::/64 holds ::1 and every v4-mapped address; those stay IPv4 peers.
      {"::1", "::ffff:0.0.0.1", false},
      {"::1", "0.0.0.1", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.left) + " / " + row.right);
    EXPECT_EQ(key_of(row.left) == key_of(row.right), row.same);
  }
  // No address at all gives the key of a default-constructed ClientKey.
  EXPECT_EQ(client_key_of(nullptr), ClientKey{});
}

}  // namespace
}  // namespace quillow::testing
