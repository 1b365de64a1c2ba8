// AdsViewController: the 320 x 50 ad slot that the feed screens and the story page place
// under their content. One ad network serves the whole app: `configuration.ad_type`
// names it and `configuration.ad_tag` carries the network's identifier.
//
// When its view loads (the constructor asks for it) the slot finds the network whose
// words include ad_type (the custom ad, then those of ads/slot/ad_networks.def) and has it
// make its ad view inside the slot's view: "custom" the bundle's HTML page, "dart" and
// "glint_adtopic" a Glint ad, "marquee" a Marquee Media banner, "adloom" an AdLoom
// banner, "mediora" a Mediora ad view (each network's slot header tells the rest). Any
// other word, or a network that cannot be asked (no tag, no Internet, no page in the
// bundle), leaves the slot's view empty. The slot speaks to its network only through
// ads::slot::AdSlotNetwork, and the network to the slot through ads::slot::AdSlotHost.
//
// Reports: each ad the network shows sets adLoaded and sends adReceivedCallback to the
// host (the Marquee banner counts as shown from the start). A failed request is only
// logged by its network; a shown ad stays shown. An ad whose page is over (ended because
// it kept its processor busy, or failed) is no ad any more: adLoaded goes back to false
// and the outcome says why. Full-screen pages of the ads are presented from the slot. An
// AdLoom full-screen page sets the app's adDidHideStatusBar for good: nothing sets it
// back when the page closes.
//
// Ownership: the host screen owns its slot and is its delegate; the delegate is not
// owned and must outlive the slot (the host destroys the slot first). The slot owns its
// network, and destroying it destroys the network first (with its pages, requests,
// refresh, timers and full-screen pages), before its own view: neither the slot nor its
// host hears from it afterwards.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/slot/ad_slot_network.h"
#include "platform/ui/view_controller.h"

namespace screens {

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

class AdsViewController : public platform::ViewController, public ads::slot::AdSlotHost {
 public:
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

  // `configuration.ad_tag` (nothing when none), after a debug log line. The networks that
  // ask for their publisher id find this answer.
  std::optional<std::string> publisherId() override;

  const std::string& identifier() const { return identifier_; }
  AdsViewControllerDelegate* delegate() const { return delegate_; }
  platform::Rect adViewFrame() const { return adViewFrame_; }
  // YES while an ad is known to be shown.
  bool adLoaded() const { return adLoaded_; }
  void setAdLoaded(bool loaded) { adLoaded_ = loaded; }

  // What became of the slot's ad, as a person reading the app's dump wants to know:
  // under way until the network answers, then shown, or none with the reason (the
  // network's failure, what the slot lacked to ask for one, or why the ad on show is
  // over). A later request that fails leaves a shown ad shown.
  enum class AdOutcome { Pending, Shown, NoAd };
  AdOutcome adOutcome() const { return adOutcome_; }
  const std::string& noAdReason() const { return noAdReason_; }

  // The network the slot shows (null when none was made).
  ads::slot::AdSlotNetwork* network() const { return network_.get(); }
  // Whether what the slot shows has settled (see AdSlotNetwork::atRest).
  bool adAtRest() const { return !network_ || network_->atRest(); }

  // ---- AdSlotHost: what the network tells ----
  // An ad is on show: adLoaded, and the host told.
  void adShown() override;
  // Only while no ad has been shown.
  void adFailed(std::string reason) override;
  // The ad on show (if any) is over: adLoaded goes back to false. Logged.
  void adEnded(std::string reason) override;
  // The slot itself.
  platform::ViewController& presentingViewController() override { return *this; }
  // Sets the app's adDidHideStatusBar.
  void adDidHideStatusBar() override;

 private:
  std::string identifier_;
  platform::Rect adViewFrame_{0, 0, 320, 50};
  AdsViewControllerDelegate* delegate_;
  bool adLoaded_ = false;
  AdOutcome adOutcome_ = AdOutcome::Pending;
  std::string noAdReason_;
  std::unique_ptr<ads::slot::AdSlotNetwork> network_;  // its ad view shown in ours
};

}  // namespace screens
