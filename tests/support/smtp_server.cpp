/*
 * Starts an SMTP peer process through PeerProcess and reads back what it received. start() makes
 * test certificates when STARTTLS is on, joins the auth mechanisms and refusals into single
 * command-line arguments, and launches the Python script with the port and a "received" folder. A
 * probe waits for the server's 220 greeting before start() returns. The peer writes one msg-N.txt
 * per accepted message, numbered from 1, as lines of a keyword and hex fields, which
 * receivedCount(), receivedMessage() and parseReceived() read back.
 */
#include "support/smtp_server.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "support/hex.h"
#include "support/test_certificates.h"

namespace testsupport {
namespace {

// The four-iterator std::equal returns false when the lengths differ; the unsigned char cast keeps
// bytes above 127 from reaching tolower as negative values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

ReceivedMail parseReceived(const std::string& text) {
  ReceivedMail mail;
  std::istringstream lines(text);
  std::string line;
  // A later mail_from, tls, auth_login or raw line overwrites an earlier one, while rcpt_to,
  // mail_option, header and part lines accumulate in file order.
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string key, a, b, c, d;
    // Up to four whitespace-separated fields follow the keyword; fields a line lacks stay empty.
    fields >> key >> a >> b >> c >> d;
    // Lines with an unknown keyword are skipped, and tls counts as true only when its field is
    // literally "1".
    if (key == "mail_from")
      mail.mailFrom = unhex(a);
    else if (key == "rcpt_to")
      mail.rcptTos.push_back(unhex(a));
    else if (key == "mail_option")
      mail.mailOptions.push_back(unhex(a));
    else if (key == "tls")
      mail.overTLS = a == "1";
    else if (key == "auth_login")
      mail.authLogin = unhex(a);
    else if (key == "raw")
      mail.raw = unhex(a);
    else if (key == "header")
      mail.headers.emplace_back(unhex(a), unhex(b));
    else if (key == "part")
      mail.parts.push_back({unhex(a), unhex(b), unhex(c), unhex(d)});
  }
  return mail;
}

}  // namespace

// A linear scan in received order, so a repeated header yields its first value.
std::optional<std::string> ReceivedMail::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalsIgnoringCase(n, name)) return v;
  }
  return std::nullopt;
}

std::unique_ptr<SmtpServer> SmtpServer::start(const SmtpServerOptions& options,
                                              std::string* whyNot) {
  std::unique_ptr<SmtpServer> server(new SmtpServer());
  const auto& d = server->peer_.dir();
  TestCertificates certificates;
  if (options.startTLS) {
    // On failure makeTestCertificates sets *whyNot and null is returned before any process starts;
    // without STARTTLS caFile_ stays empty.
    if (!makeTestCertificates(d, options.certificateNames, &certificates, whyNot)) return nullptr;
    server->caFile_ = certificates.caFile;
  }
  server->outDir_ = d / "received";
  std::filesystem::create_directories(server->outDir_);
  std::string mechanisms;
  // Joined with commas, so {"PLAIN", "LOGIN"} gives "PLAIN,LOGIN" and an empty list gives an empty
  // argument.
  for (const auto& m : options.authMechanisms) mechanisms += (mechanisms.empty() ? "" : ",") + m;
  std::string refusals;
  // Each refusal becomes step=hex(reply), which keeps the spaces and CRLFs of a reply inside one
  // argument; with no refusals "-" is passed instead.
  for (const auto& [step, reply] : options.refusals)
    refusals += (refusals.empty() ? "" : ",") + step + "=" + hex(reply);
  if (refusals.empty()) refusals = "-";

  PeerProcess::Launch launch;
  launch.program = "python3";
  launch.package = "python3-aiosmtpd";
  // Captures options, certificates and the joined strings by reference, so it is only usable while
  // start() is still running; "-" replaces the certificate and key without STARTTLS.
  launch.configure = [&, out = server->outDir_](const std::filesystem::path&,
                                                const std::vector<int>& ports) {
    return std::vector<std::string>{std::string(TESSIVANE_TESTS_DIR) + "/support/smtp_peer.py",
                                    std::to_string(ports[0]),
                                    out.string(),
                                    options.startTLS ? certificates.certificate.string() : "-",
                                    options.startTLS ? certificates.key.string() : "-",
                                    options.login,
                                    options.password,
                                    mechanisms,
                                    refusals,
                                    options.offer8BitMIME ? "1" : "0"};
  };
  // Reads up to the first CRLF and accepts only a line starting with "220 ", then sends QUIT to
  // end the session; otherwise the text received goes into *why.
  launch.probe = [](const std::vector<int>& ports, PeerDeadline deadline, std::string* why) {
    PeerSocket s = connectToLoopback(ports[0], deadline);
    std::string greeting = receiveUntil(
        s, [](const std::string& got) { return got.find("\r\n") != std::string::npos; }, deadline);
    if (greeting.rfind("220 ", 0) == 0) {
      (void)sendAll(s, "QUIT\r\n", deadline);
      return true;
    }
    *why = "no greeting: " + greeting;
    return false;
  };
  if (!server->peer_.start(launch, whyNot)) return nullptr;
  return server;
}

// Counts upward from msg-1 and stops at the first missing file, so with only msg-1 and msg-3
// present the count is 1.
std::size_t SmtpServer::receivedCount() const {
  std::size_t n = 0;
  while (std::filesystem::exists(outDir_ / ("msg-" + std::to_string(n + 1) + ".txt"))) ++n;
  return n;
}

std::optional<ReceivedMail> SmtpServer::receivedMessage(std::size_t index) const {
  // The server writes the file before it answers 250, so once the client has been told
  // the message was sent, the file is there.
  auto path = outDir_ / ("msg-" + std::to_string(index + 1) + ".txt");
  if (!std::filesystem::exists(path)) return std::nullopt;
  return parseReceived(readTextFile(path));
}

}  // namespace testsupport
