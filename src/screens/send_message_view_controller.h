// screens::SendMessageViewController: the message screen of a "message" module that posts
// its messages (any method but "email"): one multipart form POST to the module's URL.
//
// The form, in this order, each value as formatString gives it (plain, or encrypted
// Base64 text): device_id, application_name, application_id; lat, lng and compass (the
// course) with six decimals, only when the module includes the location and a position
// is known; message; and, with a photo, the file part "photo" named
// "selected_picture.jpg" of type image/jpeg holding formatData of the JPEG bytes.
//
// The module is the one whose number the screen's tab carries (its tag), so reordered
// tabs still post to their own module's URL. A reply with an HTTP status of 400 or more
// fails the send, as does a connection that fails; a field that cannot be encrypted
// fails it before anything is sent.
//
// Ownership: the screen owns the requests it started (several may run at once, each
// reports its own outcome); destroying it cancels them and no callback follows.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/form_data_request.h"
#include "screens/message_view_controller.h"

namespace screens {

class SendMessageViewController : public MessageViewController, public http::HTTPRequestDelegate {
 public:
  SendMessageViewController() = default;
  ~SendMessageViewController() override;
  std::string_view className() const override { return "SendMessageViewController"; }

  // Posts the message (see the file comment).
  void sendMessage(const std::string& text, const std::optional<platform::Data>& withImage,
                   const std::optional<platform::Location>& AndLocation) override;

  void requestFinished(http::HTTPRequest& request) override;
  void requestFailed(http::HTTPRequest& request) override;

  // The module number carried by the tab that holds this screen; nothing outside a tab
  // bar.
  [[nodiscard]] std::optional<int> moduleNumber();
  // The requests still running.
  const std::vector<std::shared_ptr<http::FormDataRequest>>& requests() const { return requests_; }

 private:
  std::vector<std::shared_ptr<http::FormDataRequest>> requests_;
};

}  // namespace screens
