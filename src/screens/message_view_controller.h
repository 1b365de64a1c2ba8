// screens::MessageViewController: the screen of a "message" module, on which the user
// types a text, may attach a photo, and sends both (with the device's position when the
// module asks for it) to the app's owner. How a message travels is a subclass's:
// SendMessageViewController posts it to the module's URL, EmailViewController mails it.
//
// The screen: a text view over the upper half, the camera button on the left of the
// navigation bar, Cancel and Submit on its right, a paper clip in the title while a
// photo is attached and a location arrow when the position goes along, and the busy
// overlay "Sending Message" while a message is on its way.
//
// Encryption: when useEncryption is set, every text field and the photo are encrypted
// with AES-128 under the key the login stored in the keychain (Base64 text, see
// codec/aes.h for the wire format) and travel as Base64 text. A missing or undecodable
// key never lets a message go out in the clear: submitting shows "send message error"
// (code kMessageErrorNoEncryptionKey) and nothing is sent, and formatString/formatData
// give nothing, which a subclass must treat as a failed send.
//
// How a subclass sends (e.g. a Ning message screen):
//   class MyMessageScreen : public screens::MessageViewController {
//     void viewDidLoad() override {
//       MessageViewController::viewDidLoad();   // then re-place textView() as needed
//     }
//     void sendMessage(const std::string& text, const std::optional<platform::Data>& jpeg,
//                      const std::optional<platform::Location>& location) override {
//       std::optional<std::string> field = formatString(text);
//       if (!field) { messageDidFail(encryptionFailedError()); return; }
//       ... start the transfer; on its end call messageWasSent() or messageDidFail(e) ...
//     }
//   };
// submitButtonTapped() shows the overlay and calls sendMessage() once per tap (one send
// at a time is not enforced); exactly one of messageWasSent, messageDidFail and
// messageWasCanceled must follow each call, and each of them hides the overlay.
// cancelButtonTapped() and cameraButtonTapped() may be overridden (a modal screen
// dismisses itself on Cancel).
//
// Ownership: the screen owns its image picker (shared with the modal slot while it is
// presented; the picker's delegate link is cleared when the screen dies), and its view
// owns the text view and the overlay; the title view and the bar items belong to the
// screen's navigation item. The screen never unloads its view, so the pointers the
// accessors return live as long as the screen.
// Thread safety: main thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/value.h"
#include "platform/device/location_manager.h"
#include "platform/ui/image.h"
#include "platform/ui/image_picker_controller.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_view.h"
#include "platform/ui/toolbar.h"
#include "screens/master_controller.h"
#include "social/sending_message_view.h"

