#include "webapp/sound.h"

#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/base/safe_path.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"
#include "platform/net/url_request.h"
#include "webapp/option_readers.h"
#include "webapp/web_app_delegate.h"

namespace webapp {
namespace {

constexpr std::string_view kHttpPrefix = "http://";
constexpr std::string_view kDocumentsPrefix = "documents://";

// True while the sound's player plays or its recorder records.
bool isBusy(const AudioFile& file) {
  return (file.player && file.player->isPlaying()) ||
         (file.recorder && file.recorder->isRecording());
}

}  // namespace

Sound::~Sound() = default;

bool Sound::perform(std::string_view selector, const CommandArguments& arguments,
                    const CommandOptions& options) {
  static constexpr Method<Sound> kMethods[] = {
      {"prepare:withDict:", &Sound::prepare},
      {"play:withDict:", &Sound::play},
      {"pause:withDict:", &Sound::pause},
      {"stop:withDict:", &Sound::stop},
      {"startAudioRecord:withDict:", &Sound::startAudioRecord},
      {"stopAudioRecord:withDict:", &Sound::stopAudioRecord},
  };
  const bool ran = performFrom(*this, kMethods, selector, arguments, options);
  endCall();
  return ran;
}

std::optional<std::string> Sound::urlForResource(std::string_view resource) const {
  if (auto path = delegate().pathForResource(resource)) {
    platform::log("Found resource '" + std::string(resource) + "' in the web folder.");
    return platform::URL::fileURL(*path);
  }
  if (resource.starts_with(kHttpPrefix)) {
    platform::log("Will use resource '" + std::string(resource) + "' from the Internet.");
    return std::string(resource);
  }
  if (resource.starts_with(kDocumentsPrefix)) {
    // The host part names one file right inside Documents; nothing else is reachable.
    std::string_view host = resource.substr(kDocumentsPrefix.size());
    host = host.substr(0, host.find_first_of("/?#"));
    const auto name = platform::replacingPercentEscapes(host);
    const auto documents = WebAppDelegate::applicationDocumentsDirectory();
    if (name && documents && name->find('/') == std::string::npos &&
        platform::childPath(*documents, *name)) {
      platform::log("Will use resource '" + std::string(resource) + "' from the documents folder.");
      return platform::URL::fileURL(*documents / *name);
    }
  }
  platform::log("Unknown resource '" + std::string(resource) + "'");
  return std::nullopt;
}

std::string Sound::resourceForUrl(std::string_view url) const {
  // Web-app files are named relative to the web app's own folder, as pages name them.
  const std::string web = platform::URL::fileURL(delegate().wwwFolder()) + "/";
  if (url.starts_with(web))
    return platform::replacingPercentEscapes(url.substr(web.size())).value_or(std::string());
  if (url.starts_with(kHttpPrefix)) return std::string(url);
  if (auto documents = WebAppDelegate::applicationDocumentsDirectory()) {
    const std::string prefix = platform::URL::fileURL(*documents) + "/";
    if (url.starts_with(prefix)) {
      if (auto rest = platform::replacingPercentEscapes(url.substr(prefix.size())))
        return std::string(kDocumentsPrefix) + *rest;
    }
  }
  platform::log("Cannot map url '" + std::string(url) + "' to a resource path.");
  return {};
}

std::unique_ptr<platform::AudioPlayer> Sound::makePlayer(const std::string& url) const {
  platform::Error error;
  std::unique_ptr<platform::AudioPlayer> player;
  if (auto path = WebAppDelegate::pathOfFileURL(url)) {
    player = platform::AudioPlayer::createWithContentsOfFile(*path, url, &error);
  } else {
    // A bounded wait: a page cannot hold the app up longer, nor fill its memory.
    const platform::URLRequest request(
        url, platform::URLRequest::CachePolicy::UseProtocolCachePolicy, kDownloadTimeout);
    if (auto bytes = platform::URLConnection::sendSynchronousRequest(request, nullptr, &error,
                                                                     kMaxDownloadBytes))
      player = platform::AudioPlayer::createWithData(*bytes, url, &error);
  }
  if (!player)
    platform::log("Failed to initialize AVAudioPlayer: " + error.localizedDescription() + "\n");
  return player;
}

AudioFile* Sound::audioFileForResource(const std::string& resource) {
  if (resource.empty()) {
    platform::log("Cannot play empty URI");
    return nullptr;
  }
  auto url = urlForResource(resource);
  if (!url) {
    platform::log("Cannot use audio file from resource '" + resource + "'");
    return nullptr;
  }
  if (auto it = soundCache_.find(resource); it != soundCache_.end()) return it->second.get();
  if (auto it = busy_.find(resource); it != busy_.end()) return it->second.get();
  fresh_ = std::make_unique<AudioFile>();
  fresh_->resourcePath = resource;
  fresh_->resourceURL = *url;
  fresh_->player = makePlayer(*url);
  return fresh_.get();
}

void Sound::endCall() {
  if (!fresh_) return;
  if (isBusy(*fresh_)) busy_[fresh_->resourcePath] = std::move(fresh_);
  fresh_.reset();
}

const AudioFile* Sound::cachedAudioFile(std::string_view resource) const {
  auto it = soundCache_.find(resource);
  return it == soundCache_.end() ? nullptr : it->second.get();
}

void Sound::prepare(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) return;
  AudioFile* file = audioFileForResource(arguments[0]);
  if (!file) return;
  for (std::size_t i = 1; i < arguments.size() && i < 3; ++i) {
    if (!arguments[i].empty() && !isFunctionName(arguments[i])) {
      platform::log("Sound.prepare: refused a callback that is not a function name");
      return;
    }
  }
  file->successCallback = arguments.size() > 1 ? arguments[1] : std::string();
  file->errorCallback = arguments.size() > 2 ? arguments[2] : std::string();
  if (file == fresh_.get()) {
    soundCache_[arguments[0]] = std::move(fresh_);
  } else if (auto it = busy_.find(arguments[0]); it != busy_.end()) {
    soundCache_[arguments[0]] = std::move(it->second);
    busy_.erase(it);
  }
  if (file->player) {
    platform::log("Prepared audio sample '" + arguments[0] + "' for playback.");
    file->player->setDelegate(this);
    (void)file->player->prepareToPlay();
  } else {
    platform::log("could not find audio file");
  }
}

