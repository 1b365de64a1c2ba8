#include "social/smtp_message.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <span>
#include <utility>

#include "codec/base64_additions.h"
#include "platform/base/date_formatter.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "social/smtp_message_text.h"

namespace social {
namespace {

using platform::Error;
using smtp::lossyASCII;
using smtp::oneLine;

constexpr std::string_view kTryAgainLater = "Try sending your message again later.";

Error smtpError(long code, std::string_view description, std::string_view recovery) {
  Error e{std::string(kSMTPMessageErrorDomain), code, {}};
  e.userInfo["NSLocalizedDescription"] = std::string(description);
  e.userInfo["NSLocalizedRecoverySuggestion"] = std::string(recovery);
  return e;
}

// A refusal's text as a person is shown it: cut at a character's start past the bound,
// marked as cut.
std::string shownReplyText(std::string text) {
  if (text.size() <= SMTPMessage::kMaxReplyTextShown) return text;
  return std::string(platform::utf8Prefix(text, SMTPMessage::kMaxReplyTextShown)) + "\u2026";
}

Error connectError() {
  return smtpError(kSMTPErrorConnect, "Unable to connect to the server.", kTryAgainLater);
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string base64(std::string_view text) {
  return codec::encodeBase64ForData(platform::bytesOf(text));
}

std::string newMessageId() {
  std::uint8_t bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got += std::size_t(n);
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string id;
  for (std::size_t i = 0; i < got; ++i) {
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 0x0F];
  }
  return id;
}

// Whether an address of the list (split at ";" and ",") holds a line break between its
// first and last characters. Addresses go into command lines, where a break, even one
// followed by a blank as headers fold, would start a command of the sender's choosing.
bool holdsLineBreak(std::string_view list) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  while (!list.empty()) {
    const auto cut = list.find_first_of(";,");
    std::string_view address = list.substr(0, cut);
    const auto begin = address.find_first_not_of(kBlanks);
    if (begin != std::string_view::npos) {
      address = address.substr(begin, address.find_last_not_of(kBlanks) - begin + 1);
      if (address.find_first_of("\r\n") != std::string_view::npos) return true;
    }
    list = cut == std::string_view::npos ? std::string_view() : list.substr(cut + 1);
  }
  return false;
}

// The RCPT TO line of one address, empty for an empty one.
std::string recipientCommand(std::string_view address) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  auto begin = address.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  address = address.substr(begin, address.find_last_not_of(kBlanks) - begin + 1);
  std::string a = oneLine(address);
  // "Name <address>": the server takes only the path in brackets, never the name.
  auto open = a.find('<');
  auto close = open == std::string::npos ? open : a.find('>', open);
  if (close != std::string::npos) return "RCPT TO:" + a.substr(open, close - open + 1) + "\r\n";
  if (a.find_first_of("<>") != std::string::npos) return "RCPT TO:" + a + "\r\n";
  return "RCPT TO:<" + a + ">\r\n";
}

}  // namespace

SMTPMessage::SMTPMessage() : relayPorts_{587, 465, 25} {}

SMTPMessage::~SMTPMessage() = default;

std::unique_ptr<SMTPMessage> SMTPMessage::copy() const {
  auto m = std::make_unique<SMTPMessage>();
  m->delegate_ = delegate_;
  m->fromEmail_ = fromEmail_;
  m->login_ = login_;
  m->parts_ = parts_;
  m->pass_ = pass_;
  m->relayHost_ = relayHost_;
  m->requiresAuth_ = requiresAuth_;
  m->subject_ = subject_;
  m->toEmail_ = toEmail_;
  m->replyToEmail_ = replyToEmail_;
  m->wantsSecure_ = wantsSecure_;
  m->validateSSLChain_ = validateSSLChain_;
  m->ccEmail_ = ccEmail_;
  m->bccEmail_ = bccEmail_;
  m->caFiles_ = caFiles_;
  return m;
}

