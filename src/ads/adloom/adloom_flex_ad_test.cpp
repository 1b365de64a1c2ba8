/*
 * Tests of AdLoomFlexAd, which turns JSON markup into a container of subviews and tells its
 * delegate once whether it loaded. The first fixture builds ads against a peer server with canned
 * picture replies and checks the views each key makes, the touchable area, the wait for picture
 * downloads, the cap on web views and what pictures and gradients draw. The on-screen fixture adds
 * a banner ad, a controller and a window, so that drawing, touches and clicks run through the real
 * paths: first-render animations and the pixel, touch records and the interactions posted with a
 * click, and paging. Timed steps go through the virtual clock in advance().
 */
#include "ads/adloom/adloom_flex_ad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ads/adloom/adloom_ad.h"
#include "ads/adloom/adloom_controller.h"
#include "ads/adloom/adloom_flex_ad_container_view.h"
#include "ads/adloom/adloom_flex_web_view.h"
#include "ads/adloom/adloom_gradient_view.h"
#include "ads/adloom/adloom_image_view.h"
#include "ads/adloom/adloom_label_view.h"
#include "ads/adloom/adloom_paging_scroll_view.h"
#include "ads/adloom/adloom_plain_view.h"
#include "ads/adloom/adloom_test_peer.h"
#include "codec/json_test_support.h"
#include "platform/base/log.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/label.h"

namespace ads::adloom {
namespace {

using namespace std::chrono_literals;
using platform::Color;
using platform::Dictionary;
using platform::Rect;
using platform::Value;
using Phase = platform::Touch::Phase;
using Strings = std::vector<std::string>;

// What the flex ad's owner heard: "load", or "fail" with the error's domain and code.
struct FlexDelegate : AdLoomFlexAdDelegate {
  // Outcomes in the order heard; tests compare the whole list, so a second or late outcome fails
  // them.
  Strings heard;
  // Optional hook run after each outcome is recorded.
  std::function<void()> onHeard;
  void flexAdDidLoad(AdLoomFlexAd&) override {
    heard.push_back("load");
    if (onHeard) onHeard();
  }
  void flexAdDidFailLoadWithError(AdLoomFlexAd&,
                                  const std::optional<platform::Error>& error) override {
    // With an error this reads for example "fail kAdLoomFlexAdErrorDomain -1", as the asset-table
    // test expects.
    heard.push_back(error ? "fail " + error->domain + " " + std::to_string(error->code) : "fail");
    if (onHeard) onHeard();
  }
};

class AdLoomFlexAdTest : public AdLoomClickTest {
 protected:
  // Records and view animations are cleared so each test counts only its own. The three delegate
  // colours are distinct and come back through the markup: "fc" 1 picks the green secondary, a
  // gradient without "bc" the blue background. The peer serves a 20 x 10 PNG, a body that is no
  // picture, and a 404.
  void SetUp() override {
    platform::Transaction::clearRecords();
    platform::View::clearAnimations();
    delegate_.primaryColor = Color::redColor();
    delegate_.secondaryColor = Color::greenColor();
    delegate_.backgroundColor = Color::blueColor();
    peer_.server.route("GET", "/img/a.png", reply(200, png(20, 10)));
    peer_.server.route("GET", "/img/text.png", reply(200, "this is no picture"));
    peer_.server.route("GET", "/img/missing.png", reply(404, "gone"));
  }

  void TearDown() override {
    // The flex ad is released ahead of the base fixture's own teardown.
    flexAd_.reset();
    AdLoomClickTest::TearDown();
  }

  // Builds a flex ad of 320 x 48 from markup given as JSON.
  AdLoomFlexAd& build(const std::string& markup, Rect frame = Rect(0, 0, 320, 48)) {
    // Markup that is not a JSON object fails the expectation but still builds, from an empty
    // dictionary, so the test goes on. Each call replaces flexAd_, releasing the ad a loop
    // iteration built before.
    const Value value = codec::jsonValue(markup);
    EXPECT_TRUE(value.isDictionary()) << markup;
    flexAd_ = AdLoomFlexAd::create(value.asDictionary() ? *value.asDictionary() : Dictionary(),
                                   &owner_, wrapper_, frame);
    return *flexAd_;
  }

  AdLoomFlexAdContainerView& container() { return flexAd_->containerView(); }

  // Null when the index is past the end or the view there is of another type, so one ASSERT_TRUE
  // covers both.
  template <typename T>
  T* subview(std::size_t index) {
    const auto& views = container().subviews();
    return index < views.size() ? dynamic_cast<T*>(views[index]) : nullptr;
  }

  // Moves the virtual clock forward and runs what fell due, which is how timers such as the load
  // delay fire.
  void advance(platform::Duration by) { testsupport::advanceAndRunDue(clock_, by); }

  // Runs the loop until the owner has heard something.
  bool waitForOutcome() {
    // False if waitFor gives up before any outcome arrives.
    return testsupport::waitFor([&] { return !owner_.heard.empty(); });
  }

  platform::VirtualClock clock_;
  FlexDelegate owner_;
  std::shared_ptr<AdLoomFlexAd> flexAd_;
};

TEST_F(AdLoomFlexAdTest, BuildsTheViewsInOrderWithTheirKeys) {
  build(R"({"v": [
      {"t": "bg", "f": [0, 0, 320, 48], "ia": 0.25},
      {"t": "l", "f": [10, 5, 200, 20], "x": "Hello", "fs": 16, "fn": "Georgia-Bold",
       "fc": 1, "nol": "2", "mfs": 10, "afstfw": false, "br": 3, "ut": "title"},
      {"t": "l", "f": [10, 25, 200, 20], "x": "Second", "fn": "NoSuchFont",
       "fco": [0, 0, 0, 1], "ap": [0, 0], "bgc": [1, 1, 0, 1], "cav": 1},
      {"t": "P", "f": [300, 0, 20, 48], "a": [{"t": "B", "kp": "opacity", "vt": "F"}]},
      {"t": "zz", "f": [0, 0, 1, 1]},
      "not a view",
      {"f": [0, 0, 1, 1]},
      {"t": "bg", "bc": [0, 1, 0, 1], "br": 2}]})");
  // Of eight entries, "zz", the bare string and the entry without "t" make no view; the other five
  // keep the markup's order.
  ASSERT_EQ(container().subviews().size(), 5u);

