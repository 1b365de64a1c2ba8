// platform::WebView: a view that shows a web page in a real browser engine, whose
// scripts run and call the app back by navigating to URLs that the delegate answers.
//
// A view starts nothing until it needs a page (its first load or evaluation, or
// isAvailable()): a view that is made but never shows a page costs no engine. The engine
// starts with the first view that needs it: loading its library and opening the display
// block for a fraction of a second, so a load asked for before then has the engine start
// on the run loop's next turn (the screen that asks for it appears first; the load
// follows). It is driven from the main run loop, so timers and connections keep running
// while pages load. Each view's pages run in a web process of their own; starting one
// takes far longer than a page takes to load in it, so once a view has started, the
// engine starts the next view's process in the background (one idle process is kept
// ready), and a view that starts after that shows its first page without waiting for a
// process. The engine needs a display: without one it cannot start; the view is then dead
// (isAvailable() false, the reason logged) and every load reports
// kWebViewErrorEngineUnavailable through didFailLoadWithError, on the run loop.
//
// Loads: loadRequest(), loadHTMLString(), reload(), goBack() and goForward() start
// asynchronously. The delegate is asked before every navigation of the page and its
// frames (also one the page's script starts, and window.open or target="_blank", which
// load in this view when allowed); a denied navigation changes nothing: the page stays,
// with its URL. Each load then reports webViewDidStartLoad and exactly one of
// webViewDidFinishLoad or didFailLoadWithError (stopLoading() fails it with
// kURLErrorCancelled, as does a load that another replaces). A load stopped before the
// engine has begun it is over at once: it fails so from the run loop, without a start,
// and nothing of it loads later.
//
// Hostile pages: nothing a page offers is saved (a response the engine would download
// fails the load with kWebViewErrorCannotShowMIMEType); a loadRequest() load that is not
// over within the request's timeoutInterval fails with kURLErrorTimedOut, and is over
// then (also one the engine had not begun yet: nothing of it loads or is reported later);
// a page that is stuck has its web process ended. A page that stops answering (the engine
// finds it unresponsive, or it leaves an evaluation unanswered) may only be slow on a busy
// machine: it is taken for stuck once one of the app's web processes that ran when it
// stopped answering has worked two seconds of processor time past its start-up (a
// process's first three seconds of work are its start's and its first page's) without an
// answer from the page (a script that never yields keeps one busy), or after thirty
// seconds without one however little they ran; any answer meanwhile (to an
// evaluation, to the engine's check or to the view's own probe) counts as progress and
// starts its count again. When the page's web process ends
// (ended so, crashed, out of memory) the delegate hears didFailLoadWithError with
// kWebViewErrorWebProcessTerminated, unless the load it ended had failed already (a load
// the app asked for that the engine had not begun yet is the one it ended); the next
// load starts a fresh process. Destroying the view ends its web process.
//
// A view may also bound its loads by their progress (setProgressTimeout): a real page on a
// busy machine may take long to load while it keeps making progress, so what ends a load
// is a time without any, or a far longer time in all (a body that trickles for ever).
//
// Script dialogs: alert(), confirm() and prompt() show as AlertViews (title: the page's
// host, or the app's name for a page without one; OK, with Cancel for confirm and prompt;
// prompt with a text field holding the page's default text). The page waits for the
// answer; the app never does: while a dialog is up, evaluations return "" at once. A new
// load, or the view's end, takes the dialog away as cancelled. A page asking before it is
// left ("beforeunload") is let go without asking. A view may keep its page's dialogs off
// the screen while it cannot be seen (setDialogsOnlyWhileVisible).
//
// Evaluations: evaluateJavaScript() runs a script without waiting for it, or hands its
// result to a completion from the run loop later; stringByEvaluatingJavaScriptFromString()
// runs one and waits for its result, for callers that must return it at once. That wait
// (bounded by kJavaScriptTimeout, short enough that no page holds the app's loop a
// quarter of a second; none at all while the page is being ended as stuck) is bounded so
// for each turn of the app's loop, not for each evaluation: once the evaluations of one
// turn, of whatever views, have waited that long in all, the turn's later ones still run
// their scripts, in order, but return "" at once. The wait turns the
// engine's event loop, not the app's: timers and posted tasks do not run meanwhile, but
// the engine's own events do, so load callbacks of this and other web views can arrive
// inside the call. A page that leaves an evaluation unanswered may
// only be slow: later scripts still run in it, in order, and are waited for, until it is
// taken for stuck as above (its process is then ended, by the evaluation that finds it so
// if the app's loop has not turned meanwhile).
// Commands without a navigation: a page may send a URL through
// window.webkit.messageHandlers[kWebViewCommandHandler].postMessage(url) instead of
// navigating to it. The delegate is asked about it as about a navigation to that URL
// (type Other, no gesture), in turn with the page's navigations, and told which frame sent
// it (the main frame, or a frame's address: the page's scripts cannot pass one frame off
// as another of another origin); when it allows it the main frame goes there. A command
// longer than kWebViewMaxCommandBytes makes postMessage throw a RangeError in the page and
// never reaches the app, as does one that is not well-formed text (half of a surrogate
// pair), with a URIError (kWebViewIllFormedCommandMessage). The engine stops loading a document whose script
// navigates while the document is still being parsed once that navigation is refused (the
// rest of the document is lost, and its load event never comes); a command sent this way
// leaves the document whole. Such a load still finishes, with the part read so far, unless
// the view fails it (setFailsCutDocuments). The page-side scripts of this app send their commands so.
// Each decision tells the delegate where the navigation comes from (see
// WebViewNavigationSource), and whether a person's tap stands behind it: one tap, one way
// out, as WebViewGestureRule says (navigationIsUserGesture, takeUserGesture). Navigation decisions never nest: one that arrives while a script is evaluated or while
// a delegate decides another navigation waits, and the delegate is asked from the run
// loop once both are over, in the order the decisions arrived: a turn of the run loop
// answers at most those that waited when it began, and for a few tens of milliseconds,
// so that a page that keeps sending commands does not hold up the app's timers and other
// work. Beyond 20,000 waiting decisions a page's further navigations and commands are
// refused unasked (logged once).
//
// Ownership: the delegate is not owned: whoever sets it clears it before it dies.
// Destroying the view during one of its own delegate callbacks is safe.
// Thread safety: main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/run_loop.h"
#include "platform/net/url_request.h"
#include "platform/ui/view.h"
#include "platform/ui/web_view_gesture.h"