bool SMTPMessage::send() {
  if (sendState_ != kIdle) {
    // The message in flight still reports its own outcome, once.
    platform::log("SMTPMessage: Message has already been sent!");
    return false;
  }
  const char* broken = nullptr;
  if (requiresAuth_ && login_.empty())
    broken = "auth requires login";
  else if (requiresAuth_ && pass_.empty())
    broken = "auth requires pass";
  else if (relayHost_.empty())
    broken = "send requires relayHost";
  else if (subject_.empty())
    broken = "send requires subject";
  else if (fromEmail_.empty())
    broken = "send requires fromEmail";
  else if (toEmail_.empty())
    broken = "send requires toEmail";
  else if (parts_.empty())
    broken = "send requires parts";
  else if (holdsLineBreak(fromEmail_) || holdsLineBreak(toEmail_) || holdsLineBreak(ccEmail_) ||
           holdsLineBreak(bccEmail_))
    broken = "send requires addresses on one line";
  if (broken) {
    platform::log(std::string("SMTPMessage: ") + broken);
    reportFailed(smtpError(kSMTPErrorPrecondition, broken, "Check the e-mail settings."));
    return false;
  }
  if (relayPorts_.empty()) {
    reportFailed(connectError());
    return false;
  }
  int port = relayPorts_.front();
  relayPorts_.erase(relayPorts_.begin());

  platform::RunLoop& loop = platform::RunLoop::current();
  // The timer is a member: destroying the message cancels it.
  connectTimer_ = platform::Timer::scheduled(loop, platform::kRunLoopCommonModes,
                                             std::chrono::duration_cast<platform::Duration>(
                                                 std::chrono::duration<double>(connectTimeout_)),
                                             platform::Timer::Repeats::No,
                                             [this] { connectionConnectedCheck(); });
  stream_ = platform::SocketStream::create(relayHost_, std::uint16_t(port));
  if (!stream_) {
    connectTimer_.reset();
    reportFailed(connectError());
    return false;
  }
  sendState_ = kConnecting;
  isSecure_ = false;
  declared8BitMIME_ = false;
  inputString_.clear();
  scanned_ = 0;
  replyLength_ = 0;
  negativeReplyText_.clear();
  output_.clear();
  // The stream is a member, and its events stop when it is destroyed.
  stream_->setEventHandler([this](platform::StreamEvent event) { onStreamEvent(event); });
  stream_->open(platform::kRunLoopCommonModes);
  return true;
}

void SMTPMessage::connectionConnectedCheck() {
  connectTimer_.reset();
  if (sendState_ != kConnecting) return;
  dropConnection();
  sendState_ = kIdle;
  (void)send();
}

void SMTPMessage::startWatchdog(platform::Duration after) {
  watchdogTimer_ =
      platform::Timer::scheduled(platform::RunLoop::current(), platform::kRunLoopCommonModes, after,
                                 platform::Timer::Repeats::No, [this] { connectionWatchdog(); });
}

void SMTPMessage::connectionWatchdog() {
  watchdogTimer_.reset();
  dropConnection();
  if (sendState_ == kWaitingQuitReply) {
    reportSent();
  } else {
    reportFailed(smtpError(kSMTPErrorTimeout, "Timeout sending message.", kTryAgainLater));
  }
}

void SMTPMessage::onStreamEvent(platform::StreamEvent event) {
  switch (event) {
    case platform::StreamEvent::HasBytesAvailable:
      readAvailable();
      return;
    case platform::StreamEvent::CanAcceptBytes:
      flushOutput();
      if (!failure_ && output_.empty() && messageText_) writeMessage();
      if (failure_) {
        dropConnection();
        reportFailed(*failure_);
      }
      return;
    case platform::StreamEvent::EndEncountered:
      watchdogTimer_.reset();
      dropConnection();
      if (sendState_ == kMessageSent) return;
      if (sendState_ == kWaitingQuitReply) {
        // The relay has accepted the message; only the goodbye is missing.
        sendState_ = kMessageSent;
        reportSent();
        return;
      }
      reportFailed(smtpError(kSMTPErrorInterrupted, "The connection to the server was interrupted.",
                             kTryAgainLater));
      return;
    case platform::StreamEvent::ErrorOccurred:
      // While connecting, the connect check moves on to the next port. Later (a refused
      // certificate, a reset) waiting for the watchdog would only hide the cause.
      if (sendState_ == kConnecting) return;
      {
        Error error = stream_->error();
        watchdogTimer_.reset();
        dropConnection();
        reportFailed(std::move(error));
      }
      return;
    case platform::StreamEvent::OpenCompleted:
      return;
  }
}

