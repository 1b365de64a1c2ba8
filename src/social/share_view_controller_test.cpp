// The share screen presented over a window's root screen: composing a tweet (the
// shortener on the loopback server), counting, the stored Twitter login in the keychain,
// the PIN login and a signed update against the Twitter peer, the Facebook preview and
// stream post against the Facebook peer, and the alerts that close the screen.
#include "social/share_view_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/json_deserializer.h"
#include "core/global_variables.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/base/user_defaults.h"
#include "platform/device/keychain.h"
#include "platform/net/cookie_storage.h"
#include "platform/net/url.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "social/keychain_item_wrapper.h"
#include "support/facebook_peer.h"
#include "support/modal_host.h"
#include "support/request_fixture.h"
#include "support/run_loop_wait.h"
#include "support/twitter_peer.h"

namespace social {
namespace {

using testsupport::replyWith;
using testsupport::waitFor;

// Concatenates piece the given number of times; zero times gives an empty string, e.g.
// repeat("ab", 3) is "ababab".
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A shortener body with error code 0 and the given short link; passing "" gives the reply with no
// short URL that the fallback test expects to ignore.
std::string shortenerReply(const std::string& shortUrl) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><bitly><errorCode>0</errorCode>"
         "<results><nodeKeyVal><userHash>x</userHash><shortUrl>" +
         shortUrl + "</shortUrl></nodeKeyVal></results></bitly>";
}

// Writes the account "twitter" and the data under the Twitter auth keychain identifier, where the
// screen reads its login. An ASSERT failure here returns from this helper only; the calling test
// goes on.
void storeAuthData(const std::string& data) {
  KeychainItemWrapper item(std::string(kTwitterAuthDataKeychainIdentifier), std::nullopt);
  ASSERT_TRUE(item.setObject(platform::Value("twitter"), platform::kSecAttrAccount));
  ASSERT_TRUE(item.setObject(platform::Value(data), platform::kSecValueData));
}

// Reads back the value data of that same keychain item, so tests can see logout empty it and login
// fill it.
std::string storedAuthData() {
  return KeychainItemWrapper(std::string(kTwitterAuthDataKeychainIdentifier), std::nullopt)
      .objectForKey(platform::kSecValueData)
      .stringValue();
}

// Flattens the toolbar into strings so a whole bar compares as one vector, in order: the Cancel
// item is "<cancel>", a flexible space is "<space>", a custom view is its class name in brackets
// (e.g. "<FBLoginButton>"), and any other item is its title.
std::vector<std::string> itemTitles(const ShareViewController& screen) {
  std::vector<std::string> titles;
  for (const auto& item : screen.toolBar()->items()) {
    if (item->systemItem() == platform::BarButtonItem::SystemItem::Cancel)
      titles.push_back("<cancel>");
    else if (item->systemItem() == platform::BarButtonItem::SystemItem::FlexibleSpace)
      titles.push_back("<space>");
    else if (item->customView())
      titles.push_back("<" + std::string(item->customView()->className()) + ">");
    else
      titles.push_back(item->title());
  }
  return titles;
}

TEST(ShareComposeTest, TheTitleIsCutSoThatTheTweetFitsWithItsLink) {
  const std::string link40 = "http://bit.ly/" + repeat("a", 26);
  struct Case {
    std::string title;
    std::string url;
    std::string tweet;
  } cases[] = {
      {repeat("t", 95), "http://ex.org/a", repeat("t", 95) + ": http://ex.org/a"},
      {repeat("t", 120), link40, repeat("t", 95) + "...: " + link40},
      {repeat("t", 95), link40, repeat("t", 95) + ": " + link40},
      // A link longer than the room leaves the title whole.
      {"Short", "http://ex.org/" + repeat("p", 130), "Short: http://ex.org/" + repeat("p", 130)},
      // Characters, not bytes; a cut never splits a pair of UTF-16 halves.
      {repeat("\u00e9", 100), link40, repeat("\u00e9", 95) + "...: " + link40},
      {"xx" + repeat("\U0001F600", 60), link40, "xx" + repeat("\U0001F600", 46) + "...: " + link40},
  };
  for (const Case& c : cases) {
    const std::string tweet = ShareViewController::composeTweet(c.title, c.url);
    EXPECT_EQ(tweet, c.tweet) << c.title;
    // The bound is 140 unless the link alone is longer. For the 144-character link, 2 + 144 + 5 =
    // 151, which is exactly the length of "Short: " plus that link.
    EXPECT_LE(platform::utf16Length(tweet), std::max<std::size_t>(140, 2 + c.url.size() + 5));
  }
}

// Texts with quotes, a backslash, "</script>" and a newline are checked by parsing the output and
// comparing each field back, so any escaping that round-trips passes. The brevora flag alone
// decides whether the "properties" block with the publisher's fallback name and URL is present.
TEST(ShareComposeTest, TheAttachmentIsValidJSONWhateverTheTexts) {
  const std::string title = "A \"quoted\" title \\ with </script>";
  for (bool brevora : {false, true}) {
    const std::string json = ShareViewController::attachmentJSON(
        title, "http://ex.org/a?b=1&c=2", "Line one\nline \"two\"", "http://ex.org/t.jpg", brevora);
    const std::string_view text = json;
    auto parsed = codec::JSONDeserializer::deserializer().deserializeAsDictionary(
        platform::Data(text.begin(), text.end()));
    // On a parse failure, the test stops here and prints the raw JSON.
    ASSERT_TRUE(parsed) << json;
    const platform::Value story(*parsed);
    EXPECT_EQ(story["name"].stringValue(), title);
    EXPECT_EQ(story["href"].stringValue(), "http://ex.org/a?b=1&c=2");
    EXPECT_EQ(story["description"].stringValue(), "Line one\nline \"two\"");
    EXPECT_EQ(story["media"][0]["type"].stringValue(), "image");
    EXPECT_EQ(story["media"][0]["src"].stringValue(), "http://ex.org/t.jpg");
    EXPECT_EQ(story["media"][0]["href"].stringValue(), "http://ex.org/a?b=1&c=2");
    EXPECT_EQ(story.contains("properties"), brevora) << json;
    if (brevora) {
      EXPECT_EQ(story["properties"]["Brought to you by"]["text"].stringValue(),
                kPublisherNameSetting.fallback);
      EXPECT_EQ(story["properties"]["Brought to you by"]["href"].stringValue(),
                kPublisherURLSetting.fallback);
    }
  }
}

// The base fixture provides `server` on the loopback. Every test starts from reset user defaults,
// and points the shortener at that server so shortening requests are answered from `enqueue`.
class ShareScreenTest : public testsupport::RequestFixture {
 protected:
  void SetUp() override {
    RequestFixture::SetUp();
    platform::UserDefaults::resetStandardForTesting();
    shortener.emplace(kShortenerBaseURLSetting,
                      platform::Value("http://127.0.0.1:" + std::to_string(server.port())));
  }
  // The screen is released before the base teardown. The members (host, the shortener setting) are
  // destroyed only later, with the fixture object.
  void TearDown() override {
    screen.reset();
    RequestFixture::TearDown();
  }

