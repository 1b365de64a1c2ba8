/*
 * Runs the share screen. viewDidLoad builds the bars, labels and text view once, and each
 * presentation's viewWillAppear runs setUpForPresentation while needsSetUp_ is set; that composes
 * a tweet, sometimes after a URL-shortening download, or a Facebook preview. A Twitter post goes
 * from showLogin through the engine's request-token step to continueLogin, which either presents
 * the PIN login or sends the update; requestSucceeded then closes the screen. A Facebook post
 * builds an attachment JSON and shows a stream dialog, whose callbacks close the screen or raise
 * an alert. Every close in this file goes through cancel, which resets the per-presentation state.
 */
#include "social/share_view_controller.h"

#include <span>
#include <utility>
#include <vector>

#include "codec/json_serializer.h"
#include "core/global_variables.h"
#include "core/xml/xml_document.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/device/keychain.h"
#include "platform/net/cookie_storage.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"
#include "platform/ui/color.h"
#include "social/fb_login_button.h"
#include "social/fb_stream_dialog.h"
#include "social/keychain_item_wrapper.h"

namespace social {

namespace {

using platform::Rect;

// A link over 20 UTF-16 units, or a title over 95, sends setupTwitter through the shortener; both
// limits are measured with utf16Length.
constexpr std::size_t kShortLinkLength = 20;
constexpr std::size_t kShortTitleLength = 95;
// Room for the title in a tweet: 140 less ": " and "..." (the link's length comes off).
constexpr std::size_t kTweetTitleRoom = 135;

// Reads the shared settings store on each call, so a changed value is seen on the next use.
std::string setting(const platform::Setting<platform::Text>& setting) {
  return platform::Settings::shared().get(setting);
}

// The first `length` UTF-16 units of `text`, never half a character.
std::string prefixOf(const std::string& text, std::size_t length) {
  // The UTF-16 count becomes a byte offset into the UTF-8 text, so substr cuts on a character
  // boundary; for example "héllo" with length 2 keeps 3 bytes, "hé".
  return text.substr(0, platform::utf8OffsetFromUtf16Offset(text, length));
}

// A query value: everything but the unreserved characters escaped, so a long URL with its
// own "&" and "?" stays one value.
std::string queryValue(std::string_view text) {
  // The result goes into the request unchanged, which is why shortenUrl tells the download
  // AlreadyEscaped.
  return platform::addingPercentEscapes(text, platform::kOAuthUnreservedCharacters);
}

}  // namespace

// Only the login state is worked out here; the views wait for viewDidLoad. The status bar's hidden
// state is captured now, so that cancel can set it back to this value.
ShareViewController::ShareViewController(std::int32_t shareServiceType, std::string title,
                                         std::string url, std::string apiKey, std::string apiSecret,
                                         std::int64_t templateId)
    : shareServiceType_(shareServiceType),
      linkTitle_(std::move(title)),
      linkUrl_(std::move(url)),
      apiKey_(std::move(apiKey)),
      apiSecret_(std::move(apiSecret)),
      facebookTemplateId_(templateId),
      hiddenStatusBar_(platform::Application::sharedApplication().statusBarHidden()) {
  // Stored data counts as a login only when it is longer than 2 UTF-16 units; an empty value gives
  // 0 and leaves the user logged out.
  isLoggedInToTwitter_ = platform::utf16Length(storedAuthData()) > 2;
}

// Each object that can call back later loses its delegate link to this screen first, and the user
// query is also cancelled. The stream dialog is owned elsewhere, so it is touched only while its
// weak handle reports it alive.
ShareViewController::~ShareViewController() {
  if (alert_) alert_->setDelegate(nullptr);
  if (messageView_) messageView_->setDelegate(nullptr);
  if (auto login = login_.lock()) login->setDelegate(nullptr);
  if (engine_) engine_->setDelegate(nullptr);
  if (userQuery_) {
    userQuery_->setDelegate(nullptr);
    userQuery_->cancel();
  }
  if (streamDialogHandle_ && streamDialogHandle_->isAlive()) streamDialog_->setDelegate(nullptr);
  if (session_) session_->removeDelegate(this);
}

// Calling view() loads the view if needed, which creates messageView_ in viewDidLoad, so the
// dereference below has a target.
platform::TextView& ShareViewController::messageView() {
  (void)view();
  return *messageView_;
}

void ShareViewController::viewDidLoad() {
  setTitle("Share...");
  platform::View& root = *view();
  root.setBackgroundColor(platform::Color::blackColor());

  auto titleBar = std::make_unique<platform::NavigationBar>(Rect(0, 0, 320, 44));
  titleBar->setBarStyle(platform::NavigationBar::Style::Black);
  titleBar_ = root.addSubview(std::move(titleBar));
  // With the status bar hidden at construction, the toolbar sits 20 points lower and the message
  // view grows from 170 to 190 points.
  auto toolBar = std::make_unique<platform::Toolbar>(Rect(0, hiddenStatusBar_ ? 20 : 0, 320, 44));
  toolBar->setTintColor(platform::Color::blackColor());
  toolBar_ = root.addSubview(std::move(toolBar));
  auto message =
      std::make_unique<platform::TextView>(Rect(0, 74, 320, hiddenStatusBar_ ? 190 : 170));
  message->setBackgroundColor(platform::Color::whiteColor());
  message->setFont(platform::Font::systemFont(16));
  message->setDelegate(this);
  messageView_ = root.addSubview(std::move(message));
  // Zero-sized until requestDidLoad gives it a 50-point band under the toolbar, once the user's
  // first name is known.
  auto preview = std::make_unique<platform::Label>(Rect());
  preview->setBackgroundColor(platform::Color::blackColor());
  preview->setTextColor(platform::Color::whiteColor());
  preview->setFont(platform::Font::systemFont(13));
  preview->setNumberOfLines(2);
  staticUpdateLabel_ = root.addSubview(std::move(preview));
  auto caption = std::make_unique<platform::Label>(Rect(0, 44, 320, 30));
  caption->setBackgroundColor(platform::Color::grayColor());
  caption->setTextColor(platform::Color::whiteColor());
  caption->setFont(platform::Font::systemFont(13));
  messageTitleLabel_ = root.addSubview(std::move(caption));

  // The items belong to this screen, so their actions never outlive it.
  sendButton_ =
      std::make_shared<platform::BarButtonItem>("Send", platform::BarButtonItem::Style::Bordered,
                                                [this](platform::BarButtonItem&) { send(); });
  cancelButton_ = std::make_shared<platform::BarButtonItem>(
      platform::BarButtonItem::SystemItem::Cancel, [this](platform::BarButtonItem&) { cancel(); });
  // The flexible space pushes Send and Cancel to the right of the login item in showSendButton.
  spaceButton_ =
      std::make_shared<platform::BarButtonItem>(platform::BarButtonItem::SystemItem::FlexibleSpace);

  // Twitter gets a 40-by-20 counter pinned to the lower right of the message view and a text login
  // item that setTwitterLoginTitle titles later; Facebook's login item is built in setupFacebook
  // instead.
  if (shareServiceType_ == kShareServiceTwitter) {
    const Rect messageFrame = messageView_->frame();
    auto counter = std::make_unique<platform::Label>(Rect(280, messageFrame.maxY() - 20, 40, 20));
    counter->setTextAlignment(platform::TextAlignment::Center);
    counter->setBackgroundColor(platform::Color::fromWhite(0.8f));
    counter->setAlpha(0.8f);
    characterCountLabel_ = root.addSubview(std::move(counter));
    loginButton_ = std::make_shared<platform::BarButtonItem>(
        "", platform::BarButtonItem::Style::Bordered,
        [this](platform::BarButtonItem&) { twitterLoginTapped(); });
    sendButton_->setTitle("Post Tweet");
  } else if (shareServiceType_ == kShareServiceFacebook) {
    setupFacebook();
  }
  ViewController::viewDidLoad();
}

// needsSetUp_ tells a fresh presentation apart from a reappearance after the PIN login screen
// closes, so the user's edits survive the latter.
void ShareViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  if (needsSetUp_) {
    needsSetUp_ = false;
    setUpForPresentation();
  }
  if (alert_) return;  // the screen is on its way out
  if (shareServiceType_ == kShareServiceFacebook) {
    setupFacebookLayout();
  } else {
    (void)messageView().becomeFirstResponder();
  }
}

