// The search ad against the routed loopback peer: the search banner's picture, the search
// page a tap opens, its suggestions as the user types (replies held at gates to arrive
// out of order), the keyboard, and the search that clicks the ad.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ads/adloom/adloom_browser_controller.h"
#include "ads/adloom/adloom_controller.h"
#include "ads/adloom/adloom_image_cache.h"
#include "ads/adloom/adloom_search_ad_view.h"
#include "ads/adloom/adloom_search_bar.h"
#include "ads/adloom/adloom_search_view_controller.h"
#include "ads/adloom/adloom_test_peer.h"
#include "ads/adloom/adloom_view.h"
#include "codec/json_deserializer.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/label.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_dump.h"
#include "support/modal_host.h"

namespace ads::adloom {
namespace {

using platform::DrawCommand;
using platform::Rect;
using testsupport::waitFor;
using Strings = std::vector<std::string>;

// A 200 reply with a JSON content type.
testsupport::HttpTestReply json(std::string body) {
  return reply(200, std::move(body), {{"Content-Type", "application/json"}});
}

// Keeps the commands of one kind in their drawing order; used below to count the tile's images and
// bevel strokes.
std::vector<DrawCommand> commandsOf(const std::vector<DrawCommand>& drawing,
                                    DrawCommand::Kind kind) {
  std::vector<DrawCommand> found;
  for (const auto& command : drawing)
    if (command.kind == kind) found.push_back(command);
  return found;
}

// What the search ad's reply may carry besides its text, icon and click URL.
struct SearchReply {
  // An empty string in any of the first three fields leaves its key out of the ad JSON (see
  // adReply).
  std::string suggestionUrl = {};  // "" for none
  std::string placeholder = {};    // "" for none
  std::string helpUrl = {};        // "" for none
  // Written into key "6" of the ad reply.
  std::string action = "url";
};

class AdLoomSearchTest : public AdLoomClickTest {
 protected:
  // Each test starts from reset request stats and no animations, with the fixture's presenter as
  // the view controller that modal pages are presented from.
  void SetUp() override {
    AdLoomAd::resetRequestStatsForTesting();
    platform::View::clearAnimations();
    delegate_.viewControllerAnswer = &host_.presenter;
    const platform::Image icon("icon", platform::Bitmap::filled(2, 2, 0xffffffff));
    // Stores a 2 x 2 white image under each of the five names; a failed store stops the test.
    for (const char* name : {"back", "back_disable", "forward", "forward_disable", "close"})
      ASSERT_TRUE(AdLoomImageCache::sharedCache().storeImage(&icon, name));
    // With no strings file the localizer returns keys, so the footer reads "Ads by AdLoom".
    peer_.server.route("GET", "/static/iphone/i18n/20100614/en.strings", reply(404));
    // A 38 x 38 icon: the size the banner test expects for the icon in the tile.
    peer_.server.route("GET", "/img/icon.png", reply(200, png(38, 38)));
    peer_.server.route(
        "GET", "/help",
        reply(200, "<title>Help</title>How to search", {{"Content-Type", "text/html"}}));
    peer_.server.route(
        "GET", "/landing",
        reply(200, "<title>Results</title>Found it", {{"Content-Type", "text/html"}}));
    // The count is atomic because the test reads it while the peer may be serving.
    peer_.server.route("GET", "/cpm", [this](const testsupport::HttpTestRequest&) {
      ++pixels_;
      return reply(200, "ok");
    });
  }

  void TearDown() override {
    // Pages close while the banner is still in place; then the banner's delegate is cleared before
    // it leaves the window.
    closeShownPages();
    if (view_) {
      view_->setDelegate(nullptr);
      (void)view_->removeFromSuperview();
    }
    AdLoomClickTest::TearDown();
    AdLoomAd::resetRequestStatsForTesting();
  }