  // Presents the kept screen for this link and waits until it is composed.
  void present(std::int32_t type, const std::string& title, const std::string& url) {
    ASSERT_TRUE(show(type, title, url));
    // Only the Twitter screen is waited for: a non-empty toolbar marks it composed. Facebook
    // screens return right after presenting.
    if (type == kShareServiceTwitter) {
      ASSERT_TRUE(waitFor([&] { return !screen->toolBar()->items().empty(); }));
    }
  }
  // As the story page does: the screen made once, handed the link, presented.
  bool show(std::int32_t type, const std::string& title, const std::string& url) {
    if (!screen) {
      // A Facebook screen takes facebookKey at construction, so changing that member only affects
      // screens built afterwards.
      screen = type == kShareServiceFacebook
                   ? std::make_shared<ShareViewController>(type, title, url, facebookKey,
                                                           std::string(kFacebookSecret))
                   : std::make_shared<ShareViewController>(type, title, url);
    }
    screen->setLinkTitle(title);
    screen->setLinkUrl(url);
    return presenter.presentModalViewController(screen, true);
  }
  bool isPresented() const { return presenter.modalViewController() == screen; }
  // The one alert on screen; taps its button.
  void dismissAlert(const std::string& expectedTitle) {
    // Requires exactly one alert, with the expected title and a single "Ok" button. After tapping
    // it, the list is cleared so the next check starts from none.
    const auto alerts = platform::AlertView::shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), expectedTitle);
    EXPECT_EQ(alerts[0]->buttonTitles(), std::vector<std::string>{"Ok"});
    ASSERT_TRUE(alerts[0]->tapButtonAtIndex(0));
    platform::AlertView::clearShownAlerts();
  }

  // The same secret is given to the Facebook screens and to the Facebook peer as its API secret.
  static constexpr std::string_view kFacebookSecret = "app-secret";
  std::string facebookKey = "share-key";
  std::optional<platform::ScopedSetting> shortener;
  testsupport::ModalHost host;
  // These references bind to host's members; host is declared first, so it is already built when
  // they are initialized.
  platform::ViewController& presenter = host.presenter;
  platform::Window& window = host.window;
  std::shared_ptr<ShareViewController> screen;
};

