// FBLoginDialog and FBPermissionDialog: the Facebook login page, and the page that asks
// the user for an extended permission, in an FBDialog.
//
// Login: the page sends the browser to "fbclient://success?auth_token=..."; the dialog
// exchanges the token for a session ("facebook.auth.getSession", or the session's proxy
// URL, which keeps the application secret off the device), begins and resumes the
// session (its delegates hear session:didLogin:) and closes with success. A failed
// exchange closes the dialog with that error; closing it without a session tells the
// session's delegates sessionDidNotLogin:.
//
// Permission: success closes the dialog, except for "offline_access", whose success
// opens the login page in the same dialog and ends as the login does.
//
// Ownership and threads: as FBDialog.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/run_loop.h"
#include "social/fb_dialog.h"
#include "social/fb_request.h"

namespace social {

class FBLoginDialog : public FBDialog, protected FBRequestDelegate {
 public:
  explicit FBLoginDialog(std::shared_ptr<FBSession> session = nullptr);
  ~FBLoginDialog() override;
  std::string_view className() const override { return "FBLoginDialog"; }

  // The token in a success URL's query: the text after "auth_token=" up to the next "&".
  static std::optional<std::string> authToken(std::string_view url);

 protected:
  void load() override;
  void dialogWillDisappear() override;
  void dialogDidSucceed(const std::string& url) override;

  // FBRequestDelegate
  void requestDidLoad(FBRequest& request, const platform::Value& result) override;
  void requestDidFailWithError(FBRequest& request, const platform::Error& error) override;

 private:
  std::shared_ptr<FBRequest> getSessionRequest_;
};

class FBPermissionDialog : public FBLoginDialog {
 public:
  explicit FBPermissionDialog(std::shared_ptr<FBSession> session = nullptr);
  std::string_view className() const override { return "FBPermissionDialog"; }

  const std::string& permission() const { return permission_; }
  void setPermission(std::string permission) { permission_ = std::move(permission); }

 protected:
  void load() override;
  void dialogDidSucceed(const std::string& url) override;

 private:
  std::string permission_;
  bool loggingIn_ = false;  // the login page replaced the permission page
  std::unique_ptr<platform::Timer> redirectTimer_;
};

}  // namespace social
