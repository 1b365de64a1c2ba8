// The web view on WebKitGTK: one ephemeral web context per process, each view in an
// offscreen toplevel (a view without one counts as hidden and gets its timers
// throttled), the GLib main context driven from the main run loop.
#include "platform/ui/web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/glib_event_source.h"
#include "platform/ui/web_engine_library.h"
#include "platform/ui/web_view_decisions.h"
#include "platform/ui/web_view_process_watch.h"
#include "platform/ui/text_field.h"

namespace platform {

bool WebViewDelegate::shouldStartLoadWithRequest(WebView& /*webView*/,
                                                 const URLRequest& /*request*/,
                                                 WebViewNavigationType /*navigationType*/) {
  return true;
}

bool WebViewDelegate::shouldStartLoadFromSource(WebView& webView, const URLRequest& request,
                                                WebViewNavigationType navigationType,
                                                const WebViewNavigationSource& /*source*/) {
  return shouldStartLoadWithRequest(webView, request, navigationType);
}

using namespace webview;

namespace {

// The engine's side of a view: an engine view in an offscreen toplevel (a view without one
// counts as hidden and gets its timers throttled). The toplevel owns the view.
struct EngineView {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

EngineView newEngineView(WebKitWebContext* context);

// The process's engine: started by the first web view, then kept for the process's life
// (the toolkit cannot be shut down and started again).
class WebEngine {
 public:
  // The engine, or null when it cannot start; `failure` then says why.
  static WebEngine* shared(std::string* failure) {
    static std::string reason;
    static WebEngine* engine = start(reason);
    if (!engine && failure) *failure = reason;
    return engine;
  }
  // The engine when a web view has started it; null otherwise (nothing is started).
  static WebEngine* ifStarted() { return started_; }

  WebKitWebContext* context() const { return context_; }

  // A view for a new WebView: the one kept ready when its web process runs, else a new
  // one. Another is then readied for the next WebView, from the run loop.
  EngineView takeView() {
    EngineView taken;
    if (spare_.view && spareReady_) {
      g_signal_handlers_disconnect_by_data(spare_.view, this);
      taken = std::exchange(spare_, EngineView{});
      spareReady_ = false;
    } else {
      taken = newEngineView(context_);
    }
    if (!spare_.view && !sparePosted_) {
      sparePosted_ = true;
      RunLoop::main().post([this] { readySpare(); });
    }
    return taken;
  }

  bool hasSpareReady() const { return spare_.view && spareReady_; }

  // Runs `then` from the main loop once the engine has started, or cannot start. The start
  // is spread so that the loop goes on between its parts, each taking a good fraction of
  // a second otherwise: the library loads off the main thread, then the toolkit starts
  // on one turn of the loop and the engine on a later one.
  static void startInTurns(std::function<void()> then) {
    if (started_ || !hasDisplay()) {
      RunLoop::main().post(std::move(then));
      return;
    }
    webengine::loadInBackground([then = std::move(then)]() mutable {
      (void)startToolkit(nullptr);
      RunLoop::main().post([then = std::move(then)]() mutable {
        (void)shared(nullptr);
        RunLoop::main().post(std::move(then));
      });
    });
  }

 private:
  // A web process takes far longer to start than a page takes to load in it, so a view
  // whose process runs (it shows an empty page) waits for the next WebView. Pages still
  // get a process each: only the start is done ahead.
  void readySpare() {
    sparePosted_ = false;
    if (spare_.view) return;
    spare_ = newEngineView(context_);
    g_signal_connect(spare_.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED)
                         static_cast<WebEngine*>(data)->spareReady_ = true;
                     }),
                     this);
    // A process that died waiting is not handed out; the next WebView readies another.
    g_signal_connect(spare_.view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer data) {
                       auto* self = static_cast<WebEngine*>(data);
                       GtkWidget* window = std::exchange(self->spare_, EngineView{}).window;
                       self->spareReady_ = false;
                       // Not from inside the view's own signal.
                       RunLoop::main().post([window] { gtk_widget_destroy(window); });
                     }),
                     this);
    webkit_web_view_load_uri(spare_.view, "about:blank");
  }

  static bool hasDisplay() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

  // The toolkit, started once; false when it cannot start (`failure` then says why).
  static bool startToolkit(std::string* failure) {
    static std::string reason;
    static const bool started = [] {
      RunLoop::main();  // makes this the main thread when none is chosen yet
      if (!RunLoop::isMainThread()) {
        reason = "web views are made on the main thread";
      } else if (!hasDisplay()) {
        reason = "no display (DISPLAY is not set)";
      } else if (std::string failure; !webengine::load(&failure)) {
        reason = "its library cannot be loaded: " + failure;
      } else {
        // The accessibility bridge would talk to a session bus that tests do not have.
        setenv("NO_AT_BRIDGE", "1", 0);
        if (!gtk_init_check(nullptr, nullptr)) {
          const char* display = std::getenv("DISPLAY");
          reason = "cannot open the display " + std::string(display ? display : "");
        }
      }
      if (!reason.empty()) log("WebView: the web engine cannot start: " + reason);
      return reason.empty();
    }();
    if (!started && failure) *failure = reason;
    return started;
  }

  // The engine runs some of its message threads at a real-time priority wherever the
  // process has the right to (as root does). One of those that waits on the main thread
  // by yielding the processor yields it only to its like: on a machine with two
  // processors, two of them kept the app's main thread off both until the kernel's bound
  // on real-time work cut in, and the app's loop stood still for 0.95 s at a time. The app
  // needs no such right: it gives it up, for itself and the engine's processes it starts,
  // before the engine makes a thread, so the engine's threads keep the normal priority.
  static void keepThreadsAtNormalPriority() {
    (void)::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);  // not regained by a child's exec
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    const unsigned bit = 1u << (CAP_SYS_NICE % 32);
    for (auto* set : {&data[CAP_SYS_NICE / 32].effective, &data[CAP_SYS_NICE / 32].permitted,
                      &data[CAP_SYS_NICE / 32].inheritable})
      *set &= ~bit;
    (void)::syscall(SYS_capset, &header, data);
  }

  static WebEngine* start(std::string& reason) {
    if (!startToolkit(&reason)) return nullptr;
    keepThreadsAtNormalPriority();
    started_ = new WebEngine();
    return started_;
  }

  WebEngine() : context_(webkit_web_context_new_ephemeral()), source_(g_main_context_default()) {
    registration_ = RunLoop::main().addEventSource(source_);
    // Nothing a page offers is saved: the view refuses responses it would download (see
    // onDecidePolicy), and a download that starts any other way is cancelled before it
    // has a file.
    g_signal_connect(context_, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
  }

  static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    log(std::string("WebView: refused a download of ") + (uri ? uri : "a page"));
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload*, char*, gpointer) -> gboolean {
                       return TRUE;  // no destination: the download is cancelled first
                     }),
                     nullptr);
    webkit_download_cancel(download);
  }

  static inline WebEngine* started_ = nullptr;
  WebKitWebContext* context_;
  GLibEventSource source_;
  EventSourceRegistration registration_;
  EngineView spare_;          // the view kept ready, if any
  bool spareReady_ = false;   // ... and its process runs
  bool sparePosted_ = false;  // a spare is about to be readied
};