// Emptying the toolbar first keeps Send hidden until the service's set-up decides what to show;
// each early return leaves an alert up, and dismissing it closes the screen.
void ShareViewController::setUpForPresentation() {
  toolBar_->setItems({});
  if (linkUrl_.empty() || linkTitle_.empty()) {
    showClosingAlert("Invalid Data",
                     "An error occured, either the article title or article URL is null.");
    return;
  }
  if (shareServiceType_ == kShareServiceTwitter) {
    setupTwitter();
  } else if (shareServiceType_ == kShareServiceFacebook) {
    // session_ exists only when setupFacebook had both a key and a secret at viewDidLoad.
    if (!session_) {
      showClosingAlert("Facebook Not Available",
                       "Sharing on Facebook is not set up in this app (no application key).");
      return;
    }
    messageTitleLabel_->setText("  Enter additional Facebook comments...");
    messageView_->setText("");
    // The preview names the link this presentation posts, not the one before.
    showFacebookPreviewText();
  }
}

// Detaches any earlier alert, so only the newest one's dismissal reaches
// didDismissWithButtonIndex; alert_ keeps the alert alive while it shows.
void ShareViewController::showClosingAlert(const std::string& title, const std::string& message) {
  if (alert_) alert_->setDelegate(nullptr);
  alert_ = platform::AlertView::create(title, message, this, "Ok");
  alert_->show();
}