// The status bar is shown first, and the frames below are measured with it visible.
TEST_F(ShareScreenTest, TheTwitterScreenAsItOpens) {
  platform::Application::sharedApplication().setStatusBarHidden(false);
  present(kShareServiceTwitter, "Harbour news", "http://ex.org/a");
  EXPECT_EQ(screen->title(), "Share...");
  EXPECT_EQ(screen->toolBar()->frame(), platform::Rect(0, 0, 320, 44));
  EXPECT_EQ(screen->messageView().frame(), platform::Rect(0, 74, 320, 170));
  // The count label sits at the lower right of the message view: 224 + 20 = 244 = 74 + 170.
  EXPECT_EQ(screen->characterCountLabel()->frame(), platform::Rect(280, 224, 40, 20));
  EXPECT_EQ(screen->messageTitleLabel()->text(),
            "  Edit your Twitter message (140 character limit):");
  EXPECT_EQ(screen->messageView().text(), "Harbour news: http://ex.org/a");
  EXPECT_TRUE(screen->messageView().isFirstResponder());
  EXPECT_EQ(screen->characterCountLabel()->text(), "");  // nothing typed yet
  // Logged out: no send button until the login.
  EXPECT_EQ(itemTitles(*screen),
            (std::vector<std::string>{"Login to Twitter", "<space>", "<cancel>"}));
  // No shortening happens here: the 15-character link and the 12-character title are within the 20
  // and 95 limits tested next.
  EXPECT_EQ(server.requestCount(), 0u);

  ASSERT_TRUE(screen->cancelButton()->tap());
  EXPECT_FALSE(isPresented());
}

TEST_F(ShareScreenTest, LongLinksAndTitlesAreShortenedFirst) {
  struct Case {
    std::size_t urlLength;
    std::size_t titleLength;
    bool shortened;
  } cases[] = {{20, 95, false}, {21, 95, true}, {20, 96, true}};
  for (const Case& c : cases) {
    const std::string url = "http://ex.org/" + repeat("p", c.urlLength - 14);
    const std::string title = repeat("t", c.titleLength);
    const std::size_t before = server.requestCount();
    // A reply is queued only for the cases that send a request.
    if (c.shortened) server.enqueue(replyWith(200, {}, shortenerReply("http://bit.ly/s1")));
    screen.reset();
    present(kShareServiceTwitter, title, url);
    EXPECT_EQ(server.requestCount() - before, c.shortened ? 1u : 0u) << c.urlLength;
    EXPECT_EQ(screen->messageView().text(),
              ShareViewController::composeTweet(title, c.shortened ? "http://bit.ly/s1" : url))
        << c.urlLength << " " << c.titleLength;
    EXPECT_EQ(screen->defaultURL(), c.shortened ? url : "");
    // Dismissed without animation so the next case can present at once.
    presenter.dismissModalViewControllerAnimated(false);
  }
}

