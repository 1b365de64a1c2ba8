/*
 * Drives AdLoomAnalyticsData against a local test server (the peer) that answers POSTs to
 * "/ad_source.php", and checks the posted form bodies, the delegate's notices and the recorder's
 * counters. Each test makes its own recorder and points it at the fixture's RecordingDelegate.
 * postedBodies waits until the delegate has heard of enough visits, then reads every request the
 * server saw, with the time field masked so the bodies compare as fixed text. The tests cover the
 * first-visit flag, the escaping of the ids, failed posts, inert recorders and empty pages,
 * cancellation on destruction, and a missing ad server setting.
 */
#include "ads/adloom/adloom_analytics_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ads/adloom/adloom_test_home.h"
#include "ads/adloom/adloom_test_peer.h"
#include "platform/base/date.h"
#include "support/run_loop_wait.h"

namespace ads::adloom {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Keeps each visited URL it hears of, in arrival order, so tests can wait on its size and compare
// its contents.
struct RecordingDelegate : AdLoomAnalyticsDataDelegate {
  void analyticsProcesssedVisit(const std::string& visitedURL) override { visits.push_back(visitedURL); }
  std::vector<std::string> visits;
};

class AdLoomAnalyticsDataTest : public ::testing::Test {
 protected:
  // Every test starts with the visit path answered by 200 "ok"; tests that need another reply
  // route the same path again after this.
  void SetUp() override { peer_.server.route("POST", "/ad_source.php", reply(200, "ok")); }

  // The posted visits' bodies with the time masked, once `count` posts have ended.
  std::vector<std::string> postedBodies(std::size_t count) {
    // Waiting on the delegate rather than on the server means each counted post has fully ended. A
    // timeout only fails this expectation, and the bodies seen so far are still returned.
    EXPECT_TRUE(testsupport::waitFor([&] { return delegate_.visits.size() >= count; }));
    std::vector<std::string> bodies;
    for (const auto& request : peer_.server.requests()) {
      EXPECT_EQ(request.path, "/ad_source.php");
      expectAdLoomHeaders(request, "application/x-www-form-urlencoded");
      // The time is posted as seconds with six decimals, e.g. "&z=1276500000.123456&" becomes
      // "&z=Z&". The pattern needs an '&' on both sides, so z must sit between two other fields.
      bodies.push_back(std::regex_replace(request.body, std::regex("&z=[0-9]+\\.[0-9]{6}&"), "&z=Z&"));
    }
    return bodies;
  }

  AdLoomTestHome home_;
  AdLoomPeer peer_;
  RecordingDelegate delegate_;
};

TEST_F(AdLoomAnalyticsDataTest, PostsVisitsWithStartVisitOnlyInTheFirst) {
  AdLoomAnalyticsData analytics("site42", "pub7", "stats.example.com");
  analytics.setDelegate(&delegate_);
  // The query's '&' and '=', and the two UTF-8 bytes of the accented letter, check that such bytes
  // are percent-escaped in the body.
  const std::string page = "http://landing.example/p?x=1&y=caf\xC3\xA9";
  // Reading the clock before and after the calls lets the test bound the posted time without
  // knowing it exactly.
  const double before = platform::Date::now().timeIntervalSince1970();
  analytics.recordVisit(page);
  analytics.recordVisit("stats.example.com/done",
                        {{"title", platform::Value("Mon titre")}, {"event", platform::Value("completed")}});
  const std::vector<std::string> bodies = postedBodies(2);
  const double after = platform::Date::now().timeIntervalSince1970();
  ASSERT_EQ(bodies.size(), 2u);

  // The two posts may arrive in either order; only the first visit recorded starts a visit.
  const std::string common = "&o=" + std::string(kTestHashedISU) +
                             "&v=20100614-iSDK-0632ae696ebedc69&z=Z"
                             "&h%5BHTTP_HOST%5D=stats.example.com"
                             "&h%5BHTTP_REFERER%5D=http%3A%2F%2Fpub7";
  // The extra pairs come after the common fields as event then title, though they were passed
  // title first. The space in "Mon titre" is escaped as %20, not '+'.
  std::vector<std::string> expected = {
      "rt=1&ex=1&a=site42&p=http%3A%2F%2Flanding.example%2Fp%3Fx%3D1%26y%3Dcaf%C3%A9" + common +
          "&startvisit=1",
      "rt=1&ex=1&a=site42&p=stats.example.com%2Fdone" + common + "&event=completed&title=Mon%20titre"};
  EXPECT_EQ((std::set<std::string>(bodies.begin(), bodies.end())),
            (std::set<std::string>(expected.begin(), expected.end())));

  const auto requests = peer_.server.requests();
  // The first visit is found by its trailing flag, because the posts' arrival order is not fixed.
  const auto first = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
    return r.body.ends_with("&startvisit=1");
  });
  ASSERT_NE(first, requests.end());
  const Fields fields = formFields(first->body);
  // Ten fields: rt, ex, a, p, o, v, z, the two h[...] fields and startvisit. formFields undoes the
  // escapes, so p compares equal to the raw page.
  ASSERT_EQ(fields.size(), 10u);
  EXPECT_EQ(fields[3], (std::pair<std::string, std::string>{"p", page}));
  EXPECT_EQ(fields[8], (std::pair<std::string, std::string>{"h[HTTP_REFERER]", "http://pub7"}));
  EXPECT_EQ(fields[6].first, "z");
  const double z = std::stod(fields[6].second);
  // The millisecond slack allows for rounding to six decimals at either edge of the window.
  EXPECT_GE(z, before - 0.001);
  EXPECT_LE(z, after + 0.001);

  EXPECT_EQ((std::set<std::string>(delegate_.visits.begin(), delegate_.visits.end())),
            (std::set<std::string>{page, "stats.example.com/done"}));
  // Both visits are counted, and posts that have ended leave no download behind.
  EXPECT_EQ(analytics.visitsRecorded(), 2);
  EXPECT_EQ(analytics.activeDownloadCount(), 0u);
}

