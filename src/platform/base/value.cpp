#include "platform/base/value.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "platform/base/string_utils.h"

namespace platform {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view skipBlanks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  return s.substr(i);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a leading decimal integer after blanks, clamping to the int64 range on overflow.
std::int64_t leadingInteger(std::string_view s) {
  s = skipBlanks(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Accumulate as a negative number so that INT64_MIN is reachable without overflow.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t acc = 0;
  bool overflow = false;
  for (char c : s) {
    if (!isDigit(c)) break;
    int digit = c - '0';
    if (overflow) continue;
    if (acc < (kMin + digit) / 10) {
      overflow = true;
      continue;
    }
    acc = acc * 10 - digit;
  }
  if (overflow) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
  if (negative) return acc;
  if (acc == kMin) return std::numeric_limits<std::int64_t>::max();
  return -acc;
}

// Reads a leading decimal real after blanks ("  -1.5e3xyz" is -1500), whatever the locale.
double leadingReal(std::string_view s) {
  s = skipBlanks(s);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  std::size_t start = i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) ++j;
      i = j;
    }
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + i, value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone; decide between overflow and underflow by the
    // exponent's sign.
    auto e = s.substr(start, i - start).find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < i - start && s[start + e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return 0;
  }
  return negative ? -value : value;
}

template <typename Int>
Int clampReal(double d) {
  if (std::isnan(d)) return 0;
  d = std::trunc(d);
  if (d <= static_cast<double>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::min();
  }
  // The max of int64 is not representable as a double; compare against 2^63 exactly.
  if (d >= -static_cast<double>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::max();
  }
  return static_cast<Int>(d);
}

std::string formatReal(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return "0";
  return std::string(buf, ptr);
}

void appendDate(std::string& out, const Date& d) {
  double unix = std::floor(d.timeIntervalSince1970());
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  char buf[64];
  if (gmtime_r(&t, &tm) && std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) > 0) {
    out += buf;
  } else {
    out += formatReal(d.timeIntervalSinceReferenceDate);
  }
}

// Writes a scalar whole; of an array or dictionary only its opening bracket (true).
bool appendOpening(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      out += "null";
      return false;
    case Value::Type::Boolean:
      out += v.boolValue() ? "true" : "false";
      return false;
    case Value::Type::Integer:
    case Value::Type::Real:
      out += v.stringValue();
      return false;
    case Value::Type::String:
      appendQuotedText(out, *v.asString());
      return false;
    case Value::Type::Data: {
      static constexpr char kHex[] = "0123456789abcdef";
      out += '<';
      for (std::uint8_t b : *v.asData()) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
      out += '>';
      return false;
    }
    case Value::Type::Date:
      out += '@';
      appendDate(out, *v.asDate());
      return false;
    case Value::Type::Array:
      out += '[';
      return true;
    case Value::Type::Dictionary:
      out += '{';
      return true;
  }
  return false;
}

// Values nest as deep as their maker likes: the walk keeps its own stack of open
// containers instead of recursing, so no depth can overflow the thread's stack.
void appendDescription(std::string& out, const Value& root) {
  struct Open {
    const Value* container;  // inside `root`, which outlives the walk
    std::size_t next;        // the index of the element to write next
  };
  std::vector<Open> open;
  if (appendOpening(out, root)) open.push_back({&root, 0});
  while (!open.empty()) {
    const Value& container = *open.back().container;
    const std::size_t index = open.back().next++;
    const Value* element = nullptr;
    if (const Array* array = container.asArray()) {
      if (index == array->size()) {
        out += ']';
        open.pop_back();
        continue;
      }
      if (index > 0) out += ", ";
      element = &(*array)[index];
    } else {
      const Dictionary& dictionary = *container.asDictionary();
      if (index == dictionary.size()) {
        out += '}';
        open.pop_back();
        continue;
      }
      if (index > 0) out += ", ";
      const auto& [key, value] = *(dictionary.begin() + static_cast<std::ptrdiff_t>(index));
      appendQuotedText(out, key);
      out += ": ";
      element = &value;
    }
    if (appendOpening(out, *element)) open.push_back({element, 0});
  }
}

}  // namespace