void ShareViewController::didDismissWithButtonIndex(platform::AlertView& alertView, int) {
  // The dismissal of a replaced alert is ignored. The current one is dropped before cancel, so
  // viewWillAppear's alert_ check does not stop the next presentation.
  if (&alertView != alert_.get()) return;
  alert_.reset();
  cancel();
}

// Order: the login item when there is one, the flexible space, Send only when show is true, then
// Cancel.
void ShareViewController::showSendButton(bool show, bool animated) {
  std::vector<std::shared_ptr<platform::BarButtonItem>> items;
  if (loginButton_) items.push_back(loginButton_);
  items.push_back(spaceButton_);
  if (show) items.push_back(sendButton_);
  items.push_back(cancelButton_);
  toolBar_->setItems(std::move(items), animated);
}

void ShareViewController::cancel() {
  platform::Application::sharedApplication().setStatusBarHidden(hiddenStatusBar_);
  // The next presentation composes anew, and a login under way goes no further.
  needsSetUp_ = true;
  // Raising presentations_ makes any request-token callback captured with the old value return
  // early.
  ++presentations_;
  tokenStepUnderWay_ = false;
  // Drops this showing's shortening download; the next presentation starts its own.
  shortening_.reset();
  dismissSelfFromPresenter(true);
}

void ShareViewController::send() {
  if (shareServiceType_ == kShareServiceTwitter) {
    // The text is read now and carried through the token step, so edits made while that step is
    // under way are not sent.
    showLogin(messageView().text());  // postTweet
  } else if (shareServiceType_ == kShareServiceFacebook) {
    postFacebookFeed();
  }
}

// ---- Twitter ----

std::string ShareViewController::composeTweet(const std::string& title, const std::string& url) {
  // Worked example: a 20-unit url leaves 115 units, so a 130-unit title becomes its first 115
  // units plus "...", and 115 + 3 + 2 + 20 = 140.
  const std::size_t urlLength = platform::utf16Length(url);
  std::string shown = title;
  // A link longer than the room never shortens the title.
  if (urlLength <= kTweetTitleRoom && platform::utf16Length(title) > kTweetTitleRoom - urlLength)
    shown = prefixOf(title, kTweetTitleRoom - urlLength) + "...";
  return shown + ": " + url;
}

