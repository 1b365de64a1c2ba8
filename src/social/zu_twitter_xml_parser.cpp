#include "social/zu_twitter_xml_parser.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace social {

namespace {

constexpr std::string_view kBooleanElements[] = {"protected", "truncated", "following"};
// The service sends `remaining-hits`; `remaining_hits` is read the same way.
constexpr std::string_view kIntegerElements[] = {"remaining-hits", "remaining_hits"};

template <std::size_t N>
bool isOneOf(std::string_view name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The leading decimal integer of the text (blanks before it skipped), 0 when there is none.
std::int64_t leadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  std::int64_t value = 0;
  std::from_chars(text.data() + i, text.data() + text.size(), value);
  return value;
}

}  // namespace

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
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

}  // namespace

// The libxml2 SAX callbacks, which reach the parser's private steps.
struct ZuTwitterXMLParserSax {
  // The parser is the SAX user data. It must not be the context itself: libxml2 then
  // looks entities up in the DTD it keeps on the side, bypassing getEntity.
  static ZuTwitterXMLParser& parser(void* userData) {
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
    parser(ctx).startElement(qualifiedName(localname, prefix));
  }
  static void endElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                         const xmlChar*) {
    parser(ctx).endElement(qualifiedName(localname, prefix));
  }
  static void characters(void* ctx, const xmlChar* text, int length) {
    parser(ctx).foundCharacters(
        std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
  }
  // Only the predefined entities exist: declarations in a DTD are never stored, so no
  // entity of the reply is ever expanded.
  static xmlEntityPtr getEntity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }
};

ZuTwitterXMLParser::ZuTwitterXMLParser(std::string identifier, std::int32_t requestType,
                                       std::int32_t responseType,
                                       ZuTwitterParserDelegate* delegate)
    : delegate_(delegate),
      identifier_(std::move(identifier)),
      requestType_(requestType),
      responseType_(responseType) {}

void ZuTwitterXMLParser::parse(std::string_view xml) {
  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = &ZuTwitterXMLParserSax::startElement;
  sax.endElementNs = &ZuTwitterXMLParserSax::endElement;
  sax.characters = &ZuTwitterXMLParserSax::characters;
  sax.getEntity = &ZuTwitterXMLParserSax::getEntity;

  auto freeContext = [](xmlParserCtxtPtr context) {
    // A DTD's declarations are kept in a side document, ours to free.
    if (context->myDoc) xmlFreeDoc(context->myDoc);
    xmlFreeParserCtxt(context);
  };
  std::unique_ptr<xmlParserCtxt, decltype(freeContext)> context(
      xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr), freeContext);
  platform::Error error{std::string(kXMLParserErrorDomain), XML_ERR_NO_MEMORY, {}};
  bool ok = false;
  if (context) {
    xmlCtxtUseOptions(context.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // The reply may be larger than libxml2's int chunk size only in theory; feed it in parts.
    constexpr std::size_t kChunk = 1 << 20;
    std::size_t offset = 0;
    int status = 0;
    do {
      const std::size_t length = std::min(kChunk, xml.size() - offset);
      const bool last = offset + length == xml.size();
      status = xmlParseChunk(context.get(), xml.data() + offset, static_cast<int>(length), last);
      offset += length;
    } while (status == 0 && offset < xml.size());
    ok = status == 0 && context->wellFormed;
    if (!ok) {
      if (const xmlError* last = xmlCtxtGetLastError(context.get()); last && last->code != 0) {
        error = xmlParserError(last->code, last->message);
      } else {
        error.code = XML_ERR_DOCUMENT_EMPTY;
      }
    }
  }
  if (!delegate_) return;
  if (ok)
    delegate_->parsingSucceeded(identifier_, responseType_, parsedObjects());
  else
    delegate_->parsingFailed(identifier_, responseType_, error);
}

void ZuTwitterXMLParser::startElement(std::string_view name) {
  didStartElement(name);
  lastOpenedElement_ = std::string(name);
}

void ZuTwitterXMLParser::endElement(std::string_view name) {
  lastOpenedElement_.reset();
  if (isOneOf(name, kBooleanElements)) {
    if (std::string* text = textField(name)) {
      const bool value = *text == "true";
      currentNode_->fields.find(name)->second = platform::Value(value);
    }
  }
  didEndElement(name);
}

void ZuTwitterXMLParser::foundCharacters(std::string_view text) {
  if (!lastOpenedElement_ || !currentNode_) return;
  if (std::string* field = textField(*lastOpenedElement_)) field->append(text);
}

ZuTwitterXMLParser::Node& ZuTwitterXMLParser::appendRecord() {
  parsedObjects_.push_back(std::make_unique<Node>());
  currentNode_ = parsedObjects_.back().get();
  return *currentNode_;
}

void ZuTwitterXMLParser::openNestedRecord(std::string_view name) {
  if (!currentNode_) return;
  auto node = std::make_unique<Node>();
  Node* nested = node.get();
  currentNode_->fields.insert_or_assign(std::string(name), Field(std::move(node)));
  currentNode_ = nested;
}

void ZuTwitterXMLParser::openTextField(std::string_view name) {
  if (currentNode_) currentNode_->fields.insert_or_assign(std::string(name), Field(std::string()));
}

void ZuTwitterXMLParser::stampSource() {
  if (currentNode_) {
    currentNode_->fields.try_emplace(std::string(kSourceAPIRequestTypeKey),
                                     platform::Value(requestType_));
  }
}

std::string* ZuTwitterXMLParser::textField(std::string_view name) {
  if (!currentNode_) return nullptr;
  auto it = currentNode_->fields.find(name);
  return it == currentNode_->fields.end() ? nullptr : std::get_if<std::string>(&it->second);
}

platform::Array ZuTwitterXMLParser::parsedObjects() const {
  struct Convert {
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
    openTextField(name);
  }
}

void ZuTwitterStatusesParser::didEndElement(std::string_view name) {
  if (name == shape_.item) {
    stampSource();
    currentNode_ = nullptr;
  } else if (std::find(shape_.nested.begin(), shape_.nested.end(), name) != shape_.nested.end()) {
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
  return make<ZuTwitterMiscParser>({{}, {}}, xml, delegate, std::move(identifier), requestType,
                                   responseType);
}

void ZuTwitterMiscParser::didStartElement(std::string_view name) {
  if (parsedObjects_.empty()) appendRecord();
  openTextField(name);
}

void ZuTwitterMiscParser::didEndElement(std::string_view name) {
  if (!isOneOf(name, kIntegerElements)) return;
  if (std::string* text = textField(name)) {
    const std::int64_t value = leadingInteger(*text);
    currentNode_->fields.find(name)->second = platform::Value(static_cast<long long>(value));
  }
}

}  // namespace social
