/*
 * Checks the upload body byte for byte against a golden encoding and through a decoder, then
 * drives every upload kind against a loopback HTTP server that records each request and answers
 * with queued replies. The fixture roots the app home in a temporary directory, points the server
 * setting at the loopback server and starts an active session, so the cases share the session
 * files and the server, and each case clears the stored sessions before storing its own. A test
 * gate holds a reply before its head, which lets a case act while an upload waits for its answer.
 */
#include "ads/tally/tally_upload.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "ads/tally/tally_location.h"
#include "platform/base/app_home.h"
#include "platform/base/settings.h"
#include "platform/net/http_authentication.h"
#include "platform/net/url_connection.h"
#include "support/hex.h"
#include "support/host_names.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/tally_upload_decoder.h"
#include "support/temp_dir.h"

namespace ads::tally {
namespace {

using testsupport::hex;
using testsupport::DecodedUpload;
using testsupport::decodeTallyUpload;

using platform::Date;
using platform::Dictionary;
using platform::Value;

// Dates in these tests are given as seconds since 1970.
Date at(double seconds1970) {
  return Date::fromTimeIntervalSince1970(seconds1970);
}

// A session with every field set, as a stored archive would hold it.
TallySession goldenSession() {
  // The event runs from 1.5 s to 3.5 s after the session start, so it sits 1.5 s into the session
  // and lasts 2 s.
  Dictionary event{{"name", "open"},
                   {"started", at(1308139201.5)},
                   {"ended", at(1308139203.5)},
                   {"timed", true},
                   {"parameters", Value(Dictionary{{"tab", "news"}})},
                   {"automaticallyEnded", false}};
  // The session spans 60 s (1308139200 to 1308139260); every field is set, so the golden body
  // covers every part of the session encoding.
  Dictionary d{
      {"startTime", at(1308139200)},
      {"endTime", at(1308139260)},
      {"pauseIntervalMillis", 0},
      {"eventCounts", Value(Dictionary{{"open", 2}})},
      {"eventLog", Value(platform::Array{Value(event)})},
      {"eventLogComplete", true},
      {"errors", Value(platform::Array{Value(platform::Array{at(1308139260), "E1", "m", "nil"})})},
      {"totalErrorCount", 1},
      {"adLog", Value(platform::Array{})},
      {"latitude", 52.5},
      {"longitude", 13.25},
      {"accuracy", 7.5},
      {"crashed", false},
      {"apiKey", "KEY123"},
      {"appVersion", "1.0"},
      {"userID", "u1"},
      {"locale", "de_DE"},
      {"timeZone", "Europe/Berlin"},
      {"pageViewCount", 3},
      {"internetAvailable", true},
      {"age", at(347155200)},
      {"gender", 1}};
  // Dereferenced unchecked: the test relies on this dictionary being a valid archive.
  return *TallySession::fromArchive(Value(d));
}

// Fixed header values, so the body depends only on the inputs and not on the device, the clock or
// the session files.
TallyUploadHeader goldenHeader() {
  TallyUploadHeader h;
  h.cacheUpdateTimestamp = 1000000000000;
  h.storedImageIds = {7, 9};
  h.now = at(1308139300);
  h.apiKey = "KEY123";
  h.appVersion = "1.0";
  h.phoneId = "IPHONEABC";
  h.initialTimestamp = at(1308139200);
  h.currentSessionStart = at(1308139260);
  return h;
}

// The hex string pins the encoding exactly, and the decoder pass below checks the same bytes field
// by field.
TEST(TallyUploadBodyTest, MatchesTheGoldenBody) {
  const std::string expected =
      // header: mark, ads asked, cache time stamp, two image ids
      "000c"
      "0001"
      "000000e8d4a51000"
      "0002"
      "01"
      "0000000000000007"
      "01"
      "0000000000000009"
      "0002"
      "0026"
      "00000130932da4a0"  // version, now
      "0006"
      "4b4559313233"
      "0003"
      "312e30"  // key, app version
      "0009"
      "4950484f4e45414243"  // phone id
      "00000130932c1e00"
      "00000130932d0860"  // initial, current start
      "0001"
      "000e"
      "6465766963652e6d6f64656c2e31"
      "000a"
      "694f5334446576696365"
      "0001"  // one session
      "0003"
      "312e30"
      "00000130932c1e00"
      "000000000000ea60"
      "0000000000000000"
      "0005"
      "64655f4445"
      "000d"
      "4575726f70652f4265726c696e"
      "01"
      "0002"
      "7531"
      "01"  // internet, user, fixed flag
      "404a400000000000"
      "402a800000000000"
      "40f00000"  // position, accuracy
      "00000003"
      "01"
      "01"
      "00000050d40ff800"  // page views, gender, birth date
      "0001"
      "0004"
      "6f70656e"
      "00000002"  // counts
      "0001"
      "0004"
      "6f70656e"
      "0001"
      "0003"
      "746162"
      "0004"
      "6e657773"
      "00000000000005dc"
      "00000000000007d0"  // event offset and duration
      "01"
      "00000001"
      "0001"
      "00000130932d0860"
      "0002"
      "4531"
      "0001"
      "6d"
      "0003"
      "6e696c"
      "0000";  // no impressions
  TallyUploadBody body =
      TallyUpload::dataForSessions({goldenSession()}, RequestAds::Yes, goldenHeader());
  EXPECT_EQ(hex(body.data), expected);
  EXPECT_EQ(body.sessionCount, 1u);

  DecodedUpload u = decodeTallyUpload(body.data);
  EXPECT_EQ(u.imageIds, (std::vector<std::int64_t>{7, 9}));
  ASSERT_EQ(u.sessions.size(), 1u);
  const auto& s = u.sessions[0];
  EXPECT_EQ(s.timeZone, "Europe/Berlin");
  // The birth date is stored in milliseconds: an age date of 347155200 s decodes as 347155200000.
  EXPECT_EQ(s.birth, 347155200000);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].parameters[0], (std::pair<std::string, std::string>{"tab", "news"}));
}