void ShareViewController::setTwitterLoginTitle() {
  loginButton_->setTitle(isLoggedInToTwitter_ ? "Logout of Twitter" : "Login to Twitter");
}

// An empty consumer key or secret turns Twitter off before any of the screen's text changes.
void ShareViewController::setupTwitter() {
  if (setting(kTwitterConsumerKeySetting).empty() ||
      setting(kTwitterConsumerSecretSetting).empty()) {
    showClosingAlert("Twitter Not Available",
                     "Sharing on Twitter is not set up in this app (no consumer key).");
    return;
  }
  setTwitterLoginTitle();
  messageTitleLabel_->setText("  Edit your Twitter message (140 character limit):");
  characterCountLabel_->setText("");
  // A long title also triggers shortening, because a shorter link leaves the title more room in
  // composeTweet.
  if (platform::utf16Length(linkUrl_) > kShortLinkLength ||
      platform::utf16Length(linkTitle_) > kShortTitleLength) {
    shortenUrl(linkUrl_);
  } else {
    finishSetup(linkUrl_);
  }
}

void ShareViewController::shortenUrl(const std::string& longURL) {
  // defaultURL_ holds the long link as the fallback for each exit below: no credentials, an
  // unparsable reply, no shortUrl value, or a failed download.
  defaultURL_ = longURL;
  const std::string login = setting(kShortenerLoginSetting);
  const std::string key = setting(kShortenerAPIKeySetting);
  if (login.empty() || key.empty()) {
    platform::log("URL shortening is off (no login or API key): the long link is used.");
    finishSetup(defaultURL_);
    return;
  }
  // Each value passes through queryValue, so the long URL's own "&" and "?" cannot split the
  // query.
  const std::string request =
      setting(kShortenerBaseURLSetting) + "/shorten?version=2.0.1&longUrl=" + queryValue(longURL) +
      "&login=" + queryValue(login) + "&apiKey=" + queryValue(key) + "&format=xml";
  // The download ends with this screen (handle and owner), so neither callback reaches a
  // destroyed one.
  shortening_ = std::make_unique<core::URLDownload>(
      request, weakFactory_.handle(),
      [this](const std::string& bytes, core::URLDownload&, const platform::Value&) {
        // Takes the first shortUrl node of the XML reply; a missing node or an empty value keeps
        // the long link.
        std::string url = defaultURL_;
        if (auto document = core::XMLDocument::createWithData(platform::bytesOf(bytes), 0)) {
          const auto nodes = document->nodesForXPath("/bitly/results/nodeKeyVal/shortUrl");
          if (!nodes.empty()) {
            std::string shortUrl = nodes.front()->stringValue().value_or("");
            if (!shortUrl.empty()) url = std::move(shortUrl);
          }
        }
        shortening_.reset();
        finishSetup(url);
      },
      platform::Value(0), platform::Operation::QueuePriority::Normal,
      core::URLDownload::Escaping::AlreadyEscaped);
  shortening_->setFailureHandler([this](core::URLDownload&) {
    platform::log(" receivedDataError in ShareViewController.");
    shortening_.reset();
    finishSetup(defaultURL_);
  });
}

// Reached once per Twitter presentation, either straight from setupTwitter or after the shortener
// answers. Send shows only when already logged in; otherwise the login item starts showLogin.
void ShareViewController::finishSetup(const std::string& url) {
  messageView_->setText(composeTweet(linkTitle_, url));
  (void)messageView_->becomeFirstResponder();
  showSendButton(isLoggedInToTwitter_, false);
}

