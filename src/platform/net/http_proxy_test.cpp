// The HTTP read stream through proxies: the proxy settings and environment, and real
// squid (HTTP forwarding, CONNECT tunnels to nginx over verified TLS) and dante (SOCKS5)
// on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "platform/net/http_read_stream.h"
#include "platform/base/settings.h"
#include "support/dante_proxy.h"
#include "support/http_test_server.h"
#include "support/nginx_server.h"
#include "support/run_loop_wait.h"
#include "support/squid_proxy.h"
#include "support/stream_fetch.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::waitFor;
using Event = HttpReadStream::Event;

using Fetch = testsupport::StreamFetch;

// A loopback port that nothing listens on (bound, never listening, for the test's life).
class ClosedPort {
 public:
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back. The
  // socket never listens, so connects to it are refused. If bind fails, port_ stays 0.
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  // The socket stays bound until the test ends, so no other socket takes the port meanwhile.
  ~ClosedPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Proxy variables of the machine running the tests must not leak in.
class ProxyEnvironment {
 public:
  // Both spellings of each variable are covered, because the proxy look-up reads the lower-case
  // name and then the upper-case one.
  ProxyEnvironment()
      : a_("http_proxy", std::nullopt),
        b_("HTTP_PROXY", std::nullopt),
        c_("https_proxy", std::nullopt),
        d_("HTTPS_PROXY", std::nullopt),
        e_("no_proxy", std::nullopt),
        f_("NO_PROXY", std::nullopt) {}

 private:
  testsupport::EnvVar a_, b_, c_, d_, e_, f_;
};

// With no scheme or http the default port is 8080. The trailing slash is dropped and the brackets
// are stripped.
TEST(HttpProxyConfig, ParsesProxySpecs) {
  auto p = parseProxySetting("socks5://127.0.0.1:1081");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->type, HttpProxy::Type::Socks5);
  EXPECT_EQ(p->host, "127.0.0.1");
  EXPECT_EQ(p->port, 1081);
  p = parseProxySetting("http://proxy.example:3128/");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->type, HttpProxy::Type::Http);
  EXPECT_EQ(p->port, 3128);
  p = parseProxySetting("proxy.example");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->port, 8080);
  p = parseProxySetting("[::1]:3128");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->host, "::1");
  // Refused cases: an https scheme (only http, socks5 and socks5h are known), user info ("@"), a
  // port above 65535, and a colon with no port.
  EXPECT_FALSE(parseProxySetting("https://proxy:443"));
  EXPECT_FALSE(parseProxySetting("http://user:pw@proxy:3128"));
  EXPECT_FALSE(parseProxySetting("proxy:99999"));
  EXPECT_FALSE(parseProxySetting("proxy:"));
}

// Checks the order in which proxyForUrl looks: settings first (even an empty one), then the
// lower-case and then the upper-case variable of the URL's own scheme, with no_proxy able to veto.
TEST(HttpProxyConfig, EnvironmentSettingsAndNoProxy) {
  ProxyEnvironment clean;
  HttpUrlParts http{"http", "www.example.com", 80, "/"};
  HttpUrlParts https{"https", "www.example.com", 443, "/"};
  EXPECT_FALSE(proxyForUrl(http));
  testsupport::EnvVar env("HTTP_PROXY", "socks5://10.0.0.1:1080");
  auto p = proxyForUrl(http);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->type, HttpProxy::Type::Socks5);
  EXPECT_FALSE(proxyForUrl(https));  // https has a variable of its own
  {
    testsupport::EnvVar lower("http_proxy", "10.0.0.2:3128");
    EXPECT_EQ(proxyForUrl(http)->host, "10.0.0.2");  // lower case first
  }
  {
    ScopedSetting setting("http_proxy", Value(std::string("http://10.0.0.3:3128")));
    EXPECT_EQ(proxyForUrl(http)->host, "10.0.0.3");  // settings before the environment
  }
  {
    testsupport::EnvVar noProxy("no_proxy", "localhost, .example.com");
    EXPECT_FALSE(proxyForUrl(http));
    EXPECT_TRUE(proxyForUrl(HttpUrlParts{"http", "example.org", 80, "/"}));
    EXPECT_TRUE(proxyForUrl(HttpUrlParts{"http", "notexample.com", 80, "/"}));
  }
  {
    testsupport::EnvVar bad("http_proxy", "ftp://10.0.0.4");
    bool invalid = false;
    // An unusable setting gives no proxy but flags it, so open() fails with
    // kHttpStreamProxyInvalid instead of quietly connecting direct; this happens before any run
    // loop is needed.
    EXPECT_FALSE(proxyForUrl(http, &invalid));
    EXPECT_TRUE(invalid);
    auto stream = HttpReadStream::create(HttpRequestMessage("GET", "http://example.com/"));
    Error error;
    EXPECT_FALSE(stream->open(&error));
    EXPECT_EQ(error.code, kHttpStreamProxyInvalid);
  }
}

class SquidProxyTest : public ::testing::Test {
 protected:
  // start() gives null and a reason when squid cannot run; the ASSERT then stops the test with
  // that reason.
  void SetUp() override {
    std::string whyNot;
    squid_ = testsupport::SquidProxy::start(&whyNot);
    ASSERT_NE(squid_, nullptr) << whyNot;
    ASSERT_TRUE(server_.start());
  }
  // Tests that call setProxy on the stream use this, bypassing settings and the environment.
  HttpProxy squid() const {
    return HttpProxy{HttpProxy::Type::Http, "127.0.0.1", std::uint16_t(squid_->port())};
  }

  // Declared first, so the variables are cleared before squid and the server start, and restored
  // only after they stop.
  ProxyEnvironment clean_;
  std::unique_ptr<testsupport::SquidProxy> squid_;
  testsupport::HttpTestServer server_;
};

