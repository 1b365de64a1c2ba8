#include "screens/ads_view_controller.h"

#include <memory>

#include "core/global_variables.h"
#include "platform/base/log.h"
#include "screens/content_app_delegate.h"
#include "screens/custom_ad_network.h"

// Each network of the list defines ads::<folder>::slotNetworkKind() in its own library.
#define TESSIVANE_AD_NETWORK(folder) \
  namespace ads::folder {            \
  const slot::AdSlotNetworkKind& slotNetworkKind(); \
  }
#include "ads/slot/ad_networks.def"
#undef TESSIVANE_AD_NETWORK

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

// The network `adType` names, when one does: the custom ad first, then the listed ones.
const ads::slot::AdSlotNetworkKind* networkKind(std::string_view adType) {
  static const ads::slot::AdSlotNetworkKind* const kinds[] = {
      &customAdNetworkKind(),
#define TESSIVANE_AD_NETWORK(folder) &ads::folder::slotNetworkKind(),
#include "ads/slot/ad_networks.def"
#undef TESSIVANE_AD_NETWORK
  };
  for (const ads::slot::AdSlotNetworkKind* kind : kinds) {
    for (std::string_view word : kind->words)
      if (word == adType) return kind;
  }
  return nullptr;
}

}  // namespace

AdsViewController::AdsViewController(std::string identifier, AdsViewControllerDelegate* delegate)
    : identifier_(std::move(identifier)), delegate_(delegate) {
  // Asking for the view builds it, so the network's ad view exists once we return.
  (void)view();
}

AdsViewController::~AdsViewController() {
  // The network goes first, while the slot and its view are whole: nothing of it may be
  // left running (a refresh timer, a download, an overlay) to call a slot that is gone.
  network_.reset();
}

void AdsViewController::loadView() {
  setView(std::make_unique<platform::View>(adViewFrame_));

  const std::string adType = configuration()["ad_type"].stringValue();
  const ads::slot::AdSlotNetworkKind* kind = networkKind(adType);
  if (!kind) {
    adFailed("ad_type \"" + adType + "\" names no ad network");
    return;
  }
  if (kind->shownFromTheStart) adLoaded_ = true;
  network_ = kind->make({identifier_, adTag(), adViewFrame_}, *this, *view());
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

void AdsViewController::adShown() {
  adOutcome_ = AdOutcome::Shown;
  noAdReason_.clear();
  adLoaded_ = true;
  if (delegate_) delegate_->adReceivedCallback();
}

void AdsViewController::adFailed(std::string reason) {
  if (adOutcome_ == AdOutcome::Shown) return;
  adOutcome_ = AdOutcome::NoAd;
  noAdReason_ = std::move(reason);
}

void AdsViewController::adEnded(std::string reason) {
  platform::log("AdsViewController: no ad: " + reason);
  // A blank slot is never shown as an ad.
  adOutcome_ = AdOutcome::NoAd;
  adLoaded_ = false;
  noAdReason_ = std::move(reason);
}

void AdsViewController::adDidHideStatusBar() {
  if (ContentAppDelegate* app = ContentAppDelegate::current()) app->setAdDidHideStatusBar(true);
}

}  // namespace screens