// Over-long text is cut to 140 UTF-16 units, never mid-character, and the counter then shows the
// kept length; for example, a paste that gives 152 units keeps 140 and shows "140".
void ShareViewController::textViewDidChange(platform::TextView& textView) {
  if (shareServiceType_ != kShareServiceTwitter) return;
  if (platform::utf16Length(textView.text()) > kMaximumTweetLength)
    textView.setText(prefixOf(textView.text(), kMaximumTweetLength));
  characterCountLabel_->setText(std::to_string(platform::utf16Length(textView.text())));
}

// The engine is made once and kept across presentations; only the logout in twitterLoginTapped
// discards it.
void ShareViewController::showLogin(const std::string& text) {
  if (!engine_) {
    engine_ = std::make_shared<ZuTwitterOAuthEngine>(this);
    engine_->setConsumerKey(setting(kTwitterConsumerKeySetting));
    engine_->setConsumerSecret(setting(kTwitterConsumerSecretSetting));
  }
  // A tap while the request token is on its way adds nothing: that step goes on.
  if (tokenStepUnderWay_) return;
  tokenStepUnderWay_ = true;
  // The screen keeps turning while the token server answers (at the latest by the engine's
  // token deadline). A step that ends after the screen closed goes no further.
  engine_->requestRequestToken([this, alive = weakFactory_.handle(), text, round = presentations_] {
    // Both checks are needed: the handle catches a destroyed screen, and the round catches one
    // that closed and may be showing again.
    if (!alive.isAlive() || round != presentations_) return;
    tokenStepUnderWay_ = false;
    continueLogin(text);
  });
}

void ShareViewController::continueLogin(const std::string& text) {
  // A returned controller means credentials are needed. The user logs in on the PIN screen and
  // must post again, and this text is not sent. login_ only observes the controller; the presenter
  // owns it.
  if (auto login = OAuthTwitterController::controllerToEnterCredentials(engine_, this)) {
    login_ = login;
    (void)presentModalViewController(std::move(login), true);
    return;
  }
  // The screen stays until Twitter has the update (requestSucceeded closes it): closing
  // first would take the engine, and the update with it, away.
  (void)engine_->sendUpdate(text);
}

// Only a success while logged in closes the screen; a success while logged out changes nothing.
void ShareViewController::requestSucceeded(const std::string&) {
  if (isLoggedInToTwitter_) cancel();
}

void ShareViewController::requestFailed(const std::string& connectionIdentifier,
                                        const platform::Error& error) {
  TESSIVANE_DLOG("Request " + connectionIdentifier +
                 " failed with error: " + error.localizedDescription());
}

// Logging out deletes the cookies stored for the OAuth host, tears down the engine so the next
// showLogin makes a fresh one, and empties the keychain item so the next construction reads a
// logged-out state.
void ShareViewController::twitterLoginTapped() {
  if (!isLoggedInToTwitter_) {
    showLogin(messageView().text());
    return;
  }
  const std::string oauthBase = setting(kTwitterOAuthBaseURLSetting) + "/oauth";
  if (auto url = platform::URL::parse(oauthBase)) {
    platform::CookieStorage& cookies = platform::sharedHTTPCookieStorage();
    for (const platform::HTTPCookie& cookie : cookies.cookiesForURL(*url))
      cookies.deleteCookie(cookie);
  }
  isLoggedInToTwitter_ = false;
  if (engine_) {
    (void)engine_->endUserSession();
    engine_->closeAllConnections();
    engine_->clearAccessToken();
    engine_->setDelegate(nullptr);
    engine_.reset();
  }
  KeychainItemWrapper(std::string(kTwitterAuthDataKeychainIdentifier), std::nullopt)
      .resetKeychainItem();
  setTwitterLoginTitle();
  showSendButton(false, false);
}

void ShareViewController::OAuthTwitterControllerAuthenticated(OAuthTwitterController&,
                                                              const std::optional<std::string>&) {
  isLoggedInToTwitter_ = true;
  setTwitterLoginTitle();
  showSendButton(true, true);
}

void ShareViewController::OAuthTwitterControllerFailed(OAuthTwitterController&) {
  TESSIVANE_DLOG("Authentication Failed!");
}