void SMTPMessage::readAvailable() {
  std::uint8_t buffer[1024];
  long n = stream_->read(buffer, sizeof buffer);
  if (n < 0) {
    Error error = stream_->error();
    watchdogTimer_.reset();
    dropConnection();
    reportFailed(std::move(error));
    return;
  }
  inputString_.append(reinterpret_cast<const char*>(buffer), std::size_t(n));
  parseBuffer();
}

void SMTPMessage::parseBuffer() {
  // Whole lines only: a reply split across reads waits here for its end. Bytes already
  // searched are not searched again, and a line may not grow past the limit.
  for (;;) {
    const auto end = inputString_.find('\n', scanned_);
    if (end == std::string::npos || end >= kMaxReplyLineLength) {
      scanned_ = inputString_.size();
      if (scanned_ >= kMaxReplyLineLength) {
        recordFailure(smtpError(kSMTPErrorReplyTooLong, "The server sent a reply that is too long.",
                                kTryAgainLater));
      }
      break;
    }
    std::string line = inputString_.substr(0, end);
    inputString_.erase(0, end + 1);
    scanned_ = 0;
    replyLength_ += end + 1;
    if (replyLength_ > kMaxReplyLength) {
      recordFailure(smtpError(kSMTPErrorReplyTooLong, "The server sent a reply that is too long.",
                              kTryAgainLater));
      break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto start = line.find_first_not_of(" \t\r\f\v");
    if (start == std::string::npos) continue;
    const std::string_view text = std::string_view(line).substr(start);
    // "NNN-" goes on; any other line ends the reply.
    if (text.size() < 4 || text[3] != '-') replyLength_ = 0;
    handleLine(text);
    if (failure_ || sendState_ == kMessageSent) break;
  }
  if (sendState_ == kMessageSent) {
    dropConnection();
    reportSent();
  } else if (failure_) {
    dropConnection();
    reportFailed(*failure_);
  }
}

void SMTPMessage::handleCapabilityLine(std::string_view capability) {
  auto word = capability.substr(0, capability.find_first_of(" ="));
  if (word == "AUTH") {
    auto mechanisms = capability.substr(word.size());
    // Each mechanism as a whole word, so that "PLAIN" is not found in "XPLAIN".
    std::size_t at = 0;
    while (at < mechanisms.size()) {
      auto begin = mechanisms.find_first_not_of(" =", at);
      if (begin == std::string_view::npos) break;
      auto end = mechanisms.find_first_of(" =", begin);
      auto m = mechanisms.substr(begin, end == std::string_view::npos ? end : end - begin);
      if (m == "CRAM-MD5") serverAuthCRAMMD5_ = true;
      if (m == "PLAIN") serverAuthPLAIN_ = true;
      if (m == "LOGIN") serverAuthLOGIN_ = true;
      if (m == "DIGEST-MD5") serverAuthDIGESTMD5_ = true;
      at = end == std::string_view::npos ? mechanisms.size() : end;
    }
  } else if (word == "8BITMIME") {
    server8bitMessages_ = true;
  } else if (word == "STARTTLS") {
    serverStartTLS_ = true;
  } else if (word == "PIPELINING") {
    serverPipelining_ = true;
  }
}

bool SMTPMessage::handleNegativeReply(std::string_view line) {
  const bool negative = line.size() >= 3 && (line[0] == '4' || line[0] == '5') &&
                        std::isdigit(static_cast<unsigned char>(line[1])) &&
                        std::isdigit(static_cast<unsigned char>(line[2])) &&
                        (line.size() == 3 || line[3] == ' ' || line[3] == '-');
  if (!negative) return false;
  switch (sendState_) {
    case kWaitingToReply:    // each recipient's refusal is weighed there
    case kWaitingQuitReply:  // the relay has the message already
      return false;
    case kWaitingAuthSuccess:
      if (startsWith(line, "535 ")) return false;
      break;
    case kWaitingSendSuccess:
      if (startsWith(line, "550 ")) return false;
      break;
    default:
      break;
  }
  std::string_view text = line.size() > 4 ? line.substr(4) : std::string_view();
  if (line.size() > 3 && line[3] == '-') {
    negativeReplyText_.append(text).append("\n");
    return true;
  }
  negativeReplyText_.append(text);
  if (negativeReplyText_.find_first_not_of(" \t\n") == std::string::npos)
    negativeReplyText_ = std::string(line);
  const long code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  recordFailure(smtpError(code, shownReplyText(std::exchange(negativeReplyText_, {})),
                          kTryAgainLater));
  return true;
}

void SMTPMessage::handleLine(std::string_view line) {
  // The watchdog keeps running until a command replaces it or the outcome is reported:
  // a reply that matches nothing below must not leave the message waiting for ever.
  if (delegate_) delegate_->messageState(sendState_);
  // A refusal the steps below do not know ends the send now, in the server's words.
  if (handleNegativeReply(line)) return;
  switch (sendState_) {
    case kConnecting:
      if (startsWith(line, "220 ")) {
        sendState_ = kWaitingEHLOReply;
        writeCommand("EHLO localhost\r\n");
      }
      return;
    case kWaitingEHLOReply:
      if (!startsWith(line, "250-") && !startsWith(line, "250 ")) return;
      handleCapabilityLine(line.substr(4));
      if (!startsWith(line, "250 ")) return;
      // The reply is complete: every capability is known now.
      if (wantsSecure_ && !isSecure_) {
        if (!serverStartTLS_) {
          // Never fall back to plain text, where the login would travel readable.
          recordFailure(smtpError(kSMTPErrorNotSecure,
                                  "The server does not offer a secure connection.",
                                  "Your server's security setup is not supported, please "
                                  "contact your system administrator or use a supported "
                                  "email account like MobileMe."));
          return;
        }
        sendState_ = kWaitingTLSReply;
        writeCommand("STARTTLS\r\n");
      } else if (requiresAuth_ && serverAuthPLAIN_) {
        sendState_ = kWaitingAuthSuccess;
        std::string credentials;
        credentials += '\0';
        credentials += login_;
        credentials += '\0';
        credentials += pass_;
        writeCommand("AUTH PLAIN " + base64(credentials) + "\r\n");
      } else if (requiresAuth_ && serverAuthLOGIN_) {
        sendState_ = kWaitingLOGINUsernameReply;
        writeCommand("AUTH LOGIN\r\n");
      } else if (requiresAuth_) {
        recordFailure(smtpError(kSMTPErrorUnsupportedLogin, "Unsupported login mechanism.",
                                "Your server's security setup is not supported, please contact "
                                "your system administrator or use a supported email account "
                                "like MobileMe."));
      } else {
        sendState_ = kWaitingFromReply;
        writeCommand("MAIL FROM:<" + oneLine(fromEmail_) + ">\r\n");
      }
      return;
    case kWaitingTLSReply:
      if (startsWith(line, "220 ")) {
        startTLS();
        if (failure_) return;
        sendState_ = kWaitingEHLOReply;
        writeCommand("EHLO localhost\r\n");
      }
      return;
    case kWaitingLOGINUsernameReply:
      // The prompt's words differ between servers ("Username:", "User Name"); any
      // challenge is the one for the user name.
      if (startsWith(line, "334 ")) {
        sendState_ = kWaitingLOGINPasswordReply;
        writeCommand(base64(login_) + "\r\n");
      }
      return;
    case kWaitingLOGINPasswordReply:
      if (startsWith(line, "334 ")) {
        sendState_ = kWaitingAuthSuccess;
        writeCommand(base64(pass_) + "\r\n");
      }
      return;
    case kWaitingAuthSuccess:
      if (startsWith(line, "235 ")) {
        sendState_ = kWaitingFromReply;
        // Declared, the body may carry 8-bit text as it stands; otherwise the message
        // text encodes it.
        declared8BitMIME_ = server8bitMessages_;
        writeCommand(lossyASCII("MAIL FROM:<" + oneLine(fromEmail_) + ">" +
                                (server8bitMessages_ ? " BODY=8BITMIME" : "") + "\r\n"));
      } else if (startsWith(line, "535 ")) {
        recordFailure(smtpError(kSMTPErrorInvalidLogin, "Invalid username or password.",
                                "Go to Email Preferences in the application and re-enter your "
                                "username and password."));
      }
      return;
    case kWaitingFromReply:
      if (startsWith(line, "250 ")) {
        recipients_ = recipientCommands();
        recipientsSent_ = recipientReplies_ = recipientsAccepted_ = 0;
        if (recipients_.empty()) {
          recordFailure(smtpError(kSMTPErrorRejected, "To address rejected.",
                                  "Please re-enter the To: address."));
          return;
        }
        sendState_ = kWaitingToReply;
        sendNextRecipient();
      }
      return;
    case kWaitingToReply:
      recipientReply(line);
      return;
    case kWaitingForEnterMail:
      if (startsWith(line, "354 ")) {
        sendState_ = kWaitingSendSuccess;
        // Made a slice at a time as the socket takes it: a big attachment neither holds
        // the loop while it is encoded nor waits in memory as a second copy.
        messageText_ = std::make_unique<SMTPMessageText>(
            messageHeader(platform::Date::now(), newMessageId()), parts_, messageBody());
        writeMessage();
      }
      return;
    case kWaitingSendSuccess:
      // An acceptance before the end of the message is not one: the QUIT would land
      // inside the message.
      if (startsWith(line, "250 ") && !messageText_) {
        sendState_ = kWaitingQuitReply;
        writeCommand("QUIT\r\n");
      } else if (startsWith(line, "550 ")) {
        recordFailure(smtpError(kSMTPErrorRejected, "Failed to logout.", kTryAgainLater));
      }
      return;
    case kWaitingQuitReply:
      if (startsWith(line, "221 ")) sendState_ = kMessageSent;
      return;
    default:
      return;
  }
}

void SMTPMessage::sendNextRecipient() {
  if (serverPipelining_) {
    // The relay takes them in one go.
    std::string all;
    for (const auto& r : recipients_) all += r;
    recipientsSent_ = recipients_.size();
    writeCommand(std::move(all));
    return;
  }
  writeCommand(recipients_[recipientsSent_++]);
}

void SMTPMessage::recipientReply(std::string_view line) {
  if (startsWith(line, "530 ")) {
    recordFailure(smtpError(kSMTPErrorRelayRejected, "Relay rejected.",
                            "Your server probably requires a username and password."));
    return;
  }
  if (startsWith(line, "550 ") || startsWith(line, "553")) {
    recordFailure(
        smtpError(kSMTPErrorRejected, "To address rejected.", "Please re-enter the To: address."));
    return;
  }
  // One final reply line ("NNN text") per recipient; continuation lines ("NNN-") wait.
  bool final = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
               (line.size() == 3 || line[3] == ' ');
  if (!final) return;
  ++recipientReplies_;
  if (line[0] == '2') ++recipientsAccepted_;
  if (recipientsSent_ < recipients_.size()) {
    sendNextRecipient();
    return;
  }
  if (recipientReplies_ < recipients_.size()) return;
  if (recipientsAccepted_ == 0) {
    recordFailure(
        smtpError(kSMTPErrorRejected, "To address rejected.", "Please re-enter the To: address."));
    return;
  }
  sendState_ = kWaitingForEnterMail;
  writeCommand("DATA\r\n");
}

void SMTPMessage::startTLS() {
  // Whatever arrived in plain text after the go-ahead may come from a man in the middle:
  // it is dropped, and the capabilities are learnt again over TLS.
  inputString_.clear();
  scanned_ = 0;
  replyLength_ = 0;
  negativeReplyText_.clear();
  serverAuthCRAMMD5_ = serverAuthPLAIN_ = serverAuthLOGIN_ = serverAuthDIGESTMD5_ = false;
  server8bitMessages_ = serverStartTLS_ = serverPipelining_ = false;
  platform::TLSSettings settings;
  settings.verification = validateSSLChain_ ? platform::TLSSettings::Verification::Verify
                                            : platform::TLSSettings::Verification::None;
  settings.additionalCAFiles = caFiles_;
  Error error;
  if (!stream_->setTLSSettings(settings, &error)) {
    recordFailure(std::move(error));
    return;
  }
  isSecure_ = true;
}

std::vector<std::string> SMTPMessage::recipientCommands() const {
  std::vector<std::string> lines;
  for (const std::string* list : {&toEmail_, &ccEmail_, &bccEmail_}) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      auto cut = rest.find_first_of(";,");
      std::string line = recipientCommand(rest.substr(0, cut));
      if (!line.empty()) lines.push_back(std::move(line));
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
  }
  return lines;
}