// The edge cases of the header and of a bare session: no cached images, a zero cache time, ads not
// asked for, no end time and no gender.
TEST(TallyUploadBodyTest, EmptyCacheAndOpenSessionAndNoGender) {
  TallyUploadHeader h = goldenHeader();
  h.storedImageIds.clear();
  h.cacheUpdateTimestamp = 0;
  TallySession s("KEY", "1");  // no end time, no gender
  // The same session given twice is encoded twice; nothing removes duplicates.
  TallyUploadBody body = TallyUpload::dataForSessions({s, s}, RequestAds::No, h);
  DecodedUpload u = decodeTallyUpload(body.data);
  EXPECT_EQ(u.requestAds, 0u);
  EXPECT_TRUE(u.imageIds.empty());
  // With the golden layout's leading mark and ads flag skipped, the cache time stamp and the
  // image-id count that follow are all zero bytes here.
  EXPECT_EQ(hex(body.data.substr(4, 10)), "00000000000000000000");
  ASSERT_EQ(u.sessions.size(), 2u);
  // An open session without an end time, an unset gender and an unset user decode as -1, -1 and
  // the empty string.
  EXPECT_EQ(u.sessions[0].length, -1);
  EXPECT_EQ(u.sessions[0].gender, -1);
  EXPECT_EQ(u.sessions[0].userID, "");
}

// ---- The exchange and the upload against a loopback analytics server ----

class TallyUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Session files and the device identifier come from this root, so each test starts with an
    // empty store.
    ASSERT_TRUE(platform::AppHome::setRoot(home_.path()));
    ASSERT_TRUE(server_.start());
    // The scoped setting sits in an optional so a case can drop it or point it at another host.
    url_.emplace(kServerURLSetting, Value(server_.url("/aap.do")));
    TallySession::createActiveTallySession("KEY123", "2.0");
  }
  void TearDown() override {
    server_.stop();
    // Clears the session state so the next test's SetUp starts a fresh active session.
    TallySession::resetForTesting();
  }

  // Each stored session gets its own user id, so the upload's contents can be checked by user.
  void storeSessions(const std::vector<std::string>& users) {
    for (const auto& user : users) {
      TallySession s("KEY123", "2.0");
      s.setUserID(user);
      TallySession::addToSavedSessions(s);
    }
  }
  std::vector<std::string> storedUsers() {
    std::vector<std::string> users;
    for (const auto& s : TallySession::savedSessions()) users.push_back(s.userID());
    return users;
  }
  bool internetAvailable() { return TallySession::currentSession()->internetAvailable(); }

  testsupport::TempDir home_;
  testsupport::HttpTestServer server_;
  std::optional<platform::ScopedSetting> url_;
};