  auto* gradient = subview<AdLoomGradientView>(0);
  ASSERT_TRUE(gradient);
  EXPECT_EQ(gradient->frame(), Rect(0, 0, 320, 48));
  EXPECT_EQ(gradient->baseGradientColor(), Color::blueColor()) << "the delegate's background";
  // One value sets both the initial alpha and where the gradient ends.
  EXPECT_FLOAT_EQ(gradient->initialAlpha(), 0.25f);
  EXPECT_FLOAT_EQ(gradient->endPointY(), 0.25f);
  // No "br" gives no corner radius, and no "ut" no tag.
  EXPECT_EQ(gradient->cornerRadius(), 0);
  EXPECT_TRUE(gradient->isOpaque());
  EXPECT_FALSE(gradient->uiTag());

  auto* title = subview<AdLoomLabelView>(1);
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(), "Hello");
  // "fn" and "fs" choose the font by name and size.
  EXPECT_EQ(title->font(), *platform::Font::fontWithName("Georgia-Bold", 16));
  EXPECT_EQ(title->textColor(), Color::greenColor()) << "\"fc\" 1: the secondary colour";
  // "nol" is read as a number even given as the string "2".
  EXPECT_EQ(title->numberOfLines(), 2);
  EXPECT_FLOAT_EQ(title->minimumFontSize(), 10);
  EXPECT_FALSE(title->adjustsFontSizeToFitWidth());
  EXPECT_FLOAT_EQ(title->cornerRadius(), 3);
  // Without "bgc" the label's background is clear.
  EXPECT_EQ(title->backgroundColor(), Color::clearColor());
  EXPECT_EQ(title->uiTag(), "title");
  // No "a" key gives no animation; the label also knows its container.
  EXPECT_FALSE(title->animation());
  EXPECT_EQ(title->containerView(), &container());

  auto* second = subview<AdLoomLabelView>(2);
  ASSERT_TRUE(second);
  // An unknown "fn" falls back to the system font at its standard size.
  EXPECT_EQ(second->font(), platform::Font::systemFont(platform::Font::kSystemFontSize));
  // Without "fco", "afstfw", "mfs" or "nol" a label has black text, fits its width down to size 8
  // and shows one line.
  EXPECT_EQ(second->textColor(), Color::blackColor());
  EXPECT_TRUE(second->adjustsFontSizeToFitWidth());
  EXPECT_FLOAT_EQ(second->minimumFontSize(), 8);
  EXPECT_EQ(second->numberOfLines(), 1);
  EXPECT_EQ(second->cornerRadius(), 0);
  EXPECT_EQ(second->backgroundColor(), Color::yellowColor());
  // Anchored at its top left, it keeps its position, the middle of its frame.
  EXPECT_EQ(second->anchorPoint(), (platform::Point{0, 0}));
  // The frame (10, 25, 200, 20) has its middle at (110, 35); with the anchor at the top left that
  // point becomes the frame's origin.
  EXPECT_EQ(second->frame(), Rect(110, 35, 200, 20));
  // "cav" 1 makes this label the container's click animation view.
  EXPECT_EQ(container().clickAnimationView(), second);

  auto* plain = subview<AdLoomPlainView>(3);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(plain->animation());
  // The animation has no "d", so it runs for 0.25 seconds.
  EXPECT_EQ(plain->animation()->duration(), 0.25);

  auto* last = subview<AdLoomGradientView>(4);
  ASSERT_TRUE(last);
  // No "f" gives an empty frame; "bc" sets the base colour in place of the delegate's background.
  EXPECT_EQ(last->frame(), Rect());
  EXPECT_EQ(last->baseGradientColor(), Color::greenColor());
  // Without "ia" the initial alpha is 0.5 and the end point 0.4375, not one value for both.
  EXPECT_FLOAT_EQ(last->initialAlpha(), 0.5f);
  EXPECT_FLOAT_EQ(last->endPointY(), 0.4375f);
  EXPECT_FLOAT_EQ(last->cornerRadius(), 2);

  // The container: markup defaults.
  EXPECT_EQ(container().frame(), Rect(0, 0, 320, 48));
  EXPECT_EQ(container().uiTag(), "container");
  EXPECT_TRUE(container().clipsToBounds());
  EXPECT_FALSE(container().isOpaque());
  EXPECT_EQ(container().initialTouchIgnoreDuration(), 0);
  EXPECT_TRUE(container().useCATransaction());
}

// An area from "ta" is used only when it has four elements and is at least 44 wide and 44 high;
// otherwise, null included, the whole container is the area. So 40 x 100 and 100 x 43.5 are
// refused while 44 x 44 is kept as given.
TEST_F(AdLoomFlexAdTest, TheTouchableAreaIsTheContainerUnlessLargeEnough) {
  struct Case {
    const char* area;
    Rect expected;
  };
  const Case cases[] = {
      {"null", Rect(0, 0, 320, 48)},
      {"[0, 0, 40, 100]", Rect(0, 0, 320, 48)},
      {"[0, 0, 100, 43.5]", Rect(0, 0, 320, 48)},
      {"[10, 2, 44, 44]", Rect(10, 2, 44, 44)},
      {"[0, 0, 300]", Rect(0, 0, 320, 48)},
  };
  for (const Case& c : cases) {
    // "itid" given as the string "1.5" still reads 1.5, and "ucat" 0 turns the transaction off.
    build(std::string(R"({"ta": )") + c.area + R"(, "itid": "1.5", "ucat": 0})");
    EXPECT_EQ(container().touchableArea(), c.expected) << c.area;
    EXPECT_FLOAT_EQ(container().initialTouchIgnoreDuration(), 1.5f);
    EXPECT_FALSE(container().useCATransaction());
  }
}

