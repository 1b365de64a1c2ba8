#include "core/feed/story_filter.h"

#include <string_view>

#include "core/feed/abstract_parser.h"
#include "core/feed/atom_parser.h"
#include "core/xml/reference_repair.h"

namespace core {

bool StoryFilter::dropWhenClosed(const Element& element) {
  if (element.depth == 1) atom_ = element.localName == "feed";
  if (atom_) {
    if (element.depth != 2 || element.localName != "entry" ||
        element.namespaceURI() != ATOMParser::kAtomNamespace) {
      return false;
    }
    return ++stories_ > AbstractParser::kMaxEntries;
  }
  // Every item counts, wherever it stands: the parser takes the first ones in document order.
  if (element.localName != "item" || !element.namespaceURI().empty()) return false;
  if (++stories_ <= AbstractParser::kMaxEntries) return false;
  return element.depth == 2 ||
         (element.parentLocalName() == "channel" && element.parentNamespaceURI().empty());
}

bool StoryFilter::leavesOutWhenDropped(const Element& element) {
  // An Atom entry past the first ones has a hundred entries of the root before it, and an
  // item of a channel is no child the parsers count: neither moves a child the parsers look
  // at into or out of the first ones.
  return atom_ || element.depth != 2;
}

bool StoryFilter::dropsBlankText(const Element& element) {
  if (atom_) {
    return element.depth == 2 && element.localName == "entry" &&
           element.namespaceURI() == ATOMParser::kAtomNamespace;
  }
  if (!element.namespaceURI().empty()) return false;
  if (element.localName == "channel") return element.depth == 2;
  // The items the parser reads where they stand, not those inside markup read whole.
  return element.localName == "item" &&
         (element.depth == 2 ||
          (element.parentLocalName() == "channel" && element.parentNamespaceURI().empty()));
}

namespace {

// The elements the parsers may read whole (their markup, where they hold no text): a
// description, an RSS content module's text, an Atom content or summary.
constexpr std::string_view kReadWhole[] = {"description", "encoded", "content", "summary"};

}  // namespace

bool StoryFilter::dropsWhenEmpty(const Element& element) {
  // The root's children are counted by the parsers, empty or not.
  if (element.depth <= 2 || isReadElementName(element.localName)) return false;
  // In markup read whole, an empty element shows ("<br/>"): the first ones stay.
  return !element.hasAncestorAmong(kReadWhole, 2) || ++emptyInMarkup_ > kKeptEmptyInMarkup;
}

// The byte pass leaves the first comments of a row, more than the parse keeps.
static_assert(AbstractParser::kMaxEntries <= kMostEmptyMarkupInARow);

bool StoryFilter::dropsComment(int depth) {
  if (depth != 1) return depth > 1;
  return ++rootComments_ > AbstractParser::kMaxEntries;
}

bool StoryFilter::dropsProcessingInstruction(int depth) {
  if (depth > 1) return true;
  // Counted apart at each depth: those among the root's children keep their places.
  return ++outerInstructions_[depth] > AbstractParser::kMaxEntries;
}

void StoryFilter::startOver() {
  atom_ = false;
  stories_ = 0;
  rootComments_ = 0;
  outerInstructions_[0] = outerInstructions_[1] = 0;
  emptyInMarkup_ = 0;
}

}  // namespace core