  // Built by plain string joining with no escaping, so the reply's values must not contain quotes.
  // Key "21" carries the placeholder and "22" the help URL, each only when set.
  std::string adReply(const SearchReply& r) const {
    std::string body = R"({"204":"/img/icon.png","text":"Find cheap flights","6":")" + r.action +
                       R"(","18":"search","20":"1","cpm_url":")" + peer_.url("/cpm") +
                       R"(","jsonp_url":")" + peer_.url("/click/abc123") + "\"";
    if (!r.suggestionUrl.empty()) body += R"(,"suggestion_url":")" + r.suggestionUrl + "\"";
    if (!r.placeholder.empty()) body += R"(,"21":")" + r.placeholder + "\"";
    if (!r.helpUrl.empty()) body += R"(,"22":")" + r.helpUrl + "\"";
    return body + "}";
  }

  // The banner in the app's screen, its search ad loaded and drawn.
  void showSearchBanner(const SearchReply& r = {}) {
    // Routed on each call, so every banner gets the ad built from its own `r`.
    peer_.server.route("GET", "/ad_source.php", reply(200, adReply(r)));
    view_ = host_.presenter.view()->addSubview(AdLoomView::requestAdWithDelegate(&delegate_));
    ASSERT_TRUE(view_);
    view_->setFrame({0, 0, 320, 48});
    // Runs what falls due within 10 ms on the virtual clock, then waits for the ad subview.
    testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(10));
    // The controller keeps the ad's view under tag 1; banner() reads the same tag.
    ASSERT_TRUE(waitFor([&] { return view_->controller()->adSubviewWithTag(1) != nullptr; }));
    ASSERT_TRUE(banner()) << platform::dumpViewTree(*view_);
    // Drawn on screen (the toolkit draws a shown window's views after each turn).
    (void)banner()->displayIfNeeded();
    ASSERT_GT(banner()->drawCount(), 0);
  }

  AdLoomSearchAdView* banner() const {
    // Null when the tag-1 subview is not a search banner.
    return dynamic_cast<AdLoomSearchAdView*>(view_->controller()->adSubviewWithTag(1));
  }

  void tapBanner() {
    // A Began then an Ended touch at (100, 20), inside the 320 x 48 banner, make a tap.
    for (auto phase : {platform::Touch::Phase::Began, platform::Touch::Phase::Ended}) {
      platform::TouchEvent event;
      event.touches.push_back(platform::Touch{phase, {100, 20}});
      host_.window.sendEvent(event);
    }
  }

  // The search page a tap on the banner opened.
  AdLoomSearchViewController* openSearchPage(const SearchReply& r = {}) {
    showSearchBanner(r);
    if (!view_ || !banner()) return nullptr;
    tapBanner();
    // Read straight after the tap with no wait: the page is expected to be presented
    // synchronously.
    auto* page = dynamic_cast<AdLoomSearchViewController*>(
        AdLoomModalHelper::onScreenModalViewController().get());
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // callers ASSERT on the returned pointer.
    EXPECT_TRUE(page) << platform::dumpWindow(host_.window);
    return page;
  }

  std::vector<testsupport::HttpTestRequest> requestsTo(const std::string& path) const {
    std::vector<testsupport::HttpTestRequest> found;
    for (auto& request : peer_.server.requests())
      if (request.path == path) found.push_back(std::move(request));
    return found;
  }

  // The suggestion peer: each query's reply, held at its gate when it has one.
  void serveSuggestions(std::map<std::string, std::string> replies,
                        std::map<std::string, std::shared_ptr<testsupport::Gate>> gates = {}) {
    // The maps are captured by value so the route outlives this call. The reply is picked by the
    // request's "query" field; an unknown query gets a 404, and a query with a gate has its reply
    // held before the head until the test opens that gate.
    peer_.server.route("GET", "/suggest",
                       [replies, gates](const testsupport::HttpTestRequest& request) {
                         std::string query;
                         for (const auto& [key, value] : formFields(request.query))
                           if (key == "query") query = value;
                         auto found = replies.find(query);
                         auto answer = found == replies.end() ? reply(404) : json(found->second);
                         if (auto gate = gates.find(query); gate != gates.end())
                           answer.holdBeforeHead = gate->second;
                         return answer;
                       });
  }

  platform::VirtualClock clock_;
  testsupport::ModalHost host_;
  // The banner's pointer, cleared whenever a test detaches the banner itself so TearDown skips it.
  AdLoomView* view_ = nullptr;  // owned by the presenter's view
  std::atomic<int> pixels_{0};
};

