// AdLoomInterstitialAd: a full-screen AdLoom ad that an app requests ahead of a moment of
// its choosing (an application event) and shows later with show().
//
// requestInterstitialAt() asks the ad server for an interstitial (an ad of format 1) and
// has its click action prepare the page it shows; the interstitial delegate hears
// didReceiveInterstitial once the page is ready, or didFailToReceiveInterstitial, at most
// one of the two per request. Only one request runs at a time in the process: a second
// one while the first loads gets null. A request that outlasts the ad's time-out reports
// failure; its page may still come, and the interstitial is then ready without telling.
// Interstitials that play a movie are not part of this build: they fail.
//
// The delegate also hears the page come and go (interstitialWillAppear ...
// interstitialDidDisappear); the page's appearance fires the ad's accounting and tracking
// pixels.
//
// Ownership: shared. The object keeps itself alive until its request ends (ready, or
// failed and done loading), so the caller may keep it or not; a page on screen keeps it
// too. The app's delegate and the interstitial delegate are not owned: the app clears
// them (setDelegate(nullptr), setInterstitialDelegate(nullptr)) before they go.
// Thread safety: main thread only.
#pragma once

#include <memory>

#include "ads/adloom/adloom_ad.h"
#include "ads/adloom/adloom_delegate.h"
#include "ads/adloom/adloom_delegate_wrapper.h"

namespace ads::adloom {

class AdLoomInterstitialAd;

// What the app hears of its interstitial; every notice is optional.
class AdLoomInterstitialDelegate {
 public:
  virtual ~AdLoomInterstitialDelegate() = default;
  virtual void didReceiveInterstitial(AdLoomInterstitialAd& interstitial) { (void)interstitial; }
  virtual void didFailToReceiveInterstitial(AdLoomInterstitialAd& interstitial) {
    (void)interstitial;
  }
  virtual void interstitialWillAppear(AdLoomInterstitialAd& interstitial) { (void)interstitial; }
  virtual void interstitialDidAppear(AdLoomInterstitialAd& interstitial) { (void)interstitial; }
  virtual void interstitialWillDisappear(AdLoomInterstitialAd& interstitial) { (void)interstitial; }
  virtual void interstitialDidDisappear(AdLoomInterstitialAd& interstitial) { (void)interstitial; }
};

class AdLoomInterstitialAd {
 public:
  virtual ~AdLoomInterstitialAd() = default;

  // Starts a request for `event`; null while another interstitial request runs.
  static std::shared_ptr<AdLoomInterstitialAd> requestInterstitialAt(
      int event, AdLoomDelegate* delegate, AdLoomInterstitialDelegate* interstitialDelegate);

  virtual AdLoomInterstitialDelegate* interstitialDelegate() const = 0;
  virtual void setInterstitialDelegate(AdLoomInterstitialDelegate* delegate) = 0;
  virtual AdLoomDelegate* delegate() const = 0;
  virtual void setDelegate(AdLoomDelegate* delegate) = 0;
  virtual int applicationEvent() const = 0;
  virtual bool ready() const = 0;
  // Shows the prepared page, once; logs why when it cannot.
  virtual void show() = 0;
};

class AdLoomInterstitialAdInternal final : public AdLoomInterstitialAd,
                                           public AdLoomAdDelegate,
                                           public std::enable_shared_from_this<AdLoomInterstitialAdInternal> {
 public:
  AdLoomInterstitialAdInternal(int event, AdLoomDelegate* delegate,
                               AdLoomInterstitialDelegate* interstitialDelegate);
  ~AdLoomInterstitialAdInternal() override;

  AdLoomInterstitialDelegate* interstitialDelegate() const override { return interstitialDelegate_; }
  void setInterstitialDelegate(AdLoomInterstitialDelegate* delegate) override {
    interstitialDelegate_ = delegate;
  }
  AdLoomDelegate* delegate() const override { return pubDelegate_->delegate(); }
  // setPubDelegate: the wrapper's delegate, handed again to the ad and its click action.
  void setDelegate(AdLoomDelegate* delegate) override;
  int applicationEvent() const override { return applicationEvent_; }
  bool ready() const override { return ready_; }
  void show() override;

  void requestAd();
  // Fires the ad's accounting and tracking pixels (its page is on screen).
  void record();
  // The click action has prepared the page (or its page has loaded).
  void interstitialReady();
  // The page failed before it first loaded.
  void interstitialDidFailToLoad();

  const std::shared_ptr<AdLoomAd>& ad() const { return ad_; }
  const std::shared_ptr<AdLoomDelegateWrapper>& pubDelegate() const { return pubDelegate_; }
  bool showCalled() const { return showCalled_; }

  // AdLoomAdDelegate
  void adDidLoad(AdLoomAd& ad) override;
  void adDidFailToLoad(AdLoomAd& ad) override;
  void clickDidSucceed(AdLoomAd&, const std::optional<platform::Dictionary>&) override {}
  void clickDidFail(AdLoomAd&) override {}

  // Whether an interstitial request runs in the process.
  static bool requestInProgress();

 private:
  void failed(AdLoomAd* ad);
  void endRequest();
  void letGo();
  void detachAd();

  std::shared_ptr<AdLoomAd> ad_;
  bool ready_ = false;
  bool showCalled_ = false;
  bool outcomeTold_ = false;
  std::shared_ptr<AdLoomDelegateWrapper> pubDelegate_;
  AdLoomInterstitialDelegate* interstitialDelegate_ = nullptr;
  int applicationEvent_ = 0;
  // Until the request ends.
  std::shared_ptr<AdLoomInterstitialAdInternal> selfWhileRequesting_;
};

}  // namespace ads::adloom
