// The Mediora records (generated from mediora.thrift into ads::mediora::thrift) and their
// binary form: encode() writes one record, decode() reads one.
//
// A record is written as one bare struct in the binary protocol with strict writing off
// (field headers, values, a stop byte; no message envelope); only set fields are
// written, zeros included. Set a field with its generated `__set_x` setter.
//
// decode() reads the bytes of a server's reply. Whatever goes wrong (the data ends early,
// a size is negative or larger than the data can hold, records nest deeper than 64
// levels) answers nothing, which callers treat as "no reply". Unknown fields, and known
// ids with another wire type, are skipped; fields may come in any order. Replies are
// outside input, so reading allocates nothing that the data does not back: a list of
// records may announce no more elements than bytes are left (a record takes at least its
// stop byte) and at most kMaxRecordsInList; no text is longer than the data; counts are
// checked without overflow; a byte that names no wire type is refused.
//
// description(record) (mediora_descriptions.h) is the record's text for logs.
//
// Thread safety: pure functions; records are plain values.
#pragma once

#include <thrift/Thrift.h>
#include <thrift/protocol/TBinaryProtocol.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ads/mediora/mediora_descriptions.h"
#include "ads/mediora/mediora_types.h"
#include "ads/mediora/tns_data_transport.h"

namespace ads::mediora {

// The most elements a list of records may announce in a reply. Replies name a few ads
// and at most some thousands of event ids; a header beyond this is refused before the
// reader makes room for its elements.
inline constexpr std::uint32_t kMaxRecordsInList = 10'000;

// The binary protocol over TNSDataTransport, strict reading and writing off, with the
// reply checks above. Made for one message.
class MedioraBinaryProtocol : public apache::thrift::protocol::TBinaryProtocolT<TNSDataTransport> {
 public:
  explicit MedioraBinaryProtocol(std::shared_ptr<TNSDataTransport> transport);

  std::uint32_t readFieldBegin_virt(std::string& name, apache::thrift::protocol::TType& fieldType,
                                    std::int16_t& fieldId) override;
  std::uint32_t readListBegin_virt(apache::thrift::protocol::TType& elemType,
                                   std::uint32_t& size) override;
  std::uint32_t readSetBegin_virt(apache::thrift::protocol::TType& elemType,
                                  std::uint32_t& size) override;
  std::uint32_t readMapBegin_virt(apache::thrift::protocol::TType& keyType,
                                  apache::thrift::protocol::TType& valType,
                                  std::uint32_t& size) override;
  // Skips through the virtual readers above (the runtime's own skip calls its
  // non-virtual ones, whose size check overflows).
  std::uint32_t skip_virt(apache::thrift::protocol::TType type) override;

 private:
  // Reads a container's element count and refuses it when `count` elements of at least
  // `minimumElementBytes` each cannot fit in what is left.
  std::uint32_t readCount(std::uint32_t& size, long minimumElementBytes, std::uint32_t cap);

  TNSDataTransport& transport_;
};

// The record's bytes.
template <class Record>
[[nodiscard]] std::string encode(const Record& record) {
  std::string bytes;
  auto transport = std::make_shared<TNSDataTransport>(&bytes);
  MedioraBinaryProtocol protocol(transport);
  record.write(&protocol);
  return bytes;
}

// The record that `bytes` hold, or nothing when they do not read as one.
template <class Record>
[[nodiscard]] std::optional<Record> decode(std::string_view bytes) {
  try {
    auto transport = std::make_shared<TNSDataTransport>(bytes);
    MedioraBinaryProtocol protocol(transport);
    Record record;
    record.read(&protocol);
    return record;
  } catch (const apache::thrift::TException&) {
    return std::nullopt;
  }
}

}  // namespace ads::mediora
