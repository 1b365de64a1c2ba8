#include "screens/ads_view_controller.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "ads/adloom/adloom_modal_view_controller.h"
#include "ads/adloom/adloom_view.h"
#include "core/global_variables.h"
#include "core/network_check.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/net/url.h"
#include "platform/ui/scroll_view.h"
#include "screens/content_app_delegate.h"
#include "screens/custom_ad_view.h"

namespace screens {

namespace {

const platform::Value& configuration() {
  return core::GlobalVariables::getPlist()["configuration"];
}

// `configuration.ad_tag`, when there is one.
std::optional<std::string> adTag() {
  const platform::Value& tag = configuration()["ad_tag"];
  if (!tag.isString()) return std::nullopt;
  return tag.stringValue();
}

}  // namespace

AdsViewController::AdsViewController(std::string identifier, AdsViewControllerDelegate* delegate)
    : identifier_(std::move(identifier)), delegate_(delegate) {
  // Asking for the view builds it, so the network's ad view exists once we return.
  (void)view();
}

AdsViewController::~AdsViewController() {
  // The network objects go first, while the slot and its view are whole: none of them
  // may be left running (a refresh timer, a download, an overlay) to call a slot that is
  // gone.
  if (customAdView_) {
    customAdView_->setProxyDelegate(nullptr);
    (void)customAdScrollView_->removeFromSuperview();
    customAdView_ = nullptr;
    customAdScrollView_ = nullptr;
  }
  adViewController_.reset();
  if (marqueeAdView_) {
    marqueeAdView_->setDelegate(nullptr);
    (void)marqueeAdView_->removeFromSuperview();
    marqueeAdView_ = nullptr;
  }
  if (adLoomView_) {
    adLoomView_->setDelegate(nullptr);
    (void)adLoomView_->removeFromSuperview();
    adLoomView_ = nullptr;
  }
  if (medioraAdView_) {
    // Unloading the ad's controller records how its display ended; then nothing of the
    // view may call back into the slot.
    medioraAdView_->setAdVC(nullptr);
    medioraAdView_->setDelegate(nullptr);
    (void)medioraAdView_->removeFromSuperview();
    medioraAdView_ = nullptr;
  }
  closeAdLoomPages();
}

void AdsViewController::closeAdLoomPages() {
  using ads::adloom::AdLoomModalHelper;
  using ads::adloom::AdLoomModalViewController;
  // Pages nest: the newest of the chain that starts at the slot closes first. A page that
  // is still coming on is not on screen yet, so the one the slot presents is closed too.
  constexpr int kMaxNestedPages = 8;
  for (int i = 0; i < kMaxNestedPages; ++i) {
    std::shared_ptr<AdLoomModalViewController> page =
        AdLoomModalHelper::onScreenModalViewController();
    if (!page || !presents(*page)) {
      page = std::dynamic_pointer_cast<AdLoomModalViewController>(modalViewController());
    }
    if (!page) return;
    page->relinquishScreen();
  }
}

bool AdsViewController::presents(const platform::ViewController& page) const {
  const platform::ViewController* presented = &page;
  for (int depth = 0; presented && depth < 16; ++depth) {
    const platform::ViewController* presenter = presented->presentingViewController();
    if (presenter == this) return true;
    presented = dynamic_cast<const ads::adloom::AdLoomModalViewController*>(presenter);
  }
  return false;
}

void AdsViewController::loadView() {
  setView(std::make_unique<platform::View>(adViewFrame_));

  const std::string adType = configuration()["ad_type"].stringValue();
  const std::optional<std::string> tag = adTag();
  if (adType == "custom" && core::NetworkCheck::hasInternet()) {
    buildCustomAd();
  } else if (adType == "adloom" && tag) {
    buildAdLoomAd();
  } else if (adType == "mediora" && tag) {
    buildMedioraAd();
  } else if (adType == "dart" || adType == "glint_adtopic") {
    buildGlintAd(tag);
  } else if (adType == "marquee") {
    buildMarqueeAd(tag.value_or(std::string()));
  } else if (adType == "custom") {
    noteNoAd("no Internet for the custom ad");
  } else if (adType == "adloom" || adType == "mediora") {
    noteNoAd("no ad_tag for " + adType);
  } else {
    noteNoAd("ad_type \"" + adType + "\" names no ad network");
  }
}

bool AdsViewController::isConfigured() {
  const platform::Value& config = configuration();
  // Only a key set to "" turns the slot off: a network that needs no tag has none.
  auto empty = [&](std::string_view key) {
    return config[key].isString() && config[key].stringValue().empty();
  };
  return !empty("ad_type") && !empty("ad_tag");
}

std::optional<std::string> AdsViewController::publisherId() {
  const std::optional<std::string> tag = adTag();
  TESSIVANE_DLOG("my ad tag is: " + tag.value_or("(null)"));
  return tag;
}

void AdsViewController::reportAd() {
  noteShown();
  adLoaded_ = true;
  if (delegate_) delegate_->adReceivedCallback();
}

void AdsViewController::noteShown() {
  adOutcome_ = AdOutcome::Shown;
  noAdReason_.clear();
}

void AdsViewController::noteNoAd(std::string reason) {
  if (adOutcome_ == AdOutcome::Shown) return;
  adOutcome_ = AdOutcome::NoAd;
  noAdReason_ = std::move(reason);
}

void AdsViewController::customAdReceivedCallback() {
  reportAd();
}

void AdsViewController::customAdFailedCallback(const platform::Error& error) {
  noteNoAd("the custom ad page did not load (" + error.domain + " " +
           std::to_string(error.code) + ")");
}

// ---- building the network's view ----

void AdsViewController::buildCustomAd() {
  const std::optional<std::filesystem::path> path =
      platform::Bundle::main().pathForResource(kCustomAdResource, kCustomAdResourceType);
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec)) {
    platform::log("AdsViewController: the bundle has no custom_ad_tag.html; no custom ad");
    noteNoAd("the bundle has no custom_ad_tag.html");
    return;
  }
  auto scroll = std::make_unique<platform::ScrollView>(adViewFrame_);
  scroll->setBounces(false);
  customAdView_ = scroll->addSubview(std::make_unique<CustomAdView>(adViewFrame_, this));
  customAdScrollView_ = view()->addSubview(std::move(scroll));
  customAdView_->loadPage(platform::URL::fileURL(*path));
}

