// NingMessageViewController: the modal screen on which a Ning member writes a status
// update, a blog post or the caption of a photo, and sends it to the network.
//
// The kind (social::NingUpdateStatusApi, NingAddBlogPostApi, NingAddPhotoApi) is fixed
// when the screen is made. Blog posts and photos get a "Title" field above the text; a
// status has none and must stay under 141 characters (UTF-16 units, as the service
// counts). Submit sends through the screen's own NingDomainService; a reply with
// "success" true closes the screen, anything else leaves it open with an alert ("Ning API
// Error" with the server's reason, or the error's failure reason and description).
// Cancel, and Return in the title field, close the screen without sending.
//
// The profile presents it inside a navigation controller of its own;
// registerWithProfile() makes the profile's picture and message buttons present this
// screen.
//
// Ownership: the screen owns its service (it is its delegate) and the title field (in its
// view). Closing the screen releases it on a later turn of the run loop, so a close from
// inside a button, a text field or the service's callback never pulls the screen from
// under the caller.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/text_field.h"
#include "screens/message_view_controller.h"
#include "social/ning_domain_service.h"

namespace screens {

class NingMessageViewController : public MessageViewController,
                                  public social::NingDomainServiceDelegate,
                                  public platform::TextFieldDelegate {
 public:
  // The longest status the service takes.
  static constexpr std::size_t kMaximumStatusLength = 140;

  // Sets the profile's message-screen factory to make this screen.
  static void registerWithProfile();

  // `ningApiType` is one of the three kinds; `selectedImage` the photo of NingAddPhotoApi.
  NingMessageViewController(std::string_view ningApiType,
                            std::shared_ptr<const platform::Image> selectedImage);
  ~NingMessageViewController() override;
  std::string_view className() const override { return "NingMessageViewController"; }

  // The base screen without the camera button, the title field for the titled kinds, the
  // text view below it, and a new service.
  void viewDidLoad() override;
  // The title field takes the keyboard (titled kinds); the back button is hidden.
  void viewWillAppear(bool animated) override;

  // sendMessage:withImage:AndLocation: -- the text goes out by the screen's kind; the
  // JPEG and the position of the base are not used (the photo goes as selectedImage()).
  void sendMessage(const std::string& text, const std::optional<platform::Data>& withImage,
                   const std::optional<platform::Location>& AndLocation) override;
  // Closes the screen without sending.
  void cancelButtonTapped() override;

  void serviceCallBack(const social::NingServiceReply& reply) override;
  // Return in the title field closes the screen without sending.
  bool textFieldShouldReturn(platform::TextField& textField) override;

  const std::string& NingApiType() const { return ningApiType_; }
  // Null for a status update.
  platform::TextField* titleTextField() const { return titleTextField_; }
  social::NingDomainService* ningService() const { return ningService_.get(); }

 private:
  bool hasTitle() const { return ningApiType_ != social::NingUpdateStatusApi; }

  platform::TextField* titleTextField_ = nullptr;
  std::unique_ptr<social::NingDomainService> ningService_;
  std::string ningApiType_;
};

}  // namespace screens
