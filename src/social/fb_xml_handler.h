// FBXMLHandler: turns a Facebook REST reply into values while an event parser reads it.
//
// An element marked list="true" becomes an array; an element with child elements a
// dictionary (child name to value; an array's entries are the children themselves);
// an element with text its string; an empty element null. Text inside an array is
// wrapped as a one-entry dictionary of the element's name to the text.
//
// The reply is read under the rules of parseReplyXML (reply_xml_parser.h): no entity of
// the reply's own is expanded, nothing is fetched, and a reply nesting deeper than
// kMaxReplyDepth is a parse error, so the values built from it stay shallow.
//
// Thread safety: one parse per handler; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/value.h"

namespace social {

class FBXMLHandler {
 public:
  // Reads `xml`; false (parseError() set) when it is not well-formed.
  bool parse(std::string_view xml);

  const platform::Value& rootObject() const { return rootObject_; }
  const std::string& rootName() const { return rootName_; }
  const std::optional<platform::Error>& parseError() const { return parseError_; }

  // The parser's events (called from the SAX callbacks).
  void didStartElement(std::string name, bool isList);
  void foundCharacters(std::string_view text);
  void didEndElement();
  void failed(platform::Error error);

 private:
  // A value under construction: a placeholder until it gets text or children.
  struct Node {
    enum class Kind { Placeholder, Text, Array, Dictionary } kind;
    platform::Value text;
    platform::Array array;
    platform::Dictionary dictionary;
    platform::Value toValue() &&;
  };

  void flushCharacters();

  std::vector<Node> stack_;
  std::vector<std::string> nameStack_;
  platform::Value rootObject_;
  std::string rootName_;
  std::string chars_;
  std::optional<platform::Error> parseError_;
};

}  // namespace social
