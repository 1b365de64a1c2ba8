// The engine side of a web view's loads: the loads the app asks for, the navigations the
// page starts and their decisions, the load's time limit and progress bound, the check
// that the engine read a document to its end, and the end of each load (finished, failed,
// or gone with its web process). Kept apart from evaluations and the message channel,
// with which it shares only the engine side's members (web_view_engine.h).
#include "platform/ui/web_view_engine.h"
#include "platform/ui/web_view_process_watch.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/log.h"
#include "platform/net/url_connection.h"
#include "platform/ui/web_view_decisions.h"

namespace platform {

using namespace webview;

namespace {

WebViewNavigationType navigationType(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return WebViewNavigationType::LinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return WebViewNavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return WebViewNavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return WebViewNavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return WebViewNavigationType::FormResubmitted;
    case WEBKIT_NAVIGATION_TYPE_OTHER:
      break;
  }
  return WebViewNavigationType::Other;
}

URLRequest requestOf(WebKitURIRequest* uriRequest) {
  const char* uri = webkit_uri_request_get_uri(uriRequest);
  URLRequest request(uri ? uri : "");
  if (const char* method = webkit_uri_request_get_http_method(uriRequest)) {
    request.setHTTPMethod(method);
  }
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uriRequest)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<URLRequest*>(data)->addValue(value, name);
        },
        &request);
  }
  return request;
}

long urlErrorCode(const GError* error) {
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED:
        return kURLErrorCancelled;
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
        return kURLErrorFileDoesNotExist;
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
        return kURLErrorUnsupportedURL;
      default:
        return kURLErrorUnknown;
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED:
        return kURLErrorCancelled;
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return kURLErrorCannotConnectToHost;
      case G_IO_ERROR_TIMED_OUT:
        return kURLErrorTimedOut;
      case G_IO_ERROR_CONNECTION_CLOSED:
        return kURLErrorNetworkConnectionLost;
      default:
        return kURLErrorUnknown;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return kURLErrorCannotFindHost;
  if (error->domain == G_TLS_ERROR) return kURLErrorSecureConnectionFailed;
  return kURLErrorUnknown;
}

// A response that the engine would save as a file rather than show: a type it cannot
// show, or one the server marks as an attachment.
bool wouldDownload(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (!headers) return false;
  char* disposition = nullptr;
  bool attachment = false;
  if (soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) {
    attachment = disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
  }
  return attachment;
}

}  // namespace

void WebView::Engine::prepareLoad(double timeout, const std::string& url) {
  // A load the engine has finished but whose document is still being checked is
  // replaced: it fails as cancelled, as a load in progress does.
  if (documentCheck_) cancelCheckedLoad();
  // A page that does not answer would hold up the new load for ever: its process goes,
  // and the load starts in a fresh one. A process that has ended already is not ended
  // again (the engine may still take it for unresponsive): no end would come to take the
  // quiet mark, and the next page's end would go untold.
  closeDialog();
  if (!processEnded_ && !answers()) {
    quietTermination_ = true;
    webkit_web_view_terminate_web_process(view_);
  }
  processEnded_ = false;  // the load runs in a process of its own
  // The load counts from the engine's start of it: until then the end of the one it
  // replaces may still arrive, and is that load's. So may the start of an earlier load
  // of the app's that the engine had begun but not yet reported begun: until the
  // engine is let go to this load's address, a start is that load's.
  startOwed_ = awaitingStart_ && !url.empty();
  awaitingStart_ = true;
  timedLoadStarted_ = false;
  allowedURI_.clear();
  appLoadURL_.clear();
  appLoadAllowed_ = false;
  // Asked for again: the engine's next question for that address may be this load's.
  if (abandoned_ && !abandoned_->allowed && abandoned_->url == url) abandoned_.reset();
  loadTimer_.reset();
  watchProgress();
  if (timeout > 0) {
    loadTimer_ = Timer::scheduled(std::chrono::duration_cast<Duration>(
                                      std::chrono::duration<double>(timeout)),
                                  Timer::Repeats::No, [this] { onLoadTimeout(); });
  }
}

void WebView::Engine::stopLoad() {
  if (documentCheck_) return cancelCheckedLoad();
  if (!awaitingStart_ || !webkit_web_view_is_loading(view_)) {
    webkit_web_view_stop_loading(view_);
    return;
  }
  const Error error = failure(kURLErrorDomain, kURLErrorCancelled, "Load request cancelled");
  abandonLoad(error);
  postFailure(error);
}

