/*
 * Runs the story page: it renders one feed entry as HTML in a web view and sends page links to the
 * player, the system, or the shared in-app browser. It also drives an optional previous/next
 * segmented control shared between story pages, and slides the navigation bar away while the page
 * scrolls. viewDidLoad builds the web view, media strip, observers and share state. Each resize()
 * then lays out the frames and reloads the page from the bundle template, and webViewDidFinishLoad
 * restores the scroll position and fills in parts the page script shows. Sharing goes through
 * EntrySharing, with this screen as the action-sheet and mail delegate.
 */
#include "screens/entry_view_controller.h"

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "codec/base64.h"
#include "core/global_variables.h"
#include "core/html_entities.h"
#include "core/network_check.h"
#include "platform/base/atomic_file.h"
#include "platform/base/base_settings.h"
#include "platform/base/bundle.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "screens/color_expanded.h"
#include "screens/configured_color.h"
#include "screens/content_app_delegate.h"
#include "screens/navigation_bar_background.h"
#include "screens/shared_feed.h"
#include "screens/snoop_window.h"
#include "screens/webpage_view_controller.h"

namespace screens {
namespace {

constexpr double kBarAnimationDuration = 0.5;
constexpr float kAdHeight = 49;
constexpr float kMediaStripHeight = 18;
// A button image, a few kilobytes; anything much larger is not put into every page.
constexpr std::size_t kMaxPlayButtonBytes = std::size_t{1} << 20;

std::string html(const std::optional<std::string>& text) {
  return core::stringByEncodingXMLEntities(text.value_or(""));
}

// An integer a page script answered ("" and non-numbers give 0; fractions are cut).
int pageInteger(const std::string& answer) {
  // Base-10 parse of what a page script returned, so "1234.5" gives 1234.
  return static_cast<int>(std::strtol(answer.c_str(), nullptr, 10));
}

}  // namespace

// One flag shared by every story page. It is reset in each viewDidLoad so that the next page's own
// HTML load is let through.
bool EntryViewController::isPageLoaded_ = false;

// Fills "%@" placeholders with `values` in order, and turns "%%" into a single "%". For example,
// "a%@b%%" with {"x"} gives "axb%". A placeholder past the end of `values` becomes nothing, and a
// lone trailing "%" is copied as it stands.
std::string fillTemplate(std::string_view format, const std::vector<std::string>& values) {
  std::string out;
  out.reserve(format.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '@') {
        if (next < values.size()) out += values[next];
        ++next;
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

// Returns the lowercased scheme, or "" when there is no colon or a character before it falls
// outside letters, digits, "+", "-" and ".". For example, "Play:go" gives "play", and "a b:c"
// gives "".
std::string urlScheme(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.';
    if (!ok) return {};
    // Setting bit 0x20 turns an ASCII capital into its lowercase letter.
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  }
  return scheme;
}

bool isOnHost(std::string_view url, std::string_view host) {
  auto parsed = platform::URL::parse(std::string(url));
  if (!parsed || host.empty() || !parsed->isHttp()) return false;
  const std::string& h = parsed->host();
  const std::string wanted = platform::lowercase(host);
  // Matches the host itself or any subdomain of it. With host "apps.test", "x.apps.test" matches,
  // while "badapps.test" does not, because the character before the suffix must be a dot.
  return h == wanted || (h.size() > wanted.size() && h.ends_with(wanted) &&
                         h[h.size() - wanted.size() - 1] == '.');
}

std::string mobilizedURL(std::string_view mobilizer, std::string_view url) {
  // The target is trimmed and percent-unescaped once, so an already escaped link is not escaped
  // twice by the call below.
  std::string target = platform::trimWhitespaceAndNewlines(url);
  if (auto unescaped = platform::replacingPercentEscapes(target))
    target = platform::trimWhitespaceAndNewlines(*unescaped);
  // One query value: "&", "=" and "#" of the target must not become parameters of the
  // service's own address.
  return std::string(mobilizer) +
         "?u=" + platform::addingPercentEscapes(target, platform::kFormUnreservedCharacters) +
         "&btnGo=Go&source=wax&ie=UTF-8&oe=UTF-8";
}

EntryViewController::EntryViewController(std::shared_ptr<core::Feed> feed, int storyIndex,
                                         bool showMediaPlayer)
    : feed_(std::move(feed)), storyIndex_(storyIndex), showPlayer_(showMediaPlayer) {
  // The tab bar is hidden whenever this page is pushed.
  setHidesBottomBarWhenPushed(true);
}

EntryViewController::~EntryViewController() {
  // The web view's delegate is cleared before the page stops, so late callbacks cannot reach a
  // destroyed screen.
  if (webView_) {
    webView_->setDelegate(nullptr);
    webView_->stopLoading();
  }
  sharing_.detach(*this, this, this);
  // The change-page button moves from page to page, so its targets are removed only while this
  // page's own target is on it. Otherwise the next page's target would be removed too.
  if (changePageButton_ && targetsChangePage_) changePageButton_->removeAllTargets();
}

void EntryViewController::loadView() {
  MasterController::loadView();
  // A fixed starting frame; resize() sets the real layout for orientation and ads later.
  view()->setFrame(platform::Rect(0, 0, 320, 368));
}

void EntryViewController::viewDidLoad() {
  MasterController::viewDidLoad();
  // The bar's resting y is recorded here, and moveNavigationBar returns the bar to it when showing
  // it.
  barRestingY_ = ContentAppDelegate::navigationBarY();
  isPageLoaded_ = false;

  // An index with no entry leaves entry_ as it was, and every later use checks entry_ first.
  if (auto shown = feedEntryAt(feed_, storyIndex_)) entry_ = std::move(shown);
  const platform::Value plist = core::GlobalVariables::getPlist();
  const bool hasLinks = entry_ && !entry_->links.empty();
  // The weblink entry and share flags are set only when the plist has a "configuration"
  // dictionary; otherwise they keep their defaults.
  if (plist["configuration"].isDictionary()) {
    shareWeblink_ = hasLinks;
    shareFlags_ = ShareFlags::fromConfiguration();
  }

  auto web = std::make_unique<platform::WebView>(platform::Rect(0, 0, 320, 460));
  web->setDelegate(this);
  web->setScalesPageToFit(true);
  web->setDataDetectorTypes(platform::kDataDetectorTypeLink);
  webView_ = view()->addSubview(std::move(web));

  if (hasLinks && !plist["hide_weblink_button"].boolValue()) {
    auto action = std::make_shared<platform::BarButtonItem>(
        platform::BarButtonItem::SystemItem::Action,
        // The item lives in this screen's navigation item, so it never outlives the screen.
        [this](platform::BarButtonItem&) { actionButtonTapped(); });
    // The action button is shown only when the first link has a non-empty href, since every share
    // choice uses that link.
    if (!entry_->links.front().href.value_or("").empty())
      navigationItem().setRightBarButtonItem(std::move(action));
    if (auto* nav = navigationController())
      resetBackground(nav->navigationBar(), kNavigationBarBackgroundTag);
  }

  if (auto* window =
          dynamic_cast<SnoopWindow*>(platform::Application::sharedApplication().keyWindow()))
    window->setWebView(webView_);
  // Holding both observer tokens ties the observations to this screen's lifetime, so the
  // callbacks' `this` stays valid.
  auto& center = platform::NotificationCenter::defaultCenter();
  // Member observations: they end with this screen.
  singleTap_ = center.addObserver(std::string(kSingleTapNotification), nullptr,
                                  [this](const platform::Notification&) { tapWebView(); });
  autoHide_ = center.addObserver(std::string(kAutoHideNavBarNotification), nullptr,
                                 [this](const platform::Notification&) { autoHideNavBar(); });

  // The media strip starts hidden and is handed to the audio player as its view. resize() keeps it
  // along the bottom of the web view.
  auto strip = std::make_unique<platform::View>();
  strip->setAutoresizingMask(platform::kAutoresizingFlexibleWidth);
  strip->setHidden(true);
  mediaPlayerContainer_ = view()->addSubview(std::move(strip));
  setAudioView(mediaPlayerContainer_);

  // fromRootView_ marks the first resize(), which must not schedule a scroll restore.
  scrollPosition_ = 0;
  navBarFrameIsHidden_ = false;
  didEndDrag_ = false;
  fromRootView_ = true;
  beforeAdLoaded_ = true;
}

void EntryViewController::viewWillAppear(bool animated) {
  MasterController::viewWillAppear(animated);
  const platform::Value plist = core::GlobalVariables::getPlist();
  if (entry_ && entry_->title && plist["display_details_title"].boolValue())
    setTitle(*entry_->title);
  resize();
  auto* nav = navigationController();
  if (nav) {
    removeBackgroundWithTag(nav->navigationBar(), kNavigationBarBackgroundTag);
    nav->navigationBar().setTranslucent(true);
    nav->setNavigationBarHidden(false);
  }
  navBarFrameIsHidden_ = false;
  tapped_ = false;
  if (changePageButton_) {
    // The shared button is moved onto this screen's navigation bar if it sits elsewhere.
    if (nav && changePageButton_->superview() != &nav->navigationBar())
      nav->navigationBar().addSubview(*changePageButton_);
    changePageButton_->setHidden(false);
    // Removed again before this screen disappears or goes.
    changePageButton_->addTarget([this](platform::Control&) { changePage(); },
                                 platform::kControlEventValueChanged);
    targetsChangePage_ = true;
    // "Previous" is disabled only on story 0. "Next" is enabled only when another story follows:
    // with 5 entries, story 4 gets no "next".
    const std::size_t count = feedEntryCount(feed_);
    changePageButton_->setEnabledForSegment(storyIndex_ != 0, 0);
    changePageButton_->setEnabledForSegment(
        storyIndex_ >= 0 && static_cast<std::size_t>(storyIndex_) + 1 < count, 1);
  }
}

void EntryViewController::viewDidAppear(bool animated) {
  MasterController::viewDidAppear(animated);
  // An ad controller is made on each appearance and dropped again in viewDidDisappear.
  if (AdsViewController::isConfigured())
    adsView_ = std::make_unique<AdsViewController>("Detail_View", this);
}

void EntryViewController::viewWillDisappear(bool animated) {
  if (changePageButton_) {
    // All targets are removed, and the flag records that this page no longer has one, which the
    // destructor relies on.
    changePageButton_->removeAllTargets();
    targetsChangePage_ = false;
    changePageButton_->setHidden(true);
  }
  MasterController::viewWillDisappear(animated);
  if (webView_) webView_->stopLoading();
}

void EntryViewController::viewDidDisappear(bool animated) {
  MasterController::viewDidDisappear(animated);
  if (AdsViewController::isConfigured() && adsView_) {
    (void)adsView_->view()->removeFromSuperview();
    adsView_.reset();
  }
}

void EntryViewController::willAnimateRotationToInterfaceOrientation(int orientation,
                                                                    double duration) {
  MasterController::willAnimateRotationToInterfaceOrientation(orientation, duration);
  // A hidden bar is placed back above the screen at minus its own height, so rotation does not
  // bring it back.
  if (navBarFrameIsHidden_) {
    if (auto* nav = navigationController()) {
      const platform::Rect frame = nav->navigationBar().frame();
      nav->setNavigationBarFrameOnScreen(
          platform::Rect(0, -frame.height(), frame.width(), frame.height()));
    }
  }
  resize();
}

// ---- layout and page ----

void EntryViewController::resize() {
  (void)view();
  const float viewWidth = view()->frame().width();
  platform::Rect webFrame;
  platform::Rect controlFrame;
  if (platform::isLandscapeOrientation(interfaceOrientation())) {
    webFrame = platform::Rect(0, 0, 480, 300);
    controlFrame = platform::Rect(190, 2, 100, 28);
  } else {
    const bool adShown = AdsViewController::isConfigured() && adsView_ && adsView_->adLoaded();
    // In portrait with a loaded ad, the page loses the ad's 49 points: 460 − 49 = 411.
    webFrame = platform::Rect(0, 0, 320, adShown ? 411 : 460);
    controlFrame = platform::Rect(110, 7, 100, 30);
  }
  platform::Rect adFrame(0, webFrame.height(), viewWidth, kAdHeight);
  // The page reaches up under its translucent bar on the phone; its navigation controller
  // gives it the room below the bar.
  if (auto* nav = navigationController()) {
    webFrame = nav->frameFromUnderBar(webFrame);
    adFrame = nav->frameFromUnderBar(adFrame);
  }
  webView_->setFrame(webFrame);
  if (adsView_) adsView_->view()->setFrame(adFrame);
  if (changePageButton_) changePageButton_->setFrame(controlFrame);
  // The 18-point strip sits on the web view's bottom edge; with a 460-point page it starts at y =
  // 442.
  mediaPlayerContainer_->setFrame(
      platform::Rect(0, webFrame.height() - kMediaStripHeight, viewWidth, kMediaStripHeight));
  // Once the first ad has arrived, the ad view is added to this view on every resize.
  if (!beforeAdLoaded_ && adsView_) view()->addSubview(*adsView_->view());

  tapped_ = false;
  TESSIVANE_DLOG("resizing webpage with " + std::to_string(scrollPosition_));
  // Every layout reloads the whole page, which puts the scroll position back at the top.
  resizeWebpage();
  // The page is loaded again: its old scroll position comes back once it has finished.
  if (!fromRootView_) pendingScroll_ = scrollPosition_;
  fromRootView_ = false;
}

std::string EntryViewController::pageHTML() {
  std::optional<std::filesystem::path> path =
      platform::Bundle::main().pathForResource("entry_view_header", "html");
  std::optional<std::string> format = path ? platform::readWholeFile(*path) : std::nullopt;
  // A missing template yields an empty page rather than a failure.
  if (!format) {
    platform::log("the story page template entry_view_header.html is missing from the bundle");
    return {};
  }
  const platform::Value plist = core::GlobalVariables::getPlist();
  const platform::Value& configuration = plist["configuration"];
  const std::string titleColor =
      color_expanded::hexStringFromColor(configuredColor(configuration, "row_title_"));
  // The module's own snippets are configuration, HTML by design.
  const platform::Value module = selectedModule();
  const platform::Value& fields = module["fields"];
  // The selected module's JavaScript and CSS snippets are joined and go into the page unescaped.
  std::string snippets = fields["js_snippet"].stringValue() + fields["css_snippet"].stringValue();
  // The play button goes into the page itself: the engine refuses "file:" images to a page
  // whose base is about:blank or the feed's site, and a "file:" base would give the feed's
  // own markup and scripts the reach of a local page.
  std::string playButton;
  if (auto image = platform::Bundle::main().pathForResource("play-button", "jpg")) {
    // The image is read with a cap of kMaxPlayButtonBytes; when the read gives nothing, the
    // placeholder stays empty.
    if (auto bytes = platform::readWholeFile(*image, nullptr, kMaxPlayButtonBytes)) {
      playButton = "data:image/jpeg;base64," + codec::base64Encoding(platform::bytesOf(*bytes), 0);
    }
  }

  const core::Entry none;
  const core::Entry& e = entry_ ? *entry_ : none;
  // The eight values match the template's "%@" placeholders in order. The entry as JavaScript, the
  // colour and the snippets go in raw, and title, author, date and image are escaped. The display
  // content goes in raw as the story's HTML.
  return fillTemplate(
      *format, {e.toJavascript(), titleColor, std::move(snippets), html(e.title), html(e.author),
                html(e.updated), core::stringByEncodingXMLEntities(playButton),
                e.getDisplayContent().value_or("")});
}

void EntryViewController::resizeWebpage() {
  if (!webView_) return;
  std::string baseURL;
  // The feed's host becomes the base URL only for entries marked useHost, read under the feed's
  // mutex. Other pages load with an empty base.
  if (feed_ && entry_ && entry_->useHost) {
    std::lock_guard lock(feed_->mutex());
    baseURL = feed_->host.value_or("");
  }
  webView_->loadHTMLString(pageHTML(), baseURL);
}

platform::Value EntryViewController::selectedModule() {
  // The selected tab's tag is its module's number, wherever the user moved the tab; its
  // position names another module once the tabs are reordered.
  int index = 0;
  if (platform::TabBarController* tabs = tabBarController()) {
    platform::ViewController* tab = tabs->selectedViewController();
    // A tab bar with no selected tab gives an empty module. With no tab bar at all, module 0 is
    // used.
    if (!tab) return {};
    index = tab->tabBarItem().tag();
  }
  const platform::Value plist = core::GlobalVariables::getPlist();
  // A tag outside the module list names no module.
  if (index < 0 || static_cast<std::size_t>(index) >= plist["modules"].count()) return {};
  return plist["modules"][index];
}

// ---- web view ----

bool EntryViewController::shouldStartLoadWithRequest(platform::WebView&,
                                                     const platform::URLRequest& request,
                                                     platform::WebViewNavigationType type) {
  // The first request is this page's own HTML load. It turns the network indicator on, and
  // webViewDidFinishLoad turns it off.
  if (!isPageLoaded_) {
    platform::Application::sharedApplication().setNetworkActivityIndicatorVisible(true);
    isPageLoaded_ = true;
    return true;
  }
  // Only link taps are redirected; loads the page makes itself go ahead.
  if (type != platform::WebViewNavigationType::LinkClicked) return true;
  const std::string& url = request.url();
  const std::string scheme = urlScheme(url);
  if (scheme == "play") {
    TESSIVANE_DLOG("here!");
    playMedia();
  } else if (scheme == "browser") {
    (void)platform::Application::sharedApplication().openURL("http" + url.substr(scheme.size()));
  } else if (scheme == "mailto" || scheme == "tel") {
    // Mail and calls are the system's to handle; the in-app browser would show a blank page.
    (void)platform::Application::sharedApplication().openURL(url);
  } else {
    gotoWebpageView(url);
  }
  // Every link tap is handled above, so the web view itself never follows it.
  return false;
}

void EntryViewController::playMedia() {
  std::optional<core::Link> media = entry_ ? entry_->getMediaLink() : std::nullopt;
  if (!media) return;
  if (media->isAudio())
    playAudioWithLink(*media);
  else
    playVideoWithLink(*media);
}

void EntryViewController::webViewDidFinishLoad(platform::WebView& webView) {
  platform::Application::sharedApplication().setNetworkActivityIndicatorVisible(false);
  if (!entry_) return;
  // The page's play button container is shown only when the entry has a media link.
  if (entry_->getMediaLink())
    webView.evaluateJavaScript(
        "document.getElementById('play-button-container').style.display='block';");
  const std::string type = entry_->type.value_or("");
  if (type == "twitterSearch" || (type == "twitterUserTimeline" && entry_->thumbnailImage)) {
    TESSIVANE_DLOG("adding thumbnail for twitter");
    // The thumbnail URL is quoted as a JavaScript string literal, so its characters cannot end the
    // script's string.
    std::string script = "document.getElementById('brevora-thumbnail-image').src=" +
                         platform::javascriptStringLiteral(entry_->thumbnail.value_or("")) + ";";
    TESSIVANE_DLOG("js " + script);
    webView.evaluateJavaScript(script);
  }
  // The restore happens once, after the reload that resize() started.
  if (pendingScroll_) {
    webView.evaluateJavaScript("window.scrollTo(0," + std::to_string(*pendingScroll_) + ")");
    pendingScroll_.reset();
  }
}

// ---- actions ----

void EntryViewController::changePage() {
  if (!changePageButton_ || !feed_) return;
  const int segment = changePageButton_->selectedSegmentIndex();
  int index;
  // A segment counts only while it is enabled, and the index is checked against the feed again
  // below.
  if (segment == 0 && changePageButton_->isEnabledForSegmentAtIndex(0))
    index = storyIndex_ - 1;
  else if (segment == 1 && changePageButton_->isEnabledForSegmentAtIndex(1))
    index = storyIndex_ + 1;
  else
    return;
  if (index < 0 || static_cast<std::size_t>(index) >= feedEntryCount(feed_)) return;
  platform::NavigationController* nav = navigationController();
  if (!nav) return;
  auto page = std::make_shared<EntryViewController>(feed_, index, showPlayer_);
  // The new page takes over the same button, which its viewWillAppear then targets.
  page->setChangePageButton(changePageButton_);
  // This page is replaced instead of stacked, so the navigation stack stays at one story page.
  std::shared_ptr<platform::ViewController> self = nav->popViewControllerAnimated(false);
  nav->pushViewController(std::move(page), false);
  // This page is still running: it goes at the end of the run loop's turn.
  platform::RunLoop::main().releaseLater(std::move(self));
}

void EntryViewController::actionButtonTapped() {
  // Whether the entry is saved decides between the add and remove favourites titles.
  sharing_.showSheet(view(), this,
                     shareSheetTitles(shareWeblink_, shareFlags_, entry_ && entry_->isSaved));
}

void EntryViewController::clickedButtonAtIndex(platform::ActionSheet& sheet, int buttonIndex) {
  if (!entry_ || entry_->links.empty()) return;
  // The choice is matched by its title and not its position, because which entries the sheet holds
  // depends on the configuration.
  if (buttonIndex < 0 || buttonIndex >= sheet.numberOfButtons()) return;
  const std::string& choice = sheet.buttonTitles()[static_cast<std::size_t>(buttonIndex)];
  const std::string title = entry_->title.value_or("");
  const std::string link = entry_->links.front().href.value_or("");
  if (choice == kViewInBrowserTitle) {
    webLinkPressed();
  } else if (choice == kShareOnTwitterTitle) {
    (void)sharing_.shareOnTwitter(*this, title, link);
  } else if (choice == kShareOnFacebookTitle) {
    (void)sharing_.shareOnFacebook(*this, title, link, entry_->thumbnail.value_or(""),
                                   entry_->formattedDescription.value_or(""));
  } else if (choice == kSendInEmailTitle) {
    (void)EntrySharing::sendInEmail(*this, this, title, link);
  }
  // The favourites entries change nothing here.
}

void EntryViewController::webLinkPressed() {
  // Without internet, or without a link, nothing is opened.
  if (!core::NetworkCheck::hasInternet() || !entry_ || entry_->links.empty()) return;
  gotoWebpageView(entry_->links.front().href.value_or(""));
}

void EntryViewController::gotoWebpageView(const std::string& url) {
  ContentAppDelegate* app = ContentAppDelegate::current();
  // One browser screen from the app delegate is shared. It gets this page's feed, story and URL
  // before each push.
  std::shared_ptr<WebpageViewController> browser = app ? app->webpageController() : nullptr;
  if (!browser) return;
  browser->setFeed(feed_);
  browser->setStoryIndex(storyIndex_);
  browser->setEntryURL(url);
  // Links on the configured app store host open in the system instead of the in-app browser.
  if (isOnHost(url, platform::Settings::shared().get(platform::kAppStoreHostSetting))) {
    (void)platform::Application::sharedApplication().openURL(browser->entryURL());
    return;
  }
  // The selected module can ask for the link to go through the mobilizer service's page, built by
  // mobilizedURL().
  if (selectedModule()["fields"]["use_google_mobilizer"].boolValue()) {
    browser->setEntryURL(mobilizedURL(platform::Settings::shared().get(kMobilizerURLSetting), url));
  }
  browser->setParentController("desc");
  if (entry_ && entry_->title &&
      core::GlobalVariables::getPlist()["display_details_title"].boolValue())
    browser->setTitle(*entry_->title);
  platform::NavigationController* nav = navigationController();
  if (!nav) return;
  nav->setNavigationBarHidden(false);
  // The bar is brought back to its resting place before the push, so the browser does not start
  // with it hidden.
  moveNavigationBar(false, true);
  navBarFrameIsHidden_ = false;
  nav->pushViewController(browser, true);
  browser->showWebPageView();
}

void EntryViewController::mailComposeControllerDidFinish(platform::MailComposeViewController&,
                                                         platform::MailComposeResult,
                                                         const platform::Error*) {
  dismissModalViewControllerAnimated(true);
}

// ---- navigation bar ----

void EntryViewController::moveNavigationBar(bool up, bool sizeFromBounds) {
  platform::NavigationController* nav = navigationController();
  if (!nav) return;
  platform::NavigationBar& bar = nav->navigationBar();
  const platform::Rect size = sizeFromBounds ? bar.bounds() : bar.frame();
  // Hiding moves the bar up by its own height, and showing puts it back at the y recorded in
  // viewDidLoad.
  const float y = up ? -size.height() : barRestingY_;
  // The animation applies its changes at once, while the controller is known to exist.
  platform::View::animate(up ? "hideNavigationBar" : "showNavigationBar", kBarAnimationDuration,
                          [nav, y, size] {
                            nav->setNavigationBarFrameOnScreen(
                                platform::Rect(0, y, size.width(), size.height()));
                          });
}

void EntryViewController::tapWebView() {
  if (navBarFrameIsHidden_) {
    navBarFrameIsHidden_ = false;
    // tapped_ keeps autoHideNavBar from hiding a bar the person has just brought back by tapping.
    tapped_ = true;
    moveNavigationBar(false, true);
  } else {
    navBarFrameIsHidden_ = true;
    moveNavigationBar(true, true);
  }
}

void EntryViewController::autoHideNavBar() {
  if (!webView_) return;
  const int pageHeight =
      pageInteger(webView_->stringByEvaluatingJavaScriptFromString("document.body.offsetHeight"));
  scrollPosition_ =
      pageInteger(webView_->stringByEvaluatingJavaScriptFromString("window.pageYOffset"));
  const int webHeight = static_cast<int>(webView_->frame().height());
  // At the top (offset under 1) or the bottom, the bar is shown again. For example, with a
  // 2000-point page and a 460-point view the bottom case begins past offset 1539.
  if (scrollPosition_ < 1 || scrollPosition_ > pageHeight - webHeight - 1) {
    platform::log("Tapped");
    tapped_ = false;
    navBarFrameIsHidden_ = false;
    moveNavigationBar(false, false);
  } else if (!tapped_) {
    navBarFrameIsHidden_ = true;
    didEndDrag_ = true;
    moveNavigationBar(true, false);
  }
}

// ---- ad slot ----

void EntryViewController::adReceivedCallback() {
  // Clearing beforeAdLoaded_ makes resize() add the ad view and, with an ad loaded, shrink the
  // page to 411 points.
  beforeAdLoaded_ = false;
  resize();
}

void EntryViewController::adRequestSucceeded() {
  platform::log("Marquee ad request succeeded");
  beforeAdLoaded_ = false;
  resize();
}

void EntryViewController::adRequestFailed() {
  platform::log("Marquee ad request failed");
}

void EntryViewController::adWasTapped() {
  platform::log("marquee ad was tapped");
}

void EntryViewController::adWillOpenApp() {
  platform::log("marquee will open app");
}

std::string EntryViewController::publisherId() {
  // The ad tag comes from the plist's "ads" section; without one it is the empty value's string.
  return core::GlobalVariables::getPlist()["ads"]["ad_tag"].stringValue();
}

}  // namespace screens