// The launch upload on the calling thread: one POST with the binary body, then the stored sessions
// are gone, the sent marker exists and the current session records the internet as available.
TEST_F(TallyUploadTest, ASuccessfulLaunchUploadSendsAndRemovesTheStoredSessions) {
  storeSessions({"a", "b"});
  auto response = TallyUpload::sendSessionsToServerForAppRing(RequestAds::No);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode, 200);
  ASSERT_EQ(server_.requestCount(), 1u);
  const auto request = server_.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/aap.do");
  EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
  DecodedUpload u = decodeTallyUpload(request.body);
  EXPECT_EQ(u.apiKey, "KEY123");
  EXPECT_EQ(u.appVersion, "2.0");
  // The phone id is "IPHONE" followed by the device identifier of the app home.
  EXPECT_EQ(u.phoneId, "IPHONE" + platform::AppHome::deviceIdentifier());
  ASSERT_EQ(u.sessions.size(), 2u);
  EXPECT_EQ(u.sessions[0].userID, "a");
  EXPECT_EQ(u.sessions[1].userID, "b");
  EXPECT_TRUE(storedUsers().empty());
  EXPECT_TRUE(TallySession::sentSession());
  EXPECT_TRUE(internetAvailable());
}

// The analytics server reached by its address and by its name, from a worker (the launch
// upload) and from the main thread (the pause upload); a name that resolves nowhere fails
// and keeps the sessions.
TEST_F(TallyUploadTest, ReachesTheServerByNameAndByNumber) {
  // Each host case is tried from a worker thread (the launch upload) and from this thread (the
  // pause upload).
  for (const auto& c : testsupport::hostNameCases()) {
    SCOPED_TRACE(c.host);
    url_.reset();
    // Replacing the scoped setting: reset first so the old override ends before the new one
    // starts.
    url_.emplace(kServerURLSetting, Value(testsupport::withHost(server_.url("/aap.do"), c.host)));
    TallySession::setSavedSessions({});
    storeSessions({"x"});
    const std::size_t before = server_.requestCount();
    std::optional<TallyHTTPResponse> response;
    std::thread launch(
        [&] { response = TallyUpload::sendSessionsToServerForAppRing(RequestAds::No); });
    launch.join();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->isSuccess(), c.resolves);
    EXPECT_EQ(storedUsers().empty(), c.resolves);
    // After a successful launch upload the store is empty, so the pause upload carries only the
    // current session.
    TallyUpload::sendSessionsToServerForSessionPause();
    // A resolving host sees two requests, the launch and the pause upload; a host that resolves
    // nowhere sees none.
    EXPECT_EQ(server_.requestCount() - before, c.resolves ? 2u : 0u);
    if (!c.resolves) {
      ASSERT_TRUE(response->error);
      EXPECT_EQ(response->error->code, platform::kURLErrorCannotFindHost);
    }
  }
}

// Only a final 2xx or 3xx answer counts as success and empties the store; a server error or a
// connection closed before any reply keeps the sessions and marks the internet as unavailable.
TEST_F(TallyUploadTest, RepliesDecideWhatIsKeptForTheNextUpload) {
  struct Case {
    const char* what;
    std::vector<testsupport::HttpTestReply> replies;
    bool success;
  };
  testsupport::HttpTestReply redirect;
  redirect.status = 302;
  redirect.reason = "Found";
  redirect.headers = {{"Location", "/moved"}};
  testsupport::HttpTestReply ok;
  testsupport::HttpTestReply error;
  error.status = 500;
  error.reason = "Internal Server Error";
  // Value-initialised, then set to close the connection without sending a reply, so the upload
  // gets no status at all.
  testsupport::HttpTestReply closed{};
  closed.ending = testsupport::HttpTestReply::Ending::CloseBeforeReply;
  // The redirect case queues two replies: the 302 and then the default reply at the moved address.
  const Case cases[] = {
      {"302 then 200", {redirect, ok}, true},
      {"500", {error}, false},
      {"closed without reply", {closed}, false},
  };
  for (const auto& c : cases) {
    TallySession::setSavedSessions({});
    storeSessions({"x"});
    for (const auto& reply : c.replies) server_.enqueue(reply);
    auto response = TallyUpload::sendSessionsToServerForAppRing(RequestAds::No);
    ASSERT_TRUE(response) << c.what;
    EXPECT_EQ(response->isSuccess(), c.success) << c.what;
    EXPECT_EQ(storedUsers().empty(), c.success) << c.what;
    EXPECT_EQ(internetAvailable(), c.success) << c.what;
  }
}