// Signal handlers of web views running now, across all views: a view destroyed inside
// one leaves its engine objects to the run loop's next turn.
int gSignalDepth = 0;

struct SignalScope {
  SignalScope() { ++gSignalDepth; }
  ~SignalScope() { --gSignalDepth; }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
};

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

// The engine does not show a navigation's body. Pages submit forms through a script of
// ours, run in a world of its own (the page's scripts cannot see or change it), that hands
// the body of each url-encoded POST about to be submitted to the view before the
// navigation is asked for. A form sent by the page's own form.submit() call fires no
// submit event; its navigation is asked for without a body.
constexpr const char* kFormBodyWorld = "tessivane-forms";
constexpr const char* kFormBodyHandler = "tessivaneFormBody";
constexpr const char* kFormBodyScript = R"js(
document.addEventListener('submit', function (event) {
  var form = event.target, submitter = event.submitter || null;
  function pick(name, fallback) {
    return submitter && submitter.hasAttribute(name.toLowerCase()) ? submitter[name] : fallback;
  }
  var method = String(pick('formMethod', form.method)).toLowerCase();
  var enctype = pick('formEnctype', form.enctype);
  if (method !== 'post' || enctype !== 'application/x-www-form-urlencoded') return;
  var body;
  try {
    body = new URLSearchParams(new FormData(form, submitter)).toString();
  } catch (e) {
    return;
  }
  window.webkit.messageHandlers.tessivaneFormBody.postMessage(
      {url: String(pick('formAction', form.action)), body: body});
}, true);
)js";

// Whether the engine read the main frame's document to its end: a document it stopped
// reading (its script navigated while it was parsed, and that navigation was refused)
// still ends its parsing and finishes its load, but never gets its window's load event. A
// script of ours, in a world of its own (the page's scripts cannot see or change it),
// notes that event, and a view that fails cut documents asks it once the engine has
// finished the load. A document the script did not run in answers nothing, and is taken
// as whole.
constexpr const char* kDocumentWorld = "tessivane-document";
constexpr const char* kDocumentEndScript = R"js(
var tessivaneDocumentRead = false;
window.addEventListener('load', function () { tessivaneDocumentRead = true; });
)js";
constexpr const char* kDocumentReadQuery =
    "typeof tessivaneDocumentRead === 'boolean' ? String(tessivaneDocumentRead) : ''";

// The engine reports a document's title to the app only after it has reported the end of
// the document's load (a delegate reading the title when the load finishes would find it
// empty). A script of ours, in a world of its own, reads the title when the document has
// loaded (its load event comes before the engine reports the end) and hands it to the
// view, which answers it until the engine's own report of the title follows.
constexpr const char* kTitleWorld = "tessivane-title";
constexpr const char* kTitleHandler = "tessivaneTitle";
constexpr const char* kTitleScript = R"js(
(function () {
  function tell() { window.webkit.messageHandlers.tessivaneTitle.postMessage(document.title); }
  window.addEventListener('load', tell, true);
  window.addEventListener('pageshow', function (event) { if (event.persisted) tell(); }, true);
})();
)js";

// The command channel (kWebViewCommandHandler) tells the app which frame sends each
// command. The engine does not: a handler of the page's own world would hear the page and
// every frame in it alike. So the page's world gets only a stand-in for the handler, of
// ours, that hands the command to the document of the frame it runs in as an event; a
// script of ours in a world of its own, in every frame, hears that event on its own
// frame's document and posts the command with that frame's address to a handler of its
// world, which the page's scripts cannot reach. An event on a document can only come from
// the scripts of that document's origin, so no frame can pass for another of another
// origin. A frame whose document its holder wrote (about:blank, srcdoc) speaks as the
// document that holds it. A command of more than kWebViewMaxCommandBytes makes the
// stand-in throw a RangeError in the page and never reaches the app.
constexpr const char* kCommandWorld = "tessivane-commands";
constexpr const char* kFrameCommandHandler = "tessivaneFrameCommand";
constexpr const char* kCommandEvent = "tessivane-command";
std::string commandLimitCheck() {
  const std::string limit = std::to_string(kWebViewMaxCommandBytes);
  // Counting UTF-8 bytes costs a pass over the text: only a text that may be over.
  return "function tessivaneOverLimit(url) { return url.length > " + limit +
         " || (url.length * 3 > " + limit + " && new TextEncoder().encode(url).length > " +
         limit + "); }\n";
}
std::string commandStandInScript() {
  return "(function () {\n" + commandLimitCheck() + R"js(
  var doc = document, dispatch = EventTarget.prototype.dispatchEvent, Custom = CustomEvent;
  var handler = Object.freeze({postMessage: function (url) {
    url = String(url);
    if (tessivaneOverLimit(url))
      throw new RangeError('a command may carry at most )js" +
         std::to_string(kWebViewMaxCommandBytes) + R"js( bytes');
    dispatch.call(doc, new Custom(')js" + kCommandEvent + R"js(', {detail: url}));
  }});
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers) {
    handlers = {};
    Object.defineProperty(window, 'webkit', {value: {messageHandlers: handlers},
                                             configurable: true, writable: true});
  }
  try {
    Object.defineProperty(handlers, ')js" + std::string(kWebViewCommandHandler) + R"js(',
                          {value: handler, configurable: true, enumerable: true});
  } catch (e) {}
})();
)js";
}
std::string commandRelayScript() {
  return "(function () {\n" + commandLimitCheck() + R"js(
  var doc = document;
  // The frame that speaks: this one, or for a frame its holder wrote, the nearest holder
  // loaded from an address. Null when a holder of another origin cannot be read.
  function speaker() {
    try {
      var w = window;
      while (w !== w.top && /^about:/i.test(w.document.URL)) w = w.parent;
      return {frame: String(w.document.URL), main: w === w.top ? 'main' : ''};
    } catch (e) {
      return null;
    }
  }
  doc.addEventListener(')js" + kCommandEvent + R"js(', function (event) {
    var url = event.detail;
    if (typeof url !== 'string' || tessivaneOverLimit(url)) return;
    var from = speaker() || {frame: '', main: ''};
    window.webkit.messageHandlers.)js" + kFrameCommandHandler + R"js(.postMessage(
        {url: url, frame: from.frame, main: from.main});
  }, true);
})();
)js";
}

