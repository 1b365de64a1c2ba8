/*
 * Drives the member's profile screen. viewDidLoad builds the labels, the picture view and the four
 * buttons, along with the service and the image picker. Each viewWillAppear asks the service for
 * the member. The reply goes through ningResponseOrAlert, and showProfile fills the labels and
 * starts a single picture download. The status and blog-post buttons, and a picked picture, all
 * reach pushMessageModal, which builds the message screen through a function-local static factory
 * slot shared by every profile. The picture button goes through an action sheet,
 * clickedButtonAtIndex and the picker. ningResponseOrAlert is also used by the message screen.
 */
#include "screens/ning_profile_view_controller.h"

#include "platform/base/date_formatter.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "platform/ui/color.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "screens/rounded_rect_button.h"

namespace screens {

namespace {

using platform::Rect;

// Sheet indices: the album choice is always added first, so it is 0. "Take Picture" is 1 only when
// a camera exists; the cancel index is checked before both.
constexpr int kChooseFromAlbum = 0;
constexpr int kTakePicture = 1;

// A function-local static exists on first use, so registering from another file never meets an
// uninitialized slot; it stays empty until set.
NingProfileViewController::MessageScreenFactory& factorySlot() {
  static NingProfileViewController::MessageScreenFactory factory;
  return factory;
}

// "Member Since <year>" of a Ning date such as "2009-03-12T18:31:55.000Z"; empty when
// the text is no such date.
std::string memberSinceText(std::string_view createdDate) {
  // "ZZZ" cannot read a bare "Z", so "Z" becomes "GMT" first: "2009-03-12T18:31:55.000Z" reads as
  // "...55.000GMT", and the "yyyy" formatter then gives "2009".
  const platform::DateFormatter reader("yyyy-MM-dd'T'HH:mm:ss.SSSZZZ");
  const std::optional<platform::Date> date =
      reader.dateFromString(platform::replacingOccurrences(createdDate, "Z", "GMT"));
  // Empty or malformed dates leave the label blank rather than showing "Member Since" with no
  // year.
  if (!date) return {};
  return "Member Since " + platform::DateFormatter("yyyy").stringFromDate(*date);
}

}  // namespace

const NingProfileViewController::MessageScreenFactory&
NingProfileViewController::messageScreenFactory() {
  return factorySlot();
}

void NingProfileViewController::setMessageScreenFactory(MessageScreenFactory factory) {
  // Setting nullptr empties the slot, after which pushMessageModal only logs and presents nothing.
  factorySlot() = std::move(factory);
}

NingProfileViewController::~NingProfileViewController() {
  // The sheet and picker are shared_ptrs that others may still hold, so their delegate pointers to
  // this screen are cleared here.
  if (pictureSheet_) pictureSheet_->setDelegate(nullptr);
  if (imagePicker_) imagePicker_->setDelegate(nullptr);
}

void NingProfileViewController::viewDidLoad() {
  MasterController::viewDidLoad();
  platform::View& root = *view();
  root.setBackgroundColor(platform::Color::groupTableViewBackgroundColor());

  profileImageView_ = root.addSubview(std::make_unique<platform::ImageView>(Rect(10, 10, 80, 80)));
  usernameLabel_ = root.addSubview(std::make_unique<platform::Label>(Rect(100, 15, 210, 25)));
  memberSinceLabel_ = root.addSubview(std::make_unique<platform::Label>(Rect(100, 45, 210, 21)));
  auto background = std::make_unique<platform::View>(Rect(10, 100, 300, 80));
  background->setBackgroundColor(platform::Color{1, 1, 1, 1});
  // The label is added to the background before the background moves into root; the raw pointer
  // stays valid because the view tree owns both.
  statusMessageLabel_ =
      background->addSubview(std::make_unique<platform::Label>(Rect(10, 5, 280, 70)));
  statusMessageBackgroundView_ = root.addSubview(std::move(background));

  // The buttons belong to this screen's view, which dies with the screen, so their
  // actions may hold `this`.
  updateStatusButton_ = addRoundedRectButton(root, Rect(10, 190, 300, 37), "Update Status",
                                             [this] { updateButtonPressed(); });
  addBlogPostButton_ = addRoundedRectButton(root, Rect(10, 235, 300, 37), "Add Blog Post",
                                            [this] { addBlogPostButtonPressed(); });
  uploadPictureButtonOutlet_ = addRoundedRectButton(root, Rect(10, 280, 300, 37), "Upload Picture",
                                                    [this] { uploadPictureButton(); });
  logoutButton_ = addRoundedRectButton(root, Rect(10, 325, 300, 37), "Logout",
                                       [this] { logoutButtonPressed(); });

  // Made here and used in viewWillAppear, so the view must load before the screen appears.
  ningService_ = std::make_unique<social::NingDomainService>();
  ningService_->setDelegate(this);
  imagePicker_ = std::make_shared<platform::ImagePickerController>();
  imagePicker_->setDelegate(this);
}

void NingProfileViewController::viewWillAppear(bool animated) {
  MasterController::viewWillAppear(animated);
  TESSIVANE_DLOG("view will appear for ning controller");
  navigationItem().setHidesBackButton(true);
  // Asked on every appearance; the answer comes back through serviceCallBack.
  ningService_->getUserInformation();
  statusMessageBackgroundView_->setCornerRadius(12);
  statusMessageBackgroundView_->setClipsToBounds(true);
}

std::optional<platform::Value> ningResponseOrAlert(MasterController& screen,
                                                   const social::NingServiceReply& reply) {
  // A transport error wins, and any response is ignored.
  if (reply.error) {
    screen.showAlertView(reply.error->localizedFailureReason(),
                         reply.error->localizedDescription());
    return std::nullopt;
  }
  // A reply with neither error nor response still goes through the "success" check below instead
  // of being dereferenced.
  platform::Value response = reply.response.value_or(platform::Value());
  if (response["success"].boolValue()) return response;
  screen.showAlertView("Ning API Error", response["reason"].stringValue());
  return std::nullopt;
}

void NingProfileViewController::serviceCallBack(const social::NingServiceReply& reply) {
  // Only the "entry" object of a successful reply reaches showProfile.
  if (const auto response = ningResponseOrAlert(*this, reply)) showProfile((*response)["entry"]);
}

void NingProfileViewController::showProfile(const platform::Value& entry) {
  statusMessageLabel_->setText(entry["statusMessage"].stringValue());
  memberSinceLabel_->setText(memberSinceText(entry["createdDate"].stringValue()));
  usernameLabel_->setText(entry["fullName"].stringValue());
  // The labels refresh on every reply, but the picture is fetched at most once: not if one is
  // shown, not while a download runs.
  if (profileImageView_->image() || profileImageDownload_) return;
  // The address comes from the server: only a web picture is fetched.
  const std::string iconUrl = entry["iconUrl"].stringValue();
  const std::optional<platform::URL> url = platform::URL::parse(iconUrl);
  // Unparseable and non-HTTP addresses are dropped with no alert.
  if (!url || !url->isHttp()) return;
  profileImageDownload_ = std::make_unique<core::URLDownload>(
      iconUrl, weakFactory_.handle(),
      // The handle ends with the screen, so the download never calls a destroyed one.
      [this](const std::string& bytes, core::URLDownload&, const platform::Value&) {
        TESSIVANE_DLOG("updating profile image from download callback");
        // Bytes that do not decode leave the current picture as it is.
        if (auto image = platform::Image::imageWithData(platform::bytesOf(bytes)))
          profileImageView_->setImage(image);
        // Destroying the download from inside its own callback is allowed.
        profileImageDownload_.reset();
      },
      platform::Value());
  // Failure releases the download, so with no image yet the next profile reply tries again.
  profileImageDownload_->setFailureHandler(
      [this](core::URLDownload&) { profileImageDownload_.reset(); });
}

void NingProfileViewController::updateButtonPressed() {
  pushMessageModal(social::NingUpdateStatusApi, nullptr);
}

void NingProfileViewController::addBlogPostButtonPressed() {
  pushMessageModal(social::NingAddBlogPostApi, nullptr);
}

void NingProfileViewController::uploadPictureButton() {
  // The album always comes first, which keeps kChooseFromAlbum at index 0.
  std::vector<std::string> choices = {"Choose From Album"};
  if (platform::ImagePickerController::isSourceTypeAvailable(
          platform::ImagePickerSourceType::Camera))
    choices.push_back("Take Picture");
  // A sheet still held elsewhere stops reporting to this screen before it is replaced.
  if (pictureSheet_) pictureSheet_->setDelegate(nullptr);
  pictureSheet_ = platform::ActionSheet::create("", this, "Cancel", "", std::move(choices));
  platform::TabBarController* tabs = tabBarController();
  // Shown over the tab bar's view when there is one, otherwise over this screen's view.
  pictureSheet_->showInView(tabs ? tabs->view() : view());
}

void NingProfileViewController::clickedButtonAtIndex(platform::ActionSheet& sheet,
                                                     int buttonIndex) {
  // Cancel is checked first because its index is not fixed.
  if (buttonIndex == sheet.cancelButtonIndex()) return;
  if (buttonIndex == kChooseFromAlbum) {
    imagePicker_->setSourceType(platform::ImagePickerSourceType::PhotoLibrary);
  } else if (buttonIndex == kTakePicture) {
    imagePicker_->setSourceType(platform::ImagePickerSourceType::Camera);
  } else {
    // Any other index presents nothing.
    return;
  }
  (void)presentModalViewController(imagePicker_, true);
}

void NingProfileViewController::imagePickerControllerDidFinishPickingImage(
    platform::ImagePickerController&, const std::shared_ptr<const platform::Image>& image,
    const platform::PickedMedia&) {
  TESSIVANE_DLOG("image was picked!!!");
  // The picker leaves without animation before the message screen is presented from this same
  // screen.
  dismissModalViewControllerAnimated(false);
  pushMessageModal(social::NingAddPhotoApi, image);
}

void NingProfileViewController::imagePickerControllerDidCancel(platform::ImagePickerController&) {
  dismissModalViewControllerAnimated(true);
}

void NingProfileViewController::logoutButtonPressed() {
  // The service logs out even when there is no navigation controller to pop.
  ningService_->logout();
  platform::NavigationController* navigation = navigationController();
  if (!navigation) return;
  // This runs inside one of this screen's own buttons: the popped screen (this one) is let
  // go on a later turn, once the button is done with it.
  platform::RunLoop::main().releaseLater(navigation->popViewControllerAnimated(true));
}

void NingProfileViewController::pushMessageModal(std::string_view type,
                                                 std::shared_ptr<const platform::Image> image) {
  const MessageScreenFactory& factory = messageScreenFactory();
  // No factory registered: log it and present nothing.
  if (!factory) {
    TESSIVANE_DLOG("no message screen for " + std::string(type));
    return;
  }
  std::shared_ptr<platform::ViewController> message = factory(type, std::move(image));
  // A factory may decline a kind by returning null.
  if (!message) return;
  (void)presentModalViewController(std::make_shared<platform::NavigationController>(message), true);
}

}  // namespace screens
