/*
 * Passes libxml2's namespace-aware SAX callbacks on to FBXMLHandler, which builds values on a
 * stack of nodes kept in step with a stack of element names. Each start flushes pending text and
 * pushes a placeholder node, or an array for list="true"; text gathers until the next start or
 * end; each end pops its node and attaches the value to its parent, or makes it the root when the
 * stack is empty. Only the first error is kept.
 */
#include "social/fb_xml_handler.h"

#include <libxml/parser.h>

#include "social/reply_xml_parser.h"

namespace social {
namespace {

std::string text(const xmlChar* s, int length = -1) {
  if (!s) return {};
  const char* c = reinterpret_cast<const char*>(s);
  return length < 0 ? std::string(c) : std::string(c, std::size_t(length));
}

FBXMLHandler& handlerOf(void* ctx) {
  return *static_cast<FBXMLHandler*>(ctx);
}

// Only an unprefixed list attribute counts. Its value is the range [a[3], a[4]) and is not
// null-terminated, so its length comes from the pointer difference.
void onStartElement(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                    const xmlChar**, int attributeCount, int, const xmlChar** attributes) {
  bool isList = false;
  // Five pointers per attribute: local name, prefix, URI, value start, value end.
  for (int i = 0; i < attributeCount; ++i) {
    const xmlChar** a = attributes + 5 * i;
    if (text(a[0]) == "list" && !a[1]) {
      isList = text(a[3], int(a[4] - a[3])) == "true";
    }
  }
  handlerOf(ctx).didStartElement(text(localname), isList);
}

void onEndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  handlerOf(ctx).didEndElement();
}

void onCharacters(void* ctx, const xmlChar* ch, int length) {
  handlerOf(ctx).foundCharacters(
      std::string_view(reinterpret_cast<const char*>(ch), std::size_t(length)));
}

bool isBlank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

platform::Value FBXMLHandler::Node::toValue() && {
  switch (kind) {
    case Kind::Placeholder:
      return platform::Value();
    case Kind::Text:
      return std::move(text);
    case Kind::Array:
      return platform::Value(std::move(array));
    case Kind::Dictionary:
      return platform::Value(std::move(dictionary));
  }
  return platform::Value();
}

bool FBXMLHandler::parse(std::string_view xml) {
  ReplyXMLEvents events;
  events.startElement = onStartElement;
  events.endElement = onEndElement;
  events.characters = onCharacters;
  events.cdataBlock = onCharacters;
  if (std::optional<platform::Error> error = parseReplyXML(xml, events, this)) {
    failed(std::move(*error));
    return false;
  }
  // Also false when failed() recorded an error during the parse, even though parseReplyXML
  // returned none.
  return !parseError_;
}

void FBXMLHandler::didStartElement(std::string name, bool isList) {
  // Flushing here gives text that came before a child element to the enclosing element.
  flushCharacters();
  stack_.push_back(Node{isList ? Node::Kind::Array : Node::Kind::Placeholder, {}, {}, {}});
  nameStack_.push_back(std::move(name));
}

void FBXMLHandler::foundCharacters(std::string_view text) {
  chars_ += text;
}

// Text that is only whitespace is dropped, so indentation between child elements never turns a
// parent into a string.
void FBXMLHandler::flushCharacters() {
  if (!stack_.empty() && !isBlank(chars_)) {
    // The text replaces the value under construction; inside a list it becomes a
    // one-entry dictionary of the element's name.
    Node& top = stack_.back();
    // For example, <ids list="true"><id>5</id></ids> gives [{id: "5"}], not ["5"].
    bool inArray = stack_.size() >= 2 && stack_[stack_.size() - 2].kind == Node::Kind::Array;
    if (inArray) {
      top = Node{Node::Kind::Dictionary, {}, {}, {}};
      top.dictionary.insert_or_assign(nameStack_.back(), platform::Value(chars_));
    } else {
      top = Node{Node::Kind::Text, platform::Value(chars_), {}, {}};
    }
  }
  chars_.clear();
}

void FBXMLHandler::didEndElement() {
  flushCharacters();
  if (stack_.empty()) return;
  // An element that got neither text nor children is still a placeholder and becomes null.
  platform::Value value = std::move(stack_.back()).toValue();
  std::string name = std::move(nameStack_.back());
  stack_.pop_back();
  nameStack_.pop_back();
  if (stack_.empty()) {
    rootObject_ = std::move(value);
    rootName_ = std::move(name);
    return;
  }
  Node& parent = stack_.back();
  // Children of a list are appended without their names.
  if (parent.kind == Node::Kind::Array) {
    parent.array.push_back(std::move(value));
    return;
  }
  // A parent that holds text is replaced: <a>x<b>y</b></a> first makes a the text "x", then the
  // end of b turns it into {b: "y"}.
  if (parent.kind != Node::Kind::Dictionary) parent = Node{Node::Kind::Dictionary, {}, {}, {}};
  parent.dictionary.insert_or_assign(std::move(name), std::move(value));
}

void FBXMLHandler::failed(platform::Error error) {
  // A later error never replaces the first one.
  if (!parseError_) parseError_ = std::move(error);
}

}  // namespace social
