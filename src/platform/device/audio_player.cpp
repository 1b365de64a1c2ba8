#include "platform/device/audio_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/base/atomic_file.h"

namespace platform {
namespace {

// Sound files a page plays are short; a larger one is refused rather than read whole.
constexpr std::size_t kMaxSoundFileBytes = std::size_t{64} << 20;

}  // namespace

std::unique_ptr<AudioPlayer> AudioPlayer::createWithContentsOfFile(
    const std::filesystem::path& path, std::string url, Error* error) {
  auto bytes = readWholeFile(path, error, kMaxSoundFileBytes);
  if (!bytes) return nullptr;
  return createWithData(*bytes, std::move(url), error);
}

std::unique_ptr<AudioPlayer> AudioPlayer::createWithData(std::string_view bytes, std::string url,
                                                         Error* error) {
  auto format = readWavFormat(bytes);
  if (!format) {
    fail(error, Error{std::string(kOSStatusErrorDomain), kAudioFileUnsupportedFileTypeError, {}});
    return nullptr;
  }
  return std::unique_ptr<AudioPlayer>(new AudioPlayer(*format, std::move(url)));
}

AudioPlayer::~AudioPlayer() = default;

void AudioPlayer::setVolume(float volume) {
  if (!std::isnan(volume)) volume_ = std::clamp(volume, 0.0f, 1.0f);
}

bool AudioPlayer::prepareToPlay() {
  prepared_ = true;
  return true;
}

bool AudioPlayer::play() {
  if (isPlaying()) return false;
  prepared_ = true;
  ++playCount_;
  playing_ = true;
  startedAt_ = Clock::now();
  if (numberOfLoops_ < 0) return true;  // loops until stopped: no end to schedule
  const double total = duration() * (numberOfLoops_ + 1);
  const double remaining = total > position_ ? total - position_ : 0;
  // The timer is a member: it dies with the player, and the callback with it.
  finish_ = Timer::scheduled(durationFromSeconds(remaining), Timer::Repeats::No, [this] { finished(); });
  return true;
}

void AudioPlayer::pause() {
  if (!isPlaying()) return;
  position_ = currentTime();
  playing_ = false;
  finish_.reset();
}

void AudioPlayer::stop() {
  pause();
}

double AudioPlayer::currentTime() const {
  if (!isPlaying()) return position_;
  return position_ + std::chrono::duration<double>(Clock::now() - startedAt_).count();
}

void AudioPlayer::setCurrentTime(double value) {
  const bool playing = isPlaying();
  playing_ = false;
  finish_.reset();
  position_ = value < 0 ? 0 : value;
  if (playing) {
    --playCount_;  // the same pass goes on
    (void)play();
  }
}

void AudioPlayer::finished() {
  // Moved out first: the delegate may destroy this player.
  std::unique_ptr<Timer> done = std::move(finish_);
  playing_ = false;
  position_ = 0;
  if (delegate_) delegate_->audioPlayerDidFinishPlaying(*this, true);
}

}  // namespace platform
