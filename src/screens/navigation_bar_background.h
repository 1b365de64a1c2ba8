// A header image behind a navigation bar's own contents, found again by its tag.
//
// The image view is a subview of the bar (owned by it) with the tag the caller gives; the
// system uses kNavigationBarBackgroundTag throughout. Because the bar adds its own
// subviews on top later, screens call resetBackground() to push the image back down.
//
// Thread safety: main thread only.
#pragma once

#include <memory>

#include "platform/ui/image.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"

namespace screens {

inline constexpr int kNavigationBarBackgroundTag = 1234;

// Adds an image view with `image` (frame 0, 0, 320, bar height; flexible height; the
// given tag) at the back of the bar and makes the bar opaque. Does nothing when the image
// is null or the bar already holds a background view (tag kNavigationBarBackgroundTag),
// so calling it again never stacks a second image.
void setBackgroundImage(platform::NavigationBar& bar, std::shared_ptr<const platform::Image> image,
                        int tag);
// Sends the subview with `tag` to the back; nothing when there is none.
void resetBackground(platform::NavigationBar& bar, int tag);
// Removes (and destroys) the subview with `tag`; nothing when there is none.
void removeBackgroundWithTag(platform::NavigationBar& bar, int tag);

// The app's look for a module screen's bar, from the configuration: when it has a
// `configuration` section, the bar is tinted with (header_bg_red, header_bg_green,
// header_bg_blue) / 255; when that section sets `header_image`, `headerImage` goes behind
// the bar (tag kNavigationBarBackgroundTag, sent to the back) and the navigation
// controller's title is cleared, since the image carries the name.
void applyConfiguredHeader(platform::NavigationController& navigationController,
                           const std::shared_ptr<const platform::Image>& headerImage);

}  // namespace screens
