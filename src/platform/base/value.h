// platform::Value: the one dynamic value of the app (property lists, JSON, user defaults,
// notification user-info, settings).
//
// A Value is null, a boolean, a 64-bit integer, a real, a UTF-8 string, bytes (data), a
// date, an array or a dictionary with string keys. Copies are cheap: short strings live
// inside the Value itself, longer strings, data and containers in shared immutable storage,
// so a copy never deep-copies and a Value handed to another thread can be read there
// without locks.
//
// Reads never fail: a typed read of a missing key or of a value of another type gives the
// default the original platform gave for nil (false, 0, "" or an empty container), and the
// conversions follow the platform's `boolValue`, `intValue`, `floatValue` of strings and
// numbers, which configuration reads rely on.
//
// Thread safety: immutable after construction; safe to share between threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/base/date.h"

namespace platform {

class Value;
using Array = std::vector<Value>;
using Data = std::vector<std::uint8_t>;

class Dictionary;  // below: its entries hold Values

class Value {
 public:
  enum class Type { Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::Boolean) { u_.boolean = b; }
  Value(int i) : Value(static_cast<std::int64_t>(i), Kind::Integer) {}
  Value(unsigned i) : Value(static_cast<std::int64_t>(i), Kind::Integer) {}
  Value(long i) : Value(static_cast<std::int64_t>(i), Kind::Integer) {}
  Value(long long i) : Value(static_cast<std::int64_t>(i), Kind::Integer) {}
  Value(unsigned long i) : Value(static_cast<std::int64_t>(i), Kind::Integer) {}
  Value(double d) : kind_(Kind::Real) { u_.real = d; }
  Value(const char* s);
  Value(std::string_view s);
  Value(const std::string& s);
  Value(Data bytes);
  Value(Date d) : kind_(Kind::Date) { u_.date = d; }
  Value(Array a);
  Value(Dictionary d);

  // Copies share strings, data and containers: a copy only counts one more holder.
  Value(const Value& other) noexcept : u_(other.u_), kind_(other.kind_) {
    if (isShared()) u_.shared->holders.fetch_add(1, std::memory_order_relaxed);
  }
  Value& operator=(const Value& other) noexcept {
    if (this != &other) *this = Value(other);
    return *this;
  }
  // A moved-from Value is null.
  Value(Value&& other) noexcept : u_(other.u_), kind_(std::exchange(other.kind_, Kind::Null)) {}
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      // Taken before this lets go of its own value, which may hold `other`.
      const Storage taken = other.u_;
      const Kind kind = std::exchange(other.kind_, Kind::Null);
      release();
      u_ = taken;
      kind_ = kind;
    }
    return *this;
  }
  ~Value() { release(); }

  Type type() const {
    static constexpr Type kTypes[] = {Type::Null,   Type::Boolean, Type::Integer,
                                      Type::Real,   Type::String,  Type::Date,
                                      Type::String, Type::Data,    Type::Array,
                                      Type::Dictionary};
    return kTypes[static_cast<std::uint8_t>(kind_)];
  }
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
  // A string's bytes stay valid while this Value (or a copy of it) lives.
  std::optional<std::string_view> asString() const;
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
  // How the value is stored: the kinds from SharedString on live in a counted block on the
  // heap that copies share; the others sit in the Value itself.
  enum class Kind : std::uint8_t {
    Null,
    Boolean,
    Integer,
    Real,
    ShortString,
    Date,
    SharedString,
    Data,
    Array,
    Dictionary
  };
  // The head of every shared block: how many Values hold it.
  struct Shared {
    std::atomic<std::uint32_t> holders{1};
  };
  struct StringBlock;
  struct DataBlock;
  struct ArrayBlock;
  struct DictionaryBlock;
  // Most strings in documents are short: those are kept in place, without an allocation.
  struct ShortString {
    static constexpr std::size_t kCapacity = 23;
    char bytes[kCapacity];
    std::uint8_t size;
  };
  union Storage {
    Storage() : integer(0) {}
    std::int64_t integer;
    bool boolean;
    double real;
    Date date;
    ShortString text;
    Shared* shared;
  };

  Value(std::int64_t i, Kind kind) : kind_(kind) { u_.integer = i; }
  bool isShared() const { return kind_ >= Kind::SharedString; }
  void release() {
    if (isShared()) releaseShared();
  }
  // Lets go of the shared block; the last holder frees it.
  void releaseShared();
  static void freeBlock(Kind kind, Shared* block);
  void setString(std::string_view s);

  Storage u_;
  Kind kind_ = Kind::Null;
};

