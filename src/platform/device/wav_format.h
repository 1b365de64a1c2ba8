// The RIFF/WAVE container of plain PCM sound: reading the format of a file's bytes and
// writing a file's header. The audio player and recorder substitutes use it; it is the
// one sound format this machine reads and writes.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct WavFormat {
  std::uint16_t channels = 1;
  std::uint32_t sampleRate = 8000;
  std::uint16_t bitsPerSample = 16;
  // Bytes of sound after the header.
  std::uint32_t dataBytes = 0;

  // Seconds of sound.
  double duration() const;
  friend bool operator==(const WavFormat&, const WavFormat&) = default;
};

// The format of PCM WAV bytes; nothing for anything else (another codec, a short or
// malformed file, a data chunk longer than the bytes). `dataOffset`, when given, receives
// where the sound (the data chunk's bytes) starts.
[[nodiscard]] std::optional<WavFormat> readWavFormat(std::string_view bytes,
                                                     std::size_t* dataOffset = nullptr);

// The 44-byte header of a PCM WAV file of `format`.
[[nodiscard]] std::string wavHeader(const WavFormat& format);

}  // namespace platform
