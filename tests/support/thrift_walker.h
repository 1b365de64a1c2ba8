// A reader and writer of the Thrift binary protocol (strict mode off: no message
// envelope), written from its wire layout alone, not from the Thrift runtime, for tests
// that check encoded records and build replies byte by byte:
//   - a struct is a sequence of fields and a stop byte (0);
//   - a field header is the type byte and the big-endian i16 id;
//   - bool and byte take 1 byte, i16 2, i32 4, i64 and double 8 (big-endian);
//   - a string is its big-endian i32 length and its bytes;
//   - a list or set header is the element type byte and an i32 count;
//   - a map header is the key type byte, the value type byte and an i32 count.
//
// Bytes become a tree of Nodes (keeping field order and wire types) and a tree becomes
// bytes again. The reader throws std::runtime_error on anything that is not exactly one
// well-formed struct.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport::thrift {

enum class Type : std::uint8_t {
  Stop = 0,
  Bool = 2,
  Byte = 3,
  Double = 4,
  I16 = 6,
  I32 = 8,
  I64 = 10,
  String = 11,
  Struct = 12,
  Map = 13,
  Set = 14,
  List = 15,
};

struct Field;

struct Node {
  Type type = Type::Struct;
  std::int64_t integer = 0;     // Bool, Byte, I16, I32, I64
  double real = 0;              // Double
  std::string text;             // String
  std::vector<Field> fields;    // Struct, in wire order
  Type elemType = Type::Stop;   // List, Set; the key type of a Map
  Type valueType = Type::Stop;  // Map
  std::vector<Node> elements;   // List, Set; a Map's keys and values alternating

  static Node boolean(bool v) { return scalar(Type::Bool, v ? 1 : 0); }
  static Node byte(std::int8_t v) { return scalar(Type::Byte, v); }
  static Node i16(std::int16_t v) { return scalar(Type::I16, v); }
  static Node i32(std::int32_t v) { return scalar(Type::I32, v); }
  static Node i64(std::int64_t v) { return scalar(Type::I64, v); }
  static Node dbl(double v) {
    Node n;
    n.type = Type::Double;
    n.real = v;
    return n;
  }
  static Node string(std::string v) {
    Node n;
    n.type = Type::String;
    n.text = std::move(v);
    return n;
  }
  static Node record(std::vector<Field> fields);
  static Node list(Type elemType, std::vector<Node> elements) {
    Node n;
    n.type = Type::List;
    n.elemType = elemType;
    n.elements = std::move(elements);
    return n;
  }
  static Node map(Type keyType, Type valueType, std::vector<std::pair<Node, Node>> entries) {
    Node n;
    n.type = Type::Map;
    n.elemType = keyType;
    n.valueType = valueType;
    for (auto& [k, v] : entries) {
      n.elements.push_back(std::move(k));
      n.elements.push_back(std::move(v));
    }
    return n;
  }

  // The first field with `id`, or null.
  const Node* field(std::int16_t id) const;
  // The ids of the fields in wire order.
  std::vector<std::int16_t> fieldIds() const;

 private:
  static Node scalar(Type type, std::int64_t v) {
    Node n;
    n.type = type;
    n.integer = v;
    return n;
  }
};

struct Field {
  std::int16_t id = 0;
  Node value;
};

inline Node Node::record(std::vector<Field> fields) {
  Node n;
  n.type = Type::Struct;
  n.fields = std::move(fields);
  return n;
}

inline const Node* Node::field(std::int16_t id) const {
  for (const auto& f : fields)
    if (f.id == id) return &f.value;
  return nullptr;
}

inline std::vector<std::int16_t> Node::fieldIds() const {
  std::vector<std::int16_t> ids;
  for (const auto& f : fields) ids.push_back(f.id);
  return ids;
}