// With no pictures to fetch the ad reports a load after 100 ms: at 99 ms and a turn of the loop
// nothing is heard, and one more millisecond brings "load".
TEST_F(AdLoomFlexAdTest, WithNothingToLoadItIsReadyAfterATenthOfASecond) {
  build(R"({"v": [{"t": "l", "x": "Hi"}, {"t": "P"}]})");
  // Labels and plain views start no downloads.
  EXPECT_EQ(flexAd_->downloadCount(), 0);
  EXPECT_TRUE(flexAd_->decodedMarkup());
  advance(99ms);
  (void)platform::RunLoop::main().runOnce(0s);
  EXPECT_TRUE(owner_.heard.empty());
  advance(1ms);
  ASSERT_TRUE(waitForOutcome());
  EXPECT_EQ(owner_.heard, Strings{"load"});
  EXPECT_FALSE(flexAd_->decodedMarkup()) << "the markup is dropped once loaded";
}

// Each web view is a browser page: markup of a few kilobytes that lists dozens would take
// gigabytes. Eight are made, the rest left out with a log line; other views stay.
TEST_F(AdLoomFlexAdTest, AtMostEightWebViewsAreMadeForOneAd) {
  platform::ScopedLogCapture log;
  std::string views;
  // Twelve web view entries come ahead of one label; eight become views and the label still
  // follows.
  for (int i = 0; i < 12; ++i) {
    views += R"({"t": "wv", "html": "<p>page</p>"}, )";
  }
  build(R"({"v": [)" + views + R"({"t": "l", "x": "Hi"}]})");
  int webViews = 0;
  int labels = 0;
  for (const platform::View* view : container().subviews()) {
    // A bool adds as 0 or 1, so each kind of view is counted.
    webViews += dynamic_cast<const AdLoomFlexWebView*>(view) != nullptr;
    labels += dynamic_cast<const AdLoomLabelView*>(view) != nullptr;
  }
  EXPECT_EQ(webViews, kAdLoomFlexAdMaxWebViews);
  EXPECT_EQ(labels, 1);
  EXPECT_TRUE(log.contains(
      "<AdLoom> Flex ad markup asks for more than 8 web views: the rest are left out."));
}

// The asset table "$" must be an object whose every entry is an object with a string "u". A string
// table, string entries, a "url" key, a number "u" or one array entry beside a good one all fail:
// the ad makes no views and fails once with code -1.
TEST_F(AdLoomFlexAdTest, AnAssetTableOfTheWrongShapeFailsTheBuild) {
  const char* tables[] = {
      R"("a.png")",
      R"({"a": "http://x/a.png"})",
      R"({"a": {"url": "http://x/a.png"}})",
      R"({"a": {"u": 5}})",
      R"({"a": {"u": "http://x/a.png"}, "b": []})",
  };
  for (const char* table : tables) {
    // owner_ is shared by the iterations, so its list is cleared before each build.
    owner_.heard.clear();
    build(std::string(R"({"$": )") + table + R"(, "v": [{"t": "P"}]})");
    EXPECT_TRUE(container().subviews().empty()) << table;
    ASSERT_TRUE(waitForOutcome()) << table;
    EXPECT_EQ(owner_.heard, Strings{"fail kAdLoomFlexAdErrorDomain -1"}) << table;
    // 200 ms more, past the 100 ms load delay, still brings no second outcome.
    advance(200ms);
    EXPECT_EQ(owner_.heard.size(), 1u) << "one outcome: " << table;
  }
}

// Each image view downloads its asset's "u". The ad loads only when every picture has arrived, and
// fails on a body that is no picture, a 404, or a "$" name missing from the table; two failures
// still give one "fail".
TEST_F(AdLoomFlexAdTest, PicturesAreWaitedForAndAnyFailureFailsTheAd) {
  struct Case {
    const char* name;
    std::string views;
    const char* outcome;
  };
  const std::string a = R"({"t": "i", "$": "a", "f": [0, 0, 20, 10]})";
  const Case cases[] = {
      {"a picture", a, "load"},
      {"two pictures", a + "," + a, "load"},
      {"no picture in the body", R"({"t": "i", "$": "text"})", "fail"},
      {"a missing file", R"({"t": "i", "$": "missing"})", "fail"},
      {"a name without an asset", R"({"t": "i", "$": "nowhere"})", "fail"},
      {"one of two fails", a + R"(, {"t": "i", "$": "missing"})", "fail"},
      {"two fail, told once",
       R"({"t": "i", "$": "missing"}, {"t": "i", "$": "text"})", "fail"},
  };
  // The table maps "a", "text" and "missing" to the routes from SetUp; "nowhere" has no entry.
  const std::string assets = R"({"a": {"u": ")" + peer_.url("/img/a.png") + R"("}, "text": {"u": ")" +
                             peer_.url("/img/text.png") + R"("}, "missing": {"u": ")" +
                             peer_.url("/img/missing.png") + R"("}})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.heard.clear();
    build(R"({"$": )" + assets + R"(, "v": [)" + c.views + "]}");
    // Every case has started a download as soon as build returns.
    EXPECT_GT(flexAd_->downloadCount(), 0);
    ASSERT_TRUE(waitForOutcome());
    // Nothing else arrives, whatever the other downloads and the clock do.
    ASSERT_TRUE(testsupport::waitFor([&] {
      return std::all_of(container().subviews().begin(), container().subviews().end(),
                         [](platform::View* v) {
                           return !dynamic_cast<AdLoomImageView&>(*v).download();
                         });
    }));
    advance(200ms);
    (void)platform::RunLoop::main().runOnce(0s);
    EXPECT_EQ(owner_.heard, Strings{c.outcome});
    // On a load the first picture holds the 20 x 10 PNG, its download is gone and the ad counts
    // none left.
    if (std::string(c.outcome) == "load") {
      auto* image = subview<AdLoomImageView>(0);
      ASSERT_TRUE(image);
      ASSERT_TRUE(image->image());
      EXPECT_EQ(image->image()->size(), (platform::Size{20, 10}));
      EXPECT_FALSE(image->download());
      EXPECT_EQ(flexAd_->downloadCount(), 0);
    }
  }
  // A picture entry without an asset name is no view.
  owner_.heard.clear();
  build(R"({"v": [{"t": "i"}, {"t": "i", "$": 3}]})");
  EXPECT_TRUE(container().subviews().empty());
}

