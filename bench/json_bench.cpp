// Both JSON codecs (JSONDeserializer / JSONDataSerializer, and JsonParser / JsonWriter)
// against nlohmann-json and simdjson, on five generated documents: a login reply (~200 B),
// an ad reply (~20 KB), a mixed document (~5 MB), a number-heavy and an escape-heavy one
// (~1 MB each). The generator is seeded, so every run reads the same bytes.
//
// Before anything is timed each document is checked: the trees of both our readers equal
// the tree converted from nlohmann's, simdjson's traversal counts the same values, and
// each writer's output read back gives the same tree again. Every reader is timed as parse
// plus a full traversal (lengths and numbers summed), so that simdjson's DOM is really
// walked and nothing is optimised away. After the runs a table of ratios ours / theirs
// (time; the median when repetitions are asked for) is printed per document.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json_data_serializer.h"
#include "codec/json_deserializer.h"
#include "codec/json_parser.h"
#include "codec/json_writer.h"
#include "platform/base/value.h"

namespace {

// ---------------------------------------------------------------------------------------
// Generated documents

class Generator {
 public:
  // Seeded with a fixed number, so each document is the same bytes on every run, as long as the
  // builders below make the same calls in the same order: every draw moves the one sequence on.
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  // The document builders move the text out of this reference as their last step; nothing may be
  // appended after that.
  std::string& out() { return out_; }

  // Both ends are included: range(1, 4) takes a draw modulo 4, giving 0 to 3, and adds 1, giving 1
  // to 4. A high below low is not supported.
  int range(int low, int high) {
    return low + static_cast<int>(random_() % static_cast<std::uint64_t>(high - low + 1));
  }
  // range(0, 99) gives 100 values, so chance(20) is true for the 20 values 0 to 19.
  bool chance(int percent) { return range(0, 99) < percent; }

  // Appended as given; the caller makes the result valid JSON.
  void raw(std::string_view text) { out_ += text; }

  // The length is drawn first, then one draw per letter; only the 26 lowercase ASCII letters
  // appear.
  void word(int shortest = 3, int longest = 10) {
    int n = range(shortest, longest);
    for (int i = 0; i < n; ++i) out_ += static_cast<char>('a' + range(0, 25));
  }

  // Words with blanks between them, now and then one that is not ASCII.
  void text(int words) {
    // Raw non-ASCII text, copied unescaped, so the readers meet multi-byte characters inside
    // strings; none of these holds a quote or a backslash.
    static constexpr const char* kForeign[] = {"café", "naïve", "日本語", "Ελληνικά", "😀"};
    for (int i = 0; i < words; ++i) {
      if (i > 0) out_ += ' ';
      // About 8 words in 100 come from the list above.
      if (chance(8)) {
        out_ += kForeign[range(0, 4)];
      } else {
        word();
      }
    }
  }

  // Needs no escaping: words are letters and the foreign entries hold no quote or backslash.
  void string(int words) {
    out_ += '"';
    text(words);
    out_ += '"';
  }

  // A quoted address with 1 to 4 path segments, each followed by '/', then a file name of 5 to 12
  // letters ending in ".png"; the slashes are left unescaped.
  void url() {
    out_ += "\"https://";
    word(4, 8);
    out_ += ".example.com/";
    for (int i = range(1, 4); i > 0; --i) {
      word(3, 8);
      out_ += '/';
    }
    word(5, 12);
    out_ += ".png\"";
  }

  // The first digit is drawn from '1' to '9', so there is never a leading zero and never a zero
  // value. At most 18 digits always fit a signed 64-bit integer, whose largest value has 19;
  // integer(3) gives a value from -999 to 999.
  void integer(int maxDigits = 9) {
    if (chance(20)) out_ += '-';
    int digits = range(1, maxDigits);
    out_ += static_cast<char>('1' + range(0, 8));
    for (int i = 1; i < digits; ++i) out_ += static_cast<char>('0' + range(0, 9));
  }

