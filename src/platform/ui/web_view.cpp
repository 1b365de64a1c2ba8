// The web view on WebKitGTK: one ephemeral web context per process, each view in an
// offscreen toplevel (a view without one counts as hidden and gets its timers
// throttled), the GLib main context driven from the main run loop.
//
// This file holds the public face of the web view, the engine's start and the engine
// side's life and dialogs; loading, evaluations and the message channel have files of
// their own (see web_view_engine.h).
#include "platform/ui/web_view.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/thread.h"
#include "platform/net/url.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/glib_event_source.h"
#include "platform/ui/text_field.h"
#include "platform/ui/web_view_decisions.h"
#include "platform/ui/web_view_engine.h"
#include "platform/ui/web_view_process_watch.h"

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
    readySpareSoon();
    return taken;
  }

  bool hasSpareReady() const { return spare_.view && spareReady_; }

  // The app is ending: the view kept ready goes, its process with it, and none follows.
  void end() {
    ending_ = true;
    if (!spare_.view) return;
    g_signal_handlers_disconnect_by_data(spare_.view, this);
    EngineView spare = std::exchange(spare_, EngineView{});
    spareReady_ = false;
    webkit_web_view_terminate_web_process(spare.view);
    gtk_widget_destroy(spare.window);
  }

  // Readies a view for the next WebView, from the run loop, unless one is on its way.
  void readySpareSoon() {
    if (ending_ || spare_.view || std::exchange(sparePosted_, true)) return;
    RunLoop::main().post([this] { readySpare(); });
  }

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
    if (ending_ || spare_.view) return;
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
  // gives the right up first thing (Thread::dropRealTimePriorityRight); a program that did
  // not gives it up here, for this thread and the engine's processes it starts, before
  // the engine makes a thread.
  static WebEngine* start(std::string& reason) {
    if (!startToolkit(&reason)) return nullptr;
    Thread::dropRealTimePriorityRight();
    started_ = new WebEngine();
    return started_;
  }

  WebEngine() : context_(webkit_web_context_new_ephemeral()), source_(g_main_context_default()) {
    registration_ = RunLoop::main().addEventSource(source_);
    // Each web process tells the views which process runs their pages (see
    // web_process_extension.c); without the module they are judged as one.
    if (struct stat folder; ::stat(TESSIVANE_WEB_PROCESS_EXTENSION_DIR, &folder) == 0) {
      webkit_web_context_set_web_extensions_directory(context_,
                                                      TESSIVANE_WEB_PROCESS_EXTENSION_DIR);
    } else {
      log("WebView: the web process module is missing: pages are judged by the busiest "
          "web process");
    }
    // Nothing a page offers is saved: the view refuses responses it would download (see
    // onDecidePolicy), and a download that starts any other way is cancelled before it
    // has a file.
    g_signal_connect(context_, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
  }

  static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    log(std::string("WebView: refused a download of ") + (uri ? logExcerpt(uri) : "a page"));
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
  bool ending_ = false;       // the app is ending: no spare is readied any more
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The engine side of one view: its life, and its page's dialogs

WebView::Engine::Engine(WebView& owner, EngineView made)
    : owner_(owner), view_(made.view), window_(made.window) {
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
  connectChannel();
  g_signal_connect(view_, "notify::title", G_CALLBACK(onTitle), this);
  busyWatch_ = g_timeout_source_new(
      guint(std::chrono::duration_cast<std::chrono::milliseconds>(kBusyCheck).count()));
  g_source_set_callback(busyWatch_, onBusyCheck, this, nullptr);
  g_source_attach(busyWatch_, g_main_context_default());
}

WebView::Engine::~Engine() {
  g_source_destroy(busyWatch_);
  g_source_unref(busyWatch_);
  stopBusyProbe();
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

bool WebView::Engine::backIsReadiedPage() const {
  return readiedPage_ && webkit_back_forward_list_get_back_item(
                             webkit_web_view_get_back_forward_list(view_)) == readiedPage_;
}

std::string WebView::Engine::title() const {
  if (loadedTitle_) return *loadedTitle_;
  const char* title = webkit_web_view_get_title(view_);
  return title ? title : "";
}

gboolean WebView::Engine::onScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog,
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

void WebView::Engine::answerDialog(int index) {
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

void WebView::Engine::closeDialog() {
  if (!dialog_) return;
  std::shared_ptr<AlertView> alert = alert_;
  answerDialog(-1);
  if (alert) {
    alert->setDelegate(nullptr);
    alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex());
  }
}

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

void WebView::startEngineAhead() {
  WebEngine::startInTurns([] {
    if (WebEngine* engine = WebEngine::ifStarted()) engine->readySpareSoon();
  });
}

void WebView::endEngine() {
  WebEngine* engine = WebEngine::ifStarted();
  if (!engine) return;
  engine->end();
  // The pages of views that outlive the app end with it, at once: a web process left to
  // notice the app's end by itself may still be drawing when the display goes.
  for (const auto& [process, ticks] : webview::webProcessTicks()) {
    if (::kill(process, SIGKILL) == 0) (void)::waitpid(process, nullptr, 0);
  }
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

}  // namespace platform
