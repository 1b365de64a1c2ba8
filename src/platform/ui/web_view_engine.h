// The engine side of the web view, shared by the web view's sources: the engine side of
// one view (WebView::Engine) with its members, the engine view it is made with, and what
// more than one of those sources uses. Internal to the web view: no client includes it.
// Each source is the engine side's part of one concern: web_view.cpp (the public face,
// the engine's start, the engine side's life and its dialogs), web_view_loading.cpp,
// web_view_evaluation.cpp and web_view_channel.cpp.
//
// It brings the engine's headers and the macros that call the engine through its loaded
// library (web_engine_library.h): a source that includes it is compiled on its own
// (TESSIVANE_ALONE in CMakeLists.txt).
//
// Thread safety: main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/base/run_loop.h"
#include "platform/net/url_request.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/web_engine_library.h"
#include "platform/ui/web_view.h"

namespace platform::webview {

// The engine's side of a view: an engine view in an offscreen toplevel (a view without one
// counts as hidden and gets its timers throttled). The toplevel owns the view.
struct EngineView {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// A new engine view, with the message channel's scripts and handlers (web_view_channel.cpp).
EngineView newEngineView(WebKitWebContext* context);

// Signal handlers of web views running now, across all views: a view destroyed inside
// one leaves its engine objects to the run loop's next turn.
inline int gSignalDepth = 0;

struct SignalScope {
  SignalScope() { ++gSignalDepth; }
  ~SignalScope() { --gSignalDepth; }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
};

// Whether the engine read the main frame's document to its end: a document it stopped
// reading (its script navigated while it was parsed, and that navigation was refused)
// still ends its parsing and finishes its load, but never gets its window's load event. A
// script of ours, in a world of its own (the page's scripts cannot see or change it),
// notes that event, and a view that fails cut documents asks it once the engine has
// finished the load. A document the script did not run in answers nothing, and is taken
// as whole.
inline constexpr const char* kDocumentWorld = "tessivane-document";
inline constexpr const char* kDocumentEndScript = R"js(
var tessivaneDocumentRead = false;
window.addEventListener('load', function () { tessivaneDocumentRead = true; });
)js";
inline constexpr const char* kDocumentReadQuery =
    "typeof tessivaneDocumentRead === 'boolean' ? String(tessivaneDocumentRead) : ''";

}  // namespace platform::webview

namespace platform {

// ---------------------------------------------------------------------------------------
// The engine side of one view

class WebView::Engine {
 public:
  Engine(WebView& owner, webview::EngineView made);

  ~Engine();

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  WebKitWebView* view() const { return view_; }
  // Whether going back would show the empty page the view was readied with.
  bool backIsReadiedPage() const;
  const std::string& documentURL() const { return documentURL_; }
  // The page's title: the document's as read when it loaded, until the engine reports one
  // since; the engine's otherwise.
  std::string title() const;

  // A navigation that the delegate allowed already, through onCreate.
  std::string approvedURI;

  // The app starts a load of `url` ("" when it is not known here), which fails as timed
  // out unless it is over within `timeout` seconds (none when 0).
  void prepareLoad(double timeout, const std::string& url = {});

  // The app stops the load in progress. The engine reports the stop of a load it has
  // begun; one it has not begun yet would never end (the engine would go on saying it
  // loads): that one is over now, and the delegate hears of it as cancelled from the run
  // loop, as it hears of a begun one's stop.
  void stopLoad();

  // Tells the delegate of `error` from the run loop.
  void postFailure(const Error& error);

  // The app's load just asked for goes to the engine's `url` (the address as the engine
  // writes it).
  void noteAppLoad(const char* url);

  // Whether the load in progress has not yet reported its end.
  bool loading() const;

  // The page is over for good (WebView::endPage): a load in progress fails as cancelled,
  // from the run loop, and the page's process is ended without further news.
  void endPage();