  // Never integral, so that every writer gives it back as a real: a non-zero last fraction
  // digit, and only negative exponents.
  void real() {
    // Example: "-4217", then ".308" and a last digit such as "6", then sometimes "E-12", giving
    // "-4217.3086E-12". The integer part comes from to_string, so it has no leading zeros.
    if (chance(20)) out_ += '-';
    out_ += std::to_string(range(0, 99999));
    out_ += '.';
    for (int i = range(0, 5); i > 0; --i) out_ += static_cast<char>('0' + range(0, 9));
    out_ += static_cast<char>('1' + range(0, 8));
    if (chance(20)) {
      out_ += chance(50) ? "e-" : "E-";
      out_ += std::to_string(range(1, 20));
    }
  }

  void boolean() { out_ += chance(50) ? "true" : "false"; }

  // A string full of escapes, raw non-ASCII text and surrogate pairs.
  void escapedString(int pieces) {
    // Each entry is already escaped JSON text: the C++ source doubles the backslashes, so "\\n"
    // adds the two characters backslash and n to the output.
    static constexpr const char* kPieces[] = {"\\n",
                                              "\\t",
                                              "\\\"",
                                              "\\\\",
                                              "\\/",
                                              "\\r",
                                              "\\b",
                                              "\\f",
                                              "\\u00e9",
                                              "\\u4e2d",
                                              "\\ud83d\\ude00",
                                              "\\u0001",
                                              "é",
                                              "中文",
                                              "😀",
                                              "\\u2028",
                                              "\\u0041",
                                              "<a href=\\\"x\\\">"};
    // Taken from the array, so an added piece is drawn without any other change.
    constexpr int kCount = static_cast<int>(std::size(kPieces));
    out_ += '"';
    for (int i = 0; i < pieces; ++i) {
      // Three draws in ten add a plain word of 1 to 6 letters, the rest one piece; zero pieces
      // gives the empty string "".
      if (chance(30)) {
        word(1, 6);
      } else {
        out_ += kPieces[range(0, kCount - 1)];
      }
    }
    out_ += '"';
  }

