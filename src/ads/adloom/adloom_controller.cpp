#include "ads/adloom/adloom_controller.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "ads/adloom/adloom_flex_ad.h"
#include "ads/adloom/adloom_flex_ad_container_view.h"
#include "ads/adloom/adloom_old_school_single_ad_view.h"
#include "ads/adloom/adloom_opener.h"
#include "ads/adloom/adloom_search_ad_view.h"
#include "ads/adloom/adloom_search_view_controller.h"
#include "ads/adloom/adloom_view.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"

namespace ads::adloom {
namespace {

// A click reply's text field: nothing when absent; false when it holds anything but text.
[[nodiscard]] bool readText(const platform::Dictionary& reply, const std::string& key,
                            std::optional<std::string>& text) {
  const auto found = reply.find(key);
  if (found == reply.end()) return true;
  if (!found->second.isString()) return false;
  text = found->second.stringValue();
  return true;
}

// Whether `action` shows its URL in a page of the client's own (the in-app browser, a
// full-screen page, a canvas, the video player): those load web addresses only. The
// other actions hand their URL to the system (a launch, a call), which checks it there.
[[nodiscard]] bool showsPageInApp(int action) {
  switch (action) {
    case AdLoomOpener::kActionURL:
    case AdLoomOpener::kActionScreen:
    case AdLoomOpener::kActionCanvas:
    case AdLoomOpener::kActionMovie:
      return true;
    default:
      return false;
  }
}

}  // namespace

AdLoomController::AdLoomController(AdLoomDelegate* delegate, AdLoomView* view)
    : view_(view), pubDelegate_(std::make_shared<AdLoomDelegateWrapper>(delegate, view)) {
  auto& center = platform::NotificationCenter::defaultCenter();
  // The observations end with the controller, so the callbacks never outlive it.
  resignActive_ =
      center.addObserver(std::string(platform::kApplicationWillResignActiveNotification), nullptr,
                         [this](const platform::Notification&) { ignoreRequests(); });
  becomeActive_ =
      center.addObserver(std::string(platform::kApplicationDidBecomeActiveNotification), nullptr,
                         [this](const platform::Notification&) { acceptRequests(); });
}

AdLoomController::~AdLoomController() {
  resignActive_.reset();
  becomeActive_.reset();
  cancelRefreshes();
  view_ = nullptr;
  pubDelegate_->setDelegate(nullptr);
  pubDelegate_->setAdView(nullptr);
  detach(currentlyDisplayedAd_);
  detach(loadingAd_);
}

void AdLoomController::detach(std::shared_ptr<AdLoomAd>& ad) {
  if (!ad) return;
  ad->setAdDelegate(nullptr);
  ad->setDelegate({});
  // A flex ad's banner is kept by the ad it shows: it lets go of the ad, or neither goes.
  if (const auto& flexAd = ad->flexAd()) flexAd->containerView().setAd(nullptr);
  ad.reset();
}

platform::View* AdLoomController::adSubviewWithTag(int tag) const {
  if (!view_) return nullptr;
  for (platform::View* subview : view_->subviews()) {
    if (subview->tag() == tag) return subview;
  }
  return nullptr;
}

// ---- Requests and refreshes

void AdLoomController::startFirstAdRequest() {
  currentlyDisplayedAd_ = newAdWithInitiatedAdRequest();
}

std::shared_ptr<AdLoomAd> AdLoomController::newAdWithInitiatedAdRequest() {
  auto ad = AdLoomAd::create(format_);
  ad->setSize(view_ ? view_->bounds().size : platform::Size{});
  ad->setDelegate(pubDelegate_);
  ad->setAdDelegate(this);
  ad->request();
  return ad;
}

void AdLoomController::requestFreshAd() {
  const platform::Date now = platform::Date::now();
  if (lastRequestForFreshAd_ &&
      now.timeIntervalSinceReferenceDate - lastRequestForFreshAd_->timeIntervalSinceReferenceDate <
          kMinimumRequestSpacing) {
    platform::log("<AdLoom> Ad requests must be " +
                  platform::formatDouble(kMinimumRequestSpacing, "%f") +
                  " seconds apart.  Ignoring this request.");
    return;
  }
  lastRequestForFreshAd_ = now;
  // An image banner stays until the view goes, timed refreshes included.
  if (currentlyDisplayedAd_ && currentlyDisplayedAd_->medium() == AdLoomAd::kMediumImageBanner)
    return;
  if (!acceptingRequests_) return;
  if (!loadingAd_) loadingAd_ = newAdWithInitiatedAdRequest();
}

void AdLoomController::cancelRefreshes() {
  platform::cancelPreviousPerformRequests(weakHandle());
}

bool AdLoomController::hasServerSuppliedRefreshRate() const {
  const double next = currentlyDisplayedAd_ ? currentlyDisplayedAd_->nextRefresh() : 0;
  return next >= 0;
}

void AdLoomController::setupRefresh() {
  cancelRefreshes();
  refreshInterval_ = currentlyDisplayedAd_ ? currentlyDisplayedAd_->nextRefresh() : 0;
  // A server's interval is obeyed down to kMinimumRefreshInterval: a tiny one would
  // otherwise ask for ads many times a second.
  if (refreshInterval_ > 0) refreshInterval_ = std::max(refreshInterval_, kMinimumRefreshInterval);
  // The server's schedule is kept even where it is closer than the spacing allows.
  if (hasServerSuppliedRefreshRate()) lastRequestForFreshAd_.reset();
  if (refreshInterval_ > 0) {
    platform::performAfterDelay(weakHandle(), platform::durationFromSeconds(refreshInterval_),
                                // Aimed at the controller's handle: dropped once it is gone.
                                [this] { requestFreshAd(); });
  }
}

void AdLoomController::acceptRequests() {
  acceptingRequests_ = true;
  setupRefresh();
}

void AdLoomController::ignoreRequests() {
  cancelRefreshes();
  acceptingRequests_ = false;
}

// ---- Size and layout

platform::Size AdLoomController::adSize() {
  return view_ ? view_->bounds().size : platform::Size{};
}

void AdLoomController::checkNewBounds(platform::Rect rect) {
  platform::View* shown = adSubviewWithTag(1);
  if (!shown || !view_) return;
  const platform::Size needed =
      currentlyDisplayedAd_ ? currentlyDisplayedAd_->size() : platform::Size{};
  if (rect.size.width < needed.width || rect.size.height < needed.height) {
    shown->setHidden(true);
    const platform::Size current = view_->bounds().size;
    platform::log("<AdLoom> Ad must be at least " + platform::formatDouble(current.width, "%g") +
                  "x" + platform::formatDouble(current.height, "%g") + " (it is " +
                  platform::formatDouble(rect.size.width, "%g") + "x" +
                  platform::formatDouble(rect.size.height, "%g") + " pixels).");
  } else if (shown->isHidden()) {
    shown->setHidden(false);
  }
}

void AdLoomController::centerSubview() {
  platform::View* shown = adSubviewWithTag(1);
  if (!shown || !view_) return;
  const platform::Size bounds = view_->bounds().size;
  const platform::Size size = shown->frame().size;
  shown->setFrame({(bounds.width - size.width) * 0.5f, (bounds.height - size.height) * 0.5f,
                   size.width, size.height});
}

AdLoomController::SingleAdView AdLoomController::newSingleAdViewWithAd(
    const std::shared_ptr<AdLoomAd>& ad) {
  AdLoomSingleAdView* shown = nullptr;
  std::unique_ptr<platform::View> owned;
  if (const auto& flexAd = ad->flexAd()) {
    shown = &flexAd->containerView();
  } else {
    const platform::Rect frame = view_ ? view_->bounds() : platform::Rect{};
    std::unique_ptr<AdLoomOldSchoolSingleAdView> banner;
    if (ad->medium() == AdLoomAd::kMediumSearch)
      banner = std::make_unique<AdLoomSearchAdView>(frame);
    else
      banner = std::make_unique<AdLoomOldSchoolSingleAdView>(frame);
    shown = banner.get();
    owned = std::move(banner);
  }
  shown->setAd(ad);
  shown->setController(this);
  return {std::move(owned), shown};
}

void AdLoomController::SingleAdView::addTo(platform::View& parent) {
  if (owned)
    parent.addSubview(std::move(owned));
  else
    parent.addSubview(*view);
}

// ---- Loads

void AdLoomController::adDidLoad(AdLoomAd& ad) {
  const platform::WeakHandle alive = weakHandle();
  // The wrapper outlives the notice even when the delegate drops the view in it.
  const std::shared_ptr<AdLoomDelegateWrapper> wrapper = pubDelegate_;
  if (&ad == currentlyDisplayedAd_.get()) {
    wrapper->didReceiveAd();
    if (!alive.isAlive()) return;
    showFirstAd();
  } else if (&ad == loadingAd_.get()) {
    wrapper->didReceiveRefreshedAd();
    if (!alive.isAlive()) return;
    swapInRefreshedAd();
  }
  setupRefresh();
}

void AdLoomController::showFirstAd() {
  if (!view_ || !currentlyDisplayedAd_) return;
  auto shown = newSingleAdViewWithAd(currentlyDisplayedAd_);
  shown.view->setTag(1);
  shown.addTo(*view_);
}

void AdLoomController::swapInRefreshedAd() {
  if (!loadingAd_) return;
  if (!view_) {
    detach(currentlyDisplayedAd_);
    currentlyDisplayedAd_ = std::move(loadingAd_);
    return;
  }
  platform::View* outgoing = adSubviewWithTag(1);
  auto incoming = newSingleAdViewWithAd(loadingAd_);
  platform::View* shown = incoming.view;
  if (outgoing) {
    outgoing->setTag(0);
    outgoing->setUserInteractionEnabled(false);
  }
  shown->setTag(1);
  shown->setUserInteractionEnabled(false);

  // The outgoing view stays in place until the flip ends; so does its ad, which may own
  // it. Both go with the ad view if it goes first.
  AdLoomView* adView = view_;
  const platform::WeakHandle outgoingAlive =
      outgoing ? outgoing->weakHandle() : platform::WeakHandle();
  std::shared_ptr<AdLoomAd> outgoingAd = currentlyDisplayedAd_;
  platform::View::animate(
      std::string(kNewAdAnimationName), kNewAdAnimationDuration,
      platform::ViewTransition{platform::ViewAnimationTransition::FlipFromRight, adView, true},
      [&] { incoming.addTo(*adView); },
      // Runs only while the ad view lives (its handle is the target).
      [adView, outgoing, outgoingAlive, outgoingAd] {
        if (outgoing && outgoingAlive.isAlive()) (void)outgoing->removeFromSuperview();
        for (platform::View* subview : adView->subviews()) {
          if (subview->tag() == 1) {
            subview->setUserInteractionEnabled(true);
            break;
          }
        }
      },
      adView->weakHandle());

  shown->setNeedsDisplay();
  if (auto* single = dynamic_cast<AdLoomSingleAdView*>(outgoing)) single->setAd(nullptr);
  detach(currentlyDisplayedAd_);
  currentlyDisplayedAd_ = std::move(loadingAd_);
}

void AdLoomController::adDidFailToLoad(AdLoomAd& ad) {
  lastFailureReason_ = ad.failureReason();
  const platform::WeakHandle alive = weakHandle();
  const std::shared_ptr<AdLoomDelegateWrapper> wrapper = pubDelegate_;
  if (&ad == currentlyDisplayedAd_.get()) {
    wrapper->didFailToReceiveAd();
    if (!alive.isAlive()) return;
    if (&ad == currentlyDisplayedAd_.get()) detach(currentlyDisplayedAd_);
  } else if (&ad == loadingAd_.get()) {
    wrapper->didFailToReceiveRefreshedAd();
    if (!alive.isAlive()) return;
    if (&ad == loadingAd_.get()) detach(loadingAd_);
  }
  setupRefresh();
}

// ---- Clicks

void AdLoomController::clickWithData(AdLoomSingleAdView& view,
                                     const std::optional<platform::Dictionary>& data) {
  const std::shared_ptr<AdLoomAd> ad = view.ad();
  if (!ad) return;
  if (ad->opener()) ad->opener()->setOpenAnimation(2, view_);
  view.animateForClick();
  ad->clickWithData(data);
}

void AdLoomController::restoreAdAfterClickAnimationIfPossibleForAd(const AdLoomAd& ad) {
  auto* shown = dynamic_cast<AdLoomSingleAdView*>(adSubviewWithTag(1));
  if (shown && shown->ad().get() == &ad) shown->restoreAdAfterClickAnimation();
}

void AdLoomController::clickDidSucceed(AdLoomAd& ad,
                                       const std::optional<platform::Dictionary>& response) {
  restoreAdAfterClickAnimationIfPossibleForAd(ad);
  if (ad.openerIsSet()) return;
  if (!openClickResponse(ad, response)) {
    // Kept as clicked, the ad would replay the unusable reply on every later tap.
    ad.forgetClick();
    clickDidFail(ad);
  }
}

bool AdLoomController::openClickResponse(AdLoomAd& ad,
                                         const std::optional<platform::Dictionary>& response) {
  const std::shared_ptr<AdLoomOpener> opener = ad.opener();
  if (!opener) return true;
  std::optional<std::string> redirect;
  std::optional<std::string> acquisition;
  platform::Value contact;
  if (response) {
    if (!readText(*response, "redirect_url", redirect) ||
        !readText(*response, "acquisition_url", acquisition))
      return false;
    if (const auto found = response->find("contact"); found != response->end()) {
      if (!found->second.isDictionary()) return false;
      contact = found->second;
    }
  }
  std::optional<platform::URL> url = redirect ? platform::URL::parse(*redirect) : std::nullopt;
  // A page would show nothing of another address (a file of the device's, another app's
  // scheme): the reply is unusable.
  if (redirect && showsPageInApp(opener->action()) && !(url && url->isHttp())) {
    platform::log("<AdLoom> A click reply names no web page to show: the click failed");
    return false;
  }
  opener->setPublisherDelegate(pubDelegate_);
  opener->setURL(std::move(url));
  opener->setAcquisitionURL(std::move(acquisition));
  opener->setContactInfo(std::move(contact));
  opener->setOpenAnimation(2, view_);
  // Opening may bring up a page or leave the app; nothing of the controller is touched
  // after it.
  opener->open();
  return true;
}

void AdLoomController::clickDidFail(AdLoomAd& ad) {
  restoreAdAfterClickAnimationIfPossibleForAd(ad);
  // A search that failed gives the screen back (a page not up ignores it).
  if (searchController_) searchController_->relinquishScreen();
}

// ---- Search

bool AdLoomController::displaySearchWithAd(AdLoomAd& ad, const std::string& placeholderText,
                                           const std::string& webpageURL) {
  auto search = std::make_shared<AdLoomSearchViewController>();
  search->setSearchBarHeight(view_ ? view_->bounds().height() : 0);
  search->setTileImage(ad.userImage());
  search->setSuggestionUrl(ad.suggestionUrl());
  search->setPlaceholderText(placeholderText);
  if (!webpageURL.empty()) search->setWebpageURL(webpageURL);
  searchController_ = search;
  // The page keeps itself alive while it is up, whatever becomes of this controller.
  search->presentFromView(view_, ad.shared_from_this(), pubDelegate_);
  return true;
}

}  // namespace ads::adloom
