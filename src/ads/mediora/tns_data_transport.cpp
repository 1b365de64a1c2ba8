/*
 * Gives the Thrift runtime a transport over an in-memory string. Reads copy or borrow bytes from
 * the input at position_ and move it forward; writes append to the mutable string. When a mutable
 * string was given, it is also the input, so bytes written become readable after the current
 * position. Every byte handed out passes through advance, which reports it to the runtime's
 * message-size accounting.
 */
#include "ads/mediora/tns_data_transport.h"

#include <thrift/transport/TTransportException.h>

#include <algorithm>
#include <cstring>

#include "platform/base/error.h"

namespace ads::mediora {

using apache::thrift::transport::TTransportException;

TNSDataTransport::TNSDataTransport(std::string_view data) : input_(data) {
  // The runtime's default limit (100 MB) still applies: a larger input throws here.
  updateKnownMessageSize(static_cast<long>(data.size()));
}

// The known message size is the string's length at construction; bytes appended later are not
// added to it.
TNSDataTransport::TNSDataTransport(std::string* data) : output_(data) {
  updateKnownMessageSize(static_cast<long>(data->size()));
}

std::uint32_t TNSDataTransport::read(std::uint8_t* buffer, std::uint32_t length) {
  // Clamps to what is left: asking for 10 with 4 left copies 4, and at the end returns 0 without
  // touching `buffer`.
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(length, remaining()));
  if (count == 0) return 0;
  std::memcpy(buffer, input().data() + position_, count);
  advance(count);
  return count;
}

std::uint32_t TNSDataTransport::readAll(std::uint8_t* buffer, std::uint32_t length) {
  if (length > remaining())
    throw TTransportException(TTransportException::END_OF_FILE, "read past the end of the data");
  if (length == 0) return 0;
  std::memcpy(buffer, input().data() + position_, length);
  advance(length);
  return length;
}

void TNSDataTransport::write(const std::uint8_t* buffer, std::uint32_t length) {
  if (!output_)
    throw platform::Exception(
        "NSInternalInconsistencyException",
        "You must initialize this object with mutable data if you intend to write to it.");
  output_->append(reinterpret_cast<const char*>(buffer), length);
}

// `buffer` is unused. When enough bytes remain, *length is widened to all that remain, capped at
// UINT32_MAX.
const std::uint8_t* TNSDataTransport::borrow(std::uint8_t* /*buffer*/, std::uint32_t* length) {
  if (*length > remaining()) return nullptr;
  *length = static_cast<std::uint32_t>(std::min<std::size_t>(remaining(), UINT32_MAX));
  return reinterpret_cast<const std::uint8_t*>(input().data()) + position_;
}

void TNSDataTransport::consume(std::uint32_t length) {
  if (length > remaining())
    throw TTransportException(TTransportException::END_OF_FILE,
                              "consumed past the end of the data");
  advance(length);
}

// Counting before moving lets the runtime's size checks see every byte handed out, including
// borrowed ones.
void TNSDataTransport::advance(std::uint32_t length) {
  countConsumedMessageBytes(length);
  position_ += length;
}

}  // namespace ads::mediora
