/*
 * Loads an ad's sound from an http URL into memory, writes it to a uniquely named temporary file,
 * and plays it with a platform audio player, reporting each outcome to a GLAAudioDelegate.
 * audioFromUrl builds the object and starts the connection. The connection's callbacks gather the
 * body in audioData_ and, on finish, hand it to the file and then the player.
 * playStartingAtMilliseconds returns false until a load has created player_, and can schedule a
 * repeating timer that reports the playhead. The destructor stops the timer, the connection and
 * the player's callbacks before deleting the temporary file.
 */
#include "ads/glint/gla_audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "platform/base/app_home.h"
#include "platform/base/date.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"

namespace ads::glint {

namespace {

// Serves both as the request's time-out and as the whole-load limit set on the connection.
constexpr double kLoadTimeoutSeconds = 60;

// Creates a new file under tmp named "AudioFile<ms>-XXXXXX.mp3" and writes `bytes` to it;
// the path, or nothing when it cannot.
std::optional<std::filesystem::path> writeTemporaryFile(std::string_view bytes) {
  const std::filesystem::path folder = platform::AppHome::tmp();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // Seconds since the reference date times 1000, printed without a fraction, so 1.5 s gives
  // "1500".
  const std::string millis =
      platform::formatDouble(platform::Date::now().timeIntervalSinceReferenceDate * 1000, "%.0f");
  std::string name = (folder / ("AudioFile" + millis + "-XXXXXX.mp3")).string();
  std::vector<char> path(name.begin(), name.end());
  path.push_back('\0');
  // The 4 is the length of ".mp3", so only the six X's before the suffix are replaced.
  const int fd = ::mkstemps(path.data(), 4);  // exclusive: no two loads share a file
  if (fd < 0) return std::nullopt;
  std::filesystem::path created(path.data());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // EINTR retries the write. A zero result or any other error ends the loop with written short,
    // so the file is removed below.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  if (written != bytes.size() || !closed) {
    std::filesystem::remove(created, ignored);
    return std::nullopt;
  }
  return created;
}

}  // namespace

std::unique_ptr<GLAAudio> GLAAudio::audioFromUrl(std::string_view url, GLAAudioDelegate* delegate) {
  std::unique_ptr<GLAAudio> audio(new GLAAudio(delegate));
  audio->loadFromUrlAsynchronously(url);
  return audio;
}

GLAAudio::~GLAAudio() {
  // The timer and connection go first so neither can call back into an object being destroyed. The
  // player's delegate is cleared before the player is released.
  playProgressTimer_.reset();
  connection_.reset();
  if (player_) player_->setDelegate(nullptr);
  player_.reset();
  if (!filePath_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(filePath_, ignored);
  }
}

void GLAAudio::loadFromUrlAsynchronously(std::string_view url) {
  auto parsed = platform::URL::parse(url);
  if (!parsed || !parsed->isHttp()) {
    // failLater posts the failure to the main run loop, so the delegate hears it only after
    // audioFromUrl has returned the object.
    failLater("couldn't make the connection");
    return;
  }
  platform::URLRequest request(parsed->string(),
                               platform::URLRequest::CachePolicy::UseProtocolCachePolicy);
  request.setTimeoutInterval(kLoadTimeoutSeconds);
  audioData_.clear();
  platform::URLConnectionDelegate* self = this;  // a private base: converted here
  connection_ = std::make_unique<platform::URLConnection>(std::move(request), self);
  // The time-out bounds the whole load, however slowly the server sends, and the body the
  // size of an ad's sound, however much the server sends.
  connection_->setLimits(platform::URLLoadLimits{
      std::chrono::duration_cast<platform::Duration>(
          std::chrono::duration<double>(kLoadTimeoutSeconds)),
      kMaxAudioBytes});
  connection_->start();
}

void GLAAudio::failLater(std::string reason) {
  platform::RunLoop::main().post(weakFactory_.handle(),
                                 [this, reason = std::move(reason)] { fail(reason); });
}

