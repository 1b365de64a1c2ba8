// GLACallbacks: the native side of the "callback" URLs an ad page navigates to
// ("callback://x/loadSucceeded;foo=1"): the method is the URL's path before its
// parameters, without "/"; the parameters are the ";"-separated pieces after it, each
// percent-decoded (UTF-8) and split at its first "=" (a piece without "=" is skipped).
//
// Results go to the controller's delegate by name only: "loadSucceeded" to
// loadSucceeded, "loadFailed" and "showFailed" to loadFailed and showFailed with an
// error of the domain "GLAError" (the "message" parameter, or "unknown error"), any other
// name to the delegate's one generic pageCallback. A page can reach no other method.
//
// Ownership: owned by its ad controller, whose view runs the page's functions.
// Thread safety: main thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/value.h"
#include "platform/net/url.h"

namespace ads::glint {

class GLAAdViewController;
class GLAJavascriptRunner;

inline constexpr std::string_view kGLACallbackScheme = "callback";

class GLACallbacks {
 public:
  GLACallbacks(GLAAdViewController& controller, GLAJavascriptRunner& javascriptRunner);
  ~GLACallbacks();
  GLACallbacks(const GLACallbacks&) = delete;
  GLACallbacks& operator=(const GLACallbacks&) = delete;

  // A "callback" URL whose method part is longer than one character.
  [[nodiscard]] static bool isCallbackURL(const platform::URL& url);
  [[nodiscard]] static std::string callbackMethod(const platform::URL& url);
  [[nodiscard]] static platform::Dictionary callbackParams(const platform::URL& url);

  // Runs `method`; false (and a log line) when it failed.
  bool callMethod(std::string_view method, const platform::Dictionary& params);
  // Hands the callback to the delegate (see the file comment).
  void callDelegate(std::string_view method, const platform::Dictionary& params);

  // The error of a page's "loadFailed" or "showFailed".
  [[nodiscard]] static platform::Error pageError(const platform::Dictionary& params);

  bool playAudioAlwaysFails() const { return playAudioAlwaysFails_; }
  void setPlayAudioAlwaysFails(bool fails) { playAudioAlwaysFails_ = fails; }

 private:
  GLAAdViewController& controller_;
  GLAJavascriptRunner& javascriptRunner_;
  bool playAudioAlwaysFails_ = false;
};

}  // namespace ads::glint
