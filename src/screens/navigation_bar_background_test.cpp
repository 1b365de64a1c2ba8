/*
 * Checks the navigation-bar background helpers on bare bars: a second set call adds nothing, a
 * null image leaves the bar untouched, and reset and remove act on the tagged view and do nothing
 * once it is gone.
 */
#include "screens/navigation_bar_background.h"

#include <gtest/gtest.h>

#include "platform/ui/label.h"

namespace screens {
namespace {

using platform::Image;
using platform::NavigationBar;

std::shared_ptr<const Image> headerImage() {
  return std::make_shared<const Image>("header.png", platform::Size{320, 44});
}

// The label added first must end up in front of the image, so the check covers the send-to-back
// step as well as the no-duplicate rule.
TEST(NavigationBarBackgroundTest, SettingTwiceAddsOneViewAtTheBack) {
  NavigationBar bar(platform::Rect(0, 0, 320, 44));
  bar.setTranslucent(true);
  bar.addSubview(std::make_unique<platform::Label>());
  setBackgroundImage(bar, headerImage(), kNavigationBarBackgroundTag);
  setBackgroundImage(bar, headerImage(), kNavigationBarBackgroundTag);
  // Two subviews: the label and one background; a second image would make it three.
  ASSERT_EQ(bar.subviews().size(), 2u);
  // The front of subviews() is the view furthest back.
  platform::View* background = bar.subviews().front();
  EXPECT_EQ(background->tag(), kNavigationBarBackgroundTag);
  EXPECT_EQ(background->frame(), platform::Rect(0, 0, 320, 44));
  EXPECT_EQ(background->autoresizingMask(), platform::kAutoresizingFlexibleHeight);
  EXPECT_FALSE(bar.isTranslucent());
}

TEST(NavigationBarBackgroundTest, NullImageAddsNothing) {
  NavigationBar bar;
  bar.setTranslucent(true);
  setBackgroundImage(bar, nullptr, kNavigationBarBackgroundTag);
  EXPECT_TRUE(bar.subviews().empty());
  // A null image returns before the bar is made opaque.
  EXPECT_TRUE(bar.isTranslucent());
}

TEST(NavigationBarBackgroundTest, ResetSendsBackAndRemoveTakesItOut) {
  NavigationBar bar;
  setBackgroundImage(bar, headerImage(), kNavigationBarBackgroundTag);
  auto* title = bar.addSubview(std::make_unique<platform::Label>());
  // Sending the title to the back puts it behind the image, so resetBackground must bring the
  // image back below it.
  bar.sendSubviewToBack(*title);  // as the bar does with its own contents
  resetBackground(bar, kNavigationBarBackgroundTag);
  EXPECT_EQ(bar.subviews().front()->tag(), kNavigationBarBackgroundTag);
  removeBackgroundWithTag(bar, kNavigationBarBackgroundTag);
  ASSERT_EQ(bar.subviews().size(), 1u);
  EXPECT_EQ(bar.subviews().front(), title);
  removeBackgroundWithTag(bar, kNavigationBarBackgroundTag);  // nothing left: no effect
  resetBackground(bar, kNavigationBarBackgroundTag);
  EXPECT_EQ(bar.subviews().size(), 1u);
}

}  // namespace
}  // namespace screens