 private:
  std::mt19937_64 random_;
  std::string out_;
};

// Fixed keys around drawn values; the session is 32 characters, each drawn as an index into the
// sixteen hex digits.
std::string loginReply() {
  Generator g(1);
  g.raw(R"({"status":"ok","session":")");
  for (int i = 0; i < 32; ++i) g.raw(std::string(1, "0123456789abcdef"[g.range(0, 15)]));
  g.raw(R"(","user":{"id":)");
  g.integer(8);
  g.raw(R"(,"name":)");
  g.string(2);
  g.raw(R"(,"email":")");
  g.word(5, 8);
  g.raw(R"(@example.com"},"expires":3600,"premium":)");
  g.boolean();
  g.raw(R"(,"quota":)");
  g.real();
  g.raw(R"(,"message":null})");
  return std::move(g.out());
}

// Whole ads are added until the text reaches 20 KB, so the reply is longer than 20 KB by up to one
// ad; the ids count up from ad-1000.
std::string adReply() {
  Generator g(2);
  g.raw(R"({"status":"ok","ttl":300,"ads":[)");
  for (int i = 0; g.out().size() < 20 * 1024; ++i) {
    if (i > 0) g.raw(",");
    g.raw(R"({"id":"ad-)" + std::to_string(1000 + i) + R"(","type":")");
    g.raw(g.chance(50) ? "banner" : "interstitial");
    g.raw(R"(","width":)");
    g.integer(3);
    g.raw(R"(,"height":)");
    g.integer(3);
    g.raw(R"(,"image":)");
    g.url();
    g.raw(R"(,"click":)");
    g.url();
    g.raw(R"(,"impressions":[)");
    // One to three addresses; the comma is written only while j is above 1, so there is never a
    // trailing one.
    for (int j = g.range(1, 3); j > 0; --j) {
      g.url();
      if (j > 1) g.raw(",");
    }
    g.raw(R"(],"weight":)");
    g.real();
    g.raw(R"(,"title":)");
    g.string(g.range(2, 6));
    g.raw(R"(,"html":"<div class=\"ad\"><img src=\"x.png\"/></div>","expires":null,"active":)");
    g.boolean();
    g.raw("}");
  }
  g.raw("]}");
  return std::move(g.out());
}

// Indented with newlines, unlike the other documents, so whitespace is parsed too. Children are
// written only at depths 0 and 1, each with 0 to 3 of them, so records nest at most three deep and
// a depth-2 record has an empty "children" array.
void mixedRecord(Generator& g, int depth) {
  g.raw("{\n  \"id\": ");
  g.integer(12);
  g.raw(",\n  \"name\": ");
  g.string(g.range(1, 5));
  g.raw(",\n  \"tags\": [");
  // Zero tags gives "[]".
  for (int j = g.range(0, 5); j > 0; --j) {
    g.string(1);
    if (j > 1) g.raw(", ");
  }
  g.raw("],\n  \"score\": ");
  g.real();
  g.raw(",\n  \"active\": ");
  g.boolean();
  g.raw(",\n  \"parent\": ");
  if (g.chance(50)) {
    g.raw("null");
  } else {
    g.integer();
  }
  g.raw(",\n  \"meta\": {\"created\": ");
  g.integer(10);
  g.raw(", \"ratio\": ");
  g.real();
  g.raw(", \"link\": ");
  g.url();
  g.raw(", \"note\": ");
  g.escapedString(g.range(0, 4));
  g.raw(", \"description\": ");
  g.string(g.range(5, 30));
  g.raw("},\n  \"children\": [");
  if (depth < 2) {
    for (int j = g.range(0, 3); j > 0; --j) {
      mixedRecord(g, depth + 1);
      if (j > 1) g.raw(", ");
    }
  }
  g.raw("]\n}");
}

// Top-level records are added until the text reaches 5 MB, joined by ",\n".
std::string mixedDocument() {
  Generator g(3);
  g.raw("{\"version\": 3, \"generator\": \"bench\", \"items\": [\n");
  for (int i = 0; g.out().size() < 5 * 1024 * 1024; ++i) {
    if (i > 0) g.raw(",\n");
    mixedRecord(g, 0);
  }
  g.raw("\n]}\n");
  return std::move(g.out());
}

// Rows of 16 numbers, half integers and half reals; one integer in ten has up to 18 digits, the
// rest up to 6.
std::string numberDocument() {
  Generator g(4);
  g.raw("[");
  for (int i = 0; g.out().size() < 1024 * 1024; ++i) {
    if (i > 0) g.raw(",");
    g.raw("[");
    for (int j = 0; j < 16; ++j) {
      if (j > 0) g.raw(",");
      if (g.chance(50)) {
        g.integer(g.chance(10) ? 18 : 6);
      } else {
        g.real();
      }
    }
    g.raw("]");
  }
  g.raw("]");
  return std::move(g.out());
}

// Escaped strings as both a key's value and a longer text, until the text reaches 1 MB.
std::string escapeDocument() {
  Generator g(5);
  g.raw("[");
  for (int i = 0; g.out().size() < 1024 * 1024; ++i) {
    if (i > 0) g.raw(",");
    g.raw(R"({"key":)");
    g.escapedString(g.range(1, 8));
    g.raw(R"(,"text":)");
    g.escapedString(g.range(10, 40));
    g.raw("}");
  }
  g.raw("]");
  return std::move(g.out());
}

// One document in the three forms the readers take: the text for the second reader and nlohmann,
// bytes for the first reader, and simdjson's padded copy.
struct Corpus {
  std::string name;
  std::string text;
  platform::Data bytes;
  simdjson::padded_string padded;
};

// Built once, on the first call, and never changed after, so the benchmarks registered below can
// keep pointers to its elements for the life of the program.
std::vector<Corpus>& corpora() {
  static std::vector<Corpus> all = [] {
    std::vector<Corpus> list;
    // The bytes and the padded copy are made from the text before it is moved into the list.
    auto add = [&](const char* name, std::string text) {
      platform::Data bytes(text.begin(), text.end());
      simdjson::padded_string padded(text);
      list.push_back({name, std::move(text), std::move(bytes), std::move(padded)});
    };
    add("login", loginReply());
    add("ad", adReply());
    add("mixed", mixedDocument());
    add("numbers", numberDocument());
    add("escapes", escapeDocument());
    return list;
  }();
  return all;
}

// ---------------------------------------------------------------------------------------
// Traversal: what each reader's tree holds, summed.

struct Checksum {
  // One counter per kind of value; each reader's traversal below fills the same fields.
  std::uint64_t nulls = 0, trues = 0, falses = 0, integers = 0, reals = 0, strings = 0;
  std::uint64_t stringBytes = 0, keys = 0, keyBytes = 0, arrays = 0, objects = 0;
  // Unsigned, so the sum wraps modulo 2^64 instead of overflowing; signed values are cast to the
  // same bits, so a reader that holds an integer as signed and one that holds it as unsigned add
  // the same amount.
  std::uint64_t integerSum = 0;  // wraps
  double realSum = 0;            // depends on the order of the keys, so not compared

