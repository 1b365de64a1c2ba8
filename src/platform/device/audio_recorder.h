// platform::AudioRecorder: records sound into a file.
//
// There is no microphone here: a recording is silence (8 kHz, 16-bit mono PCM) as long as
// the recording lasted on the run loop's clock, written as a WAV file when recording
// stops (whole: a temporary file, then renamed into place). The delegate hears of the
// finished file after stop(); a recorder destroyed while recording still writes its
// file, without telling anyone.
//
// Ownership: owned by whoever made it; the delegate is not owned (its owner clears it).
// Thread safety: main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/base/run_loop.h"

namespace platform {

class AudioRecorder;

class AudioRecorderDelegate {
 public:
  virtual ~AudioRecorderDelegate() = default;
  // The recording ended; `successfully` false when its file could not be written.
  virtual void audioRecorderDidFinishRecording(AudioRecorder& recorder, bool successfully) = 0;
};

class AudioRecorder {
 public:
  static constexpr std::uint32_t kSampleRate = 8000;

  // initWithURL:settings:error: with the default settings; null (and *error set) when the
  // file's folder does not exist.
  [[nodiscard]] static std::unique_ptr<AudioRecorder> create(std::filesystem::path path,
                                                             std::string url,
                                                             Error* error = nullptr);
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::string& url() const { return url_; }
  AudioRecorderDelegate* delegate() const { return delegate_; }
  void setDelegate(AudioRecorderDelegate* delegate) { delegate_ = delegate; }

  bool record();
  bool isRecording() const { return recording_; }
  // Ends the recording, writes the file and tells the delegate.
  void stop();

 private:
  AudioRecorder(std::filesystem::path path, std::string url)
      : path_(std::move(path)), url_(std::move(url)) {}
  [[nodiscard]] bool writeFile();

  std::filesystem::path path_;
  std::string url_;
  AudioRecorderDelegate* delegate_ = nullptr;
  bool recording_ = false;
  TimePoint startedAt_;
};

}  // namespace platform