// The download runs in the foreground and the view needs its asset. "b" true turns the bevel on
// with "bw" 2, "br" 4 and "bdc" red, while the corner meeting point keeps 0.5; the plain picture's
// "bw" is not taken.
TEST_F(AdLoomFlexAdTest, APictureDownloadsInTheForegroundAndDrawsBeveledWhenAsked) {
  build(R"({"$": {"a": {"u": ")" + peer_.url("/img/a.png") + R"("}},
      "v": [{"t": "i", "$": "a", "f": [0, 0, 40, 40], "b": true, "bw": 2, "br": 4,
             "bdc": [1, 0, 0, 1]},
            {"t": "i", "$": "a", "f": [0, 0, 40, 40], "bw": 2}]})");
  auto* beveled = subview<AdLoomImageView>(0);
  auto* plain = subview<AdLoomImageView>(1);
  ASSERT_TRUE(beveled && plain);
  ASSERT_TRUE(beveled->download());
  EXPECT_FALSE(beveled->download()->inBackground());
  EXPECT_TRUE(beveled->requiresAsset());
  EXPECT_TRUE(beveled->beveled());
  EXPECT_FLOAT_EQ(beveled->bevelWidth(), 2);
  EXPECT_FLOAT_EQ(beveled->bevelRadius(), 4);
  EXPECT_FLOAT_EQ(beveled->bevelCornerMeetingPoint(), 0.5f);
  EXPECT_EQ(beveled->bevelDarkColor(), Color::redColor());
  EXPECT_FALSE(plain->beveled());
  EXPECT_FLOAT_EQ(plain->bevelWidth(), 0.5f) << "bevel keys count only when beveled";
  // Drawing waits for the load so that the image is in place.
  ASSERT_TRUE(waitForOutcome());
  ASSERT_EQ(owner_.heard, Strings{"load"});

  using Kind = platform::DrawCommand::Kind;
  // Without a bevel the picture fills its whole 40 x 40 bounds.
  ASSERT_TRUE(plain->displayIfNeeded());
  const auto& flat = plain->lastDrawing().commands();
  const auto flatImage = std::find_if(flat.begin(), flat.end(),
                                      [](const auto& c) { return c.kind == Kind::DrawImage; });
  ASSERT_NE(flatImage, flat.end());
  EXPECT_EQ(flatImage->rect, Rect(0, 0, 40, 40));

  ASSERT_TRUE(beveled->displayIfNeeded());
  const auto& drawn = beveled->lastDrawing().commands();
  const auto image = std::find_if(drawn.begin(), drawn.end(),
                                  [](const auto& c) { return c.kind == Kind::DrawImage; });
  ASSERT_NE(image, drawn.end());
  // Clipped to the rounded rectangle a bevel inside, drawn low and left.
  EXPECT_EQ(image->rect, Rect(0, 4, 36, 36));
  const auto clip = std::find_if(drawn.begin(), drawn.end(),
                                 [](const auto& c) { return c.kind == Kind::ClipToPath; });
  ASSERT_LT(clip, image);
  // The clip is the bounds inset by the bevel width 2 on every side, (2, 2, 36, 36), rounded with
  // radius 6.
  EXPECT_EQ(clip->path, platform::Path::roundedRect(Rect(2, 2, 36, 36), 6).elements());
  const auto restore = std::find_if(drawn.begin(), drawn.end(),
                                    [](const auto& c) { return c.kind == Kind::RestoreState; });
  const auto outline = std::find_if(drawn.begin(), drawn.end(),
                                    [](const auto& c) { return c.kind == Kind::StrokePath; });
  ASSERT_NE(outline, drawn.end());
  EXPECT_LT(restore, outline) << "the outline is not clipped";
  EXPECT_EQ(outline->color, Color::redColor());
  EXPECT_FLOAT_EQ(outline->lineWidth, 2);
  ASSERT_EQ(outline->path.size(), 5u);
  // The outline runs along x = 1, half its line width in from the left edge, from (1, 35) up to
  // (1, 1); its fifth element goes from (1, 39) to (1, 1) with radius 4, the "br" value.
  EXPECT_EQ(outline->path[0].point, (platform::Point{1, 35}));
  EXPECT_EQ(outline->path[1].point, (platform::Point{1, 1}));
  EXPECT_EQ(outline->path[4].point, (platform::Point{1, 39}));
  EXPECT_EQ(outline->path[4].end, (platform::Point{1, 1}));
  EXPECT_FLOAT_EQ(outline->path[4].radius, 4);
}

