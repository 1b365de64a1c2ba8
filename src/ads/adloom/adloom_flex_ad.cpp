/*
 * Builds a flex ad's views from decoded markup and reports to its delegate once, on the main loop,
 * whether it loaded. create makes the shared object and then calls buildFlexAd, which reads the
 * asset table "$" and the touchable area "ta", and builds the "v" list through viewsFromArray,
 * viewOfType and applyCommonKeys. Each view that needs an asset raises downloadCount_ under
 * mutex_; assetLoaded lowers it, and the call that reaches zero finishes the load, while markup
 * with no assets finishes after a delay. reportOutcome keeps the first outcome, except that a page
 * failure may still end a loaded ad. Modal, termination and movie notices walk the container's
 * view tree.
 */
#include "ads/adloom/adloom_flex_ad.h"

#include <algorithm>

#include <initializer_list>
#include <string>
#include <utility>

#include "ads/adloom/adloom_flex_ad_container_view.h"
#include "ads/adloom/adloom_flex_ad_parsing.h"
#include "ads/adloom/adloom_flex_animation_builder.h"
#include "ads/adloom/adloom_gradient_view.h"
#include "ads/adloom/adloom_image_view.h"
#include "ads/adloom/adloom_flex_web_view.h"
#include "ads/adloom/adloom_label_view.h"
#include "ads/adloom/adloom_movie_view.h"
#include "ads/adloom/adloom_paging_scroll_view.h"
#include "ads/adloom/adloom_plain_view.h"
#include "ads/adloom/adloom_video_view_controller.h"
#include "platform/base/log.h"
#include "platform/net/url.h"
#include "platform/net/url_request.h"
#include "platform/ui/label.h"