// What a person's tap lends (WebViewGestureRule) is judged in the order the page's web
// process did things: a script of ours, in a world of its own (the page's scripts cannot
// see, change or fake it), tells the view of each input of a person's that reaches the
// page (in any of its frames) before the page's own handlers see it, and the view runs a
// mark in that world just before each script of the app's and another just after it,
// which tells once what the script set going at once (a change of location, a timer
// without delay) has run, so that the view hears of both in turn with the navigations
// the page starts.
constexpr const char* kGestureWorld = "tessivane-gesture";
constexpr const char* kGestureHandler = "tessivaneGesture";
constexpr const char* kGestureScript = R"js(
(function () {
  function tell(kind) {
    return function (event) {
      if (event.isTrusted) window.webkit.messageHandlers.tessivaneGesture.postMessage(kind);
    };
  }
  ['pointerdown', 'keydown'].forEach(function (type) {
    window.addEventListener(type, tell('starts'), true);
  });
  ['pointerup', 'click', 'keyup'].forEach(function (type) {
    window.addEventListener(type, tell('continues'), true);
  });
})();
)js";
constexpr const char* kAppScriptMark =
    "window.webkit.messageHandlers.tessivaneGesture.postMessage('app')";
constexpr const char* kAppScriptEndMark =
    "setTimeout(function () {"
    " window.webkit.messageHandlers.tessivaneGesture.postMessage('app-ended'); }, 0)";