// ---- Dictionary

Dictionary::Dictionary(std::initializer_list<value_type> entries) {
  entries_.reserve(entries.size());
  for (const auto& entry : entries) emplace(entry.first, entry.second);
}

Dictionary Dictionary::fromEntries(std::vector<value_type> entries) {
  const std::size_t n = entries.size();
  auto keyLess = [&entries](std::uint32_t a, std::uint32_t b) {
    const std::string& x = entries[a].first;
    const std::string& y = entries[b].first;
    // Keys mostly differ in their first byte: decide those without a call. Bytes compare
    // unsigned, as std::string's own comparison does.
    if (!x.empty() && !y.empty() && x[0] != y[0]) {
      return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]);
    }
    return x < y;
  };
  // Entries are big to move, so the sort orders their positions and each entry then moves
  // once, round the cycles of that order. A stable sort keeps repeated keys in their given
  // order, so the last of each run wins below. Small dictionaries, the usual case, are
  // sorted by insertion in a buffer on the stack.
  constexpr std::size_t kSmall = 32;
  std::uint32_t smallOrder[kSmall];
  std::vector<std::uint32_t> largeOrder;
  std::uint32_t* order = smallOrder;
  if (n > kSmall) {
    largeOrder.resize(n);
    order = largeOrder.data();
  }
  bool sorted = true;
  for (std::size_t i = 0; i < n; ++i) {
    order[i] = static_cast<std::uint32_t>(i);
    if (i > 0 && keyLess(order[i], order[i - 1])) sorted = false;
  }
  if (!sorted) {
    if (n <= kSmall) {
      for (std::size_t i = 1; i < n; ++i) {
        std::uint32_t current = order[i];
        std::size_t j = i;
        for (; j > 0 && keyLess(current, order[j - 1]); --j) order[j] = order[j - 1];
        order[j] = current;
      }
    } else {
      std::stable_sort(order, order + n, keyLess);
    }
    // Place entry order[i] at i, cycle by cycle; a placed position is marked with n.
    for (std::size_t start = 0; start < n; ++start) {
      if (order[start] == start || order[start] == n) continue;
      value_type carried = std::move(entries[start]);
      std::size_t at = start;
      while (order[at] != start) {
        std::size_t from = order[at];
        entries[at] = std::move(entries[from]);
        order[at] = static_cast<std::uint32_t>(n);
        at = from;
      }
      entries[at] = std::move(carried);
      order[at] = static_cast<std::uint32_t>(n);
    }
  }
  auto sameKey = [](const value_type& a, const value_type& b) { return a.first == b.first; };
  if (auto repeat = std::adjacent_find(entries.begin(), entries.end(), sameKey);
      repeat != entries.end()) {
    auto kept = repeat;  // the last entry kept so far
    for (auto it = repeat + 1; it != entries.end(); ++it) {
      if (it->first == kept->first) {
        kept->second = std::move(it->second);
      } else {
        *++kept = std::move(*it);
      }
    }
    entries.erase(kept + 1, entries.end());
  }
  Dictionary dictionary;
  dictionary.entries_ = std::move(entries);
  return dictionary;
}

Value& Dictionary::operator[](std::string_view key) {
  return emplace(key).first->second;
}

Value& Dictionary::at(std::string_view key) {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("platform::Dictionary::at");
  return it->second;
}

const Value& Dictionary::at(std::string_view key) const {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("platform::Dictionary::at");
  return it->second;
}

std::pair<Dictionary::iterator, bool> Dictionary::insert(value_type entry) {
  auto it = lowerBound(entry.first);
  if (it != entries_.end() && it->first == entry.first) return {it, false};
  return {entries_.insert(it, std::move(entry)), true};
}

Dictionary::size_type Dictionary::erase(std::string_view key) {
  auto it = find(key);
  if (it == end()) return 0;
  entries_.erase(it);
  return 1;
}

// ---- Shared blocks

// A long string's block: its length, then its bytes.
struct Value::StringBlock : Shared {
  std::size_t size = 0;
  const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};
