// TNSDataTransport: the Thrift runtime's transport over bytes in memory, under both
// directions of the Mediora records (mediora_thrift.h).
//
// Reading: the transport reads its input from the first byte on. A read asks for an exact
// number of bytes; when fewer remain it copies nothing, keeps its position and throws the
// runtime's end-of-file TTransportException, so a cut reply fails as a whole. The
// transport tells the runtime how many bytes the message has (its known message size)
// and counts what it hands out, so the runtime refuses a list or map whose announced
// count needs more bytes than are left.
//
// Writing: a transport made over a mutable string appends what is written to it (the
// same string is also its input). Writing to a transport made over read-only bytes is a
// programming error: it throws platform::Exception ("NSInternalInconsistencyException").
//
// Ownership: the transport does not own its bytes; they must outlive it.
// Thread safety: one thread at a time.
#pragma once

#include <thrift/transport/TVirtualTransport.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ads::mediora {

class TNSDataTransport : public apache::thrift::transport::TVirtualTransport<TNSDataTransport> {
 public:
  // Read-only: `data` is the input; writing throws.
  explicit TNSDataTransport(std::string_view data);
  // Mutable: `data` is the input and the output buffer that writes append to.
  explicit TNSDataTransport(std::string* data);

  bool isOpen() const override { return true; }
  void flush() override {}

  // Up to `length` bytes (fewer at the end of the input).
  std::uint32_t read(std::uint8_t* buffer, std::uint32_t length);
  // Exactly `length` bytes, or nothing and an end-of-file exception.
  std::uint32_t readAll(std::uint8_t* buffer, std::uint32_t length);
  void write(const std::uint8_t* buffer, std::uint32_t length);
  // The bytes at the read position, without copying, when at least *length remain
  // (*length becomes what remains); null otherwise.
  const std::uint8_t* borrow(std::uint8_t* buffer, std::uint32_t* length);
  void consume(std::uint32_t length);

  // The read position, from 0.
  std::uint32_t position() const { return position_; }
  std::size_t remaining() const { return input().size() - position_; }

 private:
  std::string_view input() const { return output_ ? std::string_view(*output_) : input_; }
  void advance(std::uint32_t length);

  std::string_view input_;
  std::string* output_ = nullptr;
  std::uint32_t position_ = 0;
};

}  // namespace ads::mediora
