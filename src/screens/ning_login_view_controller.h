// NingLoginViewController: the root screen of a "ning" module, where a member logs in to
// the configured Ning network or opens the network's registration page.
//
// Each time the screen is about to appear it makes a new NingDomainService; a member who
// is still logged in (a stored token) goes straight on to the profile, pushed without
// animation. A login that leaves the service logged in pushes the profile (animated);
// any other outcome shows "Invalid Login". The Cancel button shows while the keyboard is
// up and closes it. The screen stays portrait.
//
// Ownership: the screen owns its service and is its delegate; the service is replaced
// (and its requests cancelled) before each appearance and dies with the screen, so no
// reply reaches a destroyed screen. The views belong to the screen's view; the screen
// keeps plain pointers to them and is the delegate of both text fields (cleared when it
// goes).
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/base/notification_center.h"
#include "platform/ui/button.h"
#include "platform/ui/text_field.h"
#include "screens/master_controller.h"
#include "social/ning_domain_service.h"

namespace screens {

class NingLoginViewController : public MasterController,
                                public social::NingDomainServiceDelegate,
                                public platform::TextFieldDelegate {
 public:
  NingLoginViewController() = default;
  ~NingLoginViewController() override;
  std::string_view className() const override { return "NingLoginViewController"; }

  // The form (the interface file of the original): user name and password fields, the
  // Login, Register and Cancel buttons and the hidden busy view.
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(int orientation) override {
    return orientation == platform::kInterfaceOrientationPortrait;
  }

  void loginButtonPressed();
  void cancelButtonPressed();
  void registerButtonPressed();
  // Empties both fields and pushes a new profile screen.
  void pushProfileViewController(bool animated);

  void serviceCallBack(const social::NingServiceReply& reply) override;
  // Return in either field logs in and closes the keyboard.
  bool textFieldShouldReturn(platform::TextField& textField) override;

  platform::Button* cancelButton() const { return cancelButton_; }
  platform::Button* loginButton() const { return loginButton_; }
  platform::Button* registerButton() const { return registerButton_; }
  platform::TextField* passwordField() const { return passwordField_; }
  platform::TextField* usernameField() const { return usernameField_; }
  platform::View* activityView() const { return activityView_; }
  social::NingDomainService* ningService() const { return ningService_.get(); }

 private:
  // keyboardWillShow: / keyboardWillHide: (sent on the did-show and did-hide notices).
  void keyboardWillShow();
  void keyboardWillHide();

  platform::Button* cancelButton_ = nullptr;
  platform::Button* loginButton_ = nullptr;
  platform::Button* registerButton_ = nullptr;
  platform::TextField* passwordField_ = nullptr;
  platform::TextField* usernameField_ = nullptr;
  platform::View* activityView_ = nullptr;
  std::unique_ptr<social::NingDomainService> ningService_;
  platform::NotificationCenter::Observation keyboardShown_;
  platform::NotificationCenter::Observation keyboardHidden_;
};

}  // namespace screens
