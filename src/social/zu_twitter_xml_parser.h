// The Twitter reply parsers of the event family: each turns the XML body of one reply
// into an array of dictionaries (statuses, users, direct messages, or one dictionary of
// miscellaneous values) and reports it, or the parse error, to its delegate.
//
// Values are the elements' texts as strings, except:
//   - `protected`, `truncated` and `following` are booleans (true exactly for "true");
//   - the rate limit's remaining hits are an integer (the service names the element
//     `remaining-hits`; `remaining_hits` is read the same way);
//   - each top-level record carries kSourceAPIRequestTypeKey, the request type (an
//     integer).
// A nested record (a status's `user`, a user's `status`, a message's `sender` and
// `recipient`) is a dictionary under its element name. Text that follows a child element
// inside its parent is not kept; attributes are not read.
//
// The reply is outside input, read under the rules of parseReplyXML (reply_xml_parser.h):
// only the five predefined entities are expanded, no DTD is loaded, nothing is fetched,
// and a reply nesting deeper than kMaxReplyDepth fails with an error.
//
// Use: ZuTwitterStatusesParser::parserWithXML(...) parses the whole document and calls the
// delegate exactly once before it returns; the returned object holds the results.
//
// Ownership: the delegate is not owned and must outlive the call.
// Thread safety: one parser is used on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/value.h"
#include "social/zu_twitter_parser_delegate.h"

namespace social {

class ZuTwitterXMLParser {
 public:
  virtual ~ZuTwitterXMLParser() = default;
  ZuTwitterXMLParser(const ZuTwitterXMLParser&) = delete;
  ZuTwitterXMLParser& operator=(const ZuTwitterXMLParser&) = delete;

  const std::string& identifier() const { return identifier_; }
  std::int32_t requestType() const { return requestType_; }
  std::int32_t responseType() const { return responseType_; }
  // The records read (also after a parse error: those read up to it).
  platform::Array parsedObjects() const;

 protected:
  // One record being built. Fields keep their insertion by name; a nested record lives
  // inside its parent, so pointers to it stay valid while the parent lives.
  struct Node;
  using Field = std::variant<std::string, platform::Value, std::unique_ptr<Node>>;
  struct Node {
    std::map<std::string, Field, std::less<>> fields;
  };

  ZuTwitterXMLParser(std::string identifier, std::int32_t requestType,
                     std::int32_t responseType, ZuTwitterParserDelegate* delegate);

  // Parses `xml` and reports to the delegate. Called once, by the factories.
  void parse(std::string_view xml);

  // What a start tag and an end tag do; the common part (lastOpenedElement, booleans) has
  // run before didEndElement.
  virtual void didStartElement(std::string_view name) = 0;
  virtual void didEndElement(std::string_view name) = 0;
  void foundCharacters(std::string_view text);

  // A new top-level record, appended to the results, made current.
  Node& appendRecord();
  // A new record stored under `name` in the current node, made current; none without a
  // current node.
  void openNestedRecord(std::string_view name);
  // An empty string under `name` in the current node, if there is one.
  void openTextField(std::string_view name);
  // Adds kSourceAPIRequestTypeKey to the current node unless it has one.
  void stampSource();
  // The text under `name` in the current node, if it is still text.
  std::string* textField(std::string_view name);

  std::vector<std::unique_ptr<Node>> parsedObjects_;
  Node* currentNode_ = nullptr;  // inside parsedObjects_
  std::optional<std::string> lastOpenedElement_;

 private:
  friend struct ZuTwitterXMLParserSax;
  void startElement(std::string_view name);
  void endElement(std::string_view name);

  ZuTwitterParserDelegate* delegate_;
  std::string identifier_;
  std::int32_t requestType_;
  std::int32_t responseType_;
};

// Statuses (timelines, one status): items `status`, each with its `user`.
class ZuTwitterStatusesParser : public ZuTwitterXMLParser {
 public:
  // parserWithXML:delegate:connectionIdentifier:requestType:responseType:
  static std::unique_ptr<ZuTwitterXMLParser> parserWithXML(std::string_view xml,
                                                           ZuTwitterParserDelegate* delegate,
                                                           std::string identifier,
                                                           std::int32_t requestType,
                                                           std::int32_t responseType);

 protected:
  struct Shape {
    std::string_view item;
    std::vector<std::string_view> nested;
  };
  ZuTwitterStatusesParser(Shape shape, std::string identifier, std::int32_t requestType,
                          std::int32_t responseType, ZuTwitterParserDelegate* delegate);
  // Makes a parser of the family member `Parser` and parses at once.
  template <typename Parser>
  static std::unique_ptr<ZuTwitterXMLParser> make(Shape shape, std::string_view xml,
                                                  ZuTwitterParserDelegate* delegate,
                                                  std::string identifier, std::int32_t requestType,
                                                  std::int32_t responseType) {
    std::unique_ptr<Parser> parser(
        new Parser(std::move(shape), std::move(identifier), requestType, responseType, delegate));
    parser->parse(xml);
    return parser;
  }
  void didStartElement(std::string_view name) override;
  void didEndElement(std::string_view name) override;

 private:
  Shape shape_;
};

// Users: items `user`, each with its latest `status`.
class ZuTwitterUsersParser : public ZuTwitterStatusesParser {
  friend class ZuTwitterStatusesParser;

 public:
  static std::unique_ptr<ZuTwitterXMLParser> parserWithXML(std::string_view xml,
                                                           ZuTwitterParserDelegate* delegate,
                                                           std::string identifier,
                                                           std::int32_t requestType,
                                                           std::int32_t responseType);

 private:
  using ZuTwitterStatusesParser::ZuTwitterStatusesParser;
};

// Direct messages: items `direct_message`, each with `sender` and `recipient`.
class ZuTwitterMessagesParser : public ZuTwitterStatusesParser {
  friend class ZuTwitterStatusesParser;

 public:
  static std::unique_ptr<ZuTwitterXMLParser> parserWithXML(std::string_view xml,
                                                           ZuTwitterParserDelegate* delegate,
                                                           std::string identifier,
                                                           std::int32_t requestType,
                                                           std::int32_t responseType);

 private:
  using ZuTwitterStatusesParser::ZuTwitterStatusesParser;
};

// Miscellaneous replies (rate limits, friendship tests, downtime schedule): one dictionary
// with every element's text under its name, the root's included.
class ZuTwitterMiscParser : public ZuTwitterStatusesParser {
  friend class ZuTwitterStatusesParser;

 public:
  static std::unique_ptr<ZuTwitterXMLParser> parserWithXML(std::string_view xml,
                                                           ZuTwitterParserDelegate* delegate,
                                                           std::string identifier,
                                                           std::int32_t requestType,
                                                           std::int32_t responseType);

 private:
  using ZuTwitterStatusesParser::ZuTwitterStatusesParser;
  void didStartElement(std::string_view name) override;
  void didEndElement(std::string_view name) override;
};

}  // namespace social
