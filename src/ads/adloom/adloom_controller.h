// AdLoomController: what makes an AdLoomView work.
//
// It requests ads (the first at once, later ones at most every 12 seconds unless the
// server set the schedule), shows each loaded ad as the view's subview with tag 1 (an
// outgoing one keeps tag 0 while the "newAdLoomAd" flip runs), refreshes on the
// server's "refreshInterval", stops refreshing while the app is inactive, hides the ad
// while the view is smaller than it, and carries out clicks: the pulse on the banner,
// the click itself, then what the click reply asks for (AdLoomOpener).
//
// Ownership: the view owns the controller; the controller's pointer back to the view is
// plain and cleared by the view (setView(nullptr)) before it goes. The controller owns
// the delegate wrapper and the ads (shared with the single-ad views that show them).
// Refreshes are delayed calls aimed at weakHandle(): cancelRefreshes() cancels every one
// of them, and none runs after the controller is gone.
//
// Re-entrancy: the app's delegate may drop the ad view (and so the controller) inside any
// notice; the controller touches nothing of its own after such a call.
//
// Thread safety: main thread only (ads report there).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/adloom/adloom_ad.h"
#include "ads/adloom/adloom_delegate_wrapper.h"
#include "platform/base/date.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/ui/view.h"

namespace ads::adloom {

class AdLoomSearchViewController;
class AdLoomSingleAdView;
class AdLoomView;

class AdLoomController : public AdLoomAdDelegate {
 public:
  // Requests closer together than this (seconds) are refused, unless the server set the
  // refresh schedule.
  static constexpr double kMinimumRequestSpacing = 12.0;
  // The shortest refresh interval a server's reply may set, in seconds.
  static constexpr double kMinimumRefreshInterval = 5.0;
  // The flip that swaps a refreshed ad in.
  static constexpr std::string_view kNewAdAnimationName = "newAdLoomAd";
  static constexpr double kNewAdAnimationDuration = 0.7;

  // initWithDelegate:view:
  AdLoomController(AdLoomDelegate* delegate, AdLoomView* view);
  ~AdLoomController() override;
  AdLoomController(const AdLoomController&) = delete;
  AdLoomController& operator=(const AdLoomController&) = delete;

  AdLoomView* view() const { return view_; }
  void setView(AdLoomView* view) { view_ = view; }
  const std::shared_ptr<AdLoomDelegateWrapper>& pubDelegate() const { return pubDelegate_; }
  // The ad on screen; while the first request runs, the ad being loaded.
  const std::shared_ptr<AdLoomAd>& currentlyDisplayedAd() const { return currentlyDisplayedAd_; }
  // A refresh in flight.
  const std::shared_ptr<AdLoomAd>& loadingAd() const { return loadingAd_; }
  // What made the last request that failed fail (AdLoomAd::failureReason); "" when none
  // did, or it did not say.
  const std::string& lastFailureReason() const { return lastFailureReason_; }
  bool acceptingRequests() const { return acceptingRequests_; }
  const std::optional<platform::Date>& lastRequestForFreshAd() const {
    return lastRequestForFreshAd_;
  }
  double refreshInterval() const { return refreshInterval_; }
  int format() const { return format_; }
  void setFormat(int format) { format_ = format; }
  // The view's subview with `tag` (1: the ad on screen; 0: one flipping out); null when none.
  platform::View* adSubviewWithTag(int tag) const;

  void startFirstAdRequest();
  // A new ad of the controller's format and the view's size, its request started.
  [[nodiscard]] std::shared_ptr<AdLoomAd> newAdWithInitiatedAdRequest();
  void requestFreshAd();
  void setupRefresh();
  void cancelRefreshes();
  // The ad on screen follows the server's schedule ("refreshInterval" 0 or more); also
  // true when no ad is on screen.
  bool hasServerSuppliedRefreshRate() const;
  void acceptRequests();
  void ignoreRequests();

  void checkNewBounds(platform::Rect rect);
  void centerSubview();
  // The view that shows an ad, and what the ad view is to own of it.
  struct SingleAdView {
    std::unique_ptr<platform::View> owned;  // null when the ad keeps the view
    AdLoomSingleAdView* view = nullptr;
    // Adds the view to `parent` on top (owned by it, or shown there only).
    void addTo(platform::View& parent);
  };
  // The view that shows `ad`, with the ad and this controller: its flex ad's container,
  // which the flex ad keeps; else a new banner framed to the ad view's bounds (a search
  // banner for a search ad).
  [[nodiscard]] SingleAdView newSingleAdViewWithAd(const std::shared_ptr<AdLoomAd>& ad);

  // A single-ad view was clicked: the pulse, then the ad's click (with `data`).
  void click(AdLoomSingleAdView& view) { clickWithData(view, std::nullopt); }
  void clickWithData(AdLoomSingleAdView& view, const std::optional<platform::Dictionary>& data);

  // AdLoomAdDelegate
  platform::Size adSize() override;
  void adDidLoad(AdLoomAd& ad) override;
  void adDidFailToLoad(AdLoomAd& ad) override;
  void clickDidSucceed(AdLoomAd& ad, const std::optional<platform::Dictionary>& response) override;
  void clickDidFail(AdLoomAd& ad) override;
  // Opens a new search page for `ad` over the ad view (the last one is let go).
  bool displaySearchWithAd(AdLoomAd& ad, const std::string& placeholderText,
                           const std::string& webpageURL) override;
  // The latest search page; null before the first search.
  const std::shared_ptr<AdLoomSearchViewController>& searchController() const {
    return searchController_;
  }

  // Expires with the controller; the target of its refreshes.
  platform::WeakHandle weakHandle() const { return weakFactory_.handle(); }

 private:
  void showFirstAd();
  void swapInRefreshedAd();
  void restoreAdAfterClickAnimationIfPossibleForAd(const AdLoomAd& ad);
  // Fills the ad's opener from a click reply and opens it; false when the reply is not of
  // the expected shape.
  [[nodiscard]] bool openClickResponse(AdLoomAd& ad,
                                       const std::optional<platform::Dictionary>& response);
  // Clears the ad's links back to the controller and drops it.
  static void detach(std::shared_ptr<AdLoomAd>& ad);

  AdLoomView* view_;
  std::shared_ptr<AdLoomDelegateWrapper> pubDelegate_;
  std::shared_ptr<AdLoomAd> currentlyDisplayedAd_;
  std::shared_ptr<AdLoomAd> loadingAd_;
  std::string lastFailureReason_;
  std::shared_ptr<AdLoomSearchViewController> searchController_;
  bool acceptingRequests_ = true;
  std::optional<platform::Date> lastRequestForFreshAd_;
  double refreshInterval_ = 0;
  int format_ = AdLoomAd::kFormatBanner;
  platform::NotificationCenter::Observation resignActive_;
  platform::NotificationCenter::Observation becomeActive_;
  platform::WeakFactory weakFactory_;
};

}  // namespace ads::adloom