// The whole long link travels percent-encoded as the longUrl value, with ':', '/', '?', '=', '&'
// and '#' escaped. The login "me & you" becomes "me%20%26%20you" (spaces as %20). The parameter
// order is fixed, and the log shows only "/shorten?...".
TEST_F(ShareScreenTest, TheLongURLTravelsAsOneQueryValueWithTheConfiguredLogin) {
  platform::ScopedSetting login(kShortenerLoginSetting, platform::Value("me & you"));
  const std::string url = "http://ex.org/story?id=7&lang=fr#top";
  server.enqueue(replyWith(200, {}, shortenerReply("http://bit.ly/s2")));
  platform::ScopedLogCapture log;
  present(kShareServiceTwitter, repeat("t", 100), url);
  EXPECT_TRUE(log.contains("/shorten?..."));
  EXPECT_FALSE(log.contains(kShortenerAPIKeySetting.fallback));  // the key never reaches the log
  ASSERT_EQ(server.requestCount(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.target,
            "/shorten?version=2.0.1"
            "&longUrl=http%3A%2F%2Fex.org%2Fstory%3Fid%3D7%26lang%3Dfr%23top"
            "&login=me%20%26%20you&apiKey=" +
                std::string(kShortenerAPIKeySetting.fallback) + "&format=xml");
  // 100 + 2 + 16 = 118 fits in 140, so the title is not cut around the short link.
  EXPECT_EQ(screen->messageView().text(), repeat("t", 100) + ": http://bit.ly/s2");
}

// Each case shows the long link in the tweet and still the logged-out bar. The 44-character link
// exceeds 20, so every keyed case does try the shortener.
TEST_F(ShareScreenTest, AFailedShorteningFallsBackToTheLongLink) {
  const std::string url = "http://ex.org/" + repeat("p", 30);
  struct Case {
    const char* name;
    std::optional<std::string> reply;  // nothing: the server is gone
    bool keyed = true;                 // false: no API key configured, shortening is off
  } cases[] = {
      {"no short URL", shortenerReply("")},
      {"not XML", std::string("<html><body>Rate limit")},
      {"no API key", std::string(), false},
      {"refused connection", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<platform::ScopedSetting> noKey;
    // The empty key lives only for this iteration and is dropped at the end of the loop body.
    if (!c.keyed) noKey.emplace(kShortenerAPIKeySetting, platform::Value(""));
    const std::size_t before = server.requestCount();
    if (!c.keyed) {
      // Nothing to answer: no request goes out.
    } else if (c.reply) {
      server.enqueue(replyWith(200, {}, *c.reply));
    } else {
      // Nothing restarts the server, which is why the refused connection is the last case.
      server.stop();
    }
    screen.reset();
    present(kShareServiceTwitter, "Title", url);
    EXPECT_EQ(screen->messageView().text(), "Title: " + url) << c.name;
    if (!c.keyed) {
      EXPECT_EQ(server.requestCount(), before) << c.name;
    }
    EXPECT_EQ(itemTitles(*screen),
              (std::vector<std::string>{"Login to Twitter", "<space>", "<cancel>"}))
        << c.name;
    presenter.dismissModalViewControllerAnimated(false);
  }
}

// The counter moves only on typed text. A 141st character is dropped and the counter stays at 140.
TEST_F(ShareScreenTest, TypingPastTheLimitIsCutAndTheCounterShowsTheLength) {
  present(kShareServiceTwitter, "T", "http://ex.org/a");
  platform::TextView& text = screen->messageView();
  text.setText(repeat("a", 139));  // set by the program: not counted
  EXPECT_EQ(screen->characterCountLabel()->text(), "");
  ASSERT_TRUE(platform::Keyboard::shared().typeText("b"));
  EXPECT_EQ(screen->characterCountLabel()->text(), "140");
  ASSERT_TRUE(platform::Keyboard::shared().typeText("c"));  // the 141st
  EXPECT_EQ(text.text(), repeat("a", 139) + "b");
  EXPECT_EQ(screen->characterCountLabel()->text(), "140");

  // A character of two UTF-16 units that would end past the limit goes whole.
  text.setText(repeat("a", 139));
  // The emoji would take units 140 and 141, so it is refused whole. The counter is still
  // refreshed, now to 139.
  ASSERT_TRUE(platform::Keyboard::shared().typeText("\U0001F600"));
  EXPECT_EQ(text.text(), repeat("a", 139));
  EXPECT_EQ(screen->characterCountLabel()->text(), "139");
}

// The threshold is more than two characters: "" and "ab" stay logged out, "abc" logs in. The
// cached data is returned only when logged in, and is empty otherwise.
TEST_F(ShareScreenTest, StoredAccessDataOfMoreThanTwoCharactersCountsAsLoggedIn) {
  struct Case {
    std::string authData;
    bool loggedIn;
  } cases[] = {{"", false}, {"ab", false}, {"abc", true}};
  for (const Case& c : cases) {
    // The keychain is written before the new screen is built and presented.
    storeAuthData(c.authData);
    screen.reset();
    present(kShareServiceTwitter, "T", "http://ex.org/a");
    EXPECT_EQ(screen->isLoggedInToTwitter(), c.loggedIn) << c.authData;
    const std::vector<std::string> items =
        c.loggedIn
            ? std::vector<std::string>{"Logout of Twitter", "<space>", "Post Tweet", "<cancel>"}
            : std::vector<std::string>{"Login to Twitter", "<space>", "<cancel>"};
    EXPECT_EQ(itemTitles(*screen), items) << c.authData;
    EXPECT_EQ(screen->cachedTwitterOAuthDataForUsername(std::nullopt),
              c.loggedIn ? c.authData : "");
    presenter.dismissModalViewControllerAnimated(false);
  }
}

// Logging out empties the keychain item and removes the cookies under the OAuth base URL. The bar
// reverts to the login item, while the screen stays presented.
TEST_F(ShareScreenTest, LoggingOutForgetsTheLoginAndItsCookies) {
  storeAuthData("oauth_token=a&oauth_token_secret=b&screen_name=ana");
  platform::ScopedSetting oauth(kTwitterOAuthBaseURLSetting, platform::Value("http://127.0.0.1:9"));
  const auto oauthURL = platform::URL::parse("http://127.0.0.1:9/oauth");
  ASSERT_TRUE(oauthURL);
  // Cleared first so that the count of 1 below is this test's cookie only.
  platform::sharedHTTPCookieStorage().removeAllCookies();  // other tests' cookies
  auto cookie = platform::HTTPCookie::parse("session=s1; Path=/oauth", *oauthURL);
  ASSERT_TRUE(cookie);
  platform::sharedHTTPCookieStorage().setCookies({*cookie}, *oauthURL);
  ASSERT_EQ(platform::sharedHTTPCookieStorage().cookiesForURL(*oauthURL).size(), 1u);

  present(kShareServiceTwitter, "T", "http://ex.org/a");
  ASSERT_TRUE(screen->isLoggedInToTwitter());
  // While logged in, the login button acts as logout.
  ASSERT_TRUE(screen->loginButton()->tap());
  EXPECT_FALSE(screen->isLoggedInToTwitter());
  EXPECT_EQ(storedAuthData(), "");
  EXPECT_TRUE(platform::sharedHTTPCookieStorage().cookiesForURL(*oauthURL).empty());
  EXPECT_EQ(itemTitles(*screen),
            (std::vector<std::string>{"Login to Twitter", "<space>", "<cancel>"}));
  EXPECT_TRUE(isPresented());
}

// For each bad input, the screen is still presented first, and tapping the alert's Ok closes it.
// No case sends a request: an empty title means "Invalid Data", an empty consumer key means
// "Twitter Not Available", and a Facebook screen built with no key means "Facebook Not Available".
TEST_F(ShareScreenTest, AlertsThatCloseTheScreen) {
  struct Case {
    const char* name;
    std::int32_t type;
    std::string title;
    std::optional<std::string> consumerKey;
    std::string alert;
  } cases[] = {
      {"no title", kShareServiceTwitter, "", std::nullopt, "Invalid Data"},
      {"no consumer key", kShareServiceTwitter, "T", "", "Twitter Not Available"},
      {"no Facebook key", kShareServiceFacebook, "T", std::nullopt, "Facebook Not Available"},
  };
  // show reads facebookKey when it builds the screen, so it is emptied before the loop.
  facebookKey = "";  // the Facebook screens of this test are made without a key
  for (const Case& c : cases) {
    std::optional<platform::ScopedSetting> key;
    // The case without a value keeps the configured consumer key.
    if (c.consumerKey) key.emplace(kTwitterConsumerKeySetting, platform::Value(*c.consumerKey));
    screen.reset();
    // show rather than present: nothing waits for the toolbar here.
    ASSERT_TRUE(show(c.type, c.title, "http://ex.org/a"));
    EXPECT_TRUE(isPresented()) << c.name;
    dismissAlert(c.alert);
    EXPECT_FALSE(isPresented()) << c.name;
    EXPECT_EQ(server.requestCount(), 0u);
  }
}

// The kept screen, once cancelled and presented again, is the same object but shows only the
// second link.
TEST_F(ShareScreenTest, PresentingAgainComposesTheNewLink) {
  present(kShareServiceTwitter, "First", "http://ex.org/1");
  ASSERT_TRUE(screen->cancelButton()->tap());
  ASSERT_FALSE(isPresented());
  const ShareViewController* kept = screen.get();
  present(kShareServiceTwitter, "Second", "http://ex.org/2");
  EXPECT_EQ(screen.get(), kept);  // the same screen, composed anew
  EXPECT_EQ(screen->messageView().text(), "Second: http://ex.org/2");
}

// The PIN login and a signed update against the Twitter peer (the login page needs the
// web view, so an X display).
class ShareTwitterTest : public ShareScreenTest {
 protected:
  // A fatal failure in SetUp skips the test body. The peer checks signatures with the same
  // consumer secret the screen uses by default. The OAuth base, the API host:port and the
  // plain-HTTP setting all point at that peer.
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web view needs an X display";
    ShareScreenTest::SetUp();
    std::string why;
    testsupport::TwitterPeerOptions options;
    options.consumerSecret = std::string(kTwitterConsumerSecretSetting.fallback);
    peer = testsupport::TwitterPeer::start(options, &why);
    ASSERT_TRUE(peer) << why;
    oauth.emplace(kTwitterOAuthBaseURLSetting, platform::Value(peer->baseURL()));
    api.emplace(kTwitterAPIDomainSetting,
                platform::Value("127.0.0.1:" + std::to_string(peer->port())));
    plain.emplace(kTwitterAPISecureSetting, platform::Value(false));
  }

  std::unique_ptr<testsupport::TwitterPeer> peer;
  std::optional<platform::ScopedSetting> oauth, api, plain;
};

// The login runs through the PIN page in the web view. The send then closes the screen once the
// peer has the signed update.
TEST_F(ShareTwitterTest, LoggingInThenPostingSendsTheSignedUpdateAndCloses) {
  present(kShareServiceTwitter, "Harbour news", "http://ex.org/a");
  ASSERT_TRUE(screen->loginButton()->tap());
  // A second tap while the request token is on its way asks for no other.
  ASSERT_TRUE(screen->loginButton()->tap());
  OAuthTwitterController* login = nullptr;
  ASSERT_TRUE(waitFor([&] {
    login = dynamic_cast<OAuthTwitterController*>(screen->modalViewController().get());
    return login != nullptr;
  }));
  (void)login->view();
  ASSERT_TRUE(
      waitFor([&] { return login->webView()->alpha() == 1 && !login->webView()->isLoading(); }));
  login->webView()->stringByEvaluatingJavaScriptFromString(
      "document.getElementById('allow').click()");
  ASSERT_TRUE(waitFor([&] { return screen->isLoggedInToTwitter(); }));
  EXPECT_EQ(itemTitles(*screen),
            (std::vector<std::string>{"Logout of Twitter", "<space>", "Post Tweet", "<cancel>"}));
  // The access data (with the token secret) is in the keychain, not in the defaults.
  EXPECT_NE(storedAuthData().find("oauth_token_secret=access-secret-"), std::string::npos);
  EXPECT_TRUE(platform::UserDefaults::standard().objectForKey("authData").isNull());
  // The login controller must be gone before the send button is tapped.
  ASSERT_TRUE(waitFor([&] { return screen->modalViewController() == nullptr; }));

  ASSERT_TRUE(screen->sendButton()->tap());
  ASSERT_TRUE(waitFor([&] { return !isPresented(); }));
  // Waits for at least six requests; the update is the last of them.
  ASSERT_TRUE(peer->awaitRequests(6));
  const auto requests = peer->requests();
  const auto& update = requests.back();
  EXPECT_EQ(update.target, "/statuses/update.xml");
  EXPECT_EQ(update.verdict, "signed-ok");
  // rfind with position 0 tests for a prefix, so further fields may follow the status.
  EXPECT_EQ(update.body.rfind("status=Harbour%20news%3A%20http%3A%2F%2Fex.org%2Fa", 0), 0u)
      << update.body;
  // One request token for the login (the second tap asked for none), one for the post.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const auto& r) { return r.target == "/oauth/request_token"; }),
            2);
}