void AdsViewController::buildGlintAd(const std::optional<std::string>& tag) {
  adViewController_ = std::make_unique<ads::glint::GLAAdViewController>(this);
  adViewController_->setAdSize(ads::glint::kGLAAdSize320x50);
  platform::Dictionary attributes;
  if (tag) attributes = {{std::string(ads::glint::kGLAAdPlaceKeyname), platform::Value(*tag)}};
  // A request the controller refuses at once is reported from inside this call; the
  // controller and its view stay, as a refused request changes nothing.
  adViewController_->loadGlintAd(attributes);
  adViewController_->view()->setFrame(adViewFrame_);
  view()->addSubview(*adViewController_->view());
}

void AdsViewController::buildMarqueeAd(const std::string& tag) {
  platform::log(" ad tag #" + tag + "#");
  marqueeAdView_ = view()->addSubview(ads::marquee::MarqueeAdView::adWithFrame(
      adViewFrame_, ads::marquee::kMMBannerAdBottom, tag, this));
  // A Marquee banner counts as shown from the start; each ad it loads is reported too.
  adLoaded_ = true;
}

void AdsViewController::buildAdLoomAd() {
  std::unique_ptr<ads::adloom::AdLoomView> banner =
      ads::adloom::AdLoomView::requestAdWithDelegate(this);
  if (!banner) {
    noteNoAd("the AdLoom banner could not be made");
    return;
  }
  banner->setFrame(platform::Rect(0, 0, 320, 50));
  adLoomView_ = view()->addSubview(std::move(banner));
  TESSIVANE_DLOG("added the adloom view to the parentView");
}

