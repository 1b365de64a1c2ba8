// ShareViewController: the modal screen through which a story or a web page is shared,
// as a tweet (kShareServiceTwitter) or as a Facebook stream post (kShareServiceFacebook).
//
// Twitter: a long link (over 20 characters, or a title over 95) is first shortened by
// the URL-shortening service; the message becomes "<title>: <link>", the title cut with
// "..." so that the whole stays within 140 characters. The user may edit it (the counter
// shows the characters typed, at most 140). "Post Tweet" asks the OAuth engine for a
// request token (before every post; the screen keeps turning meanwhile, for at most the
// step's deadline, and further taps ask for no other); when it is in, while the user has
// not authorised the app, the PIN login screen comes up instead (post again afterwards);
// once authorised, the update is sent and the screen closes when Twitter has taken it. The access-token reply (which holds the token
// secret) is kept in the keychain item kTwitterAuthDataKeychainIdentifier, never in the
// user defaults; the user counts as logged in while it is longer than 2 characters.
//
// Facebook: the screen resumes (or, through the login button, starts) a Facebook session,
// greets the user by first name in a preview of the link it will post (shown again for
// the new link when the screen is presented again), and publishes the link with the
// user's comment through the stream dialog.
//
// Every time the screen is presented it composes anew from the current title and link,
// so a caller may keep one screen and present it again for another link (setLinkTitle,
// setLinkUrl). An empty title or link shows "Invalid Data" and closes the
// screen; a service whose keys are not configured is off: its alert says so and closes.
//
// Settings (keys and hosts; the defaults are the app's own values):
//   kShortenerBaseURLSetting, kShortenerLoginSetting, kShortenerAPIKeySetting;
//   kTwitterConsumerKeySetting, kTwitterConsumerSecretSetting (the Facebook key and secret
//   come from the caller, which reads them from its settings);
//   kPublisherNameSetting, kPublisherURLSetting (the "Brought to you by" line).
// None of the keys, secrets or the shortener's request address (it carries the key) is
// ever logged.
//
// Ownership: the screen owns its bars, labels, text view, the Twitter engine (shared with
// the PIN login screen while that is up), the shortening download and the first-name
// request; it shares the Facebook session. The stream dialog belongs to the key window;
// the screen only keeps a weak handle to it. Destroying the screen cancels its download,
// its requests and its Twitter connections, and clears every delegate link to it.
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/url_download.h"
#include "platform/base/run_loop.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/text_view.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/view_controller.h"
#include "social/fb_dialog.h"
#include "social/fb_request.h"
#include "social/fb_session.h"
#include "social/oauth_twitter_controller.h"
#include "social/social_settings.h"
#include "social/zu_twitter_oauth_engine.h"

