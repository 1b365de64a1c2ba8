// The message channel between a web view's page and the app: the scripts of ours that the
// engine view injects in worlds of their own (form bodies, the document's end, the
// title, the command channel, a person's input for the gesture rule), the view made with
// them, and the handlers of what they send.
#include "platform/ui/web_view_engine.h"

#include <string>
#include <string_view>
#include <utility>

#include "platform/ui/web_view_decisions.h"
#include "platform/ui/web_view_process_watch.h"

namespace platform {

using namespace webview;

namespace {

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

}  // namespace

namespace webview {

EngineView newEngineView(WebKitWebContext* context) {
  EngineView made;
  made.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  // Which process runs the view's page, kept on the view itself: a view readied ahead
  // hears it before it has an engine side (see WebView::Engine::ownProcess).
  g_signal_connect(made.view, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitUserMessage* message, gpointer) {
                     const char* name = webkit_user_message_get_name(message);
                     GVariant* process = webkit_user_message_get_parameters(message);
                     if (!name || std::string_view(name) != kWebProcessMessage || !process ||
                         !g_variant_is_of_type(process, G_VARIANT_TYPE_INT64))
                       return gboolean(FALSE);
                     g_object_set_data(G_OBJECT(view), kWebProcessMessage,
                                       GINT_TO_POINTER(int(g_variant_get_int64(process))));
                     return gboolean(TRUE);
                   }),
                   nullptr);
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

}  // namespace webview

void WebView::Engine::connectChannel() {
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
}

void WebView::Engine::markAppScript(bool start) {
  webkit_web_view_evaluate_javascript(view_, start ? kAppScriptMark : kAppScriptEndMark, -1,
                                      kGestureWorld, nullptr, nullptr, nullptr, nullptr);
}

void WebView::Engine::onGestureNews(WebKitUserContentManager*, WebKitJavascriptResult* result,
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

void WebView::Engine::onCommand(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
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

void WebView::Engine::onLoadedTitle(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  static_cast<Engine*>(data)->loadedTitle_ = text ? text : "";
  g_free(text);
}

void WebView::Engine::onTitle(WebKitWebView*, GParamSpec*, gpointer data) {
  static_cast<Engine*>(data)->loadedTitle_.reset();
}

void WebView::Engine::onFormBody(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer data) {
  auto* self = static_cast<Engine*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_object(value)) return;
  self->pendingForm_ = PendingForm{jsStringProperty(value, "url"), jsStringProperty(value, "body")};
}

}  // namespace platform
