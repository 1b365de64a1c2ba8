// GLAAdViewController: one Glint ad slot. Given the request attributes (loadGlintAd) it
// checks them, builds the request page (the request as a JavaScript object, then the ad
// network's loader script, fetched once and kept as a cached file), shows that page in
// its view's web view, fetches the ad document the page then names ("gmsg" message
// "loadAdURL"), shows it, and tells its delegate the outcome. It can refresh the ad on
// a timer and expands it when the page asks ("resize").
//
// Clicks: a page's link the person follows, or the network's click address, opens in
// the website screen or outside the app as the delegate's action model says; the
// network's preference page opens in the website screen. Each needs a person's gesture
// (the web view's navigationIsUserGesture): what the page does by itself (a script's
// click(), a timer, its answer to the app's script) is dropped, and logged once a page.
//
// What starts it: the ad slot, which sets the ad size, calls loadGlintAd with {"k": tag}
// and places view() in its own view. The network's hosts are the settings of
// gla_hosts.h; while they are unset every valid request fails with code 7 and nothing
// is sent.
//
// How it reports: only through its delegate, from the main run loop (never from inside
// loadGlintAd or another call of the owner, except the validation failures, which come
// at once). A failure reports loadFailed once and hides the spinner; a page load that
// another replaces (or that is stopped) is no failure.
//
// What may re-enter: evaluating script in the page turns the web engine's loop, so web
// view callbacks may arrive inside; the controller keeps its state consistent before
// every evaluation. A delegate may destroy the controller inside any callback: each
// delegate call is the controller's last act on that path.
//
// Ownership: the controller owns its companion (the state and the road), which owns the
// cached files, the refresh timer and the observations; its view (the GLAAdView) owns the
// web view. The delegate is not owned: its owner clears it or outlives the controller.
// Destroying the controller stops every fetch, the refresh and the queued messages; the
// delegate hears nothing afterwards.
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/value.h"
#include "platform/ui/view_controller.h"

namespace ads::glint {

class GLAAdView;
class GLAAdViewController;
class GLACallbacks;
class GLAWebsiteViewController;

// kGLAAdPlaceKeyname: the key of the ad tag in the attributes of loadGlintAd.
inline constexpr std::string_view kGLAAdPlaceKeyname = "k";
inline constexpr std::string_view kGLAAdTopicClientID = "client";

struct GLAAdSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const GLAAdSize&, const GLAAdSize&) = default;
};
inline constexpr GLAAdSize kGLAAdSize320x50{320, 50};
// The shortest automatic refresh, in seconds.
inline constexpr int kGLAMinimumAutoRefreshSeconds = 180;

// Request kinds.
enum class GLAAdRequestKind { None = 0, AdTopic = 1, AdTopicAudio = 2, AdPlace = 3 };

// Action models of a click.
inline constexpr int kGLAActionModelOpenOutside = 0;
inline constexpr int kGLAActionModelWebsiteScreen = 1;

// GLAAdViewControllerDelegate: every message but viewControllerForModalPresentation has
// a default that does nothing; the two action-model questions answer nothing by default
// (the delegate does not answer them).
class GLAAdViewControllerDelegate {
 public:
  virtual ~GLAAdViewControllerDelegate() = default;

  // loadSucceeded:withResults: the ad document is shown; for an AdPlace request the
  // results hold "html", the shown document. Also the page's "loadSucceeded" callback,
  // with its parameters, once the page that sent it has been read to its end: one sent
  // while the page is read waits for the load's end, and a page the engine stopped
  // reading (or whose load failed otherwise) is a failed ad, whatever it said before.
  virtual void loadSucceeded(GLAAdViewController& controller, const platform::Dictionary& results);
  // loadFailed:withError: (request errors of gla_request_error.h, load errors, and the
  // page's "loadFailed" callback in the domain "GLAError").
  virtual void loadFailed(GLAAdViewController& controller, const platform::Error& error);
  // The page's "showFailed" callback (domain "GLAError").
  virtual void showFailed(GLAAdViewController& controller, const platform::Error& error);
  // Any other page callback: its name and parameters.
  virtual void pageCallback(GLAAdViewController& controller, std::string_view name,
                            const platform::Dictionary& parameters);

  // adControllerActionModelForAdClick: 0 open outside, 1 website screen, other: nothing.
  virtual std::optional<int> adControllerActionModelForAdClick(GLAAdViewController& controller);
  // adController:actionModelForAdClickWithResults: (AdPlace clicks; {"clickURL"}); its
  // answer replaces the first one.
  virtual std::optional<int> actionModelForAdClickWithResults(GLAAdViewController& controller,
                                                              const platform::Dictionary& results);
  virtual void adControllerDidExpandAd(GLAAdViewController& controller);
  virtual void adControllerDidCollapseAd(GLAAdViewController& controller);
  // The controller that presents the website screen of a click.
  virtual platform::ViewController* viewControllerForModalPresentation(
      GLAAdViewController& controller) = 0;
  virtual void adControllerDidCloseWebsiteView(GLAAdViewController& controller);

  // Declared for the delegates that implement them; the controller never sends them.
  virtual void adControllerDidFinishLoading(GLAAdViewController& controller);
  virtual void adControllerFailedWithError(GLAAdViewController& controller,
                                           const platform::Error& error);
};

class GLAAdViewController final : public platform::ViewController {
 public:
  // initWithDelegate:
  explicit GLAAdViewController(GLAAdViewControllerDelegate* delegate = nullptr);
  ~GLAAdViewController() override;
  std::string_view className() const override { return "GLAAdViewController"; }

  // The ad view (also view()).
  GLAAdView& adView();

  void setAdSize(GLAAdSize size);
  GLAAdSize adSize() const;

  // Starts loading an ad for `attributes` (see the file comment).
  void loadGlintAd(const platform::Dictionary& attributes);

  // 0 or less: no refresh; otherwise at least kGLAMinimumAutoRefreshSeconds.
  void setAutoRefreshSeconds(int seconds);
  int autoRefreshSeconds() const;

  GLAAdViewControllerDelegate* delegate() const;
  void setDelegate(GLAAdViewControllerDelegate* delegate);
  // The last request built (before its adjustments for the page).
  const platform::Dictionary& currentRequest() const;
  GLAAdRequestKind requestKind() const;
  // The ad shows a test request (with the "TEST AD" watermark).
  bool isTestAd() const;

  // Closes the website screen of a click (animated) and tells the delegate.
  void dismissWebsiteView();
  // The website screen while it is up.
  GLAWebsiteViewController* websiteViewController() const;

  // For an audio AdTopic request: shows the loaded audio ad.
  void showLoadedGlintAd();

  // The page's callbacks (made on first use).
  GLACallbacks& callbacks();
  void setPlayAudioAlwaysFails();

  // Only portrait.
  bool shouldAutorotateToInterfaceOrientation(int orientation) override;

  class Private;

 private:
  std::unique_ptr<Private> d_;
};

}  // namespace ads::glint