namespace screens {

inline constexpr std::string_view kMessageErrorDomain = "MessageViewControllerErrorDomain";

// Error codes in kMessageErrorDomain.
enum MessageErrorCode : long {
  kMessageErrorNoEncryptionKey = 1,   // encrypting, but no usable key is stored
  kMessageErrorEncryptionFailed = 2,  // a field could not be encrypted
  kMessageErrorPhotoUnavailable = 3,  // the attached photo could not be made into JPEG
  kMessageErrorNoDestination = 4,     // the module names no place to send to
  kMessageErrorServerRefused = 5,     // the server answered with an error status
};

class MessageViewController : public MasterController,
                              public platform::ImagePickerControllerDelegate {
 public:
  static constexpr std::string_view kSendingMessageText = "Sending Message";
  static constexpr std::string_view kPhotoFileName = "selected_picture.jpg";

  // initWithNibName:bundle: with nothing: makes the image picker (the text view comes
  // with the view).
  MessageViewController();
  ~MessageViewController() override;
  std::string_view className() const override { return "MessageViewController"; }

  // Reads the device and application identity and, when encrypting, the key; builds the
  // text view, the bar buttons, the title icons and the hidden overlay.
  void viewDidLoad() override;
  // The text view takes the keyboard; the navigation bar's header image is taken away.
  void viewWillAppear(bool animated) override;
  // The attached photo is dropped.
  void viewDidDisappear(bool animated) override;

  bool useEncryption() const { return useEncryption_; }
  // REQUIRES: set before the view loads (the key is read then).
  void setUseEncryption(bool v) { useEncryption_ = v; }
  bool includeLocation() const { return includeLocation_; }
  // REQUIRES: set before the view loads (the location icon is decided then).
  void setIncludeLocation(bool v) { includeLocation_ = v; }
  const std::shared_ptr<const platform::Image>& selectedImage() const { return selectedImage_; }
  // Also setSelectedImageTo: the paper clip shows exactly while a photo is attached.
  void setSelectedImage(std::shared_ptr<const platform::Image> image);

  // sendMessage:withImage:AndLocation: -- the text, the photo as JPEG bytes (nothing
  // without a photo) and the last known position (nothing before the first one; given
  // whether or not includeLocation is set). Does nothing here; subclasses send.
  virtual void sendMessage(const std::string& text, const std::optional<platform::Data>& withImage,
                           const std::optional<platform::Location>& AndLocation);

  // The text as it travels: itself when not encrypting, else the Base64 text of its AES
  // ciphertext. Nothing when encrypting is impossible (no key, cipher failure).
  [[nodiscard]] std::optional<std::string> formatString(std::string_view text) const;
  // The bytes as they travel: themselves when not encrypting, else the Base64 text (as
  // bytes) of their AES ciphertext. Nothing when encrypting is impossible.
  [[nodiscard]] std::optional<platform::Data> formatData(const platform::Data& data) const;

  // Outcomes, for the subclasses. messageWasSent clears the text and the photo and says
  // "message was successfully sent"; messageDidFail (messageDidFail:error:, the failing
  // message object left out: nothing reads it) keeps both and shows the error's
  // description under "send message error"; messageWasCanceled only hides the overlay.
  virtual void messageWasSent();
  virtual void messageDidFail(const platform::Error& error);
  virtual void messageWasCanceled();

  // Shows the overlay with `message` ("Sending Message" when nothing).
  void showSendingMessageViewWithMessage(std::optional<std::string> message = std::nullopt);
  void hideSendingMessageView();

  // The camera button: presents the image picker (camera when there is one, else the
  // photo library) from the navigation controller.
  virtual void cameraButtonTapped();
  // Cancel: the text view gives up the keyboard.
  virtual void cancelButtonTapped();
  // Submit: shows the overlay and sends the text, the photo as JPEG (quality 1.0) and
  // the last known position.
  virtual void submitButtonTapped();

  // platform::ImagePickerControllerDelegate: the picker goes away; a picked (edited)
  // photo is attached.
  void imagePickerControllerDidFinishPickingMedia(platform::ImagePickerController& picker,
                                                  const platform::PickedMedia& info) override;
  void imagePickerControllerDidCancel(platform::ImagePickerController& picker) override;

  // ---- the parts of the screen (the view is loaded on first use) ----
  platform::TextView& textView();
  social::SendingMessageView& sendingMessageView();
  const std::shared_ptr<platform::ImagePickerController>& imagePicker() const {
    return imagePicker_;
  }
  platform::ImageView* paperClipImageView() const { return paperClipImageView_; }
  platform::ImageView* locationImageView() const { return locationImageView_; }
  // The toolbar on the right of the navigation bar: Cancel, then Submit.
  platform::Toolbar* buttonBar() const { return buttonBar_; }

  const std::string& deviceID() const { return deviceID_; }
  const std::string& applicationID() const { return applicationID_; }
  const std::string& applicationName() const { return applicationName_; }
  // The AES key as stored (empty when not encrypting or when there is none).
  const platform::Data& encryptionKey() const { return encryptionKey_; }

  // Errors of kMessageErrorDomain, for subclasses.
  [[nodiscard]] static platform::Error messageError(MessageErrorCode code, std::string description);
  [[nodiscard]] static platform::Error encryptionFailedError();

 protected:
  // Takes the owner of `item` (a request, a mail on its way) out of `owners`, so that the
  // caller holds it for the rest of its callback; null when it is not there.
  template <class Owner, class Item>
  static Owner takeOwner(std::vector<Owner>& owners, const Item& item) {
    auto it = std::find_if(owners.begin(), owners.end(),
                           [&](const Owner& owner) { return owner.get() == &item; });
    if (it == owners.end()) return nullptr;
    Owner taken = std::move(*it);
    owners.erase(it);
    return taken;
  }

 private:
  // The key from the keychain item of the login, Base64-decoded; empty when there is none.
  static platform::Data readEncryptionKey();
  [[nodiscard]] std::optional<platform::Data> encrypt(std::span<const std::uint8_t> bytes) const;

  platform::TextView* textView_ = nullptr;
  std::shared_ptr<platform::ImagePickerController> imagePicker_;
  std::shared_ptr<const platform::Image> selectedImage_;
  social::SendingMessageView* sendingMessageView_ = nullptr;
  platform::ImageView* paperClipImageView_ = nullptr;
  platform::ImageView* locationImageView_ = nullptr;
  platform::Toolbar* buttonBar_ = nullptr;
  std::string deviceID_;
  std::string applicationID_;
  std::string applicationName_;
  platform::Data encryptionKey_;
  bool useEncryption_ = false;
  bool includeLocation_ = false;
};

}  // namespace screens