void AdsViewController::buildMedioraAd() {
  auto adView = std::make_unique<ads::mediora::MedioraAdView>(adViewFrame_);
  // The delegate goes in before the prepare: an ad that renders inside it is reported.
  adView->setDelegate(this);
  (void)adView->prepareWithSlotType(2, "iphone_" + identifier_, std::nullopt, std::nullopt, true);
  // Without an ad in the cache the view waits for one, and nothing here fetches ads.
  if (!adView->adVC() && adOutcome_ == AdOutcome::Pending)
    noteNoAd("no Mediora ad in the cache for the slot \"iphone_" + identifier_ + "\"");
  medioraAdView_ = view()->addSubview(std::move(adView));
}

// ---- AdLoom ----

std::optional<std::string> AdsViewController::publisherIdForAd(
    ads::adloom::AdLoomView* /*adView*/) {
  return publisherId();
}

std::optional<platform::ViewController*> AdsViewController::currentViewControllerForAd(
    ads::adloom::AdLoomView* /*adView*/) {
  return this;
}

void AdsViewController::didReceiveAd(ads::adloom::AdLoomView* /*adView*/) {
  reportAd();
}

void AdsViewController::didFailToReceiveAd(ads::adloom::AdLoomView* /*adView*/) {
  TESSIVANE_DLOG("showing backup ad view since ad loom failed.");
  noteNoAd("AdLoom sent no ad");
}

void AdsViewController::willPresentFullScreenModal() {
  if (ContentAppDelegate* app = ContentAppDelegate::current()) app->setAdDidHideStatusBar(true);
}

// ---- Glint ----

void AdsViewController::loadSucceeded(ads::glint::GLAAdViewController& /*controller*/,
                                      const platform::Dictionary& /*results*/) {
  reportAd();
}

void AdsViewController::loadFailed(ads::glint::GLAAdViewController& controller,
                                   const platform::Error& error) {
  // Also after its ad was shown: the controller's page is over (ended, or replaced by a
  // request that failed), so the slot shows no ad any more.
  adOutcome_ = AdOutcome::Pending;
  adLoaded_ = false;
  noteNoAd("the Glint ad did not load (" + error.domain + " " + std::to_string(error.code) +
           ")");
  adControllerFailedWithError(controller, error);
}

void AdsViewController::adControllerDidFinishLoading(
    ads::glint::GLAAdViewController& /*controller*/) {
  reportAd();
}

void AdsViewController::adControllerFailedWithError(ads::glint::GLAAdViewController& /*controller*/,
                                                    const platform::Error& /*error*/) {
  TESSIVANE_DLOG("showing backup ad view since glint ads have failed.");
}

std::optional<int> AdsViewController::adControllerActionModelForAdClick(
    ads::glint::GLAAdViewController& /*controller*/) {
  return ads::glint::kGLAActionModelWebsiteScreen;
}

platform::ViewController* AdsViewController::viewControllerForModalPresentation(
    ads::glint::GLAAdViewController& /*controller*/) {
  return this;
}

// ---- Marquee Media ----

void AdsViewController::adRequestSucceeded(ads::marquee::MarqueeAdView& /*adView*/) {
  platform::log(" Marquee ad request succeeded");
  noteShown();
  if (delegate_) delegate_->adReceivedCallback();
}

void AdsViewController::adRequestFailed(ads::marquee::MarqueeAdView& /*adView*/) {
  platform::log(" Marquee ad request failed");
  noteNoAd("the Marquee ad request failed");
}

void AdsViewController::adWasTapped(ads::marquee::MarqueeAdView& /*adView*/) {
  platform::log("marquee ad was tapped");
}

void AdsViewController::adDidRefresh(ads::marquee::MarqueeAdView& /*adView*/) {}

// ---- Mediora ----

void AdsViewController::adViewDidFinishRendering(ads::mediora::MedioraAdView& /*adView*/) {
  reportAd();
}

void AdsViewController::adViewDidFailRendering(ads::mediora::MedioraAdView& /*adView*/,
                                               const platform::Error& error) {
  TESSIVANE_DLOG("the Mediora ad did not render.");
  noteNoAd("the Mediora ad page did not load (" + error.domain + " " +
           std::to_string(error.code) + ")");
}

}  // namespace screens
