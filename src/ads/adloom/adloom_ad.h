// AdLoomAd: one AdLoom ad from request to click.
//
// request() checks that the app can present pages (after 0.01 s, so the owner can finish
// setting the ad up), makes sure the in-app browser's icons are in the image cache,
// builds the query from the app's answers (through the delegate wrapper) and the device,
// asks the ad server, reads the JSON reply into text, images, an action and tracking URLs,
// loads the images, and tells its owner adDidLoad or adDidFailToLoad. click() then posts
// the click (the click data as a JSON object, or a GET without data) and reports the
// click reply; an ad whose reply already said what a click opens opens it at once. Later
// clicks replay the reply, except a search ad's searches, each of which is posted.
//
// A reply with "markup" describes a flex ad (AdLoomFlexAd), which is built at once and
// finishes the request when its assets have loaded or one has failed; a format-2 reply's
// "d" gives the ad its size first.
//
// States: 0 new; 1 request started, view-controller check pending; 2 loading browser
// icons; 3 about to ask the server; 4 asking; 5 loading images; 6 loading a flex ad; 7
// ready (loaded, or click finished); 8 failed; 9 click in flight.
//
// Downloads: the icons, the reply and the images run in the background (each on a thread
// of its own), the click in the foreground; every outcome reaches the ad on the main loop.
// Only http and https URLs are fetched.
//
// Interstitials (format 1) have a time-out: after "AM_INT_TO" seconds (user defaults;
// 5.0 when unset, a reply's "timeout" replaces it) the owner hears adDidFailToLoad while
// the ad keeps loading, so a later adDidLoad may follow.
//
// The last click is remembered in Caches/adloom_sc (the click URL's last path component,
// the click time and, once a landing page closes, the seconds spent there) and sent with
// the next ad request, after which the file is deleted.
//
// Privacy: the request URL carries the hashed device id and the click body the user's
// touches; neither is logged.
//
// Ownership: shared (its owner, a banner's single-ad view and the click animation keep
// it). It holds its flex ad, which owns the banner view it shows. adDelegate() is the owner, not owned: the owner clears it (setAdDelegate(nullptr))
// when it detaches the ad, and the ad tells a detached owner nothing. The owner may drop
// the ad inside any notice. The delegate wrapper is held weakly. Destroying the ad
// cancels its downloads and its time-out.
//
// Thread safety: main thread only. The fields a reader on another thread may look at
// (state, size, next refresh) are guarded by the ad's lock, which is never held while the
// owner is told anything.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/adloom/adloom_delegate_wrapper.h"
#include "ads/adloom/adloom_flex_ad.h"
#include "ads/adloom/adloom_opener.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/ui/image.h"
#include "platform/ui/ui_geometry.h"

namespace ads::adloom {

class AdLoomAd;
class AdLoomURLDownload;

// What the ad's owner (the banner's controller, the interstitial) hears.
class AdLoomAdDelegate {
 public:
  virtual ~AdLoomAdDelegate() = default;
  virtual platform::Size adSize() { return {}; }
  virtual void adDidLoad(AdLoomAd& ad) = 0;
  virtual void adDidFailToLoad(AdLoomAd& ad) = 0;
  // `response` is the click reply's object; nothing when the reply opened the click itself
  // or was no JSON object.
  virtual void clickDidSucceed(AdLoomAd& ad, const std::optional<platform::Dictionary>& response) = 0;
  virtual void clickDidFail(AdLoomAd& ad) = 0;
  // displaySearchWithAd:placeholderText:webpageURL: false: not implemented.
  virtual bool displaySearchWithAd(AdLoomAd& ad, const std::string& placeholderText,
                                   const std::string& webpageURL) {
    (void)ad;
    (void)placeholderText;
    (void)webpageURL;
    return false;
  }
};

class AdLoomAd : public std::enable_shared_from_this<AdLoomAd>, private AdLoomFlexAdDelegate {
 public:
  enum State {
    kStateNew = 0,
    kStateCheckingViewController = 1,
    kStateLoadingIcons = 2,
    kStateIconsLoaded = 3,
    kStateRequesting = 4,
    kStateLoadingImages = 5,
    kStateLoadingFlexAd = 6,
    kStateReady = 7,
    kStateFailed = 8,
    kStateClicking = 9,
  };
  // format: 0 banner of 320 x 48, 1 interstitial, 2 any other size.
  enum Format { kFormatBanner = 0, kFormatInterstitial = 1, kFormatOther = 2 };
  // medium: 0 text with a hosted image, 1 image banner, 2 search, 3 interstitial page,
  // 4 interstitial movie.
  enum Medium {
    kMediumText = 0,
    kMediumImageBanner = 1,
    kMediumSearch = 2,
    kMediumInterstitialPage = 3,
    kMediumInterstitialMovie = 4,
  };