struct Value::DataBlock : Shared {
  Data data;
};
struct Value::ArrayBlock : Shared {
  Array array;
};
struct Value::DictionaryBlock : Shared {
  Dictionary dictionary;
};

// ---- Value

Value::Value(const char* s) {
  if (s) setString(s);
}
Value::Value(std::string_view s) {
  setString(s);
}
Value::Value(const std::string& s) {
  setString(s);
}

void Value::setString(std::string_view s) {
  if (s.size() <= ShortString::kCapacity) {
    kind_ = Kind::ShortString;
    u_.text = ShortString{};
    s.copy(u_.text.bytes, s.size());
    u_.text.size = static_cast<std::uint8_t>(s.size());
  } else {
    void* memory = ::operator new(sizeof(StringBlock) + s.size());
    auto* block = new (memory) StringBlock;
    block->size = s.size();
    s.copy(block->bytes(), s.size());
    u_.shared = block;
    kind_ = Kind::SharedString;
  }
}

Value::Value(Data bytes) : kind_(Kind::Data) {
  auto* block = new DataBlock;
  block->data = std::move(bytes);
  u_.shared = block;
}
Value::Value(Array a) : kind_(Kind::Array) {
  auto* block = new ArrayBlock;
  block->array = std::move(a);
  u_.shared = block;
}
Value::Value(Dictionary d) : kind_(Kind::Dictionary) {
  auto* block = new DictionaryBlock;
  block->dictionary = std::move(d);
  u_.shared = block;
}

void Value::releaseShared() {
  Shared* block = u_.shared;
  const Kind kind = std::exchange(kind_, Kind::Null);
  if (block->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) freeBlock(kind, block);
}

// Values nest as deep as their maker likes (readers cap the depth, code does not). Freeing a
// container frees its elements, so freeing by plain recursion, which walks each container
// once, could overflow the stack. Past a few dozen levels the nested containers of a block
// being freed are therefore moved to one work list instead, which the outermost of those
// calls empties.
void Value::freeBlock(Kind kind, Shared* block) {
  switch (kind) {
    case Kind::SharedString: {
      auto* text = static_cast<StringBlock*>(block);
      text->~StringBlock();
      ::operator delete(text);
      return;
    }
    case Kind::Data:
      delete static_cast<DataBlock*>(block);
      return;
    case Kind::Array:
    case Kind::Dictionary:
      break;
    default:
      return;
  }
  constexpr int kRecursionLimit = 64;
  thread_local int depth = 0;
  thread_local std::vector<Value>* pending = nullptr;
  auto freeContainer = [kind, block] {
    if (kind == Kind::Array) {
      delete static_cast<ArrayBlock*>(block);
    } else {
      delete static_cast<DictionaryBlock*>(block);
    }
  };
  if (pending == nullptr && depth < kRecursionLimit) {
    ++depth;
    freeContainer();
    --depth;
    return;
  }
  std::vector<Value> list;
  const bool outermost = pending == nullptr;
  if (outermost) pending = &list;
  auto take = [](Value& element) {
    if (element.kind_ == Kind::Array || element.kind_ == Kind::Dictionary) {
      pending->push_back(std::move(element));
    }
  };
  if (kind == Kind::Array) {
    for (Value& element : static_cast<ArrayBlock*>(block)->array) take(element);
  } else {
    for (auto& [key, element] : static_cast<DictionaryBlock*>(block)->dictionary) take(element);
  }
  freeContainer();  // no container left in it: no recursion
  if (!outermost) return;
  while (!list.empty()) {
    Value nested = std::move(list.back());
    list.pop_back();
    // Freed at the end of this step; its own nested containers join the list.
  }
  pending = nullptr;
}

bool Value::boolValue() const {
  switch (type()) {
    case Type::Boolean:
      return u_.boolean;
    case Type::Integer:
      return u_.integer != 0;
    case Type::Real:
      return u_.real != 0;
    case Type::String: {
      // As the platform: blanks, then Y/y/T/t, or a number (sign and leading zeros
      // skipped) whose first significant digit is 1-9.
      std::string_view s = skipBlanks(*asString());
      if (s.empty()) return false;
      char c = s[0];
      if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
      if (c == '+' || c == '-') s.remove_prefix(1);
      while (!s.empty() && s[0] == '0') s.remove_prefix(1);
      return !s.empty() && s[0] >= '1' && s[0] <= '9';
    }
    default:
      return false;
  }
}

