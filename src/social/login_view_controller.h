// LoginViewController: the login gate shown before the app's tabs when the configuration
// asks for a login.
//
// The form posts `username` and `password` (URL-encoded) to the login URL; a reply that is
// a JSON object whose `authenticated` is true (or a non-zero number) lets the user in.
// Its optional `encryption_key` goes into the keychain item "_rgngpseygtl_davwzv_stt"
// (account "Messge_Send") and the user default `encryption_key_set` says whether the
// last login delivered (and stored) one. Anything else (no connection, an HTTP status of
// 400 or more, a body that is not a JSON object, `authenticated` missing, null or false)
// shows "Login Failed" and keeps the form with its texts.
//
// The password travels in the request body: a login URL over plain http is logged as a
// warning once per process, and the setting "login_requires_https" (default false)
// refuses such a URL outright. An https login URL holds for every hop: a redirect to
// plain http fails the login (the password is not sent there, and no reply that came
// over http opens the gate). The key is never logged.
//
// A login that has not ended within the setting "login_deadline_seconds" (default 30)
// fails as any other ("Login Failed", the busy overlay gone), however slowly the server
// trickles its reply.
//
// Ownership: the application delegate owns the screen; the delegate is not owned (its
// owner clears it). The screen is the delegate of its request, fields and failure alert
// and clears those links when it dies, so nothing calls into a destroyed screen. The
// delegate's success callback is the last thing the screen does for a reply, so the
// delegate may release the screen from it (after the callback returns).
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "http/form_data_request.h"
#include "platform/base/value.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"
#include "social/sending_message_view.h"
#include "social/social_settings.h"

namespace social {

inline constexpr std::string_view kEncryptionKeychainIdentifier = "_rgngpseygtl_davwzv_stt";
inline constexpr std::string_view kEncryptionKeychainAccount = "Messge_Send";
inline constexpr std::string_view kEncryptionKeySetDefault = "encryption_key_set";

class LoginViewController;

class LoginViewControllerDelegate {
 public:
  virtual ~LoginViewControllerDelegate() = default;
  // loginViewController:didAuthenticate:
  virtual void loginViewController(LoginViewController& controller, bool didAuthenticate) = 0;
};

class LoginViewController : public platform::ViewController,
                            public platform::AlertViewDelegate,
                            public platform::TextFieldDelegate,
                            public http::HTTPRequestDelegate {
 public:
  LoginViewController() = default;
  ~LoginViewController() override;

  std::string_view className() const override { return "LoginViewController"; }

  // The form: icon, user name and password fields.
  void viewDidLoad() override;
  // The user name field takes the keyboard.
  void viewWillAppear(bool animated) override;

  // Sends the login request (the busy overlay is the caller's).
  void loginWithUsername(const std::string& username, const std::string& AndPassword);
  // Stores the reply's key (when it has one) and the encryption_key_set flag.
  void processLoginInfo(const platform::Value& loginInfo);
  // Shows "Login Failed".
  void loginFailed();

  void requestFinished(http::HTTPRequest& request) override;
  void requestFailed(http::HTTPRequest& request) override;

  // Return in either field submits.
  bool textFieldShouldReturn(platform::TextField& textField) override;
  bool textFieldShouldEndEditing(platform::TextField&) override { return true; }
  // The failure alert's OK gives the keyboard back to the user name field.
  void didDismissWithButtonIndex(platform::AlertView& alertView, int buttonIndex) override;

  platform::TextField* usernameField() const { return usernameField_; }
  platform::TextField* passwordField() const { return passwordField_; }
  const std::shared_ptr<platform::AlertView>& loginFailedAlertView() const {
    return loginFailedAlertView_;
  }
  SendingMessageView* loginInProgressView() const { return loginInProgressView_; }
  const std::string& loginURL() const { return loginURL_; }
  void setLoginURL(std::string url) { loginURL_ = std::move(url); }
  LoginViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(LoginViewControllerDelegate* delegate) { delegate_ = delegate; }
  // The request of the last attempt (tests).
  const std::shared_ptr<http::FormDataRequest>& request() const { return request_; }

 private:
  void removeLoginInProgressView();

  platform::TextField* usernameField_ = nullptr;
  platform::TextField* passwordField_ = nullptr;
  std::shared_ptr<platform::AlertView> loginFailedAlertView_;
  SendingMessageView* loginInProgressView_ = nullptr;
  std::string loginURL_;
  LoginViewControllerDelegate* delegate_ = nullptr;
  std::shared_ptr<http::FormDataRequest> request_;
};

}  // namespace social