void ShareViewController::OAuthTwitterControllerCanceled(OAuthTwitterController&) {
  TESSIVANE_DLOG("Authentication Canceled.");
}

// Reads the keychain on each call; both the constructor's login test and
// cachedTwitterOAuthDataForUsername come here.
std::string ShareViewController::storedAuthData() const {
  return KeychainItemWrapper(std::string(kTwitterAuthDataKeychainIdentifier), std::nullopt)
      .objectForKey(platform::kSecValueData)
      .stringValue();
}

std::optional<std::string> ShareViewController::cachedTwitterOAuthDataForUsername(
    const std::optional<std::string>&) {
  // While logged out, the engine gets an empty string rather than the stored data, even if the
  // keychain still holds some.
  if (!isLoggedInToTwitter_) return std::string();
  return storedAuthData();
}

// The account attribute is set before the data. If either step fails, only a fixed message is
// logged, and isLoggedInToTwitter_ is not changed here.
void ShareViewController::storeCachedTwitterOAuthData(const std::string& data,
                                                      const std::optional<std::string>&) {
  KeychainItemWrapper item(std::string(kTwitterAuthDataKeychainIdentifier), std::nullopt);
  if (!item.setObject(platform::Value("twitter"), platform::kSecAttrAccount) ||
      !item.setObject(platform::Value(data), platform::kSecValueData))
    platform::log("The Twitter login could not be kept in the keychain.");
}

// ---- Facebook ----

void ShareViewController::setupFacebook() {
  // Without both values no session is made, and setUpForPresentation later shows the "Facebook Not
  // Available" alert.
  if (apiKey_.empty() || apiSecret_.empty()) return;  // off: the set-up says so
  session_ = FBSession::sessionForApplication(apiKey_, apiSecret_, this);
  auto button = std::make_unique<FBLoginButton>(Rect());
  button->setSession(session_);
  // The login item carries the session's login button as its custom view, which
  // setupFacebookLayout later triggers.
  loginButton_ = std::make_shared<platform::BarButtonItem>(std::move(button));
  (void)session_->resume();
}

void ShareViewController::setupFacebookLayout() {
  if (!session_) return;
  // When connected, the message gets focus and Send shows; otherwise the login dialog opens and
  // Send stays hidden until sessionDidLogin.
  if (session_->isConnected()) {
    (void)messageView().becomeFirstResponder();
    showSendButton(true, false);
  } else {
    // Opens the login dialog.
    static_cast<platform::Control*>(loginButton_->customView())
        ->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
    showSendButton(false, false);
  }
}

void ShareViewController::sessionDidLogin(FBSession&, std::uint64_t uid) {
  (void)messageView().becomeFirstResponder();
  showSendButton(true, true);
  sendButton_->setTitle("Post to Facebook");
  // A query still under way from an earlier login is detached and cancelled, so only the newest
  // answer passes requestDidLoad's identity check.
  if (userQuery_) {
    userQuery_->setDelegate(nullptr);
    userQuery_->cancel();
  }
  userQuery_ = FBRequest::requestWithSession(session_, this);
  userQuery_->call(
      "facebook.fql.query",
      {{"query", platform::Value("SELECT first_name FROM user WHERE uid = " + std::to_string(uid))},
       {"name", platform::Value("user_query")}});
}

void ShareViewController::sessionDidLogout(FBSession&) {
  showSendButton(false, true);
}

