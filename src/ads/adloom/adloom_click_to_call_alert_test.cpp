/*
 * Tests the click-to-call alert built by AdLoomClickToCallAlert::create. They check that it asks
 * before calling, that the call waits for the acquisition ping, and that cancelling or skipping
 * the prompt behaves as expected. They also check that no alert is made without a number, and that
 * a translated title is filled in as text rather than read as a format.
 */
#include "ads/adloom/adloom_click_to_call_alert.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ads/adloom/adloom_localizer.h"
#include "ads/adloom/adloom_test_delegate.h"
#include "ads/adloom/adloom_test_home.h"
#include "ads/adloom/adloom_test_peer.h"
#include "platform/base/atomic_file.h"
#include "platform/base/log.h"
#include "platform/ui/alert_view.h"

namespace ads::adloom {
namespace {

using Strings = std::vector<std::string>;

using AdLoomClickToCallAlertTest = AdLoomClickTest;

TEST_F(AdLoomClickToCallAlertTest, AsksThenCallsAfterTheAcquisitionPing) {
  auto gate = std::make_shared<testsupport::Gate>();
  auto held = reply(200);
  // The test server holds the acquisition reply at this gate, so the test can look at the state
  // while the ping is still in flight.
  held.holdBeforeHead = gate;
  peer_.server.route("GET", "/acquired", held);
  AdLoomClickToCallAlert::create("tel://555-0100", true, peer_.url("/acquired"), wrapper_)->show();

  auto alerts = platform::AlertView::shownAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title(), "Call 555-0100?");
  EXPECT_EQ(alerts[0]->message(), "");
  EXPECT_EQ(alerts[0]->buttonTitles(), (Strings{"Cancel", "Call"}));
  EXPECT_TRUE(openedSince(openedBefore_).empty()) << "nothing before the answer";

  // Index 1 is "Call" in the button order {"Cancel", "Call"} checked just above.
  ASSERT_TRUE(alerts[0]->tapButtonAtIndex(1));
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  EXPECT_TRUE(openedSince(openedBefore_).empty()) << "the call waits for the ping";
  gate->open();
  ASSERT_TRUE(testsupport::waitFor([&] { return !openedSince(openedBefore_).empty(); }));
  EXPECT_EQ(openedSince(openedBefore_), Strings{"tel://555-0100"});
  // The delegate hears it is leaving the app only once the call actually opens.
  EXPECT_EQ(delegate_.heard, Strings{"applicationWillTerminateFromAd:"});
}

TEST_F(AdLoomClickToCallAlertTest, CancelCallsNobodyAndNoPromptCallsAtOnce) {
  AdLoomClickToCallAlert::create("tel:555", true, std::nullopt, wrapper_)->show();
  cancelShownAlerts();
  settleOpeners();
  EXPECT_TRUE(openedSince(openedBefore_).empty());

  AdLoomClickToCallAlert::create("tel:555", false, std::nullopt, wrapper_)->show();
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
  // openedSince accumulates from openedBefore_, so this single entry also shows that the cancelled
  // first alert opened nothing.
  EXPECT_EQ(openedSince(openedBefore_), Strings{"tel:555"});
}

TEST_F(AdLoomClickToCallAlertTest, NoAlertWithoutANumber) {
  struct Case {
    std::optional<std::string> url;
    std::string line;
  };
  const Case cases[] = {
      {std::nullopt, "<AdLoom> No phone number in click response."},
      {"tel:", "<AdLoom> Empty phone number in click response."},
      {"tel://", "<AdLoom> Empty phone number in click response."},
  };
  for (const Case& c : cases) {
    platform::ScopedLogCapture log;
    EXPECT_EQ(AdLoomClickToCallAlert::create(c.url, true, std::nullopt, wrapper_), nullptr);
    // Each refused case writes exactly one log line and shows no alert.
    EXPECT_EQ(log.lines(), Strings{c.line});
  }
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
}

TEST_F(AdLoomClickToCallAlertTest, ATranslatedTitleIsNoFormat) {
  auto path = AdLoomLocalizer::sharedLocalizer().stringsPathForLanguage("en");
  ASSERT_TRUE(path);
  ASSERT_TRUE(platform::writeFileAtomically(
      *path,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
      "<key>Call %@?</key><string>%n %s Anrufen: %@ %@?</string>"
      "<key>Call</key><string>Anrufen</string></dict></plist>"));
  // The number "%25n" reaches the title undecoded. Only the first %@ of the translation takes it,
  // and %n, %s and the second %@ stay as literal text. "Cancel" has no key in the strings file, so
  // it stays untranslated.
  auto alert = AdLoomClickToCallAlert::create("tel:%25n", true, std::nullopt, wrapper_);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertView()->title(), "%n %s Anrufen: %25n %@?");
  EXPECT_EQ(alert->alertView()->buttonTitles(), (Strings{"Cancel", "Anrufen"}));
}

}  // namespace
}  // namespace ads::adloom
