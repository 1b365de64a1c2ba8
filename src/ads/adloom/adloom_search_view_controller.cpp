/*
 * Runs the search page. loadViewWithBounds lays out the bar, a hidden suggestion table and, for an
 * http or https help URL, a web view over the same area. Each text change either starts a
 * suggestion download tagged with the text or empties and hides the table; a finished download is
 * taken out of the owned set and fills the table only if its tag still matches the bar. Keyboard
 * observations, held from viewWillAppear to viewWillDisappear, resize the table, and performSearch
 * swaps table and help page for a spinner before clicking the kept ad.
 */
#include "ads/adloom/adloom_search_view_controller.h"

#include <algorithm>
#include <utility>

#include "ads/adloom/adloom_url_download.h"
#include "codec/json_deserializer.h"
#include "platform/net/url.h"
#include "platform/net/url_request.h"
#include "platform/ui/text_field.h"

namespace ads::adloom {
namespace {

// An outside URL the page may fetch or show: http or https only.
bool isHttpURL(const std::string& text) {
  // A text that does not parse gives false, as does any scheme other than http or https.
  const auto url = platform::URL::parse(text);
  return url && url->isHttp();
}

}  // namespace

AdLoomSearchViewController::AdLoomSearchViewController() = default;

AdLoomSearchViewController::~AdLoomSearchViewController() {
  // Downloads go first: their callbacks capture this page, so none may run while it is being torn
  // down.
  cancelSuggestionDownloads();
  keyboardDidShow_.reset();
  keyboardWillHide_.reset();
  // The content view shows these without owning them: they leave it before they go.
  if (searchBar_) {
    // The bar's delegate and the table's data source and delegate point back at this page, so they
    // are cleared before the views are detached.
    searchBar_->setDelegate(nullptr);
    (void)searchBar_->removeFromSuperview();
  }
  if (suggestionTable_) {
    suggestionTable_->setDataSource(nullptr);
    suggestionTable_->setTableDelegate(nullptr);
    (void)suggestionTable_->removeFromSuperview();
  }
  if (webView_) (void)webView_->removeFromSuperview();
  if (spinner_) (void)spinner_->removeFromSuperview();
}

platform::TableView* AdLoomSearchViewController::suggestionTable() const {
  // Null once performSearch has removed the table from its superview, even though the table object
  // itself lives until the page goes.
  return suggestionTable_ && suggestionTable_->superview() ? suggestionTable_.get() : nullptr;
}

void AdLoomSearchViewController::presentFromView(AdLoomView* adView, std::shared_ptr<AdLoomAd> ad,
                                                 std::weak_ptr<AdLoomDelegateWrapper> delegate) {
  // Kept so performSearch can click it later.
  originalAd_ = std::move(ad);
  commandeerScreenFromAdView(adView, kTransitionMoveIn, std::move(delegate));
}

void AdLoomSearchViewController::loadViewWithBounds(platform::Rect bounds) {
  platform::View* content = modalContentView();
  content->setBackgroundColor(platform::Color::darkGrayColor());

  // The bar takes searchBarHeight_, so that must be set before the view loads. With bounds 320x480
  // and height 44, the bar is 0,0,320,44 and the area below is 0,44,320,436.
  searchBar_ = std::make_unique<AdLoomSearchBar>(
      platform::Rect(0, 0, bounds.width(), searchBarHeight_), tileImage_);
  searchBar_->setAutoresizingMask(platform::kAutoresizingFlexibleWidth);
  searchBar_->setDelegate(this);
  searchBar_->setPlaceholder(placeholderText_);
  content->addSubview(*searchBar_);

  const platform::Rect below(0, searchBarHeight_, bounds.width(),
                             bounds.height() - searchBarHeight_);
  suggestionTable_ = std::make_unique<platform::TableView>(below);
  // Stays hidden until a download returns a non-empty list.
  suggestionTable_->setHidden(true);
  suggestionTable_->setScrollEnabled(true);
  suggestionTable_->setDataSource(this);
  suggestionTable_->setTableDelegate(this);
  suggestionTable_->setAutoresizingMask(platform::kAutoresizingFlexibleWidth);
  content->addSubview(*suggestionTable_);

  // A help page from the ad server is an outside page: only an http or https one loads.
  if (webpageURL_ && isHttpURL(*webpageURL_)) {
    // Added after the table, so it lies on top of it; textDidChange reorders the two.
    webView_ = std::make_unique<platform::WebView>(below);
    webView_->setAutoresizingMask(platform::kAutoresizingFlexibleWidth);
    webView_->loadRequest(platform::URLRequest(*webpageURL_));
    content->addSubview(*webView_);
  }
}

void AdLoomSearchViewController::landingPageDidAppear() {
  AdLoomModalViewController::landingPageDidAppear();
  // The base class runs first, then the bar takes the keyboard.
  if (searchBar_) (void)searchBar_->becomeFirstResponder();
}

// ---- The keyboard

void AdLoomSearchViewController::viewWillAppear(bool animated) {
  AdLoomModalViewController::viewWillAppear(animated);
  auto& center = platform::NotificationCenter::defaultCenter();
  // The observations are the page's members: they end before it does.
  keyboardDidShow_ = center.addObserver(
      std::string(platform::kKeyboardDidShowNotification), nullptr,
      [this](const platform::Notification& notification) { keyboardDidShow(notification); });
  keyboardWillHide_ = center.addObserver(
      std::string(platform::kKeyboardWillHideNotification), nullptr,
      [this](const platform::Notification& notification) { keyboardWillHide(notification); });
}

void AdLoomSearchViewController::viewWillDisappear(bool animated) {
  // Ended before the base call, so no keyboard notification resizes the table while the page is
  // away.
  keyboardDidShow_.reset();
  keyboardWillHide_.reset();
  AdLoomModalViewController::viewWillDisappear(animated);
}

void AdLoomSearchViewController::keyboardDidShow(const platform::Notification& notification) {
  const auto keyboard =
      platform::keyboardRect(notification.userInfo, platform::kKeyboardBoundsUserInfoKey);
  if (!modalContentView() || !searchBar_) return;
  // Without a keyboard rect the table takes everything below the bar. With content 480, bar 44 and
  // keyboard 216, the table is 220 high.
  setTableHeight(modalContentView()->bounds().height() - searchBar_->frame().height() -
                 (keyboard ? keyboard->height() : 0));
}

void AdLoomSearchViewController::keyboardWillHide(const platform::Notification& notification) {
  (void)notification;
  if (!modalContentView() || !searchBar_) return;
  // Gives the table everything below the bar again.
  setTableHeight(modalContentView()->bounds().height() - searchBar_->frame().height());
}

void AdLoomSearchViewController::setTableHeight(float height) {
  if (!suggestionTable_) return;
  platform::Rect frame = suggestionTable_->frame();
  // Only the height changes; origin and width keep what layout and autoresizing gave them.
  frame.size.height = height;
  suggestionTable_->setFrame(frame);
}

void AdLoomSearchViewController::didReceiveMemoryWarning() {
  AdLoomModalViewController::didReceiveMemoryWarning();
  if (!webView_) return;
  (void)webView_->removeFromSuperview();
  // The help page is destroyed and never rebuilt, so later text changes find no web view to
  // reorder.
  webView_.reset();
}

// ---- Suggestions

std::optional<std::string> AdLoomSearchViewController::usableSuggestionUrl() const {
  // A set URL that is not http or https also gives nullopt, so textDidChange then clears the list
  // instead of fetching.
  if (!suggestionUrl_ || !isHttpURL(*suggestionUrl_)) return std::nullopt;
  return suggestionUrl_;
}

void AdLoomSearchViewController::textDidChange(platform::SearchBar& searchBar,
                                               const std::string& text) {
  (void)searchBar;
  if (webView_ && webView_->superview()) {
    // An empty field shows the help page over the table; any text sends it behind.
    if (text.empty())
      modalContentView()->bringSubviewToFront(*webView_);
    else
      modalContentView()->sendSubviewToBack(*webView_);
  }
  // Earlier downloads are not cancelled here; their replies are dropped later as stale. The
  // current list stays on screen until a new reply replaces it.
  if (!text.empty() && usableSuggestionUrl()) {
    startSuggestionDownload(text);
    return;
  }
  suggestionList_.clear();
  if (suggestionTable_) {
    suggestionTable_->setHidden(true);
    suggestionTable_->reloadData();
  }
}

void AdLoomSearchViewController::startSuggestionDownload(const std::string& text) {
  // For text "ab" and one demographic pair age/30, the URL is the suggestion URL, then "&query="
  // and the encoded "ab", then "&age=" and the encoded "30".
  std::string url = *usableSuggestionUrl() + "&query=" + AdLoomURLDownload::encodeURL(text);
  const auto wrapper = AdLoomDelegateWrapper::orEmpty(pubDelegate());
  for (const auto& [key, value] : wrapper->userDemographicInfo())
    url += "&" + AdLoomURLDownload::encodeURL(key) + "=" +
           AdLoomURLDownload::encodeURL(value.stringValue());

  auto download = std::make_unique<AdLoomURLDownload>();
  // The success handler compares this tag with the bar's text to spot stale replies.
  download->setIdentifier(text);
  // The page owns its downloads and cancels them when it goes: neither call outlives it.
  download->setSuccessSelector([this](AdLoomURLDownload& d) { suggestionDownloadDidSucceed(d); });
  download->setFailureSelector([this](AdLoomURLDownload& d) { suggestionDownloadDidFail(d); });
  // The reference is taken before the unique_ptr is moved into the vector; the object's address
  // does not change when it is moved.
  AdLoomURLDownload& started = *download;
  // In the set before it starts: a load that fails at once reports inside the call.
  activeSuggestionDownloads_.push_back(std::move(download));
  started.loadContentsOfURLAtString(url);
}

std::unique_ptr<AdLoomURLDownload> AdLoomSearchViewController::takeSuggestionDownload(
    AdLoomURLDownload& download) {
  // Matches by address. Gives null when the download is no longer in the set, for example after
  // cancelSuggestionDownloads has cleared it.
  const auto found =
      std::find_if(activeSuggestionDownloads_.begin(), activeSuggestionDownloads_.end(),
                   [&](const auto& active) { return active.get() == &download; });
  if (found == activeSuggestionDownloads_.end()) return nullptr;
  std::unique_ptr<AdLoomURLDownload> taken = std::move(*found);
  activeSuggestionDownloads_.erase(found);
  return taken;
}

void AdLoomSearchViewController::suggestionDownloadDidSucceed(AdLoomURLDownload& download) {
  const std::unique_ptr<AdLoomURLDownload> done = takeSuggestionDownload(download);
  // A download this page no longer tracks is ignored.
  if (!done) return;
  // A reply for an earlier text than the bar holds now is stale.
  if (!searchBar_ || done->identifier() != searchBar_->text()) return;
  suggestionList_ = suggestionsFromReply(done->data());
  if (!suggestionTable_) return;
  // An empty list leaves the table's visibility unchanged, but the reload shows zero rows.
  if (!suggestionList_.empty()) suggestionTable_->setHidden(false);
  suggestionTable_->reloadData();
}

void AdLoomSearchViewController::suggestionDownloadDidFail(AdLoomURLDownload& download) {
  const std::unique_ptr<AdLoomURLDownload> done = takeSuggestionDownload(download);
  // The download still leaves the set; only the bar is re-enabled.
  if (searchBar_) searchBar_->setUserInteractionEnabled(true);
}

void AdLoomSearchViewController::cancelSuggestionDownloads() {
  for (const auto& download : activeSuggestionDownloads_) download->cancel();
  // Clearing destroys the downloads, so their callbacks cannot find them in the set afterwards.
  activeSuggestionDownloads_.clear();
}

std::vector<std::string> AdLoomSearchViewController::suggestionsFromReply(const std::string& body) {
  std::vector<std::string> suggestions;
  const auto reply =
      codec::JSONDeserializer::deserializer().deserialize(platform::Data(body.begin(), body.end()));
  // Unparsable JSON, or a top level that is not an object, gives an empty list.
  if (!reply || !reply->isDictionary()) return suggestions;
  // The reply {"data":["shoes",3,"shirts"]} gives ["shoes","shirts"]; a missing or non-array
  // "data" gives nothing.
  const platform::Array* data = (*reply)["data"].asArray();
  if (!data) return suggestions;
  for (const platform::Value& entry : *data) {
    // Only text can be shown and searched for; anything else in the list is skipped.
    if (const auto text = entry.asString()) suggestions.emplace_back(*text);
  }
  return suggestions;
}

int AdLoomSearchViewController::numberOfSectionsInTableView(platform::TableView& tableView) {
  (void)tableView;
  return 1;
}

int AdLoomSearchViewController::numberOfRowsInSection(platform::TableView& tableView, int section) {
  (void)tableView;
  (void)section;
  // There is one section with one row per suggestion.
  return static_cast<int>(suggestionList_.size());
}

std::unique_ptr<platform::TableViewCell> AdLoomSearchViewController::cellForRowAtIndexPath(
    platform::TableView& tableView, platform::IndexPath indexPath) {
  // at() throws on a row outside the list rather than reading past it.
  const std::string& text = suggestionList_.at(static_cast<std::size_t>(indexPath.row));
  // The reuse identifier is the suggestion text, so a cell is reused only for the same text; font
  // and text are set again either way.
  std::unique_ptr<platform::TableViewCell> cell = tableView.dequeueReusableCellWithIdentifier(text);
  if (!cell) {
    cell = std::make_unique<platform::TableViewCell>(platform::TableViewCell::Style::Default, text);
  }
  cell->textLabel().setFont(platform::Font::systemFont(kSuggestionFontSize));
  cell->textLabel().setText(text);
  return cell;
}

// ---- Searching

void AdLoomSearchViewController::didSelectRowAtIndexPath(platform::TableView& tableView,
                                                         platform::IndexPath indexPath) {
  (void)tableView;
  // Rows outside the current list are ignored.
  if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= suggestionList_.size())
    return;
  performSearch(suggestionList_[static_cast<std::size_t>(indexPath.row)]);
}