  // The user-defaults key of the interstitial time-out, and its default.
  static constexpr std::string_view kInterstitialTimeoutKey = "AM_INT_TO";
  static constexpr double kDefaultInterstitialTimeout = 5.0;
  // The last-click record's file name in Caches, and the most of it that is read.
  static constexpr std::string_view kLastClickFileName = "adloom_sc";
  static constexpr std::size_t kMaxLastClickFileBytes = 64 * 1024;

  // initWithAdFormat:
  static std::shared_ptr<AdLoomAd> create(int format);
  ~AdLoomAd() override;
  AdLoomAd(const AdLoomAd&) = delete;
  AdLoomAd& operator=(const AdLoomAd&) = delete;

  // Starts the request (once, from state 0).
  void request();
  // What made the request fail, as a person reads it: the download before or after the
  // ad server's reply that failed (the browser's icons, the ad's images), where from and
  // why, or the flex ad's page that failed (also after it was shown: its page was ended);
  // "" when the ad server sent no ad, the request failed otherwise, or has not.
  const std::string& failureReason() const { return failureReason_; }
  // State 7 or 9.
  bool readyForDisplay() const;
  // Timed out while still before the flex-ad stage.
  bool needsToFinishLoading() const;
  void click() { clickWithData(std::nullopt); }
  void clickWithData(const std::optional<platform::Dictionary>& data);
  // Fires the accounting and tracking pixels, once per ad.
  void loadAccountingPixel();
  // Stores the seconds spent on the landing page in the last-click record, when there is
  // one.
  void setEngagementInterval(double seconds);
  // A positive interval different from the current one is kept and stored in defaults.
  void setTimeoutIntervalDefault(double seconds);
  // Reads the stored time-out (5.0, stored, when there is none).
  void initTimeoutInterval();
  void cancelInterstitialTimeout();

  // ---- The wrapper and the owner
  std::weak_ptr<AdLoomDelegateWrapper> delegate() const { return delegate_; }
  // Also hands the wrapper to the opener.
  void setDelegate(std::weak_ptr<AdLoomDelegateWrapper> wrapper);
  AdLoomAdDelegate* adDelegate() const { return adDelegate_; }
  void setAdDelegate(AdLoomAdDelegate* owner) { adDelegate_ = owner; }

  // ---- State (any thread)
  int state() const;
  platform::Size size() const;
  void setSize(platform::Size size);
  double nextRefresh() const;
  void setNextRefresh(double seconds);

  // ---- What the reply said (main thread)
  int format() const { return format_; }
  int medium() const { return medium_; }
  int event() const { return event_; }
  void setEvent(int event) { event_ = event; }
  bool clicked() const { return clicked_; }
  // The click's reply could not be used: the next click asks the server again.
  void forgetClick() {
    clicked_ = false;
    clickData_.reset();
  }
  const std::optional<platform::Dictionary>& clickData() const { return clickData_; }
  bool hasTimedOut() const { return hasTimedOut_; }
  double timeoutInterval() const { return timeoutInterval_; }
  const std::optional<platform::Dictionary>& adData() const { return adData_; }
  const std::optional<std::string>& text() const { return text_; }
  int action() const { return action_; }
  const std::optional<std::string>& actionImageName() const { return actionImageName_; }
  const std::optional<std::string>& jsonpUrl() const { return jsonpUrl_; }
  const std::optional<std::string>& userString() const { return userString_; }
  const std::shared_ptr<const platform::Image>& userImage() const { return userImage_; }
  const std::shared_ptr<const platform::Image>& actionImage() const { return actionImage_; }
  const std::optional<std::string>& suggestionUrl() const { return suggestionUrl_; }
  const std::optional<std::string>& searchPlaceholder() const { return searchPlaceholder_; }
  const std::optional<std::string>& searchHelpURL() const { return searchHelpURL_; }
  const std::optional<std::string>& accountingPixelUrl() const { return accountingPixelUrl_; }
  const std::optional<std::string>& trackingPixelUrl() const { return trackingPixelUrl_; }
  const std::shared_ptr<AdLoomOpener>& opener() const { return opener_; }
  // The banner a reply's markup describes, once built; null otherwise.
  const std::shared_ptr<AdLoomFlexAd>& flexAd() const { return flexAd_; }
  bool openerIsSet() const { return openerIsSet_; }
  std::size_t activeDownloadCount() const { return activeDownloads_.size(); }

