/*
 * Tests HostLookup and numericHostAddresses against a local NameServer fake. The fake's address is
 * installed through the name-servers setting with ScopedSetting. Each lookup runs asynchronously
 * on the current run loop: lookUp starts one, checks that the callback did not fire inside
 * start(), then waits on the loop until a result arrives. Results are compared as text built by
 * textOf, and the fake's question log shows whether the hosts file or the server answered a name.
 */
#include "platform/net/host_lookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "platform/base/settings.h"
#include "support/name_server.h"
#include "support/run_loop_wait.h"

namespace platform {
namespace {

using testsupport::NameServer;
using testsupport::waitFor;

// Formats an IPv4 or IPv6 address as "address port N", e.g. "::1 port 80"; any other family yields
// an empty address and port 0.
std::string textOf(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (address.family() == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address.get());
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address.get());
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  return std::string(text) + " port " + std::to_string(port);
}

class HostLookupTest : public ::testing::Test {
 protected:
  // The returned timer is kept in reaper_ for the whole test and is destroyed with the fixture.
  void SetUp() override { reaper_ = testsupport::armReaper(); }

  // Looks `host` up to the end on this thread's loop.
  HostLookupResult lookUp(const std::string& host, std::uint16_t port = 8080) {
    std::optional<HostLookupResult> result;
    auto lookup = HostLookup::start(host, port, RunLoop::current(), kDefaultRunLoopMode,
                                    [&](HostLookupResult r) { result = std::move(r); });
    EXPECT_FALSE(result) << "the result came from inside start()";
    EXPECT_TRUE(waitFor([&] { return result.has_value(); })) << host;
    // On a timeout an empty default result is returned, so the caller's checks fail rather than
    // crash on a missing value.
    return result.value_or(HostLookupResult{});
  }

  std::unique_ptr<Timer> reaper_;
};

TEST_F(HostLookupTest, NamesResolveThroughTheHostsFileThenTheConfiguredNameServer) {
  NameServer server;
  ASSERT_TRUE(server.started());
  server.add("feeds.example.test", "127.0.0.1");
  ScopedSetting servers(kNameServersSetting, Value(server.nameServersSetting()));
  struct Case {
    std::string host;
    int status;
    std::string address;
    bool asksTheServer;
  };
  // asksTheServer is checked by comparing the fake's question count before and after each lookup.
  // An upper-cased name must still reach the same record, and an unknown name must give EAI_NONAME
  // with gai_strerror's text and no addresses.
  const Case cases[] = {
      {"feeds.example.test", 0, "127.0.0.1 port 8080", true},
      {"FEEDS.example.test", 0, "127.0.0.1 port 8080", true},
      {"localhost", 0, "127.0.0.1 port 8080", false},  // the hosts file answers
      {"nowhere.example.test", EAI_NONAME, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::size_t asked = server.questions().size();
    HostLookupResult result = lookUp(c.host);
    EXPECT_EQ(result.status, c.status) << result.description;
    if (c.status == 0) {
      ASSERT_FALSE(result.addresses.empty());
      EXPECT_EQ(textOf(result.addresses.front()), c.address);
      EXPECT_TRUE(result.description.empty());
    } else {
      EXPECT_TRUE(result.addresses.empty());
      EXPECT_EQ(result.description, gai_strerror(c.status));
    }
    EXPECT_EQ(server.questions().size() > asked, c.asksTheServer);
  }
}

TEST_F(HostLookupTest, NumericHostsNeedNoLookUp) {
  struct Case {
    std::string host;
    std::string address;  // empty: a name
  };
  // An empty expected address means the host is not a numeric literal and must give no addresses;
  // this covers the empty string and a name that merely begins like an IPv4 address.
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1 port 80"},
      {"::1", "::1 port 80"},
      {"localhost", ""},
      {"127.0.0.1.example", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto addresses = numericHostAddresses(c.host, 80);
    if (c.address.empty()) {
      EXPECT_TRUE(addresses.empty()) << c.host;
    } else {
      ASSERT_EQ(addresses.size(), 1u) << c.host;
      EXPECT_EQ(textOf(addresses.front()), c.address);
    }
  }
}

TEST_F(HostLookupTest, DroppingALookUpThatADeadNameServerHoldsTakesNoTime) {
  NameServer silent(NameServer::Mode::Silent);
  ASSERT_TRUE(silent.started());
  ScopedSetting servers(kNameServersSetting, Value(silent.nameServersSetting()));
  bool completed = false;
  auto lookup = HostLookup::start("hangs.example.test", 80, RunLoop::current(),
                                  kDefaultRunLoopMode, [&](HostLookupResult) { completed = true; });
  // Waiting until the silent server has received a question guarantees that the lookup is in
  // flight when its handle is dropped.
  ASSERT_TRUE(waitFor([&] { return !silent.questions().empty(); }));
  const auto before = std::chrono::steady_clock::now();
  // Destroying the handle must not block on the unanswered query (it must return in under 50 ms)
  // and must not let the callback fire afterwards, which runReadyWork then checks.
  lookup.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
  testsupport::runReadyWork();
  EXPECT_FALSE(completed);
}

TEST_F(HostLookupTest, AnUnusableNameServersSettingFailsTheLookUpSayingSo) {
  // A setting that names no usable server must fail the lookup with EAI_FAIL and a description
  // that names the setting.
  ScopedSetting servers(kNameServersSetting, Value("not a server"));
  HostLookupResult result = lookUp("feeds.example.test");
  EXPECT_EQ(result.status, EAI_FAIL);
  EXPECT_NE(result.description.find("name_servers"), std::string::npos) << result.description;
}

}  // namespace
}  // namespace platform