// The Facebook road against the Facebook peer (its pages need the web view).
class ShareFacebookTest : public ShareScreenTest {
 protected:
  // SSL_CERT_FILE points TLS at the peer's CA. The peer's session secret matches saveSession. The
  // temporary bundle's global.plist sets is_brevora_publish to true, and GlobalVariables is reset
  // after writing it, which is why the posts below expect the brevora attachment. TearDown resets
  // it again.
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web view needs an X display";
    ShareScreenTest::SetUp();
    std::string why;
    peer = testsupport::FacebookPeer::start(
        {.apiSecret = std::string(kFacebookSecret), .sessionSecret = "sess-secret"}, &why);
    ASSERT_NE(peer, nullptr) << why;
    trust.emplace("SSL_CERT_FILE", peer->caFile().string());
    apiHost.emplace(kFacebookAPIHostSetting, peer->apiHost());
    web.emplace(kFacebookWebURLSetting, peer->webURL());
    cookieDomain.emplace(kFacebookCookieDomainSetting, "127.0.0.1");
    platform::Bundle::setMain(bundle.path());
    testsupport::writeFile(
        bundle.path() / "global.plist",
        "<plist version=\"1.0\"><dict><key>is_brevora_publish</key><true/></dict></plist>");
    core::GlobalVariables::resetForTesting();
  }
  void TearDown() override {
    ShareScreenTest::TearDown();
    core::GlobalVariables::resetForTesting();
  }

  // A saved session, as an earlier login leaves it.
  void saveSession() {
    // Built with the same key and secret as the screen, and with the session secret the peer was
    // started with.
    auto earlier =
        FBSession::sessionForApplication(facebookKey, std::string(kFacebookSecret), nullptr);
    earlier->begin(7, "session-key", "sess-secret", std::nullopt);
  }
  // The stream dialog on the key window, once its page is in.
  FBDialog* streamDialog() {
    // Polls the window's subviews for an FBDialog titled "Publish". It uses EXPECT, not ASSERT, so
    // on timeout it returns null, and callers ASSERT on that.
    FBDialog* found = nullptr;
    EXPECT_TRUE(waitFor([&] {
      for (platform::View* view : window.contentView().subviews())
        if (auto* dialog = dynamic_cast<FBDialog*>(view); dialog && dialog->title() == "Publish")
          found = dialog;
      return found != nullptr;
    }));
    return found;
  }

  testsupport::TempDir bundle;
  std::unique_ptr<testsupport::FacebookPeer> peer;
  std::optional<testsupport::EnvVar> trust;
  std::optional<platform::ScopedSetting> apiHost, web, cookieDomain;
};