namespace platform {

class WebView;

enum class WebViewNavigationType {
  LinkClicked = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = 5
};

// Where a navigation comes from, as far as the view can tell. The engine does not say
// which frame starts a navigation, so the view vouches for the main frame only while the
// page's document holds no frame document loaded from a URL (frames whose content the
// page writes itself, about:blank and srcdoc, are the page's own); a navigation the page
// starts once such a frame has come, or one a server's redirect starts, is not known to
// be the main frame's. A command sent through the command channel is known by the frame
// that sends it, whatever frames the page holds.
struct WebViewNavigationSource {
  WebViewNavigationSource() = default;
  WebViewNavigationSource(bool mainFrame, std::string documentURL, std::string frameURL = {})
      : mainFrame(mainFrame), documentURL(std::move(documentURL)), frameURL(std::move(frameURL)) {}

  // The main frame's document started the navigation (or the app did, through a load).
  bool mainFrame = false;
  // The URL of the main frame's document: the one that started it, or for a command a
  // frame sent, the one holding that frame; "" when not known, and for the app's own loads
  // before a first page.
  std::string documentURL;
  // For a command sent through the command channel: the address of the document of the
  // frame that sent it (a frame whose document its holder wrote, about:blank or srcdoc,
  // speaks as that holder); "" for navigations, and when the frame could not be told.
  std::string frameURL;
};

// Data detector bits: recorded for the callers that set them; nothing is detected.
enum DataDetectorTypes : unsigned {
  kDataDetectorTypeNone = 0,
  kDataDetectorTypePhoneNumber = 1,
  kDataDetectorTypeLink = 2,
  kDataDetectorTypeAll = ~0u,
};

inline constexpr std::string_view kWebViewErrorDomain = "WebKitErrorDomain";
inline constexpr long kWebViewErrorEngineUnavailable = 1;
// The engine's refusals, numbered as the platform numbers them.
inline constexpr long kWebViewErrorCannotShowMIMEType = 100;
inline constexpr long kWebViewErrorCannotShowURL = 101;
inline constexpr long kWebViewErrorFrameLoadInterruptedByPolicyChange = 102;
inline constexpr long kWebViewErrorCannotUseRestrictedPort = 103;
// A plug-in took the load over. This engine runs no plug-ins, so no load ends so; callers
// that tell it apart keep their branch for it.
inline constexpr long kWebViewErrorPlugInWillHandleLoad = 204;
// The page's web process ended: it crashed, ran out of memory, or stopped responding and
// was ended by the view.
inline constexpr long kWebViewErrorWebProcessTerminated = 2;
// The engine stopped reading the page's document before its end (a navigation its script
// started while the document was still being parsed was refused, or the page stopped
// itself): what the page shows is only the part read so far. Reported only to views that
// ask for it (WebView::setFailsCutDocuments).
inline constexpr long kWebViewErrorDocumentCut = 3;
// The name of the page's channel for commands that do not navigate (see the file comment).
inline constexpr std::string_view kWebViewCommandHandler = "tessivaneCommand";
// The most bytes (as UTF-8) one command may carry, through the channel or as a navigation
// a delegate takes for a command: beyond what a page hands an app at once (a text twice
// what a web app's file command reads back at once), and small enough that the engine's
// hand-over of a few of them and the app's reading hold the app's loop well below a
// quarter of a second, which five commands of two megabytes came close to.
inline constexpr std::size_t kWebViewMaxCommandBytes = 1u << 20;
// The message of the error a command that is not well-formed text gets in the page.
inline constexpr std::string_view kWebViewIllFormedCommandMessage =
    "a command must be well-formed text";
// The longest stringByEvaluatingJavaScriptFromString waits for the page, and the longest
// all of its waits in one turn of the app's loop take together. The app's loop stands
// still meanwhile, and nothing may hold it a quarter of a second: the waits, the look at
// a page that missed one and the decisions answered in the same turn fit below that. A
// busy machine may leave a healthy page slower than this: a caller that can take
// its answer later uses the evaluation with a completion, which waits longer.
inline constexpr std::chrono::milliseconds kJavaScriptTimeout{200};
// The longest an evaluation with a completion waits for the page before it delivers no
// result. The app's loop goes on meanwhile, so it can give a slow page the time a busy
// machine takes.
inline constexpr std::chrono::seconds kJavaScriptCompletionTimeout{1};
// A load bounded by its progress (WebView::setProgressTimeout) is over at the latest this
// many times its limit after it began.
inline constexpr int kLoadProgressBoundFactor = 6;

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  // Whether the page may go to `request`; the default allows everything. For a form the
  // user (or a script's click or requestSubmit) sends as a url-encoded POST, the request
  // carries the form's body, as the engine will send it.
  virtual bool shouldStartLoadWithRequest(WebView& webView, const URLRequest& request,
                                          WebViewNavigationType navigationType);
  // The question the view asks: the one above, with where the navigation comes from. By
  // default it asks the one above.
  virtual bool shouldStartLoadFromSource(WebView& webView, const URLRequest& request,
                                         WebViewNavigationType navigationType,
                                         const WebViewNavigationSource& source);
  virtual void webViewDidStartLoad(WebView& /*webView*/) {}
  virtual void webViewDidFinishLoad(WebView& /*webView*/) {}
  virtual void didFailLoadWithError(WebView& /*webView*/, const Error& /*error*/) {}
};

