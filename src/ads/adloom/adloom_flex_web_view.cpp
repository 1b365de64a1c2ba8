#include "ads/adloom/adloom_flex_web_view.h"

#include <utility>

#include "ads/adloom/adloom_controller.h"
#include "ads/adloom/adloom_flex_ad.h"
#include "ads/adloom/adloom_flex_ad_container_view.h"
#include "ads/adloom/adloom_movie_view.h"
#include "ads/adloom/adloom_opener.h"
#include "ads/adloom/adloom_url_download.h"
#include "codec/json_serializer.h"
#include "platform/net/url.h"

namespace ads::adloom {
namespace {

// JSON text of `value`, which stands as a script expression; "null" for nothing.
std::string scriptValue(const std::optional<platform::Value>& value) {
  if (!value) return "null";
  return codec::JSONSerializer::serializer().serializeObject(*value).value_or("null");
}

}  // namespace

AdLoomFlexWebView::AdLoomFlexWebView(platform::Rect frame) : AdLoomFlexContentView(frame) {
  setUserInteractionEnabled(true);
  setTransparent(true);
  setProgressTimeout(kFlexPageProgressTimeout);
  // A page cut short is not the ad; its dialogs come only while it can be seen.
  setFailsCutDocuments(true);
  setDialogsOnlyWhileVisible(true);
  setDelegate(this);
}

AdLoomFlexWebView::~AdLoomFlexWebView() { setDelegate(nullptr); }

void AdLoomFlexWebView::feedDataThroughJavaScript() {
  if (!webViewHasLoaded_ || passedDataToWebView_) return;
  passedDataToWebView_ = true;
  const std::optional<platform::Value> sdkData =
      sdkDataForWebView_ ? std::optional<platform::Value>(platform::Value(*sdkDataForWebView_))
                         : std::nullopt;
  // Scheduled first: the page may answer from inside the call.
  platform::performAfterDelay(readyCheck_.handle(), platform::durationFromSeconds(kReadyTimeout),
                              // The handle dies with the view.
                              [this] { webViewDidNotRespond(); });
  evaluateJavaScript("adloom.init(" + scriptValue(dataForWebView_) + ", " + scriptValue(sdkData) +
                     ")");
}

void AdLoomFlexWebView::webViewDidNotRespond() {
  if (!dataProcessed_) assetFailed();
}

void AdLoomFlexWebView::readyToShow() {
  if (notifiedReadyState_) return;
  notifiedReadyState_ = true;
  if (flexAd_) flexAd_->assetLoaded();
}

void AdLoomFlexWebView::assetFailed() {
  if (flexAd_) flexAd_->assetFailedToLoad();
}

std::shared_ptr<AdLoomOpener> AdLoomFlexWebView::openerForLink(
    const std::string& url, std::optional<std::string_view> json) {
  auto opener = AdLoomWebView::openerForLink(url, json);
  // A banner's click opens as the banner's own clicks do: from the banner's ad view, which
  // then holds its refreshes and hears the page come and go.
  AdLoomView* fromAd = nullptr;
  if (AdLoomFlexAdContainerView* container = containerView()) {
    if (AdLoomController* controller = container->controller()) fromAd = controller->view();
  }
  opener->setOpenAnimation(2, fromAd);
  return opener;
}

std::optional<bool> AdLoomFlexWebView::shouldStartLoadWithRequest(
    AdLoomWebView& webView, const platform::URLRequest& request,
    platform::WebViewNavigationType type) {
  (void)webView;
  (void)type;
  const auto url = platform::URL::parse(request.url());
  if (!url || url->scheme() != "adloom") return std::nullopt;
  const std::string& host = url->host();
  if (host == "ready" && dataForWebView_) {
    // Only the answer to the data counts: they are handed over once the page has loaded
    // whole. A page that says it is ready while it is still read is cut short by that
    // very navigation (the engine stops reading a document whose refused navigation it
    // started while parsing), and fails as such.
    if (!passedDataToWebView_) return false;
    dataProcessed_ = true;
    platform::cancelPreviousPerformRequests(readyCheck_.handle());
    const platform::Value params(AdLoomURLDownload::dictionaryFromQueryString(url->query()));
    if (params["success"].stringValue() == "true")
      readyToShow();
    else
      assetFailed();
    return false;
  }
  if (host == "movie") {
    runMovieCommand(platform::Value(AdLoomURLDownload::dictionaryFromQueryString(url->query())));
    return false;
  }
  if ((host == "launch" || host == "open") && preventClicks_) return false;
  return std::nullopt;
}

void AdLoomFlexWebView::runMovieCommand(const platform::Value& params) {
  const auto action = params["action"].asString();
  AdLoomMovieView* movie = flexAd_ ? flexAd_->movieView() : nullptr;
  if (!action || !movie) return;
  if (*action == "play")
    movie->play();
  else if (*action == "pause")
    movie->pause();
  else if (*action == "stop")
    movie->stop();
  else if (*action == "remove")
    movie->remove();
  else if (*action == "replay")
    movie->replay();
  else if (*action == "new")
    movie->playNewMovieAt(params["url"].stringValue(), params.contains("remove"));
}

void AdLoomFlexWebView::webViewDidFinishLoad(AdLoomWebView& webView) {
  (void)webView;
  webViewHasLoaded_ = true;
  if (dataForWebView_)
    feedDataThroughJavaScript();
  else
    readyToShow();
}

bool AdLoomFlexWebView::didFailLoadWithError(AdLoomWebView& webView, const platform::Error& error) {
  (void)webView;
  // A load given up or refused by the bridge is no failure of the page. A failed page is
  // stopped: nothing of it runs, or raises a dialog, any more.
  if (failureText(error)) {
    endPage();
    if (flexAd_) flexAd_->pageFailed(error);
  }
  return true;
}

void AdLoomFlexWebView::viewDidAppear() {
  addAnimationTo(*this);
  notifyHtmlOfEvent("onScreen");
}

void AdLoomFlexWebView::applicationWillTerminate() {
  preventClicks_ = true;
  notifyHtmlOfEvent("applicationWillTerminate");
}

void AdLoomFlexWebView::willPresentFullScreenModal() {
  preventClicks_ = true;
  notifyHtmlOfEvent("landingPageWillAppear");
}

void AdLoomFlexWebView::didPresentFullScreenModal() { notifyHtmlOfEvent("landingPageDidAppear"); }

void AdLoomFlexWebView::willDismissFullScreenModal() {
  notifyHtmlOfEvent("landingPageWillDisappear");
}

void AdLoomFlexWebView::didDismissFullScreenModal() {
  notifyHtmlOfEvent("landingPageDidDisappear");
  preventClicks_ = false;
}

}  // namespace ads::adloom