TEST_F(AdLoomSearchTest, TheBannerIsOnePictureOfTheFieldBesideTheIconWithTheFooter) {
  // Set before the banner is shown, so the picture takes these colours.
  delegate_.backgroundColor = platform::Color::fromRGBA(0.2f, 0.4f, 0.6f);
  delegate_.primaryColor = platform::Color::fromRGBA(1, 1, 0);
  showSearchBanner();
  AdLoomSearchAdView& shown = *banner();
  EXPECT_EQ(shown.className(), "AdLoomSearchAdView");
  EXPECT_EQ(shown.frame(), Rect(0, 0, 320, 48));
  EXPECT_FALSE(shown.clickAnimationView()) << "search banners have no action icon";

  // The view draws its picture, made once when the ad was set.
  const auto& drawn = shown.lastDrawing().commands();
  // One command: the view only draws its ready-made picture.
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].kind, DrawCommand::Kind::DrawImage);
  EXPECT_EQ(drawn[0].rect, Rect(0, 0, 320, 48));
  ASSERT_TRUE(shown.searchAdImage());
  const auto picture = shown.searchAdImage()->image();
  EXPECT_EQ(drawn[0].image, picture);
  const auto& parts = picture->drawing();
  // Tile, field and footer, in that order.
  ASSERT_EQ(parts.size(), 3u);

  // The tile: the field's left edge stretched across, the icon (38 x 38) bevelled at x 6.
  EXPECT_EQ(parts[0].kind, DrawCommand::Kind::DrawImage);
  EXPECT_EQ(parts[0].rect, Rect(0, 0, 320, 48));
  const auto& tile = parts[0].image->drawing();
  ASSERT_FALSE(tile.empty());
  EXPECT_EQ(tile[0].kind, DrawCommand::Kind::DrawImage);
  EXPECT_EQ(tile[0].sourceRect, Rect(0, 0, 1, 48)) << "the leftmost column";
  EXPECT_EQ(tile[0].rect, Rect(0, 0, 320, 48));
  const auto icons = commandsOf(tile, DrawCommand::Kind::DrawImage);
  // The first image is the stretched bar column and the second is the icon.
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[1].rect, Rect(6, 4.5f, 38, 38));
  EXPECT_EQ(commandsOf(tile, DrawCommand::Kind::StrokePath).size(), 3u) << "the bevel";

  // The footer: within 40 points (two lines), 4 points from the right edge, centred in a
  // box of 2.2 lines, in the primary text colour.
  const platform::Size footer = platform::measureText("Ads by AdLoom", 9.5f, 40);
  // The same 9.5-point system font and 40-point limit as setAd, so the exact float comparisons
  // below hold.
  const platform::Font font = platform::Font::systemFont(9.5f);
  const float box = 2.2f * (font.ascender() - font.descender());
  EXPECT_EQ(parts[2].kind, DrawCommand::Kind::DrawText);
  EXPECT_EQ(parts[2].text, "Ads by AdLoom");
  EXPECT_EQ(parts[2].fontSize, 9.5f);
  EXPECT_EQ(parts[2].fontName, "Helvetica");
  EXPECT_EQ(parts[2].color, platform::Color::fromRGBA(1, 1, 0));
  // x is 320 - 4 - footer width; y centres the 2.2-line box in the 48-point height.
  EXPECT_EQ(parts[2].rect, Rect(320 - 4 - footer.width, (48 - box) / 2, footer.width, box));

  // The field: from the tile's end to 4 points before the footer, in the background
  // colour, the ad's text as its placeholder.
  const float fieldX = 6 + 39;
  // fieldX of 45 matches the platform bar's x on the search page in the next test.
  EXPECT_EQ(parts[1].kind, DrawCommand::Kind::DrawImage);
  EXPECT_EQ(parts[1].rect, Rect(fieldX, 0, parts[2].rect.minX() - 4 - fieldX, 48));
  const auto& field = parts[1].image->drawing();
  ASSERT_FALSE(field.empty());
  // The field's first command fills it with the tint taken from the delegate's background colour.
  EXPECT_EQ(field[0].kind, DrawCommand::Kind::FillRect);
  EXPECT_EQ(field[0].color, platform::Color::fromRGBA(0.2f, 0.4f, 0.6f));
  const auto texts = commandsOf(field, DrawCommand::Kind::DrawText);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "Find cheap flights");

  // Drawing again draws the same picture and counts the ad once.
  shown.setNeedsDisplay();
  // A redraw reuses the same picture object rather than making a new one.
  ASSERT_TRUE(shown.displayIfNeeded());
  EXPECT_EQ(shown.lastDrawing().commands()[0].image, picture);
  // Lets the pixel requests finish before they are counted.
  settleOpeners();
  // One pixel for two draws of the same ad.
  EXPECT_EQ(pixels_.load(), 1);
  // setActionIcon ignores its icon, so the search action image is never fetched.
  EXPECT_TRUE(requestsTo("/static/iphone/img/search.png").empty())
      << "the search action icon is not fetched";
}

