// AdsViewController: the 320 x 50 ad slot that the feed screens and the story page place
// under their content. One ad network serves the whole app: `configuration.ad_type`
// names it and `configuration.ad_tag` carries the network's identifier.
//
// When its view loads (the constructor asks for it) the slot builds the network's ad view
// inside its own view:
//   "custom" (Internet reachable)  the bundle's "custom_ad_tag.html" in a CustomAdView,
//                                  inside a scroll view that does not bounce
//   "dart", "glint_adtopic"        a Glint ad controller asked for {"k": ad_tag}
//   "marquee"                      a Marquee Media banner for the placement ad_tag
//   "adloom" (with a tag)          an AdLoom banner, the tag its publisher id
//   "mediora" (with a tag)         a Mediora ad view prepared for the placement
//                                  "iphone_" + identifier (the app id went to Mediora
//                                  at launch, so the tag itself is not passed)
// Any other word, "adloom" or "mediora" without a tag, no Internet for "custom", or no
// page in the bundle leaves the slot's view empty.
//
// Reports: the slot answers the network's delegate calls. Each success sets adLoaded and
// sends adReceivedCallback to the host (Marquee: adLoaded at once, and a report after
// each ad page loaded; AdLoom: each ad; Mediora: each ad rendered); failures are only
// logged and change nothing. adLoaded never goes back to false. Full-screen pages of the
// Glint and AdLoom ads are presented from the slot. An AdLoom full-screen page sets the
// app's adDidHideStatusBar for good: nothing sets it back when the page closes.
//
// Ownership: the host screen owns its slot and is its delegate; the delegate is not
// owned and must outlive the slot (the host destroys the slot first). The slot owns the
// network's objects, and destroying it destroys them first (the custom page, the Glint
// controller with its downloads, refresh and website screen, the Marquee view with its
// timers, connections and overlay, the AdLoom banner with its requests and refresh, the
// Mediora view with its ad controller), before its own view: neither the slot nor its
// host hears from them afterwards. An AdLoom full-screen page still up over the slot is
// closed then too.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/adloom/adloom_delegate.h"
#include "ads/glint/gla_ad_view_controller.h"
#include "ads/marquee/marquee_ad_view.h"
#include "ads/mediora/mediora_ad_view.h"
#include "platform/ui/view_controller.h"

namespace ads::adloom {
class AdLoomView;
}

namespace platform {
class ScrollView;
}

