// The SMTP client against a real aiosmtpd (STARTTLS, AUTH PLAIN and LOGIN, messages parsed
// by Python's email parser) and against a scripted peer for replies a real server does not
// give on demand.
#include "social/smtp_message.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "codec/base64_additions.h"
#include "platform/base/string_utils.h"
#include "platform/net/socket_stream.h"
#include "support/peer_process.h"
#include "support/run_loop_wait.h"
#include "support/host_names.h"
#include "support/loop_gap.h"
#include "support/smtp_server.h"

namespace social {
namespace {

using testsupport::PeerClock;
using testsupport::PeerSocket;
using testsupport::waitFor;

constexpr const char* kFrom = "mailer@example.test";

// A delegate that counts the two final callbacks, keeps the error from the last failure, and
// records every state value the message reports, in order. done() turns true on the first final
// callback of either kind. Tests that send twice compare sent + failed with 2 instead.
struct Outcome : SMTPMessageDelegate {
  int sent = 0;
  int failed = 0;
  platform::Error error;
  // One entry per messageState call. The split-read test expects {1, 2, 2}, so each reply line
  // handled must add exactly one entry here.
  std::vector<unsigned> states;
  void messageSent(SMTPMessage&) override { ++sent; }
  void messageFailed(SMTPMessage&, const platform::Error& e) override {
    ++failed;
    error = e;
  }
  void messageState(unsigned state) override { states.push_back(state); }
  bool done() const { return sent + failed > 0; }
};

// Returns a vector holding one part: text/plain, sent 8bit, with `text` as its body. Tests either
// append further parts to it or take its [0] as a second part.
std::vector<platform::Dictionary> textParts(const std::string& text) {
  return {{{std::string(kSMTPPartContentTypeKey), "text/plain"},
           {std::string(kSMTPPartMessageKey), text},
           {std::string(kSMTPPartContentTransferEncodingKey), "8bit"}}};
}

std::unique_ptr<SMTPMessage> newMessage(int port, Outcome* outcome) {
  auto m = std::make_unique<SMTPMessage>();
  m->setRelayHost("127.0.0.1");
  m->setRelayPorts({port});
  m->setFromEmail(kFrom);
  m->setToEmail("reader@example.test");
  m->setSubject("Hello");
  m->setParts(textParts("Just a line."));
  m->setDelegate(outcome);
  return m;
}

// Sends and spins the loop until the delegate has been told.
void sendAndWait(SMTPMessage& m, Outcome& outcome) {
  auto reaper = testsupport::armReaper();
  // ASSERT_* inside this void helper returns only from the helper, so a failed send or a wait that
  // times out does not stop the calling test. Each caller therefore goes on to check the Outcome
  // counters itself.
  ASSERT_TRUE(m.send());
  ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
}

// ---------------------------------------------------------------------------------------
// The real server

class SmtpRealServerTest : public ::testing::Test {
 protected:
  // Assigning to server_ replaces and destroys any earlier server. A loop that calls start() once
  // per case therefore reads receivedMessage(0) and receivedCount() from a fresh server each time.
  void start(const testsupport::SmtpServerOptions& options = {}) {
    std::string whyNot;
    server_ = testsupport::SmtpServer::start(options, &whyNot);
    // A missing aiosmtpd fails loudly: CI installs it through scripts/setup.sh.
    ASSERT_NE(server_, nullptr) << whyNot;
  }
  // Adds login, STARTTLS and trust in the test server's CA file to the plain message. Without the
  // CA file the certificate check fails, as the untrusted-issuer case below shows. The password is
  // the one the real-server tests expect to be accepted.
  std::unique_ptr<SMTPMessage> secureMessage(Outcome* outcome) {
    auto m = newMessage(server_->port(), outcome);
    m->setRequiresAuth(true);
    m->setWantsSecure(true);
    m->setLogin(kFrom);
    m->setPass("s3cret pass");
    m->setAdditionalTrustedCAFiles({server_->caFile().string()});
    return m;
  }
  std::unique_ptr<testsupport::SmtpServer> server_;
};

TEST_F(SmtpRealServerTest, SendsOverSTARTTLSWithEachLoginMechanism) {
  // Each mechanism gets its own server that offers only that mechanism, so a delivery proves the
  // client logged in with it.
  for (const char* mechanism : {"PLAIN", "LOGIN"}) {
    SCOPED_TRACE(mechanism);
    testsupport::SmtpServerOptions options;
    options.authMechanisms = {mechanism};
    start(options);
    Outcome outcome;
    auto m = secureMessage(&outcome);
    sendAndWait(*m, outcome);
    ASSERT_EQ(outcome.sent, 1) << outcome.error.localizedDescription();
    EXPECT_TRUE(m->isSecure());
    auto mail = server_->receivedMessage(0);
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->overTLS);
    EXPECT_EQ(mail->authLogin, kFrom);
    EXPECT_EQ(mail->mailFrom, kFrom);
    EXPECT_EQ(mail->rcptTos, std::vector<std::string>{"reader@example.test"});
    // 8BITMIME is declared after a login, and the relay offers it.
    EXPECT_EQ(mail->mailOptions, std::vector<std::string>{"BODY=8BITMIME"});
  }
}

// The relay reached by its address and by its name, the certificate checked for the name
// the message gives; a name that resolves nowhere fails.
TEST_F(SmtpRealServerTest, ReachesTheRelayByNameAndByNumber) {
  start();
  std::size_t delivered = 0;
  // One server serves every case, so `delivered` is cumulative. The count check after each case
  // shows that a name that does not resolve delivered nothing and left earlier deliveries in
  // place.
  for (const auto& c : testsupport::hostNameCases()) {
    SCOPED_TRACE(c.host);
    Outcome outcome;
    auto m = secureMessage(&outcome);
    m->setRelayHost(c.host);
    sendAndWait(*m, outcome);
    if (c.resolves) {
      ASSERT_EQ(outcome.sent, 1) << outcome.error.localizedDescription();
      EXPECT_TRUE(m->isSecure());
      ++delivered;
    } else {
      EXPECT_EQ(outcome.failed, 1);
    }
    EXPECT_EQ(server_->receivedCount(), delivered);
  }
}

TEST_F(SmtpRealServerTest, MessageArrivesWithHeadersPartsAndBodyLinesIntact) {
  start();
  Outcome outcome;
  auto m = secureMessage(&outcome);
  // Two addresses split by ';', one with a display name. The envelope must get the bare addresses,
  // followed by the Cc and Bcc addresses. Bcc goes only into the envelope, never into a header.
  m->setToEmail("one@example.test; Second Reader <two@example.test>");
  m->setCcEmail("cc@example.test");
  m->setBccEmail("hidden@example.test");
  m->setReplyToEmail("reply@example.test");
  // Bare LF, bare CR, lines made of points, and a "%f" that must stay as it is.
  std::string text = "first\n.\n..two\rthird\r\nlat: 12.500000 %f\n.";
  auto parts = textParts(text);
  // The server decodes this Base64 body into the four bytes checked at the end, and takes the file
  // name from the folded disposition value.
  parts.push_back(
      {{std::string(kSMTPPartContentTypeKey), "application/octet-stream"},
       {std::string(kSMTPPartContentDispositionKey), "attachment;\r\n\tfilename=\"data.bin\""},
       {std::string(kSMTPPartMessageKey), "AAEC/w=="},
       {std::string(kSMTPPartContentTransferEncodingKey), "base64"}});
  m->setParts(parts);
  sendAndWait(*m, outcome);
  ASSERT_EQ(outcome.sent, 1) << outcome.error.localizedDescription();
  auto mail = server_->receivedMessage(0);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->rcptTos, (std::vector<std::string>{"one@example.test", "two@example.test",
                                                     "cc@example.test", "hidden@example.test"}));
  EXPECT_EQ(mail->header("Subject"), "Hello");
  EXPECT_EQ(mail->header("From"), kFrom);
  EXPECT_EQ(mail->header("To"), "one@example.test; Second Reader <two@example.test>");
  EXPECT_EQ(mail->header("Cc"), "cc@example.test");
  EXPECT_EQ(mail->header("Reply-To"), "reply@example.test");
  EXPECT_FALSE(mail->header("Bcc"));
  EXPECT_EQ(mail->header("Mime-Version"), "1.0 (SMTPMessage 1.0)");
  ASSERT_TRUE(mail->header("Message-id"));
  // The Message-id's domain part is the relay host the message was sent to.
  EXPECT_TRUE(mail->header("Message-id")->ends_with("@127.0.0.1>"));
  ASSERT_EQ(mail->parts.size(), 2u);
  EXPECT_EQ(mail->parts[0].contentType, "text/plain");
  EXPECT_EQ(mail->parts[0].payload, "first\r\n.\r\n..two\r\nthird\r\nlat: 12.500000 %f\r\n.");
  EXPECT_EQ(mail->parts[1].filename, "data.bin");
  EXPECT_EQ(mail->parts[1].payload, std::string("\x00\x01\x02\xff", 4));
}

