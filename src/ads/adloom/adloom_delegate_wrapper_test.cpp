/*
 * Tests the delegate wrapper against an AdLoomTestDelegate whose answers, and whose implemented
 * forms, each test sets field by field. Each check reads three things: what the wrapper returns,
 * which form the delegate records in `heard`, and the exact lines a ScopedLogCapture collects.
 * ScopedSetting supplies the system version or the ad server URL that the wrapper reads. Every
 * wrapper is handed the same bare ad view, so the delegate always sees one known pointer.
 */
#include "ads/adloom/adloom_delegate_wrapper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "ads/adloom/adloom_controller.h"
#include "ads/adloom/adloom_settings.h"
#include "ads/adloom/adloom_test_delegate.h"
#include "ads/adloom/adloom_view.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/ui/view_controller.h"

namespace ads::adloom {
namespace {

using Forms = AdLoomTestDelegate::Forms;

// An ad view without a controller, so without a displayed ad; the delegate must be handed
// exactly that view.
struct BareAdView : AdLoomView {
  BareAdView() : AdLoomView({}) {}
};
// The lambda runs once, and the function-local static lives for the whole run, so the pointer
// stays valid across every test that shares it.
AdLoomView* const kAdView = [] {
  static BareAdView view;
  return &view;
}();

TEST(AdLoomDelegateWrapperTest, ModalNoticesPreferTheNewFormAndNameTheOldOne) {
  struct Notice {
    std::function<void(AdLoomDelegateWrapper&)> send;
    std::string newName;
    std::string oldName;
    std::string line;
  };
  // Each row pairs a wrapper method with the name the delegate records for its new form, the name
  // it records for its older form, and the exact line the older form must log.
  const Notice notices[] = {
      {&AdLoomDelegateWrapper::willPresentFullScreenModal, "willPresentFullScreenModalFromAd",
       "willPresentFullScreenModal",
       "<AdLoom> The delegate method willPresentFullScreenModal has been replaced by "
       "willPresentFullScreenModalFromAd:(AdLoomView *)adView.  Please update your code."},
      {&AdLoomDelegateWrapper::didPresentFullScreenModal, "didPresentFullScreenModalFromAd",
       "didPresentFullScreenModal",
       "<AdLoom> The delegate method didPresentFullScreenModal has been replaced by "
       "didPresentFullScreenModalFromAd:(AdLoomView *)adView.  Please update your code."},
      {&AdLoomDelegateWrapper::willDismissFullScreenModal, "willDismissFullScreenModalFromAd",
       "willDismissFullScreenModal",
       "<AdLoom> The delegate method willDismissFullScreenModal has been replaced by "
       "willDismissFullScreenModalFromAd:(AdLoomView *)adView.  Please update your code."},
      {&AdLoomDelegateWrapper::didDismissFullScreenModal, "didDismissFullScreenModalFromAd",
       "didDismissFullScreenModal",
       "<AdLoom> The delegate method didDismissFullScreenModal has been replaced by "
       "didDismissFullScreenModalFromAd:(AdLoomView *)adView.  Please update your code."},
      {&AdLoomDelegateWrapper::applicationWillTerminate, "applicationWillTerminateFromAd:",
       "applicationWillTerminateFromAd",
       "<AdLoom> The delegate method applicationWillTerminateFromAd has been replaced by "
       "applicationWillTerminateFromAd:(AdLoomView *)adView.  Please update your code."},
  };
  for (const Notice& notice : notices) {
    SCOPED_TRACE(notice.newName);
    // New means the delegate implements the ...FromAd form, OldOnly means it implements only the
    // older form, and None means neither; a fresh delegate and capture each round make `heard` and
    // the log start empty.
    for (Forms forms : {Forms::New, Forms::OldOnly, Forms::None}) {
      AdLoomTestDelegate delegate;
      delegate.modalForms = forms;
      AdLoomDelegateWrapper wrapper(&delegate, kAdView);
      // The capture opens after the wrapper is built, so only lines from the notice itself are
      // counted.
      platform::ScopedLogCapture log;
      // The line is in the log before the older form runs (it may log or end the app).
      std::optional<std::vector<std::string>> linesWhileCalled;
      // The hook snapshots the log at the moment the older form runs; matching that snapshot
      // against the single expected line proves the log line came first.
      delegate.onOldForm = [&] { linesWhileCalled = log.lines(); };
      notice.send(wrapper);
      switch (forms) {
        case Forms::New:
          EXPECT_EQ(delegate.heard, std::vector<std::string>{notice.newName});
          EXPECT_TRUE(log.lines().empty());
          break;
        case Forms::OldOnly:
          EXPECT_EQ(delegate.heard, std::vector<std::string>{notice.oldName});
          EXPECT_EQ(log.lines(), std::vector<std::string>{notice.line});
          EXPECT_EQ(linesWhileCalled, std::vector<std::string>{notice.line});
          break;
        // A notice the delegate lacks entirely is skipped in silence, unlike the questions below,
        // which log a "must implement" line.
        case Forms::None:
          EXPECT_TRUE(delegate.heard.empty());
          EXPECT_TRUE(log.lines().empty());
          break;
      }
    }
  }
}

TEST(AdLoomDelegateWrapperTest, ResultNoticesReachTheDelegateAndAreSafeWithout) {
  AdLoomTestDelegate delegate;
  AdLoomDelegateWrapper wrapper(&delegate, kAdView);
  wrapper.didReceiveAd();
  wrapper.didFailToReceiveAd();
  wrapper.didReceiveRefreshedAd();
  wrapper.didFailToReceiveRefreshedAd();
  EXPECT_EQ(delegate.heard, (std::vector<std::string>{"didReceiveAd", "didFailToReceiveAd",
                                                       "didReceiveRefreshedAd",
                                                       "didFailToReceiveRefreshedAd"}));
  // The wrapper has neither a delegate nor an ad view; the test passes as long as these calls
  // return.
  AdLoomDelegateWrapper orphan(nullptr, nullptr);
  orphan.didReceiveAd();
  orphan.willPresentFullScreenModal();
}

TEST(AdLoomDelegateWrapperTest, PublisherIdFallsBackOnTheOldFormThenOnNothing) {
  const std::string deprecated =
      "<AdLoom> -publisherId has been deprecated and can be deleted from your code.  "
      "-publisherIdForAd:(AdLoomView *)adView is used instead.";
  const std::string missing =
      "<AdLoom> Must implement required method -publisherIdForAd:(AdLoomView *)adView in your "
      "delegate.";
  struct Case {
    std::optional<std::string> newForm, oldForm;
    std::string expected;
    std::vector<std::string> lines;
  };
  // The cases walk the fallback chain: with both forms, the new answer wins and nothing is logged;
  // with only the old form, its answer comes with the deprecation line; with neither, the answer
  // is "" with the missing-method line.
  const Case cases[] = {
      {"new", "old", "new", {}},
      {std::nullopt, "old", "old", {deprecated}},
      {std::nullopt, std::nullopt, "", {missing}},
  };
  for (const Case& c : cases) {
    AdLoomTestDelegate delegate;
    delegate.publisherIdAnswer = c.newForm;
    delegate.oldPublisherIdAnswer = c.oldForm;
    AdLoomDelegateWrapper wrapper(&delegate, kAdView);
    platform::ScopedLogCapture log;
    EXPECT_EQ(wrapper.publisherId(), c.expected);
    EXPECT_EQ(log.lines(), c.lines);
  }
}

TEST(AdLoomDelegateWrapperTest, ViewControllerDependsOnTheSystemAndTheForms) {
  platform::ViewController current;
  platform::ViewController old;
  AdLoomTestDelegate delegate;
  AdLoomDelegateWrapper wrapper(&delegate, kAdView);
  {
    // The version is above 3.0 for this block, so the answer comes down the form chain.
    platform::ScopedSetting version("system_version", platform::Value("4.1"));
    delegate.viewControllerAnswer = &current;
    delegate.oldViewControllerAnswer = &old;
    EXPECT_EQ(wrapper.currentViewController(), &current);
    // Clearing the new answer forces the older form, which logs its deprecation line.
    delegate.viewControllerAnswer.reset();
    platform::ScopedLogCapture log;
    EXPECT_EQ(wrapper.currentViewController(), &old);
    EXPECT_TRUE(log.contains("-currentViewController has been deprecated"));
    delegate.oldViewControllerAnswer.reset();
    // Both forms are now gone; the capture is still open, so the missing-method line joins the
    // deprecation line already in it.
    EXPECT_EQ(wrapper.currentViewController(), nullptr);
    EXPECT_TRUE(log.contains(
        "<AdLoom> Must implement required method -currentViewControllerForAd:(AdLoomView "
        "*)adView in your delegate."));
  }
  // "2.2.1" is below 3.0, so the answer is null even though the delegate answers the new form.
  platform::ScopedSetting version("system_version", platform::Value("2.2.1"));
  delegate.viewControllerAnswer = &current;
  EXPECT_EQ(wrapper.currentViewController(), nullptr) << "no controllers before 3.0";
}

TEST(AdLoomDelegateWrapperTest, ColoursComeFromTheNewFormTheOldFormOrTheDefaults) {
  const platform::Color red = platform::Color::fromRGBA(1, 0, 0);
  const platform::Color green = platform::Color::fromRGBA(0, 1, 0);
  AdLoomTestDelegate delegate;
  AdLoomDelegateWrapper wrapper(&delegate, kAdView);
  {
    platform::ScopedLogCapture log;
    // The delegate answers no colour, so the client's defaults come back, and using them logs
    // nothing.
    EXPECT_EQ(wrapper.adBackgroundColor(), platform::Color::fromRGBA(0.443f, 0.514f, 0.631f, 1));
    EXPECT_EQ(wrapper.primaryTextColor(), platform::Color::whiteColor());
    EXPECT_EQ(wrapper.secondaryTextColor(), platform::Color::whiteColor());
    EXPECT_TRUE(log.lines().empty());
  }
  delegate.oldPrimaryColor = red;
  {
    platform::ScopedLogCapture log;
    // The secondary colour falls back through the primary chain, so the old primary form answers
    // and the logged line names primaryTextColor, not secondaryTextColor.
    EXPECT_EQ(wrapper.secondaryTextColor(), red) << "the secondary colour follows the primary";
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "<AdLoom> The delegate method primaryTextColor has been replaced by "
                               "primaryTextColorForAd:(AdLoomView *)adView.  Please update your code."});
  }
  // From here, primary and secondary come from new forms and only the background comes from an old
  // one.
  delegate.primaryColor = green;
  delegate.oldBackgroundColor = red;
  delegate.secondaryColor = red;
  platform::ScopedLogCapture log;
  EXPECT_EQ(wrapper.primaryTextColor(), green);
  EXPECT_EQ(wrapper.secondaryTextColor(), red);
  EXPECT_EQ(wrapper.adBackgroundColor(), red);
  // Only the background used an older form, so exactly one line is logged.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "<AdLoom> The delegate method adBackgroundColor has been replaced by "
                             "adBackgroundColorForAd:(AdLoomView *)adView.  Please update your code."});
}

