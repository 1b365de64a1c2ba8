#include "platform/base/binary_property_list_writer.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/base/property_list_scan.h"
#include "platform/base/string_utils.h"

namespace platform::detail {

namespace {

constexpr std::string_view kUidKey = "CF$UID";

constexpr std::string_view kMagic = "bplist00";
constexpr std::size_t kTrailerBytes = 32;

// Object markers: the high nibble is the kind, the low one a size or a count (0xF: the
// count follows as an integer object).
constexpr std::uint8_t kFalse = 0x08;
constexpr std::uint8_t kTrue = 0x09;
constexpr std::uint8_t kInteger = 0x10;
constexpr std::uint8_t kReal = 0x20;
constexpr std::uint8_t kDate = 0x33;
constexpr std::uint8_t kData = 0x40;
constexpr std::uint8_t kAsciiString = 0x50;
constexpr std::uint8_t kUnicodeString = 0x60;
constexpr std::uint8_t kUid = 0x80;
constexpr std::uint8_t kArray = 0xA0;
constexpr std::uint8_t kDictionary = 0xD0;
constexpr std::uint8_t kCountFollows = 0x0F;

// The fewest bytes (1 to 8) that hold `n`: the width of references and offsets.
int bytesFor(std::uint64_t n) {
  int bytes = 1;
  while (bytes < 8 && (n >> (8 * bytes)) != 0) ++bytes;
  return bytes;
}

// The width of an integer or a UID: 1, 2, 4 or 8 bytes.
int integerBytes(std::uint64_t n) {
  if (n <= 0xFF) return 1;
  if (n <= 0xFFFF) return 2;
  if (n <= 0xFFFFFFFFu) return 4;
  return 8;
}

int log2Of(int bytes) {
  return bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3;
}

// A real goes in 4 bytes when a float holds it exactly (infinities too; never NaN).
bool fitsFloat(double d) {
  if (std::isnan(d)) return false;
  if (std::isinf(d)) return true;
  if (std::fabs(d) > double(std::numeric_limits<float>::max())) return false;
  return double(float(d)) == d;
}

bool isAscii(std::string_view s) {
  // Eight bytes at a time: any byte with its high bit set makes the text non-ASCII.
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

// A UID that readers take: at most 32 bits (libplist refuses wider ones). A wider one stays
// the dictionary {"CF$UID": n} it is in memory, which reads back as the same value.
bool isBinaryUid(const Value& value) {
  if (!isPropertyListUid(value)) return false;
  const std::int64_t n = value.asDictionary()->begin()->second.integerValue();
  return n >= 0 && n <= 0xFFFFFFFFll;
}

// The date as the list stores it: seconds since 2001 from the whole seconds and
// microseconds a date is kept in.
double storedDate(const Date& date) {
  auto parts = propertyListDate(date.timeIntervalSinceReferenceDate);
  return double(parts->seconds) + double(parts->microseconds) / 1000000.0;
}

class Writer {
 public:
  std::optional<Data> write(const Value& root, std::string* problem) {
    if (!number(root, 0, problem)) return std::nullopt;
    if (tooMany_) {
      fail(problem, kTooMany);
      return std::nullopt;
    }
    return emit();
  }

 private:
  // What an object is. Key objects are dictionary keys; the others are Values.
  enum class Kind : std::uint8_t {
    Boolean,
    Integer,
    Real,
    Date,
    Data,
    AsciiString,
    UnicodeString,
    AsciiKey,
    UnicodeKey,
    Uid,
    Array,
    Dictionary
  };
  // 16 bytes, for there is one per object: text is kept as its bytes, so that hashing and
  // comparing it does not go through its Value.
  struct Object {
    const void* node;     // text: its first byte; anything else: the Value
    std::uint32_t extra;  // text: its length; containers: where their references start
    Kind kind;
  };

  static bool shared(Kind kind) { return kind != Kind::Data && kind < Kind::Array; }
  static bool isKey(Kind kind) { return kind == Kind::AsciiKey || kind == Kind::UnicodeKey; }
  static bool isText(Kind kind) {
    return kind == Kind::AsciiString || kind == Kind::UnicodeString || isKey(kind);
  }

  const Value& valueOf(const Object& o) const { return *static_cast<const Value*>(o.node); }
  static std::string_view textOf(const Object& o) {
    return std::string_view(static_cast<const char*>(o.node), o.extra);
  }
  // The 64 bits a non-text shared object is told apart by.
  std::uint64_t bitsOf(const Object& o) const {
    const Value& v = valueOf(o);
    switch (o.kind) {
      case Kind::Boolean:
        return v.boolValue() ? 1 : 0;
      case Kind::Integer:
        return std::uint64_t(v.integerValue());
      case Kind::Real:
        return std::bit_cast<std::uint64_t>(v.doubleValue());
      case Kind::Date:
        return std::bit_cast<std::uint64_t>(storedDate(*v.asDate()));
      case Kind::Uid:
        return std::uint64_t(v.asDictionary()->begin()->second.integerValue());
      default:
        return 0;
    }
  }
  std::uint32_t hashOf(const Object& o) const {
    std::uint64_t h = isText(o.kind) ? std::hash<std::string_view>()(textOf(o))
                                     : bitsOf(o) * 0x9E3779B97F4A7C15ull;
    // The kind goes in as well: a key never shares an object with an equal string.
    h ^= std::uint64_t(o.kind) * 0xC2B2AE3D27D4EB4Full;
    return std::uint32_t(h ^ (h >> 32));
  }
  bool same(const Object& a, const Object& b) const {
    if (a.kind != b.kind) return false;
    return isText(a.kind) ? textOf(a) == textOf(b) : bitsOf(a) == bitsOf(b);
  }

  // The object number of `o`: an existing equal one's, or the next.
  std::uint32_t add(const Object& o) {
    if (!shared(o.kind)) return append(o);
    if (table_.empty() || 2 * (sharedCount_ + 1) > table_.size()) grow();
    const std::uint32_t hash = hashOf(o);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      Slot& s = table_[slot];
      if (s.objectPlusOne == 0) {
        const std::uint32_t index = append(o);
        s = Slot{index + 1, hash};
        ++sharedCount_;
        return index;
      }
      if (s.hash == hash && same(objects_[s.objectPlusOne - 1], o)) return s.objectPlusOne - 1;
    }
  }

  // A new object: numbered, and its size (but for its references) counted.
  std::uint32_t append(const Object& o) {
    if (objects_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
      tooMany_ = true;  // the numbers would wrap: write() gives up once numbering ends
      return 0;
    }
    objects_.push_back(o);
    objectBytes_ += sizeOf(o);
    return std::uint32_t(objects_.size() - 1);
  }

  // The bytes of a marker with a count: in its low nibble, or as an integer after it.
  static std::size_t markerBytes(std::uint64_t count) {
    return count < kCountFollows ? 1 : 2 + std::size_t(integerBytes(count));
  }
  // The bytes an object takes, its references aside.
  std::size_t sizeOf(const Object& o) const {
    switch (o.kind) {
      case Kind::Boolean:
        return 1;
      case Kind::Integer:
      case Kind::Uid:
        return 1 + std::size_t(integerBytes(bitsOf(o)));
      case Kind::Real:
        return fitsFloat(valueOf(o).doubleValue()) ? 5 : 9;
      case Kind::Date:
        return 9;
      case Kind::Data: {
        const std::size_t n = valueOf(o).asData()->size();
        return markerBytes(n) + n;
      }
      case Kind::AsciiString:
      case Kind::AsciiKey: {
        const std::size_t n = textOf(o).size();
        return markerBytes(n) + n;
      }
      case Kind::UnicodeString:
      case Kind::UnicodeKey: {
        const std::size_t n = utf16Length(textOf(o));
        return markerBytes(n) + 2 * n;
      }
      case Kind::Array:
        return markerBytes(valueOf(o).asArray()->size());
      case Kind::Dictionary:
        return markerBytes(valueOf(o).asDictionary()->size());
    }
    return 0;
  }

  void grow() {
    std::vector<Slot> old = std::move(table_);
    table_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    const std::size_t mask = table_.size() - 1;
    for (const Slot& s : old) {
      if (s.objectPlusOne == 0) continue;
      std::size_t slot = s.hash & mask;
      while (table_[slot].objectPlusOne != 0) slot = (slot + 1) & mask;
      table_[slot] = s;
    }
  }

  static constexpr const char* kTooMany = "a property list cannot hold so many objects";
  // References are numbered in 32 bits.
  bool roomForRefs(std::size_t more) const {
    return more < std::numeric_limits<std::uint32_t>::max() - refs_.size();
  }

  bool fail(std::string* problem, const char* why) {
    if (problem) *problem = why;
    return false;
  }

  bool addText(std::string_view text, bool key, std::uint32_t* index, std::string* problem) {
    if (text.find('\0') != std::string_view::npos) {
      return fail(problem, key ? "a property list key cannot hold a NUL character"
                               : "a property list string cannot hold a NUL character");
    }
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
      return fail(problem, "a property list string cannot be that long");
    }
    const bool ascii = isAscii(text);
    Kind kind = key ? (ascii ? Kind::AsciiKey : Kind::UnicodeKey)
                    : (ascii ? Kind::AsciiString : Kind::UnicodeString);
    *index = add(Object{text.data(), std::uint32_t(text.size()), kind});
    return true;
  }