// The greeting's name comes from the peer, since the test never sets it. The preview label fills
// 44 to 94 under the 44-high toolbar, which pushes the title label to 94 and the message view to
// 124.
TEST_F(ShareFacebookTest, AConnectedSessionGreetsByNameAndPublishesTheLink) {
  saveSession();
  present(kShareServiceFacebook, "A \"big\" day", "http://ex.org/a?b=1&c=2");
  // Set after presenting, yet it reaches the attachment: the description is read at send time.
  screen->setDescription("A day out");
  EXPECT_EQ(screen->messageTitleLabel()->text(), "  Enter additional Facebook comments...");
  ASSERT_TRUE(waitFor([&] { return !screen->staticUpdateLabel()->text().empty(); }));
  EXPECT_EQ(screen->staticUpdateLabel()->text(),
            "  Message Preview:\n  \"Ann shared this link: A \"big\" day\"");
  EXPECT_EQ(screen->staticUpdateLabel()->frame(), platform::Rect(0, 44, 320, 50));
  EXPECT_EQ(screen->messageTitleLabel()->frame().origin.y, 94);
  EXPECT_EQ(screen->messageView().frame().origin.y, 124);
  EXPECT_EQ(screen->sendButton()->title(), "Post to Facebook");
  EXPECT_EQ(itemTitles(*screen), (std::vector<std::string>{"<FBLoginButton>", "<space>",
                                                           "Post to Facebook", "<cancel>"}));

  screen->messageView().setText("Worth a read");
  ASSERT_TRUE(screen->sendButton()->tap());
  FBDialog* dialog = streamDialog();
  ASSERT_NE(dialog, nullptr);
  // When the dialog appears, the stream post is the last request the peer has seen.
  const auto requests = peer->requests();
  const auto& post = requests.back();
  EXPECT_EQ(post.path(), "/connect/prompt_feed.php");
  ASSERT_NE(post.field("message"), nullptr);
  EXPECT_EQ(*post.field("message"), "Worth a read");
  ASSERT_NE(post.field("attachment"), nullptr);
  EXPECT_EQ(*post.field("attachment"),
            ShareViewController::attachmentJSON("A \"big\" day", "http://ex.org/a?b=1&c=2",
                                                "A day out", "", true));
  dialog->webView().stringByEvaluatingJavaScriptFromString(
      "document.getElementById('publish').click()");
  ASSERT_TRUE(waitFor([&] { return !isPresented(); }));
}