TEST_F(AdLoomSearchTest, ATapOpensTheSearchPageWithThePlaceholderAndTheKeyboardUp) {
  const struct {
    const char* name;
    std::string placeholder;
    std::string expected;
  } cases[] = {{"its own placeholder", "Where to?", "Where to?"},
               {"the ad's text without one", "", "Find cheap flights"}};
  // One case with a placeholder in the reply and one without, where the bar falls back to the ad's
  // text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens a new banner, so the delegate's log starts empty.
    delegate_.heard.clear();
    // Only the placeholder is set: there is no suggestion URL and no help page.
    AdLoomSearchViewController* page = openSearchPage({.placeholder = c.placeholder});
    ASSERT_TRUE(page);
    EXPECT_EQ(view_->controller()->searchController().get(), page);
    EXPECT_EQ(host_.presenter.modalViewController().get(), page);
    EXPECT_EQ(page->transitionAnimation(), AdLoomModalViewController::kTransitionMoveIn);
    EXPECT_EQ(page->adView(), view_);
    EXPECT_EQ(page->originalAd(), banner()->ad());
    // The delegate hears the modal being presented but no click.
    EXPECT_EQ(delegate_.heard, (Strings{"didReceiveAd", "willPresentFullScreenModalFromAd",
                                        "didPresentFullScreenModalFromAd"}));
    EXPECT_FALSE(banner()->ad()->clicked()) << "the tap itself clicks nothing";

    // The bar: the banner's height, the icon's tile behind, the platform bar after it.
    AdLoomSearchBar& bar = *page->searchBar();
    EXPECT_EQ(page->modalContentView()->backgroundColor(), platform::Color::darkGrayColor());
    EXPECT_EQ(bar.frame(), Rect(0, 0, 320, 48));
    EXPECT_EQ(bar.placeholder(), c.expected);
    EXPECT_TRUE(bar.delegate());
    ASSERT_TRUE(bar.tileView());
    EXPECT_EQ(bar.tileView()->frame(), Rect(0, 0, 320, 48));
    // The platform bar spans from the tile's end at 45 to 320, which is 275 points.
    EXPECT_EQ(bar.searchBar().frame(), Rect(45, 0, 275, 48));
    EXPECT_EQ(bar.searchBar().tintColor(), platform::Color::blackColor());
    EXPECT_EQ(bar.searchBar().autocorrectionType(), platform::TextAutocorrectionType::No);
    EXPECT_EQ(bar.searchBar().autocapitalizationType(), platform::TextAutocapitalizationType::None);
    EXPECT_TRUE(bar.searchBar().showsCancelButton());
    // The keyboard is up as soon as the page opens.
    EXPECT_EQ(platform::Keyboard::shared().firstResponder(), &bar.searchBar());

    // The table waits hidden under the bar; no help page without one.
    ASSERT_TRUE(page->suggestionTable());
    EXPECT_TRUE(page->suggestionTable()->isHidden());
    // The table starts just below the 48-point bar.
    EXPECT_EQ(page->suggestionTable()->frame().minY(), 48);
    EXPECT_FALSE(page->webView());
    const std::string dump = platform::dumpWindow(host_.window);
    EXPECT_NE(dump.find("AdLoomSearchBar"), std::string::npos) << dump;
    EXPECT_NE(dump.find("placeholder: " + c.expected), std::string::npos) << dump;

    // Cancel gives the screen back; the banner is there again.
    EXPECT_TRUE(bar.searchBar().tapCancelButton());
    EXPECT_FALSE(platform::Keyboard::shared().isVisible());
    EXPECT_FALSE(host_.presenter.modalViewController());
    EXPECT_FALSE(AdLoomModalHelper::onScreenModalViewController());
    EXPECT_EQ(delegate_.heard,
              (Strings{"didReceiveAd", "willPresentFullScreenModalFromAd",
                       "didPresentFullScreenModalFromAd", "willDismissFullScreenModalFromAd",
                       "didDismissFullScreenModalFromAd"}));
    // Cancelling posts no click.
    EXPECT_TRUE(requestsTo("/click/abc123").empty());
    // The banner is detached here so the next case gets a fresh one; view_ is cleared so TearDown
    // does not remove it again.
    view_->setDelegate(nullptr);
    (void)view_->removeFromSuperview();
    view_ = nullptr;
  }
}

