// A real SMTP server on 127.0.0.1 for the tests of the SMTP client: Debian's aiosmtpd
// (python3-aiosmtpd) run by /usr/bin/python3 as tests/support/smtp_peer.py, with STARTTLS
// on a certificate of a throw-away test CA and AUTH PLAIN and LOGIN for one login.
//
// Each message the server accepts is parsed by Python's email parser; receivedMessage()
// hands the test the envelope, the message bytes as received, the headers and the decoded
// leaf parts.
//
// Ownership: the server owns its TempDir and the Python child; the destructor stops the
// child and removes the folder.
//
// Thread safety: use from one thread (the test's).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/peer_process.h"

namespace testsupport {

struct SmtpServerOptions {
  bool startTLS = true;
  // The names the server certificate is for.
  std::vector<std::string> certificateNames = {"127.0.0.1", "localhost"};
  std::vector<std::string> authMechanisms = {"PLAIN", "LOGIN"};
  std::string login = "mailer@example.test";
  std::string password = "s3cret pass";
  // Steps the server refuses with the reply given (lines separated by CRLF) instead of
  // going on: "EHLO", "AUTH", "MAIL", "DATA" (the commands) or "MESSAGE" (the message sent
  // after DATA, which is then not kept).
  std::vector<std::pair<std::string, std::string>> refusals;
  // Whether the server offers 8BITMIME. Without it, it takes only 7-bit messages: one
  // with a byte outside ASCII is refused ("500 Error: strict ASCII mode"), and so is a
  // BODY parameter.
  bool offer8BitMIME = true;
};

struct ReceivedMail {
  std::string mailFrom;
  std::vector<std::string> rcptTos;
  std::vector<std::string> mailOptions;
  bool overTLS = false;
  std::string authLogin;  // empty without AUTH
  std::string raw;        // the message after dot-unstuffing
  std::vector<std::pair<std::string, std::string>> headers;
  struct Part {
    std::string contentType;  // "text/plain"
    std::string filename;
    std::string payload;  // decoded bytes
    // A text part's text as a mail reader shows it, in UTF-8: the payload read in the
    // part's charset (US-ASCII when it names none, each byte outside it a U+FFFD).
    std::string text;
  };
  std::vector<Part> parts;

  // The first header of that name (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

class SmtpServer {
 public:
  // A running server, or null with *whyNot set.
  [[nodiscard]] static std::unique_ptr<SmtpServer> start(const SmtpServerOptions& options,
                                                         std::string* whyNot);
  int port() const { return peer_.port(); }
  const std::filesystem::path& caFile() const { return caFile_; }

  // The index-th message received (from 0); nullopt when it has not come.
  [[nodiscard]] std::optional<ReceivedMail> receivedMessage(std::size_t index) const;
  // The count of messages received so far.
  std::size_t receivedCount() const;

 private:
  SmtpServer() = default;
  PeerProcess peer_;
  std::filesystem::path caFile_;
  std::filesystem::path outDir_;
};

}  // namespace testsupport