namespace detail {

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  Node value(Type type, int depth) {
    if (depth > 200) throw std::runtime_error("nested too deeply");
    Node n;
    n.type = type;
    switch (type) {
      case Type::Bool: {
        auto b = unsignedOf(1);
        if (b > 1) throw std::runtime_error("boolean not 0 or 1");
        n.integer = static_cast<std::int64_t>(b);
        break;
      }
      case Type::Byte:
        n.integer = static_cast<std::int8_t>(unsignedOf(1));
        break;
      case Type::I16:
        n.integer = static_cast<std::int16_t>(unsignedOf(2));
        break;
      case Type::I32:
        n.integer = static_cast<std::int32_t>(unsignedOf(4));
        break;
      case Type::I64:
        n.integer = static_cast<std::int64_t>(unsignedOf(8));
        break;
      case Type::Double:
        n.real = std::bit_cast<double>(unsignedOf(8));
        break;
      case Type::String: {
        auto length = count();
        if (length > bytes_.size() - pos_) throw std::runtime_error("string runs past the end");
        n.text = std::string(bytes_.substr(pos_, length));
        pos_ += length;
        break;
      }
      case Type::Struct:
        while (true) {
          auto fieldType = typeByte();
          if (fieldType == Type::Stop) break;
          Field f;
          f.id = static_cast<std::int16_t>(unsignedOf(2));
          f.value = value(fieldType, depth + 1);
          n.fields.push_back(std::move(f));
        }
        break;
      case Type::List:
      case Type::Set: {
        n.elemType = typeByte();
        auto c = count();
        for (std::size_t i = 0; i < c; ++i) n.elements.push_back(value(n.elemType, depth + 1));
        break;
      }
      case Type::Map: {
        n.elemType = typeByte();
        n.valueType = typeByte();
        auto c = count();
        for (std::size_t i = 0; i < c; ++i) {
          n.elements.push_back(value(n.elemType, depth + 1));
          n.elements.push_back(value(n.valueType, depth + 1));
        }
        break;
      }
      case Type::Stop:
        throw std::runtime_error("stop is not a value type");
    }
    return n;
  }

  bool atEnd() const { return pos_ == bytes_.size(); }

 private:
  std::uint64_t unsignedOf(int width) {
    if (bytes_.size() - pos_ < static_cast<std::size_t>(width))
      throw std::runtime_error("data ends early");
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes_[pos_++]);
    return v;
  }
  std::size_t count() {
    auto c = static_cast<std::int32_t>(unsignedOf(4));
    if (c < 0) throw std::runtime_error("negative size");
    // Every element takes at least one byte: a count beyond the data is a lie.
    if (static_cast<std::size_t>(c) > bytes_.size() - pos_)
      throw std::runtime_error("more elements than bytes");
    return static_cast<std::size_t>(c);
  }
  Type typeByte() {
    auto t = static_cast<Type>(unsignedOf(1));
    switch (t) {
      case Type::Stop:
      case Type::Bool:
      case Type::Byte:
      case Type::Double:
      case Type::I16:
      case Type::I32:
      case Type::I64:
      case Type::String:
      case Type::Struct:
      case Type::Map:
      case Type::Set:
      case Type::List:
        return t;
    }
    throw std::runtime_error("unknown type byte " + std::to_string(static_cast<int>(t)));
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

inline void putUnsigned(std::string& out, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

inline void write(std::string& out, const Node& n) {
  switch (n.type) {
    case Type::Bool:
    case Type::Byte:
      putUnsigned(out, static_cast<std::uint64_t>(n.integer), 1);
      break;
    case Type::I16:
      putUnsigned(out, static_cast<std::uint64_t>(n.integer), 2);
      break;
    case Type::I32:
      putUnsigned(out, static_cast<std::uint64_t>(n.integer), 4);
      break;
    case Type::I64:
      putUnsigned(out, static_cast<std::uint64_t>(n.integer), 8);
      break;
    case Type::Double:
      putUnsigned(out, std::bit_cast<std::uint64_t>(n.real), 8);
      break;
    case Type::String:
      putUnsigned(out, n.text.size(), 4);
      out += n.text;
      break;
    case Type::Struct:
      for (const auto& f : n.fields) {
        putUnsigned(out, static_cast<std::uint8_t>(f.value.type), 1);
        putUnsigned(out, static_cast<std::uint16_t>(f.id), 2);
        write(out, f.value);
      }
      out += '\0';
      break;
    case Type::List:
    case Type::Set:
      putUnsigned(out, static_cast<std::uint8_t>(n.elemType), 1);
      putUnsigned(out, n.elements.size(), 4);
      for (const auto& e : n.elements) write(out, e);
      break;
    case Type::Map:
      putUnsigned(out, static_cast<std::uint8_t>(n.elemType), 1);
      putUnsigned(out, static_cast<std::uint8_t>(n.valueType), 1);
      putUnsigned(out, n.elements.size() / 2, 4);
      for (const auto& e : n.elements) write(out, e);
      break;
    case Type::Stop:
      throw std::runtime_error("stop is not a value type");
  }
}

}  // namespace detail

// The struct that `bytes` hold, consumed exactly; throws std::runtime_error otherwise.
inline Node decodeStruct(std::string_view bytes) {
  detail::Reader reader(bytes);
  Node n = reader.value(Type::Struct, 0);
  if (!reader.atEnd()) throw std::runtime_error("bytes left after the struct");
  return n;
}

// The bytes of `node` (a struct, or any value for its bare encoding).
inline std::string encode(const Node& node) {
  std::string out;
  detail::write(out, node);
  return out;
}

}  // namespace testsupport::thrift
