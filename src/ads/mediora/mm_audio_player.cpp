/*
 * Plays one audio file through an output queue. The file is opened with a type hint taken from its
 * extension, a queue is made for the file's format, and a fixed set of buffers is refilled from
 * the file in the queue's output callback. createWithFile opens the file and then makes the queue;
 * play sizes and primes the buffers and starts the queue. Each buffer the queue returns goes to
 * fillBuffer, which reads the next packets, enqueues them again and advances the starting packet
 * number. At the end of the file, or on a read failure, fillBuffer marks the player done and stops
 * the queue, which closes the file.
 */
#include "ads/mediora/mm_audio_player.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "ads/mediora/mediora_analytics_manager.h"
#include "platform/net/url.h"

namespace ads::mediora {
namespace {

using platform::AudioFileTypeID;

// The type hint by the extension, compared exactly.
AudioFileTypeID typeHintForExtension(std::string_view extension) {
  // Extensions are compared exactly, so "MP3" does not match and falls through to CAF.
  static constexpr struct {
    std::string_view extension;
    AudioFileTypeID type;
  } kTypes[] = {{"mp3", platform::kAudioFileMP3Type},   {"m4a", platform::kAudioFileM4AType},
                {"mp4", platform::kAudioFileMPEG4Type}, {"aiff", platform::kAudioFileAIFFType},
                {"3gp", platform::kAudioFile3GPType},   {"amr", platform::kAudioFileAMRType}};
  for (const auto& known : kTypes)
    if (known.extension == extension) return known.type;
  return platform::kAudioFileCAFType;
}

}  // namespace

std::unique_ptr<MMAudioPlayer> MMAudioPlayer::createWithFile(const std::filesystem::path& path) {
  // Built with new because the constructor is private and make_unique cannot reach it.
  std::unique_ptr<MMAudioPlayer> player(new MMAudioPlayer());
  player->filePath_ = path;
  player->audioFileURL_ = platform::URL::fileURL(path);
  // Any nonzero status from the open gives no player; the partly built player is destroyed here.
  if (player->openPlaybackFile() != 0) return nullptr;
  if (!player->setupPlaybackAudioQueueObject()) return nullptr;
  player->donePlayingFile_ = false;
  player->audioPlayerShouldStopImmediately_ = false;
  return player;
}

MMAudioPlayer::~MMAudioPlayer() {
  // The queue goes first: its buffers and callbacks point into this player.
  queueObject_.reset();
}

platform::OSStatus MMAudioPlayer::openPlaybackFile() {
  std::string extension = filePath_.extension().string();
  // Strips the dot: "a.mp3" yields ".mp3" and then "mp3". A name with no extension stays empty and
  // gets the CAF hint.
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  const AudioFileTypeID hint = typeHintForExtension(extension);
  platform::OSStatus status = 0;
  // Returns null on failure and writes the reason into status.
  audioFileID_ = platform::AudioFile::open(filePath_, hint, &status);
  if (!audioFileID_) {
    MedioraAnalyticsManager::logDebug("AudioFileOpenURL returned " + std::to_string(status) +
                                      " when opening " + audioFileURL_ +
                                      " with type: " + platform::fourCharCodeText(hint));
    return status;
  }
  // The file's format is recorded here because the queue is created for it next.
  setAudioFormat(audioFileID_->dataFormat());
  return 0;
}

bool MMAudioPlayer::setupPlaybackAudioQueueObject() {
  // The queue's callbacks capture this player raw: the player owns the queue and drops it
  // first when it goes, and the queue calls nothing after it has gone.
  queueObject_ = platform::AudioQueue::newOutput(
      audioFormat(), [this](platform::AudioQueue& queue, platform::AudioQueueBuffer& buffer) {
        fillBuffer(queue, buffer);
      });
  // A null queue means no queue can play this format, and createWithFile returns null.
  if (!queueObject_) return false;
  gain_ = 1.0f;
  (void)queueObject_->setVolume(gain_);
  enableLevelMetering();
  queueObject_->setIsRunningListener([this](platform::AudioQueue&) { queueRunningStateChanged(); });
  // Dereferences audioFileID_, so this must run after a successful open, as createWithFile
  // ensures.
  copyMagicCookieToQueue(*queueObject_, *audioFileID_);
  return true;
}

void MMAudioPlayer::copyMagicCookieToQueue(platform::AudioQueue& queue,
                                           const platform::AudioFile& file) {
  if (auto cookie = file.magicCookie()) queue.setMagicCookie(std::move(*cookie));
}

// Example with 8 kHz mono 16-bit PCM: packets are 2 bytes and one frame each, so half a second is
// 4,000 packets or 8,000 bytes. That is raised to the 16,384 minimum, which gives 8,192 packets
// per read.
void MMAudioPlayer::calculateSizesFor(double seconds) {
  const platform::AudioStreamBasicDescription format = audioFormat();
  const std::uint64_t maxPacketSize = audioFileID_ ? audioFileID_->maximumPacketSize() : 0;
  std::uint64_t bytes;
  if (format.framesPerPacket > 0) {
    const double packetsForTime = format.sampleRate / format.framesPerPacket * seconds;
    // Capped at 2^63 before conversion so a huge product cannot overflow the unsigned cast.
    bytes = static_cast<std::uint64_t>(std::min(packetsForTime * double(maxPacketSize), 0x1p63));
  } else {
    // A format with zero frames per packet cannot be sized by time, so it gets the maximum size,
    // or one packet if that is larger.
    bytes = std::max<std::uint64_t>(kMaxBufferSize, maxPacketSize);
  }
  // The cap applies only when the size also exceeds one packet, so an oversized packet still fits
  // in a buffer.
  if (bytes > kMaxBufferSize && bytes > maxPacketSize) {
    bytes = kMaxBufferSize;
  } else if (bytes < kMinBufferSize) {
    bytes = kMinBufferSize;
  }
  bufferByteSize_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, UINT32_MAX));
  // With no packet size known, zero packets are read, and the first fill ends the file.
  numPacketsToRead_ =
      maxPacketSize > 0 ? static_cast<std::uint32_t>(bufferByteSize_ / maxPacketSize) : 0;
}