TEST_F(SmtpRealServerTest, HeaderValuesCannotAddHeaders) {
  start();
  Outcome outcome;
  auto m = secureMessage(&outcome);
  // Every CR and LF is removed from the header value, so the text becomes one Subject header. No
  // Bcc header and no second body can appear.
  m->setSubject("Hi\r\nBcc: victim@example.test\r\n\r\nforged body");
  sendAndWait(*m, outcome);
  ASSERT_EQ(outcome.sent, 1) << outcome.error.localizedDescription();
  auto mail = server_->receivedMessage(0);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->header("Subject"), "HiBcc: victim@example.testforged body");
  EXPECT_FALSE(mail->header("Bcc"));
  ASSERT_EQ(mail->parts.size(), 1u);
  EXPECT_EQ(mail->parts[0].payload, "Just a line.");
}

TEST_F(SmtpRealServerTest, WithoutLoginNeitherSTARTTLSNorBODYIsAsked) {
  start();
  Outcome outcome;
  // Neither login nor STARTTLS is asked for, so the server sees plain text and a MAIL FROM with no
  // BODY option.
  auto m = newMessage(server_->port(), &outcome);  // wantsSecure and requiresAuth off
  sendAndWait(*m, outcome);
  ASSERT_EQ(outcome.sent, 1) << outcome.error.localizedDescription();
  auto mail = server_->receivedMessage(0);
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->overTLS);
  EXPECT_FALSE(m->isSecure());
  EXPECT_TRUE(mail->mailOptions.empty());
}

TEST_F(SmtpRealServerTest, WrongPasswordFailsWith535) {
  start();
  Outcome outcome;
  auto m = secureMessage(&outcome);
  m->setPass("wrong");
  sendAndWait(*m, outcome);
  // A 535 reply is reported under its own code but with fixed wording, and nothing is delivered.
  ASSERT_EQ(outcome.failed, 1);
  EXPECT_EQ(outcome.error.domain, kSMTPMessageErrorDomain);
  EXPECT_EQ(outcome.error.code, 535);
  EXPECT_EQ(outcome.error.localizedDescription(), "Invalid username or password.");
  EXPECT_EQ(server_->receivedCount(), 0u);
}