// Tells whether the page a web view shows is another than the one noted last, and notes
// it: for what is logged once a page and kind, such as the attempts of an ad's page to
// leave the ad without a person's gesture, which a page that keeps trying would repeat
// without end.
class OncePerPage {
 public:
  // True the first time for each page (a view, and the document it shows) and `kind` (a
  // short word of the caller's: "link", "launch", a scheme).
  bool firstTime(const WebView& webView, std::string_view kind = {});

 private:
  const WebView* view_ = nullptr;
  WeakHandle alive_;
  std::string page_;
  std::vector<std::string> kinds_;  // noted for page_
};

class WebView : public View {
 public:
  explicit WebView(Rect frame = {});
  ~WebView() override;

  std::string_view className() const override { return "WebView"; }

  WebViewDelegate* delegate() const { return delegate_; }
  void setDelegate(WebViewDelegate* delegate) { delegate_ = delegate; }

  // False when the engine could not start (no display); see the file comment.
  bool isAvailable() const;
  // Whether the next view to start does so on a web process that runs already (see the
  // file comment); false before the first view has started (or startEngineAhead readied
  // one).
  static bool hasProcessReady();
  // Starts the engine now, over a few turns of the run loop as a view's first load does,
  // and readies a web process for the first view: for an app that will show pages, so
  // that the engine's start (a good part of a second of the main loop, seconds on a busy
  // machine) falls on a moment the app chooses, such as its launch having settled, and
  // never on the first page that a person's tap or a deadline asks for. Does nothing once
  // the engine runs, or when it cannot start (then logged).
  static void startEngineAhead();
  // The app is ending: every web process of its pages is ended now, the one readied for a
  // next view among them, and no other is readied. Otherwise one still starting or drawing
  // at the app's end goes on without it, and may find the display gone.
  static void endEngine();

