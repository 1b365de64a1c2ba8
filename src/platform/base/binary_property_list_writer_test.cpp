/*
 * Checks the binary property list writer against libplist, which serves as the reference.
 * libplistTree and libplistBinary rebuild each value with libplist's own calls and have libplist
 * write it, and ours must match those bytes exactly, for fixed cases and for values made by
 * Generator from 300 seeds. Other tests cover widened references and offsets, reading lists back,
 * sound output where libplist wrote damaged bytes, and refusals with their exact reason strings.
 * Generator keeps a single xorshift state, so each seed always gives the same value.
 */
#include "platform/base/binary_property_list_writer.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/property_list.h"
#include "platform/base/property_list_scan.h"
#include "platform/base/string_utils.h"

namespace platform::detail {
namespace {

// A PlistPtr owns a whole libplist tree; release() hands a child to its parent container, which
// then frees it.
struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// The libplist tree of `v`, built with libplist's own calls: the oracle whose binary form
// ours must equal byte for byte.
PlistPtr libplistTree(const Value& v) {
  // Null has no libplist form and gives nullptr; only the refusal test builds nulls, and it never
  // calls this.
  switch (v.type()) {
    case Value::Type::Boolean:
      return PlistPtr(plist_new_bool(v.boolValue()));
    case Value::Type::Integer:
      // Negative integers go in as their 64 unsigned bits, so -1 takes 8 bytes here, the same as
      // in the writer.
      return PlistPtr(plist_new_uint(std::uint64_t(v.integerValue())));
    case Value::Type::Real:
      return PlistPtr(plist_new_real(v.doubleValue()));
    case Value::Type::String:
      return PlistPtr(plist_new_string(std::string(*v.asString()).c_str()));
    case Value::Type::Data:
      return PlistPtr(plist_new_data(reinterpret_cast<const char*>(v.asData()->data()),
                                     v.asData()->size()));
    case Value::Type::Date: {
      // The same split and rounding the writer uses; every generator date has whole seconds within
      // 32 bits, so parts always holds a value.
      auto parts = propertyListDate(v.asDate()->timeIntervalSinceReferenceDate);
      return PlistPtr(plist_new_date(parts->seconds, parts->microseconds));
    }
    case Value::Type::Array: {
      PlistPtr out(plist_new_array());
      for (const Value& item : *v.asArray()) plist_array_append_item(out.get(), libplistTree(item).release());
      return out;
    }
    case Value::Type::Dictionary: {
      // Every CF$UID dictionary becomes a libplist UID here; the generator picks none above
      // 0x7fffffff, so the oracle never meets the wide UIDs that libplist cut.
      if (isPropertyListUid(v)) {
        return PlistPtr(plist_new_uid(std::uint64_t(v.asDictionary()->begin()->second.integerValue())));
      }
      PlistPtr out(plist_new_dict());
      for (const auto& [key, item] : *v.asDictionary())
        plist_dict_set_item(out.get(), key.c_str(), libplistTree(item).release());
      return out;
    }
    case Value::Type::Null:
      break;
  }
  return nullptr;
}

Data libplistBinary(const Value& v) {
  PlistPtr tree = libplistTree(v);
  char* raw = nullptr;
  std::uint32_t length = 0;
  // plist_to_bin allocates the output, which is copied and then released with std::free.
  plist_to_bin(tree.get(), &raw, &length);
  Data out(reinterpret_cast<std::uint8_t*>(raw), reinterpret_cast<std::uint8_t*>(raw) + length);
  std::free(raw);
  return out;
}

Data ours(const Value& v) {
  std::string problem;
  auto data = binaryPropertyListData(v, &problem);
  // A failure is recorded with its reason, and empty Data comes back so the caller's comparison
  // still runs and reports.
  EXPECT_TRUE(data) << problem;
  return data.value_or(Data{});
}

// Only the first 96 bytes are shown, then "...", to keep failure messages short.
std::string hex(const Data& d, std::size_t limit = 96) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < d.size() && i < limit; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
    out += ' ';
  }
  return out + (d.size() > limit ? "..." : "");
}