std::int64_t Value::integerValue() const {
  switch (type()) {
    case Type::Boolean:
      return u_.boolean ? 1 : 0;
    case Type::Integer:
      return u_.integer;
    case Type::Real:
      return clampReal<std::int64_t>(u_.real);
    case Type::String:
      return leadingInteger(*asString());
    default:
      return 0;
  }
}

std::int32_t Value::intValue() const {
  if (type() == Type::Real) return clampReal<std::int32_t>(u_.real);
  std::int64_t v = integerValue();
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

double Value::doubleValue() const {
  switch (type()) {
    case Type::Boolean:
      return u_.boolean ? 1.0 : 0.0;
    case Type::Integer:
      return static_cast<double>(u_.integer);
    case Type::Real:
      return u_.real;
    case Type::String:
      return leadingReal(*asString());
    default:
      return 0;
  }
}

std::string Value::stringValue() const {
  switch (type()) {
    case Type::Boolean:
      return u_.boolean ? "1" : "0";
    case Type::Integer:
      return std::to_string(u_.integer);
    case Type::Real:
      return formatReal(u_.real);
    case Type::String:
      return std::string(*asString());
    default:
      return "";
  }
}

std::optional<std::string_view> Value::asString() const {
  if (kind_ == Kind::ShortString) return std::string_view(u_.text.bytes, u_.text.size);
  if (kind_ == Kind::SharedString) {
    const auto* block = static_cast<const StringBlock*>(u_.shared);
    return std::string_view(block->bytes(), block->size);
  }
  return std::nullopt;
}
const Data* Value::asData() const {
  return kind_ == Kind::Data ? &static_cast<const DataBlock*>(u_.shared)->data : nullptr;
}
const Date* Value::asDate() const {
  return kind_ == Kind::Date ? &u_.date : nullptr;
}
const Array* Value::asArray() const {
  return kind_ == Kind::Array ? &static_cast<const ArrayBlock*>(u_.shared)->array : nullptr;
}
const Dictionary* Value::asDictionary() const {
  return kind_ == Kind::Dictionary ? &static_cast<const DictionaryBlock*>(u_.shared)->dictionary
                                   : nullptr;
}

const Value& Value::operator[](std::string_view key) const {
  const Dictionary* d = asDictionary();
  return d ? d->valueForKey(key) : nullValue();
}

const Value& Dictionary::valueForKey(std::string_view key) const {
  auto it = find(key);
  return it == end() ? nullValue() : it->second;
}

const Value& Value::operator[](std::size_t index) const {
  const Array* a = asArray();
  if (!a || index >= a->size()) return nullValue();
  return (*a)[index];
}

bool Value::contains(std::string_view key) const {
  const Dictionary* d = asDictionary();
  return d && d->find(key) != d->end();
}

std::size_t Value::count() const {
  if (const Array* a = asArray()) return a->size();
  if (const Dictionary* d = asDictionary()) return d->size();
  return 0;
}

bool operator==(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::Null:
      return true;
    case Value::Type::Boolean:
      return a.u_.boolean == b.u_.boolean;
    case Value::Type::Integer:
      return a.u_.integer == b.u_.integer;
    case Value::Type::Real:
      return a.u_.real == b.u_.real;
    case Value::Type::String:
      return *a.asString() == *b.asString();
    case Value::Type::Data:
      return *a.asData() == *b.asData();
    case Value::Type::Date:
      return *a.asDate() == *b.asDate();
    case Value::Type::Array:
      return *a.asArray() == *b.asArray();
    case Value::Type::Dictionary:
      return *a.asDictionary() == *b.asDictionary();
  }
  return false;
}

std::string Value::description() const {
  std::string out;
  appendDescription(out, *this);
  return out;
}

void PrintTo(const Value& value, std::ostream* os) {
  *os << value.description();
}

const Value& nullValue() {
  static const Value kNull;
  return kNull;
}

}  // namespace platform
