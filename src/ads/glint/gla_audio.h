// GLAAudio: one sound of an audio ad: fetched from the URL the page names (http or https
// only), kept in a temporary file and played by a platform::AudioPlayer, with an optional
// report of the playhead at a fixed period.
//
// Loading starts with the object (audioFromUrl). Its end reaches the delegate from the
// main run loop (never from inside audioFromUrl): loadOfAudioFinished, or loadOfAudioFailed
// with the reason's text ("couldn't make the connection", "Connection failed! Error - ...",
// "write failed", "audioPlayer failed", "prepareToPlay failed").
//
// Bounds: the load ends within its 60 s time-out as a whole, and a body over
// kMaxAudioBytes (announced or received) fails it as a connection failure, so a slow or
// huge server costs neither the wait nor the memory.
//
// The temporary file is created exclusively under AppHome::tmp() as
// "AudioFile<milliseconds>-<unique>.mp3" (the player reads PCM WAV whatever the name) and
// deleted with the object.
//
// Ownership: owned by its entry in GLACallbacks; the delegate is not owned (it owns the
// object). Destroying the object cancels the fetch, the player and the progress timer.
// Each delegate call is the object's last act on that path.
// Thread safety: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/run_loop.h"
#include "platform/device/audio_player.h"
#include "platform/net/url_connection.h"

namespace ads::glint {

// The largest sound an audio ad fetches; more fails the load.
inline constexpr std::size_t kMaxAudioBytes = std::size_t{16} << 20;

class GLAAudio;

class GLAAudioDelegate {
 public:
  virtual ~GLAAudioDelegate() = default;
  virtual void loadOfAudioFailed(GLAAudio& audio, std::string_view reason) = 0;
  virtual void playOfAudioFailed(GLAAudio& audio) = 0;
  virtual void playOfAudioFinished(GLAAudio& audio) = 0;
  virtual void loadOfAudioFinished(GLAAudio& /*audio*/) {}
  virtual void playingAudioWithPlayheadAt(GLAAudio& /*audio*/, std::uint32_t /*milliseconds*/) {}
};

class GLAAudio final : private platform::URLConnectionDelegate,
                       private platform::AudioPlayerDelegate {
 public:
  // audioFromUrl:delegate: a GET of `url` (default cache policy, 60 s) starts at once.
  [[nodiscard]] static std::unique_ptr<GLAAudio> audioFromUrl(std::string_view url,
                                                              GLAAudioDelegate* delegate);
  ~GLAAudio() override;
  GLAAudio(const GLAAudio&) = delete;
  GLAAudio& operator=(const GLAAudio&) = delete;

  // Plays from `startMilliseconds`, reporting the playhead every `periodMilliseconds`
  // when that is positive (a period over a day counts as a day). False without a player,
  // for a negative start or one past the end, or when the player does not start.
  bool playStartingAtMilliseconds(long long startMilliseconds, long long periodMilliseconds = 0);
  void pause();
  void resume();
  void setVolume(float volume);
  // Seconds; 0 without a player.
  double duration() const;

  const std::filesystem::path& filePath() const { return filePath_; }
  platform::AudioPlayer* player() const { return player_.get(); }

 private:
  explicit GLAAudio(GLAAudioDelegate* delegate) : delegate_(delegate) {}
  void loadFromUrlAsynchronously(std::string_view url);
  // Reports the failure on the next turn (the caller is still making the object).
  void failLater(std::string reason);
  void fail(std::string_view reason);

  void didReceiveResponse(platform::URLConnection& connection,
                          const platform::URLResponse& response) override;
  void didReceiveData(platform::URLConnection& connection, std::string_view data) override;
  void didFinishLoading(platform::URLConnection& connection) override;
  void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;
  void audioPlayerDidFinishPlaying(platform::AudioPlayer& player, bool successfully) override;

  GLAAudioDelegate* delegate_;
  std::unique_ptr<platform::URLConnection> connection_;
  std::string audioData_;
  std::unique_ptr<platform::AudioPlayer> player_;
  std::filesystem::path filePath_;
  std::unique_ptr<platform::Timer> playProgressTimer_;
  platform::WeakFactory weakFactory_;  // last: its handles die first
};

}  // namespace ads::glint
