#include "platform/base/property_list_scan.h"

#include <algorithm>
#include <vector>

namespace platform::detail {

namespace {

// Where `end` starts at or after `from`, or npos.
std::size_t after(std::string_view bytes, std::size_t from, std::string_view end) {
  std::size_t at = bytes.find(end, from);
  return at == std::string_view::npos ? at : at + end.size();
}

// The end of the tag that opens at `from` ('<'), past its closing '>', skipping quoted
// attribute values; npos when it never ends.
std::size_t endOfTag(std::string_view bytes, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from + 1; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> xmlPropertyListProblem(std::string_view bytes) {
  // Elements nest one level deeper than values: the <plist> element holds the root value.
  constexpr int kMaxElementDepth = kMaxPropertyListDepth + 2;
  int depth = 0;
  std::size_t i = 0;
  while ((i = bytes.find('<', i)) != std::string_view::npos) {
    std::string_view rest = bytes.substr(i);
    if (rest.starts_with("<!--")) {
      i = after(bytes, i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = after(bytes, i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = after(bytes, i + 2, "?>");
    } else if (rest.starts_with("<!") || rest.starts_with("</")) {
      if (rest[1] == '/' && depth > 0) --depth;
      i = endOfTag(bytes, i);
    } else {
      std::size_t end = endOfTag(bytes, i);
      if (end == std::string_view::npos) break;
      if (bytes[end - 2] != '/' && ++depth > kMaxElementDepth) {
        return "nested deeper than " + std::to_string(kMaxPropertyListDepth) + " levels";
      }
      i = end;
    }
    if (i == std::string_view::npos) break;  // cut short: the parser reports it
  }
  return std::nullopt;
}

namespace {

std::uint64_t bigEndian(const unsigned char* p, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

// The object table of a binary list: where each object starts and which objects a
// container refers to.
class BinaryObjects {
 public:
  static std::optional<BinaryObjects> open(std::string_view bytes) {
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (bytes.size() < kHeader + kTrailer) return std::nullopt;
    BinaryObjects o;
    o.bytes_ = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* trailer = o.bytes_ + bytes.size() - kTrailer;
    o.offsetSize_ = trailer[6];
    o.refSize_ = trailer[7];
    o.count_ = bigEndian(trailer + 8, 8);
    o.top_ = bigEndian(trailer + 16, 8);
    o.tableOffset_ = bigEndian(trailer + 24, 8);
    const std::uint64_t tableLimit = bytes.size() - kTrailer;
    if (o.offsetSize_ < 1 || o.offsetSize_ > 8 || o.refSize_ < 1 || o.refSize_ > 8 ||
        o.count_ == 0 || o.top_ >= o.count_ || o.tableOffset_ < kHeader ||
        o.tableOffset_ > tableLimit || o.count_ > (tableLimit - o.tableOffset_) / o.offsetSize_) {
      return std::nullopt;
    }
    return o;
  }

  std::uint64_t count() const { return count_; }
  std::uint64_t top() const { return top_; }

  // The references held by object `index`: its first reference's position and how many
  // there are (none for anything but an array, a set or a dictionary). Nothing when the
  // object does not fit in the data before the offset table.
  struct Refs {
    std::uint64_t at = 0;
    std::uint64_t count = 0;
    std::uint64_t keys = 0;   // a dictionary's first `keys` references are its keys
    std::uint64_t bytes = 0;  // the bytes of a string or data object itself
  };
  std::optional<Refs> refsOf(std::uint64_t index) const {
    auto object = objectAt(index);
    if (!object) return std::nullopt;
    const bool dictionary = object->kind == 0xD;
    if (object->kind != 0xA && object->kind != 0xB && object->kind != 0xC && !dictionary) {
      // Data and ASCII strings hold `count` bytes, UTF-16 strings `count` units of two. A
      // count past the end of the data is left for libplist to refuse, but still counted:
      // the bound must hold before anything is built.
      const unsigned kind = object->kind;
      const std::uint64_t unit = kind == 0x4 || kind == 0x5 ? 1 : kind == 0x6 ? 2 : 0;
      const std::uint64_t count = std::min(object->count, std::uint64_t{1} << 62);
      return Refs{.bytes = unit * count};
    }
    const std::uint64_t room = (tableOffset_ - object->at) / refSize_;
    const std::uint64_t n = object->count;
    if (n > room || (dictionary && n > room / 2)) return std::nullopt;
    return Refs{object->at, dictionary ? 2 * n : n, dictionary ? n : 0};
  }

  // Whether object `index` can be a dictionary key: a string (ASCII or UTF-16) without a
  // NUL character, which the property-list library cannot take as a key.
  bool isUsableKey(std::uint64_t index) const {
    auto object = objectAt(index);
    if (!object) return false;
    const std::uint64_t unit = object->kind == 0x5 ? 1 : object->kind == 0x6 ? 2 : 0;
    if (unit == 0 || object->count > (tableOffset_ - object->at) / unit) return false;
    for (std::uint64_t i = 0; i < object->count; ++i) {
      const unsigned char* c = bytes_ + object->at + i * unit;
      if (c[0] == 0 && (unit == 1 || c[1] == 0)) return false;
    }
    return true;
  }

  std::uint64_t ref(const Refs& refs, std::uint64_t i) const {
    return bigEndian(bytes_ + refs.at + i * refSize_, refSize_);
  }

 private:
  // An object's kind (its marker's high nibble), where its contents start and the count
  // its marker gives (elements, references or characters). Nothing when it does not fit
  // in the data before the offset table.
  struct Object {
    unsigned kind = 0;
    std::uint64_t at = 0;
    std::uint64_t count = 0;
  };
  std::optional<Object> objectAt(std::uint64_t index) const {
    const std::uint64_t offset =
        bigEndian(bytes_ + tableOffset_ + index * offsetSize_, offsetSize_);
    if (offset < 8 || offset >= tableOffset_) return std::nullopt;
    const unsigned char marker = bytes_[offset];
    std::uint64_t at = offset + 1;
    std::uint64_t n = marker & 0x0F;
    if (n == 0x0F) {  // the count follows as an integer object
      if (at >= tableOffset_ || (bytes_[at] >> 4) != 0x1) return std::nullopt;
      const std::uint64_t size = std::uint64_t{1} << (bytes_[at] & 0x0F);
      ++at;
      if (size > 8 || size > tableOffset_ - at) return std::nullopt;
      n = bigEndian(bytes_ + at, size);
      at += size;
    }
    return Object{unsigned(marker >> 4), at, n};
  }

  const unsigned char* bytes_ = nullptr;
  std::size_t offsetSize_ = 0;
  std::size_t refSize_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t top_ = 0;
  std::uint64_t tableOffset_ = 0;
};

}  // namespace

std::optional<std::string> binaryPropertyListProblem(std::string_view bytes,
                                                     const PropertyListLimits& limits) {
  auto objects = BinaryObjects::open(bytes);
  if (!objects) return "damaged binary property list";

  // A depth-first walk from the top object with a stack of our own. Each object's expanded
  // size (itself and everything below it, shared references counted each time: objects and
  // bytes) and height are kept once it is done, so a shared object is walked once.
  enum : unsigned char { kUnseen, kOnPath, kDone };
  struct Size {
    std::uint64_t objects = 0;
    std::uint64_t bytes = 0;
  };
  std::vector<unsigned char> state(objects->count(), kUnseen);
  std::vector<Size> expanded(objects->count());
  std::vector<std::uint32_t> height(objects->count(), 0);
  struct Frame {
    std::uint64_t index;
    BinaryObjects::Refs refs;
    std::uint64_t next = 0;
    Size total;
    std::uint32_t height = 1;
  };
  const std::string tooDeep =
      "nested deeper than " + std::to_string(kMaxPropertyListDepth) + " levels";
  const std::string tooMany = "expands to more than " + std::to_string(limits.objects) + " objects";
  const std::string tooLarge =
      "expands to more than " + std::to_string(limits.bytes) + " bytes of strings and data";
  constexpr std::uint32_t kMaxHeight = kMaxPropertyListDepth + 1;

  // Adds a child's expanded size to its parent's; each sum stays within its limit before
  // the next is added, so none can overflow.
  auto add = [&](Frame& parent, const Size& child,
                 std::uint32_t childHeight) -> std::optional<std::string> {
    parent.total.objects += child.objects;
    parent.total.bytes += child.bytes;
    parent.height = std::max(parent.height, childHeight + 1);
    if (parent.total.objects > limits.objects) return tooMany;
    if (parent.total.bytes > limits.bytes) return tooLarge;
    if (parent.height > kMaxHeight) return tooDeep;
    return std::nullopt;
  };

  std::vector<Frame> path;
  auto enter = [&](std::uint64_t index) -> std::optional<std::string> {
    if (path.size() >= kMaxHeight) return tooDeep;
    auto refs = objects->refsOf(index);
    if (!refs) return "damaged binary property list";
    if (limits.objects < 1) return tooMany;
    if (refs->bytes > limits.bytes) return tooLarge;
    state[index] = kOnPath;
    path.push_back(Frame{index, *refs, 0, Size{1, refs->bytes}});
    return std::nullopt;
  };
  if (auto problem = enter(objects->top())) return problem;
  while (!path.empty()) {
    Frame& frame = path.back();
    if (frame.next < frame.refs.count) {
      const bool isKey = frame.next < frame.refs.keys;
      const std::uint64_t child = objects->ref(frame.refs, frame.next++);
      if (child >= objects->count()) return "damaged binary property list";
      if (isKey && !objects->isUsableKey(child)) {
        return "a dictionary key is not a string without NUL characters";
      }
      if (state[child] == kOnPath) return "binary property list refers to itself";
      if (state[child] == kUnseen) {
        if (auto problem = enter(child)) return problem;
        continue;
      }
      if (auto problem = add(frame, expanded[child], height[child])) return problem;
      continue;
    }
    const Frame done = frame;
    path.pop_back();
    state[done.index] = kDone;
    expanded[done.index] = done.total;
    height[done.index] = done.height;
    if (!path.empty()) {
      if (auto problem = add(path.back(), done.total, done.height)) return problem;
    }
  }
  return std::nullopt;
}

}  // namespace platform::detail