// String keys to Values, ordered by key so that output (plists, dumps) is deterministic.
//
// The entries sit sorted in one vector: a dictionary read from a document costs one
// allocation instead of one per entry, lookups are a binary search and walks are linear.
// The interface is the part of std::map's that the app uses, with one difference that
// matters: inserting or erasing moves the entries, so references and iterators into a
// dictionary do not survive a change to it. Keys must not be changed through iterators.
class Dictionary {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<std::string, Value>;
  using size_type = std::size_t;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  Dictionary() = default;
  // As std::map: of repeated keys the first is kept.
  Dictionary(std::initializer_list<value_type> entries);
  // Takes entries in any order; of repeated keys the last wins, as when each is assigned
  // in turn. The fast way to build a dictionary of many entries.
  static Dictionary fromEntries(std::vector<value_type> entries);

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  size_type size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }
  // The entry for `key`, a null Value inserted first when there is none.
  Value& operator[](std::string_view key);
  // The value for `key`; the null Value when there is none.
  const Value& valueForKey(std::string_view key) const;
  // Throws std::out_of_range when there is no such key.
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;

  // Insert when the key is new; an existing entry is left alone (second is false).
  template <typename Key, typename... Args>
  std::pair<iterator, bool> emplace(Key&& key, Args&&... args);
  std::pair<iterator, bool> insert(value_type entry);
  // Insert, or replace the value of an existing entry (second is false then).
  template <typename Key, typename V>
  std::pair<iterator, bool> insert_or_assign(Key&& key, V&& value);

  size_type erase(std::string_view key);
  iterator erase(const_iterator position) { return entries_.erase(position); }

  friend bool operator==(const Dictionary& a, const Dictionary& b) {
    return a.entries_ == b.entries_;
  }

 private:
  // The first entry whose key is not less than `key`.
  iterator lowerBound(std::string_view key);
  const_iterator lowerBound(std::string_view key) const;

  std::vector<value_type> entries_;
};

// ---- Dictionary members defined out of the class

inline Dictionary::iterator Dictionary::lowerBound(std::string_view key) {
  return std::lower_bound(entries_.begin(), entries_.end(), key,
                          [](const value_type& e, std::string_view k) { return e.first < k; });
}

inline Dictionary::const_iterator Dictionary::lowerBound(std::string_view key) const {
  return std::lower_bound(entries_.begin(), entries_.end(), key,
                          [](const value_type& e, std::string_view k) { return e.first < k; });
}

inline Dictionary::iterator Dictionary::find(std::string_view key) {
  auto it = lowerBound(key);
  return it != entries_.end() && it->first == key ? it : entries_.end();
}

inline Dictionary::const_iterator Dictionary::find(std::string_view key) const {
  auto it = lowerBound(key);
  return it != entries_.end() && it->first == key ? it : entries_.end();
}

template <typename Key, typename... Args>
std::pair<Dictionary::iterator, bool> Dictionary::emplace(Key&& key, Args&&... args) {
  std::string_view k(key);
  auto it = lowerBound(k);
  if (it != entries_.end() && it->first == k) return {it, false};
  it = entries_.emplace(it, std::piecewise_construct,
                        std::forward_as_tuple(std::forward<Key>(key)),
                        std::forward_as_tuple(std::forward<Args>(args)...));
  return {it, true};
}

template <typename Key, typename V>
std::pair<Dictionary::iterator, bool> Dictionary::insert_or_assign(Key&& key, V&& value) {
  std::string_view k(key);
  auto it = lowerBound(k);
  if (it != entries_.end() && it->first == k) {
    it->second = std::forward<V>(value);
    return {it, false};
  }
  it = entries_.emplace(it, std::piecewise_construct,
                        std::forward_as_tuple(std::forward<Key>(key)),
                        std::forward_as_tuple(std::forward<V>(value)));
  return {it, true};
}

// The null Value, for functions that return a reference to "missing".
const Value& nullValue();

// Prints description(), so that test failures show the value (GoogleTest finds it).
void PrintTo(const Value& value, std::ostream* os);

}  // namespace platform