TEST_F(AdLoomSearchTest, TheKeyboardShortensTheTable) {
  AdLoomSearchViewController* page = openSearchPage();
  ASSERT_TRUE(page);
  const float content = page->modalContentView()->bounds().height();
  ASSERT_TRUE(platform::Keyboard::shared().isVisible());
  EXPECT_EQ(page->suggestionTable()->frame().height(), content - 48 - platform::kKeyboardHeight);
  ASSERT_TRUE(page->searchBar()->resignFirstResponder());
  EXPECT_EQ(page->suggestionTable()->frame().height(), content - 48);
  ASSERT_TRUE(page->searchBar()->becomeFirstResponder());
  EXPECT_EQ(page->suggestionTable()->frame().height(), content - 48 - platform::kKeyboardHeight);
}

TEST_F(AdLoomSearchTest, OnlyTheReplyForTheCurrentTextFillsTheTable) {
  delegate_.postal = "94107";
  // The gate holds the reply to "a", so "ab" is asked for while "a" is still pending and answers
  // first.
  auto gateA = std::make_shared<testsupport::Gate>();
  serveSuggestions({{"a", R"({"data":["apple","avocado"]})"},
                    {"ab", R"({"data":["abba",5,"abbey",null,{"x":1}]})"}},
                   {{"a", gateA}});
  AdLoomSearchViewController* page =
      openSearchPage({.suggestionUrl = peer_.url("/suggest?src=ios")});
  ASSERT_TRUE(page);

  ASSERT_TRUE(platform::Keyboard::shared().typeText("a"));
  ASSERT_TRUE(waitFor([&] { return gateA->hasWaiter(); }));
  ASSERT_TRUE(platform::Keyboard::shared().typeText("b"));
  EXPECT_EQ(page->activeSuggestionDownloadCount(), 2u);
  ASSERT_TRUE(waitFor([&] { return page->activeSuggestionDownloadCount() == 1; }));
  // "ab" answered first: its strings fill the table, the rest of its list is skipped.
  EXPECT_EQ(page->suggestionList(), (Strings{"abba", "abbey"}));
  ASSERT_TRUE(page->suggestionTable());
  EXPECT_FALSE(page->suggestionTable()->isHidden());
  ASSERT_EQ(page->suggestionTable()->numberOfRowsInSection(0), 2);
  platform::TableViewCell* cell = page->suggestionTable()->cellForRowAtIndexPath({0, 1});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->textLabel().text(), "abbey");
  // Each cell's reuse identifier is its suggestion text.
  EXPECT_EQ(cell->reuseIdentifier(), "abbey");
  EXPECT_EQ(cell->textLabel().font().size, 15.0f);
  EXPECT_EQ(cell->textLabel().font().name, "Helvetica");

  // The late "a" reply is dropped.
  gateA->open();
  ASSERT_TRUE(waitFor([&] { return page->activeSuggestionDownloadCount() == 0; }));
  EXPECT_EQ(page->suggestionList(), (Strings{"abba", "abbey"}));

  // Each text was asked for with the app's demographic answers.
  const auto asked = requestsTo("/suggest");
  ASSERT_EQ(asked.size(), 2u);
  std::vector<Strings> queries;
  for (const auto& request : asked) {
    expectAdLoomHeaders(request);
    Strings fields;
    for (const auto& [key, value] : formFields(request.query)) fields.push_back(key + "=" + value);
    queries.push_back(fields);
  }
  // Sorted because the two requests may be logged in either order.
  std::sort(queries.begin(), queries.end());
  EXPECT_EQ(queries, (std::vector<Strings>{{"src=ios", "query=a", "d[pc]=94107"},
                                           {"src=ios", "query=ab", "d[pc]=94107"}}));
}