  // Numbers `v` and everything in it, depth first, each container before its contents.
  bool number(const Value& v, int depth, std::string* problem, std::uint32_t* index = nullptr) {
    if (depth > kMaxPropertyListDepth) return fail(problem, "property list nested too deeply");
    std::uint32_t unused = 0;
    std::uint32_t& out = index ? *index : unused;
    switch (v.type()) {
      case Value::Type::Null:
        return fail(problem, "a property list cannot hold a null value");
      case Value::Type::Boolean:
        out = add(Object{&v, 0, Kind::Boolean});
        return true;
      case Value::Type::Integer:
        out = add(Object{&v, 0, Kind::Integer});
        return true;
      case Value::Type::Real:
        out = add(Object{&v, 0, Kind::Real});
        return true;
      case Value::Type::Date:
        if (!propertyListDate(v.asDate()->timeIntervalSinceReferenceDate))
          return fail(problem, "date out of range");
        out = add(Object{&v, 0, Kind::Date});
        return true;
      case Value::Type::Data:
        out = add(Object{&v, 0, Kind::Data});
        return true;
      case Value::Type::String:
        return addText(*v.asString(), false, &out, problem);
      case Value::Type::Array: {
        const Array& items = *v.asArray();
        if (!roomForRefs(items.size())) return fail(problem, kTooMany);
        const auto first = std::uint32_t(refs_.size());
        out = add(Object{&v, first, Kind::Array});
        refs_.resize(refs_.size() + items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
          std::uint32_t item = 0;
          if (!number(items[i], depth + 1, problem, &item)) return false;
          refs_[first + i] = item;
        }
        return true;
      }
      case Value::Type::Dictionary: {
        if (isBinaryUid(v)) {
          out = add(Object{&v, 0, Kind::Uid});
          return true;
        }
        const Dictionary& entries = *v.asDictionary();
        const std::size_t n = entries.size();
        if (!roomForRefs(2 * n)) return fail(problem, kTooMany);
        const auto first = std::uint32_t(refs_.size());
        out = add(Object{&v, first, Kind::Dictionary});
        refs_.resize(refs_.size() + 2 * n);
        std::size_t i = 0;
        for (const auto& [key, item] : entries) {
          std::uint32_t keyIndex = 0;
          std::uint32_t itemIndex = 0;
          if (!addText(key, true, &keyIndex, problem)) return false;
          if (!number(item, depth + 1, problem, &itemIndex)) return false;
          refs_[first + i] = keyIndex;
          refs_[first + n + i] = itemIndex;
          ++i;
        }
        return true;
      }
    }
    return fail(problem, "a value a property list cannot hold");
  }

