// AdLoomOpener: carries out what a clicked AdLoom ad asks for.
//
// An opener is built from a description (the "o" dictionary of an ad reply, an
// interstitial reply, the JSON an ad page sends) or filled by its owner from a click
// reply. open() first fires the ad's accounting and outside tracking URLs, then acts on
// its action: a phone call (through AdLoomClickToCallAlert), a launch of another app or
// of the app store (through Application::openURL, with its scheme list), a page (the
// in-app browser, a full-screen page, a canvas, the video player), or nothing for a
// contact. A movie first downloads the pictures its description names ("$"), keeping
// those marked "c" in the image cache, then plays with them.
//
// Launches wait for the pings: a launch is kept process-wide until no opener download is
// in flight, so an accounting ping started just before reaches the server before the app
// is left. A store link outside the app store's own hosts (an affiliate redirector) is
// first followed to learn where it leads, and the app store is launched there.
//
// Only http and https URLs are fetched (AdLoomURLDownload refuses the rest); a launch of a
// URL Application::openURL does not hand on counts as not opened, and the next URL is
// tried.
//
// Ownership: shared. Whoever keeps the opener (an ad, a button, a page) holds it; while
// it has downloads it also keeps itself alive, so fireAccountingURL() needs no owner. The
// publisher's delegate wrapper is held weakly.
//
// Thread safety: main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/adloom/adloom_analytics_data.h"
#include "ads/adloom/adloom_delegate_wrapper.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/net/url.h"
#include "platform/net/url_request.h"
#include "platform/ui/image.h"
#include "platform/ui/ui_geometry.h"

namespace ads::adloom {

class AdLoomInterstitialAdInternal;
class AdLoomModalViewController;
class AdLoomURLDownload;
class AdLoomVideoViewController;
class AdLoomView;
class AdLoomWebViewController;

class AdLoomOpener : public std::enable_shared_from_this<AdLoomOpener> {
 public:
  // The click actions, numbered as ad replies and pages name them.
  enum Action {
    kActionUnknown = 0,
    kActionURL = 1,
    kActionScreen = 2,
    kActionCanvas = 3,
    kActionCall = 4,
    kActionContact = 5,
    kActionApp = 6,
    kActionITunes = 7,
    kActionNone = 8,
    kActionMap = 9,
    kActionVideo = 10,
    kActionMovie = 11,
    kActionAudio = 12,
  };

  // An empty opener: animation 2, orientations 2, movie controls 2, scaling mode 1.
  static std::shared_ptr<AdLoomOpener> create();
  // initWithDictionary:publisherDelegate: null when the description is not usable.
  static std::shared_ptr<AdLoomOpener> createWithDictionary(
      const platform::Dictionary& description, std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate);
  // initWithJSON:publisherDelegate: the same for a JSON object's text.
  static std::shared_ptr<AdLoomOpener> createWithJSON(
      std::string_view json, std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate);

  ~AdLoomOpener();
  AdLoomOpener(const AdLoomOpener&) = delete;
  AdLoomOpener& operator=(const AdLoomOpener&) = delete;

  // Reads a description: false (the opener unchanged apart from the description and the
  // wrapper) unless it has a known action ("a") and a URL ("u" or "ua").
  [[nodiscard]] bool populateWithDictionary(const platform::Dictionary& description,
                                            std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate);
  [[nodiscard]] bool populateWithJSON(std::string_view json,
                                      std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate);

  // The number of an action's name; 0 for anything unknown.
  [[nodiscard]] static int actionFromString(std::string_view action);
  // Whether the URL leads to the app store: one of its hosts, the redirector's host, or
  // the "itms" scheme.
  [[nodiscard]] static bool isITunesURL(const platform::URL& url);
  // Whether the URL's host is not one of the app store's own (so it may redirect there).
  [[nodiscard]] static bool iTunesURLMightHaveRedirects(const platform::URL& url);
  // Fetches `url` once (a POST of `postBody` when given), with no cache, and ignores the
  // reply. Nothing for an empty URL.
  static void fireAccountingURL(const std::optional<std::string>& url,
                                std::optional<std::string> postBody = std::nullopt,
                                std::optional<std::string> contentType = std::nullopt);