void AdLoomSearchViewController::searchButtonClicked(platform::SearchBar& searchBar) {
  // The bar's current text becomes the query.
  performSearch(searchBar.text());
}

void AdLoomSearchViewController::cancelButtonClicked(platform::SearchBar& searchBar) {
  (void)searchBar.resignFirstResponder();
  // Gives the screen back without clicking the ad.
  relinquishScreen();
}

void AdLoomSearchViewController::performSearch(const std::optional<std::string>& text) {
  // Without a text or a bar nothing happens, and the bar stays enabled.
  if (!text || !searchBar_) return;
  // The query is copied: it may be a row of the list this call changes nothing of, or the
  // bar's own text, which is set again below.
  const std::string query = *text;
  // The bar stays disabled while the click is pending.
  searchBar_->setUserInteractionEnabled(false);
  searchBar_->setShowsCancelButton(false);

  const auto wrapper = AdLoomDelegateWrapper::orEmpty(pubDelegate());
  platform::Dictionary clickData = wrapper->userDemographicInfo();
  // An existing demographic entry named "query" is overwritten by the search text.
  clickData["query"] = query;

  // The table stays the page's until it goes: a search may start inside the table's own
  // selection call.
  platform::Point spinnerCenter = searchBar_->center();
  if (suggestionTable_) {
    // The spinner is centred on the table when there is one, otherwise on the bar.
    spinnerCenter = suggestionTable_->center();
    (void)suggestionTable_->removeFromSuperview();
  }
  if (webView_) {
    (void)webView_->removeFromSuperview();
    // Unlike the table, the help page is destroyed outright.
    webView_.reset();
  }
  searchBar_->setText(query);

  // The spinner is created only once; a later search keeps its first centre.
  if (!spinner_) {
    spinner_ = std::make_unique<platform::ActivityIndicatorView>(
        platform::ActivityIndicatorView::Style::White);
    spinner_->setFrame({0, 0, kSpinnerSize, kSpinnerSize});
    spinner_->setCenter(spinnerCenter);
    spinner_->startAnimating();
    modalContentView()->addSubview(*spinner_);
  }

  // The click's outcome reaches the banner's controller, which lets this page go when it
  // fails; the page stays alive through the call whatever happens in it.
  const auto keepAlive = weak_from_this().lock();
  if (originalAd_) originalAd_->clickWithData(clickData);
}

}  // namespace ads::adloom