std::string jsStringProperty(JSCValue* object, const char* name) {
  std::string out;
  JSCValue* value = jsc_value_object_get_property(object, name);
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    if (text) out = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  return out;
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

// ---------------------------------------------------------------------------------------
// The engine side of one view

class WebView::Engine {
 public:
  Engine(WebView& owner, EngineView made) : owner_(owner), view_(made.view), window_(made.window) {
    // A view kept ready holds the empty page that started its process; that page is no
    // page of this view's history (see canGoBack).
    if (WebKitBackForwardListItem* item = webkit_back_forward_list_get_current_item(
            webkit_web_view_get_back_forward_list(view_)))
      readiedPage_ = static_cast<WebKitBackForwardListItem*>(g_object_ref(item));
    Rect frame = owner.frame();
    if (frame.width() > 0 && frame.height() > 0) {
      // At once: the page's first script may already read its size.
      gtk_window_set_default_size(GTK_WINDOW(window_), int(frame.width()), int(frame.height()));
      gtk_container_check_resize(GTK_CONTAINER(window_));
    }
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(onResponsiveness),
                     this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onTerminated), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(view_, "notify::estimated-load-progress", G_CALLBACK(onProgress), this);
    g_signal_connect(view_, "resource-load-started", G_CALLBACK(onResourceLoadStarted), this);
    content_ = webkit_web_view_get_user_content_manager(view_);
    g_signal_connect(content_, (std::string("script-message-received::") + kFormBodyHandler).c_str(),
                     G_CALLBACK(onFormBody), this);
    g_signal_connect(content_,
                     (std::string("script-message-received::") + kFrameCommandHandler).c_str(),
                     G_CALLBACK(onCommand), this);
    g_signal_connect(content_, (std::string("script-message-received::") + kTitleHandler).c_str(),
                     G_CALLBACK(onLoadedTitle), this);
    g_signal_connect(content_,
                     (std::string("script-message-received::") + kGestureHandler).c_str(),
                     G_CALLBACK(onGestureNews), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(onTitle), this);
  }

  ~Engine() {
    dropDocumentCheck();
    if (readiedPage_) g_object_unref(readiedPage_);
    dropDecisionsOf(this);
    closeDialog();
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    // The page's web process goes with the view, also when it no longer answers (a page
    // that loops for ever would otherwise keep its process running).
    GtkWidget* window = window_;
    WebKitWebView* view = view_;
    auto destroy = [window, view] {
      webkit_web_view_terminate_web_process(view);
      gtk_widget_destroy(window);
    };
    if (gSignalDepth == 0) {
      destroy();
    } else {
      // The engine is inside one of its own signals: it goes once that has returned.
      RunLoop::main().post(destroy);
    }
  }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  WebKitWebView* view() const { return view_; }
  // Whether going back would show the empty page the view was readied with.
  bool backIsReadiedPage() const {
    return readiedPage_ && webkit_back_forward_list_get_back_item(
                               webkit_web_view_get_back_forward_list(view_)) == readiedPage_;
  }
  const std::string& documentURL() const { return documentURL_; }
  // The page's title: the document's as read when it loaded, until the engine reports one
  // since; the engine's otherwise.
  std::string title() const {
    if (loadedTitle_) return *loadedTitle_;
    const char* title = webkit_web_view_get_title(view_);
    return title ? title : "";
  }

  // A navigation that the delegate allowed already, through onCreate.
  std::string approvedURI;

  // The app starts a load of `url` ("" when it is not known here), which fails as timed
  // out unless it is over within `timeout` seconds (none when 0).
  void prepareLoad(double timeout, const std::string& url = {}) {
    // A load the engine has finished but whose document is still being checked is
    // replaced: it fails as cancelled, as a load in progress does.
    if (documentCheck_) cancelCheckedLoad();
    // A page that does not answer would hold up the new load for ever: its process goes,
    // and the load starts in a fresh one.
    closeDialog();
    if (!answers()) {
      quietTermination_ = true;
      webkit_web_view_terminate_web_process(view_);
    }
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

  // The app stops the load in progress. The engine reports the stop of a load it has
  // begun; one it has not begun yet would never end (the engine would go on saying it
  // loads): that one is over now, and the delegate hears of it as cancelled from the run
  // loop, as it hears of a begun one's stop.
  void stopLoad() {
    if (documentCheck_) return cancelCheckedLoad();
    if (!awaitingStart_ || !webkit_web_view_is_loading(view_)) {
      webkit_web_view_stop_loading(view_);
      return;
    }
    const Error error = failure(kURLErrorDomain, kURLErrorCancelled, "Load request cancelled");
    abandonLoad(error);
    postFailure(error);
  }

  // Tells the delegate of `error` from the run loop.
  void postFailure(const Error& error) {
    RunLoop::main().post(owner_.weakHandle(), [&owner = owner_, error] {
      if (WebViewDelegate* delegate = owner.delegate())
        delegate->didFailLoadWithError(owner, error);
    });
  }

  // The app's load just asked for goes to the engine's `url` (the address as the engine
  // writes it).
  void noteAppLoad(const char* url) {
    if (startOwed_) appLoadURL_ = url ? url : "";
  }

  // Whether the load in progress has not yet reported its end.
  bool loading() const {
    return (awaitingStart_ || !ended_) && (webkit_web_view_is_loading(view_) || documentCheck_);
  }

  // The page is over for good (WebView::endPage): a load in progress fails as cancelled,
  // from the run loop, and the page's process is ended without further news.
  void endPage() {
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

  // Whether the page answers evaluations now: it shows no dialog, is not being ended as
  // stuck, has none unanswered and the engine finds it responsive (a new load does not
  // wait for such a page).
  bool answers() const {
    return takesScripts() && !*unanswered_ && webkit_web_view_get_is_web_process_responsive(view_);
  }
  // Whether a script may run in the page now: it shows no dialog and is not being ended
  // as stuck. A page that does not answer may only be slow: until it is taken for stuck
  // (see kStuckWork), its scripts still run, in order.
  bool takesScripts() const { return !dialog_ && !endingStuck_; }
  // How long an evaluation may wait for the page now: `limit`, and no longer than the
  // page has left before it is taken for stuck however little it ran.
  std::chrono::milliseconds evaluationLimit(std::chrono::milliseconds limit) const {
    if (!slowSince_) return limit;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *slowSince_ + kStuckBound - std::chrono::steady_clock::now());
    return std::clamp(left, std::chrono::milliseconds(1), limit);
  }
  // An evaluation went unanswered within its limit: the page is watched (see
  // kStuckWork), by a timer when the app's loop turns meanwhile, else by each evaluation
  // that follows (a caller evaluating in a row must not wait the limit each time for a
  // page that loops). The delegate may destroy the view meanwhile.
  void evaluationUnanswered() {
    *unanswered_ = true;
    if (!slowSince_) {
      watchSlowPage();
    } else {
      endIfOverdue();
    }
  }
  // An evaluation with a completion went unanswered within its limit: the page is watched
  // by the timer (the app's loop turns meanwhile). Cheap: a page that loops may leave
  // thousands so at once.
  void completionUnanswered() {
    *unanswered_ = true;
    if (!slowSince_) watchSlowPage();
  }
  // Ends the page's process when it is taken for stuck. The delegate hears of it and may
  // destroy the view meanwhile.
  void endIfOverdue() {
    if (slowSince_ && overdue()) endStuck();
  }

  // Set while an evaluation has gone unanswered for longer than its limit, until the page
  // answers one (or its process is replaced).
  const std::shared_ptr<bool>& unanswered() const { return unanswered_; }

  // Marks the start and the end of a script of the app's for the gesture rule (see
  // kGestureScript).
  void markAppScript(bool start) {
    webkit_web_view_evaluate_javascript(view_, start ? kAppScriptMark : kAppScriptEndMark, -1,
                                        kGestureWorld, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  // Whether the page shows a sign of not answering: an evaluation unanswered, or the
  // engine finds its process unresponsive.
  bool showsNoAnswer() const {
    return *unanswered_ || !webkit_web_view_get_is_web_process_responsive(view_);
  }
  // Starts counting the page's time and work without an answer, and probes it: the
  // engine answers a script that does nothing as soon as the page's own script yields.
  void watchSlowPage() {
    slowSince_ = std::chrono::steady_clock::now();
    workBefore_ = webProcessTicks();
    probeAnswered_ = std::make_shared<bool>(false);
    webkit_web_view_evaluate_javascript(
        view_, "0", 1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* answered = static_cast<std::shared_ptr<bool>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                       result, &error);
          if (value) {
            **answered = true;
            g_object_unref(value);
          }
          if (error) g_error_free(error);
          delete answered;
        },
        new std::shared_ptr<bool>(probeAnswered_));
    if (!slowWatch_) {
      slowWatch_ = Timer::scheduled(kSlowCheck, Timer::Repeats::Yes, [this] { checkSlowPage(); });
    }
  }
  void stopWatchingSlowPage() {
    slowSince_.reset();
    workBefore_.clear();
    probeAnswered_.reset();
    slowWatch_.reset();
  }
  // The watch's look at a page that did not answer: it answers again, made progress
  // (its count starts again), or is taken for stuck.
  void checkSlowPage() {
    if (!showsNoAnswer()) return stopWatchingSlowPage();
    // A page waiting on its dialog waits for the user, not for a processor.
    if (dialog_ || (probeAnswered_ && *probeAnswered_)) return watchSlowPage();
    if (!overdue()) return;
    slowWatch_.reset();  // not run again: the delegate may destroy the view
    endStuck();
  }
  // The page has been without an answer long enough, or while its process worked enough,
  // to be taken for stuck.
  bool overdue() const {
    if (!slowSince_) return false;
    if (std::chrono::steady_clock::now() - *slowSince_ >= kStuckBound) return true;
    return busiestWorkSince(workBefore_) >= kStuckWork;
  }
  // The page is taken for stuck: its process is ended, and the delegate hears of it (it
  // may destroy the view meanwhile).
  void endStuck() {
    log("WebView: a page stopped responding: its web process is ended");
    endingStuck_ = true;
    stopWatchingSlowPage();
    webkit_web_view_terminate_web_process(view_);
  }

  // Asks the delegate, with the tap the navigation may be lent (see WebViewGestureRule);
  // false when it denied, or when the view went away meanwhile (the navigation then no
  // longer has anybody to show it).
  static bool ask(WebView& owner, const URLRequest& request, WebViewNavigationType type,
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

  // What the page's web process did that the gesture rule goes by: a person's input
  // reached the page, or a script of the app's is about to run or has ended (see
  // kGestureScript).
  static void onGestureNews(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    const std::string_view news = text ? text : "";
    WebViewGestureRule& rule = static_cast<Engine*>(data)->owner_.gestureRule_;
    if (news == "starts") {
      rule.personInput(WebViewGestureRule::Input::Starts);
    } else if (news == "continues") {
      rule.personInput(WebViewGestureRule::Input::Continues);
    } else if (news == "app") {
      rule.appScript();
    } else if (news == "app-ended") {
      rule.appScriptEnded();
    }
    g_free(text);
  }
  // The tap a navigation may be lent, judged when the engine asks about it (the delegate
  // may be asked later, once the page has moved on).
  WebViewGestureRule::Tap tapOf(WebKitNavigationAction* action) const {
    return owner_.gestureRule_.tapFor(webkit_navigation_action_is_user_gesture(action));
  }

  // Where `action` comes from, as far as the view can tell now, when the decision arrives
  // (it may be answered later, once the page has moved on).
  WebViewNavigationSource sourceOf(WebKitNavigationAction* action) const {
    if (webkit_navigation_action_is_redirect(action) || frameDocuments_) return {};
    return {true, documentURL_};
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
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

  // A command the page sends without navigating (see kWebViewCommandHandler and
  // kCommandWorld): asked as a navigation to its URL, in turn with the page's
  // navigations, from the frame that sent it; when the delegate allows it, the main frame
  // goes there.
  static void onCommand(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Engine*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_object(value)) return;
    URLRequest request(jsStringProperty(value, "url"));
    if (request.url().empty()) return;
    // Sent by the main frame's document, or by a frame's: the main frame's is vouched for
    // as the main frame, a frame's only by its address. A frame that could not be read
    // says nothing.
    WebViewNavigationSource source;
    source.frameURL = jsStringProperty(value, "frame");
    if (!source.frameURL.empty()) {
      source.mainFrame = jsStringProperty(value, "main") == "main";
      source.documentURL = self->documentURL_;
    }
    decideInTurn({self,
                  [self, request = std::move(request), source = std::move(source)] {
                    SignalScope scope;
                    BusyScope busy;
                    WebView& owner = self->owner_;
                    if (!ask(owner, request, WebViewNavigationType::Other, {}, source)) return;
                    RunLoop::main().post(owner.weakHandle(), [&owner, url = request.url()] {
                      if (!owner.engine_) return;
                      owner.engine_->approvedURI = url;
                      webkit_web_view_load_uri(owner.engine_->view_, url.c_str());
                    });
                  },
                  [] {}});
  }

  // window.open and target="_blank": no second window here; when the delegate allows, the
  // page opens in this view.
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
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

  // Tells the delegate that the load in progress is over: each load ends once, as
  // finished (no `failure`) or failed. The delegate may destroy the view meanwhile.
  void endLoad(const Error* failure) {
    if (ended_) return;
    markEnded(failure != nullptr);
    tellEnd(failure);
  }
  void markEnded(bool failed) {
    ended_ = true;
    endedWithFailure_ = failed;
    dropDocumentCheck();
    // The end of a load that the app's next one replaces leaves the next one's time limit
    // and watch.
    if (awaitingStart_) return;
    loadTimer_.reset();
    progressWatch_.reset();
  }
  void tellEnd(const Error* failure) {
    WebView& owner = owner_;
    WebViewDelegate* delegate = owner.delegate();
    if (!delegate) return;
    if (failure)
      delegate->didFailLoadWithError(owner, *failure);
    else
      delegate->webViewDidFinishLoad(owner);
  }

  Error failure(std::string_view domain, long code, std::string description) const {
    Error error{std::string(domain), code, {}};
    error.userInfo["NSLocalizedDescription"] = std::move(description);
    error.userInfo[std::string(kURLErrorFailingURLStringKey)] = address();
    return error;
  }
  // The address of the load in progress: the engine's, or while the engine names none
  // (for a while after a load that the app's next one replaced has failed), the app's.
  std::string address() const {
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri && *uri) return uri;
    return owner_.request() ? owner_.request()->url() : std::string();
  }

  void onLoadTimeout() {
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

  // Starts watching the progress of the load that begins now, when the view bounds its
  // loads so (WebView::setProgressTimeout); a watch of the load before it ends.
  void watchProgress() {
    progressWatch_.reset();
    progressLimit_ = owner_.progressTimeout();
    if (progressLimit_ <= Duration::zero()) return;
    progressBegan_ = Clock::now();
    lastProgress_ = progressBegan_;
    scheduleProgressCheck();
  }
  // The watch looks again when the load would have gone without progress for its limit,
  // or reached its bound in all, whichever comes first. A load the app asked for that the
  // engine has not begun has no page yet to make progress (on a busy machine its web
  // process may take long to start): only its bound holds until it begins, and its watch
  // starts again then.
  TimePoint progressDue() const {
    const TimePoint bound = progressBegan_ + kLoadProgressBoundFactor * progressLimit_;
    return awaitingStart_ ? bound : std::min(lastProgress_ + progressLimit_, bound);
  }
  void scheduleProgressCheck() {
    progressWatch_ = Timer::scheduled(std::max(progressDue() - Clock::now(), Duration::zero()),
                                      Timer::Repeats::No, [this] { checkProgress(); });
  }
  void checkProgress() {
    const TimePoint now = Clock::now();
    if (now < progressDue()) return scheduleProgressCheck();
    progressWatch_.reset();
    log(awaitingStart_ ? "WebView: a page load was not begun within its bound"
        : now - lastProgress_ >= progressLimit_
            ? "WebView: a page load made no progress in its time"
            : "WebView: a page load went on past its bound");
    onLoadTimeout();  // the delegate may destroy the view meanwhile
  }
  void progressed() { lastProgress_ = Clock::now(); }

  // The engine's estimate of the load's progress moves with the bytes that arrive for the
  // page's document and for what it loads (at most a few times a second), and a resource
  // the page begins to load is progress too. (The engine tells nothing of a resource's
  // bytes as such.)
  static void onProgress(WebKitWebView*, GParamSpec*, gpointer data) {
    static_cast<Engine*>(data)->progressed();
  }
  static void onResourceLoadStarted(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*,
                                    gpointer data) {
    static_cast<Engine*>(data)->progressed();
  }

  // Ends the app's load as failed with `error`, without telling the delegate yet.
  void abandonLoad(const Error& error) {
    const std::string& url = error.userInfo.at(std::string(kURLErrorFailingURLStringKey));
    // The stop does not always reach a load that the engine has not begun (its web process
    // may still be starting): the engine may ask for it, or begin it, later.
    if (std::exchange(awaitingStart_, false)) abandoned_ = Abandoned{url, allowedURI_ == url};
    // Ended before it is stopped: the engine's own report of the stop is not passed on.
    // Stopping also has the engine check that the page still answers (onResponsiveness).
    markEnded(true);
    webkit_web_view_stop_loading(view_);
  }

  // Whether the engine's question for `url` (`appsLoad`: it could be a load the app
  // asked for) is the abandoned load's; it is then forgotten.
  bool isAbandoned(const std::string& url, bool appsLoad) {
    if (!appsLoad || !abandoned_ || abandoned_->url != url) return false;
    abandoned_.reset();
    return true;
  }

  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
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

  // Asks the page whether the engine read its document to the end; the load ends once it
  // answers (see kDocumentEndScript).
  void checkDocument() {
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
  void documentChecked(bool cut) {
    SignalScope scope;
    dropDocumentCheck();
    if (!cut) return endLoad(nullptr);
    const Error error = failure(kWebViewErrorDomain, kWebViewErrorDocumentCut,
                                "The page's document was cut short before its end.");
    log("WebView: the engine stopped reading a page before its end: " + address());
    endLoad(&error);  // the delegate may destroy the view meanwhile
  }
  // The answer of a check under way is not waited for any more.
  void dropDocumentCheck() {
    if (auto check = std::exchange(documentCheck_, nullptr)) *check = false;
  }
  // The load whose document is being checked is stopped or replaced: it fails as
  // cancelled, from the run loop.
  void cancelCheckedLoad() {
    const Error error = failure(kURLErrorDomain, kURLErrorCancelled, "Load request cancelled");
    markEnded(true);
    postFailure(error);
  }

  // The engine found the page's web process unresponsive: a script that never yields, or
  // a process that waits for a processor on a busy machine. The page is watched until it
  // answers again or is taken for stuck (see kStuckWork), then ended and reported as a
  // page that failed.
  static void onResponsiveness(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<Engine*>(data);
    if (webkit_web_view_get_is_web_process_responsive(view) || self->slowSince_) return;
    self->watchSlowPage();
  }

  // The page's web process is gone (it crashed, ran out of memory, or was ended for not
  // responding). The delegate hears of it as a failed load, unless the load it ended
  // had failed already; the next load starts a fresh process.
  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                           gpointer data) {
    SignalScope scope;
    auto* self = static_cast<Engine*>(data);
    *self->unanswered_ = false;
    self->owner_.gestureRule_.forgetAppScripts();
    self->stopWatchingSlowPage();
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

  // Script dialogs (alert, confirm, prompt) are shown as the toolkit's alerts, titled
  // with the page's host (or the app's name for a page without one). The page waits for
  // the user's answer; the app does not: evaluations meanwhile return at once. A page
  // that asks before it is left is let go without asking.
  static gboolean onScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                 gpointer data) {
    auto* self = static_cast<Engine*>(data);
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      return TRUE;
    }
    self->closeDialog();  // the page can wait on one dialog at a time
    WebView& owner = self->owner_;
    if (owner.dialogsOnlyWhileVisible_ && !owner.isVisibleOnScreen()) {
      if (!std::exchange(self->dialogRefusedLogged_, true))
        log("WebView: a page's dialog was not shown: its view cannot be seen");
      // Answered as cancelled when the signal returns (the dialog is not kept).
      if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      return TRUE;
    }
    std::string title;
    if (const char* uri = webkit_web_view_get_uri(view)) {
      if (auto url = URL::parse(uri)) title = url->host();
    }
    if (title.empty())
      title = Bundle::main().objectForInfoDictionaryKey("CFBundleName").stringValue();
    const char* message = webkit_script_dialog_get_message(dialog);
    std::shared_ptr<AlertView> alert =
        type == WEBKIT_SCRIPT_DIALOG_ALERT
            ? AlertView::create(title, message ? message : "", &self->dialogAnswer_, "", {"OK"})
            : AlertView::create(title, message ? message : "", &self->dialogAnswer_, "Cancel",
                                {"OK"});
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
      alert->setAlertViewStyle(AlertViewStyle::PlainTextInput);
      const char* text = webkit_script_dialog_prompt_get_default_text(dialog);
      alert->textFieldAtIndex(0)->setText(text ? text : "");
    }
    self->dialog_ = webkit_script_dialog_ref(dialog);
    self->alert_ = alert;
    alert->show();
    return TRUE;
  }

  // The page's dialog gets the answer of the button at `index` (-1: none, as cancelled).
  void answerDialog(int index) {
    WebKitScriptDialog* dialog = std::exchange(dialog_, nullptr);
    std::shared_ptr<AlertView> alert = std::move(alert_);
    if (!dialog) return;
    const bool ok = alert && index >= 0 && index != alert->cancelButtonIndex();
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, ok);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Not set, the page's prompt() gets null, as for Cancel.
        if (ok) webkit_script_dialog_prompt_set_text(dialog, alert->textFieldAtIndex(0)->text().c_str());
        break;
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  }

  // Takes a dialog that is still up off the screen, answered as cancelled.
  void closeDialog() {
    if (!dialog_) return;
    std::shared_ptr<AlertView> alert = alert_;
    answerDialog(-1);
    if (alert) {
      alert->setDelegate(nullptr);
      alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex());
    }
  }

  class DialogAnswer : public AlertViewDelegate {
   public:
    explicit DialogAnswer(Engine& engine) : engine_(engine) {}
    void didDismissWithButtonIndex(AlertView&, int buttonIndex) override {
      engine_.answerDialog(buttonIndex);
    }

   private:
    Engine& engine_;
  };

  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* failingURI,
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

  // The document's title when it loaded (see kTitleScript).
  static void onLoadedTitle(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    static_cast<Engine*>(data)->loadedTitle_ = text ? text : "";
    g_free(text);
  }
  // The engine reports the title: from now on its own is the page's (it follows the
  // page's later changes).
  static void onTitle(WebKitWebView*, GParamSpec*, gpointer data) {
    static_cast<Engine*>(data)->loadedTitle_.reset();
  }

  // The body of the form the page is submitting (see kFormBodyScript).
  static void onFormBody(WebKitUserContentManager*, WebKitJavascriptResult* result,
                         gpointer data) {
    auto* self = static_cast<Engine*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_object(value)) return;
    self->pendingForm_ = PendingForm{jsStringProperty(value, "url"), jsStringProperty(value, "body")};
  }

  struct PendingForm {
    std::string url;
    std::string body;
  };

  WebView& owner_;
  std::string documentURL_;     // the main frame's document (its last committed load)
  std::string startedURL_;      // the address the load in progress started at
  WebKitBackForwardListItem* readiedPage_ = nullptr;  // the empty page a ready view held
  bool frameDocuments_ = false;  // ... holds, or held, a frame document from a URL
  WebKitWebView* view_ = nullptr;  // owned by window_
  GtkWidget* window_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;  // the view's
  std::optional<PendingForm> pendingForm_;
  // The document's title as read when it loaded, until the engine reports the title.
  std::optional<std::string> loadedTitle_;
  bool ended_ = true;              // the load in progress (if any) has reported its end
  bool endedWithFailure_ = false;  // ... and that end was a failure
  bool refusedDownload_ = false;   // the main frame's response was refused as a download
  std::unique_ptr<Timer> loadTimer_;  // the time limit of the app's load
  bool timedLoadStarted_ = false;     // the load under loadTimer_ has started
  // The progress of the load in progress, when the view bounds its loads so: its limit,
  // when it began, when it last made progress, and the watch that ends it.
  Duration progressLimit_{};
  TimePoint progressBegan_{};
  TimePoint lastProgress_{};
  std::unique_ptr<Timer> progressWatch_;
  bool awaitingStart_ = false;        // the app started a load the engine has not begun
  std::string allowedURI_;            // ... the last navigation allowed meanwhile
  // An earlier load of the app's had not been reported begun when the awaited one was
  // asked for (its start may come still); the awaited load's address (known then only),
  // and whether the engine was allowed to go there.
  bool startOwed_ = false;
  std::string appLoadURL_;
  bool appLoadAllowed_ = false;
  // The app's load whose time-out or stop was reported before the engine began it.
  // Nothing of it goes on: the engine's question for it is refused unasked, its start is
  // stopped untold.
  struct Abandoned {
    std::string url;
    bool allowed = false;  // the engine had asked for it, and was allowed, by then
  };
  std::optional<Abandoned> abandoned_;
  // A page that does not answer (see kStuckWork): since when, the web processes' work
  // by then, whether it answered the view's probe since, and the look at it.
  std::optional<std::chrono::steady_clock::time_point> slowSince_;
  std::map<int, long> workBefore_;
  std::shared_ptr<bool> probeAnswered_;
  std::unique_ptr<Timer> slowWatch_;
  bool endingStuck_ = false;  // the page was taken for stuck: its process is being ended
  bool quietTermination_ = false;     // the process is ended to make way for a load
  // Set while the page is asked whether its document was read to its end (see
  // checkDocument); cleared to drop the answer.
  std::shared_ptr<bool> documentCheck_;
  bool dialogRefusedLogged_ = false;  // a dialog of this load was kept off the screen
  std::shared_ptr<bool> unanswered_ = std::make_shared<bool>(false);
  WebKitScriptDialog* dialog_ = nullptr;  // the page's dialog on screen (a reference)
  std::shared_ptr<AlertView> alert_;      // ... shown as this alert
  DialogAnswer dialogAnswer_{*this};
};

