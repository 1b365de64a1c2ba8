// The HTTP read stream against a real nginx: https with certificate checks, keep-alive
// over TLS, and plain HTTP through the same server.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <vector>

#include "platform/net/http_read_stream.h"
#include "support/nginx_server.h"
#include "support/run_loop_wait.h"
#include "support/stream_fetch.h"

namespace platform {
namespace {

using testsupport::NginxOptions;
using testsupport::NginxServer;
using testsupport::waitFor;
using Event = HttpReadStream::Event;

using Fetch = testsupport::StreamFetch;

std::unique_ptr<NginxServer> startNginx(const NginxOptions& options = {}) {
  std::string whyNot;
  auto server = NginxServer::start(options, &whyNot);
  // A missing nginx fails loudly: CI installs it through scripts/setup.sh.
  EXPECT_NE(server, nullptr) << whyNot;
  return server;
}

class NginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = startNginx();
    ASSERT_NE(server_, nullptr);
    testsupport::writeFile(server_->documentRoot() / "hello.txt", "hello over nginx\n");
    // Long enough that the stream reads it in large steps (see KeepAliveReusesTheTlsConnection).
    big_.reserve(kBigSize);
    for (int i = 0; big_.size() < kBigSize; ++i) big_ += "line " + std::to_string(i) + "\n";
    testsupport::writeFile(server_->documentRoot() / "big.txt", big_);
  }

  std::string httpsUrl(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(server_->httpsPort()) + path;
  }
  std::function<void(HttpReadStream&)> trustTestCA() const {
    std::string ca = server_->caFile().string();
    return [ca](HttpReadStream& s) { s.setAdditionalTrustedCAFiles({ca}); };
  }
  // The remote ports of the connections that served the requests logged so far.
  std::vector<std::string> loggedConnections(std::size_t expected) const {
    std::vector<std::string> lines;
    (void)waitFor([&] {
      lines = server_->accessLogLines();
      return lines.size() >= expected;
    });
    std::vector<std::string> connections;
    for (const auto& line : lines) connections.push_back(line.substr(0, line.find(' ')));
    return connections;
  }

  static constexpr std::size_t kBigSize = 2'000'000;
  std::unique_ptr<NginxServer> server_;
  std::string big_;
};

using NginxServerTest = NginxTest;
using HttpReadStreamTlsTest = NginxTest;

TEST_F(NginxServerTest, ServesPlainHttpToTheStream) {
  Fetch f("http://127.0.0.1:" + std::to_string(server_->httpPort()) + "/hello.txt");
  f.run();
  ASSERT_TRUE(f.succeeded()) << f.errorText();
  EXPECT_EQ(f.status(), 200);
  EXPECT_EQ(f.body, "hello over nginx\n");
  // nginx logs a request after answering it: wait for the line.
  std::vector<std::string> lines;
  ASSERT_TRUE(waitFor([&] {
    lines = server_->accessLogLines();
    return !lines.empty();
  }));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("GET /hello.txt HTTP/1.1 200"), std::string::npos) << lines[0];
}

TEST_F(NginxServerTest, PlainHttpToTheTlsPortIsRefusedByTheServer) {
  Fetch f("http://127.0.0.1:" + std::to_string(server_->httpsPort()) + "/hello.txt");
  f.run();
  EXPECT_EQ(f.status(), 400);  // nginx: "The plain HTTP request was sent to HTTPS port"
}

TEST(NginxServerLifeTest, StopsAndReapsTheServerWhenDestroyed) {
  int port;
  {
    auto server = startNginx();
    ASSERT_NE(server, nullptr);
    port = server->httpPort();
  }
  Fetch f("http://127.0.0.1:" + std::to_string(port) + "/");
  f.run();
  EXPECT_EQ(f.errorCode(), kHttpStreamConnectionRefused) << f.errorText();
}

// Verified GETs: by IP literal (IP check, no SNI) and by name (SNI, DNS-name check),
// small and larger than the stream's read-ahead limit.
struct VerifiedCase {
  const char* host;
  const char* path;
};
// Printed as text, not as its bytes (pointers): the test's listed name stays the same.
void PrintTo(const VerifiedCase& c, std::ostream* os) {
  *os << c.host << c.path;
}
class HttpReadStreamTlsVerified : public NginxTest,
                                  public ::testing::WithParamInterface<VerifiedCase> {};

TEST_P(HttpReadStreamTlsVerified, GetsTheFileWithTheTestCATrusted) {
  Fetch f(httpsUrl(GetParam().host, GetParam().path), trustTestCA());
  f.run();
  ASSERT_TRUE(f.succeeded()) << f.errorText();
  EXPECT_EQ(f.status(), 200);
  EXPECT_EQ(f.body, std::string(GetParam().path) == "/big.txt" ? big_ : "hello over nginx\n");
}