  // Loads the request's URL with its headers; the engine sends every load as a GET, so
  // a method or body other than that is logged and left out.
  void loadRequest(const URLRequest& request);
  // Shows `html` as if it had been loaded from `baseURL` (relative links, same-origin
  // rules); an empty base URL means about:blank.
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  void stopLoading();
  void reload();
  void goBack();
  void goForward();
  bool canGoBack() const;
  bool canGoForward() const;
  // True from the app's (or the page's) start of a load until its end was reported.
  bool isLoading() const;
  // The request of the page shown or being loaded (its URL follows the page's own
  // navigations); none before the first load.
  const std::optional<URLRequest>& request() const { return request_; }
  // The URL of the document the main frame shows (its last load that showed a page);
  // "" before the first.
  std::string documentURL() const;
  // The page's title ("" when none). It follows the page's title element and script; by
  // webViewDidFinishLoad it is the loaded document's.
  std::string title() const;
  // The User-Agent the engine sends for this view's loads ("" when the engine is
  // unavailable). Navigation requests reach the delegate without this header.
  std::string userAgent() const;

  // While the delegate decides a navigation (shouldStartLoadWithRequest): whether a
  // person's tap (a click, a key) can lend it its gesture (see WebViewGestureRule): the
  // page started it within a second of the tap, while handling it, and no navigation has
  // taken the tap yet. Not the page's script alone (a timer, a load handler, a script's
  // own click()), nor its answer to the app's own script (an evaluation), whatever the
  // engine says. False otherwise.
  bool navigationIsUserGesture() const { return gestureRule_.canLend(decidingTap_); }
  // The same for a navigation that leaves the page (another app, a browser, a counted
  // click-through, a click address): when true, the tap is used up, so that one tap takes
  // the person out at most once. A delegate asks this where it lets the page leave.
  bool takeUserGesture() { return gestureRule_.take(decidingTap_); }

  // For tests: the navigations this view has asked about so far that were let through
  // and refused (by the delegate; without one, every navigation is let through). A test
  // that expects nothing to follow a navigation waits for its answer, not for time.
  std::size_t navigationsAllowed() const { return navigationsAllowed_; }
  std::size_t navigationsRefused() const { return navigationsRefused_; }

  // Clicks the page at `point` (in the view's coordinates) through the toolkit's pointer
  // events, as a person's mouse would: the page sees a real gesture. For tests and
  // drivers; false when the engine is unavailable. The page handles the click
  // asynchronously: wait on the run loop for what it does.
  bool clickAtPoint(Point point);

  // Runs `script` in the page; its result as text (whole, NULs included): numbers and
  // strings as JavaScript prints them, objects as "[object Object]"; "" for undefined, null, a thrown error, a
  // syntax error, no page, or a page that does not answer in time (kJavaScriptTimeout, or
  // less after a miss or what the loop's turn has left of it: see the file comment), is
  // known not to answer or shows a dialog (then at once).
  std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
  // Runs `script` in the page without waiting for it (its result and errors are dropped):
  // for scripts whose answer nobody reads. Scripts run in the order given, evaluations
  // of every kind alike, so a later stringByEvaluatingJavaScriptFromString sees what
  // this one did. Nothing runs in a page that is known not to answer or shows a dialog.
  void evaluateJavaScript(const std::string& script);
  // What an evaluation with a completion delivers: the result as
  // stringByEvaluatingJavaScriptFromString gives it ("" for undefined, null or a thrown
  // error), or none when the page gave no answer (no page, a page that does not answer
  // within kJavaScriptCompletionTimeout, is known not to answer, shows a dialog, or
  // whose process ended first).
  using JavaScriptCompletion = std::function<void(std::optional<std::string> result)>;
  // Runs `script` in the page, in turn with the other evaluations, and delivers its
  // result to `completion` from the run loop, once: the app's loop goes on meanwhile. For
  // a caller that can take its answer later (a poll, a reply it acts on when it comes).
  // Never called once the view is gone; a caller that may go first checks for itself.
  // An evaluation left unanswered counts towards the page's being stuck, as one waited
  // for does (see the file comment).
  void evaluateJavaScript(const std::string& script, JavaScriptCompletion completion);

