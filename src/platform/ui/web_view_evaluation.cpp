// The app's scripts in a web view's page: evaluations with a completion and those the
// app waits for, their time limits, and how a page that does not answer is watched until
// it answers again or is taken for stuck and ended.
#include "platform/ui/web_view_engine.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/log.h"
#include "platform/ui/web_view_decisions.h"
#include "platform/ui/web_view_process_watch.h"

namespace platform {

using namespace webview;

namespace {

// Asks the page a script that does nothing: the engine answers it as soon as the page's
// own script yields. Its answer sets `answered`, and clears `unanswered` when given.
void probe(WebKitWebView* view, std::shared_ptr<bool> answered,
           std::shared_ptr<bool> unanswered) {
  struct Answer {
    std::shared_ptr<bool> answered;
    std::shared_ptr<bool> unanswered;
  };
  webkit_web_view_evaluate_javascript(
      view, "0", 1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                     result, &error);
        if (value) {
          *answer->answered = true;
          if (answer->unanswered) *answer->unanswered = false;
          g_object_unref(value);
        }
        if (error) g_error_free(error);
      },
      new Answer{std::move(answered), std::move(unanswered)});
}

}  // namespace

bool WebView::Engine::answers() const {
  return takesScripts() && !*unanswered_ && webkit_web_view_get_is_web_process_responsive(view_);
}

std::chrono::milliseconds WebView::Engine::evaluationLimit(std::chrono::milliseconds limit) const {
  if (!slowSince_) return limit;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      *slowSince_ + kStuckBound - std::chrono::steady_clock::now());
  return std::clamp(left, std::chrono::milliseconds(1), limit);
}

void WebView::Engine::evaluationUnanswered() {
  *unanswered_ = true;
  if (!slowSince_) {
    watchSlowPage();
  } else {
    endIfOverdue();
  }
}

void WebView::Engine::completionUnanswered() {
  *unanswered_ = true;
  if (!slowSince_) watchSlowPage();
}

void WebView::Engine::endIfOverdue() {
  if (slowSince_ && overdue()) endStuck();
}

bool WebView::Engine::showsNoAnswer() const {
  return *unanswered_ || !webkit_web_view_get_is_web_process_responsive(view_);
}

void WebView::Engine::watchSlowPage() {
  slowSince_ = std::chrono::steady_clock::now();
  workBefore_ = webProcessTicks();
  probeAnswered_ = std::make_shared<bool>(false);
  probe(view_, probeAnswered_, nullptr);
  if (!slowWatch_) {
    slowWatch_ = Timer::scheduled(kSlowCheck, Timer::Repeats::Yes, [this] { checkSlowPage(); });
  }
}

void WebView::Engine::stopWatchingSlowPage() {
  slowSince_.reset();
  workBefore_.clear();
  probeAnswered_.reset();
  slowWatch_.reset();
}

void WebView::Engine::checkSlowPage() {
  if (!showsNoAnswer()) return stopWatchingSlowPage();
  // A page waiting on its dialog waits for the user, not for a processor.
  if (dialog_ || (probeAnswered_ && *probeAnswered_)) return watchSlowPage();
  if (!overdue()) return;
  slowWatch_.reset();  // not run again: the delegate may destroy the view
  endStuck();
}

bool WebView::Engine::overdue() const {
  if (!slowSince_) return false;
  if (std::chrono::steady_clock::now() - *slowSince_ >= kStuckBound) return true;
  return workSince(workBefore_, ownProcess()) >= kStuckWork;
}

int WebView::Engine::ownProcess() const {
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view_), kWebProcessMessage));
}

gboolean WebView::Engine::onBusyCheck(gpointer data) {
  static_cast<Engine*>(data)->checkBusy();
  return G_SOURCE_CONTINUE;
}

void WebView::Engine::checkBusy() {
  const int process = ownProcess();
  const auto runnable = webProcessRunnable(process);
  const auto now = std::chrono::steady_clock::now();
  const bool compares = process == busyProcess_ && runnable && busyRunnable_;
  const auto ran = compares ? *runnable - *busyRunnable_ : std::chrono::nanoseconds(0);
  const auto passed = now - busyLook_;
  busyProcess_ = process;
  busyRunnable_ = runnable;
  busyLook_ = now;
  if (!compares || ran < kBusyShare * passed) {
    busyLooks_ = 0;
    return;
  }
  if (++busyLooks_ < kBusyChecks) return;
  busyLooks_ = 0;
  // Watched already, or waiting for the person to answer its dialog.
  if (slowSince_ || busyProbeLimit_ || !takesScripts()) return;
  probeBusyPage();
}

// Not through the app's evaluations: the probe is no script of the app's for the gesture
// rule, and is answered as soon as the page's own script yields.
void WebView::Engine::probeBusyPage() {
  busyProbeAnswered_ = std::make_shared<bool>(false);
  probe(view_, busyProbeAnswered_, unanswered_);
  busyProbeLimit_ = g_timeout_source_new(guint(
      std::chrono::duration_cast<std::chrono::milliseconds>(kJavaScriptCompletionTimeout).count()));
  g_source_set_callback(
      busyProbeLimit_,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Engine*>(data);
        const bool answered = *self->busyProbeAnswered_;
        // Over: the source is let go, not destroyed from inside its own callback.
        g_source_unref(std::exchange(self->busyProbeLimit_, nullptr));
        self->busyProbeAnswered_.reset();
        if (!answered && !self->slowSince_ && self->takesScripts()) {
          *self->unanswered_ = true;
          self->watchSlowPage();
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(busyProbeLimit_, g_main_context_default());
}

void WebView::Engine::stopBusyProbe() {
  if (busyProbeLimit_) {
    g_source_destroy(busyProbeLimit_);
    g_source_unref(std::exchange(busyProbeLimit_, nullptr));
  }
  busyProbeAnswered_.reset();
}

void WebView::Engine::endStuck() {
  log("WebView: a page stopped responding: its web process is ended");
  endingStuck_ = true;
  stopWatchingSlowPage();
  webkit_web_view_terminate_web_process(view_);
}

void WebView::Engine::onResponsiveness(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<Engine*>(data);
  if (webkit_web_view_get_is_web_process_responsive(view) || self->slowSince_) return;
  self->watchSlowPage();
}

// ---------------------------------------------------------------------------------------
// Evaluations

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
