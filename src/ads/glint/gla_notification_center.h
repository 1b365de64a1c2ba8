// GLANotificationCenter: the messages an ad page sends to the Glint controller by
// navigating to "gmsg" URLs ("gmsg://x/loadAdURL?src=...&style=..."), posted as
// notifications on the client's own centre, and the messages the controller sends back
// into the page.
//
// A message URL names the message in its path (without the leading "/") and carries its
// user information in the query: pieces split at "&", each at its first "=", values
// percent-decoded as UTF-8 (keys as they stand; a piece without "=" or whose value does
// not decode is left out).
//
// Messages to the page call its receiver "adtopic.mobileads.glmanotify.receiveMessage"
// with the name and an object of texts, every key and value written as a JavaScript
// string literal, so nothing a page or a touch supplies changes what the script does.
//
// Ownership: the shared centre lives for the process; a delayed post holds a weak handle
// of its target and is dropped when the target is gone.
// Thread safety: main thread only (the posts run on the main run loop).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/net/url.h"

namespace platform {
class WebView;
}

namespace ads::glint {

inline constexpr std::string_view kGLAMessageScheme = "gmsg";
inline constexpr std::string_view kGLAPageMessageReceiver =
    "adtopic.mobileads.glmanotify.receiveMessage";

class GLANotificationCenter final : public platform::NotificationCenter {
 public:
  static GLANotificationCenter& shared();

  struct Message {
    std::string name;
    platform::Dictionary userInfo;
  };

  // isNotificationURL: a "gmsg" URL.
  [[nodiscard]] static bool isNotificationURL(const platform::URL& url);
  // The message a "gmsg" URL carries; nothing for another URL.
  [[nodiscard]] static std::optional<Message> messageFromURL(const platform::URL& url);

  // postNotificationFromURL:object: posts now.
  void postNotificationFromURL(const platform::URL& url, const void* object);
  // postNotificationFromURL:object:withDelay: posts on the main run loop after `delay`
  // (zero: on its next turn), unless `target` is gone by then.
  void postNotificationFromURL(const platform::URL& url, const void* object,
                               const platform::WeakHandle& target, platform::Duration delay);

  // The script of postJSNotification:userInfo:webView: (values as their text).
  [[nodiscard]] static std::string javascriptNotificationScript(
      std::string_view name, const platform::Dictionary& userInfo);
  // Evaluates that script in `webView`.
  static void postJSNotification(std::string_view name, const platform::Dictionary& userInfo,
                                 platform::WebView& webView);

 private:
  // Only the shared centre exists, so a delayed post can always reach it.
  GLANotificationCenter() = default;
};

}  // namespace ads::glint
