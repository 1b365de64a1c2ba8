// social::SMTPMessage: sends one e-mail with MIME parts to an SMTP relay, switching to TLS
// with STARTTLS and logging in with AUTH PLAIN or AUTH LOGIN when asked, and reports the
// outcome once to its delegate.
//
// The relay's ports are tried in turn: a port whose greeting does not come within
// connectTimeout is dropped for the next one, and only the end of the list is reported
// (-3). Every later wait is guarded by a watchdog (20 s per command, 60 s for the
// message itself).
//
// Safety: STARTTLS uses TLS 1.2 or newer with the chain and host name checked (unless
// validateSSLChain is turned off); with wantsSecure, a relay that offers no STARTTLS is
// refused before anything secret is sent. At the switch to TLS every plaintext byte
// still buffered is dropped and the capabilities are forgotten, so nothing a
// man-in-the-middle injected before the handshake is acted on. Header values lose bare CR
// and LF, and body line breaks become CRLF before dot-stuffing, so no value can end the
// message early or add commands. A reply line longer than kMaxReplyLineLength fails the
// send at once, so a server cannot make the client buffer without end.
//
// Replies: a negative reply (4yz or 5yz) fails the send at once. The Relay rejected, To
// address rejected, Invalid username or password and Failed to logout errors keep their
// own codes and texts; any other negative reply fails with its own code and the server's
// text as the description, instead of waiting for the watchdog.
//
// The message: made and written a slice at a time as the socket takes it
// (SMTPMessageText), so a big attachment neither holds the loop nor is copied whole. Text
// outside ASCII goes as it stands only in a message declared BODY=8BITMIME to a relay
// that offers it; otherwise its part is sent in Base64.
//
// Ownership: the owner keeps the message alive until the delegate has been told; the
// delegate is not owned and may destroy the message from its callback. Destroying the
// message closes its connection and cancels its timers; no callback follows.
//
// Thread safety: one thread, the one that calls send(); its run loop carries the work.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/date.h"
#include "platform/base/error.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/net/socket_stream.h"
#include "social/smtp_message_text.h"

namespace social {

class SMTPMessage;

inline constexpr std::string_view kSMTPMessageErrorDomain = "SMTPMessageError";

// Keys of a part dictionary. Each value is a string; the disposition is optional.
inline constexpr std::string_view kSMTPPartContentTypeKey = "kSMTPPartContentTypeKey";
inline constexpr std::string_view kSMTPPartMessageKey = "kSMTPPartMessageKey";
inline constexpr std::string_view kSMTPPartContentTransferEncodingKey =
    "kSMTPPartContentTransferEncodingKey";
inline constexpr std::string_view kSMTPPartContentDispositionKey = "kSMTPPartContentDispositionKey";

// Error codes in kSMTPMessageErrorDomain.
enum SMTPMessageErrorCode : long {
  kSMTPErrorPrecondition = -1,  // send() called without what it needs
  kSMTPErrorUnsupportedLogin = -2,
  kSMTPErrorConnect = -3,
  kSMTPErrorInterrupted = -4,
  kSMTPErrorTimeout = -5,
  kSMTPErrorNotSecure = -6,     // wantsSecure, but the relay offers no STARTTLS
  kSMTPErrorReplyTooLong = -7,  // a reply line past kMaxReplyLineLength
  kSMTPErrorInvalidLogin = 535,
  kSMTPErrorRelayRejected = 530,
  kSMTPErrorRejected = 550,  // a recipient refused, or the message refused
  // Any other negative reply (4yz, 5yz) fails with its own code and the server's text.
};

class SMTPMessageDelegate {
 public:
  virtual ~SMTPMessageDelegate() = default;
  virtual void messageSent(SMTPMessage& message) = 0;
  virtual void messageFailed(SMTPMessage& message, const platform::Error& error) = 0;
  // The current state, before each reply line is handled.
  virtual void messageState(unsigned /*state*/) {}
};

class SMTPMessage {
 public:
  enum State : unsigned {
    kIdle = 0,
    kConnecting = 1,
    kWaitingEHLOReply = 2,
    kWaitingTLSReply = 3,
    kWaitingLOGINUsernameReply = 4,
    kWaitingLOGINPasswordReply = 5,
    kWaitingAuthSuccess = 6,
    kWaitingFromReply = 7,
    kWaitingToReply = 8,
    kWaitingForEnterMail = 9,
    kWaitingSendSuccess = 10,
    kWaitingQuitReply = 11,
    kMessageSent = 12,
  };

