// webapp::Sound: plays, pauses and stops sounds and records audio for the page, naming
// each sound by a resource text:
//   - a file of the web app ("sounds/beep.wav"),
//   - "http://..." (downloaded whole when first used; at most kMaxDownloadBytes, within
//     kDownloadTimeout seconds),
//   - "documents://<file name>" (a plain file name in the app's Documents folder).
//
//   gap://Sound.prepare/<resource>[/<success function>[/<error function>]]
//   gap://Sound.play/<resource>?numberOfLoops=3   gap://Sound.pause/<resource>
//   gap://Sound.stop/<resource>
//   gap://Sound.startAudioRecord/documents:%2F%2Fmemo.wav   gap://Sound.stopAudioRecord/...
//
// `prepare` keeps the sound (and its functions) for later calls; a sound never prepared
// is made afresh for each call and kept only while it plays or records. When a prepared
// sound finishes playing or recording, the page hears (<function>)("<resource>"); with the
// success function, or the error function when it failed. Recording writes only into
// Documents.
//
// Ownership: the command owns its sounds, their players and recorders, and is their
// delegate.
// Thread safety: main thread only; the download blocks the main thread (bounded).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/run_loop.h"
#include "platform/device/audio_player.h"
#include "platform/device/audio_recorder.h"
#include "webapp/web_app_command.h"

namespace webapp {

struct AudioFile {
  std::string resourcePath;
  std::string resourceURL;
  std::string successCallback;
  std::string errorCallback;
  std::unique_ptr<platform::AudioPlayer> player;
  std::unique_ptr<platform::AudioRecorder> recorder;
};

class Sound : public WebAppCommand,
              public platform::AudioPlayerDelegate,
              public platform::AudioRecorderDelegate {
 public:
  static constexpr std::size_t kMaxDownloadBytes = std::size_t{16} << 20;
  static constexpr double kDownloadTimeout = 30;

  using WebAppCommand::WebAppCommand;
  ~Sound() override;

  bool perform(std::string_view selector, const CommandArguments& arguments,
               const CommandOptions& options) override;

  void prepare(const CommandArguments& arguments, const CommandOptions& options);
  void play(const CommandArguments& arguments, const CommandOptions& options);
  void pause(const CommandArguments& arguments, const CommandOptions& options);
  void stop(const CommandArguments& arguments, const CommandOptions& options);
  void startAudioRecord(const CommandArguments& arguments, const CommandOptions& options);
  void stopAudioRecord(const CommandArguments& arguments, const CommandOptions& options);

  void clearCaches() override;

  // The URL a resource text names; nothing for an unknown or refused one.
  std::optional<std::string> urlForResource(std::string_view resource) const;
  // The resource text of a URL (the reverse of urlForResource); "" when none.
  std::string resourceForUrl(std::string_view url) const;

  void audioPlayerDidFinishPlaying(platform::AudioPlayer& player, bool successfully) override;
  void audioRecorderDidFinishRecording(platform::AudioRecorder& recorder,
                                       bool successfully) override;

  // The prepared sound of a resource, or null.
  const AudioFile* cachedAudioFile(std::string_view resource) const;

 private:
  // The sound of a resource for one call: prepared, still busy from an earlier call, or
  // new (held in fresh_ until the call ends); null when it cannot be used.
  AudioFile* audioFileForResource(const std::string& resource);
  // Ends a call: a new sound that plays or records is kept until it is done.
  void endCall();
  std::unique_ptr<platform::AudioPlayer> makePlayer(const std::string& url) const;
  void finished(const std::string& url, bool successfully, std::string_view what,
                const void* owner);
  AudioFile* owning(const void* playerOrRecorder);

  std::map<std::string, std::unique_ptr<AudioFile>, std::less<>> soundCache_;
  std::map<std::string, std::unique_ptr<AudioFile>, std::less<>> busy_;
  std::unique_ptr<AudioFile> fresh_;
  platform::WeakFactory weak_;  // last: posted clean-ups die before the other members
};

}  // namespace webapp
