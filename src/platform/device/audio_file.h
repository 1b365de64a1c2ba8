// platform::AudioFile: a sound file opened for reading in packets, as the platform's audio
// file services read them.
//
// PCM WAV is the one format this machine decodes (as AudioPlayer says): its packets are the
// data chunk's frames, one frame each. A file of any other kind fails to open with
// kAudioFileUnsupportedFileTypeError, whatever type the caller hinted; the hint only names
// the type the caller expected (a WAV file opened with another hint still opens).
//
// The file is read whole when it is opened (sound files of ads are small; a larger one than
// kMaxAudioFileBytes is refused) and its header checked against its length, so reading
// packets later never reads past what the file holds; a header whose one frame would be
// larger than the whole file is refused as an invalid file.
//
// Ownership: owned by whoever opened it; closing is destroying.
// Thread safety: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/device/audio_stream_description.h"

namespace platform {

using AudioFileTypeID = FourCharCode;

// The type hints a caller may give.
inline constexpr AudioFileTypeID kAudioFileMP3Type = fourCharCode("MPG3");
inline constexpr AudioFileTypeID kAudioFileM4AType = fourCharCode("m4af");
inline constexpr AudioFileTypeID kAudioFileMPEG4Type = fourCharCode("mp4f");
inline constexpr AudioFileTypeID kAudioFileAIFFType = fourCharCode("AIFF");
inline constexpr AudioFileTypeID kAudioFile3GPType = fourCharCode("3gpp");
inline constexpr AudioFileTypeID kAudioFileAMRType = fourCharCode("amrf");
inline constexpr AudioFileTypeID kAudioFileCAFType = fourCharCode("caff");
inline constexpr AudioFileTypeID kAudioFileWAVEType = fourCharCode("WAVE");

// The platform's statuses of the audio file services.
inline constexpr OSStatus kAudioFileUnspecifiedError = static_cast<OSStatus>(fourCharCode("wht?"));
inline constexpr OSStatus kAudioFileUnsupportedFileTypeStatus =
    static_cast<OSStatus>(fourCharCode("typ?"));
inline constexpr OSStatus kAudioFileInvalidPacketOffsetError =
    static_cast<OSStatus>(fourCharCode("pck?"));
inline constexpr OSStatus kAudioFileInvalidFileError = static_cast<OSStatus>(fourCharCode("dta?"));
inline constexpr OSStatus kAudioFileFileNotFoundError = -43;

// The largest sound file opened.
inline constexpr std::size_t kMaxAudioFileBytes = std::size_t{64} << 20;

class AudioFile {
 public:
  // AudioFileOpenURL for reading: null, with *status set, when the file cannot be read
  // (kAudioFileFileNotFoundError when it does not exist) or is not PCM WAV.
  [[nodiscard]] static std::unique_ptr<AudioFile> open(const std::filesystem::path& path,
                                                       AudioFileTypeID typeHint,
                                                       OSStatus* status = nullptr);
  // The same for a file's bytes already in memory.
  [[nodiscard]] static std::unique_ptr<AudioFile> openWithBytes(std::string bytes,
                                                                AudioFileTypeID typeHint,
                                                                OSStatus* status = nullptr);

  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  AudioFileTypeID typeHint() const { return typeHint_; }
  // kAudioFilePropertyDataFormat.
  const AudioStreamBasicDescription& dataFormat() const { return format_; }
  // kAudioFilePropertyMaximumPacketSize: the largest packet's bytes (a frame's here).
  std::uint32_t maximumPacketSize() const { return format_.bytesPerPacket; }
  // Whole packets in the file (a partial frame at the end is not one).
  std::int64_t packetCount() const { return packetCount_; }
  // kAudioFilePropertyMagicCookieData: codec set-up data; PCM has none.
  std::optional<std::string> magicCookie() const { return std::nullopt; }

  // AudioFileReadPackets: reads up to *ioNumPackets packets from `startingPacket` into
  // `buffer` (as many as fit), setting *ioNumPackets to the packets read and
  // *outNumBytes to their bytes, and, when given, one description per packet read
  // (`packetDescriptions` must have room for *ioNumPackets of them). At or after the end
  // it reads nothing and answers 0; a negative start is kAudioFileInvalidPacketOffsetError.
  OSStatus readPackets(std::int64_t startingPacket, std::uint32_t* ioNumPackets,
                       std::uint32_t* outNumBytes, std::span<std::byte> buffer,
                       AudioStreamPacketDescription* packetDescriptions = nullptr) const;

 private:
  AudioFile(std::string bytes, std::size_t dataOffset, AudioStreamBasicDescription format,
            std::int64_t packetCount, AudioFileTypeID typeHint);

  std::string bytes_;
  std::size_t dataOffset_;
  AudioStreamBasicDescription format_;
  std::int64_t packetCount_;
  AudioFileTypeID typeHint_;
};

}  // namespace platform