  // Fires the accounting and tracking URLs (once), then acts. Nothing without a URL.
  void open();
  // launchNewApplication:delegate: launches `url` (through the store when it is a store
  // link) for `publisherDelegate`'s app.
  void launchNewApplication(const platform::URL& url,
                            std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate);
  // displayMovie:delegate: plays the movie at `url` (landscape, the player's own controls)
  // for `publisherDelegate`'s app.
  void displayMovie(const platform::URL& url, std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate);
  // displayBrowser:delegate: opens `url` in the in-app browser for `publisherDelegate`'s app.
  void displayBrowser(const platform::URL& url,
                      std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate);

  // ---- Pages
  // The in-app browser on the first URL.
  void displayBrowser();
  // The full-screen page on the first URL (made now unless made already).
  void displayFullScreenBrowser();
  // Makes the full-screen page and starts its load.
  void createFullScreenBrowser();
  // The canvas for the first URL and the title.
  void displayCanvas();
  // Downloads the movie's pictures, then plays it (at once when none needs downloading).
  void loadVideoPlayer();
  // Plays the first URL's movie in the video player, with the description's options and
  // the pictures downloaded; an interstitial's player is kept until it is shown.
  void displayVideoPlayer();
  // The pictures a movie's description names, by name.
  const std::map<std::string, std::shared_ptr<const platform::Image>>& assets() const {
    return assets_;
  }

  // ---- Interstitials
  // Prepares the interstitial's page (a web page) or movie; the interstitial hears when it
  // is ready.
  void setInterstitialAd(const std::shared_ptr<AdLoomInterstitialAdInternal>& interstitial);
  // The prepared page takes the screen for `publisherDelegate`'s app.
  void displayInterstitial(std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate);
  const std::shared_ptr<AdLoomModalViewController>& interstitialViewController() const {
    return interstitialViewController_;
  }
  // Whether the opener is downloading a movie's pictures.
  bool isLoadingAssets() const { return loadingAssets_; }
  // The pages this opener opened. Each keeps itself alive while it is up; a closed page
  // goes (the full-screen page stays, to be shown again).
  const std::vector<std::weak_ptr<AdLoomModalViewController>>& controllers() const {
    return controllers_;
  }
  const std::shared_ptr<AdLoomWebViewController>& webViewController() const {
    return webViewController_;
  }

  int action() const { return action_; }
  void setAction(int action) { action_ = action; }
  const std::vector<platform::URL>& urlArray() const { return urlArray_; }
  // setURL: the opener's only URL; nothing clears them.
  void setURL(const std::optional<platform::URL>& url);
  std::optional<platform::URL> getFirstUrl() const;
  const platform::Dictionary& openParameters() const { return openParameters_; }
  std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate() const { return publisherDelegate_; }
  // Also the pages' wrapper; an empty one leaves the pages up the one they were shown with.
  void setPublisherDelegate(std::weak_ptr<AdLoomDelegateWrapper> wrapper);
  int animation() const { return animation_; }
  // setOpenAnimation:fromAd: how its pages come on, and the banner they come from (none
  // for pages opened from pages and for interstitials).
  void setOpenAnimation(int animation, AdLoomView* fromAd = nullptr);
  // The banner pages come from, while it exists.
  AdLoomView* animationFromAdView() const;

  const std::optional<std::string>& accountingURL() const { return accountingURL_; }
  void setAccountingURL(std::optional<std::string> url) { accountingURL_ = std::move(url); }
  const std::optional<std::string>& accountingURLPostBody() const { return accountingURLPostBody_; }
  void setAccountingURLPostBody(std::optional<std::string> body) {
    accountingURLPostBody_ = std::move(body);
  }
  const std::optional<std::string>& thirdPartyTrackingURL() const { return thirdPartyTrackingURL_; }
  void setThirdPartyTrackingURL(std::optional<std::string> url) {
    thirdPartyTrackingURL_ = std::move(url);
  }
  const std::optional<std::string>& acquisitionURL() const { return acquisitionURL_; }
  void setAcquisitionURL(std::optional<std::string> url) { acquisitionURL_ = std::move(url); }
  const platform::Value& contactInfo() const { return contactInfo_; }
  void setContactInfo(platform::Value contact) { contactInfo_ = std::move(contact); }
  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
  const std::shared_ptr<AdLoomAnalyticsData>& analytics() const { return analytics_; }

