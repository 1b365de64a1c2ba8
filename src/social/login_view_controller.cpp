/*
 * Runs the login gate, from the form to the stored key. Return in either field calls
 * textFieldShouldReturn, which puts up a busy overlay and calls loginWithUsername. That method
 * posts the fields through a FormDataRequest whose delegate is this screen. requestFinished and
 * requestFailed both remove the overlay first. Then either processLoginInfo stores the key and the
 * delegate is told, or loginFailed shows the alert. request_, loginInProgressView_ and
 * loginFailedAlertView_ hold the single attempt in flight: a new submit cancels the old request,
 * and the destructor cuts every delegate link.
 */
#include "social/login_view_controller.h"

#include <atomic>

#include "codec/json_deserializer.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/color.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "social/keychain_item_wrapper.h"

namespace social {
namespace {

using platform::Rect;

// Both fields get the Go return key. Return in either one then reaches textFieldShouldReturn and
// submits.
std::unique_ptr<platform::TextField> makeField(Rect frame, std::string placeholder) {
  auto field = std::make_unique<platform::TextField>(frame);
  field->setAutocapitalizationType(platform::TextAutocapitalizationType::None);
  field->setReturnKeyType(platform::ReturnKeyType::Go);
  field->setBorderStyle(platform::TextBorderStyle::RoundedRect);
  field->setBackgroundColor(platform::Color::clearColor());
  field->setFont(platform::Font::systemFont(24));
  field->setAdjustsFontSizeToFitWidth(true);
  field->setMinimumFontSize(12);
  field->setPlaceholder(std::move(placeholder));
  return field;
}

// The password goes in the body: say so (once) when it would travel in the clear.
// False when the setting forbids it.
bool passwordTransportAllowed(const platform::URL& url) {
  // An https URL passes without logging anything.
  if (url.scheme() == "https") return true;
  if (platform::Settings::shared().get(kLoginRequiresHTTPSSetting)) {
    platform::log("login: refusing to send the password to a login URL that is not https");
    return false;
  }
  // A process-wide flag: exchange returns the earlier value, so only the first plain-http attempt
  // logs, even across screens.
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true))
    platform::log("login: warning: the login URL is not https; the password is sent in the clear");
  return true;
}

}  // namespace

// Each delegate is set to null before the cancel, so a cancelled request cannot call requestFailed
// on a half-destroyed screen.
LoginViewController::~LoginViewController() {
  if (request_) {
    request_->setDelegate(nullptr);
    request_->cancel();
  }
  if (loginFailedAlertView_) loginFailedAlertView_->setDelegate(nullptr);
  if (usernameField_) usernameField_->setDelegate(nullptr);
  if (passwordField_) passwordField_->setDelegate(nullptr);
}

void LoginViewController::viewDidLoad() {
  platform::View& root = *view();
  root.setBackgroundColor(platform::Color::groupTableViewBackgroundColor());

  auto icon = std::make_unique<platform::ImageView>(platform::Image::imageNamed("Icon.png"));
  const platform::Size iconSize = icon->frame().size;
  // Centres the icon horizontally. For example, a 320-wide root and a 57-wide icon give x = (320 -
  // 57) / 2 = 131.5.
  icon->setFrame(
      Rect((root.bounds().width() - iconSize.width) / 2, 40, iconSize.width, iconSize.height));
  root.addSubview(std::move(icon));

  auto username = makeField(Rect(10, 110, 300, 40), "Username");
  username->setKeyboardType(platform::KeyboardType::EmailAddress);
  username->setDelegate(this);
  // The view hierarchy takes ownership; usernameField_ only points into it.
  usernameField_ = root.addSubview(std::move(username));

  auto password = makeField(Rect(10, 160, 300, 40), "Password");
  password->setSecureTextEntry(true);
  password->setDelegate(this);
  passwordField_ = root.addSubview(std::move(password));
}

void LoginViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  (void)usernameField_->becomeFirstResponder();
}

bool LoginViewController::textFieldShouldReturn(platform::TextField& textField) {
  (void)textField.resignFirstResponder();
  // Removes any overlay from an earlier Return, so submitting twice does not stack overlays.
  removeLoginInProgressView();
  platform::View& root = *view();
  const platform::Point centre = root.bounds().center();
  // A 150×150 square, centred horizontally, whose top sits 150 above the root's centre. A centre
  // of (160, 230) gives (85, 80), as the test expects.
  auto overlay =
      std::make_unique<SendingMessageView>(Rect(centre.x - 75, centre.y - 150, 150, 150));
  overlay->labelView()->setText("Loggin in. . .");
  loginInProgressView_ = root.addSubview(std::move(overlay));
  // The texts are read at submit time. An empty password field is sent as an empty value.
  loginWithUsername(usernameField_->text(), passwordField_->text());
  return true;
}