namespace {

EngineView newEngineView(WebKitWebContext* context) {
  EngineView made;
  made.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  WebKitSettings* settings = webkit_web_view_get_settings(made.view);
  // Scripts may ask for new windows; the delegate decides (see onCreate).
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // Nothing here draws to a screen: no GPU processes on a virtual display.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  made.window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(made.window), 320, 480);
  gtk_container_add(GTK_CONTAINER(made.window), GTK_WIDGET(made.view));
  gtk_widget_show_all(made.window);

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(made.view);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kFormBodyHandler,
                                                                       kFormBodyWorld);
  webkit_user_content_manager_register_script_message_handler_in_world(
      content, kFrameCommandHandler, kCommandWorld);
  for (const auto& [source, world] : {std::pair{commandStandInScript(), ""},
                                      std::pair{commandRelayScript(), kCommandWorld}}) {
    WebKitUserScript* channel =
        *world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                  world, nullptr, nullptr)
               : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                        nullptr);
    webkit_user_content_manager_add_script(content, channel);
    webkit_user_script_unref(channel);
  }
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kFormBodyScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kFormBodyWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  WebKitUserScript* documentEnd = webkit_user_script_new_for_world(
      kDocumentEndScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kDocumentWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, documentEnd);
  webkit_user_script_unref(documentEnd);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kTitleHandler,
                                                                       kTitleWorld);
  script = webkit_user_script_new_for_world(kTitleScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                            kTitleWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kGestureHandler,
                                                                       kGestureWorld);
  script = webkit_user_script_new_for_world(kGestureScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                            kGestureWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return made;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// WebView

WebView::WebView(Rect frame) : View(frame) {}

WebView::Engine* WebView::startEngine() const {
  if (!engine_ && unavailableReason_.empty()) {
    std::string failure;
    if (WebEngine* engine = WebEngine::shared(&failure)) {
      engine_ = std::make_unique<Engine>(const_cast<WebView&>(*this), engine->takeView());
    } else {
      unavailableReason_ = failure;
    }
  }
  // A load asked for before the start goes to the engine before anything asked after it.
  if (auto load = std::exchange(pendingLoad_, nullptr)) load();
  return engine_.get();
}

bool WebView::startsLater(std::function<void()> load) {
  if (engine_ || WebEngine::ifStarted() || !unavailableReason_.empty()) return false;
  // The engine's start (its library, the toolkit, the engine) takes a good part of a
  // second: the screen that asks for a page goes on meanwhile, and the load follows from
  // the run loop once the engine has started.
  const bool posted = pendingLoad_ != nullptr;
  pendingLoad_ = std::move(load);
  if (!posted) {
    WebEngine::startInTurns([this, view = weakHandle()] {
      if (view.isAlive()) (void)startEngine();
    });
  }
  return true;
}

bool WebView::hasProcessReady() {
  const WebEngine* engine = WebEngine::ifStarted();
  return engine && engine->hasSpareReady();
}

WebView::~WebView() = default;

bool WebView::isAvailable() const {
  return startEngine() != nullptr;
}

void WebView::failUnavailable() {
  Error error{std::string(kWebViewErrorDomain), kWebViewErrorEngineUnavailable, {}};
  error.userInfo["NSLocalizedDescription"] =
      "The web engine is not available: " + unavailableReason_;
  RunLoop::main().post(weakHandle(), [this, error] {
    if (delegate_) delegate_->didFailLoadWithError(*this, error);
  });
}

void WebView::followPage(const char* uri) {
  if (!uri || !*uri) return;
  if (!request_ || request_->url() != uri) request_.emplace(uri);
}

void WebView::loadRequest(const URLRequest& request) {
  request_ = request;
  if (startsLater([this, request] { loadRequest(request); })) return;
  if (!startEngine()) return failUnavailable();
  if (request.httpMethod() != "GET" || !request.httpBody().empty()) {
    log("WebView: the engine loads a request as GET: its method and body are not sent");
  }
  engine_->prepareLoad(request.timeoutInterval(), request.url());
  WebKitURIRequest* uriRequest = webkit_uri_request_new(request.url().c_str());
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uriRequest)) {
    for (const auto& [name, value] : request.allHTTPHeaderFields()) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
  }
  webkit_web_view_load_request(engine_->view(), uriRequest);
  g_object_unref(uriRequest);
  engine_->noteAppLoad(webkit_web_view_get_uri(engine_->view()));
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  request_.emplace(baseURL.empty() ? std::string("about:blank") : baseURL);
  if (startsLater([this, html, baseURL] { loadHTMLString(html, baseURL); })) return;
  if (!startEngine()) return failUnavailable();
  engine_->prepareLoad(0);
  webkit_web_view_load_html(engine_->view(), html.c_str(),
                            baseURL.empty() ? nullptr : baseURL.c_str());
}

