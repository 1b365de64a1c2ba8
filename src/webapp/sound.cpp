/*
 * Maps each page resource text to an AudioFile and drives its player, recorder or download from
 * one of three holders: soundCache_ for prepared sounds, busy_ for unprepared sounds still
 * playing, recording or downloading, and fresh_ for a new sound during a single call. perform
 * dispatches to a method, then endCall moves fresh_ into busy_ when it is busy, or drops it.
 * Player, recorder and connection callbacks find their sound again with owning, and
 * releaseWhenIdle later removes idle busy_ entries through a posted task. Downloads are capped by
 * counting connections across all three holders; the rest queue by resource text.
 */
#include "webapp/sound.h"

#include <utility>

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

// Only this exact lowercase prefix marks an Internet resource, since it is matched with
// starts_with.
constexpr std::string_view kHttpPrefix = "http://";
constexpr std::string_view kDocumentsPrefix = "documents://";

// True while the sound's player plays, its recorder records or its download runs or
// waits.
bool isBusy(const AudioFile& file) {
  // A sound queued behind other downloads counts as busy too, so endCall keeps it in busy_ until
  // its turn comes.
  return (file.player && file.player->isPlaying()) ||
         (file.recorder && file.recorder->isRecording()) || file.download ||
         file.downloadWaiting;
}

// Internet sounds are downloaded; the others are files on this machine.
bool isDownloaded(const AudioFile& file) {
  return !WebAppDelegate::pathOfFileURL(file.resourceURL);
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
  // endCall runs whatever the outcome, even for an unknown selector or a method that returned
  // early, so fresh_ never outlives the call unless its sound is busy.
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
  // Only a file URL gets a player here; any other URL leaves the player null and is logged.
  if (auto path = WebAppDelegate::pathOfFileURL(url))
    player = platform::AudioPlayer::createWithContentsOfFile(*path, url, &error);
  if (!player)
    platform::log("Failed to initialize AVAudioPlayer: " + error.localizedDescription() + "\n");
  return player;
}

void Sound::startDownload(AudioFile& file) {
  // A sound already downloading or queued gets no second connection, so repeated prepare or play
  // calls share one download.
  if (file.download || file.downloadWaiting) return;
  // Example: with four connections running across fresh_, soundCache_ and busy_, a fifth sound is
  // queued by its resource text and marked waiting.
  if (runningDownloads() >= kMaxConcurrentDownloads) {
    platform::log("Audio sample '" + file.resourcePath + "' waits for other downloads.");
    file.downloadWaiting = true;
    waitingDownloads_.push_back(file.resourcePath);
    return;
  }
  beginDownload(file);
}

std::size_t Sound::runningDownloads() const {
  std::size_t running = fresh_ && fresh_->download ? 1 : 0;
  for (const auto* files : {&soundCache_, &busy_}) {
    for (const auto& [resource, file] : *files) running += file->download ? 1 : 0;
  }
  return running;
}

void Sound::startWaitingDownloads() {
  // Runs when a download ends and after clearCaches; the loop stops at the cap, leaving the rest
  // queued in request order.
  while (!waitingDownloads_.empty() && runningDownloads() < kMaxConcurrentDownloads) {
    const std::string resource = std::move(waitingDownloads_.front());
    waitingDownloads_.pop_front();
    AudioFile* file = nullptr;
    // The queue holds resource texts, not pointers, so a sound destroyed by clearCaches is simply
    // not found.
    if (auto it = soundCache_.find(resource); it != soundCache_.end()) {
      file = it->second.get();
    } else if (auto busy = busy_.find(resource); busy != busy_.end()) {
      file = busy->second.get();
    }
    // A resource queued twice (after clearCaches made its sound anew) starts once: the later entry
    // finds it no longer waiting.
    if (!file || !file->downloadWaiting) continue;
    file->downloadWaiting = false;
    beginDownload(*file);
  }
}

