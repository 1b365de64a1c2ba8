// AuthenticationDialog: the modal screen that asks the user for the credentials an
// HTTPRequest needs when a server or a proxy challenges it and the request is set to
// present a dialog (shouldPresentAuthenticationDialog, shouldPresentProxyAuthentication-
// Dialog).
//
// One dialog is on screen at a time; further requests that need credentials wait in a
// list. One answer serves every waiting request for the same host, port, scheme and realm
// (requestsRequiringTheseCredentials): Login sets the typed user name and password (and
// the domain, for NTLM) on each of them and has each retry; Cancel fails each with the
// authentication error (code 3). When the dialog has gone, the next waiting request gets
// a dialog of its own.
//
// The screen: a navigation bar titled with the host (the proxy's for a proxy dialog), a
// Cancel and a "Login" button, the prompt "Login to this secure server." (or "... proxy
// server.") while upright, and a grouped table with the "User" and "Password" fields (and
// "Domain" for NTLM) under the realm, with a footer that says whether the password goes
// in the clear. The dialog is presented modally from a hidden controller whose view sits
// in the application's key window (when there is one), so the view dump shows it. While
// the keyboard is up the table leaves room for it at the bottom; when the device turns
// the dialog turns with the status bar and fills the application frame.
//
// Who answers: the UI is headless, so a presenter (AuthenticationDialogPresenter) stands
// for the person at the screen: it hears when a dialog appears and answers through the
// fields and buttons, then or later. Without a presenter no dialog can be shown: a request
// asking for one fails with the authentication error instead of waiting for ever.
//
// Ownership: the class keeps the one shared dialog and the waiting requests (shared) until
// they are answered. The presenter is not owned: whoever installs it removes it
// (setPresenter(nullptr)) before it dies. A dialog owns its presenting controller.
// Thread safety: main thread only, except canPresent(), which any thread may call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/notification_center.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

namespace http {

class HTTPRequest;
class AuthenticationDialog;

// A view controller that turns to every orientation.
class AutorotatingViewController : public platform::ViewController {
 public:
  std::string_view className() const override { return "AutorotatingViewController"; }
  bool shouldAutorotateToInterfaceOrientation(int) override { return true; }
};

// The person at the screen. Called on the main thread.
class AuthenticationDialogPresenter {
 public:
  virtual ~AuthenticationDialogPresenter() = default;
  // `dialog` is on screen with empty fields; answer through its fields and its Login or
  // Cancel button (navigationItem()'s right and left items), now or later.
  virtual void authenticationDialogDidAppear(AuthenticationDialog& dialog) = 0;
};

class AuthenticationDialog : public AutorotatingViewController,
                             public platform::TableViewDataSource,
                             public platform::TableViewDelegate,
                             public std::enable_shared_from_this<AuthenticationDialog> {
 public:
  // type: what the dialog asks for.
  enum Type { ServerCredentials = 0, ProxyCredentials = 1 };

  ~AuthenticationDialog() override;
  std::string_view className() const override { return "AuthenticationDialog"; }

  // ---- class-wide (main thread)
  // Shows a dialog for `request`, or queues it while one is showing. False (nothing
  // queued) when no presenter is installed.
  static bool presentAuthenticationDialogForRequest(const std::shared_ptr<HTTPRequest>& request);
  // Dismisses the dialog on screen, if any.
  static void dismissSharedDialog();
  // The dialog on screen and the requests waiting behind it.
  static std::shared_ptr<AuthenticationDialog> sharedDialog();
  static std::vector<std::shared_ptr<HTTPRequest>> waitingRequests();
  static void setPresenter(AuthenticationDialogPresenter* presenter);
  // Whether a presenter is installed. Any thread.
  static bool canPresent();

  // ---- the dialog
  const std::shared_ptr<HTTPRequest>& request() const { return request_; }
  Type type() const { return type_; }
  // Lays the screen out and presents it (done by presentAuthenticationDialogForRequest).
  void show();
  // The prompt above the title ("" in landscape) and the bar and table placement.
  void showTitle();
  const std::string& prompt() const { return prompt_; }
  // Takes the dialog off screen; the next waiting request gets its own afterwards.
  void dismiss();
  // The buttons' actions.
  void loginWithCredentialsFromDialog();
  void cancelAuthenticationFromDialog();
  // The waiting requests this dialog's answer serves, then the dialog's own request.
  std::vector<std::shared_ptr<HTTPRequest>> requestsRequiringTheseCredentials() const;

  platform::TextField* usernameField() const { return textFieldInRow(0, 0); }
  platform::TextField* passwordField() const { return textFieldInRow(1, 0); }
  // Only for NTLM; null otherwise.
  platform::TextField* domainField() const { return textFieldInRow(0, 1); }
  platform::TextField* textFieldInRow(int row, int section) const;

  platform::NavigationBar* navigationBar() const { return navigationBar_; }
  platform::TableView* tableView() const { return tableView_; }
  // The table's section texts: the realm over section 0, the footer under the last.
  std::optional<std::string> titleForFooterInSection(int section) const;
  float heightForHeaderInSection(int section) const;
  float heightForFooterInSection(int section) const;

  // ---- table data source and delegate
  int numberOfSectionsInTableView(platform::TableView& tableView) override;
  int numberOfRowsInSection(platform::TableView& tableView, int section) override;
  std::unique_ptr<platform::TableViewCell> cellForRowAtIndexPath(
      platform::TableView& tableView, platform::IndexPath indexPath) override;
  std::optional<std::string> titleForHeaderInSection(platform::TableView& tableView,
                                                     int section) override;

  // ---- life cycle
  void viewDidDisappear(bool animated) override;
  void willAnimateRotationToInterfaceOrientation(int orientation, double duration) override;
  // The device turned: the title again, then the view turned to the status bar's
  // orientation and sized to the application frame, over 0.3 s.
  void orientationChanged();

 private:
  AuthenticationDialog(std::shared_ptr<HTTPRequest> request, Type type);
  void keyboardDidShow();
  static void presentNextDialog();
  bool isNTLM() const;
  void layoutSectionTexts();

  std::shared_ptr<HTTPRequest> request_;
  Type type_;
  platform::TableView* tableView_ = nullptr;          // owned by view()
  platform::NavigationBar* navigationBar_ = nullptr;  // owned by view()
  platform::Label* promptLabel_ = nullptr;            // owned by the bar
  platform::Label* headerLabel_ = nullptr;            // owned by view()
  platform::Label* footerLabel_ = nullptr;            // owned by view()
  std::string prompt_;
  std::shared_ptr<AutorotatingViewController> presentingController_;
  bool answered_ = false;
  // Whether this dialog turned the device's orientation notifications on.
  bool didEnableRotationNotifications_ = false;
  platform::NotificationCenter::Observation orientationObservation_;
  platform::NotificationCenter::Observation keyboardObservation_;
};

}  // namespace http