  static constexpr platform::Duration kShortWatchdog = std::chrono::seconds(20);
  static constexpr platform::Duration kLongWatchdog = std::chrono::seconds(60);
  // The longest reply line taken, its line break included: eight times the 512 octets
  // servers are held to, so only a broken or hostile server reaches it.
  static constexpr std::size_t kMaxReplyLineLength = 4096;
  // The most a reply may hold in all, its continuation lines counted: a server that keeps
  // sending them fails the send here instead of growing the reply without end.
  static constexpr std::size_t kMaxReplyLength = 64 * 1024;
  // The most of a refusal's text an error carries: it is shown to a person as it stands.
  static constexpr std::size_t kMaxReplyTextShown = 1024;
  // The longest line the message may hold, its CRLF left out (RFC 5321 4.5.3.1.6).
  static constexpr std::size_t kMaxMessageLineLength = SMTPMessageText::kMaxMessageLineLength;
  // The message is made and written in slices of this many bytes of its parts, one per
  // loop turn, so that a big attachment does not hold the loop.
  static constexpr std::size_t kMessageSlice = 256 * 1024;

  SMTPMessage();
  ~SMTPMessage();
  SMTPMessage(const SMTPMessage&) = delete;
  SMTPMessage& operator=(const SMTPMessage&) = delete;

  // copyWithZone: a new idle message with the same delegate, addresses, login, password,
  // relay host, subject, parts and switches; ports and connect time-out are the defaults.
  [[nodiscard]] std::unique_ptr<SMTPMessage> copy() const;

  // Starts sending. True when a connection attempt has started; false when it failed at
  // once or a precondition is broken (the delegate has then been told).
  bool send();

  const std::string& login() const { return login_; }
  void setLogin(std::string v) { login_ = std::move(v); }
  const std::string& pass() const { return pass_; }
  void setPass(std::string v) { pass_ = std::move(v); }
  const std::string& relayHost() const { return relayHost_; }
  void setRelayHost(std::string v) { relayHost_ = std::move(v); }
  const std::vector<int>& relayPorts() const { return relayPorts_; }
  void setRelayPorts(std::vector<int> v) { relayPorts_ = std::move(v); }
  const std::string& subject() const { return subject_; }
  void setSubject(std::string v) { subject_ = std::move(v); }
  const std::string& fromEmail() const { return fromEmail_; }
  void setFromEmail(std::string v) { fromEmail_ = std::move(v); }
  // Recipient strings may hold several addresses separated by ";" or ",".
  const std::string& toEmail() const { return toEmail_; }
  void setToEmail(std::string v) { toEmail_ = std::move(v); }
  const std::string& replyToEmail() const { return replyToEmail_; }
  void setReplyToEmail(std::string v) { replyToEmail_ = std::move(v); }
  const std::string& ccEmail() const { return ccEmail_; }
  void setCcEmail(std::string v) { ccEmail_ = std::move(v); }
  const std::string& bccEmail() const { return bccEmail_; }
  void setBccEmail(std::string v) { bccEmail_ = std::move(v); }
  const std::vector<platform::Dictionary>& parts() const { return parts_; }
  void setParts(std::vector<platform::Dictionary> v) { parts_ = std::move(v); }

  bool requiresAuth() const { return requiresAuth_; }
  void setRequiresAuth(bool v) { requiresAuth_ = v; }
  bool wantsSecure() const { return wantsSecure_; }
  void setWantsSecure(bool v) { wantsSecure_ = v; }
  bool validateSSLChain() const { return validateSSLChain_; }
  void setValidateSSLChain(bool v) { validateSSLChain_ = v; }
  double connectTimeout() const { return connectTimeout_; }
  void setConnectTimeout(double seconds) { connectTimeout_ = seconds; }
  // CA certificates (PEM files) trusted for STARTTLS besides the system store.
  void setAdditionalTrustedCAFiles(std::vector<std::string> files) { caFiles_ = std::move(files); }

