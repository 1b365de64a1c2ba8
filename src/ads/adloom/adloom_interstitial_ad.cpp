#include "ads/adloom/adloom_interstitial_ad.h"

#include <utility>

#include "ads/adloom/adloom_opener.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"

namespace ads::adloom {
namespace {

// The interstitial whose request runs (main thread only).
AdLoomInterstitialAdInternal* runningRequest = nullptr;

}  // namespace

std::shared_ptr<AdLoomInterstitialAd> AdLoomInterstitialAd::requestInterstitialAt(
    int event, AdLoomDelegate* delegate, AdLoomInterstitialDelegate* interstitialDelegate) {
  if (runningRequest) return nullptr;
  auto interstitial =
      std::make_shared<AdLoomInterstitialAdInternal>(event, delegate, interstitialDelegate);
  runningRequest = interstitial.get();
  interstitial->requestAd();
  return interstitial;
}

AdLoomInterstitialAdInternal::AdLoomInterstitialAdInternal(
    int event, AdLoomDelegate* delegate, AdLoomInterstitialDelegate* interstitialDelegate)
    : pubDelegate_(std::make_shared<AdLoomDelegateWrapper>(delegate, nullptr)),
      interstitialDelegate_(interstitialDelegate),
      applicationEvent_(event) {}

AdLoomInterstitialAdInternal::~AdLoomInterstitialAdInternal() {
  endRequest();
  ready_ = false;
  detachAd();
}

bool AdLoomInterstitialAdInternal::requestInProgress() {
  return runningRequest != nullptr;
}

void AdLoomInterstitialAdInternal::endRequest() {
  if (runningRequest == this) runningRequest = nullptr;
}

void AdLoomInterstitialAdInternal::letGo() {
  // Let go on a later turn: the caller may be inside this object's own call.
  if (selfWhileRequesting_) platform::RunLoop::main().releaseLater(std::move(selfWhileRequesting_));
}

void AdLoomInterstitialAdInternal::detachAd() {
  if (!ad_) return;
  ad_->setAdDelegate(nullptr);
  ad_->setDelegate({});
  ad_.reset();
}

void AdLoomInterstitialAdInternal::setDelegate(AdLoomDelegate* delegate) {
  pubDelegate_->setDelegate(delegate);
  if (ad_) ad_->setDelegate(pubDelegate_);
}

void AdLoomInterstitialAdInternal::requestAd() {
  selfWhileRequesting_ = shared_from_this();
  detachAd();
  ad_ = AdLoomAd::create(AdLoomAd::kFormatInterstitial);
  ad_->setDelegate(pubDelegate_);
  ad_->setAdDelegate(this);
  ad_->setEvent(applicationEvent_);
  ad_->request();
}

void AdLoomInterstitialAdInternal::show() {
  if (!ready_) {
    platform::log(showCalled_
                      ? "<AdLoom> Cannot call -show again on the interstial.  Can only show once "
                        "per interstitial."
                      : "<AdLoom> Cannot call -show on an interstitial that is not ready.  Wait "
                        "for the -didReceiveInterstitial: delegate notification.");
    return;
  }
  showCalled_ = true;
  ready_ = false;
  auto self = shared_from_this();
  // The ad stays until the interstitial goes, which its page holds off while it is up: the
  // page fires the ad's pixels once it has come on, and tells the app through the ad's
  // click action that it goes.
  if (ad_ && ad_->opener()) ad_->opener()->displayInterstitial(pubDelegate_);
}

void AdLoomInterstitialAdInternal::record() {
  if (!ad_) return;
  AdLoomOpener::fireAccountingURL(ad_->accountingPixelUrl());
  AdLoomOpener::fireAccountingURL(ad_->trackingPixelUrl());
}

void AdLoomInterstitialAdInternal::adDidLoad(AdLoomAd& ad) {
  if (!ad.adData() || !ad.opener()) return failed(&ad);
  ad.opener()->setInterstitialAd(shared_from_this());
}

void AdLoomInterstitialAdInternal::adDidFailToLoad(AdLoomAd& ad) {
  failed(&ad);
}

void AdLoomInterstitialAdInternal::interstitialReady() {
  if (ready_ || showCalled_) return;
  auto self = shared_from_this();
  if (ad_) ad_->cancelInterstitialTimeout();
  ready_ = true;
  endRequest();
  letGo();
  // A request that already failed (its time-out) is ready without telling.
  const bool tell = !outcomeTold_ && !(ad_ && ad_->hasTimedOut());
  outcomeTold_ = true;
  if (tell && interstitialDelegate_) interstitialDelegate_->didReceiveInterstitial(*this);
}

void AdLoomInterstitialAdInternal::interstitialDidFailToLoad() {
  if (runningRequest == this) {
    failed(nullptr);
  } else if (!ready_) {
    // The page of a request that already failed: nothing more will come of it.
    letGo();
  }
}

void AdLoomInterstitialAdInternal::failed(AdLoomAd* ad) {
  auto self = shared_from_this();
  endRequest();
  const bool stillLoading = ad && (ad->needsToFinishLoading() ||
                                   (ad->opener() && ad->opener()->isLoadingAssets()));
  if (!stillLoading) letGo();
  if (outcomeTold_) return;  // the time-out spoke already: a later failure only lets go
  outcomeTold_ = true;
  if (AdLoomInterstitialDelegate* delegate = interstitialDelegate_) {
    delegate->didFailToReceiveInterstitial(*this);
    interstitialDelegate_ = nullptr;
  }
}

}  // namespace ads::adloom