TEST_F(ShareFacebookTest, AScreenPresentedAgainPreviewsTheLinkItWillPost) {
  // The preview once kept the first story's title while the second story was posted.
  saveSession();
  present(kShareServiceFacebook, "First story", "http://ex.org/1");
  ASSERT_TRUE(waitFor([&] { return !screen->staticUpdateLabel()->text().empty(); }));
  ASSERT_TRUE(screen->cancelButton()->tap());
  ASSERT_FALSE(isPresented());

  present(kShareServiceFacebook, "Second story", "http://ex.org/2");
  // Read right after presenting, without waiting, so the preview must already name the second
  // story.
  EXPECT_EQ(screen->staticUpdateLabel()->text(),
            "  Message Preview:\n  \"Ann shared this link: Second story\"");
  ASSERT_TRUE(screen->sendButton()->tap());
  ASSERT_NE(streamDialog(), nullptr);
  const auto post = peer->requests().back();
  ASSERT_NE(post.field("attachment"), nullptr);
  EXPECT_EQ(*post.field("attachment"),
            ShareViewController::attachmentJSON("Second story", "http://ex.org/2", "", "", true));
}

// Cancelling the stream dialog reports a failure alert, and its Ok closes the screen.
TEST_F(ShareFacebookTest, ACancelledPostSaysSoAndCloses) {
  saveSession();
  present(kShareServiceFacebook, "Story", "http://ex.org/a");
  ASSERT_TRUE(screen->sendButton()->tap());
  FBDialog* dialog = streamDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->cancel();
  ASSERT_TRUE(waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
  EXPECT_EQ(platform::AlertView::shownAlerts()[0]->message(),
            "An error occured when posting this story to Facebook. Please try again later.");
  dismissAlert("Post to Facebook Failed");
  EXPECT_FALSE(isPresented());
}

// With no saved session, there is no post button, and a login dialog (an FBDialog of any title)
// opens on the window by itself.
TEST_F(ShareFacebookTest, WithoutASessionTheLoginDialogOpens) {
  present(kShareServiceFacebook, "Story", "http://ex.org/a");
  EXPECT_FALSE(screen->session()->isConnected());
  EXPECT_EQ(itemTitles(*screen),
            (std::vector<std::string>{"<FBLoginButton>", "<space>", "<cancel>"}));
  ASSERT_TRUE(waitFor([&] {
    for (platform::View* view : window.contentView().subviews())
      if (dynamic_cast<FBDialog*>(view)) return true;
    return false;
  }));
}

}  // namespace
}  // namespace social