TEST_F(AdLoomSearchTest, HelpPageAndTableFollowTheText) {
  serveSuggestions(
      {{"x", R"({"data":[]})"}, {"xy", R"({"data":["xylophone"]})"}, {"xyz", "not json"}});
  AdLoomSearchViewController* page = openSearchPage(
      {.suggestionUrl = peer_.url("/suggest?src=ios"), .helpUrl = peer_.url("/help")});
  ASSERT_TRUE(page);
  platform::View& content = *page->modalContentView();
  ASSERT_TRUE(page->webView());
  EXPECT_EQ(page->webView()->frame(), Rect(0, 48, 320, content.bounds().height() - 48));
  // The help page is the last subview, so it lies above the table.
  EXPECT_EQ(content.subviews().back(), page->webView()) << "the help page lies on the table";
  ASSERT_TRUE(waitFor([&] { return !page->webView()->isLoading(); }));
  EXPECT_EQ(page->webView()->request()->url(), peer_.url("/help"));

  // Typing sends the help page back; an empty list leaves the table hidden.
  ASSERT_TRUE(platform::Keyboard::shared().typeText("x"));
  // Typing moves the help page to the first subview, behind the table.
  EXPECT_EQ(content.subviews().front(), page->webView());
  ASSERT_TRUE(waitFor([&] { return page->activeSuggestionDownloadCount() == 0; }));
  EXPECT_TRUE(page->suggestionTable()->isHidden());
  EXPECT_TRUE(page->suggestionList().empty());

  ASSERT_TRUE(platform::Keyboard::shared().typeText("y"));
  ASSERT_TRUE(waitFor([&] { return page->activeSuggestionDownloadCount() == 0; }));
  EXPECT_FALSE(page->suggestionTable()->isHidden());
  EXPECT_EQ(page->suggestionList(), Strings{"xylophone"});

  // A reply that is no JSON empties the list.
  ASSERT_TRUE(platform::Keyboard::shared().typeText("z"));
  ASSERT_TRUE(waitFor([&] { return page->activeSuggestionDownloadCount() == 0; }));
  EXPECT_TRUE(page->suggestionList().empty());
  EXPECT_EQ(page->suggestionTable()->numberOfRowsInSection(0), 0);

  // Clearing the field hides the table and brings the help page to the front; the
  // replies for the texts on the way there come too late to count.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(platform::Keyboard::shared().tapDeleteKey());
  EXPECT_EQ(page->searchBar()->text(), "");
  EXPECT_TRUE(page->suggestionTable()->isHidden());
  EXPECT_EQ(content.subviews().back(), page->webView());
  ASSERT_TRUE(waitFor([&] { return page->activeSuggestionDownloadCount() == 0; }));
  EXPECT_TRUE(page->suggestionTable()->isHidden());
  EXPECT_TRUE(page->suggestionList().empty());
  EXPECT_EQ(requestsTo("/suggest").size(), 5u) << "nothing is asked for an empty text";

  // A memory warning lets the help page go.
  page->didReceiveMemoryWarning();
  EXPECT_FALSE(page->webView());
  EXPECT_EQ(content.subviews().size(), 2u);
}

TEST_F(AdLoomSearchTest, OnlyHttpSuggestionsAndHelpPagesAreFetched) {
  const struct {
    const char* name;
    std::string suggestionUrl;
    std::string helpUrl;
  } cases[] = {
      {"file", "file:///etc/passwd?x=1", "file:///etc/hosts"},
      {"other scheme", "ftp://127.0.0.1/suggest?x=1", "javascript:alert(1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdLoomSearchViewController* page =
        openSearchPage({.suggestionUrl = c.suggestionUrl, .helpUrl = c.helpUrl});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->suggestionUrl(), c.suggestionUrl);
    EXPECT_FALSE(page->webView());
    // Typing starts no download and leaves the table hidden.
    ASSERT_TRUE(platform::Keyboard::shared().typeText("q"));
    EXPECT_EQ(page->activeSuggestionDownloadCount(), 0u);
    EXPECT_TRUE(page->suggestionTable()->isHidden());
    EXPECT_TRUE(page->searchBar()->searchBar().tapCancelButton());
    view_->setDelegate(nullptr);
    (void)view_->removeFromSuperview();
    view_ = nullptr;
  }
  // Lets any background downloads finish before checking that none reached /suggest.
  settleBackgroundDownloads();
  EXPECT_TRUE(requestsTo("/suggest").empty());
}