// The gradient view fills its bounds white, then draws over them a vertical gradient from the base
// colour at the "ia" alpha to the full base colour.
TEST_F(AdLoomFlexAdTest, TheGradientDrawsTheBaseColourFadingIn) {
  build(R"({"v": [{"t": "bg", "f": [0, 0, 100, 40], "bc": [0, 0, 1, 1], "ia": 0.5}]})");
  auto* gradient = subview<AdLoomGradientView>(0);
  ASSERT_TRUE(gradient);
  ASSERT_TRUE(gradient->displayIfNeeded());
  const auto& drawn = gradient->lastDrawing().commands();
  using Kind = platform::DrawCommand::Kind;
  const auto fill = std::find_if(drawn.begin(), drawn.end(),
                                 [](const auto& c) { return c.kind == Kind::FillRect; });
  const auto shade = std::find_if(drawn.begin(), drawn.end(),
                                  [](const auto& c) { return c.kind == Kind::LinearGradient; });
  ASSERT_NE(fill, drawn.end());
  ASSERT_NE(shade, drawn.end());
  EXPECT_LT(fill - drawn.begin(), shade - drawn.begin());
  EXPECT_EQ(fill->rect, Rect(0, 0, 100, 40));
  EXPECT_EQ(fill->color, Color::whiteColor());
  EXPECT_EQ(shade->gradient.colors, (std::vector<Color>{{0, 0, 1, 0.5f}, Color::blueColor()}));
  EXPECT_EQ(shade->gradient.locations, (std::vector<float>{0, 1}));
  // The gradient runs down the middle, x = 100 / 2, from the top to y = 20, the end point 0.5
  // times the height 40; drawing past its end keeps the full colour below.
  EXPECT_EQ(shade->from, (platform::Point{50, 0}));
  EXPECT_EQ(shade->to, (platform::Point{50, 20}));
  EXPECT_EQ(shade->gradientOptions, unsigned(platform::kGradientDrawsAfterEndLocation));
  // Never touched, the view has no interaction history.
  EXPECT_EQ(gradient->userInteractionHistory(), std::nullopt);
}


// A flex ad shown in a window, with an ad and a controller behind its container so that a
// click reaches the ad server.
class AdLoomFlexAdOnScreenTest : public AdLoomFlexAdTest {
 protected:
  // The peer answers the pixel and the click, and the banner ad reads a reply whose cpm_url is the
  // pixel route and whose jsonp_url is the click route; the read must not fail. wrapper_ becomes
  // the ad's delegate.
  void SetUp() override {
    AdLoomFlexAdTest::SetUp();
    peer_.server.route("GET", "/pixel", reply(200));
    peer_.server.route("POST", "/click/abc123", reply(200, "{}"));
    ad_ = AdLoomAd::create(AdLoomAd::kFormatBanner);
    ad_->setDelegate(wrapper_);
    ASSERT_NE(ad_->readAdReply(R"({"cpm_url": ")" + peer_.url("/pixel") +
                               R"(", "204": "/img/a.png", "text": "x", "6": "url", "jsonp_url": ")" +
                               peer_.url("/click/abc123") + R"("})"),
              AdLoomAd::ReplyOutcome::Failed);
  }

  void TearDown() override {
    // The flex ad is released before the ad its container points to.
    flexAd_.reset();
    ad_.reset();
    AdLoomFlexAdTest::TearDown();
  }

  // The container gets the ad and controller a click needs, and joins the window so that window
  // events reach it.
  AdLoomFlexAd& show(const std::string& markup) {
    AdLoomFlexAd& made = build(markup);
    container().setAd(ad_);
    container().setController(&controller_);
    window_.contentView().addSubview(container());
    return made;
  }

  void touch(Phase phase, platform::Point at) {
    // Each event carries a single touch, delivered through the window.
    window_.sendEvent(platform::TouchEvent{{platform::Touch{phase, at}}});
  }
  void tap(platform::Point down, platform::Point up) {
    touch(Phase::Began, down);
    touch(Phase::Ended, up);
  }

  // Counts the requests the peer has seen so far for one path.
  std::size_t requestsTo(const std::string& path) {
    const auto requests = peer_.server.requests();
    return std::size_t(std::count_if(requests.begin(), requests.end(),
                                     [&](const auto& r) { return r.path == path; }));
  }

  // The interactions of the click the ad server received.
  Value postedInteractions() {
    // Waits for exactly one click request, then reads "interactions" from its JSON body; an empty
    // Value if no click came.
    EXPECT_TRUE(testsupport::waitFor([&] { return requestsTo("/click/abc123") == 1; }));
    for (const auto& request : peer_.server.requests()) {
      if (request.path == "/click/abc123") return codec::jsonValue(request.body)["interactions"];
    }
    return {};
  }

  std::shared_ptr<AdLoomAd> ad_;
  AdLoomController controller_{&delegate_, nullptr};
  platform::Window window_;
};