void MMAudioPlayer::setupAudioQueueBuffers() {
  if (!queueObject_) return;
  calculateSizesFor(kBufferSeconds);
  const platform::AudioStreamBasicDescription format = audioFormat();
  // Descriptions are needed only when packet size or frames per packet can vary; PCM sets both, so
  // its list stays empty.
  const bool packetsVary = format.bytesPerPacket == 0 || format.framesPerPacket == 0;
  packetDescriptions_.assign(packetsVary ? numPacketsToRead_ : 0, {});
  for (platform::AudioQueueBuffer*& buffer : buffers_) {
    const platform::OSStatus status =
        packetsVary ? queueObject_->allocateBufferWithPacketDescriptions(
                          bufferByteSize_, numPacketsToRead_, &buffer)
                    : queueObject_->allocateBuffer(bufferByteSize_, &buffer);
    // A failed allocation leaves that slot null and stops further allocation; allocatedBufferCount
    // counts the slots that are not null.
    if (status != 0) {
      buffer = nullptr;
      break;
    }
    // Each buffer is filled as soon as it is allocated, so the queue has sound the moment it
    // starts.
    fillBuffer(*queueObject_, *buffer);
    // A short file ends early. With 4,000 bytes, the first buffer takes it all, the second read
    // finds nothing, and only two buffers exist.
    if (donePlayingFile_) break;
  }
}

int MMAudioPlayer::allocatedBufferCount() const {
  return static_cast<int>(std::count_if(buffers_.begin(), buffers_.end(),
                                        [](const auto* buffer) { return buffer != nullptr; }));
}

void MMAudioPlayer::fillBuffer(platform::AudioQueue& queue, platform::AudioQueueBuffer& buffer) {
  // Once the player is done, returned buffers are not enqueued again, so the queue drains.
  if (donePlayingFile_) return;
  // packets goes in as the count to read and comes back as the count actually read.
  std::uint32_t packets = numPacketsToRead_;
  std::uint32_t bytes = 0;
  if (!audioFileID_ ||
      audioFileID_->readPackets(
          startingPacketNumber(), &packets, &bytes,
          std::span(buffer.audioData.data(), buffer.audioDataBytesCapacity),
          packetDescriptions_.empty() ? nullptr : packetDescriptions_.data()) != 0) {
    packets = 0;  // a closed or unreadable file has nothing more to play
  }
  if (packets > 0) {
    buffer.audioDataByteSize = bytes;
    (void)queue.enqueueBuffer(
        buffer, std::span(packetDescriptions_.data(), packetDescriptions_.empty() ? 0 : packets));
    // Advances the read position by the packets just read, so the next fill continues from there.
    incrementStartingPacketNumberBy(packets);
  } else {
    donePlayingFile_ = true;
    // Reaching the end stops the queue only when the player was not told to stop immediately; that
    // stop drains the queue.
    if (!audioPlayerShouldStopImmediately_) stop();
  }
}

void MMAudioPlayer::play() {
  setupAudioQueueBuffers();
  if (queueObject_) (void)queueObject_->start();
}

// Starts the queue without re-priming, so playback continues from where the pause left it.
void MMAudioPlayer::resume() {
  if (queueObject_) (void)queueObject_->start();
}

void MMAudioPlayer::pause() {
  if (queueObject_) (void)queueObject_->pause();
}

void MMAudioPlayer::stop() {
  // Closing the file first makes any later fill read nothing and mark the player done.
  audioFileID_.reset();
  if (queueObject_)
    (void)queueObject_->stop(audioPlayerShouldStopImmediately_
                                 ? platform::AudioQueue::Stop::Immediately
                                 : platform::AudioQueue::Stop::AfterDraining);
}

}  // namespace ads::mediora