void Sound::beginDownload(AudioFile& file) {
  platform::log("Loading audio sample '" + file.resourcePath + "' from the Internet.");
  // The request's own timeout is the same deadline, given in seconds as a double.
  platform::URLRequest request(file.resourceURL,
                               platform::URLRequest::CachePolicy::UseProtocolCachePolicy,
                               static_cast<double>(kDownloadDeadline.count()));
  file.downloadedBytes.clear();
  platform::URLConnectionDelegate* self = this;  // a private base: converted here
  file.download = std::make_unique<platform::URLConnection>(std::move(request), self);
  file.download->scheduleInRunLoop(platform::RunLoop::main());
  // A page cannot hold a sound's download open longer, however slowly its server sends,
  // nor fill the memory with it.
  file.download->setLimits(platform::URLLoadLimits{kDownloadDeadline, kMaxDownloadBytes});
  file.download->start();
}

void Sound::didReceiveResponse(platform::URLConnection& connection, const platform::URLResponse&) {
  // A new response on the same connection restarts the buffer, so only the last response's body
  // reaches loaded; a connection whose sound is gone is ignored.
  if (AudioFile* file = owning(&connection)) file->downloadedBytes.clear();
}

void Sound::didReceiveData(platform::URLConnection& connection, std::string_view data) {
  if (AudioFile* file = owning(&connection)) file->downloadedBytes.append(data);
}

void Sound::didFinishLoading(platform::URLConnection& connection) {
  AudioFile* file = owning(&connection);
  if (!file) return;
  // The connection is done: dropping it from its own callback is allowed.
  file->download.reset();
  // Taken out before loaded runs; clear() then leaves the moved-from buffer surely empty.
  const std::string bytes = std::move(file->downloadedBytes);
  file->downloadedBytes.clear();
  // The finished connection is already gone, so a waiting sound takes the freed slot before this
  // one's player is made or its page hears anything.
  startWaitingDownloads();
  loaded(*file, bytes);
}

void Sound::didFailWithError(platform::URLConnection& connection, const platform::Error& error) {
  AudioFile* file = owning(&connection);
  if (!file) return;
  file->download.reset();
  file->downloadedBytes.clear();
  // A failure frees its slot the same way before the error reaches the page.
  startWaitingDownloads();
  loadFailed(*file, error);
}

void Sound::loaded(AudioFile& file, std::string_view bytes) {
  platform::Error error;
  file.player = platform::AudioPlayer::createWithData(bytes, file.resourceURL, &error);
  // Bytes that make no player turn the load into a failure.
  if (!file.player) {
    loadFailed(file, error);
    return;
  }
  // Only the prepared sound itself is set up here: the cache entry for the resource must be this
  // very object; a busy_ sound is set up by startPlaying only when a play waits.
  if (cachedAudioFile(file.resourcePath) == &file) {
    platform::log("Prepared audio sample '" + file.resourcePath + "' for playback.");
    file.player->setDelegate(this);
    (void)file.player->prepareToPlay();
  }
  // std::exchange clears the waiting play as it starts, so a later play must ask afresh; nullopt
  // means no play waited, or pause or stop cancelled it.
  if (auto loops = std::exchange(file.playWhenLoaded, std::nullopt)) {
    platform::log("Playing audio sample '" + file.resourcePath + "'");
    startPlaying(file, *loops);
  }
  // An unprepared sound that did not start playing is now idle, and the posted task removes it.
  releaseWhenIdle(file);
}

void Sound::loadFailed(AudioFile& file, const platform::Error& error) {
  platform::log("Failed to initialize AVAudioPlayer: " + error.localizedDescription() + "\n");
  // A play waiting on a failed load is dropped, so a retry must ask to play again.
  file.playWhenLoaded.reset();
  releaseWhenIdle(file);
  // Last (the page may call in again while it runs it); only a prepared sound has
  // functions: the page hears that it will not play.
  callBack(file.errorCallback, resourceForUrl(file.resourceURL));
}

void Sound::startPlaying(AudioFile& file, int numberOfLoops) {
  // Set on every start, since one player serves plays with different loop counts.
  file.player->setNumberOfLoops(numberOfLoops);
  file.player->setDelegate(this);
  (void)file.player->play();
}