void GLAAudio::fail(std::string_view reason) {
  if (delegate_) delegate_->loadOfAudioFailed(*this, reason);
}

void GLAAudio::didReceiveResponse(platform::URLConnection&, const platform::URLResponse&) {
  // A new response restarts the body, so bytes from an earlier response are not mixed into the
  // sound.
  audioData_.clear();
}

void GLAAudio::didReceiveData(platform::URLConnection&, std::string_view data) {
  audioData_.append(data);
}

void GLAAudio::didFinishLoading(platform::URLConnection&) {
  // The connection is done; dropping it here is safe (it allows its own delegate to).
  connection_.reset();
  // Clearing after the move leaves audioData_ in a known empty state, since a moved-from string is
  // only guaranteed valid, not empty.
  std::string bytes = std::move(audioData_);
  audioData_.clear();
  auto path = writeTemporaryFile(bytes);
  if (!path) {
    fail("write failed");
    return;
  }
  filePath_ = std::move(*path);
  player_ =
      platform::AudioPlayer::createWithContentsOfFile(filePath_, platform::URL::fileURL(filePath_));
  if (!player_) {
    fail("audioPlayer failed");
    return;
  }
  if (!player_->prepareToPlay()) {
    fail("prepareToPlay failed");
    return;
  }
  if (delegate_) delegate_->loadOfAudioFinished(*this);
}

void GLAAudio::didFailWithError(platform::URLConnection&, const platform::Error& error) {
  connection_.reset();
  audioData_.clear();
  // The failing URL is appended when the error carries it. Otherwise the message ends in a
  // trailing space.
  auto failing = error.userInfo.find(std::string(platform::kURLErrorFailingURLStringKey));
  fail("Connection failed! Error - " + error.localizedDescription() + " " +
       (failing == error.userInfo.end() ? std::string() : failing->second));
}

bool GLAAudio::playStartingAtMilliseconds(long long startMilliseconds,
                                          long long periodMilliseconds) {
  // A start past the end is refused: with a 12.5 s sound, 12500 is accepted and 12501 returns
  // false.
  if (!player_ || startMilliseconds < 0 ||
      static_cast<double>(startMilliseconds) > duration() * 1000) {
    return false;
  }
  player_->setDelegate(this);
  player_->setCurrentTime(static_cast<double>(startMilliseconds) / 1000);
  // Any earlier timer is dropped first, so repeated calls never leave two timers reporting.
  playProgressTimer_.reset();
  if (periodMilliseconds > 0) {
    // The timer is a member: it stops with the object.
    playProgressTimer_ = platform::Timer::scheduled(
        // The page chooses the period: the conversion keeps a huge one in the clock's range.
        platform::durationFromSeconds(static_cast<double>(periodMilliseconds) / 1000),
        platform::Timer::Repeats::Yes, [this] {
          if (!player_ || !delegate_) return;
          // The playhead is reported in whole milliseconds, so 3.2567 s reports 3256.
          delegate_->playingAudioWithPlayheadAt(
              *this, static_cast<std::uint32_t>(player_->currentTime() * 1000));
        });
  }
  return player_->play();
}

void GLAAudio::pause() {
  if (player_) player_->pause();
}

void GLAAudio::resume() {
  // The result of play is ignored here, so unlike playStartingAtMilliseconds, resume reports no
  // failure.
  if (player_) (void)player_->play();
}

void GLAAudio::setVolume(float volume) {
  if (player_) player_->setVolume(volume);
}

double GLAAudio::duration() const {
  return player_ ? player_->duration() : 0;
}

void GLAAudio::audioPlayerDidFinishPlaying(platform::AudioPlayer&, bool successfully) {
  // Progress reports stop once play ends, whether or not it succeeded.
  playProgressTimer_.reset();
  if (!delegate_) return;
  if (successfully) {
    delegate_->playOfAudioFinished(*this);
  } else {
    delegate_->playOfAudioFailed(*this);
  }
}

}  // namespace ads::glint