// "ucat" true groups the started animations in one transaction, 0 starts them with none. Either
// way animations begin only on the first draw, those of views on pages included, and a view
// without "a" gets none.
TEST_F(AdLoomFlexAdOnScreenTest, TheFirstDrawStartsEveryAnimationTogetherAndFiresThePixel) {
  struct Case {
    const char* ucat;
    std::size_t transactions;
  };
  const Case cases[] = {{"true", 1}, {"0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ucat);
    platform::Transaction::clearRecords();
    show(std::string(R"({"ucat": )") + c.ucat + R"(, "a": 1, "v": [
        {"t": "P", "a": [{"t": "B", "kp": "opacity", "vt": "F"}]},
        {"t": "P"},
        {"t": "p", "p": [{"v": [{"t": "l", "a": [{"t": "B", "kp": "position", "vt": "P"}]}]}]}]})");
    auto* first = subview<AdLoomPlainView>(0);
    auto* still = subview<AdLoomPlainView>(1);
    auto* paging = subview<AdLoomPagingScrollView>(2);
    ASSERT_TRUE(first && still && paging);
    platform::View* onPage = paging->touchForwardingView()->subviews().at(0);
    EXPECT_TRUE(first->animationKeys().empty());
    EXPECT_FALSE(container().dateOfFirstRender());

    ASSERT_TRUE(container().displayIfNeeded());
    ASSERT_TRUE(container().dateOfFirstRender());
    // The animation is added under an empty key.
    EXPECT_EQ(first->animationKeys(), Strings{""});
    EXPECT_EQ(onPage->animationKeys(), Strings{""}) << "views on pages too";
    EXPECT_TRUE(still->animationKeys().empty());
    ASSERT_EQ(platform::Transaction::records().size(), c.transactions);
    if (c.transactions) {
      // The one transaction holds both animations, the plain view's and the page label's.
      EXPECT_EQ(platform::Transaction::records()[0].animationKeys, (Strings{"", ""}));
    }
  }
  // One pixel for the ad, however often its banners are drawn.
  ASSERT_TRUE(testsupport::waitFor([&] { return requestsTo("/pixel") == 1; }));
  // Two flex ads were built in the loop for the same ad and both drew, yet one pixel came; drawing
  // again adds none.
  container().setNeedsDisplay();
  EXPECT_TRUE(container().displayIfNeeded());
  (void)platform::RunLoop::main().runOnce(0s);
  EXPECT_EQ(requestsTo("/pixel"), 1u);
}

// Asking timeIntervalSinceFirstRender before any draw counts as the first render: it returns 0 and
// starts the animations, and later reads run from that moment, 1.5 after 1500 ms. A later draw
// does not start them again.
TEST_F(AdLoomFlexAdOnScreenTest, AskingForTheTimeSinceTheFirstRenderIsTheFirstRender) {
  show(R"({"v": [{"t": "P", "a": [{"t": "B", "kp": "opacity", "vt": "F", "d": 100}]}]})");
  EXPECT_EQ(container().timeIntervalSinceFirstRender(), 0);
  EXPECT_EQ(subview<AdLoomPlainView>(0)->animationKeys(), Strings{""});
  advance(1500ms);
  EXPECT_DOUBLE_EQ(container().timeIntervalSinceFirstRender(), 1.5);
  ASSERT_TRUE(container().displayIfNeeded());
  EXPECT_EQ(subview<AdLoomPlainView>(0)->animationKeys(), Strings{""}) << "started once";
}

// The container takes touches only after "itid" 2 seconds and only inside "ta", a 100 x 48 area on
// its left; the full-width label records touches either way.
TEST_F(AdLoomFlexAdOnScreenTest, TouchesCountInsideTheAreaOnceTheIgnoreDurationHasPassed) {
  show(R"({"itid": 2, "ta": [0, 0, 100, 48],
           "v": [{"t": "l", "f": [0, 0, 320, 48], "ut": "title"}]})");
  auto* title = subview<AdLoomLabelView>(0);
  ASSERT_TRUE(title);
  ASSERT_TRUE(container().displayIfNeeded());

  // Too early: the label keeps its records, the container neither lights up nor clicks.
  advance(1s);
  touch(Phase::Began, {50, 20});
  EXPECT_FALSE(container().touched());
  touch(Phase::Ended, {50, 20});
  // Each record is phase, x, y and time: 0 for began, 1 for ended, and the seconds since the first
  // draw, 1 here.
  EXPECT_EQ(title->storedTouches(), (Strings{"0,50,20,1.000000", "1,50,20,1.000000"}));
  EXPECT_TRUE(container().storedTouches().empty());

  // Later, outside the area, moving in and out again: lit only while inside; no click.
  advance(2s);
  touch(Phase::Began, {150, 20});
  EXPECT_FALSE(container().touched());
  touch(Phase::Moved, {50, 20});
  // Lit while the touch is inside the area, wherever it began.
  EXPECT_TRUE(container().touched());
  touch(Phase::Moved, {150, 20});
  EXPECT_FALSE(container().touched());
  touch(Phase::Ended, {150, 20});
  EXPECT_TRUE(container().storedTouches().empty());
  // Began inside, ended outside: recorded start, no click.
  tap({40, 10}, {200, 10});
  EXPECT_EQ(container().storedTouches(), Strings{"0,40,10,3.000000"});
  // A cancelled touch puts the light out.
  touch(Phase::Began, {40, 10});
  EXPECT_TRUE(container().touched());
  touch(Phase::Cancelled, {40, 10});
  EXPECT_FALSE(container().touched());
  (void)platform::RunLoop::main().runOnce(0s);
  // None of the touches so far has clicked.
  EXPECT_EQ(requestsTo("/click/abc123"), 0u);

  // Inside to inside clicks.
  advance(500ms);
  tap({30, 30}, {31, 32});
  EXPECT_FALSE(container().touched());
  const Value interactions = postedInteractions();
  // The posted container touches keep the two starts left by the tap that ended outside and by the
  // cancelled touch, then the click's start and end at 3.5 seconds.
  EXPECT_EQ(interactions["container"]["touches"],
            Value(platform::Array{"0,40,10,3.000000", "0,40,10,3.000000", "0,30,30,3.500000",
                                  "1,31,32,3.500000"}));
  EXPECT_EQ(interactions["title"]["touches"].count(), 9u);
  // Only the container and the tagged label report.
  EXPECT_EQ(interactions.count(), 2u);
  // After the click the ad ends up ready.
  EXPECT_TRUE(testsupport::waitFor([&] { return ad_->state() == AdLoomAd::kStateReady; }));
}