TEST_F(AdLoomSearchTest, ASearchClicksWithTheQueryAndSpinsUntilTheResultsTakeOver) {
  delegate_.postal = "94107";
  delegate_.genderAnswer = "f";
  // The gate holds the click's reply, so the spinner state can be checked before the results page
  // arrives.
  auto gate = std::make_shared<testsupport::Gate>();
  auto click = json(R"({"redirect_url":")" + peer_.url("/landing") + R"("})");
  click.holdBeforeHead = gate;
  peer_.server.route("POST", "/click/abc123", click);
  AdLoomSearchViewController* page = openSearchPage({.helpUrl = peer_.url("/help")});
  ASSERT_TRUE(page);
  const std::shared_ptr<AdLoomModalViewController> held =
      AdLoomModalHelper::onScreenModalViewController();
  // Taken before the search, because the table is gone afterwards and the spinner takes its
  // centre.
  const platform::Point tableCenter = page->suggestionTable()->center();

  ASSERT_TRUE(platform::Keyboard::shared().typeText("cheap shoes"));
  // Return starts the click with the text in the bar.
  ASSERT_TRUE(platform::Keyboard::shared().tapReturnKey());

  // The bar holds the query and takes no touches; the table and help page are gone; a
  // 25 x 25 spinner turns where the table was.
  AdLoomSearchBar& bar = *page->searchBar();
  EXPECT_FALSE(bar.isUserInteractionEnabled());
  EXPECT_FALSE(bar.searchBar().showsCancelButton());
  EXPECT_EQ(bar.text(), "cheap shoes");
  EXPECT_FALSE(page->suggestionTable());
  EXPECT_FALSE(page->webView());
  ASSERT_TRUE(page->spinner());
  EXPECT_EQ(page->spinner()->frame().size, platform::Size(25, 25));
  EXPECT_EQ(page->spinner()->center(), tableCenter);
  EXPECT_EQ(page->spinner()->style(), platform::ActivityIndicatorView::Style::White);
  EXPECT_EQ(page->spinner()->dumpText(), "animating");
  EXPECT_EQ(page->spinner()->superview(), page->modalContentView());

  // The click posts the query with the demographic answers.
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  const auto posts = requestsTo("/click/abc123");
  ASSERT_EQ(posts.size(), 1u);
  expectAdLoomHeaders(posts[0], "application/json");
  auto posted = codec::JSONDeserializer::deserializer().deserialize(
      platform::Data(posts[0].body.begin(), posts[0].body.end()));
  ASSERT_TRUE(posted);
  // The body is JSON with the query and the delegate's postal code and gender answers.
  EXPECT_EQ(*posted, platform::Value(platform::Dictionary{{"query", platform::Value("cheap shoes")},
                                                          {"d[pc]", platform::Value("94107")},
                                                          {"d[gender]", platform::Value("f")}}));

  // The click's page comes over the search page; closing it closes both.
  gate->open();
  // The results page is presented over the search page, so the modal on screen changes from
  // `held`.
  ASSERT_TRUE(waitFor([&] { return AdLoomModalHelper::onScreenModalViewController() != held; }));
  auto results = AdLoomModalHelper::onScreenModalViewController();
  ASSERT_TRUE(dynamic_cast<AdLoomBrowserController*>(results.get()));
  EXPECT_EQ(results->modalHelper()->previousAdLoomModalViewController(), page);
  EXPECT_EQ(held->modalViewController(), results);
  // Giving up the results page closes the search page below it too, leaving nothing presented.
  results->relinquishScreen();
  ASSERT_TRUE(waitFor([&] { return !AdLoomModalHelper::onScreenModalViewController(); }));
  EXPECT_FALSE(host_.presenter.modalViewController());
  EXPECT_EQ(delegate_.heard.back(), "didDismissFullScreenModalFromAd");
}