AudioFile* Sound::audioFileForResource(const std::string& resource) {
  if (resource.empty()) {
    platform::log("Cannot play empty URI");
    return nullptr;
  }
  // The URL is worked out before the holders are searched, so a resource that no longer maps is
  // refused even when a sound for it is kept.
  auto url = urlForResource(resource);
  if (!url) {
    platform::log("Cannot use audio file from resource '" + resource + "'");
    return nullptr;
  }
  // A prepared sound wins over a busy one, and a new AudioFile is made only when neither exists.
  if (auto it = soundCache_.find(resource); it != soundCache_.end()) return it->second.get();
  if (auto it = busy_.find(resource); it != busy_.end()) return it->second.get();
  fresh_ = std::make_unique<AudioFile>();
  fresh_->resourcePath = resource;
  fresh_->resourceURL = *url;
  // An Internet sound is downloaded only by the calls that play it.
  if (!isDownloaded(*fresh_)) fresh_->player = makePlayer(*url);
  return fresh_.get();
}

void Sound::endCall() {
  if (!fresh_) return;
  // A new sound that plays, records or waits on a download moves to busy_ so its callbacks still
  // find it; any other is destroyed here.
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
  // Checks only arguments 1 and 2: an empty one means no function, and any other must be a
  // function name, since it is later written into the page as code.
  for (std::size_t i = 1; i < arguments.size() && i < 3; ++i) {
    if (!arguments[i].empty() && !isFunctionName(arguments[i])) {
      platform::log("Sound.prepare: refused a callback that is not a function name");
      return;
    }
  }
  // Preparing again replaces both functions; a missing one becomes empty and so is never called.
  file->successCallback = arguments.size() > 1 ? arguments[1] : std::string();
  file->errorCallback = arguments.size() > 2 ? arguments[2] : std::string();
  // Moves the sound into the cache from whichever holder it came, so it outlives calls from now
  // on.
  if (file == fresh_.get()) {
    soundCache_[arguments[0]] = std::move(fresh_);
  } else if (auto it = busy_.find(arguments[0]); it != busy_.end()) {
    soundCache_[arguments[0]] = std::move(it->second);
    busy_.erase(it);
  }
  // A file sound has its player from audioFileForResource; an Internet sound without one starts
  // its download; a file sound whose player failed is only logged.
  if (file->player) {
    platform::log("Prepared audio sample '" + arguments[0] + "' for playback.");
    file->player->setDelegate(this);
    (void)file->player->prepareToPlay();
  } else if (isDownloaded(*file)) {
    startDownload(*file);  // prepared once it is in
  } else {
    platform::log("could not find audio file");
  }
}

void Sound::play(const CommandArguments& arguments, const CommandOptions& options) {
  if (arguments.empty()) return;
  AudioFile* file = audioFileForResource(arguments[0]);
  if (!file) return;
  auto loops = options.find("numberOfLoops");
  // The option counts plays, the player counts repeats: missing gives 0 repeats (one play), "3"
  // gives 2, and text that is no number gives -1.
  const auto numberOfLoops =
      static_cast<int>((loops == options.end() ? 1 : leadingInteger(loops->second)) - 1);
  if (file->player) {
    platform::log("Playing audio sample '" + arguments[0] + "'");
    // A playing sound restarts from the beginning; a paused one keeps its position and resumes in
    // startPlaying.
    if (file->player->isPlaying()) {
      file->player->stop();
      file->player->setCurrentTime(0);
    }
  } else if (isDownloaded(*file)) {
    // It plays once it is in; a later play only changes its loop count.
    file->playWhenLoaded = numberOfLoops;
    startDownload(*file);
    return;
  } else {
    // A file sound gets here only without a player, such as a prepared one whose player failed
    // earlier; this tries again.
    file->player = makePlayer(file->resourceURL);
    if (!file->player) return;
    platform::log("Playing audio sample '" + arguments[0] + "'");
  }
  startPlaying(*file, numberOfLoops);
}