  // What reading a reply body leads to.
  enum class ReplyOutcome { Failed, Loaded, LoadImages, BuildFlexAd };
  // Reads an ad server reply into the ad's fields without acting on it (loading the ad
  // reads its reply this way, then fails, succeeds or fetches the images).
  [[nodiscard]] ReplyOutcome readAdReply(std::string_view body);

  // The request's parameters (buildParamsWithLastClickInfo:); counts as a request of the
  // process. `lastClickInfo` reads (and deletes) the last-click record.
  [[nodiscard]] platform::Dictionary buildParamsWithLastClickInfo(bool lastClickInfo);
  // Forgets the process's request count and first-request time (tests).
  static void resetRequestStatsForTesting();

 private:
  explicit AdLoomAd(int format);

  void checkViewController();
  void finishCheckViewController();
  void loadBrowserIcons();
  void browserIconsDidFinishLoading();
  void requestAdFromServer();
  void loadAdWithData(const std::string& body);
  void requestDidSucceed();
  void requestDidFail();
  // AdLoomFlexAdDelegate: the flex ad's outcome is the request's.
  void flexAdDidLoad(AdLoomFlexAd& flexAd) override;
  void flexAdDidFailLoadWithError(AdLoomFlexAd& flexAd,
                                  const std::optional<platform::Error>& error) override;
  void timeoutAd();
  void saveClick();
  void performClickWithData(const std::string& body);
  void clickDidSucceedWithResponse(const std::optional<platform::Dictionary>& response);
  void clickDidFail();

  enum class Mode { Background, Foreground };
  // Starts a download the ad owns. Returns false when the request failed at once (the
  // download could not start): the caller stops.
  bool startDownload(const std::string& url, std::string identifier, Mode mode,
                     std::optional<std::string> postBody = std::nullopt,
                     std::optional<std::string> contentType = std::nullopt);
  void downloadDidSucceed(AdLoomURLDownload& download);
  void downloadDidFail(AdLoomURLDownload& download);
  // Takes the download out of the set; it is destroyed when the result goes.
  std::unique_ptr<AdLoomURLDownload> takeDownload(AdLoomURLDownload& download);
  void cancelDownloads();
  void setState(int state);

  mutable std::mutex mutex_;
  int state_ = kStateNew;                 // guarded by mutex_
  platform::Size size_;                   // guarded by mutex_
  double nextRefresh_ = -1;               // guarded by mutex_

  std::weak_ptr<AdLoomDelegateWrapper> delegate_;
  AdLoomAdDelegate* adDelegate_ = nullptr;
  std::vector<std::unique_ptr<AdLoomURLDownload>> activeDownloads_;
  std::string failureReason_;
  bool clicked_ = false;
  std::optional<platform::Dictionary> clickData_;
  bool accountingPixelLoaded_ = false;
  std::optional<std::string> accountingPixelUrl_;
  std::optional<std::string> trackingPixelUrl_;
  const int format_;
  int medium_ = kMediumText;
  int event_ = 4;
  double timeoutInterval_ = 0;
  bool hasTimedOut_ = false;
  std::optional<platform::Dictionary> adData_;
  std::optional<std::string> text_;
  int action_ = 0;
  std::optional<std::string> actionImageName_;
  std::optional<std::string> jsonpUrl_;
  std::optional<std::string> userString_;
  std::shared_ptr<const platform::Image> userImage_;
  std::shared_ptr<const platform::Image> actionImage_;
  std::optional<std::string> suggestionUrl_;
  std::optional<std::string> searchPlaceholder_;
  std::optional<std::string> searchHelpURL_;
  std::shared_ptr<AdLoomOpener> opener_;
  bool openerIsSet_ = false;
  std::shared_ptr<AdLoomFlexAd> flexAd_;
  std::optional<std::string> imageURL_;  // the image a read reply names
  // The interstitial time-out's own handle, so that cancelling it leaves other calls be.
  platform::WeakFactory timeoutToken_;
};

}  // namespace ads::adloom
