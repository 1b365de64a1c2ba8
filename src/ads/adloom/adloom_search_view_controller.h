// AdLoomSearchViewController: the full-screen search page a search banner opens.
//
// At the top a search bar (AdLoomSearchBar) with the ad's icon and placeholder, which
// takes the keyboard as soon as the page is up; under it a table of suggestions, hidden
// until some arrive, and, when the ad names one, a help page lying over the table while
// the field is empty. The table ends where the keyboard begins.
//
// Suggestions: each change of the text asks the ad's suggestion URL (http or https only)
// with "&query=" and the text, followed by the app's demographic answers, as a download
// whose identifier is the text. Only the reply for the text the bar holds when it
// arrives fills the table (the "data" array's strings); replies for earlier texts are
// dropped, so typing fast never shows a stale list.
//
// Searching (the Search key or a suggestion): the ad the page came from is clicked with
// the demographic answers and "query"; the table and the help page go and a spinner
// turns until the click's page takes over the screen (this page then goes when that one
// does) or the click fails and the page gives the screen back. Cancel gives it back at
// once.
//
// Ownership: shared, as every AdLoom page (see AdLoomModalViewController); the banner's
// controller keeps the latest one. It owns its views, its suggestion downloads (cancelled
// when it goes) and a share of the ad it clicks. Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/adloom/adloom_ad.h"
#include "ads/adloom/adloom_modal_view_controller.h"
#include "ads/adloom/adloom_search_bar.h"
#include "platform/base/notification_center.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/search_bar.h"
#include "platform/ui/table_view.h"
#include "platform/ui/web_view.h"

namespace ads::adloom {

class AdLoomURLDownload;

class AdLoomSearchViewController : public AdLoomModalViewController,
                                   private platform::SearchBarDelegate,
                                   private platform::TableViewDataSource,
                                   private platform::TableViewDelegate {
 public:
  static constexpr float kSuggestionFontSize = 15.0f;
  static constexpr float kSpinnerSize = 25.0f;

  AdLoomSearchViewController();
  ~AdLoomSearchViewController() override;

  std::string_view className() const override { return "AdLoomSearchViewController"; }

  // presentFromView:forAd:delegate: keeps the ad and takes the screen from `adView`,
  // moving in from the top.
  void presentFromView(AdLoomView* adView, std::shared_ptr<AdLoomAd> ad,
                       std::weak_ptr<AdLoomDelegateWrapper> delegate);

  // Clicks the ad with `text` as the query and waits for the click's outcome; nothing
  // without a text.
  void performSearch(const std::optional<std::string>& text);

  // ---- What the banner's controller sets before presenting
  float searchBarHeight() const { return searchBarHeight_; }
  void setSearchBarHeight(float height) { searchBarHeight_ = height; }
  const std::shared_ptr<const platform::Image>& tileImage() const { return tileImage_; }
  void setTileImage(std::shared_ptr<const platform::Image> image) { tileImage_ = std::move(image); }
  const std::string& placeholderText() const { return placeholderText_; }
  void setPlaceholderText(std::string text) { placeholderText_ = std::move(text); }
  const std::optional<std::string>& suggestionUrl() const { return suggestionUrl_; }
  void setSuggestionUrl(std::optional<std::string> url) { suggestionUrl_ = std::move(url); }
  const std::optional<std::string>& webpageURL() const { return webpageURL_; }
  void setWebpageURL(std::optional<std::string> url) { webpageURL_ = std::move(url); }

  // ---- What the page shows
  AdLoomSearchBar* searchBar() const { return searchBar_.get(); }
  // The table, while the page shows it (a search takes it away).
  platform::TableView* suggestionTable() const;
  const std::vector<std::string>& suggestionList() const { return suggestionList_; }
  std::size_t activeSuggestionDownloadCount() const { return activeSuggestionDownloads_.size(); }
  // The help page; null without one, after a search or a memory warning.
  platform::WebView* webView() const { return webView_.get(); }
  const std::shared_ptr<AdLoomAd>& originalAd() const { return originalAd_; }
  platform::ActivityIndicatorView* spinner() const { return spinner_.get(); }

  // ---- AdLoomModalViewController
  void loadViewWithBounds(platform::Rect bounds) override;
  // The search bar takes the keyboard.
  void landingPageDidAppear() override;
  void landingPageDidDisappear() override {}
  bool shouldDismissWhenChildIsDismissed() const override { return true; }

  // ---- Platform
  // Follow the keyboard while the page is up.
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // Lets the help page go.
  void didReceiveMemoryWarning() override;

 private:
  void keyboardDidShow(const platform::Notification& notification);
  void keyboardWillHide(const platform::Notification& notification);
  void setTableHeight(float height);
  // The suggestion URL when it is one to fetch (http or https).
  std::optional<std::string> usableSuggestionUrl() const;
  void startSuggestionDownload(const std::string& text);
  void suggestionDownloadDidSucceed(AdLoomURLDownload& download);
  void suggestionDownloadDidFail(AdLoomURLDownload& download);
  // Takes the download out of the set; it goes (cancelled) once its result is read.
  std::unique_ptr<AdLoomURLDownload> takeSuggestionDownload(AdLoomURLDownload& download);
  void cancelSuggestionDownloads();
  // The strings of a reply's "data" array; nothing when the reply has none.
  static std::vector<std::string> suggestionsFromReply(const std::string& body);

  // SearchBarDelegate
  void textDidChange(platform::SearchBar& searchBar, const std::string& text) override;
  void searchButtonClicked(platform::SearchBar& searchBar) override;
  void cancelButtonClicked(platform::SearchBar& searchBar) override;
  // TableViewDataSource and TableViewDelegate
  int numberOfSectionsInTableView(platform::TableView& tableView) override;
  int numberOfRowsInSection(platform::TableView& tableView, int section) override;
  std::unique_ptr<platform::TableViewCell> cellForRowAtIndexPath(
      platform::TableView& tableView, platform::IndexPath indexPath) override;
  void didSelectRowAtIndexPath(platform::TableView& tableView,
                               platform::IndexPath indexPath) override;

  float searchBarHeight_ = 0;
  std::shared_ptr<const platform::Image> tileImage_;
  std::string placeholderText_;
  std::optional<std::string> suggestionUrl_;
  std::optional<std::string> webpageURL_;
  // The views are the page's; the content view shows them without owning them.
  std::unique_ptr<AdLoomSearchBar> searchBar_;
  std::unique_ptr<platform::TableView> suggestionTable_;
  std::unique_ptr<platform::WebView> webView_;
  std::unique_ptr<platform::ActivityIndicatorView> spinner_;
  std::vector<std::string> suggestionList_;
  std::vector<std::unique_ptr<AdLoomURLDownload>> activeSuggestionDownloads_;
  std::shared_ptr<AdLoomAd> originalAd_;
  platform::NotificationCenter::Observation keyboardDidShow_;
  platform::NotificationCenter::Observation keyboardWillHide_;
};

}  // namespace ads::adloom
