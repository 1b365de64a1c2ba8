/*
 * Implements the reply parsers. parse hands the body to parseReplyXML with three libxml2 SAX
 * callbacks, which reach the parser through ZuTwitterXMLParserSax. Each start and end tag runs a
 * common step and then the subclass hook, which builds a tree of Nodes: currentNode_ is the record
 * receiving fields, and lastOpenedElement_ is the element whose text is being collected. Booleans
 * are converted in the common end step and integers in the misc parser's hook. When parsing ends,
 * parsedObjects converts the Node tree into platform dictionaries, and the delegate hears success
 * or the error once.
 */
#include "social/zu_twitter_xml_parser.h"

#include <libxml/parser.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "social/reply_xml_parser.h"

namespace social {

namespace {

// These elements' collected text becomes a boolean when the element ends.
constexpr std::string_view kBooleanElements[] = {"protected", "truncated", "following"};
// The service sends `remaining-hits`; `remaining_hits` is read the same way.
constexpr std::string_view kIntegerElements[] = {"remaining-hits", "remaining_hits"};

template <std::size_t N>
bool isOneOf(std::string_view name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The leading decimal integer of the text (blanks before it skipped), 0 when there is none.
std::int64_t leadingInteger(std::string_view text) {
  // Worked example: "  +42abc" skips the blanks and the '+', and from_chars reads 42; "-7" gives
  // -7. Text with no digits, or a number out of int64 range, leaves value at 0, since from_chars
  // does not write on failure.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  std::int64_t value = 0;
  std::from_chars(text.data() + i, text.data() + text.size(), value);
  return value;
}

}  // namespace

// Trailing newlines are stripped, so "xyz\n\n" becomes "xyz". With a null message, no description
// key is set.
platform::Error xmlParserError(int code, const char* message) {
  platform::Error error{std::string(kXMLParserErrorDomain), code, {}};
  if (message) {
    std::string text = message;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    error.userInfo["NSLocalizedDescription"] = std::move(text);
  }
  return error;
}

namespace {

std::string_view view(const xmlChar* text) {
  // A null libxml2 string reads as empty.
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

}  // namespace

// The libxml2 SAX callbacks, which reach the parser's private steps.
struct ZuTwitterXMLParserSax {
  static ZuTwitterXMLParser& parser(void* userData) {
    // userData is the `this` that parse passes to parseReplyXML.
    return *static_cast<ZuTwitterXMLParser*>(userData);
  }
  static std::string qualifiedName(const xmlChar* localname, const xmlChar* prefix) {
    // Namespaces are not processed: an element is known by the name it is written with.
    std::string name;
    if (prefix) name.append(view(prefix)).append(":");
    name.append(view(localname));
    return name;
  }
  static void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                           const xmlChar*, int, const xmlChar**, int, int, const xmlChar**) {
    // Attributes and namespace URIs arrive in the unnamed parameters and are ignored.
    parser(ctx).startElement(qualifiedName(localname, prefix));
  }
  static void endElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                         const xmlChar*) {
    parser(ctx).endElement(qualifiedName(localname, prefix));
  }
  static void characters(void* ctx, const xmlChar* text, int length) {
    // One element's text can arrive in several pieces; foundCharacters appends each one.
    parser(ctx).foundCharacters(
        std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
  }
};

ZuTwitterXMLParser::ZuTwitterXMLParser(std::string identifier, std::int32_t requestType,
                                       std::int32_t responseType,
                                       ZuTwitterParserDelegate* delegate)
    : delegate_(delegate),
      identifier_(std::move(identifier)),
      requestType_(requestType),
      responseType_(responseType) {}

void ZuTwitterXMLParser::parse(std::string_view xml) {
  ReplyXMLEvents events;
  events.startElement = &ZuTwitterXMLParserSax::startElement;
  events.endElement = &ZuTwitterXMLParserSax::endElement;
  events.characters = &ZuTwitterXMLParserSax::characters;
  const std::optional<platform::Error> error = parseReplyXML(xml, events, this);
  // With no delegate, the results stay readable through parsedObjects, but nothing is reported.
  if (!delegate_) return;
  if (!error)
    delegate_->parsingSucceeded(identifier_, responseType_, parsedObjects());
  else
    delegate_->parsingFailed(identifier_, responseType_, *error);
}

void ZuTwitterXMLParser::startElement(std::string_view name) {
  // The subclass hook runs first, so the text that follows lands in the field that hook just
  // opened.
  didStartElement(name);
  lastOpenedElement_ = std::string(name);
}

void ZuTwitterXMLParser::endElement(std::string_view name) {
  // Cleared on every end tag, so text after a child's end tag, inside its parent, finds no element
  // and is dropped.
  lastOpenedElement_.reset();
  if (isOneOf(name, kBooleanElements)) {
    if (std::string* text = textField(name)) {
      // Only the exact text "true" counts: "TRUE" or " true" give false.
      const bool value = *text == "true";
      currentNode_->fields.find(name)->second = platform::Value(value);
    }
  }
  didEndElement(name);
}

void ZuTwitterXMLParser::foundCharacters(std::string_view text) {
  // Text outside any record, or between elements, is discarded.
  if (!lastOpenedElement_ || !currentNode_) return;
  if (std::string* field = textField(*lastOpenedElement_)) field->append(text);
}

ZuTwitterXMLParser::Node& ZuTwitterXMLParser::appendRecord() {
  // Nodes are held through unique_ptr, so currentNode_ stays valid when the vector grows.
  parsedObjects_.push_back(std::make_unique<Node>());
  currentNode_ = parsedObjects_.back().get();
  return *currentNode_;
}

void ZuTwitterXMLParser::openNestedRecord(std::string_view name) {
  if (!currentNode_) return;
  auto node = std::make_unique<Node>();
  Node* nested = node.get();
  // A repeated nested element replaces the earlier one together with its whole subtree.
  currentNode_->fields.insert_or_assign(std::string(name), Field(std::move(node)));
  currentNode_ = nested;
}

void ZuTwitterXMLParser::openTextField(std::string_view name) {
  // A repeated text element starts again from an empty string.
  if (currentNode_) currentNode_->fields.insert_or_assign(std::string(name), Field(std::string()));
}

void ZuTwitterXMLParser::stampSource() {
  if (currentNode_) {
    // try_emplace leaves any existing key alone, so an element of that name in the reply keeps its
    // own text.
    currentNode_->fields.try_emplace(std::string(kSourceAPIRequestTypeKey),
                                     platform::Value(requestType_));
  }
}

std::string* ZuTwitterXMLParser::textField(std::string_view name) {
  if (!currentNode_) return nullptr;
  auto it = currentNode_->fields.find(name);
  // Null as well when the field has already become a Value or is a nested record.
  return it == currentNode_->fields.end() ? nullptr : std::get_if<std::string>(&it->second);
}

platform::Array ZuTwitterXMLParser::parsedObjects() const {
  struct Convert {
    // Text fields become string Values, converted fields are copied, and nested records recurse
    // into dictionaries.
    static platform::Value node(const Node& n) {
      platform::Dictionary dictionary;
      for (const auto& [name, field] : n.fields) {
        if (const auto* text = std::get_if<std::string>(&field))
          dictionary.emplace(name, platform::Value(*text));
        else if (const auto* value = std::get_if<platform::Value>(&field))
          dictionary.emplace(name, *value);
        else
          dictionary.emplace(name, node(*std::get<std::unique_ptr<Node>>(field)));
      }
      return platform::Value(std::move(dictionary));
    }
  };
  platform::Array out;
  out.reserve(parsedObjects_.size());
  for (const auto& n : parsedObjects_) out.push_back(Convert::node(*n));
  return out;
}

// ---- Statuses, users, direct messages ----

ZuTwitterStatusesParser::ZuTwitterStatusesParser(Shape shape, std::string identifier,
                                                 std::int32_t requestType,
                                                 std::int32_t responseType,
                                                 ZuTwitterParserDelegate* delegate)
    : ZuTwitterXMLParser(std::move(identifier), requestType, responseType, delegate),
      shape_(std::move(shape)) {}

void ZuTwitterStatusesParser::didStartElement(std::string_view name) {
  if (name == shape_.item) {
    appendRecord();
  } else if (std::find(shape_.nested.begin(), shape_.nested.end(), name) != shape_.nested.end()) {
    openNestedRecord(name);
  } else {
    // The root element also arrives here; with no current node, openTextField ignores it.
    openTextField(name);
  }
}

void ZuTwitterStatusesParser::didEndElement(std::string_view name) {
  if (name == shape_.item) {
    // The record is stamped and then closed; elements between items have no record to go into.
    stampSource();
    currentNode_ = nullptr;
  } else if (std::find(shape_.nested.begin(), shape_.nested.end(), name) != shape_.nested.end()) {
    // Returns to the latest top-level record, which means nesting is tracked one level deep.
    currentNode_ = parsedObjects_.empty() ? nullptr : parsedObjects_.back().get();
  }
}

std::unique_ptr<ZuTwitterXMLParser> ZuTwitterStatusesParser::parserWithXML(
    std::string_view xml, ZuTwitterParserDelegate* delegate, std::string identifier,
    std::int32_t requestType, std::int32_t responseType) {
  return make<ZuTwitterStatusesParser>({"status", {"user"}}, xml, delegate, std::move(identifier),
                                       requestType, responseType);
}

std::unique_ptr<ZuTwitterXMLParser> ZuTwitterUsersParser::parserWithXML(
    std::string_view xml, ZuTwitterParserDelegate* delegate, std::string identifier,
    std::int32_t requestType, std::int32_t responseType) {
  return make<ZuTwitterUsersParser>({"user", {"status"}}, xml, delegate, std::move(identifier),
                                    requestType, responseType);
}

std::unique_ptr<ZuTwitterXMLParser> ZuTwitterMessagesParser::parserWithXML(
    std::string_view xml, ZuTwitterParserDelegate* delegate, std::string identifier,
    std::int32_t requestType, std::int32_t responseType) {
  return make<ZuTwitterMessagesParser>({"direct_message", {"sender", "recipient"}}, xml, delegate,
                                       std::move(identifier), requestType, responseType);
}

// ---- Miscellaneous ----

std::unique_ptr<ZuTwitterXMLParser> ZuTwitterMiscParser::parserWithXML(
    std::string_view xml, ZuTwitterParserDelegate* delegate, std::string identifier,
    std::int32_t requestType, std::int32_t responseType) {
  // An empty shape: this class's own hooks never consult it.
  return make<ZuTwitterMiscParser>({{}, {}}, xml, delegate, std::move(identifier), requestType,
                                   responseType);
}

void ZuTwitterMiscParser::didStartElement(std::string_view name) {
  // The first element, the root, opens the single record; every element is then a text field in
  // it, and a later element with the same name replaces an earlier one.
  if (parsedObjects_.empty()) appendRecord();
  openTextField(name);
}

void ZuTwitterMiscParser::didEndElement(std::string_view name) {
  // Booleans were already converted by the common endElement before this hook runs.
  if (!isOneOf(name, kIntegerElements)) return;
  if (std::string* text = textField(name)) {
    const std::int64_t value = leadingInteger(*text);
    // Worked example: "  12 left" is stored as the integer 12.
    currentNode_->fields.find(name)->second = platform::Value(static_cast<long long>(value));
  }
}

}  // namespace social
