// StoryFilter: what a feed document keeps of the stories the parsers will never read.
//
// The parsers read at most AbstractParser::kMaxEntries stories of a feed: the first items
// found anywhere in an RSS document (".//item"), or the first Atom entries of the root
// element of an Atom one ("./atom:feed/atom:entry"); which parser reads a document is
// told by its root element ("feed": Atom). The filter empties each story past those as
// soon as the parse has closed it (the element stays, so the document keeps its shape),
// and a feed of a hundred thousand items costs the memory of a hundred. It empties only
// stories whose contents nothing else reads: RSS items whose parent is the root or a
// "channel", and Atom entries of the root. An RDF document, read when it has no RSS item,
// loses nothing, nor does one whose items are in a namespace (read when it has neither).
//
// The parsers read the child elements of a story, and of an RSS channel, never the text
// between them: the line breaks there are left out of the document. Nothing else is, since
// the parsers count the root's children text included, and read markup elsewhere whole.
//
// Thread safety: one filter serves one parse, on its thread.
#pragma once

#include "core/xml/xml_document.h"

namespace core {

class StoryFilter : public XMLParseFilter {
 public:
  bool dropWhenClosed(const Element& element) override;
  bool dropsBlankText(const Element& element) override;
  void startOver() override;

 private:
  bool atom_ = false;
  int stories_ = 0;  // seen so far, in document order
};

}  // namespace core
