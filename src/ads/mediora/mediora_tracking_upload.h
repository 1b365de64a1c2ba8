// Reading a Mediora tracking upload as the tracking server does, and building its reply,
// for tests: the multipart layout part by part, the compressed BroadcastData inflated and
// read by the test Thrift walker as well as by the records' own reader.
//
// Thread safety: pure functions (failures are reported to the running test).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ads/mediora/mediora_thrift.h"
#include "codec/base64.h"
#include "support/thrift_walker.h"

namespace ads::mediora::testing {

namespace walker = testsupport::thrift;

inline constexpr std::string_view kLine = "--0xDxVsNaIjAcMyL\r\n";
inline constexpr std::string_view kClosing = "--0xDxVsNaIjAcMyL--\r\n";
inline constexpr std::string_view kRawTrailer = "\r\n----0xDxVsNaIjAcMyL\r\n--\r\n";

// One upload as the tracking server reads it: the parts in order, by the exact layout.
struct Upload {
  std::vector<std::pair<std::string, std::string>> parts;
  bool rawData = false;
  std::string part(std::string_view name) const {
    for (const auto& [n, v] : parts)
      if (n == name) return v;
    return "<absent>";
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& part : parts) out.push_back(part.first);
    return out;
  }
};

inline std::optional<Upload> readUpload(const std::string& body) {
  Upload upload;
  std::size_t at = 0;
  const std::string disposition = "Content-Disposition: form-data; name=\"";
  const std::string octets = "Content-Type: application/octet-stream\r\n\r\n";
  while (true) {
    if (body.compare(at, std::string::npos, kClosing) == 0) return upload;
    if (body.compare(at, kLine.size(), kLine) != 0) return std::nullopt;
    at += kLine.size();
    if (body.compare(at, disposition.size(), disposition) != 0) return std::nullopt;
    at += disposition.size();
    const std::size_t nameEnd = body.find("\"\r\n\r\n", at);
    if (nameEnd == std::string::npos) return std::nullopt;
    const std::string name = body.substr(at, nameEnd - at);
    at = nameEnd + 5;
    if (name == "data" && body.compare(at, octets.size(), octets) == 0) {
      at += octets.size();
      // The raw bytes, the trailer, the closing line, and nothing else.
      const std::size_t end = body.size() - kClosing.size() - kRawTrailer.size();
      if (end < at || body.compare(end, kRawTrailer.size(), kRawTrailer) != 0 ||
          body.compare(end + kRawTrailer.size(), std::string::npos, kClosing) != 0)
        return std::nullopt;
      upload.parts.emplace_back(name, body.substr(at, end - at));
      upload.rawData = true;
      return upload;
    }
    const std::size_t valueEnd = body.find("\r\n--0xDxVsNaIjAcMyL", at);
    if (valueEnd == std::string::npos) return std::nullopt;
    upload.parts.emplace_back(name, body.substr(at, valueEnd - at));
    at = valueEnd + 2;
  }
}

inline std::string inflate(const std::string& compressed) {
  std::string out(compressed.size() * 8 + 1024, '\0');
  while (true) {
    uLongf length = out.size();
    const int status = uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                                  reinterpret_cast<const Bytef*>(compressed.data()),
                                  static_cast<uLong>(compressed.size()));
    if (status == Z_BUF_ERROR) {
      out.resize(out.size() * 4);
      continue;
    }
    EXPECT_EQ(status, Z_OK);
    out.resize(length);
    return out;
  }
}

// The BroadcastData of a v2 upload: inflated, read by the walker (which must consume it
// exactly) and by the records' own reader.
inline thrift::BroadcastData broadcastDataOf(const Upload& upload) {
  std::string compressed = upload.part("data");
  if (!upload.rawData) {
    const auto bytes = codec::dataWithBase64EncodedString(compressed);
    compressed.assign(bytes.begin(), bytes.end());
  }
  const std::string serialized = inflate(compressed);
  EXPECT_EQ(walker::encode(walker::decodeStruct(serialized)), serialized);
  auto data = decode<thrift::BroadcastData>(serialized);
  EXPECT_TRUE(data);
  return data.value_or(thrift::BroadcastData{});
}

inline std::string replyBytes(const walker::Node& node) {
  return walker::encode(node);
}

inline walker::Field field(std::int16_t id, walker::Node node) {
  return walker::Field{id, std::move(node)};
}

inline walker::Node strings(std::vector<std::string> texts) {
  std::vector<walker::Node> elements;
  for (auto& text : texts) elements.push_back(walker::Node::string(std::move(text)));
  return walker::Node::list(walker::Type::String, std::move(elements));
}

}  // namespace ads::mediora::testing