TEST_F(AdLoomSearchTest, EachSearchOnTheBannerPostsItsOwnQuery) {
  // The click handler may run while the test thread reads `queries`, so both sides lock the mutex.
  std::mutex mutex;
  Strings queries;  // guarded by mutex
  peer_.server.route("POST", "/click/abc123", [&](const testsupport::HttpTestRequest& request) {
    auto posted = codec::JSONDeserializer::deserializer().deserialize(
        platform::Data(request.body.begin(), request.body.end()));
    const std::string query = posted ? (*posted)["query"].stringValue() : "<no JSON>";
    std::lock_guard lock(mutex);
    queries.push_back(query);
    // The redirect URL carries the query, so each results page shows which search produced it.
    return json(R"({"redirect_url":")" + peer_.url("/landing?q=") + query + R"("})");
  });
  AdLoomSearchViewController* page = openSearchPage();
  ASSERT_TRUE(page);
  for (const std::string query : {"boots", "hats"}) {
    SCOPED_TRACE(query);
    // After the first search the results page closed everything, so the banner is tapped again to
    // reopen the search page.
    if (query != "boots") {
      tapBanner();
      page = dynamic_cast<AdLoomSearchViewController*>(
          AdLoomModalHelper::onScreenModalViewController().get());
      ASSERT_TRUE(page);
    }
    const std::shared_ptr<AdLoomModalViewController> search =
        AdLoomModalHelper::onScreenModalViewController();
    ASSERT_TRUE(platform::Keyboard::shared().typeText(query));
    ASSERT_TRUE(platform::Keyboard::shared().tapReturnKey());
    ASSERT_TRUE(
        waitFor([&] { return AdLoomModalHelper::onScreenModalViewController() != search; }));
    auto* results = dynamic_cast<AdLoomBrowserController*>(
        AdLoomModalHelper::onScreenModalViewController().get());
    ASSERT_TRUE(results);
    ASSERT_TRUE(waitFor([&] { return results->loaded(); }));
    EXPECT_EQ(results->webView()->request()->url(), peer_.url("/landing?q=") + query);
    results->relinquishScreen();
    ASSERT_TRUE(waitFor([&] { return !AdLoomModalHelper::onScreenModalViewController(); }));
  }
  std::lock_guard lock(mutex);
  // One click per search, posted in the order searched.
  EXPECT_EQ(queries, (Strings{"boots", "hats"}));
}

TEST_F(AdLoomSearchTest, AFailedClickFromASuggestionGivesTheScreenBack) {
  serveSuggestions({{"t", R"({"data":["tents","torches"]})"}});
  // The click fails with 500, and the search page must go away on its own.
  peer_.server.route("POST", "/click/abc123", reply(500));
  AdLoomSearchViewController* page =
      openSearchPage({.suggestionUrl = peer_.url("/suggest?src=ios")});
  ASSERT_TRUE(page);
  ASSERT_TRUE(platform::Keyboard::shared().typeText("t"));
  ASSERT_TRUE(waitFor([&] { return !page->suggestionTable()->isHidden(); }));

  // Tapping row 1 copies "torches" into the bar and starts the click, with the spinner showing
  // while it runs.
  ASSERT_TRUE(page->suggestionTable()->tapRowAtIndexPath({0, 1}));
  EXPECT_EQ(page->searchBar()->text(), "torches");
  ASSERT_TRUE(page->spinner());
  ASSERT_TRUE(waitFor([&] { return !AdLoomModalHelper::onScreenModalViewController(); }));
  EXPECT_FALSE(host_.presenter.modalViewController());
  const auto posts = requestsTo("/click/abc123");
  ASSERT_EQ(posts.size(), 1u);
  // The posted body carries the tapped suggestion as the query.
  EXPECT_NE(posts[0].body.find("\"query\":\"torches\""), std::string::npos) << posts[0].body;
}

TEST_F(AdLoomSearchTest, APageThatGoesCancelsItsSuggestionDownloads) {
  auto gate = std::make_shared<testsupport::Gate>();
  // The gate keeps the "s" download open while the page goes away.
  serveSuggestions({{"s", R"({"data":["sun"]})"}}, {{"s", gate}});
  AdLoomSearchViewController* page =
      openSearchPage({.suggestionUrl = peer_.url("/suggest?src=ios")});
  ASSERT_TRUE(page);
  ASSERT_TRUE(platform::Keyboard::shared().typeText("s"));
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  // A weak pointer shows when the controller's page is finally freed.
  std::weak_ptr<AdLoomSearchViewController> weak = view_->controller()->searchController();
  EXPECT_TRUE(page->searchBar()->searchBar().tapCancelButton());

  // The banner goes, and the page with it; the held reply then finds no one.
  view_->setDelegate(nullptr);
  (void)view_->removeFromSuperview();
  view_ = nullptr;
  // Removing the banner frees the page even while its download is still held.
  EXPECT_TRUE(waitFor([&] { return weak.expired(); }));
  // The held reply is let through only after the page is gone, and settleOpeners lets that
  // download finish.
  gate->open();
  settleOpeners();
}

}  // namespace
}  // namespace ads::adloom
