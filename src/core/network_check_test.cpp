/*
 * Drives NetworkCheck through the reachability setting and checks both answers and the single
 * no-Internet alert of a run. SetUp clears the alert flag and the shown alerts, so every test
 * begins with its first false answer still able to show the alert.
 */
#include "core/network_check.h"

#include <gtest/gtest.h>

#include "platform/ui/alert_view.h"
#include "platform/base/settings.h"

namespace core {
namespace {

using platform::AlertView;
using platform::ScopedSetting;

class NetworkCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AlertView::clearShownAlerts();
    NetworkCheck::resetAlertForTesting();
  }
  void TearDown() override { AlertView::clearShownAlerts(); }
};

TEST_F(NetworkCheckTest, AnswersFollowTheReachabilitySetting) {
  struct Case {
    const char* setting;
    bool internet, wifi;
  } cases[] = {
      {"none", false, false},
      {"internet", true, false},
      {"wifi", true, true},
      // Only an ad-hoc link: the direct flag means no Internet.
      {"adhoc", false, true},
  };
  // The alert flag is not cleared between cases, so only the first false answer here shows an
  // alert, and none of these checks look at it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ScopedSetting setting("reachability", c.setting);
    EXPECT_EQ(NetworkCheck::hasInternet(), c.internet);
    EXPECT_EQ(NetworkCheck::hasWiFi(), c.wifi);
  }
}

TEST_F(NetworkCheckTest, FirstMissingInternetShowsOneAlert) {
  ScopedSetting setting("reachability", "none");
  EXPECT_FALSE(NetworkCheck::hasInternet());
  auto shown = AlertView::shownAlerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->title(), "http error");
  EXPECT_EQ(shown[0]->message(),
            "Unable to download new content because your iphone does not have connectivity to "
            "the Internet.\n\nPlease retry when you establish connectivity.");
  EXPECT_EQ(shown[0]->buttonTitles(), std::vector<std::string>{"OK"});

  // Tapped away, and asked again: still only the one alert of this run.
  EXPECT_TRUE(shown[0]->tapButtonAtIndex(0));
  // Once the flag is set, a later false answer shows nothing, even after the first alert was
  // dismissed.
  EXPECT_FALSE(NetworkCheck::hasInternet());
  EXPECT_TRUE(AlertView::shownAlerts().empty());
}

TEST_F(NetworkCheckTest, ReachableInternetShowsNothing) {
  ScopedSetting setting("reachability", "internet");
  // A true answer leaves the flag clear, so the false answer that follows still shows the one
  // alert.
  EXPECT_TRUE(NetworkCheck::hasInternet());
  EXPECT_TRUE(AlertView::shownAlerts().empty());
  ScopedSetting offline("reachability", "none");
  EXPECT_FALSE(NetworkCheck::hasInternet());
  EXPECT_EQ(AlertView::shownAlerts().size(), 1u);
}

}  // namespace
}  // namespace core