namespace ads::adloom {
namespace {

using platform::Dictionary;
using platform::Value;
namespace parse = flex_parsing;

// The label, gradient and image views' corner and bevel radius.
constexpr float kDefaultCornerRadius = 6.5f;

// The asset table: names to URL strings, when "$" has the right shape (or is missing).
std::optional<Dictionary> assetTable(const Value& value) {
  // Markup without "$" gets an empty table rather than a failure.
  if (value.isNull()) return Dictionary();
  const Dictionary* entries = value.asDictionary();
  if (!entries) return std::nullopt;
  std::vector<Dictionary::value_type> urls;
  urls.reserve(entries->size());
  // Every entry must be a dictionary with a string "u"; one bad entry rejects the whole table, and
  // buildFlexAd then fails the ad.
  for (const auto& [name, asset] : *entries) {
    const auto url = asset["u"].asString();
    if (!asset.isDictionary() || !url) return std::nullopt;
    urls.emplace_back(name, Value(*url));
  }
  return Dictionary::fromEntries(std::move(urls));
}

std::unique_ptr<platform::View> labelView(const Dictionary& entry, platform::Rect frame,
                                          AdLoomDelegateWrapper& colours) {
  // Keys read here: "x" text, "fs" size (system size by default), "fn" font name (falling back to
  // the system font at that size when no font answers), then colour, fitting and line count.
  auto label = std::make_unique<AdLoomLabelView>(frame);
  label->setBackgroundColor(platform::Color::clearColor());
  if (const auto text = entry.valueForKey("x").asString()) label->setText(std::string(*text));
  const float size =
      parse::floatWithValue(entry.valueForKey("fs"), platform::Font::kSystemFontSize);
  std::optional<platform::Font> font;
  if (const auto name = entry.valueForKey("fn").asString())
    font = platform::Font::fontWithName(*name, size);
  label->setFont(font.value_or(platform::Font::systemFont(size)));
  // "fc" equal to 1 picks the secondary colour; any other value, or none, picks the primary. "fco"
  // overrides either choice, with the chosen colour as its fallback.
  const platform::Color chosen = parse::integerWithValue(entry.valueForKey("fc"), 0) == 1
                                     ? colours.secondaryTextColor()
                                     : colours.primaryTextColor();
  label->setTextColor(entry.contains("fco") ? parse::colorWithValue(entry.valueForKey("fco"), chosen)
                                            : chosen);
  label->setAdjustsFontSizeToFitWidth(parse::boolWithValue(entry.valueForKey("afstfw"), true));
  label->setMinimumFontSize(parse::floatWithValue(entry.valueForKey("mfs"), 8));
  label->setNumberOfLines(parse::integerWithValue(entry.valueForKey("nol"), 1));
  // The corner radius is set only when "br" is present; a present but unreadable value gives 6.5.
  if (entry.contains("br"))
    label->setCornerRadius(parse::floatWithValue(entry.valueForKey("br"), kDefaultCornerRadius));
  return label;
}

std::unique_ptr<platform::View> gradientView(const Dictionary& entry, platform::Rect frame,
                                             AdLoomDelegateWrapper& colours) {
  // One key sets both the start's alpha and where the gradient ends: the server's markup
  // is written for that.
  const Value& initialAlpha = entry.valueForKey("ia");
  auto gradient = std::make_unique<AdLoomGradientView>(
      frame, parse::colorWithValue(entry.valueForKey("bc"), colours.adBackgroundColor()),
      parse::floatWithValue(initialAlpha, 0.5f), parse::floatWithValue(initialAlpha, 0.4375f));
  if (entry.contains("br"))
    gradient->setCornerRadius(parse::floatWithValue(entry.valueForKey("br"), kDefaultCornerRadius));
  return gradient;
}

// An http or https URL of `text`; none for any other.
std::optional<platform::URL> webURL(std::string_view text) {
  auto url = platform::URL::parse(text);
  if (!url || !url->isHttp()) return std::nullopt;
  return url;
}

// The movie scaling modes and ready states the markup may choose; any other takes the
// default.
int oneOf(int value, std::initializer_list<int> allowed, int fallback) {
  // For example, oneOf(7, {0, 1, 3}, 2) gives 2 and oneOf(3, {0, 1, 3}, 2) gives 3, so the
  // fallback value is always allowed too.
  for (int v : allowed)
    if (v == value) return value;
  return fallback;
}

}  // namespace

std::shared_ptr<AdLoomFlexAd> AdLoomFlexAd::create(const Dictionary& markup,
                                                   AdLoomFlexAdDelegate* delegate,
                                                   std::weak_ptr<AdLoomDelegateWrapper> pubDelegate,
                                                   platform::Rect frame) {
  // The object is shared before buildFlexAd runs because the build takes weak_from_this for its
  // delayed callback; the constructor cannot take it, since no shared_ptr owns the object yet.
  std::shared_ptr<AdLoomFlexAd> flexAd(
      new AdLoomFlexAd(markup, delegate, std::move(pubDelegate), frame));
  flexAd->buildFlexAd();
  return flexAd;
}

AdLoomFlexAd::AdLoomFlexAd(const Dictionary& markup, AdLoomFlexAdDelegate* delegate,
                           std::weak_ptr<AdLoomDelegateWrapper> pubDelegate, platform::Rect frame)
    : containerView_(std::make_unique<AdLoomFlexAdContainerView>(frame)),
      decodedMarkup_(markup),
      delegate_(delegate),
      pubDelegate_(std::move(pubDelegate)) {}

AdLoomFlexAd::~AdLoomFlexAd() {
  decodedMarkup_.reset();
  // The container is told once the flex ad is going away.
  containerView_->flexAdKilled();
}

int AdLoomFlexAd::downloadCount() const {
  // The lock matches applyCommonKeys and assetLoaded, which change the count under the same mutex.
  std::lock_guard lock(mutex_);
  return downloadCount_;
}

void AdLoomFlexAd::buildFlexAd() {
  const Dictionary& markup = *decodedMarkup_;
  // The asset table is checked before any view is built; a malformed "$" reports failure with code
  // -1, and nothing is built.
  auto assets = assetTable(markup.valueForKey("$"));
  if (!assets) {
    reportOutcome(false, platform::Error{std::string(kAdLoomFlexAdErrorDomain), -1, {}});
    return;
  }
  assets_ = std::move(*assets);

  AdLoomFlexAdContainerView& container = *containerView_;
  // A missing "ta" gives an empty rect; a side below kMinimumTouchableSide, as zero is, makes the
  // whole container touchable.
  platform::Rect area = parse::rectWithValue(markup.valueForKey("ta"), {});
  if (area.width() < kMinimumTouchableSide || area.height() < kMinimumTouchableSide)
    area = container.bounds();
  container.setTouchableArea(area);

  // Views are added in markup order, so later entries are added after earlier ones.
  for (auto& view : viewsFromArray(markup.valueForKey("v"), assets_))
    container.addSubview(std::move(view));

  container.setInitialTouchIgnoreDuration(parse::floatWithValue(markup.valueForKey("itid"), 0));
  container.setUseCATransaction(parse::boolWithValue(markup.valueForKey("ucat"), true));

  // Checked after every view is counted: at zero, no asset will ever call assetLoaded, so loading
  // is finished after kNoAssetsLoadDelay instead.
  if (downloadCount() == 0)
    platform::performAfterDelay(weak_from_this(), platform::durationFromSeconds(kNoAssetsLoadDelay),
                                // The handle expires with the flex ad.
                                [this] { assetsDidFinishLoading(); });
}

std::vector<std::unique_ptr<platform::View>> AdLoomFlexAd::viewsFromArray(
    const Value& entries, const Dictionary& assets) {
  std::vector<std::unique_ptr<platform::View>> views;
  const platform::Array* list = entries.asArray();
  if (!list) return views;
  views.reserve(list->size());
  // An entry that is not a dictionary, lacks a string "t", or names a type viewOfType does not
  // build is skipped without failing the ad.
  for (const Value& value : *list) {
    const Dictionary* entry = value.asDictionary();
    if (!entry) continue;
    const auto type = entry->valueForKey("t").asString();
    if (!type) continue;
    std::unique_ptr<platform::View> view = viewOfType(*type, *entry, assets);
    if (!view) continue;
    applyCommonKeys(*view, *entry);
    views.push_back(std::move(view));
  }
  return views;
}

std::unique_ptr<platform::View> AdLoomFlexAd::viewOfType(std::string_view type,
                                                         const Dictionary& entry,
                                                         const Dictionary& assets) {
  const platform::Rect frame = parse::rectWithValue(entry.valueForKey("f"), {});
  // orEmpty yields a wrapper even after the publisher's wrapper is gone, so colours always come
  // from somewhere.
  const auto colours = AdLoomDelegateWrapper::orEmpty(pubDelegate_);
  if (type == "l") return labelView(entry, frame, *colours);
  if (type == "bg") return gradientView(entry, frame, *colours);
  if (type == "P") return std::make_unique<AdLoomPlainView>(frame);
  // An image needs an asset name in "$"; a name missing from the table gives an empty URL.
  if (type == "i") {
    const auto name = entry.valueForKey("$").asString();
    if (!name) return nullptr;
    auto image = std::make_unique<AdLoomImageView>(frame);
    // The bevel keys are read only when "b" is true.
    const bool beveled = parse::boolWithValue(entry.valueForKey("b"), false);
    image->setBeveled(beveled);
    if (beveled) {
      image->setBevelWidth(parse::floatWithValue(entry.valueForKey("bw"), 0.5f));
      image->setBevelRadius(parse::floatWithValue(entry.valueForKey("br"), kDefaultCornerRadius));
      image->setBevelCornerMeetingPoint(parse::floatWithValue(entry.valueForKey("bcmp"), 0.5f));
      image->setBevelDarkColor(
          parse::colorWithValue(entry.valueForKey("bdc"), platform::Color::fromWhite(0.4f)));
    }
    // Told before the download starts: a URL that cannot be fetched fails at once.
    image->setFlexAd(this);
    image->setImageURL(assets.valueForKey(*name).asString().value_or(""));
    return image;
  }
  if (type == "wv") return webView(entry, frame);
  if (type == "m") {
    if (!AdLoomVideoViewController::hasNewMovieAPI()) return nullptr;
    // A movie without "u" is still built, with no URL; only a present URL that is not http or
    // https rejects the view.
    const auto url = entry.valueForKey("u").asString();
    // Only web movies play: a banner has no business with the app's files.
    if (url && !webURL(*url)) return nullptr;
    auto movie = std::make_unique<AdLoomMovieView>(frame, url);
    // Scaling defaults to 2 and accepts 0, 1, 2 or 3, so "msm": 7 gives 2; the ready state
    // defaults to 1 and accepts 0, 1 or 2.
    movie->setScalingMode(
        oneOf(parse::integerWithValue(entry.valueForKey("msm"), 2), {0, 1, 3}, 2));
    movie->setRepeat(parse::boolWithValue(entry.valueForKey("mr"), false));
    movie->setRemoveOnCompletion(parse::boolWithValue(entry.valueForKey("mroc"), false));
    movie->setReadyState(oneOf(parse::integerWithValue(entry.valueForKey("mrs"), 1), {0, 2}, 1));
    // A raw pointer to the last movie built; ownership goes with the returned view.
    movieView_ = movie.get();
    return movie;
  }
  if (type == "p") {
    const Value& kind = entry.valueForKey("pr");
    // A missing or non-string "pr" reads as "s" and is accepted; any other string builds nothing.
    if (kind.asString().value_or("s") != "s") return nullptr;
    const platform::Array* pages = entry.valueForKey("p").asArray();
    const int count = pages ? static_cast<int>(pages->size()) : 0;
    // A page that is not there would show nothing and count as a scroll the user made.
    const int initialPage =
        std::clamp(parse::integerWithValue(entry.valueForKey("ip"), 0), 0, std::max(count - 1, 0));
    auto paging =
        std::make_unique<AdLoomPagingScrollView>(frame, static_cast<unsigned>(initialPage));
    paging->setNumberOfPages(count, containerView_.get());
    for (int page = 0; page < count; ++page) {
      // Page views go through viewsFromArray too, so they get the common keys and are counted as
      // downloads like top-level views.
      for (auto& view : viewsFromArray((*pages)[static_cast<std::size_t>(page)]["v"], assets))
        paging->addContentSubview(std::move(view), page);
    }
    return paging;
  }
  return nullptr;
}

std::unique_ptr<platform::View> AdLoomFlexAd::webView(const Dictionary& entry,
                                                      platform::Rect frame) {
  const Value& address = entry.valueForKey("u");
  std::optional<platform::URL> url;
  std::optional<std::string_view> html;
  // A present "u" takes precedence over "html"; a "u" that is not a string, or not an http or
  // https URL, builds nothing.
  if (!address.isNull()) {
    // Pages come from the web only.
    const auto text = address.asString();
    if (!text || !(url = webURL(*text))) return nullptr;
  } else {
    html = entry.valueForKey("html").asString();
    if (!html) return nullptr;
  }
  // The cap counts only web views that passed the source checks, per flex ad; each one past the
  // cap logs its own line.
  if (webViewCount_ >= kAdLoomFlexAdMaxWebViews) {
    platform::log("<AdLoom> Flex ad markup asks for more than " +
                  std::to_string(kAdLoomFlexAdMaxWebViews) + " web views: the rest are left out.");
    return nullptr;
  }
  ++webViewCount_;
  auto web = std::make_unique<AdLoomFlexWebView>(frame);
  // Told before the load starts, which may fail at once.
  web->setFlexAd(this);
  web->setPubDelegate(pubDelegate_);
  if (url) {
    web->loadPageFromNetwork(url->string());
  } else {
    // A base on the web or none: a page from a banner never reads the app's files.
    std::string base;
    // A "base" that is not an http or https URL is dropped, and the page loads with an empty base.
    if (const auto text = entry.valueForKey("base").asString()) {
      if (const auto baseURL = webURL(*text)) base = baseURL->string();
    }
    web->loadHTMLString(std::string(*html), base);
  }
  if (entry.contains("d")) web->passInData(entry.valueForKey("d"));
  const auto colours = AdLoomDelegateWrapper::orEmpty(pubDelegate_);
  web->passInSDKData(Dictionary{
      {"ptc", Value(parse::arrayWithColor(colours->primaryTextColor()))},
      {"stc", Value(parse::arrayWithColor(colours->secondaryTextColor()))},
      {"bgc", Value(parse::arrayWithColor(colours->adBackgroundColor()))}});
  // Fed last, after both the markup's data and the client's data have been passed in.
  web->feedDataThroughJavaScript();
  return web;
}

void AdLoomFlexAd::applyCommonKeys(platform::View& view, const Dictionary& entry) {
  AdLoomFlexAdViewProtocol* flexView = AdLoomFlexAdViewProtocol::of(view);
  // A view that is not a flex-ad view gets none of these keys: no background, anchor or animation.
  if (!flexView) return;
  flexView->setFlexAd(this);
  if (auto* web = dynamic_cast<AdLoomWebView*>(&view)) web->setPubDelegate(pubDelegate_);
  // Each asset-bearing view adds one download, which a later assetLoaded takes back.
  if (flexView->requiresAsset()) {
    std::lock_guard lock(mutex_);
    ++downloadCount_;
  }
  view.setBackgroundColor(
      parse::colorWithValue(entry.valueForKey("bgc"), platform::Color::clearColor()));
  if (entry.contains("ap"))
    view.setAnchorPoint(parse::pointWithValue(entry.valueForKey("ap"), view.anchorPoint()));
  if (entry.contains("cav")) containerView_->setClickAnimationView(view);
  flexView->setAnimation(
      flex_parsing::animationGroupFromArray(entry.valueForKey("a"), entry.valueForKey("ag")));
  if (const auto tag = entry.valueForKey("ut").asString()) flexView->setUiTag(std::string(*tag));
  flexView->setContainerView(containerView_.get());
}

void AdLoomFlexAd::assetLoaded() {
  bool finished = false;
  {
    std::lock_guard lock(mutex_);
    // Only the call that brings the count to zero posts the finish, so it runs once however many
    // assets there are.
    finished = --downloadCount_ == 0;
  }
  if (finished)
    platform::RunLoop::main().post(weak_from_this(), [this] { assetsDidFinishLoading(); });
}

// An asset failure reports without an error value, and only if no outcome has been recorded yet.
void AdLoomFlexAd::assetFailedToLoad() { reportOutcome(false, std::nullopt); }

// Only this path passes ended=true, which lets a failure replace an outcome that was already
// Loaded.
void AdLoomFlexAd::pageFailed(const platform::Error& error) { reportOutcome(false, error, true); }

void AdLoomFlexAd::assetsDidFinishLoading() {
  // The markup is no longer read once every asset is in.
  decodedMarkup_.reset();
  reportOutcome(true, std::nullopt);
}

void AdLoomFlexAd::reportOutcome(bool loaded, std::optional<platform::Error> error, bool ended) {
  {
    std::lock_guard lock(mutex_);
    // The first outcome wins and repeats are dropped. For example, two failing assets report once;
    // an ad that loaded and then hits pageFailed becomes Failed and reports again, and a second
    // pageFailed after that is dropped.
    const bool endsLoadedAd = ended && !loaded && outcome_ == Outcome::Loaded;
    if (outcome_ != Outcome::None && !endsLoadedAd) return;
    outcome_ = loaded ? Outcome::Loaded : Outcome::Failed;
  }
  // Delivery is posted through the weak handle, so a flex ad that is gone before the post runs is
  // never called.
  platform::RunLoop::main().post(
      weak_from_this(),
      // The handle expires with the flex ad.
      [this, loaded, error = std::move(error)] {
        // The delegate may let go of the flex ad while it hears of it.
        platform::RunLoop::main().releaseLater(shared_from_this());
        // Without a delegate the outcome is still recorded, but nobody hears of it.
        if (!delegate_) return;
        if (loaded)
          delegate_->flexAdDidLoad(*this);
        else
          delegate_->flexAdDidFailLoadWithError(*this, error);
      });
}

void AdLoomFlexAd::notifyOfMovieEvent(std::string_view event) {
  // Of the views in the tree, only web views hear movie events.
  AdLoomFlexAdViewProtocol::forEachInTree(*containerView_, [event](AdLoomFlexAdViewProtocol& view) {
    if (auto* page = dynamic_cast<AdLoomWebView*>(&view)) page->notifyHtmlOfEvent(event);
  });
}

void AdLoomFlexAd::applicationWillTerminate() {
  // Each flex-ad view that forEachInTree finds under the container is told, in the same way as the
  // modal notices below.
  AdLoomFlexAdViewProtocol::forEachInTree(
      *containerView_, [](AdLoomFlexAdViewProtocol& view) { view.applicationWillTerminate(); });
}

void AdLoomFlexAd::willPresentFullScreenModal() {
  AdLoomFlexAdViewProtocol::forEachInTree(
      *containerView_, [](AdLoomFlexAdViewProtocol& view) { view.willPresentFullScreenModal(); });
}

void AdLoomFlexAd::didPresentFullScreenModal() {
  AdLoomFlexAdViewProtocol::forEachInTree(
      *containerView_, [](AdLoomFlexAdViewProtocol& view) { view.didPresentFullScreenModal(); });
}

void AdLoomFlexAd::willDismissFullScreenModal() {
  AdLoomFlexAdViewProtocol::forEachInTree(
      *containerView_, [](AdLoomFlexAdViewProtocol& view) { view.willDismissFullScreenModal(); });
}

void AdLoomFlexAd::didDismissFullScreenModal() {
  AdLoomFlexAdViewProtocol::forEachInTree(
      *containerView_, [](AdLoomFlexAdViewProtocol& view) { view.didDismissFullScreenModal(); });
}

}  // namespace ads::adloom