  // Bounds each load of this view, from the next one on, by its progress: a load that
  // makes none for `limit` fails with kURLErrorTimedOut ("The request timed out."), as
  // does one not over kLoadProgressBoundFactor times `limit` after it began, however it
  // progresses. Progress is a byte arriving for the page's document or anything it loads
  // (frames, scripts, images), a change of the engine's estimate of the load's progress,
  // or a document committed; a page that waits on a dialog or runs a script that never
  // yields makes none (its dialog goes with its load). Until the engine begins a load the
  // app asked for (its web process may still be starting on a busy machine) there is no
  // page to make progress: only the bound holds then. Zero, the default: loads are not
  // bounded so (a loadRequest() load still is, by its request's timeoutInterval).
  void setProgressTimeout(Duration limit) { progressTimeout_ = limit; }
  Duration progressTimeout() const { return progressTimeout_; }

  // Whether a load whose document the engine stopped reading before its end fails with
  // kWebViewErrorDocumentCut ("The page's document was cut short before its end.") instead
  // of finishing. Off by default: the app's own pages (web apps, stories, sign-in dialogs)
  // show what arrived of a page cut so, as a browser does. A view showing pages of others
  // whose whole document is the point (an ad) turns it on. The view then makes sure of the
  // document once the engine finishes the load, so webViewDidFinishLoad comes one
  // exchange with the page later.
  void setFailsCutDocuments(bool on) { failsCutDocuments_ = on; }
  bool failsCutDocuments() const { return failsCutDocuments_; }

  // Whether the page's dialogs (see the file comment) reach the screen only while the
  // view can be seen: neither it nor a superview hidden or transparent. Off by default.
  // On, a dialog the page raises while the view cannot be seen is answered at once as
  // cancelled (an alert closed, confirm false, prompt null), logged, and never shown.
  void setDialogsOnlyWhileVisible(bool on) { dialogsOnlyWhileVisible_ = on; }
  bool dialogsOnlyWhileVisible() const { return dialogsOnlyWhileVisible_; }
  // Whether the view, its superviews included, can be seen: none is hidden or transparent.
  bool isVisibleOnScreen() const;

  // Ends the page for good: its scripts stop (its web process is ended), its dialog goes,
  // and a load in progress fails as cancelled (kURLErrorCancelled), as with stopLoading();
  // nothing else of the page reaches the delegate. The view shows nothing until its next
  // load, which starts a fresh process. For a page whose use is over (an ad that failed)
  // and that must not go on running.
  void endPage();

  bool scalesPageToFit() const { return scalesPageToFit_; }
  void setScalesPageToFit(bool on) { scalesPageToFit_ = on; }
  unsigned dataDetectorTypes() const { return dataDetectorTypes_; }
  void setDataDetectorTypes(unsigned types) { dataDetectorTypes_ = types; }

  // The engine's side of the view; defined with the engine.
  class Engine;

 private:
  // The view's engine side, made (and the engine started) on the first call that needs a
  // page; null when the engine is unavailable.
  Engine* startEngine() const;
  // Keeps `load` for the run loop's next turn, where the engine starts, when it has not
  // started yet; false when it has (the load is then started at once).
  bool startsLater(std::function<void()> load);
  void failUnavailable();
  // The engine shows `uri` (a load started, was redirected or committed).
  void followPage(const char* uri);

  WebViewDelegate* delegate_ = nullptr;
  std::optional<URLRequest> request_;
  WebViewGestureRule gestureRule_;
  WebViewGestureRule::Tap decidingTap_{};  // the tap of the navigation being decided
  std::size_t navigationsAllowed_ = 0;
  std::size_t navigationsRefused_ = 0;
  Duration progressTimeout_{};
  bool failsCutDocuments_ = false;
  bool dialogsOnlyWhileVisible_ = false;
  bool scalesPageToFit_ = false;
  unsigned dataDetectorTypes_ = kDataDetectorTypeNone;
  mutable std::unique_ptr<Engine> engine_;  // null until needed, or when unavailable
  mutable std::string unavailableReason_;
  mutable std::function<void()> pendingLoad_;  // see startsLater()
};

}  // namespace platform
