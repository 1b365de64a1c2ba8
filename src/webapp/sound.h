// webapp::Sound: plays, pauses and stops sounds and records audio for the page, naming
// each sound by a resource text:
//   - a file of the web app ("sounds/beep.wav"),
//   - "http://..." (downloaded whole by prepare or play, in the background: at most
//     kMaxDownloadBytes, within kDownloadDeadline however slowly the server sends),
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
// A download never holds the main loop: the call that starts it returns at once, a play
// asked for meanwhile waits for it, and one download serves them all. At most
// kMaxConcurrentDownloads run at once; the sounds past them wait their turn in the order
// they were asked for. When a download ends the player is made (and prepared, and played
// when a play waits); when it fails, a prepared sound's page hears its error function.
//
// Ownership: the command owns its sounds, their players, recorders and downloads, and is
// their delegate; destroying it (or clearCaches) cancels the downloads of its sounds.
// Thread safety: main thread only.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/run_loop.h"
#include "platform/device/audio_player.h"
#include "platform/device/audio_recorder.h"
#include "platform/net/url_connection.h"
#include "webapp/web_app_command.h"

namespace webapp {

struct AudioFile {
  std::string resourcePath;
  std::string resourceURL;
  std::string successCallback;
  std::string errorCallback;
  std::unique_ptr<platform::AudioPlayer> player;
  std::unique_ptr<platform::AudioRecorder> recorder;
  // While an Internet sound is downloaded: the load, the bytes so far, and the loop count
  // of a play that waits for them.
  std::unique_ptr<platform::URLConnection> download;
  std::string downloadedBytes;
  std::optional<int> playWhenLoaded;
  // Asked for while the most downloads ran: it starts when one of them ends.
  bool downloadWaiting = false;
};

class Sound : public WebAppCommand,
              public platform::AudioPlayerDelegate,
              public platform::AudioRecorderDelegate,
              private platform::URLConnectionDelegate {
 public:
  // A sound's download as a whole: its size, and how long it may take, however slowly
  // the server sends.
  static constexpr std::size_t kMaxDownloadBytes = std::size_t{16} << 20;
  static constexpr std::chrono::seconds kDownloadDeadline{30};
  // The most sound downloads that run at once: a page that asks for many sounds neither
  // fills the memory with them nor holds the loop while all of them arrive together.
  static constexpr std::size_t kMaxConcurrentDownloads = 4;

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
  // The player of a web-app or Documents file; null (logged) when it cannot play.
  std::unique_ptr<platform::AudioPlayer> makePlayer(const std::string& url) const;
  // Starts the download of an Internet sound, unless one runs or waits; it waits while
  // kMaxConcurrentDownloads run.
  void startDownload(AudioFile& file);
  void beginDownload(AudioFile& file);
  // Starts waiting downloads while fewer than kMaxConcurrentDownloads run.
  void startWaitingDownloads();
  std::size_t runningDownloads() const;
  void loaded(AudioFile& file, std::string_view bytes);
  void loadFailed(AudioFile& file, const platform::Error& error);
  // Plays the sound's player from its start or where it paused.
  void startPlaying(AudioFile& file, int numberOfLoops);
  // Writes (<function>)("<resource>") into the page, when both are set.
  void callBack(const std::string& function, const std::string& resource);
  // A sound kept only while busy goes once it is not; not now, since whatever reported
  // its end is still on the stack.
  void releaseWhenIdle(const AudioFile& file);

  void didReceiveResponse(platform::URLConnection& connection,
                          const platform::URLResponse& response) override;
  void didReceiveData(platform::URLConnection& connection, std::string_view data) override;
  void didFinishLoading(platform::URLConnection& connection) override;
  void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;
  void finished(const std::string& url, bool successfully, std::string_view what,
                const void* owner);
  // The sound whose player, recorder or download this is; null when none.
  AudioFile* owning(const void* playerRecorderOrDownload);

  std::map<std::string, std::unique_ptr<AudioFile>, std::less<>> soundCache_;
  std::map<std::string, std::unique_ptr<AudioFile>, std::less<>> busy_;
  std::unique_ptr<AudioFile> fresh_;
  // The resources whose downloads wait, first asked first; a sound gone meanwhile (or no
  // longer waiting) is skipped.
  std::deque<std::string> waitingDownloads_;
  platform::WeakFactory weak_;  // last: posted clean-ups die before the other members
};

}  // namespace webapp