void Sound::pause(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) return;
  AudioFile* file = audioFileForResource(arguments[0]);
  if (file) file->playWhenLoaded.reset();  // a play still waiting for its download
  if (!file || !file->player) return;
  platform::log("Paused playing audio sample '" + arguments[0] + "'");
  file->player->pause();
}

void Sound::stop(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) return;
  AudioFile* file = audioFileForResource(arguments[0]);
  if (file) file->playWhenLoaded.reset();  // a play still waiting for its download
  if (!file || !file->player) return;
  platform::log("Stopped playing audio sample '" + arguments[0] + "'");
  file->player->stop();
  file->player->setCurrentTime(0);
}

void Sound::startAudioRecord(const CommandArguments& arguments, const CommandOptions&) {
  if (arguments.empty()) return;
  AudioFile* file = audioFileForResource(arguments[0]);
  if (!file) return;
  // Starting again on the same resource stops and drops the running recorder first, so a sound
  // never has two.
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
  // The delegate lets audioRecorderDidFinishRecording report the end; endCall keeps an unprepared
  // sound in busy_ while it records.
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
  // Destroys every prepared sound with its player, recorder and connection; sounds in busy_ stay.
  soundCache_.clear();
  // The prepared sounds' downloads went with them: sounds that wait may take their turn.
  startWaitingDownloads();
  WebAppCommand::clearCaches();
}

AudioFile* Sound::owning(const void* playerRecorderOrDownload) {
  // Compared by address as void*, since a callback's source may be a player, a recorder or a
  // connection.
  const auto owns = [playerRecorderOrDownload](const AudioFile& file) {
    return file.player.get() == playerRecorderOrDownload ||
           file.recorder.get() == playerRecorderOrDownload ||
           file.download.get() == playerRecorderOrDownload;
  };
  // Searches the cache, then busy_, then fresh_; the first sound holding that object wins.
  for (auto* files : {&soundCache_, &busy_}) {
    for (auto& [resource, file] : *files) {
      if (owns(*file)) return file.get();
    }
  }
  if (fresh_ && owns(*fresh_)) return fresh_.get();
  return nullptr;
}

void Sound::callBack(const std::string& function, const std::string& resource) {
  // Example: function "onDone" and resource "sounds/beep.wav" write (onDone)("sounds/beep.wav");
  // the resource is escaped as a double-quoted JavaScript string, while prepare checked the
  // function.
  if (!function.empty() && !resource.empty())
    writeJavascript("(" + function + ")(" + platform::javascriptStringLiteral(resource, '"') +
                    ");");
}

void Sound::releaseWhenIdle(const AudioFile& file) {
  auto it = busy_.find(file.resourcePath);
  // Only a sound still in busy_ under its own key is released; prepared sounds stay until
  // clearCaches.
  if (it == busy_.end() || it->second.get() != &file) return;
  // Captures the key, not the pointer, since the entry may be gone when the task runs; the weak
  // handle drops the task if the command goes first.
  platform::RunLoop::main().post(weak_.handle(), [this, key = file.resourcePath] {
    auto busy = busy_.find(key);
    // Checked again when the task runs, since a page function may have started the sound anew
    // meanwhile.
    if (busy == busy_.end() || isBusy(*busy->second)) return;
    busy_.erase(busy);
  });
}

void Sound::finished(const std::string& url, bool successfully, std::string_view what,
                     const void* owner) {
  // An unmappable URL yields "", and then no function is called.
  const std::string resource = resourceForUrl(url);
  AudioFile* file = owning(owner);
  // A player or recorder that belongs to no sound any more reports nothing.
  if (!file) return;
  platform::log("Finished " + std::string(what) + " audio sample '" + resource + "'");
  releaseWhenIdle(*file);
  // Last: the page may call in again while it runs the function.
  callBack(successfully ? file->successCallback : file->errorCallback, resource);
}

void Sound::audioPlayerDidFinishPlaying(platform::AudioPlayer& player, bool successfully) {
  finished(player.url(), successfully, "playing", &player);
}

void Sound::audioRecorderDidFinishRecording(platform::AudioRecorder& recorder, bool successfully) {
  finished(recorder.url(), successfully, "recording", &recorder);
}

}  // namespace webapp