void WebView::stopLoading() {
  pendingLoad_ = nullptr;
  if (engine_) engine_->stopLoad();
}

bool OncePerPage::firstTime(const WebView& webView, std::string_view kind) {
  const std::string page = webView.documentURL();
  if (!alive_.isAlive() || view_ != &webView || page_ != page) {
    view_ = &webView;
    alive_ = webView.weakHandle();
    page_ = page;
    kinds_.clear();
  }
  // The kinds are the caller's own words; a page cannot make more of them.
  constexpr std::size_t kMostKinds = 16;
  if (kinds_.size() >= kMostKinds ||
      std::find(kinds_.begin(), kinds_.end(), kind) != kinds_.end())
    return false;
  kinds_.emplace_back(kind);
  return true;
}

void WebView::endPage() {
  pendingLoad_ = nullptr;
  if (engine_) engine_->endPage();
}

bool WebView::isVisibleOnScreen() const {
  for (const View* view = this; view; view = view->superview()) {
    if (view->isHidden() || view->alpha() < 0.01f) return false;
  }
  return true;
}

void WebView::reload() {
  if (!startEngine()) return failUnavailable();
  engine_->prepareLoad(0);
  webkit_web_view_reload(engine_->view());
}

void WebView::goBack() {
  if (!engine_ || !canGoBack()) return;
  engine_->prepareLoad(0);
  webkit_web_view_go_back(engine_->view());
}

