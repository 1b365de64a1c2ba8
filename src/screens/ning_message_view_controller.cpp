/*
 * Implements the Ning message screen on top of the base message screen. registerWithProfile() puts
 * a factory into the profile's shared slot, so the profile's buttons build this screen with a kind
 * and an optional image. viewDidLoad lays out an optional title field and the text view, and
 * creates the service with this screen as its delegate. sendMessage then picks one of three
 * service calls by kind, and serviceCallBack hides the sending overlay and closes the screen only
 * when ningResponseOrAlert returns a response. ningService_ exists only after viewDidLoad, so
 * sending needs a loaded view.
 */
#include "screens/ning_message_view_controller.h"

#include "platform/base/string_utils.h"
#include "platform/ui/color.h"
#include "screens/ning_profile_view_controller.h"

namespace screens {

namespace {

// Height of the title field; it is also how far the text view is pushed down when the field is
// shown.
constexpr float kTitleFieldHeight = 25;

}  // namespace

void NingMessageViewController::registerWithProfile() {
  // The lambda captures nothing, so the slot holds no pointer to any screen; each call makes a new
  // screen owned by the returned shared_ptr.
  NingProfileViewController::setMessageScreenFactory(
      [](std::string_view type, std::shared_ptr<const platform::Image> image) {
        return std::make_shared<NingMessageViewController>(type, std::move(image));
      });
}

NingMessageViewController::NingMessageViewController(
    std::string_view ningApiType, std::shared_ptr<const platform::Image> selectedImage)
    : ningApiType_(ningApiType) {
  // The photo goes to the base screen's setter; the photo test sees the paper-clip image shown
  // once one is set.
  setSelectedImage(std::move(selectedImage));
}

NingMessageViewController::~NingMessageViewController() {
  // Stays null for a status update or a view that never loaded; otherwise the field drops its
  // pointer to this screen before the screen goes.
  if (titleTextField_) titleTextField_->setDelegate(nullptr);
}

void NingMessageViewController::viewDidLoad() {
  MessageViewController::viewDidLoad();
  platform::View& root = *view();
  const platform::Rect bounds = root.bounds();
  float top = 0;
  // Only the status kind skips this, so `top` stays 0 and the text view starts at the origin, as
  // the status test checks against the (0, 25) of the titled kinds.
  if (hasTitle()) {
    auto field = std::make_unique<platform::TextField>(
        platform::Rect(0, 0, bounds.width(), kTitleFieldHeight));
    field->setBackgroundColor(platform::Color::whiteColor());
    field->setBorderStyle(platform::TextBorderStyle::Line);
    field->setReturnKeyType(platform::ReturnKeyType::Send);
    field->setPlaceholder("Title");
    field->setDelegate(this);
    // The view takes ownership of the field; only the returned raw pointer is kept.
    titleTextField_ = root.addSubview(std::move(field));
    top = kTitleFieldHeight;
  }
  // Height example for a bounds height of 460: with a title, 460 / 2 - (25 + 30) = 175; without
  // one, 230 - 30 = 200.
  textView().setFrame(platform::Rect(0, top, bounds.width(), bounds.height() / 2 - (top + 30)));
  // Removes the base screen's left button; the status test expects leftBarButtonItem() to be null.
  navigationItem().setLeftBarButtonItem(nullptr);
  ningService_ = std::make_unique<social::NingDomainService>();
  ningService_->setDelegate(this);
}

void NingMessageViewController::viewWillAppear(bool animated) {
  MessageViewController::viewWillAppear(animated);
  // Moves the keyboard from the text view to the title field; for a status the text view keeps it.
  if (titleTextField_) {
    (void)textView().resignFirstResponder();
    (void)titleTextField_->becomeFirstResponder();
  }
  navigationItem().setHidesBackButton(true);
}

void NingMessageViewController::sendMessage(const std::string& text,
                                            const std::optional<platform::Data>&,
                                            const std::optional<platform::Location>&) {
  // No field means an empty title, which only the photo and blog-post calls would use.
  const std::string title = titleTextField_ ? titleTextField_->text() : std::string();
  if (ningApiType_ == social::NingUpdateStatusApi) {
    // Counted in UTF-16 units with a strict `>`, so exactly 140 goes out and 141 is refused, even
    // when each character takes two UTF-8 bytes.
    if (platform::utf16Length(text) > kMaximumStatusLength) {
      showAlertView("Status Update Too Long",
                    "Please keep your status update under 140 characters");
      messageWasCanceled();  // hides the overlay; the alert above tells why
      return;
    }
    ningService_->updateStatus(text);
  } else if (ningApiType_ == social::NingAddPhotoApi) {
    // The argument order here is (image, title, text); addBlogPost below takes (text, title).
    ningService_->addPhoto(selectedImage(), title, text);
  } else {
    // Every kind other than the two above is sent as a blog post.
    ningService_->addBlogPost(text, title);
  }
}

void NingMessageViewController::cancelButtonTapped() {
  dismissSelfFromPresenter(true);
}

void NingMessageViewController::serviceCallBack(const social::NingServiceReply& reply) {
  // The outcome is told here, not by the base screen's alerts: only the overlay goes.
  messageWasCanceled();
  // On failure the screen stays open and the typed text is kept for a retry.
  if (ningResponseOrAlert(*this, reply)) dismissSelfFromPresenter(true);
}

bool NingMessageViewController::textFieldShouldReturn(platform::TextField& textField) {
  (void)textField.resignFirstResponder();
  // Return closes the screen with nothing sent, even when a title was typed.
  dismissSelfFromPresenter(true);
  return true;
}

}  // namespace screens