void LoginViewController::loginWithUsername(const std::string& username,
                                            const std::string& AndPassword) {
  TESSIVANE_DLOG("url is " + loginURL_);
  // The old request's delegate is cleared before it is cancelled and dropped, so a late reply from
  // an earlier attempt cannot finish this one.
  if (request_) {
    request_->setDelegate(nullptr);
    request_->cancel();
    request_.reset();
  }
  std::optional<platform::URL> url = platform::URL::parse(loginURL_);
  // A URL that does not parse, is not http(s), or is refused by the https setting fails at once,
  // with no request sent. No reply will come, so the overlay has to go here.
  if (!url || !url->isHttp() || !passwordTransportAllowed(*url)) {
    removeLoginInProgressView();
    loginFailed();
    return;
  }
  request_ = http::FormDataRequest::requestWithURL(*url);
  // An https login stays https on every hop: a redirect to plain http fails the request,
  // so neither the password goes out in the clear nor the gate opens on a reply that
  // came that way.
  request_->setRequiresHTTPS(url->scheme() == "https");
  // The person waits behind the busy overlay: a server that trickles its reply must not
  // keep it there.
  request_->setTotalTimeOutSeconds(platform::Settings::shared().get(kLoginDeadlineSetting));
  // The delegate is set before the request starts, so every callback reaches this screen.
  request_->setDelegate(this);
  request_->addPostValue(username, "username");
  request_->addPostValue(AndPassword, "password");
  request_->startAsynchronous();
  TESSIVANE_DLOG("submitting request for send message");
}

void LoginViewController::requestFinished(http::HTTPRequest& request) {
  removeLoginInProgressView();
  std::optional<platform::Dictionary> reply;
  // A status of 400 or more skips the body, so reply stays empty and the login fails.
  if (request.responseStatusCode() < 400) {
    // A missing body becomes an empty string, which fails to parse and leaves reply empty.
    const std::string body = request.takeResponseData().value_or(std::string());
    platform::Error error;
    reply = codec::JSONDeserializer::deserializer().deserializeAsDictionary(
        platform::Data(body.begin(), body.end()), &error);
  }
  // A body that is not a JSON object gives a null info. The tests show that null info, or an
  // authenticated that is missing, null, false or 0, all fail here.
  const platform::Value info = reply ? platform::Value(std::move(*reply)) : platform::Value();
  if (!info[std::string_view("authenticated")].boolValue()) {
    loginFailed();
    return;
  }
  // The key and the flag are written before the delegate hears of the success.
  processLoginInfo(info);
  // Last: the delegate may release this screen.
  if (delegate_) delegate_->loginViewController(*this, true);
}

// Transport failures, including the deadline and a refused redirect, end here, just like a
// rejected reply.
void LoginViewController::requestFailed(http::HTTPRequest&) {
  removeLoginInProgressView();
  loginFailed();
}

void LoginViewController::processLoginInfo(const platform::Value& loginInfo) {
  // Stays false when the reply has no key. The flag then reports no key for this login, although
  // an earlier item stays in the keychain.
  bool keyStored = false;
  const platform::Value& key = loginInfo["encryption_key"];
  if (!key.isNull()) {
    // The key itself stays out of the log.
    TESSIVANE_DLOG("encryption key received");
    KeychainItemWrapper item(std::string(kEncryptionKeychainIdentifier), std::nullopt);
    // The reset deletes any earlier item, so the new key replaces it instead of adding another. &&
    // stops at the first step that fails, and keyStored is true only when all three succeed.
    keyStored =
        item.resetKeychainItem() &&
        item.setObject(platform::Value(kEncryptionKeychainAccount), platform::kSecAttrAccount) &&
        item.setObject(platform::Value(key.stringValue()), platform::kSecValueData);
    if (!keyStored) TESSIVANE_DLOG("the encryption key could not be stored");
  }
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  // Written on every successful login, so the flag always describes the latest one.
  defaults.setBool(kEncryptionKeySetDefault, keyStored);
  if (!defaults.synchronize()) TESSIVANE_DLOG("could not write the user defaults");
}

void LoginViewController::loginFailed() {
  // Detaching the previous alert means only the newest alert reports its dismissal to this screen.
  if (loginFailedAlertView_) loginFailedAlertView_->setDelegate(nullptr);
  loginFailedAlertView_ = platform::AlertView::create(
      "Login Failed", "Invalid username/password combination.", this, "OK");
  loginFailedAlertView_->show();
}

void LoginViewController::didDismissWithButtonIndex(platform::AlertView& alertView,
                                                    int buttonIndex) {
  // Only the current failure alert's first button, its only one ("OK"), gives the user name field
  // the keyboard back.
  if (&alertView == loginFailedAlertView_.get() && buttonIndex == 0)
    (void)usernameField_->becomeFirstResponder();
}

// Does nothing when there is no overlay, so the several failure paths can call it without
// checking.
void LoginViewController::removeLoginInProgressView() {
  if (!loginInProgressView_) return;
  (void)loginInProgressView_->removeFromSuperview();
  // Cleared so a second call does nothing and loginInProgressView() reports that no attempt is
  // showing.
  loginInProgressView_ = nullptr;
}

}  // namespace social
