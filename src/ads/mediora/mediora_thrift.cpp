#include "ads/mediora/mediora_thrift.h"

#include <thrift/protocol/TProtocolException.h>

#include <algorithm>
#include <climits>

namespace ads::mediora {

using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;

MedioraBinaryProtocol::MedioraBinaryProtocol(std::shared_ptr<TNSDataTransport> transport)
    : TBinaryProtocolT(transport), transport_(*transport) {
  setStrict(false, false);
  // No text can be longer than the message (0 would mean "no limit").
  setStringSizeLimit(
      static_cast<std::int32_t>(std::clamp<std::size_t>(transport_.remaining(), 1, INT32_MAX)));
}

std::uint32_t MedioraBinaryProtocol::readCount(std::uint32_t& size, long minimumElementBytes,
                                               std::uint32_t cap) {
  std::int32_t count = 0;
  const std::uint32_t read = readI32(count);
  if (count < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
  if (static_cast<std::uint32_t>(count) > cap)
    throw TProtocolException(TProtocolException::SIZE_LIMIT, "too many elements");
  // In 64 bits: the runtime's own check multiplies in int and overflows.
  if (static_cast<long long>(count) * minimumElementBytes >
      static_cast<long long>(transport_.remaining()))
    throw TProtocolException(TProtocolException::SIZE_LIMIT, "more elements than bytes left");
  size = static_cast<std::uint32_t>(count);
  return read;
}

namespace {

// The type a wire byte names. Bytes that name no type are refused before they become a
// TType: a value outside the enumeration's range is undefined behaviour.
TType typeOf(std::int8_t byte) {
  switch (byte) {
    case apache::thrift::protocol::T_STOP:
    case apache::thrift::protocol::T_VOID:
    case apache::thrift::protocol::T_BOOL:
    case apache::thrift::protocol::T_BYTE:
    case apache::thrift::protocol::T_DOUBLE:
    case apache::thrift::protocol::T_I16:
    case apache::thrift::protocol::T_I32:
    case apache::thrift::protocol::T_I64:
    case apache::thrift::protocol::T_STRING:
    case apache::thrift::protocol::T_STRUCT:
    case apache::thrift::protocol::T_MAP:
    case apache::thrift::protocol::T_SET:
    case apache::thrift::protocol::T_LIST:
      return static_cast<TType>(byte);
    default:
      throw TProtocolException(TProtocolException::INVALID_DATA, "unknown type byte");
  }
}

// The fewest bytes an element of `type` takes on the wire. The runtime counts a record
// as 0; it takes at least its stop byte, and no element takes less than a byte.
long minimumBytes(TType type) {
  switch (type) {
    case apache::thrift::protocol::T_DOUBLE:
    case apache::thrift::protocol::T_I64:
      return 8;
    case apache::thrift::protocol::T_I32:
    case apache::thrift::protocol::T_STRING:
    case apache::thrift::protocol::T_MAP:
    case apache::thrift::protocol::T_SET:
    case apache::thrift::protocol::T_LIST:
      return 4;
    case apache::thrift::protocol::T_I16:
      return 2;
    default:
      return 1;
  }
}

}  // namespace

std::uint32_t MedioraBinaryProtocol::readFieldBegin_virt(std::string& /*name*/, TType& fieldType,
                                                         std::int16_t& fieldId) {
  std::int8_t type = 0;
  std::uint32_t read = readByte(type);
  fieldType = typeOf(type);
  if (fieldType == apache::thrift::protocol::T_STOP) {
    fieldId = 0;
    return read;
  }
  return read + readI16(fieldId);
}

std::uint32_t MedioraBinaryProtocol::readListBegin_virt(TType& elemType, std::uint32_t& size) {
  std::int8_t type = 0;
  std::uint32_t read = readByte(type);
  elemType = typeOf(type);
  // The generated readers make room for the announced count before reading an element,
  // and read elements of the field's type whatever the header names; only lists of texts
  // may be long.
  const std::uint32_t cap =
      elemType == apache::thrift::protocol::T_STRING ? INT32_MAX : kMaxRecordsInList;
  return read + readCount(size, minimumBytes(elemType), cap);
}

std::uint32_t MedioraBinaryProtocol::readSetBegin_virt(TType& elemType, std::uint32_t& size) {
  return readListBegin_virt(elemType, size);
}

std::uint32_t MedioraBinaryProtocol::readMapBegin_virt(TType& keyType, TType& valType,
                                                       std::uint32_t& size) {
  std::int8_t key = 0;
  std::int8_t value = 0;
  std::uint32_t read = readByte(key);
  read += readByte(value);
  keyType = typeOf(key);
  valType = typeOf(value);
  // Map readers insert entry by entry, so only the bytes bound the count.
  return read + readCount(size, minimumBytes(keyType) + minimumBytes(valType), INT32_MAX);
}

std::uint32_t MedioraBinaryProtocol::skip_virt(TType type) {
  return apache::thrift::protocol::skip(static_cast<apache::thrift::protocol::TProtocol&>(*this),
                                        type);
}

}  // namespace ads::mediora
