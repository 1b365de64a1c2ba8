// AdLoomFlexAd: a banner that the ad server describes entirely, as markup.
//
// The markup (the reply's "markup" dictionary) lists the assets ("$": name -> {"u": URL}),
// the touchable area ("ta"), the views ("v") with their animations, the time touches are
// ignored after the first render ("itid") and whether the animations start in one
// transaction ("ucat"). The flex ad builds the views at once into one
// AdLoomFlexAdContainerView, then waits until every view that loads something (pictures,
// pages, movies) has reported, and tells its delegate flexAdDidLoad, or
// flexAdDidFailLoadWithError at the first asset that fails. Values that do not read take
// their defaults and views or animations that break the rules are left out: only an asset
// table of the wrong shape fails the build (kAdLoomFlexAdErrorDomain, code -1). Web views
// past kAdLoomFlexAdMaxWebViews are left out too. Without
// anything to wait for, the ad is ready after 0.1 s.
//
// One outcome: once the delegate has heard either, later reports change nothing, but for
// a page of the ad that fails after the ad loaded (its page was ended: it kept its
// processor busy): the banner shows nothing of it any more, so the delegate then hears
// flexAdDidFailLoadWithError once, with the page's error.
//
// Ownership: shared; the ad (AdLoomAd) holds it. It owns the container view, which the
// ad view shows without owning it. The delegate is not owned: its owner clears it
// (setDelegate(nullptr)) before it goes; the publisher's delegate wrapper is held weakly.
// While telling the delegate, the flex ad keeps itself alive until the run loop's next
// turn, so the delegate may let go of it. When the flex ad goes, its container's views
// forget it (flexAdKilled) and the container goes too.
//
// Thread safety: made, used and destroyed on the main thread. assetLoaded and
// assetFailedToLoad may be called from any thread: the count of views still loading is
// kept under the flex ad's lock, and the delegate always hears on the main loop.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/adloom/adloom_delegate_wrapper.h"
#include "platform/base/error.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/ui/ui_geometry.h"
#include "platform/ui/view.h"

namespace ads::adloom {

class AdLoomFlexAd;
class AdLoomFlexAdContainerView;
class AdLoomMovieView;

inline constexpr std::string_view kAdLoomFlexAdErrorDomain = "kAdLoomFlexAdErrorDomain";
// The most web views ("wv") one flex ad makes; each is a browser page, and markup of a few
// kilobytes could otherwise ask for dozens. Entries past it are left out, with a log line.
inline constexpr int kAdLoomFlexAdMaxWebViews = 8;

// What the flex ad's owner hears (the ad model adopts it).
class AdLoomFlexAdDelegate {
 public:
  virtual ~AdLoomFlexAdDelegate() = default;
  virtual void flexAdDidLoad(AdLoomFlexAd& flexAd) = 0;
  // `error`: the build's error; none when an asset failed.
  virtual void flexAdDidFailLoadWithError(AdLoomFlexAd& flexAd,
                                          const std::optional<platform::Error>& error) = 0;
};

class AdLoomFlexAd : public std::enable_shared_from_this<AdLoomFlexAd> {
 public:
  // Seconds before a flex ad with nothing to load is ready.
  static constexpr double kNoAssetsLoadDelay = 0.1;
  // Touchable areas narrower or lower than this give way to the container's bounds.
  static constexpr float kMinimumTouchableSide = 44;

  // initWithDictionary:delegate:pubDelegate:frame: builds the ad from `markup` at once,
  // in a container of `frame`.
  [[nodiscard]] static std::shared_ptr<AdLoomFlexAd> create(
      const platform::Dictionary& markup, AdLoomFlexAdDelegate* delegate,
      std::weak_ptr<AdLoomDelegateWrapper> pubDelegate, platform::Rect frame);
  ~AdLoomFlexAd();
  AdLoomFlexAd(const AdLoomFlexAd&) = delete;
  AdLoomFlexAd& operator=(const AdLoomFlexAd&) = delete;

  AdLoomFlexAdContainerView& containerView() const { return *containerView_; }
  // The ad's movie (the last one the markup lists), in the container's tree; null when none.
  AdLoomMovieView* movieView() const { return movieView_; }
  // The asset table: names to URL strings.
  const platform::Dictionary& assets() const { return assets_; }
  // The markup, kept until loading ends.
  const std::optional<platform::Dictionary>& decodedMarkup() const { return decodedMarkup_; }
  AdLoomFlexAdDelegate* delegate() const { return delegate_; }
  void setDelegate(AdLoomFlexAdDelegate* delegate) { delegate_ = delegate; }
  const std::weak_ptr<AdLoomDelegateWrapper>& pubDelegate() const { return pubDelegate_; }
  void setPubDelegate(std::weak_ptr<AdLoomDelegateWrapper> pubDelegate) {
    pubDelegate_ = std::move(pubDelegate);
  }
  // Views still loading.
  int downloadCount() const;

  // ---- Asset reports (any thread)
  void assetLoaded();
  void assetFailedToLoad();
  // A page of the ad failed (and was ended): before the ad's outcome, as an asset that
  // failed to load; after it loaded, the end of the ad (see the file comment).
  void pageFailed(const platform::Error& error);

  // ---- Notices passed to every flex view of the tree, depth first, the container first
  void applicationWillTerminate();
  void willPresentFullScreenModal();
  void didPresentFullScreenModal();
  void willDismissFullScreenModal();
  void didDismissFullScreenModal();
  // Tells every page of the tree the movie's `event` ("movie.started" ...).
  void notifyOfMovieEvent(std::string_view event);

  // viewsFromArray:assetDictionary: the views the entries of `entries` describe, in order.
  [[nodiscard]] std::vector<std::unique_ptr<platform::View>> viewsFromArray(
      const platform::Value& entries, const platform::Dictionary& assets);

 private:
  AdLoomFlexAd(const platform::Dictionary& markup, AdLoomFlexAdDelegate* delegate,
               std::weak_ptr<AdLoomDelegateWrapper> pubDelegate, platform::Rect frame);
  void buildFlexAd();
  // The view of one entry (without the keys common to all types); null when none.
  std::unique_ptr<platform::View> viewOfType(std::string_view type,
                                             const platform::Dictionary& entry,
                                             const platform::Dictionary& assets);
  std::unique_ptr<platform::View> webView(const platform::Dictionary& entry, platform::Rect frame);
  // Sets `view` up with the keys every type shares.
  void applyCommonKeys(platform::View& view, const platform::Dictionary& entry);
  void assetsDidFinishLoading();
  // Tells the delegate on the main loop, unless an outcome was told already; `ended`: a
  // failure that follows a loaded outcome is told too, once.
  enum class Outcome { None, Loaded, Failed };
  void reportOutcome(bool loaded, std::optional<platform::Error> error, bool ended = false);

  std::unique_ptr<AdLoomFlexAdContainerView> containerView_;
  AdLoomMovieView* movieView_ = nullptr;  // in containerView_'s tree
  int webViewCount_ = 0;                   // web views made for the markup
  platform::Dictionary assets_;
  std::optional<platform::Dictionary> decodedMarkup_;
  AdLoomFlexAdDelegate* delegate_;
  std::weak_ptr<AdLoomDelegateWrapper> pubDelegate_;

  // The delayed load end and the posted reports are aimed at weak_from_this(), so they die
  // with the flex ad.
  mutable std::mutex mutex_;
  int downloadCount_ = 0;         // guarded by mutex_
  Outcome outcome_ = Outcome::None;  // guarded by mutex_
};

}  // namespace ads::adloom