// A plain http URL through an HTTP proxy is sent in absolute form. The origin sees the path and
// query only, and its Via header shows the request passed through squid.
TEST_F(SquidProxyTest, PlainGetIsForwardedWithVia) {
  testsupport::HttpTestReply reply;
  reply.body = "through squid";
  server_.enqueue(reply);
  ScopedSetting setting("http_proxy", Value("http://127.0.0.1:" + std::to_string(squid_->port())));
  Fetch fetch(server_.url("/hello?x=1"));
  fetch.run();
  ASSERT_TRUE(fetch.succeeded()) << fetch.errorText() << "\n" << squid_->cacheLog();
  EXPECT_EQ(fetch.status(), 200);
  EXPECT_EQ(fetch.body, "through squid");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/hello?x=1");
  EXPECT_NE(requests[0].header("Via").find("squid"), std::string::npos)
      << requests[0].header("Via");
}

// For https the stream opens a CONNECT tunnel through squid and then does TLS with nginx itself,
// so the test CA must be added for verification to pass.
TEST_F(SquidProxyTest, HttpsThroughConnectVerifiesTheOrigin) {
  std::string whyNot;
  auto nginx = testsupport::NginxServer::start({}, &whyNot);
  ASSERT_NE(nginx, nullptr) << whyNot;
  testsupport::writeFile(nginx->documentRoot() / "secret.txt", "tunnelled\n");
  std::string url = "https://127.0.0.1:" + std::to_string(nginx->httpsPort()) + "/secret.txt";
  std::string ca = nginx->caFile().string();
  Fetch fetch(url, [&](HttpReadStream& s) {
    s.setProxy(squid());
    s.setAdditionalTrustedCAFiles({ca});
  });
  fetch.run();
  ASSERT_TRUE(fetch.succeeded()) << fetch.errorText() << "\n" << squid_->cacheLog();
  EXPECT_EQ(fetch.body, "tunnelled\n");

  // Without the test CA the origin's certificate must still be refused inside the tunnel.
  Fetch untrusted(url, [&](HttpReadStream& s) { s.setProxy(squid()); });
  untrusted.run();
  EXPECT_EQ(untrusted.errorCode(), kHttpStreamTlsUnknownRoot) << untrusted.errorText();
}

// squid's connect to the closed port fails, so the CONNECT answer is not 2xx and the stream
// reports kHttpStreamProxyConnectFailed.
TEST_F(SquidProxyTest, RefusedConnectGivesProxyError) {
  ClosedPort closed;
  Fetch fetch("https://127.0.0.1:" + std::to_string(closed.port()) + "/",
              [&](HttpReadStream& s) { s.setProxy(squid()); });
  fetch.run();
  EXPECT_EQ(fetch.errorCode(), kHttpStreamProxyConnectFailed) << fetch.errorText();
}

// The proxy setting points at a closed port, so any fetch that used it would fail.
TEST_F(SquidProxyTest, NoProxySkipsTheProxy) {
  ClosedPort closed;  // a proxy that would fail if it were used
  ScopedSetting proxy("http_proxy", Value("http://127.0.0.1:" + std::to_string(closed.port())));
  {
    ScopedSetting noProxy("no_proxy", Value(std::string("example.com,127.0.0.1")));
    Fetch fetch(server_.url("/direct"));
    fetch.run();
    ASSERT_TRUE(fetch.succeeded()) << fetch.errorText();
    // No Via header means the request reached the server without squid.
    EXPECT_EQ(server_.requests().at(0).header("Via"), "");
  }
  Fetch proxied(server_.url("/direct"));
  proxied.run();
  // Without no_proxy the stream's own TCP connect to the closed proxy port is refused, which shows
  // as kHttpStreamConnectionRefused, not a proxy error.
  EXPECT_EQ(proxied.errorCode(), kHttpStreamConnectionRefused) << proxied.errorText();
}

class DanteProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    dante_ = testsupport::DanteProxy::start(&whyNot);
    ASSERT_NE(dante_, nullptr) << whyNot;
    ASSERT_TRUE(server_.start());
  }

  ProxyEnvironment clean_;
  std::unique_ptr<testsupport::DanteProxy> dante_;
  testsupport::HttpTestServer server_;
};

TEST_F(DanteProxyTest, GetThroughSocks5) {
  testsupport::HttpTestReply reply;
  reply.body = "through dante";
  server_.enqueue(reply);
  testsupport::EnvVar env("http_proxy", "socks5://127.0.0.1:" + std::to_string(dante_->port()));
  Fetch fetch(server_.url("/socks"));
  fetch.run();
  ASSERT_TRUE(fetch.succeeded()) << fetch.errorText() << "\n" << dante_->log();
  EXPECT_EQ(fetch.body, "through dante");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // SOCKS5 tunnels the connection, so the request keeps origin form; absolute form is only for
  // plain http through an HTTP proxy.
  EXPECT_EQ(requests[0].requestLine, "GET /socks HTTP/1.1");  // origin form, not absolute
}

TEST_F(DanteProxyTest, RefusedConnectGivesProxyError) {
  ClosedPort closed;
  Fetch fetch("http://127.0.0.1:" + std::to_string(closed.port()) + "/", [&](HttpReadStream& s) {
    s.setProxy(HttpProxy{HttpProxy::Type::Socks5, "127.0.0.1", std::uint16_t(dante_->port())});
  });
  fetch.run();
  // dante cannot reach the closed port; its SOCKS5 reply code is nonzero, which maps to
  // kHttpStreamProxyConnectFailed.
  EXPECT_EQ(fetch.errorCode(), kHttpStreamProxyConnectFailed) << fetch.errorText();
}

}  // namespace
}  // namespace platform