TEST_F(AdLoomAnalyticsDataTest, EscapesTheServersIdsLikeEveryOtherValue) {
  // These ids hold '&', '=', '/' and a space, which would split or forge fields if sent raw; the
  // checks look for them escaped between their neighbours.
  AdLoomAnalyticsData analytics("a&b=c", "pub/7&x=1", "host name");
  analytics.setDelegate(&delegate_);
  analytics.recordVisit("page");
  const std::vector<std::string> bodies = postedBodies(1);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("&a=a%26b%3Dc&"), std::string::npos) << bodies[0];
  EXPECT_NE(bodies[0].find("&h%5BHTTP_HOST%5D=host%20name&h%5BHTTP_REFERER%5D=http%3A%2F%2Fpub%2F7%26x%3D1&"),
            std::string::npos)
      << bodies[0];
}

TEST_F(AdLoomAnalyticsDataTest, AFailedPostEndsTheVisitToo) {
  // A 500 reply still ends the visit: the delegate hears of the page and the download is dropped.
  peer_.server.route("POST", "/ad_source.php", reply(500, "down"));
  AdLoomAnalyticsData analytics("site", "pub", "host");
  analytics.setDelegate(&delegate_);
  analytics.recordVisit("page");
  ASSERT_TRUE(testsupport::waitFor([&] { return delegate_.visits.size() == 1; }));
  EXPECT_EQ(delegate_.visits[0], "page");
  EXPECT_EQ(analytics.activeDownloadCount(), 0u);
}

TEST_F(AdLoomAnalyticsDataTest, AnInertRecorderOrAnEmptyPageRecordsNothing) {
  AdLoomAnalyticsData noSite("", "pub", "host");
  AdLoomAnalyticsData noHost("site", "pub", "");
  AdLoomAnalyticsData working("site", "pub", "host");
  for (AdLoomAnalyticsData* analytics : {&noSite, &noHost, &working}) analytics->setDelegate(&delegate_);
  noSite.recordVisit("page");
  noHost.recordVisit("page");
  working.recordVisit("");
  // The empty page is dropped before counting, so the counter stays at zero.
  EXPECT_EQ(working.visitsRecorded(), 0);
  // A visit after them shows that none of them posted.
  working.recordVisit("last");
  ASSERT_TRUE(testsupport::waitFor([&] { return delegate_.visits.size() == 1; }));
  EXPECT_EQ(delegate_.visits, std::vector<std::string>{"last"});
  EXPECT_EQ(peer_.server.requestCount(), 1u);
}

TEST_F(AdLoomAnalyticsDataTest, ADestroyedRecorderCancelsItsVisits) {
  // The gate holds the server's reply before its head, so the post is still in flight when the
  // recorder is destroyed.
  auto gate = std::make_shared<testsupport::Gate>();
  auto held = reply(200, "ok");
  held.holdBeforeHead = gate;
  peer_.server.route("POST", "/ad_source.php", held);
  auto analytics = std::make_unique<AdLoomAnalyticsData>("site", "pub", "host");
  analytics->setDelegate(&delegate_);
  analytics->recordVisit("page");
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  analytics.reset();
  gate->open();
  // Once the gate opens, the held reply may complete; settling background downloads gives any
  // stray notice time to arrive before the check.
  settleBackgroundDownloads();
  EXPECT_TRUE(delegate_.visits.empty());
}

TEST_F(AdLoomAnalyticsDataTest, WithoutAnAdServerTheVisitEndsAtOnce) {
  // With the ad server setting cleared there is no URL to post to. The delegate hears of the page
  // synchronously, and nothing reaches the server.
  platform::ScopedSetting unset(kAdServerURLSetting, platform::Value{});
  AdLoomAnalyticsData analytics("site", "pub", "host");
  analytics.setDelegate(&delegate_);
  analytics.recordVisit("page");
  EXPECT_EQ(delegate_.visits, std::vector<std::string>{"page"});
  EXPECT_EQ(analytics.activeDownloadCount(), 0u);
  EXPECT_EQ(peer_.server.requestCount(), 0u);
}

}  // namespace
}  // namespace ads::adloom