TEST_F(SmtpRealServerTest, CertificateThatCannotBeTrustedIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> certificateNames;
    bool trustCA;
  };
  // One case has a trusted CA but a certificate naming another host; the other has a matching name
  // but no extra CA to trust. Both must fail in the SSL domain before any mail is handed over.
  const Case cases[] = {
      {"certificate for another host", {"mail.example.test"}, true},
      {"issuer not trusted", {"127.0.0.1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::SmtpServerOptions options;
    options.certificateNames = c.certificateNames;
    start(options);
    Outcome outcome;
    auto m = secureMessage(&outcome);
    // Emptying the extra CA list leaves only the default trust, which does not include the test
    // server's issuer.
    if (!c.trustCA) m->setAdditionalTrustedCAFiles({});
    sendAndWait(*m, outcome);
    ASSERT_EQ(outcome.failed, 1);
    EXPECT_EQ(outcome.error.domain, platform::kSSLErrorDomain);
    EXPECT_EQ(outcome.error.code, platform::kSSLErrorCertificateNotTrusted);
    EXPECT_EQ(server_->receivedCount(), 0u);
  }
}

// A refusal at one step of the conversation and the error it must give.
struct RefusalCase {
  const char* at;
  const char* reply;
  long code;
  const char* description;
};

// The description is the reply text with each line's code and separator removed and the lines
// joined by "\n". For example, "550-5.7.1 Sender address rejected:\r\n550 5.7.1 not from here"
// becomes "5.7.1 Sender address rejected:\n5.7.1 not from here".
TEST_F(SmtpRealServerTest, RefusalsOutsideTheKnownOnesFailAtOnceInTheServersWords) {
  const RefusalCase cases[] = {
      {"EHLO", "550 5.7.1 Client host rejected", 550, "5.7.1 Client host rejected"},
      {"AUTH", "454 4.7.0 Temporary authentication failure", 454,
       "4.7.0 Temporary authentication failure"},
      {"MAIL", "550-5.7.1 Sender address rejected:\r\n550 5.7.1 not from here", 550,
       "5.7.1 Sender address rejected:\n5.7.1 not from here"},
      {"DATA", "554 5.5.1 No valid recipients", 554, "5.5.1 No valid recipients"},
      {"MESSAGE", "554 5.7.1 Message refused", 554, "5.7.1 Message refused"},
      {"MESSAGE", "451 4.3.0 Try later", 451, "4.3.0 Try later"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(std::string(c.at) + " -> " + c.reply);
    testsupport::SmtpServerOptions options;
    options.refusals = {{c.at, c.reply}};
    start(options);
    // The watchdogs never fire on their own: the failure must come from the reply.
    platform::VirtualClock clock;
    Outcome outcome;
    auto m = secureMessage(&outcome);
    ASSERT_TRUE(m->send());
    ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
    ASSERT_EQ(outcome.failed, 1);
    EXPECT_EQ(outcome.error.domain, kSMTPMessageErrorDomain);
    EXPECT_EQ(outcome.error.code, c.code);
    EXPECT_EQ(outcome.error.localizedDescription(), c.description);
    // Every refusal in this table also carries the same recovery suggestion under this userInfo
    // key.
    EXPECT_EQ(outcome.error.userInfo["NSLocalizedRecoverySuggestion"],
              "Try sending your message again later.");
    EXPECT_EQ(server_->receivedCount(), 0u);
  }
}

TEST_F(SmtpRealServerTest, LongLinesGoOutInBase64LinesAndArriveWhole) {
  // One line of 2,000 octets in an 8bit part, and a Base64 part written on one line: a
  // server refuses lines past 998 octets ("500 Line too long").
  start();
  platform::VirtualClock clock;
  Outcome outcome;
  auto m = secureMessage(&outcome);
  const std::string longLine(2000, 'w');
  // The third line starts with '.', so the text must also come through dot-stuffing intact after
  // being re-encoded.
  const std::string text = "short\n" + longLine + "\n.tail";
  std::string bytes;
  // char(i * 7) wraps around, so the 3,000 bytes cover every byte value many times.
  for (int i = 0; i < 3000; ++i) bytes += char(i * 7);
  auto parts = textParts(text);
  parts.push_back(
      {{std::string(kSMTPPartContentTypeKey), "application/octet-stream"},
       {std::string(kSMTPPartMessageKey), codec::encodeBase64ForData(platform::bytesOf(bytes))},
       {std::string(kSMTPPartContentTransferEncodingKey), "base64"}});
  parts.push_back(textParts("A short 8bit line stays as it is.")[0]);
  m->setParts(parts);
  ASSERT_TRUE(m->send());
  ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
  ASSERT_EQ(outcome.sent, 1) << outcome.error.localizedDescription();

  auto mail = server_->receivedMessage(0);
  ASSERT_TRUE(mail);
  ASSERT_EQ(mail->parts.size(), 3u);
  EXPECT_EQ(mail->parts[0].payload, "short\r\n" + longLine + "\r\n.tail");
  EXPECT_EQ(mail->parts[1].payload, bytes);
  EXPECT_EQ(mail->parts[2].payload, "A short 8bit line stays as it is.");
  // The mended parts are labelled so, in lines of 76; the short one is untouched.
  std::size_t longest = 0;
  // Splits the raw text at each CRLF. A last piece with no CRLF ends at raw.size(), and `end + 2`
  // then passes the size, which ends the loop. For "ab\r\nc" the pieces have lengths 2 and 1.
  for (std::size_t at = 0, end; at < mail->raw.size(); at = end + 2) {
    end = mail->raw.find("\r\n", at);
    if (end == std::string::npos) end = mail->raw.size();
    longest = std::max(longest, end - at);
  }
  // Exactly 76 means at least one Base64 line is full length and no line anywhere, header lines
  // included, is longer.
  EXPECT_EQ(longest, 76u);
  EXPECT_NE(mail->raw.find("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n"),
            std::string::npos);
  EXPECT_NE(mail->raw.find("Content-Transfer-Encoding: 8bit\r\n\r\nA short 8bit line"),
            std::string::npos);
}

// Text outside ASCII arrives as it was written, whatever the relay takes: as it stands
// only in a message declared BODY=8BITMIME (after a login, to a relay that offers it),
// else in Base64. A relay without 8BITMIME refuses any byte outside ASCII.
TEST_F(SmtpRealServerTest, TextOutsideASCIIArrivesAsWrittenWithOrWithout8BITMIME) {
  struct Case {
    const char* name;
    bool offer8BitMIME;
    bool login;
    const char* sentAs;
  };
  // Only the first case sends the text as it stands: 8BITMIME must be both offered and allowed by
  // a login. The expected MAIL options below are derived from `sentAs`.
  const Case cases[] = {
      {"8BITMIME offered, after a login", true, true, "8bit"},
      {"8BITMIME offered, no login", true, false, "base64"},
      {"7-bit relay, after a login", false, true, "base64"},
      {"7-bit relay, no login", false, false, "base64"},
  };
  const std::string written = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x80\x94 \xf0\x9f\x93\xa8\n.\nna\xc3\xafve";
  const std::string read = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x80\x94 \xf0\x9f\x93\xa8\r\n.\r\nna\xc3\xafve";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::SmtpServerOptions options;
    options.offer8BitMIME = c.offer8BitMIME;
    start(options);
    Outcome outcome;
    auto m = c.login ? secureMessage(&outcome) : newMessage(server_->port(), &outcome);
    auto parts = textParts(written);
    // Only the first part is labelled UTF-8. The ASCII-only second part must stay 8bit in all four
    // cases.
    parts[0][kSMTPPartContentTypeKey] = "text/plain; charset=UTF-8";
    parts.push_back(textParts("Only ASCII.")[0]);
    m->setParts(parts);
    sendAndWait(*m, outcome);
    ASSERT_EQ(outcome.sent, 1) << outcome.error.localizedDescription();
    auto mail = server_->receivedMessage(0);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->mailOptions, std::string(c.sentAs) == "8bit"
                                     ? std::vector<std::string>{"BODY=8BITMIME"}
                                     : std::vector<std::string>{});
    ASSERT_EQ(mail->parts.size(), 2u);
    EXPECT_EQ(mail->parts[0].text, read);
    EXPECT_NE(mail->raw.find("Content-Type: text/plain; charset=UTF-8\r\n"
                             "Content-Transfer-Encoding: " + std::string(c.sentAs) + "\r\n"),
              std::string::npos);
    // Text in ASCII goes as it stands.
    EXPECT_EQ(mail->parts[1].text, "Only ASCII.");
    EXPECT_NE(mail->raw.find("Content-Transfer-Encoding: 8bit\r\n\r\nOnly ASCII."),
              std::string::npos);
  }
}

TEST_F(SmtpRealServerTest, CopyIsIdleAndSendsTheSameMessage) {
  start();
  Outcome outcome;
  auto m = secureMessage(&outcome);
  sendAndWait(*m, outcome);
  ASSERT_EQ(outcome.sent, 1);
  // A message that has already been sent refuses a second send() and makes no further delegate
  // call.
  EXPECT_FALSE(m->send());  // sent once only; the outcome is not told again
  auto again = m->copy();
  EXPECT_EQ(again->sendState(), SMTPMessage::kIdle);
  // The copy comes back idle with the default port list, not the port set on the original, so the
  // test has to point it at the server again.
  EXPECT_EQ(again->relayPorts(), (std::vector<int>{587, 465, 25}));
  again->setRelayPorts({server_->port()});
  auto reaper = testsupport::armReaper();
  ASSERT_TRUE(again->send());
  // The copy reports to the same Outcome, so its result is counted on top of the first send.
  ASSERT_TRUE(waitFor([&] { return outcome.sent + outcome.failed == 2; }));
  EXPECT_EQ(outcome.sent, 2);
  EXPECT_EQ(outcome.failed, 0);
  EXPECT_EQ(server_->receivedCount(), 2u);
}