void WebView::Engine::postFailure(const Error& error) {
  RunLoop::main().post(owner_.weakHandle(), [&owner = owner_, error] {
    if (WebViewDelegate* delegate = owner.delegate())
      delegate->didFailLoadWithError(owner, error);
  });
}

void WebView::Engine::noteAppLoad(const char* url) {
  if (startOwed_) appLoadURL_ = url ? url : "";
}

bool WebView::Engine::loading() const {
  return (awaitingStart_ || !ended_) && (webkit_web_view_is_loading(view_) || documentCheck_);
}

void WebView::Engine::endPage() {
  closeDialog();
  if (documentCheck_) {
    cancelCheckedLoad();
  } else if (loading()) {
    const Error error = failure(kURLErrorDomain, kURLErrorCancelled, "Load request cancelled");
    abandonLoad(error);
    postFailure(error);
  }
  // What ends with the process is no load of the delegate's: it has heard of the last.
  endedWithFailure_ = true;
  webkit_web_view_terminate_web_process(view_);
}

bool WebView::Engine::ask(WebView& owner, const URLRequest& request, WebViewNavigationType type,
                          WebViewGestureRule::Tap tap, const WebViewNavigationSource& source) {
  WebViewDelegate* delegate = owner.delegate();
  if (!delegate) {
    ++owner.navigationsAllowed_;
    return true;
  }
  WeakHandle alive = owner.weakHandle();
  // Decisions never nest (decideInTurn), so one member serves.
  owner.decidingTap_ = tap;
  bool allow = delegate->shouldStartLoadFromSource(owner, request, type, source);
  if (!alive.isAlive()) return false;
  owner.decidingTap_ = {};
  ++(allow ? owner.navigationsAllowed_ : owner.navigationsRefused_);
  return allow;
}

WebViewGestureRule::Tap WebView::Engine::tapOf(WebKitNavigationAction* action) const {
  return owner_.gestureRule_.tapFor(webkit_navigation_action_is_user_gesture(action));
}

WebViewNavigationSource WebView::Engine::sourceOf(WebKitNavigationAction* action) const {
  if (webkit_navigation_action_is_redirect(action) || frameDocuments_) return {};
  return {true, documentURL_};
}

gboolean WebView::Engine::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    auto* self = static_cast<Engine*>(data);
    // A frame's document from a URL is on its way: from now on, until the main frame
    // shows another document, the page's navigations may be that frame's.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
      self->frameDocuments_ = true;
    if (!wouldDownload(response)) return FALSE;  // the engine shows it
    // Content the engine would save instead of showing: refused. The load fails as
    // content that cannot be shown; nothing is written.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response))
      self->refusedDownload_ = true;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    log(std::string("WebView: refused a download of ") +
        (request ? webkit_uri_request_get_uri(request) : ""));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Let it through to "create", which asks the delegate.
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  SignalScope scope;
  auto* self = static_cast<Engine*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  URLRequest request = requestOf(webkit_navigation_action_get_request(action));
  const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  // The engine's own flag tells the app's loads apart; the delegate hears of a person's.
  const bool userGesture = webkit_navigation_action_is_user_gesture(action);
  const WebViewGestureRule::Tap tap = self->tapOf(action);
  if (kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED && self->pendingForm_) {
    auto form = std::move(*self->pendingForm_);
    self->pendingForm_.reset();
    if (form.url == request.url() && request.httpMethod() == "POST") {
      request.setHTTPBody(std::move(form.body));
    }
  }
  // The engine begins a load it was allowed before it asks for another: a load abandoned
  // after it was allowed that has not begun by now never will.
  if (self->abandoned_ && self->abandoned_->allowed) self->abandoned_.reset();
  if (!self->approvedURI.empty() && self->approvedURI == request.url()) {
    self->approvedURI.clear();
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The decision outlives a view that the delegate destroys.
  g_object_ref(decision);
  decideInTurn({self,
                [self, decision, request = std::move(request), type = navigationType(kind),
                 userGesture, tap,
                 redirect = bool(webkit_navigation_action_is_redirect(action)),
                 source = self->sourceOf(action)] {
                  SignalScope scope;
                  BusyScope busy;
                  // The engine asks for loads in order: the first question for the
                  // address of an abandoned load that it had not asked for is that load's.
                  const bool appsLoad = type == WebViewNavigationType::Other &&
                                        !userGesture && !redirect;
                  if (self->isAbandoned(request.url(), appsLoad)) {
                    webkit_policy_decision_ignore(decision);
                    g_object_unref(decision);
                    return;
                  }
                  bool allow = ask(self->owner_, request, type, tap, source);
                  // Stopped while the delegate decided: not let through after all.
                  if (allow && self->isAbandoned(request.url(), appsLoad)) allow = false;
                  if (allow && self->awaitingStart_) {
                    self->allowedURI_ = request.url();
                    if (appsLoad && request.url() == self->appLoadURL_)
                      self->appLoadAllowed_ = true;
                  }
                  if (allow)
                    webkit_policy_decision_use(decision);
                  else
                    webkit_policy_decision_ignore(decision);
                  g_object_unref(decision);
                },
                [decision] {
                  webkit_policy_decision_ignore(decision);
                  g_object_unref(decision);
                }});
  return TRUE;
}