// Four views side by side: label "a", plain "b", an untagged plain view and a second "a"; the
// touchable area stops at 300.
TEST_F(AdLoomFlexAdOnScreenTest, TheClickDataHoldTheTaggedViewsThatHaveAHistory) {
  show(R"({"ta": [0, 0, 300, 48], "v": [
      {"t": "l", "f": [0, 0, 100, 48], "ut": "a"},
      {"t": "P", "f": [100, 0, 100, 48], "ut": "b"},
      {"t": "P", "f": [200, 0, 60, 48]},
      {"t": "P", "f": [260, 0, 60, 48], "ut": "a"}]})");
  ASSERT_TRUE(container().displayIfNeeded());
  advance(1s);
  // Ended right of the touchable area: recorded by the views, no click.
  tap({10, 10}, {310, 10});
  tap({210, 10}, {310, 10});
  // An untagged view still stores touches; it only goes unreported.
  EXPECT_EQ(subview<AdLoomPlainView>(2)->storedTouches().size(), 2u);
  tap({270, 10}, {271, 11});
  // A view's posted touches are in its own coordinates: the tap at (270, 10) on the view starting
  // at x 260 appears as (10, 10).
  const Value interactions = postedInteractions();
  // "a" is the later view's; "b" has no history; the untagged view gives nothing.
  EXPECT_EQ(interactions,
            codec::jsonValue(R"({
                "container": {"touches": ["0,10,10,1.000000", "0,210,10,1.000000",
                                          "0,270,10,1.000000", "1,271,11,1.000000"]},
                "a": {"touches": ["0,10,10,1.000000", "1,11,11,1.000000"]}})"));
  // The click took the banner's touches away until it is restored.
  EXPECT_FALSE(container().isUserInteractionEnabled());
}

// A pager's "p" entries each take a page of the pager's width, 320, the string entry included even
// though it makes no views.
TEST_F(AdLoomFlexAdOnScreenTest, PagesSwipeAndRecordEachNewPage) {
  show(R"({"v": [
      {"t": "p", "pr": "x", "p": [{"v": [{"t": "P"}]}]},
      {"t": "p", "f": [0, 0, 320, 48], "ut": "pages", "p": [
          {"v": [{"t": "l", "x": "one", "f": [0, 0, 320, 48]}]},
          "not a page",
          {"v": [{"t": "l", "x": "three", "f": [10, 0, 300, 48]}, {"t": "P", "f": [0, 0, 5, 5]}]}]},
      {"t": "P", "f": [0, 0, 1, 1]}]})");
  ASSERT_EQ(container().subviews().size(), 2u) << "the pages of an unknown kind are left out";
  auto* paging = subview<AdLoomPagingScrollView>(0);
  ASSERT_TRUE(paging);
  EXPECT_TRUE(subview<AdLoomPlainView>(1));
  EXPECT_EQ(paging->uiTag(), "pages");
  platform::ScrollView& scroll = paging->scrollView();
  EXPECT_TRUE(scroll.isPagingEnabled());
  EXPECT_FALSE(scroll.showsHorizontalScrollIndicator());
  EXPECT_FALSE(scroll.showsVerticalScrollIndicator());
  EXPECT_FALSE(scroll.scrollsToTop());
  EXPECT_TRUE(scroll.canCancelContentTouches());
  EXPECT_TRUE(scroll.delaysContentTouches());
  // Three page slots of 320 give a content width of 960.
  EXPECT_EQ(scroll.contentSize(), (platform::Size{960, 48}));
  auto* forwarding = paging->touchForwardingView();
  ASSERT_TRUE(forwarding);
  EXPECT_EQ(scroll.subviews().front(), forwarding);
  // The forwarding view spans all pages and holds every page's views offset by the page's start;
  // its delegate is the container, so touches on pages reach it.
  EXPECT_EQ(forwarding->frame(), Rect(0, 0, 960, 48));
  EXPECT_EQ(forwarding->delegate(), &container());
  ASSERT_EQ(forwarding->subviews().size(), 3u);
  // The third page starts at 2 x 320 = 640, so the label at x 10 sits at 650.
  EXPECT_EQ(forwarding->subviews()[1]->frame(), Rect(650, 0, 300, 48)) << "on the third page";
  EXPECT_EQ(forwarding->subviews()[2]->frame(), Rect(640, 0, 5, 5));
  platform::PageControl* control = paging->pageControl();
  ASSERT_TRUE(control);
  const float controlWidth = platform::PageControl::sizeForNumberOfPages(3).width;
  // The control is centred in the bottom 12 points of the 48-high pager, dimmed to 0.35, scaled to
  // 0.7, and takes no touches.
  EXPECT_EQ(control->frame(), Rect((320 - controlWidth) / 2, 36, controlWidth, 12));
  EXPECT_EQ(control->numberOfPages(), 3);
  EXPECT_EQ(control->currentPage(), 0);
  EXPECT_TRUE(control->hidesForSinglePage());
  EXPECT_FLOAT_EQ(control->alpha(), 0.35f);
  EXPECT_EQ(control->transform(), platform::AffineTransform::scale(0.7f, 0.7f));
  EXPECT_FALSE(control->isUserInteractionEnabled());

  ASSERT_TRUE(container().displayIfNeeded());
  ASSERT_FALSE(platform::View::animations().empty());
  // The first draw starts a one-second fade of the control, which already stands at 0.35.
  EXPECT_EQ(platform::View::animations().back().name, "fadePageControl");
  EXPECT_EQ(platform::View::animations().back().duration, 1.0);
  EXPECT_FLOAT_EQ(control->alpha(), 0.35f);

  // From page 0 to page 2 in one move: one record, the control follows and lights up.
  advance(1500ms);
  // Offset 640 / 320 is page 2; the record is page and seconds, "2,1.500000".
  scroll.setContentOffset({640, 0});
  EXPECT_EQ(paging->storedScrolls(), Strings{"2,1.500000"});
  EXPECT_EQ(control->currentPage(), 2);
  EXPECT_FLOAT_EQ(control->alpha(), 1);
  platform::View::clearAnimations();
  // Ending the drag fades the control back to 0.35.
  scroll.endDragging(true);
  EXPECT_FLOAT_EQ(control->alpha(), 0.35f);
  ASSERT_EQ(platform::View::animations().size(), 1u);
  EXPECT_EQ(platform::View::animations()[0].name, "fadePageControl");
  // It eases in, from the control's alpha of the moment.
  EXPECT_EQ(platform::View::animations()[0].curve, platform::TimingFunction::EaseIn);
  EXPECT_TRUE(platform::View::animations()[0].beginFromCurrentState);
  // Coming to rest: no new page, and the fading control stays faded.
  scroll.setContentOffset({700, 0});
  // Resting at 700 settles the offset on 640, still page 2.
  scroll.endDecelerating();
  EXPECT_EQ(scroll.contentOffset().x, 640);
  EXPECT_FLOAT_EQ(control->alpha(), 0.35f);
  EXPECT_EQ(paging->storedScrolls(), Strings{"2,1.500000"});

  // A touch on a page's view reaches the container through the forwarding view and
  // lights the control up.
  advance(500ms);
  touch(Phase::Began, {20, 20});
  EXPECT_FLOAT_EQ(control->alpha(), 1);
  EXPECT_TRUE(container().touched());
  touch(Phase::Ended, {20, 20});
  // The click posts the pager's scroll records under its tag "pages".
  const Value interactions = postedInteractions();
  EXPECT_EQ(interactions["pages"], codec::jsonValue(R"(["2,1.500000"])"));
  EXPECT_EQ(interactions["container"]["touches"].count(), 2u);

  // A scroll the code animates lights the control up; it fades back once that scroll
  // has ended.
  platform::View::clearAnimations();
  // An animated scroll to 320 shows page 1 at once and lights the control; the fade waits until
  // the scroll ends, 300 ms later here.
  scroll.setContentOffset({320, 0}, true);
  EXPECT_EQ(control->currentPage(), 1);
  EXPECT_FLOAT_EQ(control->alpha(), 1);
  EXPECT_TRUE(platform::View::animations().empty());
  advance(300ms);
  EXPECT_FLOAT_EQ(control->alpha(), 0.35f);
  ASSERT_EQ(platform::View::animations().size(), 1u);
  EXPECT_EQ(platform::View::animations()[0].name, "fadePageControl");
  EXPECT_EQ(platform::View::animations()[0].duration, 1.0);
  EXPECT_EQ(platform::View::animations()[0].curve, platform::TimingFunction::EaseIn);
  EXPECT_TRUE(platform::View::animations()[0].beginFromCurrentState);
}