  // ---- writing, once every object has its number: into a buffer of the exact size

  void put(std::uint8_t b) { *at_++ = b; }
  static void putBigEndian(std::uint8_t*& at, std::uint64_t n, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) *at++ = std::uint8_t(n >> (8 * i));
  }
  void putBigEndian(std::uint64_t n, int bytes) { putBigEndian(at_, n, bytes); }
  void putBytes(const void* bytes, std::size_t n) {
    if (n != 0) std::memcpy(at_, bytes, n);
    at_ += n;
  }
  void putInteger(std::uint64_t n) {
    const int bytes = integerBytes(n);
    put(std::uint8_t(kInteger | log2Of(bytes)));
    putBigEndian(n, bytes);
  }
  void putMarker(std::uint8_t kind, std::uint64_t count) {
    if (count < kCountFollows) {
      put(std::uint8_t(kind | count));
    } else {
      put(std::uint8_t(kind | kCountFollows));
      putInteger(count);
    }
  }
  void putRefs(std::uint32_t first, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) putBigEndian(refs_[first + i], refSize_);
  }
  void putText(const Object& o) {
    std::string_view text = textOf(o);
    if (o.kind == Kind::AsciiString || o.kind == Kind::AsciiKey) {
      putMarker(kAsciiString, text.size());
      putBytes(text.data(), text.size());
      return;
    }
    const std::u16string units = toUtf16(text);  // ill-formed sequences read as U+FFFD
    putMarker(kUnicodeString, units.size());
    for (char16_t unit : units) putBigEndian(unit, 2);
  }

  void putObject(const Object& o) {
    switch (o.kind) {
      case Kind::Boolean:
        put(valueOf(o).boolValue() ? kTrue : kFalse);
        return;
      case Kind::Integer:
        putInteger(bitsOf(o));
        return;
      case Kind::Real: {
        const double d = valueOf(o).doubleValue();
        if (fitsFloat(d)) {
          put(kReal | 2);
          putBigEndian(std::bit_cast<std::uint32_t>(float(d)), 4);
        } else {
          put(kReal | 3);
          putBigEndian(std::bit_cast<std::uint64_t>(d), 8);
        }
        return;
      }
      case Kind::Date:
        put(kDate);
        putBigEndian(bitsOf(o), 8);
        return;
      case Kind::Data: {
        const Data& bytes = *valueOf(o).asData();
        putMarker(kData, bytes.size());
        putBytes(bytes.data(), bytes.size());
        return;
      }
      case Kind::AsciiString:
      case Kind::UnicodeString:
      case Kind::AsciiKey:
      case Kind::UnicodeKey:
        putText(o);
        return;
      case Kind::Uid: {
        const std::uint64_t n = bitsOf(o);
        const int bytes = integerBytes(n);
        put(std::uint8_t(kUid | (bytes - 1)));
        putBigEndian(n, bytes);
        return;
      }
      case Kind::Array: {
        const std::size_t n = valueOf(o).asArray()->size();
        putMarker(kArray, n);
        putRefs(o.extra, n);
        return;
      }
      case Kind::Dictionary: {
        const std::size_t n = valueOf(o).asDictionary()->size();
        putMarker(kDictionary, n);
        putRefs(o.extra, 2 * n);
        return;
      }
    }
  }

  Data emit() {
    table_ = {};  // the numbering is done: its memory goes before the output's comes
    refSize_ = bytesFor(objects_.size());
    const std::uint64_t tableOffset =
        kMagic.size() + objectBytes_ + std::uint64_t(refs_.size()) * std::uint64_t(refSize_);
    const int offsetSize = bytesFor(tableOffset);
    Data out(tableOffset + objects_.size() * std::size_t(offsetSize) + kTrailerBytes);
    at_ = out.data();
    putBytes(kMagic.data(), kMagic.size());
    // Each object's offset goes in the table as the object is written.
    std::uint8_t* table = out.data() + tableOffset;
    for (const Object& o : objects_) {
      putBigEndian(table, std::uint64_t(at_ - out.data()), offsetSize);
      putObject(o);
    }
    at_ = table;
    for (int i = 0; i < 6; ++i) put(0);
    put(std::uint8_t(offsetSize));
    put(std::uint8_t(refSize_));
    putBigEndian(objects_.size(), 8);
    putBigEndian(0, 8);  // the root is the first object
    putBigEndian(tableOffset, 8);
    return out;
  }

  struct Slot {
    std::uint32_t objectPlusOne = 0;  // 0: empty
    std::uint32_t hash = 0;
  };

  std::vector<Object> objects_;      // in number order
  std::vector<std::uint32_t> refs_;  // the containers' references, each container's together
  std::vector<Slot> table_;          // the shared objects by content (open addressing)
  std::size_t sharedCount_ = 0;
  std::uint64_t objectBytes_ = 0;  // every object's bytes but its references
  bool tooMany_ = false;
  int refSize_ = 1;
  std::uint8_t* at_ = nullptr;  // where emit() writes next
};

}  // namespace

std::optional<PropertyListDate> propertyListDate(double t) {
  const double sec = std::floor(t);
  if (!std::isfinite(t) || sec < std::numeric_limits<std::int32_t>::min() ||
      sec > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  auto usec = static_cast<std::int32_t>(std::llround((t - sec) * 1e6));
  auto whole = static_cast<std::int32_t>(sec);
  if (usec >= 1000000) {  // rounding reached the next second
    usec = 0;
    if (whole == std::numeric_limits<std::int32_t>::max())
      usec = 999999;
    else
      ++whole;
  }
  return PropertyListDate{whole, usec};
}

bool isPropertyListUid(const Value& value) {
  const Dictionary* d = value.asDictionary();
  return d && d->size() == 1 && d->begin()->first == kUidKey &&
         d->begin()->second.type() == Value::Type::Integer;
}

std::optional<Data> binaryPropertyListData(const Value& value, std::string* problem) {
  return Writer().write(value, problem);
}

}  // namespace platform::detail