  SMTPMessageDelegate* delegate() const { return delegate_; }
  void setDelegate(SMTPMessageDelegate* d) { delegate_ = d; }

  unsigned sendState() const { return sendState_; }
  bool isSecure() const { return isSecure_; }

  // The message text written after DATA (headers and dot-stuffed body, ending in
  // "\r\n.\r\n"), with `date` in the Date header and `messageId` before the "@", as
  // SMTPMessageText makes it: a part whose body a relay would refuse or mangle as it
  // stands (a line longer than kMaxMessageLineLength; bytes outside ASCII in a message
  // not declared BODY=8BITMIME, which only happens after a login to a relay that offers
  // 8BITMIME) goes out in Base64 lines of 76.
  [[nodiscard]] std::string messageText(platform::Date date, std::string_view messageId) const;
  // The RCPT TO command lines, one per address of to, cc and bcc.
  [[nodiscard]] std::vector<std::string> recipientCommands() const;

 private:
  void connectionConnectedCheck();
  void connectionWatchdog();
  void startWatchdog(platform::Duration after);
  void onStreamEvent(platform::StreamEvent event);
  void readAvailable();
  void parseBuffer();
  // Handles one reply line; a failure is recorded in failure_, not reported here.
  void handleLine(std::string_view line);
  // A negative reply that the steps of handleLine do not weigh themselves: recorded as
  // the failure (continuation lines are gathered first). False for any other line.
  bool handleNegativeReply(std::string_view line);
  void handleCapabilityLine(std::string_view line);
  void sendNextRecipient();
  void recipientReply(std::string_view line);
  void startTLS();
  [[nodiscard]] std::string messageHeader(platform::Date date, std::string_view messageId) const;
  [[nodiscard]] SMTPMessageText::Body messageBody() const;
  // Makes and writes the next slice of the message; see kMessageSlice.
  // REQUIRES: messageText_ is set and output_ is empty.
  void writeMessage();
  void writeCommand(std::string text);
  void flushOutput();
  void dropConnection();
  void recordFailure(platform::Error error);
  // Tells the delegate; `this` may be gone afterwards.
  void reportSent();
  void reportFailed(platform::Error error);

  std::string login_;
  std::string pass_;
  std::string relayHost_;
  std::vector<int> relayPorts_;
  std::string subject_;
  std::string fromEmail_;
  std::string toEmail_;
  std::string replyToEmail_;
  std::string ccEmail_;
  std::string bccEmail_;
  std::vector<platform::Dictionary> parts_;
  std::vector<std::string> caFiles_;
  std::unique_ptr<platform::SocketStream> stream_;
  bool requiresAuth_ = false;
  bool wantsSecure_ = false;
  bool validateSSLChain_ = true;
  unsigned sendState_ = kIdle;
  bool isSecure_ = false;
  std::string inputString_;  // received bytes not yet handled
  std::size_t scanned_ = 0;  // bytes of inputString_ known to hold no line break
  std::size_t replyLength_ = 0;  // bytes of the reply read so far, up to its final line
  std::string negativeReplyText_;  // the texts of a negative reply's continuation lines
  std::string output_;       // bytes taken for sending, not yet accepted by the socket
  bool serverAuthCRAMMD5_ = false;
  bool serverAuthPLAIN_ = false;
  bool serverAuthLOGIN_ = false;
  bool serverAuthDIGESTMD5_ = false;
  bool server8bitMessages_ = false;
  bool serverStartTLS_ = false;
  bool serverPipelining_ = false;
  bool declared8BitMIME_ = false;  // MAIL FROM said BODY=8BITMIME
  std::unique_ptr<SMTPMessageText> messageText_;  // the message still to be made and written
  std::vector<std::string> recipients_;  // RCPT TO lines of this send
  std::size_t recipientsSent_ = 0;
  std::size_t recipientReplies_ = 0;
  std::size_t recipientsAccepted_ = 0;
  std::optional<platform::Error> failure_;
  SMTPMessageDelegate* delegate_ = nullptr;
  double connectTimeout_ = 8.0;
  std::unique_ptr<platform::Timer> connectTimer_;
  std::unique_ptr<platform::Timer> watchdogTimer_;
  platform::WeakFactory weak_;  // last: its handles die before the members above
};

}  // namespace social