// A reply past its bound fails the upload at once, before it fills memory; the sessions
// stay for the next upload.
TEST_F(TallyUploadTest, TheReplyIsReadUpToItsBound) {
  using Framing = testsupport::HttpTestReply::Framing;
  // The reply bound is 1000 bytes: exactly 1000 fits, 1001 fails.
  platform::ScopedSetting bound(kMaxReplyBytesSetting, Value(1000));
  testsupport::HttpTestReply fits;
  fits.body = std::string(1000, 'r');
  testsupport::HttpTestReply over;
  over.body = std::string(1001, 'r');
  struct Case {
    const char* what;
    testsupport::HttpTestReply reply;
    bool success;
  };
  const Case cases[] = {
      {"at the bound", fits, true},
      {"one byte past it", over, false},
      {"huge with length", testsupport::HttpTestReply::huge(std::size_t{64} << 20, Framing::ContentLength), false},
      {"huge chunked", testsupport::HttpTestReply::huge(std::size_t{64} << 20, Framing::Chunked), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TallySession::setSavedSessions({});
    storeSessions({"x"});
    server_.enqueue(c.reply);
    auto response = TallyUpload::sendSessionsToServerForAppRing(RequestAds::No);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->isSuccess(), c.success);
    EXPECT_EQ(storedUsers().empty(), c.success);
    if (c.success) {
      EXPECT_EQ(response->body.size(), 1000u);
    } else {
      ASSERT_TRUE(response->error);
      // A reply over the bound yields this error and an empty body, not a truncated one.
      EXPECT_EQ(response->error->code, platform::kURLErrorDataLengthExceedsMaximum);
      EXPECT_TRUE(response->body.empty());
    }
  }
}

// For 301, 302 and 307 alike the client repeats the same POST, with the same body and content
// type, at the new location, and treats that answer as the upload's.
TEST_F(TallyUploadTest, AMovedServerGetsTheSessionsTheClientThenForgets) {
  for (int status : {301, 302, 307}) {
    SCOPED_TRACE(status);
    TallySession::setSavedSessions({});
    storeSessions({"x"});
    const std::size_t first = server_.requestCount();
    testsupport::HttpTestReply moved;
    moved.status = status;
    moved.reason = "Moved";
    moved.headers = {{"Location", "/new/aap.do"}};
    server_.enqueue(moved);
    // A default reply, the successful answer at the moved address.
    server_.enqueue(testsupport::HttpTestReply{});
    auto response = TallyUpload::sendSessionsToServerForAppRing(RequestAds::No);
    ASSERT_TRUE(response && response->isSuccess());
    ASSERT_EQ(server_.requestCount(), first + 2);
    const auto request = server_.requests()[first + 1];
    EXPECT_EQ(request.target, "/new/aap.do");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
    // The second request carries the first request's body unchanged.
    EXPECT_EQ(request.body, server_.requests()[first].body);
    ASSERT_FALSE(request.body.empty());
    const DecodedUpload u = decodeTallyUpload(request.body);
    ASSERT_EQ(u.sessions.size(), 1u);
    EXPECT_EQ(u.sessions[0].userID, "x");
    EXPECT_TRUE(storedUsers().empty());
  }
}

