/*
 * Turns a page's callback URL into a method name and parameters, then either runs one of the audio
 * methods here or passes the result to the controller's delegate. Sounds live in two maps that
 * must agree. audioInfoByAudioId_ owns each AudioInfo, and through it the GLAAudio, under the
 * page's id. audioInfoByAudio_ maps each sound back to its entry so that the GLAAudioDelegate
 * callbacks can find the page functions to call. Entries are added only by loadAudioWithId and
 * removed only by it or deleteAudio, each dropping the reverse entry first.
 */
#include "ads/glint/gla_callbacks.h"

#include "ads/glint/gla_ad_view.h"
#include "ads/glint/gla_ad_view_controller.h"
#include "ads/glint/gla_request_error.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"

namespace ads::glint {

namespace {

// The path up to its parameters.
std::string_view methodPart(const std::string& path) {
  // find returns npos when there is no ';', and substr(0, npos) keeps the whole path:
  // "/loadSucceeded;foo=1" gives "/loadSucceeded", while "/x" stays "/x".
  return std::string_view(path).substr(0, path.find(';'));
}

}  // namespace

GLACallbacks::GLACallbacks(GLAAdViewController& controller, GLAJavascriptRunner& javascriptRunner)
    : controller_(controller), javascriptRunner_(javascriptRunner) {}

GLACallbacks::~GLACallbacks() = default;

bool GLACallbacks::isCallbackURL(const platform::URL& url) {
  // Longer than one character rules out an empty path and a bare "/": "/" has size 1 and fails,
  // "/a" passes.
  return url.scheme() == kGLACallbackScheme && methodPart(url.path()).size() > 1;
}

std::string GLACallbacks::callbackMethod(const platform::URL& url) {
  std::string method;
  // Every '/' is dropped, not only a leading one: "/a/b;x=1" yields "ab".
  for (char c : methodPart(url.path())) {
    if (c != '/') method += c;
  }
  return method;
}

platform::Dictionary GLACallbacks::callbackParams(const platform::URL& url) {
  platform::Dictionary params;
  const std::string& path = url.path();
  const std::size_t semicolon = path.find(';');
  // No ';' means no parameters, so an empty dictionary is returned.
  if (semicolon == std::string::npos) return params;
  std::string_view rest = std::string_view(path).substr(semicolon + 1);
  // Each pass takes the text up to the next ';' (or the end) as one piece. "/m;a=1;b;c=x=y" gives
  // a="1" and c="x=y" and skips b; a trailing ';' adds an empty piece that is skipped too.
  while (true) {
    const std::size_t next = rest.find(';');
    const std::string_view piece = rest.substr(0, next);
    // Pieces are decoded before they are split, so an escaped '=' splits there as well; a piece
    // whose escapes fail to decode is dropped.
    if (auto decoded = platform::replacingPercentEscapes(piece)) {
      const std::size_t equals = decoded->find('=');
      if (equals != std::string::npos) {
        // insert_or_assign lets a repeated key keep its last value: "a=1;a=2" gives a="2".
        params.insert_or_assign(decoded->substr(0, equals),
                                platform::Value(decoded->substr(equals + 1)));
      }
    }
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  return params;
}

platform::Error GLACallbacks::pageError(const platform::Dictionary& params) {
  platform::Error error;
  error.domain = std::string(kGLAPageErrorDomain);
  error.code = 0;
  auto message = params.find("message");
  // A missing or non-string "message" becomes "unknown error"; the code is always 0.
  error.userInfo["NSLocalizedDescription"] = message != params.end() && message->second.isString()
                                                 ? message->second.stringValue()
                                                 : std::string("unknown error");
  return error;
}

void GLACallbacks::callDelegate(std::string_view method, const platform::Dictionary& params) {
  GLAAdViewControllerDelegate* delegate = controller_.delegate();
  // Without a delegate the callback is dropped silently, and callMethod still reports success.
  if (!delegate) return;
  if (method == "loadSucceeded") {
    delegate->loadSucceeded(controller_, params);
  } else if (method == "loadFailed") {
    delegate->loadFailed(controller_, pageError(params));
  } else if (method == "showFailed") {
    delegate->showFailed(controller_, pageError(params));
  } else {
    // Any name not matched above goes here with the raw parameters, including a misspelled audio
    // method that callMethod did not match.
    delegate->pageCallback(controller_, method, params);
  }
}

bool GLACallbacks::callMethod(std::string_view method, const platform::Dictionary& params) {
  std::optional<std::string> error;
  if (method == "loadAudio") {
    error = loadAudio(params);
  } else if (method == "playAudio") {
    error = playAudio(params);
  } else if (method == "pauseAudio") {
    error = pauseAudio(params);
  } else if (method == "resumeAudio") {
    error = resumeAudio(params);
  } else if (method == "deleteAudio") {
    error = deleteAudio(params);
  } else if (method == "setVolume") {
    error = setVolume(params);
  } else {
    // Names that are not audio methods always succeed; only an audio method's error text yields
    // false.
    callDelegate(method, params);
    return true;
  }
  if (error) {
    platform::log("GLACallbacks: callMethod of " + std::string(method) + " failed:" + *error);
    return false;
  }
  return true;
}

// ---- audio -----------------------------------------------------------------------------

namespace {

std::optional<std::string> textParam(const platform::Dictionary& params, std::string_view key) {
  auto it = params.find(key);
  // A present but null value counts as missing, so {"id": null} fails the same way as no "id".
  if (it == params.end() || it->second.isNull()) return std::nullopt;
  return it->second.stringValue();
}

}  // namespace

platform::Dictionary GLACallbacks::failure(const std::string& audioId, std::string_view text) {
  // The object every audio failure sends to the page: {"id": ..., "failure": text}.
  return {{"id", audioId}, {"failure", std::string(text)}};
}

std::optional<std::string> GLACallbacks::loadAudio(const platform::Dictionary& params) {
  auto audioId = textParam(params, "id");
  if (!audioId) return "missing audio ID";
  auto url = textParam(params, "url");
  if (!url) return "missing url";
  // A missing onComplete becomes "", which callPage treats as no callback.
  loadAudioWithId(*audioId, *url, textParam(params, "onComplete").value_or(""));
  return std::nullopt;
}

std::optional<std::string> GLACallbacks::playAudio(const platform::Dictionary& params) {
  auto audioId = textParam(params, "id");
  if (!audioId) return "missing audio ID";
  auto number = [&](std::string_view key) {
    auto it = params.find(key);
    // A missing "startTime" or "playProgressFrequency" is 0; a present one goes through
    // integerValue.
    return it == params.end() ? 0LL : static_cast<long long>(it->second.integerValue());
  };
  playAudioWithId(*audioId, number("startTime"), textParam(params, "onComplete").value_or(""),
                  textParam(params, "playProgressCallback").value_or(""),
                  number("playProgressFrequency"));
  return std::nullopt;
}

std::optional<std::string> GLACallbacks::pauseAudio(const platform::Dictionary& params) {
  auto audioId = textParam(params, "id");
  if (!audioId) return "missing audio ID";
  // An unknown id is logged by audioForId and otherwise ignored, so pause still reports success.
  if (GLAAudio* audio = audioForId(*audioId)) audio->pause();
  return std::nullopt;
}

std::optional<std::string> GLACallbacks::resumeAudio(const platform::Dictionary& params) {
  auto audioId = textParam(params, "id");
  if (!audioId) return "missing audio ID";
  if (GLAAudio* audio = audioForId(*audioId)) audio->resume();
  return std::nullopt;
}

std::optional<std::string> GLACallbacks::deleteAudio(const platform::Dictionary& params) {
  auto audioId = textParam(params, "id");
  if (!audioId) return "missing audio ID";
  auto it = audioInfoByAudioId_.find(*audioId);
  if (it == audioInfoByAudioId_.end()) {
    platform::log("GLACallbacks: audio requested for ID " + *audioId + " but not found");
    // An unknown id is only logged, so deleting twice is not an error.
    return std::nullopt;
  }
  // The sound pointer is read while the entry still exists. Erasing the owning entry next destroys
  // the AudioInfo and its GLAAudio, so the reverse entry must go first or it would point at a
  // freed sound.
  if (it->second->audio) audioInfoByAudio_.erase(it->second->audio.get());
  audioInfoByAudioId_.erase(it);  // the sound, its file and its timers go with it
  return std::nullopt;
}

std::optional<std::string> GLACallbacks::setVolume(const platform::Dictionary& params) {
  auto audioId = textParam(params, "id");
  if (!audioId) return "missing audio ID";
  auto volume = params.find("volume");
  if (volume == params.end()) return "missing volume";
  // Any present volume is passed on through floatValue, with no range check here.
  if (GLAAudio* audio = audioForId(*audioId)) audio->setVolume(volume->second.floatValue());
  return std::nullopt;
}

GLACallbacks::AudioInfo* GLACallbacks::infoForId(std::string_view audioId) {
  auto it = audioInfoByAudioId_.find(audioId);
  if (it == audioInfoByAudioId_.end()) {
    platform::log("GLACallbacks: audio requested for ID " + std::string(audioId) +
                  " but not found");
    return nullptr;
  }
  return it->second.get();
}

GLACallbacks::AudioInfo* GLACallbacks::infoForAudio(const GLAAudio& audio) {
  auto it = audioInfoByAudio_.find(&audio);
  // Unlike infoForId, this logs nothing; a sound with no entry gets null.
  return it == audioInfoByAudio_.end() ? nullptr : it->second;
}

GLAAudio* GLACallbacks::audioForId(std::string_view audioId) {
  AudioInfo* info = infoForId(audioId);
  if (!info) return nullptr;
  // An entry whose sound is null is logged separately and also gives null.
  if (!info->audio) {
    platform::log("GLACallbacks: nil audio for audio ID:" + std::string(audioId));
    return nullptr;
  }
  return info->audio.get();
}

void GLACallbacks::loadAudioWithId(const std::string& audioId, std::string_view url,
                                   std::string loadCallback) {
  // A reused id replaces its entry: the old sound stops, and nothing of it is reported.
  if (auto old = audioInfoByAudioId_.find(audioId); old != audioInfoByAudioId_.end()) {
    // The reverse entry is removed before the owner, so no pointer to the destroyed sound stays in
    // audioInfoByAudio_.
    if (old->second->audio) audioInfoByAudio_.erase(old->second->audio.get());
    audioInfoByAudioId_.erase(old);
  }
  auto info = std::make_unique<AudioInfo>();
  info->loadCallback = std::move(loadCallback);
  info->audioId = audioId;
  // The sound is made with this object as its GLAAudioDelegate, which is how the load and play
  // callbacks below come back here.
  info->audio = GLAAudio::audioFromUrl(url, this);
  // Both maps are filled before info moves into the owning map; info.get() stays valid because the
  // unique_ptr only changes owner.
  audioInfoByAudio_[info->audio.get()] = info.get();
  audioInfoByAudioId_[audioId] = std::move(info);
}

void GLACallbacks::playAudioWithId(const std::string& audioId, long long startMilliseconds,
                                   const std::string& onComplete,
                                   const std::string& progressCallback,
                                   long long frequencyMilliseconds) {
  GLAAudio* audio = audioForId(audioId);
  if (!audio) {
    // An unknown id is answered through onComplete with "invalid audio ID" instead of a returned
    // error, so playAudio still succeeds.
    callPage(onComplete, failure(audioId, "invalid audio ID"));
    return;
  }
  // The test switch reports a failure without touching the sound or its stored callbacks.
  if (playAudioAlwaysFails_) {
    callPage(onComplete, failure(audioId, "forced play failure"));
    return;
  }
  // Non-null here because audioForId found this sound through audioInfoByAudioId_, and the two
  // maps are kept in step.
  AudioInfo* info = infoForAudio(*audio);
  // The callbacks are stored before play starts and replace those of any earlier play, so the
  // finish, failure and progress reports of this play find them.
  info->playCallback = onComplete;
  info->playProgressCallback = progressCallback;
  // On refusal the page hears of it through onComplete, and playCallback stays set to that
  // function.
  if (!audio->playStartingAtMilliseconds(startMilliseconds, frequencyMilliseconds)) {
    platform::log("GLACallbacks: audio didn't play!");
    callPage(onComplete, failure(audioId, "play could not begin for unknown reason"));
  }
}

void GLACallbacks::callPage(const std::string& function, const platform::Dictionary& param) {
  if (function.empty()) return;
  javascriptRunner_.callJSFunction(function, param);
}

void GLACallbacks::loadOfAudioFinished(GLAAudio& audio) {
  AudioInfo* info = infoForAudio(audio);
  if (!info) return;
  info->loaded = true;
  // Duration is converted to whole milliseconds by truncation: 2.5 becomes 2500, and 0.0004
  // becomes 0.
  callPage(info->loadCallback,
           {{"duration", static_cast<long long>(audio.duration() * 1000)}, {"id", info->audioId}});
}

void GLACallbacks::loadOfAudioFailed(GLAAudio& audio, std::string_view reason) {
  AudioInfo* info = infoForAudio(audio);
  if (!info) return;
  // Success and failure both mark the entry loaded and go to the same loadCallback; the page tells
  // them apart by the "failure" key.
  info->loaded = true;
  callPage(info->loadCallback, failure(info->audioId, reason));
}

void GLACallbacks::playingAudioWithPlayheadAt(GLAAudio& audio, std::uint32_t milliseconds) {
  AudioInfo* info = infoForAudio(audio);
  if (!info) return;
  // Each playhead report is sent as {"currentTime": ms, "id": ...}; an empty progress callback
  // sends nothing.
  callPage(info->playProgressCallback,
           {{"currentTime", static_cast<long long>(milliseconds)}, {"id", info->audioId}});
}

void GLACallbacks::playOfAudioFinished(GLAAudio& audio) {
  AudioInfo* info = infoForAudio(audio);
  if (!info) {
    platform::log("GLACallbacks: audio finished playing but no audio info");
    return;
  }
  // Finish and failure share playCallback; a finish carries only the id.
  callPage(info->playCallback, {{"id", info->audioId}});
}

void GLACallbacks::playOfAudioFailed(GLAAudio& audio) {
  AudioInfo* info = infoForAudio(audio);
  if (!info) return;
  callPage(info->playCallback, failure(info->audioId, "unknown play failure"));
}

}  // namespace ads::glint
