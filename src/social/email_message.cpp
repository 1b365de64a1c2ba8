/*
 * Builds the outgoing e-mail for a message module in three steps. emailBodyText appends device,
 * application and optional location lines to the user's text. emailParts turns that text, and an
 * optional photo, into MIME part dictionaries keyed by the SMTP part keys. makeEmailMessage wraps
 * the parts in an SMTPMessage set up from user defaults. The relay password never comes from
 * defaults: makeEmailMessage reads it through emailPassword from the keychain item that
 * storeEmailPassword writes or clears, and each call opens its own wrapper on that item.
 */
#include "social/email_message.h"

#include <charconv>

#include "codec/base64_additions.h"
#include "platform/base/log.h"
#include "social/keychain_item_wrapper.h"

namespace social {
namespace {

// "%f": six decimals with a "." whatever LC_NUMERIC says.
std::string sixDecimals(double value) {
  // to_chars writes no terminator, so the string is cut at result.ptr. With six fixed decimals,
  // -0.125 gives "-0.125000" and 270 gives "270.000000"; 64 bytes hold such coordinate and course
  // values.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string emailBodyText(std::string_view text, std::string_view deviceId,
                          std::string_view applicationName, std::string_view applicationId,
                          const std::optional<EmailLocation>& location) {
  // Tests pin the label spacing exactly: no space after "Device ID:" or "Application Name:", one
  // space after "Application ID:", and a space after each location value before its newline.
  std::string body(text);
  body += "\nDevice ID:";
  body += deviceId;
  body += "\nApplication Name:";
  body += applicationName;
  body += "\nApplication ID: ";
  body += applicationId;
  if (location) {
    body += "\nlat: " + sixDecimals(location->latitude) +
            " \nlng: " + sixDecimals(location->longitude) +
            " \ncompass:" + sixDecimals(location->course);
  }
  return body;
}

std::vector<platform::Dictionary> emailParts(std::string_view text, const platform::Data* photo) {
  std::vector<platform::Dictionary> parts;
  // The text is UTF-8, and says so: a reader takes text without a charset for US-ASCII.
  // "8bit" goes as it stands to a relay that takes it; the SMTP message encodes it for
  // one that does not.
  parts.push_back({{std::string(kSMTPPartContentTypeKey), "text/plain; charset=UTF-8"},
                   {std::string(kSMTPPartMessageKey), std::string(text)},
                   {std::string(kSMTPPartContentTransferEncodingKey), "8bit"}});
  if (photo) {
    // The bytes are JPEG, and are labelled so.
    std::string name = "\"" + std::string(kEmailPhotoFileName) + "\"";
    // Header values fold onto continuation lines with CRLF plus a tab. The photo is Base64-encoded
    // and then wrapped into MIME-length lines.
    parts.push_back(
        {{std::string(kSMTPPartContentTypeKey),
          "image/jpeg;\r\n\tx-unix-mode=0644;\r\n\tname=" + name},
         {std::string(kSMTPPartContentDispositionKey), "attachment;\r\n\tfilename=" + name},
         {std::string(kSMTPPartMessageKey),
          codec::wrapBase64ForMIME(codec::encodeBase64ForData(*photo))},
         {std::string(kSMTPPartContentTransferEncodingKey), "base64"}});
  }
  return parts;
}

bool storeEmailPassword(const std::string& login, const std::string& password) {
  KeychainItemWrapper item(std::string(kEmailPasswordKeychainIdentifier), std::nullopt);
  // An empty password resets the item whatever the login. Otherwise the account is written first,
  // and because of && the password is written only if that write succeeded.
  const bool stored = password.empty()
                          ? item.resetKeychainItem()
                          : item.setObject(platform::Value(login), platform::kSecAttrAccount) &&
                                item.setObject(platform::Value(password), platform::kSecValueData);
  if (!stored) platform::log("e-mail: the relay password could not be stored in the keychain");
  return stored;
}

std::string emailPassword() {
  KeychainItemWrapper item(std::string(kEmailPasswordKeychainIdentifier), std::nullopt);
  return item.objectForKey(platform::kSecValueData).stringValue();
}

std::unique_ptr<SMTPMessage> makeEmailMessage(const platform::UserDefaults& defaults,
                                              std::vector<platform::Dictionary> parts,
                                              SMTPMessageDelegate* delegate) {
  auto message = std::make_unique<SMTPMessage>();
  // Missing defaults become empty strings rather than failing. The username serves as both the
  // sender and the login.
  std::string username = defaults.stringForKey("username").value_or("");
  message->setFromEmail(username);
  message->setToEmail(defaults.stringForKey("toAddress").value_or(""));
  message->setRelayHost(defaults.stringForKey("servername").value_or(""));
  message->setRequiresAuth(true);
  // Checking for a null object tells an unset portNumber apart from one that is set, so only a set
  // port replaces the client's own port list.
  if (!defaults.objectForKey("portNumber").isNull()) {
    message->setRelayPorts({int(defaults.integerForKey("portNumber"))});
  }
  // The username is moved only here, after setFromEmail has already taken its value.
  message->setLogin(std::move(username));
  message->setPass(emailPassword());
  message->setSubject(std::string(kEmailSubject));
  message->setWantsSecure(true);
  message->setDelegate(delegate);
  message->setParts(std::move(parts));
  return message;
}

}  // namespace social