TEST_F(TallyUploadTest, PauseUploadSendsTheCurrentSessionAndKeepsTheStoredOnes) {
  storeSessions({"a"});
  // The current session is told apart from the stored one by its user id.
  TallySession::withCurrentSession([](TallySession& s) { s.setUserID("current"); });
  TallyUpload::sendSessionsToServerForSessionPause();
  ASSERT_EQ(server_.requestCount(), 1u);
  DecodedUpload u = decodeTallyUpload(server_.requests()[0].body);
  ASSERT_EQ(u.sessions.size(), 2u);
  EXPECT_EQ(u.sessions[1].userID, "current");
  // The pause upload ignores its answer: the stored session stays and no sent marker is made.
  EXPECT_EQ(storedUsers(), std::vector<std::string>{"a"});
  EXPECT_FALSE(TallySession::sentSession());
}

TEST_F(TallyUploadTest, UploadsAskForAFreshAnswerAndAnswerAChallengeWithTheKeptCredential) {
  // The protection space matches the loopback server and the realm that the challenge below names.
  const platform::ProtectionSpace space{"127.0.0.1", server_.port(), "http", "tally"};
  ASSERT_TRUE(platform::HttpCredentialStorage::shared().setDefaultCredential(
      {"app", "pw", platform::CredentialPersistence::ForSession}, space));
  testsupport::HttpTestReply challenge;
  challenge.status = 401;
  challenge.reason = "Unauthorized";
  challenge.headers = {{"WWW-Authenticate", "Basic realm=\"tally\""}};
  server_.enqueue(challenge);
  storeSessions({"a"});
  auto response = TallyUpload::sendSessionsToServerForAppRing(RequestAds::No);
  // Removed straight after the upload so no later test answers a challenge with it.
  platform::HttpCredentialStorage::shared().removeAllSessionCredentials();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode, 200);
  EXPECT_TRUE(storedUsers().empty());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The retried request carries the kept credential in Basic form and repeats the first body.
  EXPECT_EQ(requests[1].header("Authorization"), "Basic YXBwOnB3");
  EXPECT_EQ(requests[1].body, requests[0].body);
  for (const auto& request : requests) {
    // Both the challenged request and its retry ask caches for a fresh answer.
    EXPECT_EQ(request.header("Cache-Control"), "no-cache");
    EXPECT_EQ(request.header("Pragma"), "no-cache");
  }
}

TEST_F(TallyUploadTest, TheBodyOfSessionsAloneAsksForAds) {
  storeSessions({"a", "b"});
  // The overload without a header builds the current one from the session set up by the fixture
  // and asks for ads.
  TallyUploadBody body = TallyUpload::dataForSessions(TallySession::savedSessions());
  EXPECT_EQ(body.sessionCount, 2u);
  DecodedUpload u = decodeTallyUpload(body.data);
  EXPECT_EQ(u.requestAds, 1u);
  EXPECT_EQ(u.apiKey, "KEY123");
  ASSERT_EQ(u.sessions.size(), 2u);
  EXPECT_EQ(u.sessions[1].userID, "b");
}

// The web engine loads the upload (as a GET: it sends no body) and nobody waits for it.
TEST_F(TallyUploadTest, TheAdditionalInfoUploadGoesThroughAWebView) {
  // The web engine needs a display; without one the test fails here rather than hanging.
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web view needs a display";
  platform::RunLoop::setMainThread();
  // The exchange's 5 s deadline runs on the test's clock: the engine's first start on a
  // busy machine can take longer than that, and the request would then never be sent.
  platform::VirtualClock clock;
  storeSessions({"a"});
  TallyUpload::sendSessionsToServerForAdditionalInfo();
  // The web view is created before the call returns, while the load itself happens later on the
  // main loop.
  EXPECT_EQ(TallyHTTPEater::webViewExchangesForTesting(), 1u);
  ASSERT_TRUE(testsupport::waitFor([&] { return server_.requestCount() == 1; }));
  const auto request = server_.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/aap.do");
  // The web engine keeps the request's headers but sends it as a GET without the body.
  EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
  // The page loaded, the web view goes; the stored sessions stay.
  EXPECT_TRUE(testsupport::waitFor([] { return TallyHTTPEater::webViewExchangesForTesting() == 0; }));
  EXPECT_EQ(storedUsers(), std::vector<std::string>{"a"});
}

