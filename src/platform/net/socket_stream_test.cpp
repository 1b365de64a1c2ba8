/*
 * Tests SocketStream against peers on the loopback interface. Each LoopbackPeer thread plays the
 * server for one accepted connection, while a Client collects events and input on the test
 * thread's run loop, and waitFor polls its condition while the loop runs. The tests cover a plain
 * exchange, name look-up (through the system resolver, a configured name server and one that never
 * answers), a refused connect, and teardown while opening. The TLS fixture makes a CA and a server
 * certificate once per suite, and each upgrade case runs a STARTTLS exchange with its own peer.
 */
#include "platform/net/socket_stream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/settings.h"
#include "platform/net/host_lookup.h"
#include "support/name_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::armReaper;
using testsupport::waitFor;

// A one-connection peer on 127.0.0.1 with an ephemeral port, served by a thread that
// the destructor joins. Receives time out, so a client that goes quiet cannot hang it.
class LoopbackPeer {
 public:
  // Port 0 from the zeroed sockaddr lets the kernel choose a free port, and getsockname reads it
  // back. listen() runs before the thread starts, so a client that connects before accept() runs
  // is already queued.
  explicit LoopbackPeer(std::function<void(int fd)> serve) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, serve = std::move(serve)] {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      // After 20 seconds without data, recv fails and readLine returns, so serve ends and the
      // destructor's join cannot hang on a silent client.
      timeval timeout{20, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      serve(fd);
      ::close(fd);
    });
  }
  // The thread is joined before listener_ is closed, so its accept() never runs on a closed
  // descriptor or on a number the process has already reused.
  ~LoopbackPeer() {
    ::shutdown(listener_, SHUT_RDWR);  // releases an accept() that never got a client
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Reads one byte per recv so it never takes bytes past the newline; in serveStartTLS the client's
// TLS handshake follows "STARTTLS\r\n" on the same socket and must stay unread for SSL_accept. On
// end, timeout or error it returns what it has so far, possibly "".
std::string readLine(int fd) {
  std::string line;
  char c;
  while (::recv(fd, &c, 1, 0) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// MSG_NOSIGNAL turns a send to a client that has already gone into an EPIPE error instead of a
// SIGPIPE that would end the test process; the result is ignored because the checks are made on
// the client side.
void sendText(int fd, const std::string& text) {
  [[maybe_unused]] auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// Collects a stream's events and its input, and writes what it is given.
struct Client {
  std::unique_ptr<SocketStream> stream;
  std::vector<StreamEvent> events;
  std::string input;
  bool ended = false;
  bool failed = false;

  // The handler reads on every HasBytesAvailable, because the stream raises that event again only
  // after a read. It captures this, so a Client must stay at the address where it was built.
  Client(const std::string& host, int port) : stream(SocketStream::create(host, port)) {
    stream->setEventHandler([this](StreamEvent e) {
      events.push_back(e);
      if (e == StreamEvent::HasBytesAvailable) {
        std::uint8_t buffer[1024];
        long n = stream->read(buffer, sizeof buffer);
        if (n > 0) input.append(reinterpret_cast<char*>(buffer), std::size_t(n));
      }
      if (e == StreamEvent::EndEncountered) ended = true;
      if (e == StreamEvent::ErrorOccurred) failed = true;
    });
  }
  bool has(StreamEvent e) const {
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  void send(const std::string& text) {
    // One write must take the whole text; the texts in these tests are short, so a partial write
    // counts as a failure.
    long n = stream->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    EXPECT_EQ(n, long(text.size()));
  }
};

TEST(SocketStreamTest, ExchangesLinesWithAPlainPeerAndSeesItsEnd) {
  // The peer answers one line with "echo " plus that line, then closes its socket, which the
  // client must see as EndEncountered with status AtEnd.
  LoopbackPeer peer([](int fd) {
    std::string line = readLine(fd);
    sendText(fd, "echo " + line);
  });
  auto reaper = armReaper();
  Client client("127.0.0.1", peer.port());
  client.stream->open();
  EXPECT_TRUE(client.events.empty()) << "no event from inside open()";
  ASSERT_TRUE(waitFor([&] { return client.has(StreamEvent::OpenCompleted) || client.failed; }));
  ASSERT_EQ(client.stream->status(), StreamStatus::Open);
  client.send("hello\r\n");
  ASSERT_TRUE(waitFor([&] { return client.ended || client.failed; }));
  EXPECT_FALSE(client.failed) << client.stream->error().localizedDescription();
  EXPECT_EQ(client.input, "echo hello\r\n");
  EXPECT_EQ(client.events.front(), StreamEvent::OpenCompleted);
  EXPECT_EQ(client.stream->status(), StreamStatus::AtEnd);
}

TEST(SocketStreamTest, ResolvesHostNamesOffTheLoop) {
  LoopbackPeer peer([](int fd) { sendText(fd, "hi\n"); });
  auto reaper = armReaper();
  // "localhost" may name ::1 first, where nobody listens: the next address is tried.
  Client client("localhost", peer.port());
  client.stream->open();
  ASSERT_TRUE(waitFor([&] { return client.ended || client.failed; }));
  EXPECT_EQ(client.input, "hi\n") << client.stream->error().localizedDescription();
}

TEST(SocketStreamTest, NamesAreLookedUpWithTheConfiguredNameServer) {
  LoopbackPeer peer([](int fd) { sendText(fd, "hi\n"); });
  auto reaper = armReaper();
  testsupport::NameServer server;
  ASSERT_TRUE(server.started());
  // The test name server answers only for names it was given, so the second client's name fails at
  // look-up with EAI_NONAME in the NetDB domain, and the message matches gai_strerror's.
  server.add("mail.example.test", "127.0.0.1");
  ScopedSetting servers(kNameServersSetting, Value(server.nameServersSetting()));
  Client reached("mail.example.test", peer.port());
  reached.stream->open();
  ASSERT_TRUE(waitFor([&] { return reached.ended || reached.failed; }));
  EXPECT_EQ(reached.input, "hi\n") << reached.stream->error().localizedDescription();

  Client unknown("nowhere.example.test", peer.port());
  unknown.stream->open();
  ASSERT_TRUE(waitFor([&] { return unknown.failed; }));
  EXPECT_EQ(unknown.stream->error().domain, kNetDBErrorDomain);
  EXPECT_EQ(unknown.stream->error().code, EAI_NONAME);
  EXPECT_EQ(unknown.stream->error().localizedDescription(), gai_strerror(EAI_NONAME));
}

TEST(SocketStreamTest, AStreamWhoseNameADeadNameServerHoldsClosesAndGoesAtOnce) {
  // The silent server receives questions but never answers, so each stream is still waiting on its
  // look-up when it is closed or destroyed.
  testsupport::NameServer silent(testsupport::NameServer::Mode::Silent);
  ASSERT_TRUE(silent.started());
  ScopedSetting servers(kNameServersSetting, Value(silent.nameServersSetting()));
  auto reaper = armReaper();
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    // Each pass uses its own name, so awaitQuestion waits for that pass's question and not for the
    // earlier one.
    const std::string host = destroy ? "destroyed.example.test" : "closed.example.test";
    Client client(host, 25);
    client.stream->open();
    ASSERT_TRUE(waitFor([&] { return silent.awaitQuestion(host, std::chrono::milliseconds(0)); }));
    const auto before = std::chrono::steady_clock::now();
    if (destroy) {
      client.stream.reset();
    } else {
      client.stream->close();
    }
    // 50 ms bounds the close or destroy: neither may wait for the pending look-up.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
    // Posted work is run afterwards to show that nothing queued by the dropped look-up reaches the
    // handler.
    ASSERT_TRUE(testsupport::runPostedWork(RunLoop::current()));
    EXPECT_TRUE(client.events.empty());
  }
}

TEST(SocketStreamTest, RefusedConnectionGivesAnErrorEvent) {
  int port;
  {
    // A port that was just free and has no listener.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    ::close(fd);
  }
  auto reaper = armReaper();
  Client client("127.0.0.1", port);
  client.stream->open();
  ASSERT_TRUE(waitFor([&] { return client.failed; }));
  EXPECT_FALSE(client.has(StreamEvent::OpenCompleted));
  // A failed connect leaves status Error with the POSIX code from the socket.
  EXPECT_EQ(client.stream->status(), StreamStatus::Error);
  EXPECT_EQ(client.stream->error().domain, kPOSIXErrorDomain);
  EXPECT_EQ(client.stream->error().code, ECONNREFUSED);
}

TEST(SocketStreamTest, DestroyingAnOpeningStreamDeliversNothing) {
  // The peer accepts and does nothing; the stream is destroyed in the inner scope before the loop
  // ever runs.
  LoopbackPeer peer([](int) {});
  bool called = false;
  {
    auto stream = SocketStream::create("127.0.0.1", peer.port());
    stream->setEventHandler([&](StreamEvent) { called = true; });
    stream->open();
  }
  // The connect it had posted for a turn of its own is what must not reach the handler.
  ASSERT_TRUE(testsupport::runPostedWork(RunLoop::current()));
  EXPECT_FALSE(called);
}

// A CA and a server certificate for "localhost" and 127.0.0.1, made with the openssl
// tool in a temporary folder.
class SocketStreamTLSTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    std::string d = dir_->path().string();
    std::string script =
        "cd '" + d +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=TestCA 2>/dev/null"
        " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
        "-subj /CN=localhost 2>/dev/null"
        " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile ext.cnf 2>/dev/null"
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 "
        "-subj /CN=OtherCA 2>/dev/null";
    ASSERT_EQ(std::system(script.c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string file(const char* name) { return (dir_->path() / name).string(); }

  // An SMTP-like peer: greets, waits for STARTTLS, says go ahead, then speaks TLS and
  // answers one command.
  static void serveStartTLS(int fd) {
    // The peer switches to TLS only after the exact line "STARTTLS\r\n". It replies "250 secure "
    // plus the first decrypted record, then sends close_notify so the client sees its end. If the
    // client rejects the certificate, SSL_accept fails and the peer just closes.
    sendText(fd, "220 ready\r\n");
    if (readLine(fd) != "STARTTLS\r\n") return;
    sendText(fd, "220 go ahead\r\n");
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, file("server.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, file("server.key").c_str(), SSL_FILETYPE_PEM);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      char buffer[256];
      int n = SSL_read(ssl, buffer, sizeof buffer);
      std::string command = n > 0 ? std::string(buffer, std::size_t(n)) : "";
      std::string reply = "250 secure " + command;
      SSL_write(ssl, reply.data(), int(reply.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }

  // Whether a STARTTLS upgrade with `settings` to a peer that shows the test CA's
  // "localhost" certificate went through; checks that nothing reached the peer or came
  // back when it did not.
  static bool upgrades(const TLSSettings& settings) {
    // input is cleared after "220 go ahead", so after the upgrade it holds only what came back
    // over TLS. Every failing case is expected to end with kSSLErrorCertificateNotTrusted, while
    // the client's input stays empty.
    LoopbackPeer peer(serveStartTLS);
    auto reaper = armReaper();
    Client client("127.0.0.1", peer.port());
    client.stream->open();
    EXPECT_TRUE(waitFor([&] { return client.input == "220 ready\r\n" || client.failed; }));
    client.send("STARTTLS\r\n");
    EXPECT_TRUE(
        waitFor([&] { return client.input.ends_with("220 go ahead\r\n") || client.failed; }));

    Error error;
    EXPECT_TRUE(client.stream->setTLSSettings(settings, &error)) << error.localizedDescription();
    client.input.clear();
    client.send("EHLO localhost\r\n");  // kept until the handshake is done
    EXPECT_TRUE(waitFor([&] { return client.ended || client.failed; }));
    if (!client.failed) {
      EXPECT_TRUE(client.stream->isSecure());
      EXPECT_EQ(client.input, "250 secure EHLO localhost\r\n");
      return true;
    }
    EXPECT_FALSE(client.stream->isSecure());
    EXPECT_EQ(client.input, "");
    EXPECT_EQ(client.stream->error().domain, kSSLErrorDomain);
    EXPECT_EQ(client.stream->error().code, kSSLErrorCertificateNotTrusted);
    return false;
  }

  static TLSSettings trusting(std::vector<std::string> caFiles) {
    // verification keeps its default, Verify.
    TLSSettings settings;
    settings.peerName = "localhost";
    settings.additionalCAFiles = std::move(caFiles);
    return settings;
  }

  static testsupport::TempDir* dir_;
};

testsupport::TempDir* SocketStreamTLSTest::dir_ = nullptr;

struct UpgradeCase {
  const char* name;
  const char* peerName;
  const char* caFile;  // nullptr: system store only
  TLSSettings::Verification verification;
  bool succeeds;
};

const UpgradeCase kUpgradeCases[] = {
    {"trusted CA and matching name", "localhost", "ca.pem", TLSSettings::Verification::Verify,
     true},
    {"matching IP address", "", "ca.pem", TLSSettings::Verification::Verify, true},
    {"wrong host name", "mail.example.org", "ca.pem", TLSSettings::Verification::Verify, false},
    {"untrusted CA", "localhost", nullptr, TLSSettings::Verification::Verify, false},
    {"other CA", "localhost", "other.pem", TLSSettings::Verification::Verify, false},
    {"verification off on request", "mail.example.org", nullptr, TLSSettings::Verification::None,
     true},
};

TEST_F(SocketStreamTLSTest, UpgradesWithStartTLSOnlyToAVerifiedPeer) {
  for (const auto& c : kUpgradeCases) {
    SCOPED_TRACE(c.name);
    TLSSettings settings;
    settings.peerName = c.peerName;
    settings.verification = c.verification;
    if (c.caFile) settings.additionalCAFiles.push_back(file(c.caFile));
    EXPECT_EQ(upgrades(settings), c.succeeds);
  }
}

// Connections with the same trust share what was read for it; nothing trusted for one
// connection may leak into another that did not name the same CA files as they are now.
TEST_F(SocketStreamTLSTest, TrustsOnlyTheCAFilesEachConnectionNames) {
  std::string changing = file("changing.pem");
  // copy_file then rename gives the path a new file on disk, so its stat-based FileIdentity
  // changes and no context cached for the old contents matches it.
  auto replaceWith = [&](const char* source) {
    // Replaced as tools update files: written aside, then renamed over the old one.
    std::filesystem::path aside = changing + ".new";
    std::filesystem::copy_file(file(source), aside,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(aside, changing);
  };
  struct Step {
    const char* name;
    std::function<void()> before;
    std::vector<std::string> caFiles;
    bool succeeds;
  };
  // The order matters: each step follows connections that trusted other files. For example, the
  // third step trusts only other.pem right after contexts trusting ca.pem were cached, and it must
  // still fail. The last three steps keep the same path while its contents change.
  const Step steps[] = {
      {"the test CA", nullptr, {file("ca.pem")}, true},
      {"another connection trusting the test CA", nullptr, {file("ca.pem")}, true},
      {"only another CA, after the test CA", nullptr, {file("other.pem")}, false},
      {"the system store only, after the test CA", nullptr, {}, false},
      {"both CAs", nullptr, {file("other.pem"), file("ca.pem")}, true},
      {"only another CA, after both", nullptr, {file("other.pem")}, false},
      {"a file holding another CA", [&] { replaceWith("other.pem"); }, {changing}, false},
      {"that file now holding the test CA", [&] { replaceWith("ca.pem"); }, {changing}, true},
      {"that file holding another CA again", [&] { replaceWith("other.pem"); }, {changing},
       false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.before) step.before();
    EXPECT_EQ(upgrades(trusting(step.caFiles)), step.succeeds);
  }
}

TEST_F(SocketStreamTLSTest, RefusesTLSSettingsOnAStreamThatIsNotOpen) {
  // The stream is never opened, so setTLSSettings must fail with an SSL-domain error.
  auto stream = SocketStream::create("127.0.0.1", 1);
  Error error;
  EXPECT_FALSE(stream->setTLSSettings(TLSSettings{}, &error));
  EXPECT_EQ(error.domain, kSSLErrorDomain);
}

}  // namespace
}  // namespace platform