// Deterministic values of every kind, with repeats (shared objects) and nesting.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : x_(seed) {}

  Value value(int depth) {
    // Past depth 3 only cases 0 to 8 can come up, never an array or dictionary, so nesting ends
    // after depth 4. Text has three chances in eleven, so repeats test shared objects.
    switch (next(depth > 3 ? 9 : 11)) {
      case 0:
        return Value(next(2) == 0);
      case 1:
        return Value(integer());
      case 2:
        return Value(real());
      case 3:
      case 4:
        return Value(text());
      case 5:
        // 14 bytes keep the count in the marker's low nibble; 15 and 16 put it after the marker as
        // an integer.
        return Value(Data(std::size_t(pick({0, 1, 14, 15, 16, 300})), std::uint8_t(next(256))));
      case 6:
        return Value(Date{date()});
      case 7:
        // The UIDs cross integerBytes' widths: 255 takes 1 byte, 256 and 65535 take 2, 65536 takes
        // 4.
        return Value(Dictionary{{"CF$UID", Value(static_cast<long long>(pick({0, 1, 255, 256, 65535, 65536, 0x7fffffff})))}});
      case 8:
        return Value(text());
      case 9: {
        Array items;
        for (int i = 0, n = pick({0, 1, 3, 14, 15, 40}); i < n; ++i) items.push_back(value(depth + 1));
        return Value(std::move(items));
      }
      default: {
        Dictionary entries;
        // A repeated key overwrites the earlier entry, so the dictionary can end up with fewer
        // than n entries.
        for (int i = 0, n = pick({0, 1, 2, 5, 16}); i < n; ++i) entries[text()] = value(depth + 1);
        return Value(std::move(entries));
      }
    }
  }

 private:
  // xorshift32: a zero state would stay zero and always return 0, so every seed the tests use is
  // nonzero.
  std::uint32_t next(std::uint32_t n) {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_ % n;
  }
  int pick(std::initializer_list<int> choices) {
    return *(choices.begin() + next(std::uint32_t(choices.size())));
  }
  long long integer() {
    // Pairs on each side of the 1, 2 and 4 byte limits, plus negatives, which always take 8 bytes.
    static const long long kIntegers[] = {0,     1,      255,         256,        65535,
                                          65536, 0xffffffffll, 0x100000000ll, -1, -256,
                                          std::numeric_limits<long long>::max(),
                                          std::numeric_limits<long long>::min(), 42};
    return kIntegers[next(std::size(kIntegers))];
  }
  double real() {
    // 16777217.0 (2^24 + 1) does not fit a float exactly, and 1e300 is out of float range, so both
    // take 8 bytes; infinities take 4, and NaN takes 8 because fitsFloat refuses it.
    static const double kReals[] = {0.0, -0.0, 1.5, 0.1, -2.25, 1e300, 16777217.0,
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(), 3.4028234663852886e38,
                                    1e-45, 7.0};
    return kReals[next(std::size(kReals))];
  }
  double date() {
    // 1e9 + 0.9999996 rounds to 1,000,000 microseconds and carries into the next second;
    // 2147483647.25 and -2147483648.0 sit at the 32-bit limits of the whole seconds.
    static const double kDates[] = {0.0, 10.5, -5.25, 757382400.123456, 1e9 + 0.9999996,
                                    -978307200.5, 2147483647.25, -2147483648.0, 0.000001};
    return kDates[next(std::size(kDates))];
  }
  std::string text() {
    // "fifteen chars!!" is 15 bytes, the first length whose count goes after the marker. The texts
    // with bytes at or above 0x80 take the UTF-16 path.
    static const char* kTexts[] = {"",   "a",   "key",  "entry_title", "caf\xc3\xa9",
                                   "\xe2\x80\xa8", "\xf0\x9f\x98\x80 smile", "fifteen chars!!",
                                   "a string long enough to need its count after the marker",
                                   "\x01\x7f", "Stra\xc3\x9f" "e und \xe6\x97\xa5\xe6\x9c\xac"};
    return kTexts[next(std::size(kTexts))];
  }

  std::uint32_t x_;
};

TEST(BinaryPropertyListWriterTest, WritesTheBytesLibplistWrites) {
  struct Case {
    const char* name;
    Value value;
  };
  const Case cases[] = {
      {"scalar string", Value("top")},
      {"empty array", Value(Array{})},
      {"repeated string and integer", Value(Array{Value("a"), Value("a"), Value(5), Value(5)})},
      {"key equal to a string", Value(Dictionary{{"x", Value("x")}})},
      {"keys shared between dictionaries",
       Value(Array{Value(Dictionary{{"k", Value(1)}}), Value(Dictionary{{"k", Value(1)}})})},
      {"data never shared", Value(Array{Value(Data{1, 2}), Value(Data{1, 2})})},
      {"empty containers never shared",
       Value(Array{Value(Array{}), Value(Array{}), Value(Dictionary{}), Value(Dictionary{})})},
  };
  for (const Case& c : cases) {
    Data expected = libplistBinary(c.value);
    Data got = ours(c.value);
    EXPECT_EQ(got, expected) << c.name << "\n ours " << hex(got) << "\n libplist " << hex(expected);
  }
  // ASSERT stops at the first seed that differs, so one fault does not flood the output.
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    Generator g(seed);
    Value v = g.value(0);
    Data expected = libplistBinary(v);
    Data got = ours(v);
    ASSERT_EQ(got, expected) << "seed " << seed << "\n ours " << hex(got) << "\n libplist "
                             << hex(expected);
  }
}

