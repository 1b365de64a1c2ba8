/*
 * Checks the target folder at creation, marks the start time on record(), and turns the elapsed
 * run-loop time into a silent WAV file when recording ends. stop() writes the file before clearing
 * recording_ and only then tells the delegate, so the delegate sees the finished file. A recorder
 * destroyed while recording writes the same file without telling anyone.
 */
#include "platform/device/audio_recorder.h"

#include <chrono>
#include <system_error>

#include "platform/base/atomic_file.h"
#include "platform/device/wav_format.h"

namespace platform {

std::unique_ptr<AudioRecorder> AudioRecorder::create(std::filesystem::path path, std::string url,
                                                     Error* error) {
  std::error_code ec;
  // The error_code overload turns a missing or unreadable folder into false instead of an
  // exception; a path with no file name part is refused as well.
  if (path.filename().empty() || !std::filesystem::is_directory(path.parent_path(), ec)) {
    fail(error, Error{"NSCocoaErrorDomain", 4, {{"NSFilePath", path.string()}}});
    return nullptr;
  }
  return std::unique_ptr<AudioRecorder>(new AudioRecorder(std::move(path), std::move(url)));
}

AudioRecorder::~AudioRecorder() {
  // The write's result is dropped: no delegate is told from the destructor.
  if (recording_) (void)writeFile();
}

bool AudioRecorder::record() {
  // A second record() keeps the first start time, so the length runs from the first call.
  if (recording_) return true;
  recording_ = true;
  startedAt_ = Clock::now();
  return true;
}

void AudioRecorder::stop() {
  if (!recording_) return;
  const bool written = writeFile();
  recording_ = false;
  if (delegate_) delegate_->audioRecorderDidFinishRecording(*this, written);
}

bool AudioRecorder::writeFile() {
  // Silence of a recording left running for days would not fit the format's sizes.
  constexpr double kMaxSeconds = 4 * 3600;
  double seconds = std::chrono::duration<double>(Clock::now() - startedAt_).count();
  // Capping at four hours keeps the byte count within uint32: 14,400 s × 8,000 × 2 bytes is
  // 230,400,000.
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  WavFormat format;
  format.sampleRate = kSampleRate;
  // Elapsed time of zero or less gives no samples; 1.5 s gives 12,000 samples, 24,000 data bytes
  // at 16-bit mono.
  const auto samples = static_cast<std::uint32_t>(seconds > 0 ? seconds * kSampleRate : 0);
  format.dataBytes = samples * format.channels * (format.bitsPerSample / 8u);
  std::string bytes = wavHeader(format);
  bytes.append(format.dataBytes, '\0');
  return writeFileAtomically(path_, bytes);
}

}  // namespace platform