GtkWidget* WebView::Engine::onCreate(WebKitWebView*, WebKitNavigationAction* action,
                                     gpointer data) {
  auto* self = static_cast<Engine*>(data);
  URLRequest request = requestOf(webkit_navigation_action_get_request(action));
  const WebViewNavigationType type =
      navigationType(webkit_navigation_action_get_navigation_type(action));
  decideInTurn({self,
                [self, request = std::move(request), type, tap = self->tapOf(action),
                 source = self->sourceOf(action)] {
                  SignalScope scope;
                  BusyScope busy;
                  WebView& owner = self->owner_;
                  if (!ask(owner, request, type, tap, source)) return;
                  // Loaded from the run loop, outside the engine's signal.
                  RunLoop::main().post(owner.weakHandle(), [&owner, url = request.url()] {
                    if (!owner.engine_) return;
                    owner.engine_->approvedURI = url;
                    webkit_web_view_load_uri(owner.engine_->view_, url.c_str());
                  });
                },
                [] {}},
               // The page's window.open waits for this signal to return.
               false);
  return nullptr;
}

void WebView::Engine::endLoad(const Error* failure) {
  if (ended_) return;
  markEnded(failure != nullptr);
  tellEnd(failure);
}

void WebView::Engine::markEnded(bool failed) {
  ended_ = true;
  endedWithFailure_ = failed;
  dropDocumentCheck();
  // The end of a load that the app's next one replaces leaves the next one's time limit
  // and watch.
  if (awaitingStart_) return;
  loadTimer_.reset();
  progressWatch_.reset();
}

void WebView::Engine::tellEnd(const Error* failure) {
  WebView& owner = owner_;
  WebViewDelegate* delegate = owner.delegate();
  if (!delegate) return;
  if (failure)
    delegate->didFailLoadWithError(owner, *failure);
  else
    delegate->webViewDidFinishLoad(owner);
}

Error WebView::Engine::failure(std::string_view domain, long code, std::string description) const {
  Error error{std::string(domain), code, {}};
  error.userInfo["NSLocalizedDescription"] = std::move(description);
  error.userInfo[std::string(kURLErrorFailingURLStringKey)] = address();
  return error;
}

std::string WebView::Engine::address() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri && *uri) return uri;
  return owner_.request() ? owner_.request()->url() : std::string();
}

void WebView::Engine::onLoadTimeout() {
  if (!loading()) return;
  const Error error =
      failure(kURLErrorDomain, kURLErrorTimedOut, "The request timed out.");
  log("WebView: a page load timed out: " +
      error.userInfo.at(std::string(kURLErrorFailingURLStringKey)));
  abandonLoad(error);
  // A dialog the page raised while it loaded goes with its load: nobody waits on it.
  closeDialog();
  tellEnd(&error);
}

void WebView::Engine::watchProgress() {
  progressWatch_.reset();
  progressLimit_ = owner_.progressTimeout();
  if (progressLimit_ <= Duration::zero()) return;
  progressBegan_ = Clock::now();
  lastProgress_ = progressBegan_;
  scheduleProgressCheck();
}

TimePoint WebView::Engine::progressDue() const {
  const TimePoint bound = progressBegan_ + kLoadProgressBoundFactor * progressLimit_;
  return awaitingStart_ ? bound : std::min(lastProgress_ + progressLimit_, bound);
}

void WebView::Engine::scheduleProgressCheck() {
  progressWatch_ = Timer::scheduled(std::max(progressDue() - Clock::now(), Duration::zero()),
                                    Timer::Repeats::No, [this] { checkProgress(); });
}