// Wider references and offsets: more than 255 and 65,535 objects, a file past 255 bytes and
// past 16 MB.
TEST(BinaryPropertyListWriterTest, WidensReferencesAndOffsetsAsLibplistDoes) {
  auto integers = [](int n) {
    Array items;
    // The values are all distinct, so nothing is shared: n integers plus the array make n + 1
    // objects, and 255 integers give 256 objects, which need 2-byte references.
    for (int i = 0; i < n; ++i) items.emplace_back(1000000 + i);
    return Value(std::move(items));
  };
  const struct {
    const char* name;
    Value value;
  } cases[] = {
      {"254 objects", integers(253)},
      {"255 objects", integers(254)},
      {"256 objects", integers(255)},
      {"70,001 objects", integers(70000)},
      {"offset table at 256", Value(Array{Value(Data(243, 2))})},
      {"17 MB", Value(Array{Value(Data(17u << 20, 1)), Value(7)})},
  };
  for (const auto& c : cases) {
    Data expected = libplistBinary(c.value);
    Data got = ours(c.value);
    // The sizes are checked first, and EXPECT_TRUE keeps a mismatch from printing megabytes of
    // bytes.
    EXPECT_EQ(got.size(), expected.size()) << c.name;
    EXPECT_TRUE(got == expected) << c.name;
  }
}

TEST(BinaryPropertyListWriterTest, ReadsBackThroughLibplist) {
  for (std::uint32_t seed = 1000; seed < 1100; ++seed) {
    Value v = Generator(seed).value(0);
    Data bytes = ours(v);
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_FALSE(binaryPropertyListProblem(view)) << "seed " << seed;
    // The format starts as XML so that the check below shows fromData set it.
    PropertyListFormat format = PropertyListFormat::XML;
    auto back = PropertyList::fromData(bytes, &format);
    ASSERT_TRUE(back) << "seed " << seed;
    EXPECT_EQ(format, PropertyListFormat::Binary);
    // Written again, it gives the same bytes: nothing but dates' rounding to the
    // microsecond (which the generator's 1e9 + 0.9999996 shows) is lost.
    EXPECT_EQ(ours(*back), bytes) << "seed " << seed;
    // NaN never equals itself: compare the text forms, which spell it out.
    if (v.description().find("@2032-09-09T01:46:40Z") == std::string::npos) {
      // Values holding the date that rounding moves forward skip this check, because the text read
      // back shows the rounded time.
      EXPECT_EQ(back->description(), v.description()) << "seed " << seed;
    }
  }
}

// libplist wrote damaged text for ill-formed UTF-8 (an overlong "/" as a slash, a lone
// surrogate, dropped bytes) and cut UIDs above 32 bits to their low byte (no reader takes
// a wider UID: such a value stays the dictionary it is).
TEST(BinaryPropertyListWriterTest, WritesSoundBytesWhereLibplistDidNot) {
  // Ill-formed UTF-8 sequences; each key and string should read back as sanitizedUtf8 gives it.
  const char* texts[] = {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                         "x\xe2\x82", "\xc3\xa9\xff"};
  for (const char* text : texts) {
    // The same text goes in as both key and value, so it passes through both the key path and the
    // string path.
    Value v(Dictionary{{text, Value(text)}});
    auto back = PropertyList::fromData(ours(v));
    ASSERT_TRUE(back) << text;
    const std::string sound = sanitizedUtf8(text);
    ASSERT_EQ(back->asDictionary()->size(), 1u) << text;
    EXPECT_EQ(back->asDictionary()->begin()->first, sound) << text;
    EXPECT_EQ(back->asDictionary()->begin()->second.asString(), sound) << text;
  }
  // 0xffffffff is the widest UID written in binary; wider and negative ones stay one-key
  // dictionaries, so the value read back equals v.
  for (long long uid : {0xffffffffll, 0x100000000ll, 0x123456789abcll, -1ll}) {
    Value v(Array{Value(Dictionary{{"CF$UID", Value(uid)}})});
    auto back = PropertyList::fromData(ours(v));
    ASSERT_TRUE(back) << uid;
    EXPECT_EQ(*back, v) << uid;
  }
}

TEST(BinaryPropertyListWriterTest, RefusesWhatAListCannotHold) {
  Value deep("leaf");
  // kMaxPropertyListDepth + 1 arrays put the leaf one level past the limit, which number()
  // refuses.
  for (int i = 0; i <= kMaxPropertyListDepth; ++i) deep = Value(Array{deep});
  const struct {
    const char* name;
    Value value;
    const char* problem;
  } cases[] = {
      {"null", Value(Array{Value()}), "a property list cannot hold a null value"},
      {"NUL in a string", Value(std::string("a\0b", 3)),
       "a property list string cannot hold a NUL character"},
      {"NUL in a key", Value(Dictionary{{std::string("k\0", 2), Value(1)}}),
       "a property list key cannot hold a NUL character"},
      {"too deep", deep, "property list nested too deeply"},
      {"date out of range", Value(Date{4e9}), "date out of range"},
      {"date not finite", Value(Date{std::nan("")}), "date out of range"},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_FALSE(binaryPropertyListData(c.value, &problem)) << c.name;
    EXPECT_EQ(problem, c.problem) << c.name;
  }
}

}  // namespace
}  // namespace platform::detail
