// WebpageViewController: the app's one in-app browser, created by the application
// delegate at launch and pushed by the feed list and the story page for an entry's link.
// A web view with a bottom toolbar (back, forward, "Safari", reload and a loading
// indicator) and an action button that shares the page.
//
// The opener sets the feed, the story index, the URL and who opened it ("root": a feed
// list, "desc": the story page), pushes the browser and calls showWebPageView(). Only
// web addresses (http, https) are loaded. While a page loads the toolbar lacks its
// reload item; leaving the browser blanks the page unless a share or mail screen was
// shown over it.
//
// WebSliderViewController: the pop-out panel that slides up over a view to show one URL
// (the custom ad's links) and slides down again on "Close". One per process.
//
// Ownership: the application delegate owns the browser (shared with the navigation stack
// it is pushed on); the feed is shared with the screen that set it, and the shown entry
// is the browser's own copy. The browser owns its web view, toolbar and share screens.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/feed/entry.h"
#include "core/feed/feed.h"
#include "platform/net/url_request.h"
#include "platform/ui/action_sheet.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/mail_compose_view_controller.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"
#include "screens/entry_sharing.h"

namespace screens {

class WebpageViewController : public platform::ViewController,
                              public platform::WebViewDelegate,
                              public platform::ActionSheetDelegate,
                              public platform::AlertViewDelegate,
                              public platform::MailComposeViewControllerDelegate {
 public:
  WebpageViewController() = default;
  ~WebpageViewController() override;
  std::string_view className() const override { return "WebpageViewController"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(int) override { return true; }
  void willAnimateRotationToInterfaceOrientation(int orientation, double duration) override;

  // ---- set up by the opener ----
  const std::shared_ptr<core::Feed>& feed() const { return feed_; }
  void setFeed(std::shared_ptr<core::Feed> feed) { feed_ = std::move(feed); }
  int storyIndex() const { return storyIndex_; }
  void setStoryIndex(int index) { storyIndex_ = index; }
  const std::string& entryURL() const { return entryURL_; }
  void setEntryURL(std::string url) { entryURL_ = std::move(url); }
  // Who opened the page: "root" (a feed list) or "desc" (the story page).
  const std::string& parentController() const { return parentController_; }
  void setParentController(std::string parent) { parentController_ = std::move(parent); }

  // Takes the entry at the story index and loads entryURL().
  void showWebPageView();
  // The URL showWebPageView() last loaded ("" before, or when it was no web address).
  const std::string& loadedURL() const { return loadedURL_; }

  // ---- actions ----
  void launchSafari();
  void backpageView();
  void forwardpageView();
  void reloadpageView();
  // Hands "mailto:?subject=subject&body=body" to the system.
  void emailAction();
  void actionButtonTapped();
  void clickedButtonAtIndex(platform::ActionSheet& sheet, int buttonIndex) override;
  // As an alert's delegate: 0 opens the page in the system browser, 1 leaves the browser.
  void clickedButtonAtIndex(platform::AlertView& alertView, int buttonIndex) override;
  void mailComposeControllerDidFinish(platform::MailComposeViewController& controller,
                                      platform::MailComposeResult result,
                                      const platform::Error* error) override;
  // Slides the view down out of sight.
  void closeView();
  void resize();

  // ---- web view ----
  void webViewDidStartLoad(platform::WebView& webView) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

  // ---- state ----
  const std::optional<core::Entry>& entry() const { return entry_; }
  platform::WebView* webpageView() const { return webpageView_; }
  platform::Toolbar* toolbar() const { return toolbar_; }
  platform::ActivityIndicatorView* progressView() const { return progressView_; }
  platform::BarButtonItem* backButton() const { return backButton_.get(); }
  platform::BarButtonItem* forwardButton() const { return forwardButton_.get(); }
  platform::BarButtonItem* reloadButton() const { return reloadButton_.get(); }
  const ShareFlags& shareFlags() const { return shareFlags_; }
  bool toModalView() const { return toModalView_; }
  std::size_t toolBarItemCount() const { return toolBarItemCount_; }
  const EntrySharing& sharing() const { return sharing_; }

 private:
  // Ends a load (finished or failed): buttons, indicator and the reload item back.
  void endLoad(platform::WebView& webView);

  std::shared_ptr<core::Feed> feed_;
  int storyIndex_ = 0;
  std::optional<core::Entry> entry_;
  std::string entryURL_;
  std::string loadedURL_;
  std::string parentController_;
  platform::WebView* webpageView_ = nullptr;                 // owned by the view
  platform::Toolbar* toolbar_ = nullptr;                     // owned by the view
  platform::ActivityIndicatorView* progressView_ = nullptr;  // owned by the toolbar
  std::shared_ptr<platform::BarButtonItem> backButton_;
  std::shared_ptr<platform::BarButtonItem> forwardButton_;
  std::shared_ptr<platform::BarButtonItem> safariButton_;
  std::shared_ptr<platform::BarButtonItem> reloadButton_;
  EntrySharing sharing_;
  ShareFlags shareFlags_;
  bool toModalView_ = false;
  std::size_t toolBarItemCount_ = 0;
};

class WebSliderViewController : public platform::ViewController, public platform::WebViewDelegate {
 public:
  // The panel's frames while up and while down.
  static platform::Rect upFrame() { return {0, 20, 320, 480}; }
  static platform::Rect downFrame() { return {0, 485, 320, 480}; }

  // popOut:forView: -- makes the panel on first use, puts it on top of `view`, loads the
  // request into it and slides it up. Returns the panel.
  static WebSliderViewController& popOut(const platform::URLRequest& request, platform::View& view);
  // The panel, or null before the first popOut.
  static WebSliderViewController* shared();
  // Destroys the panel (tests; the app keeps it for the process's life).
  static void destroySharedForTesting();

  ~WebSliderViewController() override;
  std::string_view className() const override { return "WebSliderViewController"; }

  void loadView() override;
  void viewDidLoad() override;

  // Slides the panel down and blanks it a second later.
  void closeView();
  void clearWebpageView();
  void backpageView();
  void forwardpageView();
  void reloadpageView();
  void checkForMovement();

  void webViewDidStartLoad(platform::WebView& webView) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

  platform::WebView* webpageView() const { return webpageView_; }
  platform::Toolbar* toolbar() const { return toolbar_; }
  platform::ActivityIndicatorView* spinner() const { return spinner_; }
  platform::BarButtonItem* backButton() const { return backButton_.get(); }
  platform::BarButtonItem* forwardButton() const { return forwardButton_.get(); }

 private:
  WebSliderViewController() = default;

  platform::WebView* webpageView_ = nullptr;            // owned by the view
  platform::Toolbar* toolbar_ = nullptr;                // owned by the view
  platform::ActivityIndicatorView* spinner_ = nullptr;  // owned by the toolbar
  std::shared_ptr<platform::BarButtonItem> backButton_;
  std::shared_ptr<platform::BarButtonItem> forwardButton_;
  platform::WeakFactory weak_;  // last: the delayed blanking sees it expire first
};

}  // namespace screens