void WebView::goForward() {
  if (!engine_ || !canGoForward()) return;
  engine_->prepareLoad(0);
  webkit_web_view_go_forward(engine_->view());
}

bool WebView::canGoBack() const {
  return engine_ && webkit_web_view_can_go_back(engine_->view()) &&
         !engine_->backIsReadiedPage();
}

bool WebView::canGoForward() const {
  return engine_ && webkit_web_view_can_go_forward(engine_->view());
}

bool WebView::isLoading() const {
  return pendingLoad_ || (engine_ && engine_->loading());
}

std::string WebView::documentURL() const {
  return engine_ ? engine_->documentURL() : std::string();
}

std::string WebView::title() const {
  return engine_ ? engine_->title() : std::string();
}

bool WebView::clickAtPoint(Point point) {
  if (!engine_) return false;
  GtkWidget* widget = GTK_WIDGET(engine_->view());
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!window || !pointer) return false;
  // What a person's mouse gives: a move to the point, a press and a release of the
  // first button, in the widget's coordinates (which are the view's points).
  for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->any.window = GDK_WINDOW(g_object_ref(window));
    event->any.send_event = TRUE;
    if (type == GDK_MOTION_NOTIFY) {
      event->motion.time = GDK_CURRENT_TIME;
      event->motion.x = event->motion.x_root = point.x;
      event->motion.y = event->motion.y_root = point.y;
    } else {
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = event->button.x_root = point.x;
      event->button.y = event->button.y_root = point.y;
      event->button.button = GDK_BUTTON_PRIMARY;
      if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
    }
    gdk_event_set_device(event, pointer);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
  return true;
}

