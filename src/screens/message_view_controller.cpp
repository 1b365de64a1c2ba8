/*
 * A compose screen for sending a message with an optional photo and the device's last known
 * position. Its loaded view holds a text view and a hidden sending overlay; its bar holds a camera
 * button and a toolbar with Cancel and Submit, and its title view shows a paper clip while a photo
 * is attached and an arrow when the location is included and location services are on. Submit
 * shows the overlay, refuses to go on when encryption is on without a key or when the photo cannot
 * become a JPEG, and otherwise hands text, JPEG and position to sendMessage. The outcome callbacks
 * hide the overlay again. With encryption on, the key is read once at load from the keychain as
 * base64, and formatString and formatData AES-encrypt and base64-encode their input.
 */
#include "screens/message_view_controller.h"

#include <span>

#include "codec/aes.h"
#include "codec/base64_additions.h"
#include "core/brevora_location.h"
#include "core/global_variables.h"
#include "platform/base/app_home.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/color.h"
#include "platform/ui/navigation_controller.h"
#include "screens/navigation_bar_background.h"
#include "social/keychain_item_wrapper.h"
#include "social/login_view_controller.h"

namespace screens {
namespace {

using platform::Rect;

}  // namespace

// One picker is created with the screen and reused for every camera tap.
MessageViewController::MessageViewController()
    : imagePicker_(std::make_shared<platform::ImagePickerController>()) {}

MessageViewController::~MessageViewController() {
  // The picker may outlive the screen in a presenter's modal slot.
  if (imagePicker_->delegate() == this) imagePicker_->setDelegate(nullptr);
}

platform::Error MessageViewController::messageError(MessageErrorCode code,
                                                    std::string description) {
  // The description is stored under the NSLocalizedDescription key, with the code and
  // kMessageErrorDomain alongside it.
  return platform::Error{
      std::string(kMessageErrorDomain), code, {{"NSLocalizedDescription", std::move(description)}}};
}

platform::Error MessageViewController::encryptionFailedError() {
  return messageError(kMessageErrorEncryptionFailed,
                      "The message could not be encrypted, so it was not sent.");
}

platform::Data MessageViewController::readEncryptionKey() {
  social::KeychainItemWrapper item(std::string(social::kEncryptionKeychainIdentifier),
                                   std::nullopt);
  const std::string& text = item.objectForKey(platform::kSecValueData).stringValue();
  // Either case leaves the screen without a key: sending is refused until a login
  // stores one, and nothing is ever sent unencrypted.
  if (text.empty()) {
    platform::log("NSString: Encryption String can not be nil");
    return {};
  }
  // The decoded bytes are used directly as the AES key; an empty result is logged and returned, so
  // submit treats it like a missing key.
  platform::Data key = codec::decodeBase64ForString(text);
  if (key.empty()) platform::log("NSData: Encryption Data can not be nil");
  return key;
}

void MessageViewController::viewDidLoad() {
  MasterController::viewDidLoad();
  deviceID_ = platform::AppHome::deviceIdentifier();
  const platform::Value plist = core::GlobalVariables::getPlist();
  // The application identifier and display name are read from the plist once, when the view loads.
  applicationID_ = plist["application"]["pk"].stringValue();
  applicationName_ = plist["application"]["display_name"].stringValue();

  platform::View& root = *view();
  root.setBackgroundColor(platform::Color::whiteColor());
  const Rect bounds = root.bounds();
  // The text view takes the top half of the view minus 30 points: with a 480-point-high view it
  // runs from 0 to 210.
  textView_ = root.addSubview(
      std::make_unique<platform::TextView>(Rect(0, 0, bounds.width(), bounds.height() / 2 - 30)));

  // The bar items belong to this screen's navigation item, so their actions never outlive
  // the screen they call.
  navigationItem().setLeftBarButtonItem(std::make_shared<platform::BarButtonItem>(
      platform::BarButtonItem::SystemItem::Camera,
      [this](platform::BarButtonItem&) { cameraButtonTapped(); }));
  auto cancel = std::make_shared<platform::BarButtonItem>(
      platform::BarButtonItem::SystemItem::Cancel,
      [this](platform::BarButtonItem&) { cancelButtonTapped(); });
  cancel->setStyle(platform::BarButtonItem::Style::Bordered);
  auto submit = std::make_shared<platform::BarButtonItem>(
      "Submit", platform::BarButtonItem::Style::Bordered,
      [this](platform::BarButtonItem&) { submitButtonTapped(); });
  // Cancel and Submit share one toolbar that serves as the single right bar item; it copies the
  // navigation bar's tint so it matches the bar around it.
  auto bar = std::make_unique<platform::Toolbar>(Rect(0, 0, 140, 44.01f));
  platform::NavigationController* navigation = navigationController();
  if (navigation) bar->setTintColor(navigation->navigationBar().tintColor());
  bar->setItems({std::move(cancel), std::move(submit)});
  buttonBar_ = bar.get();
  navigationItem().setRightBarButtonItem(std::make_shared<platform::BarButtonItem>(std::move(bar)));

  // Outside a navigation controller, the title view falls back to a 320 by 44 frame.
  const Rect barFrame = navigation ? navigation->navigationBar().frame() : Rect(0, 0, 320, 44);
  auto titleView =
      std::make_unique<platform::View>(Rect(0, 0, barFrame.width(), barFrame.height()));
  titleView->setBackgroundColor(platform::Color::clearColor());
  auto clip = std::make_unique<platform::ImageView>(platform::Image::imageNamed("paperclip.png"));
  const platform::Size clipSize = clip->frame().size;
  clip->setFrame(Rect(0, 10, clipSize.width, clipSize.height));
  // The clip's visibility follows selectedImage_; a photo chosen before the view loads still shows
  // here, and setSelectedImage keeps it current afterwards.
  clip->setHidden(!selectedImage_);
  paperClipImageView_ = titleView->addSubview(std::move(clip));
  auto arrow = std::make_unique<platform::ImageView>(platform::Image::imageNamed("location.png"));
  const platform::Size arrowSize = arrow->frame().size;
  // The arrow sits 5 points right of the clip, at x = clip width + 5. Its visibility is set only
  // here, at load.
  arrow->setFrame(Rect(clipSize.width + 5, 10, arrowSize.width, arrowSize.height));
  arrow->setHidden(
      !(includeLocation_ && core::BrevoraLocation::sharedInstance().islocationServicesEnabled()));
  locationImageView_ = titleView->addSubview(std::move(arrow));
  navigationItem().setTitleView(std::move(titleView));

  // The key is read only when encryption is on; submitButtonTapped refuses to send while it is
  // empty.
  if (useEncryption_) encryptionKey_ = readEncryptionKey();

  const platform::Point centre = bounds.center();
  // A 150-point square centred horizontally whose bottom edge sits at the view's centre: with 320
  // by 480 bounds the centre is (160, 240), giving Rect(85, 90, 150, 150).
  auto overlay =
      std::make_unique<social::SendingMessageView>(Rect(centre.x - 75, centre.y - 150, 150, 150));
  overlay->setHidden(true);
  sendingMessageView_ = root.addSubview(std::move(overlay));
}

void MessageViewController::viewWillAppear(bool animated) {
  MasterController::viewWillAppear(animated);
  (void)textView().becomeFirstResponder();
  if (platform::NavigationController* navigation = navigationController())
    removeBackgroundWithTag(navigation->navigationBar(), kNavigationBarBackgroundTag);
}

void MessageViewController::viewDidDisappear(bool animated) {
  MasterController::viewDidDisappear(animated);
  // An attached photo is dropped once the screen has left, so it is not sent later by mistake.
  setSelectedImage(nullptr);
}

platform::TextView& MessageViewController::textView() {
  (void)view();
  return *textView_;
}

social::SendingMessageView& MessageViewController::sendingMessageView() {
  (void)view();
  return *sendingMessageView_;
}

void MessageViewController::setSelectedImage(std::shared_ptr<const platform::Image> image) {
  selectedImage_ = std::move(image);
  // Before viewDidLoad there is no clip view yet, so only the image is kept; viewDidLoad reads it
  // to set the clip.
  if (paperClipImageView_) paperClipImageView_->setHidden(!selectedImage_);
}

void MessageViewController::sendMessage(const std::string& text,
                                        const std::optional<platform::Data>& withImage,
                                        const std::optional<platform::Location>& AndLocation) {
  (void)text;
  (void)withImage;
  (void)AndLocation;
}

std::optional<platform::Data> MessageViewController::encrypt(
    std::span<const std::uint8_t> bytes) const {
  // Without a key, or when AES fails, the result is nullopt; otherwise the ciphertext is base64
  // text returned as bytes.
  if (encryptionKey_.empty()) return std::nullopt;
  std::optional<platform::Data> cipher = codec::AESEncryptWithKey(bytes, encryptionKey_);
  if (!cipher) return std::nullopt;
  std::string text = codec::encodeBase64ForData(*cipher);
  return platform::Data(text.begin(), text.end());
}

std::optional<std::string> MessageViewController::formatString(std::string_view text) const {
  // Without encryption the text passes through unchanged; with it, the caller gets the base64
  // ciphertext, or nullopt when encryption failed.
  if (!useEncryption_) return std::string(text);
  std::optional<platform::Data> encrypted = encrypt(platform::bytesOf(text));
  if (!encrypted) return std::nullopt;
  return std::string(encrypted->begin(), encrypted->end());
}

std::optional<platform::Data> MessageViewController::formatData(const platform::Data& data) const {
  if (!useEncryption_) return data;
  // Logs only the key's length, never the key itself.
  TESSIVANE_DLOG("key leng: " + std::to_string(encryptionKey_.size()));
  return encrypt(data);
}

void MessageViewController::messageWasSent() {
  TESSIVANE_DLOG("sending message tab success!");
  // The photo, the text and the overlay are cleared before the keyboard returns and the success
  // alert is shown.
  setSelectedImage(nullptr);
  textView().setText("");
  hideSendingMessageView();
  (void)textView().becomeFirstResponder();
  showAlertView("send message", "message was successfully sent");
}

void MessageViewController::messageDidFail(const platform::Error& error) {
  hideSendingMessageView();
  showAlertView("send message error", error.localizedDescription());
  TESSIVANE_DLOG("sending message tab failed");
}

void MessageViewController::messageWasCanceled() {
  TESSIVANE_DLOG("sending message tab success!");
  hideSendingMessageView();
}

void MessageViewController::showSendingMessageViewWithMessage(std::optional<std::string> message) {
  social::SendingMessageView& overlay = sendingMessageView();
  // Falls back to kSendingMessageText when no message is given; the overlay is raised so that it
  // sits above the text view added before it.
  overlay.labelView()->setText(message.value_or(std::string(kSendingMessageText)));
  overlay.setHidden(false);
  view()->bringSubviewToFront(overlay);
}

void MessageViewController::hideSendingMessageView() {
  sendingMessageView().setHidden(true);
}

void MessageViewController::cameraButtonTapped() {
  using Source = platform::ImagePickerSourceType;
  // Uses the camera when the device has one, and the photo library otherwise.
  imagePicker_->setSourceType(platform::ImagePickerController::isSourceTypeAvailable(Source::Camera)
                                  ? Source::Camera
                                  : Source::PhotoLibrary);
  imagePicker_->setAllowsEditing(true);
  imagePicker_->setDelegate(this);
  platform::ViewController* presenter = navigationController();
  (void)(presenter ? presenter : this)->presentModalViewController(imagePicker_, true);
  TESSIVANE_DLOG("cancel button tapped!");
}

void MessageViewController::cancelButtonTapped() {
  (void)textView().resignFirstResponder();
}

void MessageViewController::submitButtonTapped() {
  (void)textView().resignFirstResponder();
  showSendingMessageViewWithMessage();
  // The overlay is already showing here, so messageDidFail both hides it and shows the error
  // alert.
  if (useEncryption_ && encryptionKey_.empty()) {
    messageDidFail(messageError(kMessageErrorNoEncryptionKey,
                                "The message was not sent: no encryption key is stored to "
                                "protect it."));
    return;
  }
  std::optional<platform::Data> jpeg;
  if (selectedImage_) {
    // Encoded at quality 1.0; a nullopt result stops the send instead of going on without the
    // photo.
    jpeg = platform::jpegRepresentation(*selectedImage_, 1.0);
    // Sending without the photo the paper clip promises would pass for a success.
    if (!jpeg) {
      messageDidFail(messageError(kMessageErrorPhotoUnavailable,
                                  "The attached photo could not be prepared for sending."));
      return;
    }
  }
  // The position is passed as an optional, so a device without a known location sends none.
  sendMessage(textView().text(), jpeg, core::BrevoraLocation::sharedInstance().lastKnownLocation());
  TESSIVANE_DLOG("submitting request for send message");
}

void MessageViewController::imagePickerControllerDidFinishPickingMedia(
    platform::ImagePickerController& picker, const platform::PickedMedia& info) {
  picker.dismissModalViewControllerAnimated(true);
  // Only the edited image is used, since editing is switched on; without one, the earlier
  // selection stays.
  if (info.editedImage) setSelectedImage(info.editedImage);
  TESSIVANE_DLOG("done!!!");
}

void MessageViewController::imagePickerControllerDidCancel(
    platform::ImagePickerController& picker) {
  // Cancelling only closes the picker; any photo already attached stays attached.
  picker.dismissModalViewControllerAnimated(true);
}

}  // namespace screens