  int allowedOrientations() const { return allowedOrientations_; }
  bool prompt() const { return prompt_; }
  bool transparentBackground() const { return transparentBackground_; }
  int movieControls() const { return movieControls_; }
  int movieScalingMode() const { return movieScalingMode_; }
  int modalPresentationStyle() const { return modalPresentationStyle_; }
  platform::Size formSheetModalSize() const { return formSheetModalSize_; }
  platform::Size contentSize() const { return contentSize_; }
  platform::Point closeButtonOrigin() const { return closeButtonOrigin_; }

  // "<AdLoomOpener: action=%i (%@) url=%@ openParameters=%@>".
  std::string description() const;

  // Opener downloads in flight in the process; a launch waits until there are none.
  static int downloadsInFlight();
  // Forgets a pending launch (tests start each case as a new process would).
  static void resetForTesting();

 private:
  AdLoomOpener() = default;

  void addDownload(const std::string& url, std::string identifier,
                   std::optional<std::string> postBody, std::optional<std::string> contentType,
                   platform::Dictionary userInfo, platform::URLRequest::CachePolicy cachePolicy);
  void downloadDidEnd(AdLoomURLDownload& download);
  // addImageDownload:withIdentifier:cacheResult:makeImageStretchable:
  void addImageDownload(const std::string& url, const std::string& identifier, bool cacheResult,
                        bool makeImageStretchable);
  void assetDownloadDidEnd(AdLoomURLDownload& download);
  // The picture with caps of half its size less one point, as whole points.
  static std::shared_ptr<const platform::Image> stretchable(const platform::Image& image);
  void launchStoreOrApplication();
  void launchStore();
  void launchApplication();
  static void openNewApplicationIfSupposedTo();
  void callWithBestGuessForWhetherToPrompt();
  // Gives a new page the opener's orientations, analytics and wrapper.
  void preparePage(AdLoomModalViewController& page) const;
  // Adds `page` to controllers() once, forgetting the pages that went.
  void joinControllers(const std::shared_ptr<AdLoomModalViewController>& page);
  void call();

  std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate_;
  std::vector<std::unique_ptr<AdLoomURLDownload>> activeDownloads_;
  bool loadingAssets_ = false;
  bool queuingAssets_ = false;
  std::map<std::string, std::shared_ptr<const platform::Image>> assets_;
  // Keeps the opener alive while it has downloads.
  std::shared_ptr<AdLoomOpener> selfWhileLoading_;
  platform::Dictionary openParameters_;
  int action_ = kActionUnknown;
  std::vector<platform::URL> urlArray_;
  int animation_ = 2;
  AdLoomView* animationFromAdView_ = nullptr;
  platform::WeakHandle animationFromAdViewAlive_;
  std::optional<std::string> accountingURL_;
  std::optional<std::string> accountingURLPostBody_;
  std::optional<std::string> thirdPartyTrackingURL_;
  std::shared_ptr<AdLoomAnalyticsData> analytics_;
  int allowedOrientations_ = 2;
  bool prompt_ = false;
  std::optional<std::string> acquisitionURL_;
  platform::Value contactInfo_;
  std::optional<std::string> title_;
  bool transparentBackground_ = false;
  int movieControls_ = 2;
  int movieScalingMode_ = 1;
  int modalPresentationStyle_ = 0;
  platform::Size formSheetModalSize_;
  platform::Size contentSize_;
  platform::Point closeButtonOrigin_;
  std::shared_ptr<AdLoomWebViewController> webViewController_;
  // Weak: the interstitial owns the ad that owns this opener.
  std::weak_ptr<AdLoomInterstitialAdInternal> interstitialAd_;
  std::shared_ptr<AdLoomModalViewController> interstitialViewController_;
  std::vector<std::weak_ptr<AdLoomModalViewController>> controllers_;
};

}  // namespace ads::adloom
