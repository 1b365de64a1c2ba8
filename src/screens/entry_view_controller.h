// EntryViewController: the story page that a feed list pushes for one entry of its feed.
//
// The page is the bundle's template "entry_view_header.html" filled with the entry (its
// script object, title, author, date and content), the configured title colour and the
// module's own script and style snippets, loaded into a web view. Links in the page are
// routed by scheme: "play:" plays the entry's media, "browser:" goes to the system
// browser, anything else opens the app's one in-app browser (or the system, for the app
// store). The action button offers the browser, sharing and favourites; the change-page
// control pages to the neighbouring entries; the navigation bar hides itself while the
// person reads in the middle of the page and comes back on a tap or at either end.
//
// Entry text placed in the page is data: fields go into the HTML escaped, values in
// scripts as string literals, and the template is filled in one pass. Only the entry's
// content is HTML by design.
//
// Settings: "app_store_host" (links to it open in the system) and "mobilizer_url" (the
// service that reformats pages for modules with `use_google_mobilizer`).
//
// Ownership: the page shares the feed with the list that opened it (read under the
// feed's mutex()) and shares the list's change-page control, which it shows in the
// navigation bar while on top. It owns its web view, ad slot and share screens; its
// observers of the window's touch notifications end with it.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/feed/entry.h"
#include "core/feed/feed.h"
#include "platform/base/notification_center.h"
#include "platform/ui/action_sheet.h"
#include "platform/ui/mail_compose_view_controller.h"
#include "platform/ui/segmented_control.h"
#include "platform/ui/web_view.h"
#include "screens/ads_view_controller.h"
#include "screens/entry_sharing.h"
#include "screens/master_controller.h"

namespace screens {

// Fills a format with "%@" placeholders in one pass: the n-th "%@" takes values[n] ("" past
// the last value) and "%%" gives "%"; nothing inside a value is ever read as a placeholder.
std::string fillTemplate(std::string_view format, const std::vector<std::string>& values);

// The scheme of a URL's text, lower-cased ("" when it has none).
std::string urlScheme(std::string_view url);
// Whether `url` is a web address on `host` or one of its subdomains.
bool isOnHost(std::string_view url, std::string_view host);
// The address of `url` as reformatted by the mobilizer service at `mobilizer`: the target
// is trimmed, unescaped and escaped again as one query value.
std::string mobilizedURL(std::string_view mobilizer, std::string_view url);

class EntryViewController : public MasterController,
                            public platform::WebViewDelegate,
                            public platform::ActionSheetDelegate,
                            public platform::MailComposeViewControllerDelegate,
                            public AdsViewControllerDelegate {
 public:
  // initWithFeed:storyIndex:showMediaPlayer:
  EntryViewController(std::shared_ptr<core::Feed> feed, int storyIndex, bool showMediaPlayer);
  ~EntryViewController() override;
  std::string_view className() const override { return "EntryViewController"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void willAnimateRotationToInterfaceOrientation(int orientation, double duration) override;

  // Layout, then the page filled and loaded again (resizeWebpage).
  void resize();
  void resizeWebpage();
  // The page's HTML as resizeWebpage() builds it.
  std::string pageHTML();

  // ---- web view ----
  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;

  // ---- actions ----
  // The change-page control's value-changed action.
  void changePage();
  void actionButtonTapped();
  void clickedButtonAtIndex(platform::ActionSheet& sheet, int buttonIndex) override;
  void webLinkPressed();
  void gotoWebpageView(const std::string& url);
  void mailComposeControllerDidFinish(platform::MailComposeViewController& controller,
                                      platform::MailComposeResult result,
                                      const platform::Error* error) override;

  // ---- navigation bar (the window's "SingleTap" and "AutoHideNavBar") ----
  void tapWebView();
  void autoHideNavBar();

  // ---- ad slot ----
  void adReceivedCallback() override;
  void adRequestSucceeded() override;
  void adRequestFailed() override;
  void adWasTapped() override;
  void adWillOpenApp() override;
  // The top-level "ads" section's `ad_tag`.
  static std::string publisherId();

  // ---- state ----
  const std::shared_ptr<core::Feed>& feed() const { return feed_; }
  int storyIndex() const { return storyIndex_; }
  // The shown entry, taken when the view loads; none for an index outside the feed.
  const std::optional<core::Entry>& entry() const { return entry_; }
  bool showPlayer() const { return showPlayer_; }
  const std::shared_ptr<platform::SegmentedControl>& changePageButton() const {
    return changePageButton_;
  }
  void setChangePageButton(std::shared_ptr<platform::SegmentedControl> button) {
    changePageButton_ = std::move(button);
  }
  platform::WebView* webView() const { return webView_; }
  AdsViewController* adsView() const { return adsView_.get(); }
  platform::View* mediaPlayerContainer() const { return mediaPlayerContainer_; }
  int scrollPosition() const { return scrollPosition_; }
  bool navBarFrameIsHidden() const { return navBarFrameIsHidden_; }
  bool tapped() const { return tapped_; }
  const ShareFlags& shareFlags() const { return shareFlags_; }
  bool shareWeblink() const { return shareWeblink_; }
  const EntrySharing& sharing() const { return sharing_; }
  // YES once the first page load of a story page has been allowed.
  static bool isPageLoaded() { return isPageLoaded_; }

 private:
  // The module of the selected tab, found by the tab's tag (null when it names none).
  platform::Value selectedModule();
  void moveNavigationBar(bool up, bool sizeFromBounds);
  void playMedia();

  static bool isPageLoaded_;

  std::shared_ptr<core::Feed> feed_;
  std::optional<core::Entry> entry_;
  int storyIndex_;
  std::unique_ptr<AdsViewController> adsView_;
  platform::WebView* webView_ = nullptr;            // owned by the view
  platform::View* mediaPlayerContainer_ = nullptr;  // owned by the view
  std::shared_ptr<platform::SegmentedControl> changePageButton_;
  int scrollPosition_ = 0;
  // A scroll position to restore once the reloaded page has finished.
  std::optional<int> pendingScroll_;
  bool navBarFrameIsHidden_ = false;
  bool tapped_ = false;
  bool didEndDrag_ = false;
  EntrySharing sharing_;
  ShareFlags shareFlags_;
  bool shareWeblink_ = false;
  bool showPlayer_;
  bool fromRootView_ = true;
  bool beforeAdLoaded_ = true;
  float barRestingY_ = 20;
  bool targetsChangePage_ = false;  // this page is the change-page control's target
  platform::NotificationCenter::Observation singleTap_;
  platform::NotificationCenter::Observation autoHide_;
};

}  // namespace screens