  // Every field but realSum must match.
  bool sameCounts(const Checksum& o) const {
    return nulls == o.nulls && trues == o.trues && falses == o.falses && integers == o.integers &&
           reals == o.reals && strings == o.strings && stringBytes == o.stringBytes &&
           keys == o.keys && keyBytes == o.keyBytes && arrays == o.arrays && objects == o.objects &&
           integerSum == o.integerSum;
  }
};

// Recursive walk of our tree; a Data or a Date adds nothing to any count.
void sum(const platform::Value& value, Checksum& c) {
  using Type = platform::Value::Type;
  switch (value.type()) {
    case Type::Null:
      ++c.nulls;
      break;
    case Type::Boolean:
      ++(value.boolValue() ? c.trues : c.falses);
      break;
    case Type::Integer:
      ++c.integers;
      c.integerSum += static_cast<std::uint64_t>(value.integerValue());
      break;
    case Type::Real:
      ++c.reals;
      c.realSum += value.doubleValue();
      break;
    case Type::String:
      ++c.strings;
      c.stringBytes += value.asString()->size();
      break;
    case Type::Array:
      ++c.arrays;
      for (const auto& element : *value.asArray()) sum(element, c);
      break;
    case Type::Dictionary:
      ++c.objects;
      for (const auto& [key, element] : *value.asDictionary()) {
        ++c.keys;
        c.keyBytes += key.size();
        sum(element, c);
      }
      break;
    case Type::Data:
    case Type::Date:
      break;
  }
}

// The same walk over nlohmann's tree; nlohmann keeps non-negative integers as number_unsigned, so
// both integer kinds count as integers.
void sum(const nlohmann::json& value, Checksum& c) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      ++c.nulls;
      break;
    case T::boolean:
      ++(value.get<bool>() ? c.trues : c.falses);
      break;
    case T::number_integer:
      ++c.integers;
      c.integerSum += static_cast<std::uint64_t>(value.get<std::int64_t>());
      break;
    case T::number_unsigned:
      ++c.integers;
      c.integerSum += value.get<std::uint64_t>();
      break;
    case T::number_float:
      ++c.reals;
      c.realSum += value.get<double>();
      break;
    case T::string:
      ++c.strings;
      c.stringBytes += value.get_ref<const std::string&>().size();
      break;
    case T::array:
      ++c.arrays;
      for (const auto& element : value) sum(element, c);
      break;
    case T::object:
      ++c.objects;
      for (const auto& [key, element] : value.items()) {
        ++c.keys;
        c.keyBytes += key.size();
        sum(element, c);
      }
      break;
    case T::binary:
    case T::discarded:
      break;
  }
}

// The same walk over simdjson's DOM; each conversion matches the type the switch has just checked.
void sum(simdjson::dom::element value, Checksum& c) {
  using T = simdjson::dom::element_type;
  switch (value.type()) {
    case T::NULL_VALUE:
      ++c.nulls;
      break;
    case T::BOOL:
      ++(bool(value) ? c.trues : c.falses);
      break;
    case T::INT64:
      ++c.integers;
      c.integerSum += static_cast<std::uint64_t>(std::int64_t(value));
      break;
    case T::UINT64:
      ++c.integers;
      c.integerSum += std::uint64_t(value);
      break;
    case T::DOUBLE:
      ++c.reals;
      c.realSum += double(value);
      break;
    case T::STRING:
      ++c.strings;
      c.stringBytes += std::string_view(value).size();
      break;
    case T::ARRAY:
      ++c.arrays;
      for (simdjson::dom::element element : simdjson::dom::array(value)) sum(element, c);
      break;
    case T::OBJECT:
      ++c.objects;
      for (auto field : simdjson::dom::object(value)) {
        ++c.keys;
        c.keyBytes += field.key.size();
        sum(field.value, c);
      }
      break;
  }
}