TEST(AdLoomDelegateWrapperTest, DemographicsAreThePairsTheDelegateAnswers) {
  AdLoomTestDelegate delegate;
  AdLoomDelegateWrapper wrapper(&delegate, kAdView);
  EXPECT_TRUE(wrapper.userDemographicInfo().empty());

  // Both coordinates are within 0.001 of zero (|0.0005| and |-0.0009|), so no coordinate pair is
  // formed, and the time stamp is dropped with it.
  delegate.latitude = 0.0005;
  delegate.longitude = -0.0009;
  delegate.timestamp = platform::Date::fromTimeIntervalSince1970(1280000000.5);
  EXPECT_TRUE(wrapper.userDemographicInfo().empty()) << "a position near 0,0 is no position";

  // A longitude of -122.5 is far from zero, so "%f,%f" gives "0.000500,-122.500000", and the time
  // stamp 1280000000.5 becomes "1280000000.500000".
  delegate.longitude = -122.5;
  delegate.postal = "94107";
  delegate.area = "415";
  delegate.genderAnswer = "f";
  delegate.birth = platform::Date::fromTimeIntervalSince1970(631152000);  // 1990-01-01 00:00 UTC
  const platform::Dictionary info = wrapper.userDemographicInfo();
  const platform::Dictionary expected = {
      {"d[coord]", platform::Value("0.000500,-122.500000")},
      {"d[coord_timestamp]", platform::Value("1280000000.500000")},
      {"d[pc]", platform::Value("94107")},
      {"d[ac]", platform::Value("415")},
      {"d[gender]", platform::Value("f")},
      {"d[dob]", platform::Value("19900101")},
  };
  // Comparing the whole dictionaries means any extra or missing key fails the test.
  EXPECT_EQ(platform::Value(info), platform::Value(expected));

  // Without a latitude, no pair is formed, so neither "d[coord]" nor "d[coord_timestamp]" is
  // added.
  delegate.latitude.reset();
  EXPECT_FALSE(wrapper.userDemographicInfo().contains("d[coord]"));
  EXPECT_FALSE(wrapper.userDemographicInfo().contains("d[coord_timestamp]"))
      << "the time stamp goes only with a position";
}