// The server holds its reply before any header, so only the one-second deadline can end the
// exchange.
TEST_F(TallyUploadTest, AStalledReplyEndsAtTheHardDeadline) {
  auto gate = std::make_shared<testsupport::Gate>();
  testsupport::HttpTestReply held{};
  held.holdBeforeHead = gate;
  server_.enqueue(held);
  auto answer =
      TallyHTTPEater::sendMethod("POST", server_.url("/aap.do"), "x", {}, 1, UseWebView::No);
  // Opened after the call returns so the server's held reply thread can finish before TearDown
  // stops it.
  gate->open();
  ASSERT_TRUE(answer);
  const TallyHTTPResponse& response = *answer;
  // No reply arrived, so the status stays 0 and the error is a time-out.
  EXPECT_EQ(response.statusCode, 0);
  ASSERT_TRUE(response.error);
  EXPECT_EQ(response.error->code, platform::kURLErrorTimedOut);
  EXPECT_TRUE(response.isError());
}

// Only the sessions an upload sent are removed on success; one stored while it waits stays.
TEST_F(TallyUploadTest, ASessionStoredDuringTheUploadIsKept) {
  storeSessions({"sent"});
  auto gate = std::make_shared<testsupport::Gate>();
  testsupport::HttpTestReply held{};
  held.holdBeforeHead = gate;
  server_.enqueue(held);
  std::thread uploader([] { (void)TallyUpload::sendSessionsToServerForAppRing(RequestAds::No); });
  // Waits until the server is holding the reply, so the launch upload has taken its sessions and
  // sent its body.
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  storeSessions({"stored meanwhile"});
  gate->open();
  uploader.join();
  // The request sent only the session stored before it started.
  EXPECT_EQ(decodeTallyUpload(server_.requests()[0].body).sessions.size(), 1u);
  EXPECT_EQ(storedUsers(), std::vector<std::string>{"stored meanwhile"});
}

// A stored session goes to the server in one upload at a time: while one upload waits for
// its answer, the others leave its sessions out; an answered upload gives them back (a
// failed one for the next upload to send, a successful one after they left the store).
TEST_F(TallyUploadTest, AnUploadLeavesOutTheSessionsAnotherHasOnItsWay) {
  // Request order per case: the launch upload, the end upload while the launch waits, the pause
  // upload, then an end upload after the launch is answered.
  struct Case {
    const char* what;
    int status;
    std::vector<std::string> sentAfter;
  };
  const Case cases[] = {{"answered with success", 200, {}},
                        {"answered with failure", 500, {"a"}}};
  for (const Case& c : cases) {
    TallySession::setSavedSessions({});
    storeSessions({"a"});
    const std::size_t first = server_.requestCount();
    auto gate = std::make_shared<testsupport::Gate>();
    testsupport::HttpTestReply held{};
    held.status = c.status;
    held.holdBeforeHead = gate;
    server_.enqueue(held);
    std::thread launch([] { (void)TallyUpload::sendSessionsToServerForAppRing(RequestAds::No); });
    // From here the launch upload holds "a" and waits for its answer.
    ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); })) << c.what;
    // Sent while "a" is held, so this end upload carries no stored session.
    TallyUpload::sendSessionsToServerForEndOfSession();
    // The pause upload also leaves out "a" and sends only the current session, whose user id is
    // empty.
    TallyUpload::sendSessionsToServerForSessionPause();
    gate->open();
    launch.join();
    // A successful launch removed "a", so nothing is left to send; after a 500 "a" is free again
    // and this upload carries it.
    TallyUpload::sendSessionsToServerForEndOfSession();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), first + 4) << c.what;
    auto users = [&](std::size_t i) {
      std::vector<std::string> out;
      for (const auto& s : decodeTallyUpload(requests[first + i].body).sessions)
        out.push_back(s.userID);
      return out;
    };
    EXPECT_EQ(users(0), std::vector<std::string>{"a"}) << c.what;
    EXPECT_TRUE(users(1).empty()) << c.what;                        // the end upload
    EXPECT_EQ(users(2), std::vector<std::string>{""}) << c.what;  // the pause: current only
    EXPECT_EQ(users(3), c.sentAfter) << c.what;
  }
}

