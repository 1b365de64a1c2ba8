// The one interface between the ad slot (screens::AdsViewController) and an ad network.
//
// The configuration names one network for the whole app (`configuration.ad_type`); the
// slot finds the network whose kind claims that word and asks it to make its ad view in
// the slot's view. From then on the network tells the slot (its AdSlotHost) what became
// of its ads, and the slot asks it only whether it is at rest (for the app's dump) and,
// by destroying it, to tear down. The slot knows nothing else of the network: each
// network implements AdSlotNetwork in its own folder (src/ads/<network>/), and
// src/ads/slot/ad_networks.def lists the networks the slot can show.
//
// What a network tells its host, as its ads come and go:
//   adShown()        an ad is on show (each one: a refresh that brings one tells again);
//   adFailed(why)    no ad came: a request failed, or the network could not be asked.
//                    An ad on show stays on show;
//   adEnded(why)     the ad on show is over: its page was ended (it kept its processor
//                    busy, it failed later) or replaced by a request that failed, so the
//                    slot shows no ad any more. Also said of a first ad that never
//                    showed: its page failed.
// A network tells each of these once for each event, never twice for the same one.
//
// Ownership: the slot owns its network and outlives it; the host is not owned. The
// network owns what it made (its views, requests, timers, pages): destroying it takes its
// ad view out of the slot's view and stops everything of it, and the host hears nothing
// afterwards.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/ui/ui_geometry.h"

namespace platform {
class View;
class ViewController;
}  // namespace platform

namespace ads::slot {

// What the slot is told by its network.
class AdSlotHost {
 public:
  virtual ~AdSlotHost() = default;
  virtual void adShown() = 0;
  virtual void adFailed(std::string reason) = 0;
  virtual void adEnded(std::string reason) = 0;
  // The screen the network's full-screen pages (landing pages, its website screen) are
  // presented from.
  virtual platform::ViewController& presentingViewController() = 0;
  // A full-screen page of the ad hid the status bar (the app lays its screens out for
  // that from now on).
  virtual void adDidHideStatusBar() = 0;
  // `configuration.ad_tag` (nothing when none), for a network that asks for it later.
  virtual std::optional<std::string> publisherId() = 0;
};

// What the slot asks of the ad it is given.
struct AdSlotRequest {
  std::string identifier;          // the placement: a feed screen's title, "Detail_View"
  std::optional<std::string> tag;  // `configuration.ad_tag`
  platform::Rect frame;            // the slot's banner area, in the slot's view
};

// A network's part in the slot, made by its kind's make().
class AdSlotNetwork {
 public:
  virtual ~AdSlotNetwork() = default;
  // Whether what the network shows has settled, so that a dump of the slot shows what a
  // person would see: no page of it is still loading and no ad is half made.
  virtual bool atRest() const = 0;
};

// A network the slot can show: the `ad_type` words that name it and how it is made.
struct AdSlotNetworkKind {
  std::vector<std::string_view> words;
  // Whether the slot counts as showing an ad from the start, before the network has
  // answered (adLoaded), as the Marquee Media banner does.
  bool shownFromTheStart = false;
  // Makes the network's ad view in `slotView` and starts asking for the ad. When the
  // network cannot be asked (no tag, no Internet, nothing to show), it tells the host
  // adFailed with the reason and makes nothing (null).
  std::unique_ptr<AdSlotNetwork> (*make)(const AdSlotRequest& request, AdSlotHost& host,
                                         platform::View& slotView) = nullptr;
};

// " (<domain> <code>)": how a reason names the error behind it.
std::string errorSuffix(const platform::Error& error);

}  // namespace ads::slot
