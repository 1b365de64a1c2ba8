// Feeds arbitrary bytes to the sound file reader, as an ad bundle's sound file, and reads
// every packet back, checking what it promises: a file opens only as PCM WAV, its frames
// fit in it, and each read stays within the buffer it was given and ends at the last packet.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/device/audio_file.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader's buffer: from 1 byte to a few packets' worth.
  const std::size_t bufferBytes = 1 + data[0] * 7u;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t fileBytes = bytes.size();

  platform::OSStatus status = 0;
  auto file = platform::AudioFile::openWithBytes(std::move(bytes), platform::kAudioFileCAFType,
                                                 &status);
  check((file != nullptr) == (status == 0));
  if (!file) return 0;
  const platform::AudioStreamBasicDescription& format = file->dataFormat();
  check(format.formatID == platform::kAudioFormatLinearPCM);
  check(format.bytesPerPacket > 0 && format.bytesPerPacket <= fileBytes);
  check(file->packetCount() >= 0 &&
        static_cast<std::uint64_t>(file->packetCount()) * format.bytesPerPacket <= fileBytes);

  std::vector<std::byte> buffer(bufferBytes);
  std::vector<platform::AudioStreamPacketDescription> descriptions(bufferBytes);
  std::int64_t packet = 0;
  for (;;) {
    std::uint32_t packets = static_cast<std::uint32_t>(bufferBytes);
    std::uint32_t read = 0;
    check(file->readPackets(packet, &packets, &read, buffer, descriptions.data()) == 0);
    check(read == packets * format.bytesPerPacket && read <= bufferBytes);
    if (packets == 0) break;
    packet += packets;
  }
  // Nothing is read when not even one packet fits; otherwise every packet was read.
  check(packet == file->packetCount() || format.bytesPerPacket > bufferBytes);
  return 0;
}