std::string SMTPMessage::messageHeader(platform::Date date, std::string_view messageId) const {
  // Machine format: English names and digits whatever the user's locale.
  platform::DateFormatter formatter("EEE, dd MMM yyyy HH:mm:ss Z");
  std::string header = "Date: " + formatter.stringFromDate(date) + "\r\n";
  header += "Message-id: <" + std::string(messageId) + "@" + oneLine(relayHost_) + ">\r\n";
  header += "From:" + oneLine(fromEmail_) + "\r\n";
  if (!toEmail_.empty()) header += "To:" + oneLine(toEmail_) + "\r\n";
  if (!replyToEmail_.empty()) header += "Reply-To:" + oneLine(replyToEmail_) + "\r\n";
  if (!ccEmail_.empty()) header += "Cc:" + oneLine(ccEmail_) + "\r\n";
  const std::string boundary(SMTPMessageText::kBoundary);
  header += "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n";
  header += "Mime-Version: 1.0 (SMTPMessage 1.0)\r\n";
  header += "Subject:" + oneLine(subject_) + "\r\n\r\n";
  header += "--" + boundary + "\r\n";
  return lossyASCII(header);
}

SMTPMessageText::Body SMTPMessage::messageBody() const {
  return declared8BitMIME_ ? SMTPMessageText::Body::EightBitMIME
                           : SMTPMessageText::Body::SevenBit;
}