// ---------------------------------------------------------------------------------------
// A scripted peer: one connection, served on a thread of its own by a script.

// The send and receive queues (bytes not yet acknowledged, bytes not yet read) of the
// local TCP socket with these ports, as the kernel's table of IPv4 sockets shows them.
struct TcpQueues {
  // Both fields are read as hex from the tx_queue:rx_queue column of /proc/net/tcp.
  unsigned long unacknowledged = 0;
  unsigned long unread = 0;
};
// Returns the first IPv4 row whose local and remote ports match, or nullopt when there is none,
// for example once the socket has closed.
std::optional<TcpQueues> tcpQueues(unsigned localPort, unsigned remotePort) {
  std::ifstream table("/proc/net/tcp");
  std::string row;
  // Skips the header row; the sscanf pattern skips the slot number and the addresses and keeps
  // only the hex port parts.
  std::getline(table, row);  // the column names
  while (std::getline(table, row)) {
    unsigned local = 0, remote = 0;
    TcpQueues q;
    if (std::sscanf(row.c_str(), " %*u: %*x:%x %*x:%x %*x %lx:%lx", &local, &remote,
                    &q.unacknowledged, &q.unread) == 4 &&
        local == localPort && remote == remotePort) {
      return q;
    }
  }
  return std::nullopt;
}

