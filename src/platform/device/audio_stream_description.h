// The platform's description of a stream of sound, shared by the audio file reader and the
// output queue: the data format, the packets it is read and played in, and the level
// meter record. Codes are the platform's four-character codes.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A status of the audio services: 0 is success.
using OSStatus = std::int32_t;

using FourCharCode = std::uint32_t;

// 'abcd' as the platform writes its codes: the four characters, the first in the high byte.
constexpr FourCharCode fourCharCode(const char (&code)[5]) {
  return (FourCharCode(static_cast<unsigned char>(code[0])) << 24) |
         (FourCharCode(static_cast<unsigned char>(code[1])) << 16) |
         (FourCharCode(static_cast<unsigned char>(code[2])) << 8) |
         FourCharCode(static_cast<unsigned char>(code[3]));
}

// The four characters of a code, high byte first ("caff").
inline std::string fourCharCodeText(FourCharCode code) {
  return {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
          static_cast<char>(code >> 8), static_cast<char>(code)};
}

inline constexpr FourCharCode kAudioFormatLinearPCM = fourCharCode("lpcm");
inline constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr std::uint32_t kAudioFormatFlagIsPacked = 1u << 3;

// AudioStreamBasicDescription: a constant bytes-per-packet or frames-per-packet count of 0
// means the format's packets vary (and then come with packet descriptions).
struct AudioStreamBasicDescription {
  double sampleRate = 0;
  FourCharCode formatID = 0;
  std::uint32_t formatFlags = 0;
  std::uint32_t bytesPerPacket = 0;
  std::uint32_t framesPerPacket = 0;
  std::uint32_t bytesPerFrame = 0;
  std::uint32_t channelsPerFrame = 0;
  std::uint32_t bitsPerChannel = 0;
  std::uint32_t reserved = 0;

  friend bool operator==(const AudioStreamBasicDescription&,
                         const AudioStreamBasicDescription&) = default;
};

// Where one packet lies in a buffer (16 bytes, as the platform lays it out).
struct AudioStreamPacketDescription {
  std::int64_t startOffset = 0;
  std::uint32_t variableFramesInPacket = 0;
  std::uint32_t dataByteSize = 0;
};
static_assert(sizeof(AudioStreamPacketDescription) == 16);

// One channel's level: average and peak power.
struct AudioQueueLevelMeterState {
  float averagePower = 0;
  float peakPower = 0;
};

}  // namespace platform