  // Whether the page answers evaluations now: it shows no dialog, is not being ended as
  // stuck, has none unanswered and the engine finds it responsive (a new load does not
  // wait for such a page).
  bool answers() const;
  // Whether a script may run in the page now: it shows no dialog and is not being ended
  // as stuck. A page that does not answer may only be slow: until it is taken for stuck
  // (see kStuckWork), its scripts still run, in order.
  bool takesScripts() const { return !dialog_ && !endingStuck_; }
  // How long an evaluation may wait for the page now: `limit`, and no longer than the
  // page has left before it is taken for stuck however little it ran.
  std::chrono::milliseconds evaluationLimit(std::chrono::milliseconds limit) const;
  // An evaluation went unanswered within its limit: the page is watched (see
  // kStuckWork), by a timer when the app's loop turns meanwhile, else by each evaluation
  // that follows (a caller evaluating in a row must not wait the limit each time for a
  // page that loops). The delegate may destroy the view meanwhile.
  void evaluationUnanswered();
  // An evaluation with a completion went unanswered within its limit: the page is watched
  // by the timer (the app's loop turns meanwhile). Cheap: a page that loops may leave
  // thousands so at once.
  void completionUnanswered();
  // Ends the page's process when it is taken for stuck. The delegate hears of it and may
  // destroy the view meanwhile.
  void endIfOverdue();

  // Set while an evaluation has gone unanswered for longer than its limit, until the page
  // answers one (or its process is replaced).
  const std::shared_ptr<bool>& unanswered() const { return unanswered_; }

  // Marks the start and the end of a script of the app's for the gesture rule (see
  // kGestureScript).
  void markAppScript(bool start);

 private:
  // Whether the page shows a sign of not answering: an evaluation unanswered, or the
  // engine finds its process unresponsive.
  bool showsNoAnswer() const;
  // Starts counting the page's time and work without an answer, and probes it: the
  // engine answers a script that does nothing as soon as the page's own script yields.
  void watchSlowPage();
  void stopWatchingSlowPage();
  // The watch's look at a page that did not answer: it answers again, made progress
  // (its count starts again), or is taken for stuck.
  void checkSlowPage();
  // The page has been without an answer long enough, or while its process worked enough,
  // to be taken for stuck.
  bool overdue() const;
  // The page is taken for stuck: its process is ended, and the delegate hears of it (it
  // may destroy the view meanwhile).
  void endStuck();
  // The web process that runs the page, as it told the view; 0 when not known.
  int ownProcess() const;
  // The look, every kBusyCheck, at the work of the page's process while the app asks the
  // page nothing (see kBusyChecks); a page busy long enough is probed.
  static gboolean onBusyCheck(gpointer data);
  void checkBusy();
  void probeBusyPage();
  void stopBusyProbe();

  // Asks the delegate, with the tap the navigation may be lent (see WebViewGestureRule);
  // false when it denied, or when the view went away meanwhile (the navigation then no
  // longer has anybody to show it).
  static bool ask(WebView& owner, const URLRequest& request, WebViewNavigationType type,
                  WebViewGestureRule::Tap tap, const WebViewNavigationSource& source);

  // Connects the message channel's handlers (see newEngineView) to this view's engine
  // side.
  void connectChannel();

  // What the page's web process did that the gesture rule goes by: a person's input
  // reached the page, or a script of the app's is about to run or has ended (see
  // kGestureScript).
  static void onGestureNews(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer data);
  // The tap a navigation may be lent, judged when the engine asks about it (the delegate
  // may be asked later, once the page has moved on).
  WebViewGestureRule::Tap tapOf(WebKitNavigationAction* action) const;

  // Where `action` comes from, as far as the view can tell now, when the decision arrives
  // (it may be answered later, once the page has moved on).
  WebViewNavigationSource sourceOf(WebKitNavigationAction* action) const;

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data);

  // A command the page sends without navigating (see kWebViewCommandHandler and
  // kCommandWorld): asked as a navigation to its URL, in turn with the page's
  // navigations, from the frame that sent it; when the delegate allows it, the main frame
  // goes there.
  static void onCommand(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);

