/*
 * Builds and runs the Ning login form. viewDidLoad adds the fields, buttons, a hidden busy view
 * and keyboard observers to the root view; viewWillAppear makes a new service, with this screen as
 * its delegate, and may go straight on to the profile. Login (the button or Return in either
 * field) sends both fields' text to the service, and serviceCallBack decides from the service's
 * logged-in state, not from the reply, whether to push the profile or show an alert. The keyboard
 * notices show and hide Cancel.
 */
#include "screens/ning_login_view_controller.h"

#include "platform/base/log.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/application.h"
#include "platform/ui/color.h"
#include "platform/ui/navigation_controller.h"
#include "screens/ning_profile_view_controller.h"
#include "screens/rounded_rect_button.h"

namespace screens {

namespace {

using platform::Rect;

std::unique_ptr<platform::TextField> makeField(Rect frame, std::string placeholder) {
  auto field = std::make_unique<platform::TextField>(frame);
  field->setBorderStyle(platform::TextBorderStyle::RoundedRect);
  field->setAutocapitalizationType(platform::TextAutocapitalizationType::None);
  field->setReturnKeyType(platform::ReturnKeyType::Go);
  field->setPlaceholder(std::move(placeholder));
  return field;
}

}  // namespace

NingLoginViewController::~NingLoginViewController() {
  // The fields belong to the root view, not to the screen; clearing their delegate stops them
  // calling back into a screen that is being destroyed.
  if (usernameField_) usernameField_->setDelegate(nullptr);
  if (passwordField_) passwordField_->setDelegate(nullptr);
}

void NingLoginViewController::viewDidLoad() {
  MasterController::viewDidLoad();
  platform::View& root = *view();
  root.setBackgroundColor(platform::Color::groupTableViewBackgroundColor());

  // The layout steps down the screen: fields at y 40 and 81 (40 + 31 + 10), buttons at 127 (81 +
  // 31 + 15) and Cancel at 172 (127 + 37 + 8). Login and Register are 135 wide, with Register at
  // 165 (20 + 135 + 10), so both rows end at 300, as the 280-wide fields do.
  auto username = makeField(Rect(20, 40, 280, 31), "Username");
  username->setKeyboardType(platform::KeyboardType::EmailAddress);
  usernameField_ = root.addSubview(std::move(username));
  auto password = makeField(Rect(20, 81, 280, 31), "Password");
  password->setSecureTextEntry(true);
  passwordField_ = root.addSubview(std::move(password));
  usernameField_->setDelegate(this);
  passwordField_->setDelegate(this);

  // The buttons belong to this screen's view, which dies with the screen, so their
  // actions may hold `this`.
  loginButton_ =
      addRoundedRectButton(root, Rect(20, 127, 135, 37), "Login", [this] { loginButtonPressed(); });
  registerButton_ = addRoundedRectButton(root, Rect(165, 127, 135, 37), "Register",
                                         [this] { registerButtonPressed(); });
  cancelButton_ = addRoundedRectButton(root, Rect(20, 172, 280, 37), "Cancel",
                                       [this] { cancelButtonPressed(); });
  cancelButton_->setHidden(true);

  // A 100 x 100 dark, see-through square with a large white spinner at its centre; it is centred
  // in the root view, rounded, and starts hidden.
  auto busy = std::make_unique<platform::View>(Rect(0, 0, 100, 100));
  busy->setBackgroundColor(platform::Color{0, 0, 0, 0.7f});
  auto spinner = std::make_unique<platform::ActivityIndicatorView>(
      platform::ActivityIndicatorView::Style::WhiteLarge);
  spinner->setCenter(busy->bounds().center());
  busy->addSubview(std::move(spinner));
  activityView_ = root.addSubview(std::move(busy));
  activityView_->setCenter(root.bounds().center());
  activityView_->setCornerRadius(12);
  activityView_->setClipsToBounds(true);
  activityView_->setHidden(true);

  // A null object means the observers hear these notices from any sender.
  auto& center = platform::NotificationCenter::defaultCenter();
  // Observations are members: they end before the screen does.
  keyboardShown_ =
      center.addObserver(std::string(platform::kKeyboardDidShowNotification), nullptr,
                         [this](const platform::Notification&) { keyboardWillShow(); });
  keyboardHidden_ =
      center.addObserver(std::string(platform::kKeyboardDidHideNotification), nullptr,
                         [this](const platform::Notification&) { keyboardWillHide(); });
}

void NingLoginViewController::viewWillAppear(bool animated) {
  MasterController::viewWillAppear(animated);
  // The old service is destroyed before its replacement is made, so at most one service exists at
  // a time.
  ningService_.reset();
  ningService_ = std::make_unique<social::NingDomainService>();
  ningService_->setDelegate(this);
  // Pushed without animation, so a member who is already logged in goes straight to the profile
  // without seeing the form slide away.
  if (ningService_->userIsLoggedin()) pushProfileViewController(false);
}

void NingLoginViewController::loginButtonPressed() {
  TESSIVANE_DLOG("login button pressed");
  // Before the first appearance there is no service, and the press does nothing.
  if (ningService_) ningService_->loginWithUsername(usernameField_->text(), passwordField_->text());
}

void NingLoginViewController::cancelButtonPressed() {
  (void)usernameField_->resignFirstResponder();
  (void)passwordField_->resignFirstResponder();
}

void NingLoginViewController::registerButtonPressed() {
  if (ningService_)
    (void)platform::Application::sharedApplication().openURL(ningService_->registrationUrlString());
}

bool NingLoginViewController::textFieldShouldReturn(platform::TextField& textField) {
  // Return logs in from either field, even when the password is still empty.
  loginButtonPressed();
  (void)textField.resignFirstResponder();
  return true;
}

void NingLoginViewController::serviceCallBack(const social::NingServiceReply&) {
  // The reply is not read; the outcome is whether the service now counts as logged in.
  if (ningService_ && ningService_->userIsLoggedin()) {
    TESSIVANE_DLOG("callback from login");
    pushProfileViewController(true);
  } else {
    TESSIVANE_DLOG("login not okay");
    showAlertView("Invalid Login", "Could not login into this network at this time.");
  }
}

void NingLoginViewController::pushProfileViewController(bool animated) {
  // The fields are emptied first, so the password is not left in the form if the member comes back
  // to this screen.
  usernameField_->setText("");
  passwordField_->setText("");
  // With no navigation controller the fields are still emptied but nothing is pushed.
  if (platform::NavigationController* navigation = navigationController())
    navigation->pushViewController(std::make_shared<NingProfileViewController>(), animated);
}

void NingLoginViewController::keyboardWillShow() {
  cancelButton_->setHidden(false);
}

void NingLoginViewController::keyboardWillHide() {
  cancelButton_->setHidden(true);
}

}  // namespace screens