// The peer side of one connection. Every read first looks in buffer_, then reads more from the
// socket with a deadline of kWaitTimeout from that moment. Only line() adds to the transcript;
// data(), bulkData(), next() and rest() do not.
class Conversation {
 public:
  explicit Conversation(PeerSocket socket) : socket_(std::move(socket)) {}
  // The send result is discarded; a failed write shows up at the client as a missing reply.
  void say(std::string_view text) { (void)testsupport::sendAll(socket_, text, deadline()); }
  // Waits until the client has read all that was said, so that what is said next reaches
  // it in a read of its own. Both ends of the loopback connection show in the kernel's
  // table: first nothing said waits for the client's acknowledgement (it is all in the
  // client's receive queue, or read), then, looked at afresh, nothing waits there unread.
  // A single look would not do: the table is read row by row, not at one moment.
  [[nodiscard]] bool waitUntilClientHasRead() {
    sockaddr_in own{}, client{};
    socklen_t ownLength = sizeof own, clientLength = sizeof client;
    if (getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
        getpeername(socket_.fd(), reinterpret_cast<sockaddr*>(&client), &clientLength) != 0) {
      return false;
    }
    const unsigned ownPort = ntohs(own.sin_port), clientPort = ntohs(client.sin_port);
    const auto end = deadline();
    // Polls the table every millisecond until the row for (local, remote) shows zero in the chosen
    // queue, selected by the member pointer. A missing row counts as not yet.
    auto until = [&](unsigned local, unsigned remote, unsigned long TcpQueues::*queue) {
      for (;;) {
        auto q = tcpQueues(local, remote);
        if (q && (*q).*queue == 0) return true;
        if (PeerClock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polled: no event tells
      }
    };
    // Our own row (ownPort as the local port) must first show nothing unacknowledged, then the
    // client's row (clientPort as the local port) must show nothing unread.
    return until(ownPort, clientPort, &TcpQueues::unacknowledged) &&
           until(clientPort, ownPort, &TcpQueues::unread);
  }
  // The next line without its CRLF; empty when the client closed.
  std::string line() {
    // If the client closes before sending a CRLF, fill() returns without one. The partial bytes
    // then stay in buffer_ and the result is empty.
    fill([](const std::string& b) { return b.find("\r\n") != std::string::npos; });
    auto end = buffer_.find("\r\n");
    if (end == std::string::npos) return {};
    std::string l = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    transcript_.push_back(l);
    return l;
  }
  // The message text up to and including the final ".".
  std::string data() {
    fill([](const std::string& b) { return b.find("\r\n.\r\n") != std::string::npos; });
    auto end = buffer_.find("\r\n.\r\n");
    // The result keeps the terminating "\r\n.\r\n". Without a terminator, for example after a
    // close, everything buffered is returned.
    std::string d = buffer_.substr(0, end == std::string::npos ? buffer_.size() : end + 5);
    buffer_.erase(0, d.size());
    return d;
  }
  // As data(), for a big message: only the end of what has come is looked at, and the
  // text goes into room made for `expectedSize` bytes at once.
  std::string bulkData(std::size_t expectedSize) {
    constexpr std::string_view kEnd = "\r\n.\r\n";
    std::string d = std::exchange(buffer_, {});
    d.reserve(expectedSize);
    // Whether the text so far and `more` end the message; the end may straddle them.
    auto ends = [&d, kEnd](const std::string& more) {
      // A chunk at least as long as the terminator holds the whole end by itself, if it holds it
      // at all.
      if (more.size() >= kEnd.size()) return more.ends_with(kEnd);
      // Otherwise the end may straddle the two. For example, if d ends in "\r\n." and `more` is
      // "\r\n", the joined tail ends with the terminator.
      std::string tail = d.substr(d.size() - std::min(d.size(), kEnd.size())) + more;
      return tail.ends_with(kEnd);
    };
    // Checking with an empty `more` first covers a message whose end already sat in the old
    // buffer_.
    while (!ends({})) {
      std::string got = testsupport::receiveUntil(
          socket_, [&](const std::string& g) { return g.size() >= (1 << 20) || ends(g); },
          deadline());
      // An empty read means the client closed or the deadline passed; whatever came is returned.
      if (got.empty()) break;
      d += got;
    }
    return d;
  }
  // Bytes already received past the last line handed out.
  const std::string& unread() const { return buffer_; }
  // What the client sends next (at least one byte), or empty when it closed.
  std::string next() {
    fill([](const std::string& b) { return !b.empty(); });
    return std::exchange(buffer_, {});
  }
  // Everything the client sends until it closes.
  std::string rest() {
    // The predicate never holds, so this reads until the client closes or the deadline passes.
    // Scripts use it to keep the connection open so that the client's failure comes from the
    // reply, not from a hang-up.
    fill([](const std::string&) { return false; });
    return std::exchange(buffer_, {});
  }
  // Replacing the socket with an empty one ends the connection. Later reads return at once because
  // fill() sees an invalid socket.
  void close() { socket_ = PeerSocket(); }
  const std::vector<std::string>& transcript() const { return transcript_; }

 private:
  // Computed afresh for each read, so every read gets the full timeout from the moment it starts.
  static testsupport::PeerDeadline deadline() {
    return PeerClock::now() + testsupport::kWaitTimeout;
  }
  // The predicate sees buffer_ plus what has arrived, so a line split across reads is recognised
  // once its CRLF comes.
  void fill(const std::function<bool(const std::string&)>& done) {
    if (done(buffer_) || !socket_.valid()) return;
    buffer_ += testsupport::receiveUntil(
        socket_, [&](const std::string& got) { return done(buffer_ + got); }, deadline());
  }
  PeerSocket socket_;
  std::string buffer_;
  std::vector<std::string> transcript_;
};

// Serves exactly one connection on its own thread, then keeps the lines it read. If no client
// connects within the timeout, the thread ends and the transcript stays empty.
class ScriptedPeer {
 public:
  using Script = std::function<void(Conversation&)>;
  explicit ScriptedPeer(Script script)
      : thread_([this, script = std::move(script)] {
          PeerSocket s = listener_.accept(PeerClock::now() + testsupport::kWaitTimeout);
          if (!s.valid()) return;
          Conversation c(std::move(s));
          script(c);
          std::lock_guard lock(mutex_);
          transcript_ = c.transcript();
        }) {}
  // Joining here keeps locals that a script captures by reference alive until the script ends,
  // since those locals are declared before the peer.
  ~ScriptedPeer() { join(); }
  int port() const { return listener_.port(); }
  // Waits for the script to end; the lines it read.
  std::vector<std::string> transcript() {
    join();
    std::lock_guard lock(mutex_);
    return transcript_;
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  testsupport::LoopbackListener listener_;
  std::mutex mutex_;
  std::vector<std::string> transcript_;
  std::thread thread_;  // last: started once the listener exists
};

// The conversation of a successful plain-text send with AUTH PLAIN.
struct Step {
  const char* command;  // the start of the line the client must send
  const char* reply;
};
// A marker, not a command: at this step the peer reads the message text with data() instead of one
// line.
constexpr const char* kMessageStep = "<message>";  // the text after DATA, up to "."
// The EHLO reply offers AUTH and 8BITMIME, so a client with a login must send AUTH PLAIN and then
// a MAIL FROM with BODY=8BITMIME. Commands are matched by their start, which leaves the AUTH
// argument free.
const Step kHappyPath[] = {
    {"EHLO localhost", "250-peer.test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n"},
    {"AUTH PLAIN ", "235 2.7.0 ok\r\n"},
    {"MAIL FROM:<mailer@example.test> BODY=8BITMIME", "250 ok\r\n"},
    {"RCPT TO:<reader@example.test>", "250 ok\r\n"},
    {"DATA", "354 go ahead\r\n"},
    {kMessageStep, "250 queued\r\n"},
    {"QUIT", "221 bye\r\n"},
};

// Runs kHappyPath; at the step `replaceAt` it answers `reply` instead ("" closes the
// connection) and stops.
ScriptedPeer::Script happyPath(std::string replaceAt = {}, std::string reply = {}) {
  // Both arguments are captured by copy. The default empty `replaceAt` matches no step, so the
  // whole conversation runs.
  return [replaceAt, reply](Conversation& c) {
    c.say("220 peer.test ready\r\n");
    for (const Step& step : kHappyPath) {
      std::string_view command = step.command;
      // The message step uses data() because the text spans many lines up to the final ".".
      std::string got = command == kMessageStep ? c.data() : c.line();
      if (command != kMessageStep) {
        EXPECT_TRUE(got.starts_with(command)) << got;
      }
      if (command == replaceAt) {
        if (reply.empty()) {
          c.close();
        } else {
          c.say(reply);
          (void)c.rest();
        }
        return;
      }
      c.say(step.reply);
    }
  };
}

// Has a login but no STARTTLS, so against the scripted peer the AUTH exchange happens in plain
// text.
std::unique_ptr<SMTPMessage> plainLoginMessage(int port, Outcome* outcome) {
  auto m = newMessage(port, outcome);
  m->setRequiresAuth(true);
  m->setLogin(kFrom);
  m->setPass("pw");
  return m;
}

// 8BITMIME appears only on the last EHLO line. The script's starts_with check on the MAIL FROM
// line therefore shows it was counted.
TEST(SmtpScriptedTest, CapabilitiesOfTheLastEHLOLineCountAndTheSendSucceeds) {
  ScriptedPeer peer(happyPath());
  Outcome outcome;
  auto m = plainLoginMessage(peer.port(), &outcome);
  sendAndWait(*m, outcome);
  EXPECT_EQ(outcome.sent, 1) << outcome.error.localizedDescription();
  EXPECT_EQ(m->sendState(), SMTPMessage::kMessageSent);
  auto transcript = peer.transcript();
  ASSERT_FALSE(transcript.empty());
  EXPECT_EQ(transcript.back(), "QUIT");
}

// A 60 MB attachment: the message is made and written a slice at a time as the socket
// takes it, so the loop is never held for long, and it arrives whole.
TEST(SmtpScriptedTest, ABigAttachmentDoesNotHoldTheLoop) {
  // 60 MB in Base64 lines of 76: a block of 57,000 bytes (1,000 whole lines) repeated.
  std::string block(57 * 1000, '\0');
  // The (i >> 9) term shifts the pattern every 512 bytes, so the bytes do not simply repeat every
  // 256.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 + (i >> 9));
  const std::string lines =
      codec::wrapBase64ForMIME(codec::encodeBase64ForData(platform::bytesOf(block)));
  std::string encoded;
  // Integer division gives 1,052 blocks of 57,000 bytes each.
  const std::size_t blocks = 60'000'000 / block.size();
  encoded.reserve(blocks * (lines.size() + 2));
  for (std::size_t i = 0; i < blocks; ++i) (encoded += lines) += "\r\n";
  // Drops the CRLF added after the last block.
  encoded.resize(encoded.size() - 2);
  const platform::Value attachment(encoded);
  // Frees the working copy so that only the Value holds the encoded text during the send.
  encoded = std::string();
  const std::string_view attachmentText = *attachment.asString();

  bool arrivedWhole = false;
  ScriptedPeer peer([&](Conversation& c) {
    c.say("220 peer.test ready\r\n");
    // Replies to EHLO, MAIL, RCPT and DATA. There is no login and only one recipient, so no AUTH
    // step and no second RCPT come.
    for (const char* reply : {"250 peer.test\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"}) {
      (void)c.line();
      c.say(reply);
    }
    // The extra 4,096 bytes leave room for the headers that come before the attachment.
    const std::string data = c.bulkData(attachmentText.size() + 4096);
    constexpr std::string_view kBodyStart = "Content-Transfer-Encoding: base64\r\n\r\n";
    // After the attachment come the closing boundary, a blank line and the final "." line.
    const std::string end = "\r\n--" + std::string(SMTPMessageText::kBoundary) + "--\r\n\r\n.\r\n";
    const auto start = data.find(kBodyStart);
    // The size equation leaves no room for extra bytes between the attachment and the closing
    // boundary. find() locates the first base64 body start, and this message has only one part.
    arrivedWhole = start != std::string::npos &&
                   data.size() == start + kBodyStart.size() + attachmentText.size() + end.size() &&
                   std::string_view(data).substr(start + kBodyStart.size(), attachmentText.size()) ==
                       attachmentText &&
                   data.ends_with(end);
    c.say("250 queued\r\n");
    EXPECT_EQ(c.line(), "QUIT");
    c.say("221 bye\r\n");
  });
  Outcome outcome;
  auto m = newMessage(peer.port(), &outcome);
  m->setParts({{{std::string(kSMTPPartContentTypeKey), "application/octet-stream"},
                {std::string(kSMTPPartContentDispositionKey), "attachment; filename=\"big.bin\""},
                {std::string(kSMTPPartMessageKey), attachment},
                {std::string(kSMTPPartContentTransferEncodingKey), "base64"}}});
  // Measures the longest gap between turns of the run loop while the send is under way.
  testsupport::LoopGapMeter meter;
  sendAndWait(*m, outcome);
  EXPECT_EQ(outcome.sent, 1) << outcome.error.localizedDescription();
  EXPECT_LT(meter.longest(), std::chrono::milliseconds(250)) << meter.ticks() << " ticks";
  (void)peer.transcript();
  EXPECT_TRUE(arrivedWhole);
}

TEST(SmtpScriptedTest, ErrorRepliesFailWithTheirCodes) {
  // The expected mapping: 530 on RCPT reads "Relay rejected."; 550 and 553 on RCPT are both
  // reported as 550 "To address rejected."; a 550 after the message text reads "Failed to
  // logout."; a hang-up at MAIL gives -4.
  const RefusalCase cases[] = {
      {"AUTH PLAIN ", "535 5.7.8 no\r\n", 535, "Invalid username or password."},
      {"RCPT TO:<reader@example.test>", "530 5.7.0 auth first\r\n", 530, "Relay rejected."},
      {"RCPT TO:<reader@example.test>", "550 5.1.1 unknown\r\n", 550, "To address rejected."},
      {"RCPT TO:<reader@example.test>", "553 5.1.3 bad address\r\n", 550, "To address rejected."},
      {kMessageStep, "550 5.7.1 spam\r\n", 550, "Failed to logout."},
      {"MAIL FROM:<mailer@example.test> BODY=8BITMIME", "", -4,
       "The connection to the server was interrupted."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.at) + " -> " + c.reply);
    ScriptedPeer peer(happyPath(c.at, c.reply));
    Outcome outcome;
    auto m = plainLoginMessage(peer.port(), &outcome);
    sendAndWait(*m, outcome);
    ASSERT_EQ(outcome.failed, 1);
    EXPECT_EQ(outcome.sent, 0);
    EXPECT_EQ(outcome.error.domain, kSMTPMessageErrorDomain);
    EXPECT_EQ(outcome.error.code, c.code);
    EXPECT_EQ(outcome.error.localizedDescription(), c.description);
  }
}

// Lines of 100 bytes starting with `start`, one more than a reply may hold in all.
std::string linesPastTheReplyBound(const std::string& start) {
  std::string reply;
  // Each line is 100 bytes: the four-byte start, 94 'x', then CRLF. floor(kMaxReplyLength / 100) +
  // 1 lines always add up to more than the bound; with a bound of 1,000 there would be 11 lines,
  // or 1,100 bytes. Every line is a continuation, so the reply never ends.
  const std::string line = start + std::string(100 - start.size() - 2, 'x') + "\r\n";
  for (std::size_t i = 0; i <= SMTPMessage::kMaxReplyLength / line.size(); ++i) reply += line;
  return reply;
}

TEST(SmtpScriptedTest, AReplyLinePastTheLimitFailsAtOnce) {
  struct Case {
    const char* name;
    std::string sent;  // after the greeting
  };
  const Case cases[] = {
      {"a line that never ends", std::string(64 * 1024, 'x')},
      {"a line just past the limit",
       "250 " + std::string(SMTPMessage::kMaxReplyLineLength - 5, 'x') + "\r\n"},
      // Continuation lines do not let a reply grow without end, whatever step it answers.
      {"a refusal's continuation lines past the reply's bound", linesPastTheReplyBound("550-")},
      {"capability lines past the reply's bound", linesPastTheReplyBound("250-")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::VirtualClock clock;  // no watchdog ends the wait
    ScriptedPeer peer([&c](Conversation& conv) {
      conv.say("220 peer.test ready\r\n");
      (void)conv.line();
      conv.say(c.sent);
      (void)conv.rest();
    });
    Outcome outcome;
    auto m = newMessage(peer.port(), &outcome);
    ASSERT_TRUE(m->send());
    ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
    ASSERT_EQ(outcome.failed, 1);
    EXPECT_EQ(outcome.error.code, kSMTPErrorReplyTooLong);
    EXPECT_EQ(outcome.error.localizedDescription(), "The server sent a reply that is too long.");
  }
  // A reply line of the longest length taken is read.
  ScriptedPeer peer([](Conversation& conv) {
    conv.say("220 peer.test ready\r\n");
    (void)conv.line();
    conv.say("250 " + std::string(SMTPMessage::kMaxReplyLineLength - 6, 'x') + "\r\n");
    EXPECT_EQ(conv.line(), "MAIL FROM:<mailer@example.test>");
    conv.say("421 4.3.2 closing\r\n");
    (void)conv.rest();
  });
  Outcome outcome;
  auto m = newMessage(peer.port(), &outcome);
  sendAndWait(*m, outcome);
  ASSERT_EQ(outcome.failed, 1);
  EXPECT_EQ(outcome.error.code, 421);
}

// A refusal's text reaches the error cut to a readable length: it is shown to a person.
TEST(SmtpScriptedTest, ARefusalsTextIsCutToAReadableLength) {
  // Together with "554-" and the CRLF, each of the 100 continuation lines is 100 bytes.
  const std::string line(94, 'x');
  ScriptedPeer peer([&](Conversation& conv) {
    conv.say("220 peer.test ready\r\n");
    (void)conv.line();
    std::string reply;
    for (int i = 0; i < 100; ++i) reply += "554-" + line + "\r\n";
    conv.say(reply + "554 no\r\n");
    (void)conv.rest();
  });
  Outcome outcome;
  auto m = newMessage(peer.port(), &outcome);
  sendAndWait(*m, outcome);
  ASSERT_EQ(outcome.failed, 1);
  EXPECT_EQ(outcome.error.code, 554);
  const std::string shown = outcome.error.localizedDescription();
  EXPECT_LE(shown.size(), SMTPMessage::kMaxReplyTextShown + 3);
  EXPECT_TRUE(shown.starts_with(line)) << shown.substr(0, 200);
  EXPECT_TRUE(shown.ends_with("\u2026"));
}

TEST(SmtpScriptedTest, ReplyLineSplitAcrossReadsIsHandledOnceWhole) {
  ScriptedPeer peer([](Conversation& c) {
    c.say("220 peer");
    // Makes "220 peer" reach the client in a read of its own, before the rest of the line is sent.
    EXPECT_TRUE(c.waitUntilClientHasRead());
    c.say(".test ready\r\n");
    EXPECT_EQ(c.line(), "EHLO localhost");
    // The last EHLO line is split in the middle of the capability name.
    c.say("250-peer.test\r\n250 8BIT");
    EXPECT_TRUE(c.waitUntilClientHasRead());
    c.say("MIME\r\n");
    EXPECT_EQ(c.line(), "MAIL FROM:<mailer@example.test>");
    // No second MAIL FROM followed, so the split EHLO reply was acted on only once.
    EXPECT_EQ(c.unread(), "");  // one EHLO reply, one MAIL FROM
    c.close();
  });
  Outcome outcome;
  auto m = newMessage(peer.port(), &outcome);
  sendAndWait(*m, outcome);
  auto transcript = peer.transcript();
  EXPECT_EQ(transcript,
            (std::vector<std::string>{"EHLO localhost", "MAIL FROM:<mailer@example.test>"}));
  // Two reply lines for the EHLO plus the greeting: each handled once.
  EXPECT_EQ(outcome.states, (std::vector<unsigned>{1, 2, 2}));
}

// The send goes ahead when either recipient gets a 250. When both are refused, the expected error
// is 550 "To address rejected.", whatever the 4xx codes were.
TEST(SmtpScriptedTest, RecipientsGoOneAtATimeUnlessPipeliningIsOffered) {
  struct Case {
    bool pipelining;
    const char* firstReply;
    const char* secondReply;
    bool sent;
  };
  const Case cases[] = {
      {false, "250 ok\r\n", "250 ok\r\n", true},
      {true, "250 ok\r\n", "250 ok\r\n", true},
      {false, "450 4.2.1 try later\r\n", "250 ok\r\n", true},
      {true, "450 4.2.1 try later\r\n", "451 4.3.0 busy\r\n", false},
      {false, "452 4.5.3 too many\r\n", "450 4.2.1 try later\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "pipelining " << c.pipelining << ", " << c.firstReply << c.secondReply);
    ScriptedPeer peer([&c](Conversation& conv) {
      conv.say("220 peer.test ready\r\n");
      (void)conv.line();
      conv.say(c.pipelining ? "250-peer.test\r\n250 PIPELINING\r\n" : "250 peer.test\r\n");
      (void)conv.line();
      conv.say("250 ok\r\n");
      EXPECT_EQ(conv.line(), "RCPT TO:<a@example.test>");
      if (c.pipelining) {
        EXPECT_EQ(conv.line(), "RCPT TO:<b@example.test>");
      } else {
        // Without PIPELINING the second waits for the first reply.
        EXPECT_EQ(conv.unread(), "");
      }
      conv.say(c.firstReply);
      if (!c.pipelining) {
        EXPECT_EQ(conv.line(), "RCPT TO:<b@example.test>");
      }
      conv.say(c.secondReply);
      if (!c.sent) {
        (void)conv.rest();
        return;
      }
      EXPECT_EQ(conv.line(), "DATA");
      conv.say("354 go\r\n");
      (void)conv.data();
      conv.say("250 queued\r\n");
      EXPECT_EQ(conv.line(), "QUIT");
      conv.say("221 bye\r\n");
    });
    Outcome outcome;
    auto m = newMessage(peer.port(), &outcome);
    m->setToEmail("a@example.test,b@example.test");
    sendAndWait(*m, outcome);
    if (c.sent) {
      EXPECT_EQ(outcome.sent, 1) << outcome.error.localizedDescription();
    } else {
      ASSERT_EQ(outcome.failed, 1);
      EXPECT_EQ(outcome.error.code, 550);
      EXPECT_EQ(outcome.error.localizedDescription(), "To address rejected.");
    }
  }
}

// The client must give up after the EHLO. The transcript holds nothing else, so no AUTH was sent
// without TLS.
TEST(SmtpScriptedTest, SecureWantedButNoSTARTTLSOfferedFailsBeforeAnyLogin) {
  ScriptedPeer peer([](Conversation& c) {
    c.say("220 peer.test ready\r\n");
    (void)c.line();
    c.say("250-peer.test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n");
    (void)c.rest();
  });
  Outcome outcome;
  auto m = plainLoginMessage(peer.port(), &outcome);
  m->setWantsSecure(true);
  sendAndWait(*m, outcome);
  ASSERT_EQ(outcome.failed, 1);
  EXPECT_EQ(outcome.error.code, kSMTPErrorNotSecure);
  EXPECT_EQ(peer.transcript(), std::vector<std::string>{"EHLO localhost"});
}

TEST(SmtpScriptedTest, PlainTextAfterTheSTARTTLSGoAheadIsIgnored) {
  std::string afterSwitch;
  ScriptedPeer peer([&afterSwitch](Conversation& c) {
    c.say("220 peer.test ready\r\n");
    (void)c.line();
    c.say("250-peer.test\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n");
    EXPECT_EQ(c.line(), "STARTTLS");
    // A man in the middle appends his own replies to the go-ahead.
    c.say("220 go ahead\r\n250-peer.test\r\n250 AUTH PLAIN\r\n235 ok\r\n250 ok\r\n");
    afterSwitch = c.next();  // the start of the handshake; then the peer hangs up
  });
  Outcome outcome;
  auto m = plainLoginMessage(peer.port(), &outcome);
  m->setWantsSecure(true);
  sendAndWait(*m, outcome);
  EXPECT_EQ(outcome.failed, 1);
  EXPECT_EQ(outcome.sent, 0);
  (void)peer.transcript();
  // Greeting, three EHLO lines and the go-ahead: nothing after it was handled.
  EXPECT_EQ(outcome.states, (std::vector<unsigned>{1, 2, 2, 2, 3}));
  // Only the TLS handshake followed, no command in the clear.
  ASSERT_FALSE(afterSwitch.empty());
  // The first byte must be the one a TLS handshake record starts with, not a letter of a
  // plain-text command.
  EXPECT_EQ(afterSwitch[0], '\x16');
  EXPECT_EQ(afterSwitch.find("AUTH"), std::string::npos);
  EXPECT_EQ(afterSwitch.find("EHLO"), std::string::npos);
}

// For MAIL FROM the wait ends in a timeout failure. For QUIT the message was already queued, and
// messageSent comes only when the QUIT wait ends, which is why done() is still false one second
// short of the watchdog in both cases.
TEST(SmtpScriptedTest, WatchdogEndsASilentWait) {
  struct Case {
    const char* silentAfter;  // the command left unanswered
    bool sent;
  };
  const Case cases[] = {{"MAIL FROM", false}, {"QUIT", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.silentAfter);
    platform::VirtualClock clock;
    ScriptedPeer peer([&c](Conversation& conv) {
      conv.say("220 peer.test ready\r\n");
      (void)conv.line();
      conv.say("250 peer.test\r\n");
      if (std::string(c.silentAfter) == "MAIL FROM") {
        (void)conv.rest();
        return;
      }
      (void)conv.line();
      conv.say("250 ok\r\n");
      (void)conv.line();
      conv.say("250 ok\r\n");
      (void)conv.line();
      conv.say("354 go\r\n");
      (void)conv.data();
      conv.say("250 queued\r\n");
      (void)conv.rest();
    });
    Outcome outcome;
    auto m = newMessage(peer.port(), &outcome);
    ASSERT_TRUE(m->send());
    // Both waits are timed by kShortWatchdog, so each case advances the clock by that amount in
    // two steps.
    unsigned waitingIn = c.sent ? SMTPMessage::kWaitingQuitReply : SMTPMessage::kWaitingFromReply;
    ASSERT_TRUE(waitFor([&] { return m->sendState() == waitingIn; }));
    testsupport::advanceAndRunDue(clock, SMTPMessage::kShortWatchdog - std::chrono::seconds(1));
    EXPECT_FALSE(outcome.done());
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
    if (c.sent) {
      EXPECT_EQ(outcome.sent, 1);
    } else {
      ASSERT_EQ(outcome.failed, 1);
      EXPECT_EQ(outcome.error.code, kSMTPErrorTimeout);
    }
  }
}

TEST(SmtpScriptedTest, SilentPortsAreLeftAfterTheConnectTimeoutThenFailWith3) {
  platform::VirtualClock clock;
  testsupport::LoopbackListener ports[3];  // they never greet
  Outcome outcome;
  // The port given here is replaced by the three listeners' ports just below.
  auto m = newMessage(0, &outcome);
  m->setRelayPorts({ports[0].port(), ports[1].port(), ports[2].port()});
  ASSERT_TRUE(m->send());
  // Polls with a 2 ms accept deadline until the client's connection to port i arrives.
  auto connected = [&](int i) {
    return waitFor(
        [&] { return ports[i].accept(PeerClock::now() + std::chrono::milliseconds(2)).valid(); });
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(connected(i));
    EXPECT_FALSE(outcome.done());
    // The test relies on eight seconds passing the connect timeout, which makes the client leave
    // this port and connect to the next one.
    clock.advance(std::chrono::seconds(8));
  }
  ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
  ASSERT_EQ(outcome.failed, 1);
  EXPECT_EQ(outcome.error.code, kSMTPErrorConnect);
  EXPECT_EQ(outcome.error.localizedDescription(), "Unable to connect to the server.");
}

// Each case breaks one rule. send() returns false at once, the delegate hears of it with
// kSMTPErrorPrecondition and a description naming the rule, and the state stays kIdle, so port 25
// is never contacted.
TEST(SmtpMessageTest, BrokenPreconditionReturnsFalseAndTellsTheDelegate) {
  struct Case {
    const char* broken;
    std::function<void(SMTPMessage&)> change;
  };
  const Case cases[] = {
      {"auth requires login", [](SMTPMessage& m) { m.setRequiresAuth(true), m.setPass("p"); }},
      {"auth requires pass", [](SMTPMessage& m) { m.setRequiresAuth(true), m.setLogin("l"); }},
      {"send requires relayHost", [](SMTPMessage& m) { m.setRelayHost(""); }},
      {"send requires subject", [](SMTPMessage& m) { m.setSubject(""); }},
      {"send requires fromEmail", [](SMTPMessage& m) { m.setFromEmail(""); }},
      {"send requires toEmail", [](SMTPMessage& m) { m.setToEmail(""); }},
      {"send requires parts", [](SMTPMessage& m) { m.setParts({}); }},
      {"send requires addresses on one line",
       [](SMTPMessage& m) { m.setToEmail("a@example.test\r\n RCPT TO:<b@example.test>"); }},
      {"send requires addresses on one line",
       [](SMTPMessage& m) { m.setCcEmail("c@example.test, a@example\n.test"); }},
      {"send requires addresses on one line",
       [](SMTPMessage& m) { m.setFromEmail("me@example.test\r\n\tDATA"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.broken);
    Outcome outcome;
    auto m = newMessage(25, &outcome);
    c.change(*m);
    EXPECT_FALSE(m->send());
    ASSERT_EQ(outcome.failed, 1);
    EXPECT_EQ(outcome.error.code, kSMTPErrorPrecondition);
    EXPECT_EQ(outcome.error.localizedDescription(), c.broken);
    EXPECT_EQ(m->sendState(), SMTPMessage::kIdle);
  }
}

TEST(SmtpMessageTest, RecipientCommands) {
  struct Case {
    const char* to;
    const char* cc;
    std::vector<std::string> lines;
  };
  // ';' and ',' both separate addresses, and surrounding spaces are trimmed. A display name leaves
  // only the address inside the angle brackets, and empty entries, such as after a trailing ';' or
  // a Cc of ";", produce no command. CR and LF are removed from within an address.
  const Case cases[] = {
      {"a@x.test;b@x.test", "", {"RCPT TO:<a@x.test>\r\n", "RCPT TO:<b@x.test>\r\n"}},
      {" a@x.test , b@x.test ",
       "c@x.test",
       {"RCPT TO:<a@x.test>\r\n", "RCPT TO:<b@x.test>\r\n", "RCPT TO:<c@x.test>\r\n"}},
      {"Ann <a@x.test>", "", {"RCPT TO:<a@x.test>\r\n"}},
      {"<a@x.test>", "", {"RCPT TO:<a@x.test>\r\n"}},
      {"odd> a@x.test", "", {"RCPT TO:odd> a@x.test\r\n"}},
      {"a@x.test;", ";", {"RCPT TO:<a@x.test>\r\n"}},
      {"a@x.test\r\nRSET", "", {"RCPT TO:<a@x.testRSET>\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    SMTPMessage m;
    m.setToEmail(c.to);
    m.setCcEmail(c.cc);
    EXPECT_EQ(m.recipientCommands(), c.lines);
  }
}

TEST(SmtpMessageTest, MessageTextIsDotStuffedWithCRLFAndAnEnglishDate) {
  SMTPMessage m;
  m.setRelayHost("relay.test");
  m.setFromEmail("me@x.test");
  m.setToEmail("you@x.test");
  m.setSubject("Caf\xc3\xa9");
  m.setParts(textParts(".\n.x\nend\r."));
  // Date{0} is expected to print as the start of 2001 in UTC, and "ABC" becomes the Message-id's
  // local part, joined to the relay host.
  std::string text = m.messageText(platform::Date{0}, "ABC");
  // Non-ASCII subject bytes come out as "?". In the body, lone LF and lone CR both become CRLF,
  // and every line starting with '.' gets a second '.' before the closing boundary and the final
  // ".".
  EXPECT_EQ(text,
            "Date: Mon, 01 Jan 2001 00:00:00 +0000\r\n"
            "Message-id: <ABC@relay.test>\r\n"
            "From:me@x.test\r\n"
            "To:you@x.test\r\n"
            "Content-Type: multipart/mixed; boundary=SMTPMessage--Separator--Delimiter\r\n"
            "Mime-Version: 1.0 (SMTPMessage 1.0)\r\n"
            "Subject:Caf?\r\n\r\n"
            "--SMTPMessage--Separator--Delimiter\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\n"
            "..\r\n..x\r\nend\r\n..\r\n"
            "--SMTPMessage--Separator--Delimiter--\r\n"
            "\r\n.\r\n");
}

}  // namespace
}  // namespace social
