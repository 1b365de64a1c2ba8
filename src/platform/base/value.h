// platform::Value: the one dynamic value of the app (property lists, JSON, user defaults,
// notification user-info, settings).
//
// A Value is null, a boolean, a 64-bit integer, a real, a UTF-8 string, bytes (data), a
// date, an array or a dictionary with string keys. Copies are cheap: strings, data and
// containers live in shared immutable storage, so a copy never deep-copies and a Value
// handed to another thread can be read there without locks.
//
// Reads never fail: a typed read of a missing key or of a value of another type gives the
// default the original platform gave for nil (false, 0, "" or an empty container), and the
// conversions follow the platform's `boolValue`, `intValue`, `floatValue` of strings and
// numbers, which configuration reads rely on.
//
// Thread safety: immutable after construction; safe to share between threads.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/date.h"

namespace platform {

class Value;
using Array = std::vector<Value>;
// Ordered by key so that output (plists, dumps) is deterministic.
using Dictionary = std::map<std::string, Value, std::less<>>;
using Data = std::vector<std::uint8_t>;

class Value {
 public:
  enum class Type { Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s);
  Value(std::string_view s);
  Value(std::string s);
  Value(Data bytes);
  Value(Date d) : v_(d) {}
  Value(Array a);
  Value(Dictionary d);

  Value(const Value&) = default;
  Value& operator=(const Value&) = default;
  // A moved-from Value is null.
  Value(Value&& other) noexcept : v_(std::exchange(other.v_, {})) {}
  Value& operator=(Value&& other) noexcept {
    v_ = std::exchange(other.v_, {});
    return *this;
  }
  ~Value();

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBoolean() const { return type() == Type::Boolean; }
  bool isNumber() const { return type() == Type::Integer || type() == Type::Real; }
  bool isString() const { return type() == Type::String; }
  bool isData() const { return type() == Type::Data; }
  bool isDate() const { return type() == Type::Date; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }

  // The platform's conversions.
  // boolValue: a boolean as it is; a number != 0; a string whose first non-blank character
  // is Y, y, T, t or a digit 1-9 (so "YES", "true", "1", "0012"); anything else false.
  bool boolValue() const;
  // intValue / integerValue: a number truncated toward zero; a string read as a leading
  // decimal number after blanks ("42abc" is 42, "abc" is 0); a boolean as 0 or 1;
  // out-of-range values clamp to the type's limits; anything else 0.
  std::int32_t intValue() const;
  std::int64_t integerValue() const;
  // doubleValue / floatValue: as intValue, but reading a leading decimal real.
  double doubleValue() const;
  float floatValue() const { return static_cast<float>(doubleValue()); }
  // A string as it stands; numbers in decimal ("42", "0.5"); "1"/"0" for booleans;
  // anything else "".
  std::string stringValue() const;

  // Typed views: the stored value when of that type, else nullptr.
  const std::string* asString() const;
  const Data* asData() const;
  const Date* asDate() const;
  const Array* asArray() const;
  const Dictionary* asDictionary() const;

  // Dictionary lookup: the null Value for a missing key or when this is no dictionary.
  const Value& operator[](std::string_view key) const;
  // Array element: the null Value when out of range or when this is no array.
  const Value& operator[](std::size_t index) const;
  const Value& operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }
  bool contains(std::string_view key) const;
  // Elements of an array or entries of a dictionary; 0 otherwise.
  std::size_t count() const;

  // Deep equality (an integer and a real of the same value are not equal, as in plists).
  friend bool operator==(const Value& a, const Value& b);

  // A compact, deterministic text form for logs and test failure messages.
  std::string description() const;

 private:
  // Moves the nested arrays and dictionaries out of a container that only this Value holds.
  void takeNestedContainers(std::vector<Value>& into);

  std::variant<std::monostate, bool, std::int64_t, double, std::shared_ptr<const std::string>,
               std::shared_ptr<const Data>, Date, std::shared_ptr<Array>,
               std::shared_ptr<Dictionary>>
      v_;
};

// The null Value, for functions that return a reference to "missing".
const Value& nullValue();

// Prints description(), so that test failures show the value (GoogleTest finds it).
void PrintTo(const Value& value, std::ostream* os);

}  // namespace platform
