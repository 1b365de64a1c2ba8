// GLACallbacks: the native side of the "callback" URLs an ad page navigates to
// ("callback://x/loadSucceeded;foo=1"): the method is the URL's path before its
// parameters, without "/"; the parameters are the ";"-separated pieces after it, each
// percent-decoded (UTF-8) and split at its first "=" (a piece without "=" is skipped).
//
// Audio methods ("loadAudio", "playAudio", "pauseAudio", "resumeAudio", "deleteAudio",
// "setVolume") run the page's audio ad: sounds by the page's id, each fetched and played
// by a GLAAudio, with reports to the page's functions (named by the page; used only when
// they are dotted JavaScript names) as object literals. A missing parameter is an error
// text that is only logged. A new "loadAudio" for an id replaces (and stops) the old one:
// nothing more of the old one reaches the page.
//
// Other results go to the controller's delegate by name only: "loadSucceeded" to
// loadSucceeded, "loadFailed" and "showFailed" to loadFailed and showFailed with an
// error of the domain "GLAError" (the "message" parameter, or "unknown error"), any other
// name to the delegate's one generic pageCallback. A page can reach no other method.
//
// Ownership: owned by its ad controller, whose view runs the page's functions; owns the
// sounds. Each call into the page or the delegate is the last act of its path.
// Thread safety: main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ads/glint/gla_audio.h"
#include "platform/base/error.h"
#include "platform/base/value.h"
#include "platform/net/url.h"

namespace ads::glint {

class GLAAdViewController;
class GLAJavascriptRunner;

inline constexpr std::string_view kGLACallbackScheme = "callback";

class GLACallbacks final : private GLAAudioDelegate {
 public:
  GLACallbacks(GLAAdViewController& controller, GLAJavascriptRunner& javascriptRunner);
  ~GLACallbacks() override;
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

  // Each answers nothing on success, else the error text.
  std::optional<std::string> loadAudio(const platform::Dictionary& params);
  std::optional<std::string> playAudio(const platform::Dictionary& params);
  std::optional<std::string> pauseAudio(const platform::Dictionary& params);
  std::optional<std::string> resumeAudio(const platform::Dictionary& params);
  std::optional<std::string> deleteAudio(const platform::Dictionary& params);
  std::optional<std::string> setVolume(const platform::Dictionary& params);

  // The sound of `audioId` (logged when unknown); null when there is none.
  GLAAudio* audioForId(std::string_view audioId);

  bool playAudioAlwaysFails() const { return playAudioAlwaysFails_; }
  void setPlayAudioAlwaysFails(bool fails) { playAudioAlwaysFails_ = fails; }

 private:
  struct AudioInfo {
    std::string loadCallback;
    std::string playCallback;
    std::string playProgressCallback;
    std::string audioId;
    std::unique_ptr<GLAAudio> audio;
    bool loaded = false;
  };

  void loadAudioWithId(const std::string& audioId, std::string_view url, std::string loadCallback);
  void playAudioWithId(const std::string& audioId, long long startMilliseconds,
                       const std::string& onComplete, const std::string& progressCallback,
                       long long frequencyMilliseconds);
  AudioInfo* infoForId(std::string_view audioId);
  AudioInfo* infoForAudio(const GLAAudio& audio);
  // Calls the page's `function` with `param` (nothing for an empty name).
  void callPage(const std::string& function, const platform::Dictionary& param);
  static platform::Dictionary failure(const std::string& audioId, std::string_view text);

  // GLAAudioDelegate
  void loadOfAudioFailed(GLAAudio& audio, std::string_view reason) override;
  void playOfAudioFailed(GLAAudio& audio) override;
  void playOfAudioFinished(GLAAudio& audio) override;
  void loadOfAudioFinished(GLAAudio& audio) override;
  void playingAudioWithPlayheadAt(GLAAudio& audio, std::uint32_t milliseconds) override;

  GLAAdViewController& controller_;
  GLAJavascriptRunner& javascriptRunner_;
  std::map<std::string, std::unique_ptr<AudioInfo>, std::less<>> audioInfoByAudioId_;
  std::map<const GLAAudio*, AudioInfo*> audioInfoByAudio_;
  bool playAudioAlwaysFails_ = false;
};

}  // namespace ads::glint
