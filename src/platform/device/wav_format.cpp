/*
 * Reads and writes the PCM WAV container. readWavFormat walks RIFF chunks from offset 12, takes
 * channels, rate and bit depth from the "fmt " chunk, and takes the length from the "data" chunk
 * after it. wavHeader writes the matching 44-byte header in little-endian order.
 */
#include "platform/device/wav_format.h"

namespace platform {
namespace {

constexpr std::uint16_t kPcmFormat = 1;

// Returns the little-endian unsigned value of `size` bytes (at most 4) starting at `at`. Callers
// check the range first.
std::uint32_t readLE(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

void writeLE(std::string& out, std::uint32_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

double WavFormat::duration() const {
  // Uses integer division. 16-bit mono at 8000 Hz is 16000 bytes per second, so 32000 data bytes
  // last 2 s.
  const double bytesPerSecond = double(sampleRate) * channels * (bitsPerSample / 8);
  return bytesPerSecond > 0 ? dataBytes / bytesPerSecond : 0;
}

std::optional<WavFormat> readWavFormat(std::string_view bytes, std::size_t* dataOffset) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    return std::nullopt;
  std::optional<WavFormat> format;
  std::size_t at = 12;
  // Each chunk starts with an 8-byte header: a 4-byte id, then a 4-byte length.
  while (bytes.size() - at >= 8) {
    const std::string_view id = bytes.substr(at, 4);
    const std::uint32_t size = readLE(bytes, at + 4, 4);
    at += 8;
    // Compared against the remaining bytes rather than as a sum, so a huge declared length cannot
    // wrap.
    if (size > bytes.size() - at) return std::nullopt;
    if (id == "fmt ") {
      if (size < 16 || readLE(bytes, at, 2) != kPcmFormat) return std::nullopt;
      format =
          WavFormat{static_cast<std::uint16_t>(readLE(bytes, at + 2, 2)), readLE(bytes, at + 4, 4),
                    static_cast<std::uint16_t>(readLE(bytes, at + 14, 2)), 0};
      if (format->channels == 0 || format->sampleRate == 0 || format->bitsPerSample % 8 != 0 ||
          format->bitsPerSample == 0)
        return std::nullopt;
    } else if (id == "data") {
      // A "data" chunk that comes before any "fmt " chunk is rejected.
      if (!format) return std::nullopt;
      format->dataBytes = size;
      if (dataOffset) *dataOffset = at;
      return format;
    }
    at += size + (size & 1);  // chunks are padded to even sizes
    if (at > bytes.size()) return std::nullopt;
  }
  return std::nullopt;
}

std::string wavHeader(const WavFormat& format) {
  const std::uint32_t blockAlign = format.channels * (format.bitsPerSample / 8u);
  std::string out = "RIFF";
  // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
  writeLE(out, 36 + format.dataBytes, 4);
  out += "WAVEfmt ";
  writeLE(out, 16, 4);
  writeLE(out, kPcmFormat, 2);
  writeLE(out, format.channels, 2);
  writeLE(out, format.sampleRate, 4);
  writeLE(out, format.sampleRate * blockAlign, 4);
  writeLE(out, blockAlign, 2);
  writeLE(out, format.bitsPerSample, 2);
  out += "data";
  writeLE(out, format.dataBytes, 4);
  return out;
}

}  // namespace platform