// ---------------------------------------------------------------------------------------
// The readers and writers under test.

std::optional<platform::Value> readFirst(const platform::Data& bytes) {
  // Reads from bytes; an empty result means the read failed.
  return codec::JSONDeserializer::deserializer().deserialize(bytes);
}

// A new parser per call, so the timed reads include making it.
std::optional<platform::Value> readSecond(std::string_view text) {
  codec::JsonParser parser;
  return parser.fragmentWithString(text);
}

// Serialises a tree to bytes; an empty result means failure.
std::optional<platform::Data> writeFirst(const platform::Value& value) {
  return codec::JSONDataSerializer::serializer().serializeObject(value);
}

// Serialises a tree to a string with a new writer per call.
std::optional<std::string> writeSecond(const platform::Value& value) {
  codec::JsonWriter writer;
  return writer.stringWithFragment(value);
}

// nlohmann's tree as a Value: the reference the other trees are compared with.
platform::Value toValue(const nlohmann::json& json) {
  using T = nlohmann::json::value_t;
  // An unsigned number above INT64_MAX becomes a double; the generated integers have at most 18
  // digits, so only other input reaches that branch.
  switch (json.type()) {
    case T::null:
      return {};
    case T::boolean:
      return json.get<bool>();
    case T::number_integer:
      return static_cast<long long>(json.get<std::int64_t>());
    case T::number_unsigned: {
      auto n = json.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<long long>(n);
      return static_cast<double>(n);
    }
    case T::number_float:
      return json.get<double>();
    case T::string:
      return json.get<std::string>();
    case T::array: {
      platform::Array array;
      array.reserve(json.size());
      for (const auto& element : json) array.push_back(toValue(element));
      return array;
    }
    case T::object: {
      platform::Dictionary dictionary;
      for (const auto& [key, element] : json.items()) dictionary.emplace(key, toValue(element));
      return dictionary;
    }
    case T::binary:
    case T::discarded:
      break;
  }
  // Reached only for a binary or discarded value, which has no Value form; the check cannot go on,
  // so the program ends.
  std::fprintf(stderr, "unexpected nlohmann value\n");
  std::exit(1);
}

// The path to the first place where two trees differ, for the failure message.
std::string firstDifference(const platform::Value& a, const platform::Value& b,
                            const std::string& path) {
  // Types are compared first, so when a is an array or a dictionary, b is one too. The root path
  // is "", and a path grows as "/items/3/meta".
  if (a.type() != b.type()) return path + ": type differs";
  if (const auto* x = a.asArray()) {
    const auto& y = *b.asArray();
    if (x->size() != y.size()) return path + ": size differs";
    for (std::size_t i = 0; i < x->size(); ++i) {
      // Descends only into the first element that differs.
      if (!((*x)[i] == y[i])) return firstDifference((*x)[i], y[i], path + "/" + std::to_string(i));
    }
  } else if (const auto* x = a.asDictionary()) {
    const auto& y = *b.asDictionary();
    if (x->size() != y.size()) return path + ": size differs";
    // Walks both dictionaries in step; the sizes are equal, so j stays in range.
    for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j) {
      if (i->first != j->first) return path + ": keys differ (" + i->first + ")";
      if (!(i->second == j->second))
        return firstDifference(i->second, j->second, path + "/" + i->first);
    }
  }
  // Reached for scalars, or when no child differs; each description is cut to 200 characters to
  // keep the message short.
  std::string da = a.description(), db = b.description();
  if (da.size() > 200) da.resize(200);
  if (db.size() > 200) db.resize(200);
  return path + ": " + da + " vs " + db;
}

// Cleared by any failed check; the program stops only after every document has been checked, so
// all mismatches are printed.
bool checked = true;