std::string WebView::userAgent() const {
  const char* agent = startEngine() ? webkit_settings_get_user_agent(
                                          webkit_web_view_get_settings(engine_->view()))
                                    : nullptr;
  return agent ? agent : "";
}

namespace {

// The page's answer to an evaluation as text (whole, NULs included): "" for undefined,
// null and a script that threw; none when the page gave no answer (its process ended, or
// the engine gave the evaluation up).
std::optional<std::string> evaluationResult(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::optional<std::string> text;
  if (value) {
    text.emplace();
    if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
      // As bytes: the text may hold NULs, which a C string would cut at.
      if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (data) text->assign(data, size);
        g_bytes_unref(bytes);
      }
    }
    g_object_unref(value);
  }
  if (error) {
    if (error->domain == WEBKIT_JAVASCRIPT_ERROR) text.emplace();  // the page answered so
    g_error_free(error);
  }
  return text;
}

// One evaluation's result; shared with the engine's callback, which may come after the
// caller gave up waiting.
struct Evaluation {
  bool done = false;
  std::string result;
  std::shared_ptr<bool> unanswered;  // the engine's flag: cleared by any answer
};

void evaluationFinished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Evaluation>> holder(
      static_cast<std::shared_ptr<Evaluation>*>(data));
  (*holder)->result = evaluationResult(source, result).value_or("");
  (*holder)->done = true;
  *(*holder)->unanswered = false;  // the page answers (again)
}

// An evaluation with a completion: shared by the engine's callback and the time limit,
// whichever comes first delivers.
struct PendingEvaluation {
  PendingEvaluation() = default;
  PendingEvaluation(const PendingEvaluation&) = delete;
  PendingEvaluation& operator=(const PendingEvaluation&) = delete;
  ~PendingEvaluation() { stopLimit(); }

  void stopLimit() {
    if (!limit) return;
    g_source_destroy(limit);
    g_source_unref(std::exchange(limit, nullptr));
  }
  // Hands `result` to the completion from the run loop, unless delivered already; the
  // task goes with the view.
  void deliver(std::optional<std::string> result) {
    if (std::exchange(delivered, true)) return;
    stopLimit();
    RunLoop::main().post(view, [completion = std::move(completion),
                                result = std::move(result)]() mutable {
      completion(std::move(result));
    });
  }

  WebView* owner = nullptr;
  WeakHandle view;  // the owner's
  WebView::JavaScriptCompletion completion;
  std::shared_ptr<bool> unanswered;  // the engine's flag: cleared by any answer
  GSource* limit = nullptr;          // a reference, while it may still fire
  bool delivered = false;
  bool answered = false;  // the engine's callback came
};

}  // namespace

void WebView::evaluateJavaScript(const std::string& script) {
  if (!startEngine() || !engine_->takesScripts()) return;
  engine_->markAppScript(true);
  webkit_web_view_evaluate_javascript(engine_->view(), script.data(), gssize(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  engine_->markAppScript(false);
}

void WebView::evaluateJavaScript(const std::string& script, JavaScriptCompletion completion) {
  auto pending = std::make_shared<PendingEvaluation>();
  pending->owner = this;
  pending->view = weakHandle();
  pending->completion = std::move(completion);
  if (!startEngine() || !engine_->takesScripts()) return pending->deliver(std::nullopt);
  pending->unanswered = engine_->unanswered();
  // Real time, as the engine's own: a page's answer does not follow a test's clock.
  const auto limit = engine_->evaluationLimit(kJavaScriptCompletionTimeout);
  pending->limit = g_timeout_source_new(guint(limit.count()));
  g_source_set_callback(
      pending->limit,
      [](gpointer data) -> gboolean {
        std::shared_ptr<PendingEvaluation> pending =
            static_cast<std::weak_ptr<PendingEvaluation>*>(data)->lock();
        if (!pending) return G_SOURCE_REMOVE;
        // The source is not destroyed from inside its own callback.
        g_source_unref(std::exchange(pending->limit, nullptr));
        pending->deliver(std::nullopt);
        RunLoop::main().post(pending->view, [pending] {
          WebView* owner = pending->owner;
          if (!owner->engine_ || pending->answered) return;
          // Once for each time the page stops answering: a page that loops may be asked
          // many times meanwhile.
          if (!*pending->unanswered)
            log("WebView: a script did not finish in time; its result is lost");
          owner->engine_->completionUnanswered();
        });
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<PendingEvaluation>(pending),
      [](gpointer data) { delete static_cast<std::weak_ptr<PendingEvaluation>*>(data); });
  g_source_attach(pending->limit, g_main_context_default());
  engine_->markAppScript(true);
  webkit_web_view_evaluate_javascript(
      engine_->view(), script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<PendingEvaluation>> pending(
            static_cast<std::shared_ptr<PendingEvaluation>*>(data));
        std::optional<std::string> text = evaluationResult(source, result);
        (*pending)->answered = true;
        if (text) *(*pending)->unanswered = false;  // the page answers (again)
        (*pending)->deliver(std::move(text));
      },
      new std::shared_ptr<PendingEvaluation>(pending));
  engine_->markAppScript(false);
}

std::string WebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
  if (!startEngine()) return {};
  WeakHandle alive = weakHandle();
  // A page known to be stuck is not waited for again. One that has left an evaluation
  // unanswered may only be slow: it is waited for while its time to answer lasts.
  engine_->endIfOverdue();
  if (!alive.isAlive() || !engine_->takesScripts()) return {};
  const std::chrono::milliseconds limit = engine_->evaluationLimit(kJavaScriptTimeout);
  BusyScope busy;
  // Kept alive through the wait: the delegate may destroy this view meanwhile.
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(engine_->view()));
  auto evaluation = std::make_shared<Evaluation>();
  evaluation->unanswered = engine_->unanswered();
  engine_->markAppScript(true);
  webkit_web_view_evaluate_javascript(view, script.data(), gssize(script.size()), nullptr, nullptr,
                                      nullptr, evaluationFinished,
                                      new std::shared_ptr<Evaluation>(evaluation));
  engine_->markAppScript(false);
  bool timedOut = false;
  GSource* timer = g_timeout_source_new(guint(limit.count()));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut, nullptr);
  g_source_attach(timer, g_main_context_default());
  // The wait also ends when the view goes or its page can no longer take scripts (its
  // process was ended, or it shows a dialog).
  while (!evaluation->done && !timedOut && alive.isAlive() && engine_->takesScripts())
    g_main_context_iteration(nullptr, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(view);
  if (!evaluation->done && timedOut) {
    log("WebView: a script did not finish in time; its result is lost");
    if (alive.isAlive()) engine_->evaluationUnanswered();
  }
  return evaluation->done ? evaluation->result : std::string();
}

}  // namespace platform
