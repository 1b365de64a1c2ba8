/*
 * Turns "gmsg" navigation URLs from an ad page into notifications on the shared centre, and builds
 * the script that sends messages back into a page. messageFromURL does the parsing and
 * postNotificationFromURL posts its result, either at once or through the main run loop with a
 * weak target that can cancel the post. javascriptNotificationScript quotes every name, key and
 * value as a string literal before postJSNotification evaluates it in a web view.
 */
#include "ads/glint/gla_notification_center.h"

#include "platform/base/javascript_escape.h"
#include "platform/base/string_utils.h"
#include "platform/ui/web_view.h"

namespace ads::glint {

GLANotificationCenter& GLANotificationCenter::shared() {
  static GLANotificationCenter* center = new GLANotificationCenter;  // lives for the process
  return *center;
}

bool GLANotificationCenter::isNotificationURL(const platform::URL& url) {
  return url.scheme() == kGLAMessageScheme;
}

std::optional<GLANotificationCenter::Message> GLANotificationCenter::messageFromURL(
    const platform::URL& url) {
  if (!isNotificationURL(url)) return std::nullopt;
  Message message;
  // The path's leading "/" is dropped, so "/loadAdURL" names "loadAdURL"; an empty path leaves the
  // name empty.
  if (!url.path().empty()) message.name = url.path().substr(1);
  const std::string query = url.query().value_or("");
  std::string_view rest = query;
  // For example, "src=a%20b&flag&x=1" gives src "a b" and x "1"; "flag" has no "=" and is skipped,
  // as are the empty pieces of "&&". A repeated key keeps its last value.
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    // With no "&" left, this piece was the last and the loop ends.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    auto value = platform::replacingPercentEscapes(piece.substr(equals + 1));
    if (!value) continue;
    // A piece "=v" is kept under an empty key; only the value is decoded.
    message.userInfo.insert_or_assign(std::string(piece.substr(0, equals)),
                                      platform::Value(*value));
  }
  return message;
}

void GLANotificationCenter::postNotificationFromURL(const platform::URL& url, const void* object) {
  auto message = messageFromURL(url);
  if (!message) return;
  postNotification(message->name, object, platform::Value(std::move(message->userInfo)));
}

void GLANotificationCenter::postNotificationFromURL(const platform::URL& url, const void* object,
                                                    const platform::WeakHandle& target,
                                                    platform::Duration delay) {
  // The object is only compared by address; the weak target decides whether it still
  // matters when the post runs.
  auto post = [this, url, object] { postNotificationFromURL(url, object); };
  // A negative delay is handled like zero: the post runs on the main loop's next turn.
  if (delay <= platform::Duration::zero()) {
    platform::RunLoop::main().post(target, std::move(post));
  } else {
    platform::performAfterDelay(target, delay, std::move(post));
  }
}

std::string GLANotificationCenter::javascriptNotificationScript(
    std::string_view name, const platform::Dictionary& userInfo) {
  // For example, name "closed" with {"a": "b"} gives the receiver followed by ('closed',
  // {'a':'b'}).
  std::string script(kGLAPageMessageReceiver);
  script += '(';
  script += platform::javascriptStringLiteral(name, '\'');
  script += ", {";
  bool first = true;
  for (const auto& [key, value] : userInfo) {
    // The flag puts a comma only between entries, so an empty dictionary gives "{}".
    if (!first) script += ',';
    first = false;
    script += platform::javascriptStringLiteral(key, '\'');
    script += ':';
    // Values go through stringValue, so every value reaches the page as text.
    script += platform::javascriptStringLiteral(value.stringValue(), '\'');
  }
  script += "})";
  return script;
}

void GLANotificationCenter::postJSNotification(std::string_view name,
                                               const platform::Dictionary& userInfo,
                                               platform::WebView& webView) {
  webView.evaluateJavaScript(javascriptNotificationScript(name, userInfo));
}

}  // namespace ads::glint
