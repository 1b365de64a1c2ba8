// CDATAStandIns: the long texts of a UTF-8 document, handed to libxml2 as short CDATA
// sections that stand in for them.
//
// libxml2 reads the text of a CDATA section one character at a time, decoding and checking
// each one, and it hands text with references over in pieces, one call for each reference
// and each run between them; a feed whose stories are HTML, in CDATA sections or escaped,
// spends most of its parse there. Instead, these texts are found and checked here, sixteen
// bytes at a time, and the parser reads the document with each of them swapped for a
// stand-in: a CDATA section keeps its markup and holds its number instead of its text, and
// a run of character data with references becomes a CDATA section holding its number. When
// the parser reports a section, take() gives the real text back, read as the parser reads
// it (line ends, references), and says whether it is a section's text or character data,
// so that the tree holds exactly what it held before.
//
// Only a document whose markup this reads plainly gets stand-ins: a prolog of comments,
// processing instructions and at most a DOCTYPE declaration naming an external DTD (which
// the parser never loads), one root element, balanced start and end tags with quoted
// attribute values, and CDATA sections inside the root element whose text the parser
// accepts whole. Anything else (an internal DTD subset, whose entities could hold sections
// and references of their own; markup that is not well-formed; a section the parser would
// stop in) leaves the document as it is, as does a small one (a few KB) or one with too
// little such text for the swap to pay. A run
// of character data that is short, or that holds anything but the five predefined
// references, character references and characters the parser takes as they are, stays as
// it is. Should the parser still read the document otherwise than this did (it reports a
// section that is not the next stand-in, or misses one), take() and allTaken() tell, and
// the caller parses the document as it is.
//
// Thread safety: one value serves one parse, on its thread. The document's bytes must
// outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

class CDATAStandIns {
 public:
  // A smaller document gets none: it saves less than finding its texts, and copying it,
  // costs.
  static constexpr std::size_t kSmallestDocument = 4096;

  // The stand-ins for `document`, well-formed UTF-8 that the parser reads as UTF-8 (its
  // byte-order mark, if any, already taken off); nullopt when the document is to be parsed
  // as it is.
  static std::optional<CDATAStandIns> of(std::string_view document);

  // The next bytes, at most `length`, of the document with the stand-ins; 0 at its end.
  std::size_t read(char* buffer, std::size_t length);
  // The whole document with the stand-ins, for a parse that reads one block.
  std::string readAll();

  // The text behind a stand-in: a CDATA section's text, or character data.
  struct Text {
    std::string_view text;  // valid until the next take()
    bool characterData;
  };
  // The text of the section the parser reports reading as `parsed`: the real text when
  // `parsed` is the next stand-in, nullopt otherwise. `afterError`: the parser has met a
  // well-formedness error before the stand-in, after which libxml2 leaves out the five
  // predefined references of character data (character references stay).
  std::optional<Text> take(std::string_view parsed, bool afterError = false);
  // Whether the parser has reported every section, each in its turn.
  bool allTaken() const { return taken_ == sections_.size(); }

  // The number of stand-ins (for tests).
  std::size_t count() const { return sections_.size(); }

 private:
  // A stand-in's text, in the document (which is at most INT32_MAX bytes long): the bytes
  // [begin, end), a CDATA section's text or character data, with a carriage return or
  // without.
  struct Section {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint8_t kind;
  };
  static constexpr std::uint8_t kSection = 0;
  static constexpr std::uint8_t kSectionWithCR = 1;
  static constexpr std::uint8_t kCharacterData = 2;
  static constexpr std::uint8_t kCharacterDataWithCR = 3;

  explicit CDATAStandIns(std::string_view document) : document_(document) {}

  std::string_view document_;
  std::vector<Section> sections_;
  std::size_t taken_ = 0;
  std::string decoded_;  // the text last taken, where it is not the document's bytes
  // Reading: the next byte of the document, the next stand-in to swap, and the rest of the
  // stand-in being read.
  std::size_t position_ = 0;
  std::size_t nextSection_ = 0;
  char standIn_[40] = {};
  std::size_t standInAt_ = 0;
  std::size_t standInEnd_ = 0;

  friend class CDATAScan;
};

}  // namespace core
