// FBDialog: a floating view over the key window that shows one page of the Facebook web
// site in a real web view (login, extended permission, publishing to the stream), with
// a title bar, a spinner and a close button, and turns the page's redirects to the
// "fbclient" scheme into success or cancel.
//
// Results: only the dialog's own result URLs count: "fbclient:cancel" cancels;
// "fbclient:success" and "fbclient://success" (with a query) succeed. Any other
// "fbclient" URL, and any navigation to a scheme other than http, https or about, is
// refused and changes nothing. A tapped link that leaves the dialog's page opens in the
// system browser unless the delegate says no.
//
// POST pages: the web engine loads a request only by GET, so a page asked for by POST
// is reached through a form that the dialog builds (multipart/form-data, UTF-8) and
// submits in the web view: the engine sends the fields itself.
//
// Ownership: show() hands the dialog to the key window, which owns it from then on; a
// dismissed dialog removes itself from the window and is destroyed on a later turn of
// the run loop (after its fade when animated). The returned pointer is valid until then:
// check weakHandle() before using it later. The delegate is not owned: it clears itself
// (setDelegate(nullptr)) before it dies. The dialog holds its session.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/base/notification_center.h"
#include "platform/base/value.h"
#include "platform/ui/web_view.h"

namespace platform {
class ActivityIndicatorView;
class Button;
class ImageView;
class Label;
}  // namespace platform

namespace social {

class FBDialog;
class FBSession;

class FBDialogDelegate {
 public:
  virtual ~FBDialogDelegate() = default;
  virtual void dialogDidSucceed(FBDialog& /*dialog*/) {}
  virtual void dialogDidCancel(FBDialog& /*dialog*/) {}
  virtual void dialogDidFailWithError(FBDialog& /*dialog*/, const platform::Error& /*error*/) {}
  // dialog:shouldOpenURLInExternalBrowser:; empty: does not answer (the URL opens).
  virtual std::optional<bool> dialogShouldOpenURLInExternalBrowser(FBDialog& /*dialog*/,
                                                                   const std::string& /*url*/) {
    return std::nullopt;
  }
};

// Notifications the dialog follows while shown (posted by whoever knows of the events):
// the device turned (userInfo "orientation": 1 to 4), the keyboard shows or hides.
inline constexpr std::string_view kDeviceOrientationDidChangeNotification =
    "UIDeviceOrientationDidChangeNotification";
inline constexpr std::string_view kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr std::string_view kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";

class FBDialog : public platform::View, private platform::WebViewDelegate {
 public:
  static constexpr float kPadding = 10;
  static constexpr float kBorderWidth = 10;
  static constexpr float kTitleMarginX = 8;
  static constexpr float kTitleMarginY = 4;
  static constexpr double kTransitionDuration = 0.3;

  // initWithSession:; without a session, the shared one.
  explicit FBDialog(std::shared_ptr<FBSession> session = nullptr);
  ~FBDialog() override;

  std::string_view className() const override { return "FBDialog"; }

  // Loads the page, lays the dialog out and adds it to the key window, which owns it.
  // Returns the dialog; null when the window could not take it (none is key).
  template <typename T>
  static T* show(std::unique_ptr<T> dialog) {
    T* raw = dialog.get();
    return showDialog(std::move(dialog)) ? raw : nullptr;
  }

  void dismissWithSuccess(bool success, bool animated);
  void dismissWithError(const platform::Error& error, bool animated);
  // The close button: dismissWithSuccess(false, true).
  void cancel();

  // loadURL:method:get:post:
  void loadURL(const std::string& url, const std::string& method,
               const platform::Dictionary& getParams, const platform::Dictionary& postParams);

  FBDialogDelegate* delegate() const { return delegate_; }
  void setDelegate(FBDialogDelegate* delegate) { delegate_ = delegate; }
  const std::shared_ptr<FBSession>& session() const { return session_; }
  std::string title() const;
  void setTitle(std::string title);

  platform::WebView& webView() const { return *webView_; }
  platform::ActivityIndicatorView& spinner() const { return *spinner_; }
  platform::Button& closeButton() const { return *closeButton_; }
  const std::string& loadingURL() const { return loadingURL_; }
  int orientation() const { return orientation_; }
  bool showingKeyboard() const { return showingKeyboard_; }

  // Followed while shown (see the notifications above).
  void deviceOrientationDidChange(int orientation);
  void keyboardWillShow();
  void keyboardWillHide();

 protected:
  // Hooks of the dialogs built on this one.
  virtual void load() {}
  virtual void dialogWillAppear() {}
  virtual void dialogWillDisappear() {}
  // A success URL arrived; the base dismisses with success.
  virtual void dialogDidSucceed(const std::string& url);

  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;

 private:
  static bool showDialog(std::unique_ptr<FBDialog> dialog);
  void layOut();
  // sizeToFitOrientation:
  void sizeToFitOrientation(bool transform);
  // Grows (1) or shrinks (-1) the page over the title bar and the borders.
  void growWebView(float direction);
  void dismiss(bool animated);
  void cleanUp();
  bool isResultURL(const std::string& url, bool* cancel) const;

  // platform::WebViewDelegate
  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

  FBDialogDelegate* delegate_ = nullptr;
  std::shared_ptr<FBSession> session_;
  std::string loadingURL_;
  platform::WebView* webView_;  // subviews, owned by this view
  platform::ActivityIndicatorView* spinner_;
  platform::ImageView* iconView_;
  platform::Label* titleLabel_;
  platform::Button* closeButton_;
  int orientation_ = 1;
  bool showingKeyboard_ = false;
  bool dismissed_ = false;
  std::vector<platform::NotificationCenter::Observation> observations_;
};

}  // namespace social
