/*
 * Opens a PCM WAV sound from disk or memory into an AudioFile that keeps every byte and serves
 * packets out of them. open reads the file up to kMaxAudioFileBytes, turns a failed read into an
 * audio file status and passes the bytes to openWithBytes. openWithBytes parses the WAV header,
 * builds a linear PCM description with one frame per packet and counts whole packets. readPackets
 * then copies packets straight from the kept bytes, starting at the data offset. Every entry point
 * reports its status through an optional out-slot.
 */
#include "platform/device/audio_file.h"

#include <algorithm>
#include <cstring>

#include "platform/base/atomic_file.h"
#include "platform/device/wav_format.h"

namespace platform {
namespace {

// Stores the status in the caller's slot when one was given and also returns it, so a caller can
// report and return in a single step.
OSStatus report(OSStatus* slot, OSStatus status) {
  if (slot) *slot = status;
  return status;
}

}  // namespace

AudioFile::AudioFile(std::string bytes, std::size_t dataOffset, AudioStreamBasicDescription format,
                     std::int64_t packetCount, AudioFileTypeID typeHint)
    : bytes_(std::move(bytes)),
      dataOffset_(dataOffset),
      format_(format),
      packetCount_(packetCount),
      typeHint_(typeHint) {}

std::unique_ptr<AudioFile> AudioFile::open(const std::filesystem::path& path,
                                           AudioFileTypeID typeHint, OSStatus* status) {
  Error error;
  auto bytes = readWholeFile(path, &error, kMaxAudioFileBytes);
  if (!bytes) {
    // Only a missing file gets its own status; any other read failure becomes the unspecified
    // error.
    report(status, error.code == kFileNoSuchFileError ? kAudioFileFileNotFoundError
                                                      : kAudioFileUnspecifiedError);
    return nullptr;
  }
  return openWithBytes(std::move(*bytes), typeHint, status);
}

std::unique_ptr<AudioFile> AudioFile::openWithBytes(std::string bytes, AudioFileTypeID typeHint,
                                                    OSStatus* status) {
  std::size_t dataOffset = 0;
  const auto wav = readWavFormat(bytes, &dataOffset);
  if (!wav) {
    report(status, kAudioFileUnsupportedFileTypeStatus);
    return nullptr;
  }
  AudioStreamBasicDescription format;
  format.sampleRate = wav->sampleRate;
  format.formatID = kAudioFormatLinearPCM;
  // WAV keeps 8-bit samples unsigned and wider ones signed.
  format.formatFlags =
      kAudioFormatFlagIsPacked | (wav->bitsPerSample > 8 ? kAudioFormatFlagIsSignedInteger : 0);
  // For example, 2 channels of 16-bit samples give 2 × (16 / 8) = 4 bytes per frame.
  format.bytesPerFrame = std::uint32_t{wav->channels} * (wav->bitsPerSample / 8u);
  format.bytesPerPacket = format.bytesPerFrame;
  format.framesPerPacket = 1;
  format.channelsPerFrame = wav->channels;
  format.bitsPerChannel = wav->bitsPerSample;
  // Readers size their buffers by the largest packet: one the file cannot hold is a lie.
  if (format.bytesPerFrame > bytes.size()) {
    report(status, kAudioFileInvalidFileError);
    return nullptr;
  }
  // A partial frame at the end is dropped: 10 data bytes at 4 bytes per frame give 2 packets.
  const std::int64_t packets = wav->dataBytes / format.bytesPerFrame;
  report(status, 0);
  return std::unique_ptr<AudioFile>(
      new AudioFile(std::move(bytes), dataOffset, format, packets, typeHint));
}

OSStatus AudioFile::readPackets(std::int64_t startingPacket, std::uint32_t* ioNumPackets,
                                std::uint32_t* outNumBytes, std::span<std::byte> buffer,
                                AudioStreamPacketDescription* packetDescriptions) const {
  // The outputs are zeroed first, so every early return reports that nothing was read.
  const std::uint32_t asked = *ioNumPackets;
  *ioNumPackets = 0;
  *outNumBytes = 0;
  if (startingPacket < 0) return kAudioFileInvalidPacketOffsetError;
  if (startingPacket >= packetCount_) return 0;
  const std::uint32_t packetBytes = format_.bytesPerPacket;
  // The count is the smallest of packets asked, packets left and packets that fit. For example,
  // 100 asked with 40 left and a 64-byte buffer of 4-byte packets gives 16.
  const std::int64_t count = std::min<std::int64_t>(
      {std::int64_t{asked}, packetCount_ - startingPacket,
       static_cast<std::int64_t>(buffer.size() / packetBytes)});
  const std::size_t from = dataOffset_ + static_cast<std::size_t>(startingPacket) * packetBytes;
  const std::size_t length = static_cast<std::size_t>(count) * packetBytes;
  std::memcpy(buffer.data(), bytes_.data() + from, length);
  if (packetDescriptions) {
    for (std::int64_t i = 0; i < count; ++i)
      packetDescriptions[i] = {i * packetBytes, 0, packetBytes};
  }
  *ioNumPackets = static_cast<std::uint32_t>(count);
  *outNumBytes = static_cast<std::uint32_t>(length);
  return 0;
}

}  // namespace platform
