// GlintSlotNetwork: the Glint ad in the app's ad slot, for the `ad_type` words "dart" and
// "glint_adtopic".
//
// The slot's network is a Glint ad controller of the 320 x 50 size asked for
// {"k": ad_tag} (nothing without a tag: the request then fails at once), its view put in
// the slot's view. Each ad the controller loads is shown; a load that fails is the end
// of whatever the controller showed (its page is over: ended, or replaced by a request
// that failed). Clicks open in the network's website screen, presented from the slot.
//
// Ownership: the slot owns it (see ads/slot/ad_slot_network.h); it owns the controller
// with its downloads, refresh and website screen, and destroying it destroys them.
// Thread safety: main thread only.
#pragma once

#include <memory>

#include "ads/glint/gla_ad_view_controller.h"
#include "ads/slot/ad_slot_network.h"

namespace ads::glint {

class GlintSlotNetwork final : public slot::AdSlotNetwork, public GLAAdViewControllerDelegate {
 public:
  GlintSlotNetwork(const slot::AdSlotRequest& request, slot::AdSlotHost& host,
                   platform::View& slotView);
  ~GlintSlotNetwork() override;

  bool atRest() const override { return true; }

  GLAAdViewController* adViewController() const { return adViewController_.get(); }

  void loadSucceeded(GLAAdViewController& controller, const platform::Dictionary& results) override;
  void loadFailed(GLAAdViewController& controller, const platform::Error& error) override;
  void adControllerDidFinishLoading(GLAAdViewController& controller) override;
  void adControllerFailedWithError(GLAAdViewController& controller,
                                   const platform::Error& error) override;
  // Clicks open in the network's website screen.
  std::optional<int> adControllerActionModelForAdClick(GLAAdViewController& controller) override;
  // The website screen is presented from the slot.
  platform::ViewController* viewControllerForModalPresentation(
      GLAAdViewController& controller) override;

 private:
  slot::AdSlotHost& host_;
  std::unique_ptr<GLAAdViewController> adViewController_;  // its view shown in the slot's
};

// The slot's entry for Glint (see ads/slot/ad_networks.def).
const slot::AdSlotNetworkKind& slotNetworkKind();

}  // namespace ads::glint