INSTANTIATE_TEST_SUITE_P(HttpReadStreamTls, HttpReadStreamTlsVerified,
                         ::testing::Values(VerifiedCase{"127.0.0.1", "/hello.txt"},
                                           VerifiedCase{"localhost", "/hello.txt"},
                                           VerifiedCase{"127.0.0.1", "/big.txt"}),
                         [](const ::testing::TestParamInfo<VerifiedCase>& info) {
                           std::string name = std::string(info.param.host) + info.param.path;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST_F(HttpReadStreamTlsTest, UntrustedCAFailsWithTheUnknownRootError) {
  Fetch f(httpsUrl("127.0.0.1", "/hello.txt"));
  f.run();
  EXPECT_EQ(f.errorCode(), kHttpStreamTlsUnknownRoot) << f.errorText();
  EXPECT_TRUE(f.body.empty());
  EXPECT_EQ(f.stream->responseHeader(), nullptr);
  EXPECT_TRUE(server_->accessLogLines().empty()) << "a request went out unverified";
}

TEST_F(HttpReadStreamTlsTest, VerificationOffAcceptsTheUntrustedCertificate) {
  Fetch f(httpsUrl("127.0.0.1", "/hello.txt"),
          [](HttpReadStream& s) { s.setValidatesCertificateChain(false); });
  f.run();
  ASSERT_TRUE(f.succeeded()) << f.errorText();
  EXPECT_EQ(f.body, "hello over nginx\n");
}

TEST_F(HttpReadStreamTlsTest, CAFileThatCannotLoadFailsInsteadOfConnectingUnchecked) {
  Fetch f(httpsUrl("127.0.0.1", "/hello.txt"), [this](HttpReadStream& s) {
    s.setAdditionalTrustedCAFiles({(server_->documentRoot() / "missing.pem").string()});
  });
  f.run();
  EXPECT_EQ(f.errorCode(), kHttpStreamTlsSetupFailed) << f.errorText();
}

TEST_F(HttpReadStreamTlsTest, HttpsToThePlainPortFailsWithATlsError) {
  Fetch f("https://127.0.0.1:" + std::to_string(server_->httpPort()) + "/hello.txt", trustTestCA());
  f.run();
  long code = f.errorCode();
  EXPECT_TRUE(code >= -9818 && code <= -9800) << f.errorText();
}

// The long body is read in large steps, none of which may wait for bytes that are not
// coming (OpenSSL may hold part of a record): it ends, and the connection then answers a
// short reply, while the clock stands still so that no check of the stream's own can
// rescue a wait.
TEST_F(HttpReadStreamTlsTest, KeepAliveReusesTheTlsConnection) {
  VirtualClock clock;
  auto configure = [this](HttpReadStream& s) {
    trustTestCA()(s);
    s.setAttemptPersistentConnection(true);
    s.setConnectionGroup(4101);
  };
  Fetch first(httpsUrl("127.0.0.1", "/hello.txt"), configure);
  first.run();
  ASSERT_TRUE(first.succeeded()) << first.errorText();
  Fetch second(httpsUrl("127.0.0.1", "/big.txt"), configure);
  second.run();
  ASSERT_TRUE(second.succeeded()) << second.errorText();
  EXPECT_TRUE(second.stream->isReusedConnection());
  EXPECT_EQ(second.body, big_);
  Fetch third(httpsUrl("127.0.0.1", "/hello.txt"), configure);
  third.run();
  ASSERT_TRUE(third.succeeded()) << third.errorText();
  EXPECT_TRUE(third.stream->isReusedConnection());
  EXPECT_EQ(third.body, "hello over nginx\n");
  auto connections = loggedConnections(3);
  ASSERT_EQ(connections.size(), 3u);
  EXPECT_EQ(connections[0], connections[1]);
  EXPECT_EQ(connections[1], connections[2]);
}

// An idle connection is taken over only by a stream that would have set it up alike.
struct NoReuseCase {
  const char* name;
  std::function<void(HttpReadStream&)> second;
};
TEST_F(HttpReadStreamTlsTest, IdleTlsConnectionIsNotReusedWithOtherTlsSettings) {
  std::string ca = server_->caFile().string();
  auto base = [ca](HttpReadStream& s) {
    s.setAdditionalTrustedCAFiles({ca});
    s.setAttemptPersistentConnection(true);
    s.setConnectionGroup(4102);
  };
  const std::vector<NoReuseCase> cases = {
      {"verification off",
       [base](HttpReadStream& s) {
         base(s);
         s.setValidatesCertificateChain(false);
       }},
      {"other CA files",
       [base, ca](HttpReadStream& s) {
         base(s);
         s.setAdditionalTrustedCAFiles({ca, ca});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fetch first(httpsUrl("127.0.0.1", "/hello.txt"), base);
    first.run();
    ASSERT_TRUE(first.succeeded()) << first.errorText();
    Fetch second(httpsUrl("127.0.0.1", "/hello.txt"), c.second);
    second.run();
    ASSERT_TRUE(second.succeeded()) << second.errorText();
    EXPECT_FALSE(second.stream->isReusedConnection());
  }
}

TEST(HttpReadStreamTlsHostTest, CertificateForAnotherNameFailsWithTheHostMismatchError) {
  NginxOptions options;
  options.certificateNames = {"other.example"};
  auto server = startNginx(options);
  ASSERT_NE(server, nullptr);
  testsupport::writeFile(server->documentRoot() / "hello.txt", "hello\n");
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    std::string ca = server->caFile().string();
    Fetch f(
        "https://" + std::string(host) + ":" + std::to_string(server->httpsPort()) + "/hello.txt",
        [ca](HttpReadStream& s) { s.setAdditionalTrustedCAFiles({ca}); });
    f.run();
    EXPECT_EQ(f.errorCode(), kHttpStreamTlsHostMismatch) << f.errorText();
  }
  EXPECT_TRUE(server->accessLogLines().empty());
}

}  // namespace
}  // namespace platform