  // window.open and target="_blank": no second window here; when the delegate allows, the
  // page opens in this view.
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data);

  // Tells the delegate that the load in progress is over: each load ends once, as
  // finished (no `failure`) or failed. The delegate may destroy the view meanwhile.
  void endLoad(const Error* failure);
  void markEnded(bool failed);
  void tellEnd(const Error* failure);

  Error failure(std::string_view domain, long code, std::string description) const;
  // The address of the load in progress: the engine's, or while the engine names none
  // (for a while after a load that the app's next one replaced has failed), the app's.
  std::string address() const;

  void onLoadTimeout();

  // Starts watching the progress of the load that begins now, when the view bounds its
  // loads so (WebView::setProgressTimeout); a watch of the load before it ends.
  void watchProgress();
  // The watch looks again when the load would have gone without progress for its limit,
  // or reached its bound in all, whichever comes first. A load the app asked for that the
  // engine has not begun has no page yet to make progress (on a busy machine its web
  // process may take long to start): only its bound holds until it begins, and its watch
  // starts again then.
  TimePoint progressDue() const;
  void scheduleProgressCheck();
  void checkProgress();
  void progressed() { lastProgress_ = Clock::now(); }

  // The engine's estimate of the load's progress moves with the bytes that arrive for the
  // page's document and for what it loads (at most a few times a second), and a resource
  // the page begins to load is progress too. (The engine tells nothing of a resource's
  // bytes as such.)
  static void onProgress(WebKitWebView*, GParamSpec*, gpointer data);
  static void onResourceLoadStarted(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*,
                                    gpointer data);

  // Ends the app's load as failed with `error`, without telling the delegate yet.
  void abandonLoad(const Error& error);

  // Whether the engine's question for `url` (`appsLoad`: it could be a load the app
  // asked for) is the abandoned load's; it is then forgotten.
  bool isAbandoned(const std::string& url, bool appsLoad);

  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);

  // Asks the page whether the engine read its document to the end; the load ends once it
  // answers (see kDocumentEndScript).
  void checkDocument();
  void documentChecked(bool cut);
  // The answer of a check under way is not waited for any more.
  void dropDocumentCheck();
  // The load whose document is being checked is stopped or replaced: it fails as
  // cancelled, from the run loop.
  void cancelCheckedLoad();

  // The engine found the page's web process unresponsive: a script that never yields, or
  // a process that waits for a processor on a busy machine. The page is watched until it
  // answers again or is taken for stuck (see kStuckWork), then ended and reported as a
  // page that failed.
  static void onResponsiveness(WebKitWebView* view, GParamSpec*, gpointer data);

  // The page's web process is gone (it crashed, ran out of memory, or was ended for not
  // responding). The delegate hears of it as a failed load, unless the load it ended
  // had failed already; the next load starts a fresh process.
  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);

  // Script dialogs (alert, confirm, prompt) are shown as the toolkit's alerts, titled
  // with the page's host (or the app's name for a page without one). The page waits for
  // the user's answer; the app does not: evaluations meanwhile return at once. A page
  // that asks before it is left is let go without asking.
  static gboolean onScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data);

  // The page's dialog gets the answer of the button at `index` (-1: none, as cancelled).
  void answerDialog(int index);

  // Takes a dialog that is still up off the screen, answered as cancelled.
  void closeDialog();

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
                               GError* gerror, gpointer data);

  // The document's title when it loaded (see kTitleScript).
  static void onLoadedTitle(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer data);
  // The engine reports the title: from now on its own is the page's (it follows the
  // page's later changes).
  static void onTitle(WebKitWebView*, GParamSpec*, gpointer data);

  // The body of the form the page is submitting (see kFormBodyScript).
  static void onFormBody(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);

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
  // The look at a page's work while nothing is asked of it (see checkBusy): in real time,
  // as the page's work is. The process and its work at the last look, the looks in a row
  // that found it busy, and the time limit of a probe under way with its answer.
  GSource* busyWatch_ = nullptr;
  int busyProcess_ = 0;
  std::optional<std::chrono::nanoseconds> busyRunnable_;
  std::chrono::steady_clock::time_point busyLook_{};
  int busyLooks_ = 0;
  GSource* busyProbeLimit_ = nullptr;
  std::shared_ptr<bool> busyProbeAnswered_;
  bool endingStuck_ = false;  // the page was taken for stuck: its process is being ended
  bool quietTermination_ = false;     // the process is ended to make way for a load
  bool processEnded_ = false;         // the page's process ended; no load has begun since
  // Set while the page is asked whether its document was read to its end (see
  // checkDocument); cleared to drop the answer.
  std::shared_ptr<bool> documentCheck_;
  bool dialogRefusedLogged_ = false;  // a dialog of this load was kept off the screen
  std::shared_ptr<bool> unanswered_ = std::make_shared<bool>(false);
  WebKitScriptDialog* dialog_ = nullptr;  // the page's dialog on screen (a reference)
  std::shared_ptr<AlertView> alert_;      // ... shown as this alert
  DialogAnswer dialogAnswer_{*this};
};

}  // namespace platform