// Midnight UTC on that day is still the evening of the 31st in New York (five hours behind in
// January), so the string formatted in the device zone reads "19891231".
TEST(AdLoomDelegateWrapperTest, TheBirthDayIsTheDayOnTheDevicesCalendar) {
  AdLoomTestDelegate delegate;
  AdLoomDelegateWrapper wrapper(&delegate, kAdView);
  delegate.birth = platform::Date::fromTimeIntervalSince1970(631152000);  // 1990-01-01 00:00 UTC
  ::setenv("TZ", "America/New_York", 1);
  const auto inNewYork = wrapper.dateOfBirthString();
  ::setenv("TZ", "UTC", 1);
  EXPECT_EQ(inNewYork, "19891231");
  EXPECT_EQ(wrapper.dateOfBirthString(), "19900101");
}

TEST(AdLoomDelegateWrapperTest, RetiredLocationQuestionsAreNamedInTheLog) {
  AdLoomTestDelegate delegate;
  // The delegate implements only the retired location questions, so the answer is empty and two
  // lines are logged: mayAskForLocation first, then location.
  delegate.hasLocation = true;
  delegate.hasMayAskForLocation = true;
  AdLoomDelegateWrapper wrapper(&delegate, kAdView);
  platform::ScopedLogCapture log;
  EXPECT_EQ(wrapper.locationString(), std::nullopt);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "<AdLoom> -(BOOL)mayAskForLocation has been deprecated.  Implement "
                "-(double)locationLatitude, -(double)locationLongitude, and -(NSDate "
                "*)locationTimestamp instead.",
                "<AdLoom> -(CLLocation *)location has been deprecated.  Implement "
                "-(double)locationLatitude, -(double)locationLongitude, and -(NSDate "
                "*)locationTimestamp instead."}));
}