// Ending a session sends the stored sessions only when reports on close are enabled, then stores
// the ended session after them, whether or not anything was sent.
TEST_F(TallyUploadTest, EndingSendsTheStoredSessionsThenStoresTheEndedOne) {
  struct Case {
    const char* what;
    bool reportsOnClose;
    std::size_t requests;
  };
  const Case cases[] = {{"reports on close", true, 1}, {"reports on close off", false, 0}};
  for (const auto& c : cases) {
    // A new launch: the session of the case before is stored as a leftover; start clean.
    TallySession::createActiveTallySession("KEY123", "2.0");
    TallySession::setSavedSessions({});
    storeSessions({"earlier"});
    TallySession::withCurrentSession([&](TallySession& s) {
      s.setUserID("ending");
      // Set per case: true gives one end-of-session request, false gives none.
      s.setSessionReportsOnCloseEnabled(c.reportsOnClose);
    });
    // The ended session takes its position from this location.
    TallyLocation::sharedInstance().setLocation(
        platform::Location{.latitude = 1.5,
                           .longitude = 2.5,
                           .horizontalAccuracy = 10,
                           .timestamp = platform::Date::now(),
                           .verticalAccuracy = 30});
    const std::size_t before = server_.requestCount();
    TallySession::endSession();
    // Cleared at once so later cases and tests see no location.
    TallyLocation::sharedInstance().setLocation(std::nullopt);
    ASSERT_EQ(server_.requestCount() - before, c.requests) << c.what;
    if (c.requests) {
      DecodedUpload u = decodeTallyUpload(server_.requests().back().body);
      ASSERT_EQ(u.sessions.size(), 1u) << c.what;
      EXPECT_EQ(u.sessions[0].userID, "earlier") << c.what;
    }
    // After ending there is no current session and its file is deleted.
    EXPECT_FALSE(TallySession::currentSession()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(TallySession::currentSessionFilePath())) << c.what;
    auto stored = TallySession::savedSessions();
    ASSERT_EQ(stored.size(), 2u) << c.what;
    EXPECT_EQ(stored[1].userID(), "ending") << c.what;
    // The stored ended session has a real length, not the -1 of an open session.
    EXPECT_GE(stored[1].sessionLength(), 0) << c.what;
    EXPECT_EQ(stored[1].latitude(), 1.5) << c.what;
    // The stored accuracy is checked as 20 for a location with horizontal accuracy 10 and vertical
    // accuracy 30.
    EXPECT_FLOAT_EQ(stored[1].accuracy(), 20.0f) << c.what;
  }
}

TEST_F(TallyUploadTest, TheDefaultServerIsNeverLookedUpAndKeepsTheSessions) {
  // Without the override the client falls back to its own default address.
  url_.reset();
  storeSessions({"kept"});
  auto response = TallyUpload::sendSessionsToServerForAppRing(RequestAds::No);
  ASSERT_TRUE(response);
  // The upload fails with no status and a host-not-found error; the session stays stored and the
  // internet is marked unavailable.
  EXPECT_EQ(response->statusCode, 0);
  ASSERT_TRUE(response->error);
  EXPECT_EQ(response->error->code, platform::kURLErrorCannotFindHost);
  EXPECT_EQ(storedUsers(), std::vector<std::string>{"kept"});
  EXPECT_FALSE(internetAvailable());
}

TEST(TallyHTTPEaterTest, BuildsAddresses) {
  // Port 80 is left out and an empty protocol becomes "http".
  EXPECT_EQ(TallyHTTPEater::urlWithProtocol("", "h.example", 80, "aap.do", ""),
            "http://h.example/aap.do");
  // Any other port is kept, and an empty path adds nothing before the query.
  EXPECT_EQ(TallyHTTPEater::urlWithProtocol("https", "h.example", 8443, "", "a=1"),
            "https://h.example:8443?a=1");
  // Pairs are joined in the given order and the values are not escaped, so the space stays as it
  // is.
  EXPECT_EQ(TallyHTTPEater::queryDictionaryToString({{"a", "1"}, {"b", "x y"}}), "a=1&b=x y");
}

}  // namespace
}  // namespace ads::tally
