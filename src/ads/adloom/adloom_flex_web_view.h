// AdLoomFlexWebView: a page inside an AdLoom flex ad, on the ad web view and its "adloom:"
// bridge (the person's-action rule included).
//
// Loading: the flex ad waits for the page. A page given by address comes through the
// client's download (AdLoomWebView::loadPageFromNetwork): one past the client's size bound
// fails, and so fails the flex ad. Once the page has first loaded, a page given
// data by the markup ("d") is handed it, with the client's colours, through
// "adloom.init(<data>, <sdk data>)" (both as JSON, which stands as a script expression
// whatever the text holds) and must answer "adloom://ready?success=true" within 10
// seconds; any other answer, no answer or a failed load fails the flex ad. A "ready" sent
// before the data were handed over answers nothing (a page that sends it while it is
// read is cut short by it, and fails). A page without
// data is ready once loaded. A page that never finishes loading (it waits on an alert,
// loops in a script, or its server stops sending) fails, and so fails the flex ad, once it
// has made no progress for kFlexPageProgressTimeout, the time its answer may take (or after
// six times that in all).
//
// The page also drives the ad's movie ("adloom://movie?action=play|pause|stop|remove|
// replay|new&url=...&remove") and hears the ad's events through "adloom.onEvent": "onScreen"
// at the first render, the landing page's "landingPageWillAppear" ... "DidDisappear",
// "applicationWillTerminate" and the movie's "movie.*". While a landing page is up (and
// once the app is ending) its "launch" and "open" requests are ignored.
//
// Ownership: owned by its parent view in the flex ad's tree. The flex ad is not owned (it
// clears itself before it goes); the pending no-answer check dies with the view.
// Thread safety: main thread only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ads/adloom/adloom_flex_ad_view_protocol.h"
#include "ads/adloom/adloom_web_view.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"

namespace ads::adloom {

// How long a flex page may go without loading progress before its load fails.
inline constexpr std::chrono::seconds kFlexPageProgressTimeout{10};

class AdLoomFlexWebView : public AdLoomFlexContentView<AdLoomWebView>,
                          private AdLoomWebViewListener {
 public:
  // Seconds the page has to answer "ready" after it was handed its data.
  static constexpr double kReadyTimeout = 10.0;

  // initWithFrame: a transparent view that takes touches.
  explicit AdLoomFlexWebView(platform::Rect frame);
  ~AdLoomFlexWebView() override;
  std::string_view className() const override { return "AdLoomFlexWebView"; }

  // The page's data ("d" of the markup) and the client's own (its colours).
  void passInData(platform::Value data) { dataForWebView_ = std::move(data); }
  void passInSDKData(platform::Dictionary data) { sdkDataForWebView_ = std::move(data); }
  const std::optional<platform::Value>& dataForWebView() const { return dataForWebView_; }
  const std::optional<platform::Dictionary>& sdkDataForWebView() const {
    return sdkDataForWebView_;
  }
  // Hands the page its data: once, after the page has loaded.
  void feedDataThroughJavaScript();
  // The page is ready: the flex ad hears it once.
  void readyToShow();
  // The page did not answer in time.
  void webViewDidNotRespond();

  bool preventClicks() const { return preventClicks_; }
  bool webViewHasLoaded() const { return webViewHasLoaded_; }
  bool passedDataToWebView() const { return passedDataToWebView_; }
  bool dataProcessed() const { return dataProcessed_; }

  std::shared_ptr<AdLoomOpener> openerForLink(
      const std::string& url, std::optional<std::string_view> json = std::nullopt) override;

  // AdLoomFlexAdViewProtocol
  AdLoomFlexAd* flexAd() const override { return flexAd_; }
  void setFlexAd(AdLoomFlexAd* flexAd) override { flexAd_ = flexAd; }
  bool requiresAsset() const override { return true; }
  void viewDidAppear() override;
  void applicationWillTerminate() override;
  void willPresentFullScreenModal() override;
  void didPresentFullScreenModal() override;
  void willDismissFullScreenModal() override;
  void didDismissFullScreenModal() override;

 private:
  // AdLoomWebViewListener: the flex bridge first, then the ad web view's.
  std::optional<bool> shouldStartLoadWithRequest(AdLoomWebView& webView,
                                                 const platform::URLRequest& request,
                                                 platform::WebViewNavigationType type) override;
  void webViewDidFinishLoad(AdLoomWebView& webView) override;
  bool didFailLoadWithError(AdLoomWebView& webView, const platform::Error& error) override;

  void runMovieCommand(const platform::Value& params);
  void assetFailed();

  AdLoomFlexAd* flexAd_ = nullptr;
  bool notifiedReadyState_ = false;
  std::optional<platform::Value> dataForWebView_;
  std::optional<platform::Dictionary> sdkDataForWebView_;
  bool passedDataToWebView_ = false;
  bool webViewHasLoaded_ = false;
  bool dataProcessed_ = false;
  bool preventClicks_ = false;
  // The no-answer check's own handle, apart from the web view's.
  platform::WeakFactory readyCheck_;
};

}  // namespace ads::adloom