// Reports a failed read or the path to the first difference; a read that gave nothing is not
// compared.
void expectEqual(const Corpus& corpus, const char* what, const std::optional<platform::Value>& got,
                 const platform::Value& want) {
  if (!got) {
    std::fprintf(stderr, "%s: %s failed\n", corpus.name.c_str(), what);
    checked = false;
  } else if (!(*got == want)) {
    std::fprintf(stderr, "%s: %s differs at %s\n", corpus.name.c_str(), what,
                 firstDifference(*got, want, "").c_str());
    checked = false;
  }
}

// Runs before any benchmark is registered, so nothing is timed on documents the readers disagree
// about. nlohmann's tree, converted, is the reference every other result is compared with.
void checkAgreement() {
  for (const auto& corpus : corpora()) {
    platform::Value reference = toValue(nlohmann::json::parse(corpus.text));
    auto first = readFirst(corpus.bytes);
    auto second = readSecond(corpus.text);
    expectEqual(corpus, "first reader", first, reference);
    expectEqual(corpus, "second reader", second, reference);

    // The counts come from the reference tree, so simdjson is checked against nlohmann's values;
    // the sum of reals is not compared.
    Checksum ours, simd;
    sum(reference, ours);
    simdjson::dom::parser parser;
    sum(parser.parse(corpus.padded).value(), simd);
    if (!ours.sameCounts(simd)) {
      std::fprintf(stderr, "%s: simdjson counts other values\n", corpus.name.c_str());
      checked = false;
    }

    // Round trips: each writer's output read back by our readers, and nlohmann's dump too.
    if (auto bytes = writeFirst(reference)) {
      expectEqual(corpus, "first writer -> first reader", readFirst(*bytes), reference);
      std::string text(bytes->begin(), bytes->end());
      expectEqual(corpus, "first writer -> second reader", readSecond(text), reference);
    } else {
      std::fprintf(stderr, "%s: first writer failed\n", corpus.name.c_str());
      checked = false;
    }
    if (auto text = writeSecond(reference)) {
      expectEqual(corpus, "second writer -> second reader", readSecond(*text), reference);
      expectEqual(corpus, "second writer -> first reader",
                  readFirst(platform::Data(text->begin(), text->end())), reference);
    } else {
      std::fprintf(stderr, "%s: second writer failed\n", corpus.name.c_str());
      checked = false;
    }
    // nlohmann's compact dump, with its own escaping, is a third input that both readers must read
    // to the same tree.
    std::string dumped = nlohmann::json::parse(corpus.text).dump();
    expectEqual(corpus, "nlohmann dump -> first reader",
                readFirst(platform::Data(dumped.begin(), dumped.end())), reference);
    expectEqual(corpus, "nlohmann dump -> second reader", readSecond(dumped), reference);
  }
  if (!checked) std::exit(1);
}

// ---------------------------------------------------------------------------------------
// Benchmarks

void finish(benchmark::State& state, const Corpus& corpus, const Checksum& c) {
  // Keeps the checksum alive so that the traversal is not dropped; the throughput counts the
  // document's size for each iteration, also for writers, whose output size can differ.
  benchmark::DoNotOptimize(c);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.text.size()));
}