namespace social {

inline constexpr std::int32_t kShareServiceTwitter = 0;
inline constexpr std::int32_t kShareServiceFacebook = 1;

// The keychain item of the Twitter access data ("authData").
inline constexpr std::string_view kTwitterAuthDataKeychainIdentifier = "authData";

class ShareViewController : public platform::ViewController,
                            public FBSessionDelegate,
                            public FBDialogDelegate,
                            public FBRequestDelegate,
                            public platform::AlertViewDelegate,
                            public platform::TextViewDelegate,
                            public OAuthTwitterControllerDelegate,
                            public ZuTwitterOAuthEngineDelegate {
 public:
  static constexpr std::size_t kMaximumTweetLength = 140;

  // initWithServiceType:title:url:apiKey:apiSecret:templateId:  (the key and secret are
  // Facebook's; the template id is kept, no post uses it).
  ShareViewController(std::int32_t shareServiceType, std::string title, std::string url,
                      std::string apiKey = {}, std::string apiSecret = {},
                      std::int64_t templateId = 0);
  ~ShareViewController() override;
  std::string_view className() const override { return "ShareViewController"; }

  void viewDidLoad() override;
  // Composes anew when the screen is being presented (not when a screen it presented
  // goes away); Facebook lays out its session state, Twitter focuses the message.
  void viewWillAppear(bool animated) override;

  // showSendButton:animated: -- the toolbar: login, space, then Send when `show`, Cancel.
  void showSendButton(bool show, bool animated);
  // Restores the status bar and closes the screen.
  void cancel();
  // Twitter: postTweet; Facebook: postFacebookFeed.
  void send();
  void twitterLoginTapped();

  // ---- callbacks ----
  void textViewDidChange(platform::TextView& textView) override;
  void didDismissWithButtonIndex(platform::AlertView& alertView, int buttonIndex) override;
  std::optional<std::string> cachedTwitterOAuthDataForUsername(
      const std::optional<std::string>& username) override;
  void storeCachedTwitterOAuthData(const std::string& data,
                                   const std::optional<std::string>& username) override;
  void requestSucceeded(const std::string& connectionIdentifier) override;
  void requestFailed(const std::string& connectionIdentifier,
                     const platform::Error& error) override;
  void OAuthTwitterControllerAuthenticated(OAuthTwitterController& controller,
                                           const std::optional<std::string>& username) override;
  void OAuthTwitterControllerFailed(OAuthTwitterController& controller) override;
  void OAuthTwitterControllerCanceled(OAuthTwitterController& controller) override;
  void sessionDidLogin(FBSession& session, std::uint64_t uid) override;
  void sessionDidLogout(FBSession& session) override;
  void requestDidLoad(FBRequest& request, const platform::Value& result) override;
  void dialogDidSucceed(FBDialog& dialog) override;
  void dialogDidCancel(FBDialog& dialog) override;
  // A page that failed to load ends like a cancel.
  void dialogDidFailWithError(FBDialog& dialog, const platform::Error& error) override;

  // ---- properties ----
  std::int32_t shareServiceType() const { return shareServiceType_; }
  const std::string& linkTitle() const { return linkTitle_; }
  void setLinkTitle(std::string title) { linkTitle_ = std::move(title); }
  const std::string& linkUrl() const { return linkUrl_; }
  void setLinkUrl(std::string url) { linkUrl_ = std::move(url); }
  const std::string& apiKey() const { return apiKey_; }
  const std::string& apiSecret() const { return apiSecret_; }
  const std::string& defaultURL() const { return defaultURL_; }
  const std::string& description() const { return description_; }
  void setDescription(std::string d) { description_ = std::move(d); }
  const std::string& thumbnailURL() const { return thumbnailURL_; }
  void setThumbnailURL(std::string url) { thumbnailURL_ = std::move(url); }
  std::int64_t facebookTemplateId() const { return facebookTemplateId_; }
  bool hiddenStatusBar() const { return hiddenStatusBar_; }
  bool isLoggedInToTwitter() const { return isLoggedInToTwitter_; }

  // The parts of the screen (the view is loaded on first use).
  platform::NavigationBar* titleBar() const { return titleBar_; }
  platform::Toolbar* toolBar() const { return toolBar_; }
  platform::TextView& messageView();
  platform::Label* staticUpdateLabel() const { return staticUpdateLabel_; }
  platform::Label* messageTitleLabel() const { return messageTitleLabel_; }
  platform::Label* characterCountLabel() const { return characterCountLabel_; }
  const std::shared_ptr<platform::BarButtonItem>& sendButton() const { return sendButton_; }
  const std::shared_ptr<platform::BarButtonItem>& cancelButton() const { return cancelButton_; }
  const std::shared_ptr<platform::BarButtonItem>& loginButton() const { return loginButton_; }
  const std::shared_ptr<ZuTwitterOAuthEngine>& engine() const { return engine_; }
  const std::shared_ptr<FBSession>& session() const { return session_; }

  // The attachment of a Facebook post as JSON text (name, href, description, one image
  // medium, and "Brought to you by" when `isBrevoraPublish`).
  [[nodiscard]] static std::string attachmentJSON(const std::string& title, const std::string& url,
                                                  const std::string& description,
                                                  const std::string& thumbnailURL,
                                                  bool isBrevoraPublish);
  // The tweet for a title and a (short) URL: "<title>: <url>", the title cut to
  // 135 - length(url) characters plus "..." when longer.
  [[nodiscard]] static std::string composeTweet(const std::string& title, const std::string& url);

 private:
  // Shows an alert whose dismissal closes the screen.
  void showClosingAlert(const std::string& title, const std::string& message);
  void setUpForPresentation();
  void setupTwitter();
  void shortenUrl(const std::string& longURL);
  void finishSetup(const std::string& url);
  // showLogin: with the text to send. The request-token step runs first; then
  // continueLogin shows the PIN login, or sends the update when already logged in.
  void showLogin(const std::string& text);
  void continueLogin(const std::string& text);
  void setupFacebook();
  void setupFacebookLayout();
  // The preview's text for the link about to be posted, once the user's first name is known.
  void showFacebookPreviewText();
  void postFacebookFeed();
  std::string storedAuthData() const;
  // The toolbar item that logs in or out of Twitter, titled by the login state.
  void setTwitterLoginTitle();

  std::int32_t shareServiceType_;
  std::string linkTitle_;
  std::string linkUrl_;
  std::string apiKey_;
  std::string apiSecret_;
  std::string defaultURL_;
  std::string description_;
  std::string thumbnailURL_;
  std::int64_t facebookTemplateId_;
  bool hiddenStatusBar_;
  bool isLoggedInToTwitter_ = false;
  // Set while the screen is not on screen: its next appearance composes anew.
  bool needsSetUp_ = true;
  // A request-token step of showLogin is on its way; presentations_ counts the times the
  // screen closed, so that a step of an earlier showing goes no further.
  bool tokenStepUnderWay_ = false;
  std::uint64_t presentations_ = 0;

  platform::NavigationBar* titleBar_ = nullptr;
  platform::Toolbar* toolBar_ = nullptr;
  platform::TextView* messageView_ = nullptr;
  platform::Label* staticUpdateLabel_ = nullptr;
  platform::Label* messageTitleLabel_ = nullptr;
  platform::Label* characterCountLabel_ = nullptr;
  std::shared_ptr<platform::BarButtonItem> sendButton_;
  std::shared_ptr<platform::BarButtonItem> cancelButton_;
  std::shared_ptr<platform::BarButtonItem> spaceButton_;
  std::shared_ptr<platform::BarButtonItem> loginButton_;
  std::shared_ptr<platform::AlertView> alert_;

  std::shared_ptr<ZuTwitterOAuthEngine> engine_;
  // The PIN login screen while it is presented (its presenter slot owns it).
  std::weak_ptr<OAuthTwitterController> login_;
  std::unique_ptr<core::URLDownload> shortening_;
  std::shared_ptr<FBSession> session_;
  std::shared_ptr<FBRequest> userQuery_;
  // The user's first name from the query; empty until it has answered.
  std::string facebookFirstName_;
  FBDialog* streamDialog_ = nullptr;
  std::optional<platform::WeakHandle> streamDialogHandle_;
  // Last: its handles expire before the other members go.
  platform::WeakFactory weakFactory_;
};

}  // namespace social
