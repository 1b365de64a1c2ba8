// platform::AudioPlayer: plays one sound, from a file or from bytes in memory.
//
// Nothing reaches a speaker here. The player reads the sound's format and length (PCM WAV,
// the one format this machine decodes; anything else fails as an unsupported file type,
// as the platform fails on bytes it cannot decode) and plays it on the run loop's clock:
// once started, it finishes after (numberOfLoops + 1) times the sound's length, less where
// it started, and then tells its delegate. Pausing keeps the position; stop() halts
// without telling the delegate, as the platform's player does. The volume is kept for
// tests to read.
//
// Ownership: owned by whoever made it; the delegate is not owned (its owner clears it).
// A finish still pending when the player is destroyed is dropped.
// Thread safety: main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/base/run_loop.h"
#include "platform/device/audio_file.h"
#include "platform/device/wav_format.h"

namespace platform {

// The platform's error for bytes it cannot decode ('typ?').
inline constexpr std::string_view kOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr long kAudioFileUnsupportedFileTypeError = kAudioFileUnsupportedFileTypeStatus;

class AudioPlayer;

class AudioPlayerDelegate {
 public:
  virtual ~AudioPlayerDelegate() = default;
  // The sound played to its end (`successfully` false: it could not be decoded).
  virtual void audioPlayerDidFinishPlaying(AudioPlayer& player, bool successfully) = 0;
};

class AudioPlayer {
 public:
  // initWithContentsOfURL:error: for a file; null (and *error set) when it cannot be read
  // or decoded.
  [[nodiscard]] static std::unique_ptr<AudioPlayer> createWithContentsOfFile(
      const std::filesystem::path& path, std::string url, Error* error = nullptr);
  // initWithData:error:; `url` is what url() reports.
  [[nodiscard]] static std::unique_ptr<AudioPlayer> createWithData(std::string_view bytes,
                                                                   std::string url,
                                                                   Error* error = nullptr);
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  const std::string& url() const { return url_; }
  double duration() const { return format_.duration(); }
  AudioPlayerDelegate* delegate() const { return delegate_; }
  void setDelegate(AudioPlayerDelegate* delegate) { delegate_ = delegate; }
  // Extra passes after the first; negative: until stopped.
  int numberOfLoops() const { return numberOfLoops_; }
  void setNumberOfLoops(int loops) { numberOfLoops_ = loops; }

  // The playback gain, 0 (silent) to 1 (full, the default). Values outside are clamped
  // to that range; a value that is not a number changes nothing.
  float volume() const { return volume_; }
  void setVolume(float volume);

  bool prepareToPlay();
  bool isPrepared() const { return prepared_; }
  // Starts or resumes; false when already playing.
  bool play();
  void pause();
  void stop();
  bool isPlaying() const { return playing_; }
  // Seconds into the playback (across loops).
  double currentTime() const;
  void setCurrentTime(double seconds);
  // How many times play() has started the sound (tests).
  int playCount() const { return playCount_; }

 private:
  AudioPlayer(WavFormat format, std::string url) : format_(format), url_(std::move(url)) {}
  void finished();

  WavFormat format_;
  std::string url_;
  AudioPlayerDelegate* delegate_ = nullptr;
  int numberOfLoops_ = 0;
  float volume_ = 1;
  bool prepared_ = false;
  bool playing_ = false;
  int playCount_ = 0;
  double position_ = 0;  // seconds played before startedAt_
  TimePoint startedAt_;
  std::unique_ptr<Timer> finish_;
};

}  // namespace platform
