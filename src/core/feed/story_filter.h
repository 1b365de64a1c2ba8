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
// Where no parser counts it among its parent's children (an item of a channel, or an
// entry, past the first stories of the root's children), such a story is left out whole,
// never built: a flood of empty items costs nothing.
//
// The parsers read the child elements of a story, and of an RSS channel, never the text
// between them: the line breaks there are left out of the document. Nothing else is, since
// the parsers count the root's children text included, and read markup elsewhere whole.
//
// What no parser reads costs no memory either, whatever the document's shape: below the
// root's children, an element of a name no parser looks at that holds nothing (no
// attribute, no text, no child) is left out (in markup the parsers may read whole, such
// as a description, only past the document's first kKeptEmptyInMarkup of them, since
// markup without text shows them), and so is every comment, as is every comment
// among the root's children past the first kMaxEntries (the parsers look at no more of
// them). Processing instructions, which no parser reads and markup never shows, go the same
// way, those outside the root element as well as those among its children. A document that
// brings the parser more than kMaxDistinctNames names stops its parse (see
// XMLParseFilter::maxDistinctNames); namesWerePastBound() then tells the caller to read it
// again with its names bounded (see boundedNames() in reference_repair.h). A parse stops at
// once, and gives no document, once `stop` (when given) turns true.
//
// Thread safety: one filter serves one parse, on its thread; `stop` may be set from any.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/xml/reference_repair.h"
#include "core/xml/xml_document.h"

namespace core {

class StoryFilter : public XMLParseFilter {
 public:
  // The most distinct names a document may bring the parser before it is read again with
  // its names bounded; above what boundedNames() lets through (whose names, with their
  // prefixes and namespaces, stay well below it).
  static constexpr std::size_t kMaxDistinctNames = kMostNamesUnbounded;
  // The empty elements of markup read whole that stay (see above).
  static constexpr int kKeptEmptyInMarkup = 1024;
  // The byte pass takes out no element or comment the parse keeps.
  static_assert(kKeptEmptyInMarkup <= kMostEmptyMarkupInARow);

  // `namesBounded`: the document's names are bounded already (no bound is kept here).
  explicit StoryFilter(const std::atomic<bool>* stop = nullptr, bool namesBounded = false)
      : stop_(stop), namesBounded_(namesBounded) {}

  bool dropWhenClosed(const Element& element) override;
  bool leavesOutWhenDropped(const Element& element) override;
  bool dropsBlankText(const Element& element) override;
  bool dropsWhenEmpty(const Element& element) override;
  bool dropsComment(int depth) override;
  bool dropsProcessingInstruction(int depth) override;
  bool stopsNow() override { return stop_ && stop_->load(std::memory_order_relaxed); }
  std::size_t maxDistinctNames() const override { return namesBounded_ ? 0 : kMaxDistinctNames; }
  void namesPastBound() override { namesPastBound_ = true; }
  void startOver() override;

  // Whether a parse stopped for the document's names.
  bool namesWerePastBound() const { return namesPastBound_; }

 private:
  const std::atomic<bool>* stop_;  // not owned
  const bool namesBounded_;
  bool namesPastBound_ = false;
  bool atom_ = false;
  int stories_ = 0;       // seen so far, in document order
  int rootComments_ = 0;  // among the root's children, kept so far
  // Processing instructions outside the root element and among its children, kept so far.
  int outerInstructions_[2] = {0, 0};
  int emptyInMarkup_ = 0;  // empty elements in markup read whole, seen so far
};

}  // namespace core