void WebView::Engine::checkProgress() {
  const TimePoint now = Clock::now();
  if (now < progressDue()) return scheduleProgressCheck();
  progressWatch_.reset();
  log(awaitingStart_ ? "WebView: a page load was not begun within its bound"
      : now - lastProgress_ >= progressLimit_
          ? "WebView: a page load made no progress in its time"
          : "WebView: a page load went on past its bound");
  onLoadTimeout();  // the delegate may destroy the view meanwhile
}

void WebView::Engine::onProgress(WebKitWebView*, GParamSpec*, gpointer data) {
  static_cast<Engine*>(data)->progressed();
}

void WebView::Engine::onResourceLoadStarted(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*,
                                            gpointer data) {
  static_cast<Engine*>(data)->progressed();
}

void WebView::Engine::abandonLoad(const Error& error) {
  const std::string& url = error.userInfo.at(std::string(kURLErrorFailingURLStringKey));
  // The stop does not always reach a load that the engine has not begun (its web process
  // may still be starting): the engine may ask for it, or begin it, later.
  if (std::exchange(awaitingStart_, false)) abandoned_ = Abandoned{url, allowedURI_ == url};
  // Ended before it is stopped: the engine's own report of the stop is not passed on.
  // Stopping also has the engine check that the page still answers (onResponsiveness).
  markEnded(true);
  webkit_web_view_stop_loading(view_);
}

bool WebView::Engine::isAbandoned(const std::string& url, bool appsLoad) {
  if (!appsLoad || !abandoned_ || abandoned_->url != url) return false;
  abandoned_.reset();
  return true;
}

void WebView::Engine::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  SignalScope scope;
  auto* self = static_cast<Engine*>(data);
  WebView& owner = self->owner_;
  self->progressed();
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // The load begun is the abandoned one that had been allowed (see onDecidePolicy):
      // stopped, unless the app's next load replaces it anyway, and not told of.
      if (std::exchange(self->abandoned_, std::nullopt).value_or(Abandoned{}).allowed) {
        if (!self->awaitingStart_) webkit_web_view_stop_loading(view);
        break;
      }
      // A load the page starts while the last one's document is being checked leaves
      // that one cancelled (before this one's watch starts: the end stops the watch).
      if (self->documentCheck_) self->cancelCheckedLoad();
      // Unless it is the late start of a load that the app's awaited one replaces (that
      // load goes on until it reports its end, which is not the awaited load's), this is
      // the awaited load, or a load that replaces the one in progress.
      if (!self->awaitingStart_ || !std::exchange(self->startOwed_, false) ||
          self->appLoadAllowed_) {
        // A second load replacing the app's timed one ends that one (as cancelled): the
        // time limit was the replaced request's.
        if (self->loadTimer_ && std::exchange(self->timedLoadStarted_, true))
          self->loadTimer_.reset();
        self->awaitingStart_ = false;
        self->watchProgress();
      }
      self->ended_ = false;
      self->endedWithFailure_ = false;
      self->refusedDownload_ = false;
      self->dialogRefusedLogged_ = false;
      self->startedURL_ = self->address();
      owner.followPage(webkit_web_view_get_uri(view));
      if (WebViewDelegate* delegate = owner.delegate()) delegate->webViewDidStartLoad(owner);
      break;
    case WEBKIT_LOAD_REDIRECTED:
      owner.followPage(webkit_web_view_get_uri(view));
      break;
    case WEBKIT_LOAD_COMMITTED: {
      // A new document, without the frames of the one before.
      const char* uri = webkit_web_view_get_uri(view);
      self->documentURL_ = uri ? uri : "";
      self->frameDocuments_ = false;
      owner.gestureRule_.forgetAppScripts();
      self->loadedTitle_.reset();
      owner.followPage(uri);
      // The engine refuses a restricted port (one that other protocols use) by showing
      // an empty page in its place, without a failure; a web address never becomes
      // about:blank otherwise, as redirects cannot lead there. Last: the delegate may
      // destroy the view.
      if (self->documentURL_ == "about:blank" &&
          (self->startedURL_.starts_with("http://") ||
           self->startedURL_.starts_with("https://"))) {
        Error error{std::string(kWebViewErrorDomain), kWebViewErrorCannotUseRestrictedPort, {}};
        error.userInfo["NSLocalizedDescription"] = "Not allowed to use restricted network port";
        error.userInfo[std::string(kURLErrorFailingURLStringKey)] = self->startedURL_;
        self->endLoad(&error);
      }
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      // The engine finishes failed loads too; those reported their failure already.
      if (self->ended_) break;
      // Also a document the engine stopped reading: a view that fails those asks the
      // page first.
      if (owner.failsCutDocuments_) {
        self->checkDocument();
        break;
      }
      self->endLoad(nullptr);
      break;
  }
}