std::string SMTPMessage::messageText(platform::Date date, std::string_view messageId) const {
  SMTPMessageText text(messageHeader(date, messageId), parts_, messageBody());
  std::string out;
  text.next(out, SIZE_MAX);
  return out;
}

void SMTPMessage::writeMessage() {
  // One slice per loop turn, written before the next is made. The next turn comes with
  // the stream's CanAcceptBytes after the write, or from a task of its own when the
  // slice only weighed a body and made nothing to write.
  messageText_->next(output_, kMessageSlice);
  if (messageText_->done()) messageText_.reset();
  if (!output_.empty()) {
    flushOutput();
    if (failure_) return;
  } else if (messageText_) {
    // `this` is safe: the weak handle drops the task once the message is gone.
    platform::RunLoop::current().post(
        weak_.handle(),
        [this] {
          if (!messageText_ || !output_.empty()) return;
          writeMessage();
          if (failure_) {
            dropConnection();
            reportFailed(*failure_);
          }
        },
        platform::kRunLoopCommonModes);
  }
  // The long watchdog runs from the latest progress: a relay that stops taking the
  // message, or does not answer it, ends the wait.
  startWatchdog(kLongWatchdog);
}

void SMTPMessage::writeCommand(std::string text) {
  output_ += text;
  flushOutput();
  if (!failure_) startWatchdog(kShortWatchdog);
}

void SMTPMessage::flushOutput() {
  // The rest waits for the stream's next CanAcceptBytes.
  while (stream_ && !output_.empty()) {
    long n = stream_->write(reinterpret_cast<const std::uint8_t*>(output_.data()), output_.size());
    if (n < 0) {
      recordFailure(stream_->error());
      return;
    }
    if (n == 0) return;
    output_.erase(0, std::size_t(n));
  }
}

void SMTPMessage::dropConnection() {
  messageText_.reset();
  if (!stream_) return;
  stream_->close();
  stream_.reset();
}

void SMTPMessage::recordFailure(Error error) {
  failure_ = std::move(error);
}

void SMTPMessage::reportSent() {
  connectTimer_.reset();
  watchdogTimer_.reset();
  if (delegate_) delegate_->messageSent(*this);
}

void SMTPMessage::reportFailed(Error error) {
  connectTimer_.reset();
  watchdogTimer_.reset();
  if (delegate_) delegate_->messageFailed(*this, error);
}

}  // namespace social
