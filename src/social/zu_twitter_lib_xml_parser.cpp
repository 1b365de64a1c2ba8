/*
 * Parses one XML reply with libxml2's streaming text reader into an array of dictionaries and
 * reports the result to a ZuTwitterParserDelegate. A Shape for each reply kind names the repeated
 * item element and which children become integers, booleans, dates or nested user records; all
 * other children stay text. run walks the document, turns each item element into a typed
 * dictionary through Reader::record, and in miscellaneous replies also keeps other elements that
 * have text as one-entry dictionaries. Reader's error handler keeps the first error-level error
 * from libxml. The delegate then gets either that failure or the whole array, not both.
 */
#include "social/zu_twitter_lib_xml_parser.h"

#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "platform/base/date_formatter.h"
#include "platform/base/string_utils.h"

namespace social {

namespace {

// item is the element that starts one record; each list names the children converted to that type,
// and children listed in none are kept as text.
struct Shape {
  std::string_view item;
  std::vector<std::string_view> integers;
  std::vector<std::string_view> booleans;
  std::vector<std::string_view> dates;
  std::vector<std::string_view> nestedUsers;  // children read as user records
};

// Kept separate because it serves both the Users reply kind and the nested sender, recipient and
// user records of other kinds.
const Shape& userShape() {
  static const Shape shape{
      "user",
      {"id", "followers_count", "friends_count", "favourites_count", "statuses_count"},
      {"protected"},
      {},
      {}};
  return shape;
}

// Miscellaneous falls through to misc, which is also returned for any value outside the
// enumerators.
const Shape& shapeFor(ZuTwitterReplyKind kind) {
  static const Shape statuses{"status",
                              {"id", "in_reply_to_user_id", "in_reply_to_status_id"},
                              {"truncated", "favorited"},
                              {"created_at"},
                              {"user"}};
  static const Shape messages{"direct_message",
                              {"id", "sender_id", "recipient_id"},
                              {"protected"},
                              {"created_at"},
                              {"sender", "recipient"}};
  static const Shape misc{"hash", {"hourly-limit", "remaining-hits", "reset-time-in-seconds"},
                          {},     {},
                          {}};
  switch (kind) {
    case ZuTwitterReplyKind::Statuses:
      return statuses;
    case ZuTwitterReplyKind::Users:
      return userShape();
    case ZuTwitterReplyKind::Messages:
      return messages;
    case ZuTwitterReplyKind::Miscellaneous:
      break;
  }
  return misc;
}

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Leading whitespace is skipped because from_chars does not skip it. Parsing stops at the first
// non-digit, so " 17\n" gives 17 and "42abc" gives 42. Text with no digits, or that overflows,
// leaves value at 0.
std::int64_t integerOf(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  std::int64_t value = 0;
  std::from_chars(text.data() + i, text.data() + text.size(), value);
  return value;
}

// In the formatter's default locale (en_US_POSIX) and time zone (UTC). One per thread: a
// formatter's calendar changes as it parses, and parsers may run on different threads.
const platform::DateFormatter& twitterDateFormatter() {
  static thread_local const platform::DateFormatter formatter("EEE MMM dd HH:mm:ss '+0000' yyyy");
  return formatter;
}

// A null libxml string becomes an empty view.
std::string_view text(const xmlChar* value) {
  return value ? std::string_view(reinterpret_cast<const char*>(value)) : std::string_view();
}

}  // namespace

// The text reader over one reply, and the record readers on it.
class ZuTwitterLibXMLParser::Reader {
 public:
  // The handler is passed this, so a Reader must stay at one address; copying is deleted. The
  // Reader owns the handle and frees it in its destructor.
  explicit Reader(xmlTextReaderPtr reader) : reader_(reader) {
    xmlTextReaderSetStructuredErrorHandler(reader_, &Reader::onError, this);
  }
  ~Reader() { xmlFreeTextReader(reader_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Advances; false at the end of the document or on an error.
  bool read() {
    const int status = xmlTextReaderRead(reader_);
    // A negative status is a parse failure. If the handler has not already recorded one, a generic
    // error with code 1 in the parser domain is stored.
    if (status < 0 && !error_) error_ = platform::Error{std::string(kXMLParserErrorDomain), 1, {}};
    // 1 means a node was read; 0 is the clean end of the document.
    return status == 1;
  }
  const std::optional<platform::Error>& error() const { return error_; }
  bool atElementStart() const { return xmlTextReaderNodeType(reader_) == XML_READER_TYPE_ELEMENT; }
  bool atElementEnd() const {
    return xmlTextReaderNodeType(reader_) == XML_READER_TYPE_END_ELEMENT;
  }
  bool isEmptyElement() const { return xmlTextReaderIsEmptyElement(reader_) == 1; }
  std::string name() const { return std::string(text(xmlTextReaderConstName(reader_))); }
  int depth() const { return xmlTextReaderDepth(reader_); }

  // _nodeValue: at an element's start, the last text inside it (reading to its end);
  // nothing for an empty element or one without text.
  std::optional<std::string> nodeValue() {
    // An empty element has no end-tag node, so reading on would run past it into its siblings.
    if (isEmptyElement()) return std::nullopt;
    const int depth = this->depth();
    std::optional<std::string> last;
    while (read()) {
      const int type = xmlTextReaderNodeType(reader_);
      if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA) {
        last = std::string(text(xmlTextReaderConstValue(reader_)));
      } else if (type == XML_READER_TYPE_END_ELEMENT && this->depth() == depth) {
        break;
      }
    }
    return last;
  }

  // At the start of a record's element: one typed value per child, up to its end tag.
  platform::Dictionary record(const Shape& shape) {
    platform::Dictionary out;
    // An empty record element yields an empty dictionary.
    if (isEmptyElement()) return out;
    const int depth = this->depth();
    while (read()) {
      if (atElementEnd() && this->depth() == depth) break;
      // Only direct children become keys; deeper nodes are consumed by nodeValue or by the nested
      // record call.
      if (!atElementStart() || this->depth() != depth + 1) continue;
      const std::string child = name();
      if (contains(shape.nestedUsers, child)) {
        // The recursive call reads up to the child's end tag, so the loop resumes at the next
        // sibling. A repeated child name overwrites the earlier value.
        out.insert_or_assign(child, platform::Value(record(userShape())));
        continue;
      }
      auto value = nodeValue();
      // A child without text adds no key at all, not even an empty one.
      if (!value) continue;
      if (contains(shape.integers, child)) {
        out.insert_or_assign(child, platform::Value(static_cast<long long>(integerOf(*value))));
      } else if (contains(shape.booleans, child)) {
        // Only the exact text "true" is true; anything else, including "True" or "1", is false.
        out.insert_or_assign(child, platform::Value(*value == "true"));
      } else if (contains(shape.dates, child)) {
        // A date that does not match the format drops the key instead of storing text.
        if (auto date = twitterDateFormatter().dateFromString(*value))
          out.insert_or_assign(child, platform::Value(*date));
      } else {
        // Only the &gt; and &lt; sequences left in the text are turned into > and <, so text that
        // reads "a &gt; b" is stored as "a > b".
        out.insert_or_assign(child, platform::Value(platform::replacingOccurrences(
                                        platform::replacingOccurrences(*value, "&gt;", ">"), "&lt;", "<")));
      }
    }
    return out;
  }

 private:
  static void onError(void* self, xmlErrorPtr error) {
    auto* reader = static_cast<Reader*>(self);
    // Only the first error is kept, and anything below XML_ERR_ERROR level, such as a warning, is
    // ignored.
    if (reader->error_ || !error || error->level < XML_ERR_ERROR) return;
    reader->error_ = xmlParserError(error->code, error->message);
  }

  xmlTextReaderPtr reader_;
  std::optional<platform::Error> error_;
};

ZuTwitterLibXMLParser::ZuTwitterLibXMLParser(ZuTwitterReplyKind kind, std::string identifier,
                                             std::int32_t requestType, std::int32_t responseType,
                                             std::string url, ZuTwitterParserDelegate* delegate)
    : kind_(kind),
      delegate_(delegate),
      identifier_(std::move(identifier)),
      requestType_(requestType),
      responseType_(responseType),
      url_(std::move(url)) {}

ZuTwitterLibXMLParser::~ZuTwitterLibXMLParser() = default;

// Returns false only when libxml cannot create a reader. Otherwise it returns true even when
// parsing failed, since that failure goes to the delegate.
bool ZuTwitterLibXMLParser::run(std::string_view xml) {
  // No blanks, no CDATA nodes, quiet; and for outside input no network. Entities are not
  // substituted and no DTD is loaded (neither option is given).
  constexpr int kOptions = XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                           XML_PARSE_NOCDATA | XML_PARSE_NONET;
  xmlTextReaderPtr handle =
      xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()),
                         url_.empty() ? nullptr : url_.c_str(), nullptr, kOptions);
  if (!handle) return false;
  const Shape& shape = shapeFor(kind_);
  std::optional<platform::Error> error;
  {
    Reader reader(handle);
    while (reader.read()) {
      if (!reader.atElementStart()) continue;
      const std::string name = reader.name();
      // Item elements match at any depth. record consumes each one whole, so its children are not
      // matched again here.
      if (name == shape.item) {
        platform::Dictionary item = reader.record(shape);
        if (kind_ != ZuTwitterReplyKind::Miscellaneous)
          item.emplace(std::string(kSourceAPIRequestTypeKey), platform::Value(requestType_));
        parsedObjects_.emplace_back(std::move(item));
      } else if (kind_ == ZuTwitterReplyKind::Miscellaneous) {
        if (auto value = reader.nodeValue()) {
          parsedObjects_.emplace_back(platform::Dictionary{{name, platform::Value(*value)}});
        }
      }
    }
    error = reader.error();
  }
  // Without a delegate, the results stay only in parsedObjects_.
  if (!delegate_) return true;
  // A reply that breaks off is a failure, not a short success.
  if (error)
    delegate_->parsingFailed(identifier_, responseType_, *error);
  else
    delegate_->parsingSucceeded(identifier_, responseType_, parsedObjects_);
  return true;
}

}  // namespace social
