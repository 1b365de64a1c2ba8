// AdsViewController: the 320 x 50 ad slot that the feed screens and the story page place
// under their content. The network clients behind it arrive with a later change; until
// then the slot is an empty banner area that never reports an ad, so its hosts keep
// their full-height layout.
//
// Ownership: the host screen owns its slot and is its delegate; the delegate is not
// owned and must outlive the slot (the host destroys the slot first).
// Thread safety: main thread only.
#pragma once

#include <string>

#include "platform/ui/view_controller.h"

namespace screens {

// What a host hears from its ad slot.
class AdsViewControllerDelegate {
 public:
  virtual ~AdsViewControllerDelegate() = default;
  // An ad is on show; the host makes room for the banner.
  virtual void adReceivedCallback() {}
  // A network's request outcome and the user's actions on an ad.
  virtual void adRequestSucceeded() {}
  virtual void adRequestFailed() {}
  virtual void adWasTapped() {}
  virtual void adWillOpenApp() {}
};

class AdsViewController : public platform::ViewController {
 public:
  // initWithIdentifier:id: -- `identifier` names the placement (the feed screens give
  // their cleaned title).
  AdsViewController(std::string identifier, AdsViewControllerDelegate* delegate);
  std::string_view className() const override { return "AdsViewController"; }

  void loadView() override;

  // Whether the configuration names an ad network: `configuration.ad_type` and
  // `configuration.ad_tag` both non-empty.
  static bool isConfigured();

  const std::string& identifier() const { return identifier_; }
  AdsViewControllerDelegate* delegate() const { return delegate_; }
  // YES once an ad is known to be shown.
  bool adLoaded() const { return adLoaded_; }
  void setAdLoaded(bool loaded) { adLoaded_ = loaded; }

 private:
  std::string identifier_;
  AdsViewControllerDelegate* delegate_;
  bool adLoaded_ = false;
};

}  // namespace screens
