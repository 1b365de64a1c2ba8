/*
 * Sends a message screen's text, optional photo and optional position as one multipart POST to the
 * URL of the module whose tab holds the screen. sendMessage checks the address first, then passes
 * each value through formatString or formatData, and starts a request only after all of them
 * succeed. Each started request is kept in requests_ with this screen as its delegate. Exactly one
 * of requestFinished or requestFailed removes it and reports the outcome through messageWasSent or
 * messageDidFail.
 */
#include "screens/send_message_view_controller.h"

#include <utility>

#include "core/global_variables.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/ui/tab_bar_controller.h"

namespace screens {

SendMessageViewController::~SendMessageViewController() {
  // The delegate is cleared before cancel, so a cancelled request cannot call back into a screen
  // that is being destroyed.
  for (const auto& request : requests_) {
    request->setDelegate(nullptr);
    request->cancel();
  }
}

std::optional<int> SendMessageViewController::moduleNumber() {
  // Walks up from this screen to the ancestor whose parent is a tab bar controller, and uses that
  // child's tab tag as the module index.
  for (platform::ViewController* c = this; c; c = c->parentViewController()) {
    if (dynamic_cast<platform::TabBarController*>(c->parentViewController()))
      return c->tabBarItem().tag();
  }
  return std::nullopt;
}

void SendMessageViewController::sendMessage(const std::string& text,
                                            const std::optional<platform::Data>& withImage,
                                            const std::optional<platform::Location>& AndLocation) {
  std::optional<int> module = moduleNumber();
  // Without a tab bar the address stays empty, and the web-address check below fails it.
  const std::string address =
      module ? core::GlobalVariables::getPlist()["modules"][static_cast<std::size_t>(*module)]
                                                ["fields"]["url"]
                                                    .stringValue()
             : std::string();
  TESSIVANE_DLOG("url is " + address);
  std::optional<platform::URL> url = platform::URL::parse(address);
  // An empty or non-http address, such as mailto:, fails here before any field is formatted.
  if (!url || !url->isHttp()) {
    messageDidFail(messageError(kMessageErrorNoDestination,
                                "The message has nowhere to go: the module names no web address "
                                "to send it to."));
    return;
  }

  // This order is the order of the form parts: identity, then position, then message.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"device_id", deviceID()},
      {"application_name", applicationName()},
      {"application_id", applicationID()},
  };
  // Without a position there is nothing true to send: the fields stay out.
  if (includeLocation() && AndLocation) {
    fields.emplace_back("lat", platform::formatDouble(AndLocation->latitude));
    fields.emplace_back("lng", platform::formatDouble(AndLocation->longitude));
    fields.emplace_back("compass", platform::formatDouble(AndLocation->course));
  }
  fields.emplace_back("message", text);

  // The request is built before formatting; if a field fails, it is dropped without being started
  // or kept.
  auto request = http::FormDataRequest::requestWithURL(*url);
  request->setPostFormat(http::FormDataRequest::kMultipartFormDataPostFormat);
  for (const auto& [key, value] : fields) {
    std::optional<std::string> sent = formatString(value);
    // One unencryptable field stops the whole send, so no part goes out in the clear.
    if (!sent) {
      messageDidFail(encryptionFailedError());
      return;
    }
    request->addPostValue(*sent, key);
  }
  if (withImage) {
    std::optional<platform::Data> photo = formatData(*withImage);
    if (!photo) {
      messageDidFail(encryptionFailedError());
      return;
    }
    // The file name kPhotoFileName, the type and the part name stay the same whether or not the
    // bytes are encrypted.
    request->addData(std::string(photo->begin(), photo->end()), std::string(kPhotoFileName),
                     "image/jpeg", "photo");
  }
  request->setDelegate(this);
  // The request is kept before it starts, so its callback can find it and take it out of
  // requests_.
  requests_.push_back(request);
  request->startAsynchronous();
  TESSIVANE_DLOG("submitting request for send message");
}

void SendMessageViewController::requestFinished(http::HTTPRequest& request) {
  // takeOwner hands back the request's owning pointer and removes it from requests_, which keeps
  // the request alive for the rest of this callback.
  auto held = takeOwner(requests_, request);
  const int status = request.responseStatusCode();
  // The server took the bytes but not the message: telling the user it was sent would
  // lose it.
  if (status >= 400) {
    // Any status of 400 or more fails the send; 200 and 201 are sent, for example, while 404 gives
    // "(HTTP status 404)".
    messageDidFail(messageError(
        kMessageErrorServerRefused,
        "The server did not accept the message (HTTP status " + std::to_string(status) + ")."));
    return;
  }
  messageWasSent();
}

void SendMessageViewController::requestFailed(http::HTTPRequest& request) {
  auto held = takeOwner(requests_, request);
  // A failure without an error still calls messageDidFail, passing an empty platform::Error.
  messageDidFail(request.error().value_or(platform::Error{}));
}

}  // namespace screens