void Sound::play(const CommandArguments& arguments, const CommandOptions& options) {
  if (arguments.empty()) return;
  AudioFile* file = audioFileForResource(arguments[0]);
  if (!file) return;
  auto loops = options.find("numberOfLoops");
  const auto numberOfLoops =
      static_cast<int>((loops == options.end() ? 1 : leadingInteger(loops->second)) - 1);
  if (file->player) {
    platform::log("Playing audio sample '" + arguments[0] + "'");
    file->player->setNumberOfLoops(numberOfLoops);
    if (file->player->isPlaying()) {
      file->player->stop();
      file->player->setCurrentTime(0);
    }
  } else {
    file->player = makePlayer(file->resourceURL);
    if (!file->player) return;
    platform::log("Playing audio sample '" + arguments[0] + "'");
    file->player->setNumberOfLoops(numberOfLoops);
  }
  file->player->setDelegate(this);
  (void)file->player->play();
}

void Sound::pause(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) return;
  AudioFile* file = audioFileForResource(arguments[0]);
  if (!file || !file->player) return;
  platform::log("Paused playing audio sample '" + arguments[0] + "'");
  file->player->pause();
}

void Sound::stop(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) return;
  AudioFile* file = audioFileForResource(arguments[0]);
  if (!file || !file->player) return;
  platform::log("Stopped playing audio sample '" + arguments[0] + "'");
  file->player->stop();
  file->player->setCurrentTime(0);
}

void Sound::startAudioRecord(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) return;
  AudioFile* file = audioFileForResource(arguments[0]);
  if (!file) return;
  if (file->recorder) {
    file->recorder->stop();
    file->recorder.reset();
  }
  platform::Error error{
      "NSCocoaErrorDomain", 513, {{"NSLocalizedDescription", "recordings go only into Documents"}}};
  // Only a "documents://" resource names a file the app may write.
  auto path = WebAppDelegate::pathOfFileURL(file->resourceURL);
  if (path && file->resourcePath.starts_with(kDocumentsPrefix))
    file->recorder = platform::AudioRecorder::create(*path, file->resourceURL, &error);
  if (!file->recorder) {
    platform::log("Failed to initialize AVAudioRecorder: " + error.localizedDescription() + "\n");
    return;
  }
  file->recorder->setDelegate(this);
  (void)file->recorder->record();
  platform::log("Started recording audio sample '" + arguments[0] + "'");
}

void Sound::stopAudioRecord(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) return;
  AudioFile* file = audioFileForResource(arguments[0]);
  if (!file || !file->recorder) return;
  platform::log("Stopped recording audio sample '" + arguments[0] + "'");
  file->recorder->stop();
}

void Sound::clearCaches() {
  soundCache_.clear();
  WebAppCommand::clearCaches();
}

AudioFile* Sound::owning(const void* playerOrRecorder) {
  for (auto* files : {&soundCache_, &busy_}) {
    for (auto& [resource, file] : *files) {
      if (file->player.get() == playerOrRecorder || file->recorder.get() == playerOrRecorder)
        return file.get();
    }
  }
  if (fresh_ &&
      (fresh_->player.get() == playerOrRecorder || fresh_->recorder.get() == playerOrRecorder))
    return fresh_.get();
  return nullptr;
}

void Sound::finished(const std::string& url, bool successfully, std::string_view what,
                     const void* owner) {
  const std::string resource = resourceForUrl(url);
  AudioFile* file = owning(owner);
  if (!file) return;
  platform::log("Finished " + std::string(what) + " audio sample '" + resource + "'");
  const std::string& function = successfully ? file->successCallback : file->errorCallback;
  if (!function.empty() && !resource.empty())
    writeJavascript("(" + function + ")(" + platform::javascriptStringLiteral(resource, '"') +
                    ");");
  // A sound kept only while busy goes once done; not now, since its player or recorder
  // is still reporting.
  if (auto it = busy_.find(file->resourcePath); it != busy_.end() && it->second.get() == file) {
    platform::RunLoop::main().post(weak_.handle(), [this, key = file->resourcePath] {
      auto busy = busy_.find(key);
      if (busy == busy_.end() || isBusy(*busy->second)) return;
      busy_.erase(busy);
    });
  }
}

void Sound::audioPlayerDidFinishPlaying(platform::AudioPlayer& player, bool successfully) {
  finished(player.url(), successfully, "playing", &player);
}

void Sound::audioRecorderDidFinishRecording(platform::AudioRecorder& recorder, bool successfully) {
  finished(recorder.url(), successfully, "recording", &recorder);
}

}  // namespace webapp