TEST(AdLoomDelegateWrapperTest, QuestionsWithoutFallbacks) {
  AdLoomTestDelegate delegate;
  AdLoomDelegateWrapper wrapper(&delegate, kAdView);
  // With no endpoint from the delegate, "ad_source.php" is appended to the setting; an endpoint
  // from the delegate replaces the whole string.
  platform::ScopedSetting server(kAdServerURLSetting, platform::Value("http://ads.test/"));
  EXPECT_EQ(wrapper.adserverEndpoint(), "http://ads.test/ad_source.php");
  delegate.endpoint = "http://other.test/ads";
  EXPECT_EQ(wrapper.adserverEndpoint(), "http://other.test/ads");

  // No form gives nothing, the older form alone gives its answer, and once both are set the new
  // form wins.
  EXPECT_EQ(wrapper.testAdAction(), std::nullopt);
  delegate.testAction = "old";
  EXPECT_EQ(wrapper.testAdAction(), "old");
  delegate.testActionForAd = "new";
  EXPECT_EQ(wrapper.testAdAction(), "new");
}

TEST(AdLoomDelegateWrapperTest, AGoneWrapperAnswersAsADelegateThatImplementsNothing) {
  AdLoomTestDelegate delegate;
  // Ads hold only a weak_ptr like `weak`; the shared_ptr here plays the owner's part.
  auto wrapper = std::make_shared<AdLoomDelegateWrapper>(&delegate, kAdView);
  std::weak_ptr<AdLoomDelegateWrapper> weak = wrapper;
  // While the owner holds it, orEmpty returns the very same object, which reaches the test
  // delegate's default publisher id.
  EXPECT_EQ(AdLoomDelegateWrapper::orEmpty(weak), wrapper);
  EXPECT_EQ(AdLoomDelegateWrapper::orEmpty(weak)->publisherId(), "pub-1234");
  wrapper.reset();
  // Once the owner lets go, orEmpty still returns an object, with no delegate, so callers never
  // hold null.
  auto standIn = AdLoomDelegateWrapper::orEmpty(weak);
  ASSERT_TRUE(standIn);
  EXPECT_EQ(standIn->delegate(), nullptr);
  platform::ScopedLogCapture log;
  EXPECT_EQ(standIn->publisherId(), "");
  standIn->applicationWillTerminate();
  EXPECT_TRUE(delegate.heard.empty());
}

}  // namespace
}  // namespace ads::adloom