// An initial page beyond the pages there are starts on the nearest one: the first render
// records no scroll the user never made.
TEST_F(AdLoomFlexAdOnScreenTest, TheInitialPageIsOneOfThePagesThereAre) {
  // -1 goes to the first page, 1e12 and 3 to the last of three, 1 stays, and a string with no
  // number gives 0.
  struct Case {
    const char* ip;
    unsigned page;
  };
  const Case cases[] = {{"-1", 0}, {"1e12", 2}, {"3", 2}, {"1", 1}, {"\"x\"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    show(std::string(R"({"v": [{"t": "p", "f": [0, 0, 320, 48], "ut": "pages", "ip": )") + c.ip +
         R"(, "p": [{"v": [{"t": "P"}]}, {"v": [{"t": "P"}]}, {"v": [{"t": "P"}]}]}]})");
    auto* paging = subview<AdLoomPagingScrollView>(0);
    ASSERT_TRUE(paging);
    EXPECT_EQ(paging->initialPage(), c.page);
    ASSERT_TRUE(container().displayIfNeeded());
    // The first draw scrolls to the initial page, 320 per page, without recording a scroll.
    EXPECT_EQ(paging->scrollView().contentOffset().x, 320.0f * static_cast<float>(c.page));
    EXPECT_EQ(paging->pageControl()->currentPage(), static_cast<int>(c.page));
    EXPECT_TRUE(paging->storedScrolls().empty());
  }
}

// The image view points back at its flex ad; flexAdKilled on the container clears that pointer,
// and the test sets it again so that the rest checks the release of the ad itself.
TEST_F(AdLoomFlexAdTest, AFlexAdThatGoesTakesItsViewsAndTheirDownloadsAlong) {
  auto gate = std::make_shared<testsupport::Gate>();
  // The picture reply waits on the gate before sending its head, so the download stays open.
  auto held = reply(200, png(2, 2));
  held.holdBeforeHead = gate;
  peer_.server.route("GET", "/img/held.png", held);
  build(R"({"$": {"a": {"u": ")" + peer_.url("/img/held.png") + R"("}},
           "v": [{"t": "i", "$": "a"}, {"t": "P"}]})");
  auto* image = subview<AdLoomImageView>(0);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->flexAd(), flexAd_.get());
  container().flexAdKilled();
  EXPECT_EQ(image->flexAd(), nullptr);
  image->setFlexAd(flexAd_.get());

  // Gone while its picture downloads: nothing is told, nothing is touched.
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  // Released while the request waits at the gate; opening the gate then lets the reply arrive with
  // no ad left to receive it.
  flexAd_.reset();
  gate->open();
  advance(200ms);
  (void)platform::RunLoop::main().runOnce(0s);
  EXPECT_TRUE(owner_.heard.empty());
}

}  // namespace
}  // namespace ads::adloom