namespace screens {

class CustomAdView;

// What a host hears from its ad slot.
class AdsViewControllerDelegate {
 public:
  virtual ~AdsViewControllerDelegate() = default;
  // An ad is on show; the host makes room for the banner. Sent once per success, so it
  // may come many times.
  virtual void adReceivedCallback() {}
  // A network's request outcome and the user's actions on an ad. The slot sends none of
  // these; the hosts keep them for their own use.
  virtual void adRequestSucceeded() {}
  virtual void adRequestFailed() {}
  virtual void adWasTapped() {}
  virtual void adWillOpenApp() {}
};

class AdsViewController : public platform::ViewController,
                          public ads::adloom::AdLoomDelegate,
                          public ads::glint::GLAAdViewControllerDelegate,
                          public ads::marquee::MMAdDelegate,
                          public ads::mediora::MedioraAdViewDelegate {
 public:
  // The bundle resource of the custom ad.
  static constexpr std::string_view kCustomAdResource = "custom_ad_tag";
  static constexpr std::string_view kCustomAdResourceType = "html";

  // initWithIdentifier:id: -- `identifier` names the placement (the feed screens give
  // their cleaned title, the story page "Detail_View").
  AdsViewController(std::string identifier, AdsViewControllerDelegate* delegate);
  ~AdsViewController() override;
  std::string_view className() const override { return "AdsViewController"; }

  // The slot's 320 x 50 view, then the configured network's ad view in it.
  void loadView() override;

  // Whether the hosts make a slot: unless `configuration.ad_type` or
  // `configuration.ad_tag` is the empty text (a missing key does not turn it off).
  static bool isConfigured();

  // `configuration.ad_tag` (nothing when none), after a debug log line. The AdLoom
  // client's older question of the same name finds this answer too; it asks the newer
  // publisherIdForAd first.
  std::optional<std::string> publisherId() override;

  const std::string& identifier() const { return identifier_; }
  AdsViewControllerDelegate* delegate() const { return delegate_; }
  platform::Rect adViewFrame() const { return adViewFrame_; }
  // YES once an ad is known to be shown.
  bool adLoaded() const { return adLoaded_; }
  void setAdLoaded(bool loaded) { adLoaded_ = loaded; }

  // The custom ad's page has loaded.
  void customAdReceivedCallback();
  // The custom ad's page did not load.
  void customAdFailedCallback(const platform::Error& error);

  // What became of the slot's first ad, as a person reading the app's dump wants to know:
  // under way until the network answers, then shown, or none with the reason (the
  // network's failure, or what the slot lacked to ask for one). A later refresh that
  // fails leaves a shown ad shown.
  enum class AdOutcome { Pending, Shown, NoAd };
  AdOutcome adOutcome() const { return adOutcome_; }
  const std::string& noAdReason() const { return noAdReason_; }

  // The network objects the slot shows (null when not built).
  CustomAdView* customAdView() const { return customAdView_; }
  ads::glint::GLAAdViewController* adViewController() const { return adViewController_.get(); }
  ads::marquee::MarqueeAdView* marqueeAdView() const { return marqueeAdView_; }
  ads::adloom::AdLoomView* adLoomView() const { return adLoomView_; }
  ads::mediora::MedioraAdView* medioraAdView() const { return medioraAdView_; }

  // ---- AdLoom ----
  // Only these answers: the client falls back from its newer notices to the older
  // willPresentFullScreenModal and didDismissFullScreenModal, and uses its own defaults
  // for everything else.
  std::optional<std::string> publisherIdForAd(ads::adloom::AdLoomView* adView) override;
  // Full-screen pages are presented from the slot.
  std::optional<platform::ViewController*> currentViewControllerForAd(
      ads::adloom::AdLoomView* adView) override;
  void didReceiveAd(ads::adloom::AdLoomView* adView) override;
  void didFailToReceiveAd(ads::adloom::AdLoomView* adView) override;
  // Sets the app's adDidHideStatusBar.
  void willPresentFullScreenModal() override;
  bool respondsToWillPresentFullScreenModal() override { return true; }
  // Does nothing: adDidHideStatusBar stays set.
  void didDismissFullScreenModal() override {}
  bool respondsToDidDismissFullScreenModal() override { return true; }

  // ---- Glint ----
  void loadSucceeded(ads::glint::GLAAdViewController& controller,
                     const platform::Dictionary& results) override;
  void loadFailed(ads::glint::GLAAdViewController& controller,
                  const platform::Error& error) override;
  void adControllerDidFinishLoading(ads::glint::GLAAdViewController& controller) override;
  void adControllerFailedWithError(ads::glint::GLAAdViewController& controller,
                                   const platform::Error& error) override;
  // Clicks open in the network's website screen.
  std::optional<int> adControllerActionModelForAdClick(
      ads::glint::GLAAdViewController& controller) override;
  // The website screen is presented from the slot.
  platform::ViewController* viewControllerForModalPresentation(
      ads::glint::GLAAdViewController& controller) override;

  // ---- Marquee Media ----
  void adRequestSucceeded(ads::marquee::MarqueeAdView& adView) override;
  void adRequestFailed(ads::marquee::MarqueeAdView& adView) override;
  void adWasTapped(ads::marquee::MarqueeAdView& adView) override;
  void adDidRefresh(ads::marquee::MarqueeAdView& adView) override;

  // ---- Mediora ----
  // The only answers: every other question gets the client's default.
  void adViewDidFinishRendering(ads::mediora::MedioraAdView& adView) override;
  // Only logged, as the other networks' failures; the slot's outcome records it.
  void adViewDidFailRendering(ads::mediora::MedioraAdView& adView,
                              const platform::Error& error) override;

 private:
  // An ad is on show: adLoaded, and the host told.
  void reportAd();
  // The network answered with an ad, or with none for `reason` (kept only while no ad
  // has been shown).
  void noteShown();
  void noteNoAd(std::string reason);
  void buildCustomAd();
  void buildGlintAd(const std::optional<std::string>& tag);
  void buildMarqueeAd(const std::string& tag);
  void buildAdLoomAd();
  void buildMedioraAd();
  // Closes the AdLoom pages up over the slot, so that none outlives it (each keeps itself
  // and the hidden status bar until it is closed, and its presenter is going).
  void closeAdLoomPages();
  // Whether `page` is presented from the slot, directly or over other AdLoom pages.
  bool presents(const platform::ViewController& page) const;

  std::string identifier_;
  platform::Rect adViewFrame_{0, 0, 320, 50};
  AdsViewControllerDelegate* delegate_;
  bool adLoaded_ = false;
  AdOutcome adOutcome_ = AdOutcome::Pending;
  std::string noAdReason_;
  std::unique_ptr<ads::glint::GLAAdViewController> adViewController_;  // its view shown in ours
  CustomAdView* customAdView_ = nullptr;                  // owned by the scroll view below
  platform::ScrollView* customAdScrollView_ = nullptr;    // owned by our view
  ads::marquee::MarqueeAdView* marqueeAdView_ = nullptr;  // owned by our view
  ads::adloom::AdLoomView* adLoomView_ = nullptr;         // owned by our view
  ads::mediora::MedioraAdView* medioraAdView_ = nullptr;  // owned by our view
};

}  // namespace screens