// An answer is taken only from the current userQuery_ named user_query, as a non-empty array whose
// first row holds a string first_name; anything else leaves the preview hidden.
void ShareViewController::requestDidLoad(FBRequest& request, const platform::Value& result) {
  if (&request != userQuery_.get()) return;
  const auto name = request.params().find("name");
  if (name == request.params().end() || name->second.stringValue() != "user_query") return;
  if (!result.isArray() || result.count() == 0) return;
  const platform::Value& firstName = result[0]["first_name"];
  if (!firstName.isString()) return;
  facebookFirstName_ = firstName.stringValue();
  // The preview takes a 50-point band under the toolbar, the caption moves below it, and the
  // message view moves below the caption and gives up the preview's height; with the 44-point
  // toolbar, the message's top goes from 74 to 124 while its bottom edge stays put.
  platform::View::animate("preview", 0.25, [&] {
    showFacebookPreviewText();
    staticUpdateLabel_->setFrame(Rect(0, toolBar_->frame().height(), view()->frame().width(), 50));
    const Rect preview = staticUpdateLabel_->frame();
    Rect caption = messageTitleLabel_->frame();
    caption.origin.y = preview.maxY();
    messageTitleLabel_->setFrame(caption);
    Rect message = messageView_->frame();
    message.origin.y = caption.maxY();
    message.size.height -= preview.height();
    messageView_->setFrame(message);
  });
}

void ShareViewController::showFacebookPreviewText() {
  // Before the first name arrives, the label keeps whatever text it had.
  if (facebookFirstName_.empty()) return;
  staticUpdateLabel_->setText("  Message Preview:\n  \"" + facebookFirstName_ +
                              " shared this link: " + linkTitle_ + "\"");
}

// One image medium shows the thumbnail and links to url; if the serializer fails, the result is
// "{}".
std::string ShareViewController::attachmentJSON(const std::string& title, const std::string& url,
                                                const std::string& description,
                                                const std::string& thumbnailURL,
                                                bool isBrevoraPublish) {
  platform::Dictionary medium{{"type", platform::Value("image")},
                              {"src", platform::Value(thumbnailURL)},
                              {"href", platform::Value(url)}};
  platform::Dictionary attachment{{"name", platform::Value(title)},
                                  {"href", platform::Value(url)},
                                  {"description", platform::Value(description)},
                                  {"media", platform::Value(platform::Array{std::move(medium)})}};
  if (isBrevoraPublish) {
    platform::Dictionary publisher{{"text", platform::Value(setting(kPublisherNameSetting))},
                                   {"href", platform::Value(setting(kPublisherURLSetting))}};
    attachment["properties"] =
        platform::Value(platform::Dictionary{{"Brought to you by", std::move(publisher)}});
  }
  return codec::JSONSerializer::serializer().serializeDictionary(attachment).value_or("{}");
}

void ShareViewController::postFacebookFeed() {
  (void)messageView().resignFirstResponder();
  auto dialog = std::make_unique<FBStreamDialog>(session_);
  dialog->setDelegate(this);
  // The plist flag decides whether the publisher's "Brought to you by" line is added.
  const bool isBrevoraPublish = core::GlobalVariables::getPlist()["is_brevora_publish"].boolValue();
  dialog->setAttachment(
      attachmentJSON(linkTitle_, linkUrl_, description_, thumbnailURL_, isBrevoraPublish));
  dialog->setMessageInForm(messageView().text());
  // A previous dialog that is still alive is detached before a new one replaces streamDialog_.
  if (streamDialogHandle_ && streamDialogHandle_->isAlive()) streamDialog_->setDelegate(nullptr);
  streamDialog_ = FBDialog::show(std::move(dialog));
  // The handle is cleared even when show returns null, so an old handle never vouches for the new
  // pointer.
  streamDialogHandle_.reset();
  if (streamDialog_) streamDialogHandle_ = streamDialog_->weakHandle();
}

void ShareViewController::dialogDidSucceed(FBDialog&) {
  cancel();
}

// Cancelling and failing both end in a closing alert, so the screen closes once the user dismisses
// it.
void ShareViewController::dialogDidCancel(FBDialog&) {
  (void)messageView().becomeFirstResponder();
  showClosingAlert("Post to Facebook Failed",
                   "An error occured when posting this story to Facebook. Please try again later.");
}

void ShareViewController::dialogDidFailWithError(FBDialog& dialog, const platform::Error&) {
  dialogDidCancel(dialog);
}

}  // namespace social