void WebView::Engine::checkDocument() {
  struct Check {
    Engine* engine;
    std::shared_ptr<bool> wanted;
  };
  documentCheck_ = std::make_shared<bool>(true);
  webkit_web_view_evaluate_javascript(
      view_, kDocumentReadQuery, -1, kDocumentWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Check> check(static_cast<Check*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                     result, &error);
        // Nothing said (no page, or a page our script did not run in): taken as whole.
        bool cut = false;
        if (value) {
          if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            cut = text && std::string_view(text) == "false";
            g_free(text);
          }
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        if (*check->wanted) check->engine->documentChecked(cut);
      },
      new Check{this, documentCheck_});
}

void WebView::Engine::documentChecked(bool cut) {
  SignalScope scope;
  dropDocumentCheck();
  if (!cut) return endLoad(nullptr);
  const Error error = failure(kWebViewErrorDomain, kWebViewErrorDocumentCut,
                              "The page's document was cut short before its end.");
  log("WebView: the engine stopped reading a page before its end: " + address());
  endLoad(&error);  // the delegate may destroy the view meanwhile
}

void WebView::Engine::dropDocumentCheck() {
  if (auto check = std::exchange(documentCheck_, nullptr)) *check = false;
}

void WebView::Engine::cancelCheckedLoad() {
  const Error error = failure(kURLErrorDomain, kURLErrorCancelled, "Load request cancelled");
  markEnded(true);
  postFailure(error);
}

void WebView::Engine::onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                   gpointer data) {
  SignalScope scope;
  auto* self = static_cast<Engine*>(data);
  self->processEnded_ = true;
  *self->unanswered_ = false;
  self->owner_.gestureRule_.forgetAppScripts();
  self->stopWatchingSlowPage();
  self->stopBusyProbe();
  self->busyLooks_ = 0;
  // The next process tells its own id when it runs the next page.
  g_object_set_data(G_OBJECT(self->view_), kWebProcessMessage, nullptr);
  self->endingStuck_ = false;
  self->abandoned_.reset();  // went with the process
  self->closeDialog();
  if (std::exchange(self->quietTermination_, false)) return;  // the app's next load
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "The page's web process crashed."
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "The page used too much memory and was ended."
                        : "The page stopped responding and was ended.";
  log(std::string("WebView: ") + why);
  // A load the app asked for that the engine had not begun went with the process too:
  // it fails, even when the load before it had failed already.
  const bool asked =
      std::exchange(self->awaitingStart_, false) && webkit_web_view_is_loading(self->view_);
  if (!asked && self->ended_ && self->endedWithFailure_) return;
  const Error error = self->failure(kWebViewErrorDomain, kWebViewErrorWebProcessTerminated, why);
  self->markEnded(true);
  self->tellEnd(&error);
}

gboolean WebView::Engine::onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* failingURI,
                                       GError* gerror, gpointer data) {
  SignalScope scope;
  auto* self = static_cast<Engine*>(data);
  // The engine's own refusals (content it cannot show, a restricted port, a load
  // interrupted by a policy change) keep its codes, which are the platform's.
  Error error = gerror->domain == WEBKIT_POLICY_ERROR
                    ? Error{std::string(kWebViewErrorDomain), gerror->code, {}}
                    : Error{std::string(kURLErrorDomain), urlErrorCode(gerror), {}};
  // A refused download ends the load as interrupted; to the delegate it is content that
  // cannot be shown, whatever its type.
  if (std::exchange(self->refusedDownload_, false)) {
    error = Error{std::string(kWebViewErrorDomain), kWebViewErrorCannotShowMIMEType, {}};
  }
  error.userInfo["NSLocalizedDescription"] = gerror->message ? gerror->message : "";
  error.userInfo[std::string(kURLErrorFailingURLStringKey)] = failingURI ? failingURI : "";
  error.userInfo[std::string(kURLErrorUnderlyingKey)] =
      std::string(g_quark_to_string(gerror->domain)) + " " + std::to_string(gerror->code);
  self->endLoad(&error);
  return TRUE;  // no error page: the delegate decides what to show
}

}  // namespace platform