// Seven benchmarks per document, named "document/read/first" and so on; printRatios looks runs up
// by these same names.
void registerBenchmarks() {
  for (const auto& corpus : corpora()) {
    const Corpus* p = &corpus;
    // Used at once, while corpus is still in scope, so capturing it by reference is enough.
    auto name = [&](const char* what) { return corpus.name + "/" + what; };

    benchmark::RegisterBenchmark(name("read/first").c_str(), [p](benchmark::State& state) {
      Checksum c;
      // The checksum keeps adding over all iterations and is not reset.
      for (auto _ : state) sum(*readFirst(p->bytes), c);
      finish(state, *p, c);
    });
    benchmark::RegisterBenchmark(name("read/second").c_str(), [p](benchmark::State& state) {
      Checksum c;
      for (auto _ : state) sum(*readSecond(p->text), c);
      finish(state, *p, c);
    });
    benchmark::RegisterBenchmark(name("read/nlohmann").c_str(), [p](benchmark::State& state) {
      Checksum c;
      for (auto _ : state) sum(nlohmann::json::parse(p->text), c);
      finish(state, *p, c);
    });
    benchmark::RegisterBenchmark(name("read/simdjson").c_str(), [p](benchmark::State& state) {
      // One parser for all iterations: that is how simdjson is meant to be used.
      simdjson::dom::parser parser;
      Checksum c;
      for (auto _ : state) sum(parser.parse(p->padded).value(), c);
      finish(state, *p, c);
    });

    // The writers all start from the same tree: ours from the Value, nlohmann's from its own.
    auto value = std::make_shared<platform::Value>(*readSecond(corpus.text));
    auto json = std::make_shared<nlohmann::json>(nlohmann::json::parse(corpus.text));
    benchmark::RegisterBenchmark(name("write/first").c_str(), [p, value](benchmark::State& state) {
      // Taking the size makes the result used, so the write is not optimised away.
      for (auto _ : state) benchmark::DoNotOptimize(writeFirst(*value)->size());
      finish(state, *p, {});
    });
    benchmark::RegisterBenchmark(name("write/second").c_str(), [p, value](benchmark::State& state) {
      for (auto _ : state) benchmark::DoNotOptimize(writeSecond(*value)->size());
      finish(state, *p, {});
    });
    benchmark::RegisterBenchmark(name("write/nlohmann").c_str(),
                                 [p, json](benchmark::State& state) {
                                   for (auto _ : state)
                                     benchmark::DoNotOptimize(json->dump().size());
                                   finish(state, *p, {});
                                 });
  }
}

// Collects the time per iteration of every run (the median of the repetitions when there
// are several) so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that the output can be kept in a file.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  // Prints as usual, then records each run by its registered name: only the median aggregate when
  // repetitions are asked for, otherwise the time of every run without an error.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = run.GetAdjustedRealTime();
      } else if (!run.error_occurred) {
        times_[name].push_back(run.GetAdjustedRealTime());
      }
    }
  }

  // Each cell is ours divided by theirs for one document, so 0.80 means ours took 80% of their
  // time.
  void printRatios() {
    std::printf(
        "\nratio ours / theirs (time; below 1 means ours is faster)\n"
        "%-8s %9s | %10s %10s %10s %10s | %10s %10s\n",
        "document", "size", "read1/nl", "read1/simd", "read2/nl", "read2/simd", "write1/nl",
        "write2/nl");
    for (const auto& corpus : corpora()) {
      // "-" for a pair that was not run (a --benchmark_filter left it out).
      auto ratio = [&](const char* ours, const char* theirs) {
        // time gives 0 for a run that is missing, so the cell keeps "-".
        double a = time(corpus.name + "/" + ours), b = time(corpus.name + "/" + theirs);
        char cell[32] = "-";
        if (a > 0 && b > 0) std::snprintf(cell, sizeof cell, "%.2f", a / b);
        return std::string(cell);
      };
      std::printf("%-8s %8zuB | %10s %10s %10s %10s | %10s %10s\n", corpus.name.c_str(),
                  corpus.text.size(), ratio("read/first", "read/nlohmann").c_str(),
                  ratio("read/first", "read/simdjson").c_str(),
                  ratio("read/second", "read/nlohmann").c_str(),
                  ratio("read/second", "read/simdjson").c_str(),
                  ratio("write/first", "write/nlohmann").c_str(),
                  ratio("write/second", "write/nlohmann").c_str());
    }
  }

 private:
  // A recorded median wins. Otherwise the middle time is chosen in place with nth_element; with
  // four times it is the one at index 2, the larger of the two middle ones.
  double time(const std::string& name) {
    if (auto m = medians_.find(name); m != medians_.end()) return m->second;
    auto t = times_.find(name);
    if (t == times_.end() || t->second.empty()) return 0;
    auto& v = t->second;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }

  // Median aggregates by benchmark name.
  std::map<std::string, double> medians_;
  // Times of single runs by benchmark name, used when no median was reported.
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

// The check runs first and exits before any timing on a mismatch; benchmarks are registered before
// flags are read, so a filter applies to them, and the ratios are printed once every run has been
// reported.
int main(int argc, char** argv) {
  checkAgreement();
  registerBenchmarks();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
