// The probes doctor runs, below the command: addresses read and written as the resolver does,
// each resolved address listed once, and the connect probe trying the addresses in turn.
#include "platform/net/ip_address.h"
#include "platform/net/net_probe.h"
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <set>

namespace vexactl::platform {
namespace {

using std::chrono::milliseconds;

// Checks a round trip: the text is parsed to raw bytes, the bytes go into a socket address, and
// formatting that address must give the same text back. The accepted inputs therefore have to be
// written in the form the formatter prints.
TEST(IPAddress, ReadsAndWritesNumericAddresses) {
  struct Case {
    std::string text;
    std::size_t bytes;  // 0: not an address
  };
  // An IPv4 address mapped into IPv6 keeps its 16 bytes and is not shortened to 4. Brackets belong
  // to URL syntax and are refused here, though resolveHost accepts them.
  const std::vector<Case> cases = {
      {"192.0.2.7", 4}, {"::1", 16},    {"::ffff:192.0.2.7", 16}, {"2001:db8::1", 16},
      {"[::1]", 0},     {"192.0.2", 0}, {"example.org", 0},       {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto raw = parseIPAddress(c.text);
    ASSERT_EQ(raw ? raw->size() : 0, c.bytes);
    if (c.bytes == 0) continue;
    sockaddr_storage storage{};
    if (c.bytes == 4) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      // The port is set although the expected text has none, so a formatter that appended it would
      // fail.
      in->sin_port = htons(443);
      std::copy(raw->begin(), raw->end(), reinterpret_cast<unsigned char*>(&in->sin_addr));
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(443);
      std::copy(raw->begin(), raw->end(), reinterpret_cast<unsigned char*>(&in6->sin6_addr));
    }
    EXPECT_EQ(formatIPAddress(reinterpret_cast<const sockaddr*>(&storage)), c.text);
  }
  // A socket address of a family other than IPv4 and IPv6 has no numeric text, so the result is
  // empty.
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  EXPECT_EQ(formatIPAddress(reinterpret_cast<const sockaddr*>(&local)), std::nullopt);
}

TEST(ResolveHost, ListsEachAddressOnce) {
  struct Case {
    std::string host;
    std::vector<std::string> addresses;  // empty: any, but each once
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", {"127.0.0.1"}},
      {"[::1]", {"::1"}},
      {"::1", {"::1"}},
      {"localhost", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto r = resolveHost(c.host, "443");
    ASSERT_TRUE(r) << r.error().message();
    // What localhost resolves to depends on the machine, so that case checks only that the list is
    // filled and free of repeats.
    if (!c.addresses.empty()) {
      EXPECT_EQ(r->addresses, c.addresses);
    }
    // Needed before the next check, which an empty list would pass with 0 equal to 0.
    ASSERT_FALSE(r->addresses.empty());
    EXPECT_EQ(std::set<std::string>(r->addresses.begin(), r->addresses.end()).size(),
              r->addresses.size());
  }
}

TEST(ConnectTCP, TriesTheAddressesInTurn) {
  testing::LoopbackServer server;
  ASSERT_TRUE(server.start());
  const std::string open = std::to_string(server.port());
  const std::string closed = std::to_string(testing::closedPort());

  // The first address must fail and the second answer, so the result names the address that
  // connected, not the first one tried.
  auto reached = connectTCP({"::1", "127.0.0.1"}, open, milliseconds(5000));
  ASSERT_TRUE(reached) << reached.error().message();
  EXPECT_EQ(reached->address, "127.0.0.1");

  struct Case {
    std::vector<std::string> addresses;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "no addresses"},
      {{"127.0.0.1"}, "127.0.0.1: Connection refused"},
      {{"::1", "127.0.0.1"}, "127.0.0.1: Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = connectTCP(c.addresses, closed, milliseconds(5000));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace vexactl::platform
