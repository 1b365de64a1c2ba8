// CDATAStandIns: the CDATA sections of a UTF-8 document, handed to libxml2 as short stand-ins.
//
// libxml2 reads the text of a CDATA section one character at a time, decoding and checking
// each one, and a feed whose stories are HTML in CDATA sections spends most of its parse
// there. Instead, the sections are found and checked here, sixteen bytes at a time, and the
// parser reads the document with each section's text swapped for a stand-in (the section's
// number); when the parser reports a section, take() gives its real text back (with line
// ends read as the parser reads them), so the tree holds exactly what it held before.
//
// Only a document whose markup this reads plainly gets stand-ins: an optional prolog of
// comments and processing instructions, one root element, balanced start and end tags with
// quoted attribute values, and sections inside the root element whose text the parser
// accepts whole. Anything else (a DOCTYPE declaration, whose entities could hold sections of
// their own; markup that is not well-formed; a section the parser would stop in) leaves the
// document as it is, as does one with little CDATA text, where the swap would not pay.
// Should the parser still read the document otherwise than this did (it reports a section
// that is not the next stand-in, or misses one), take() and allTaken() tell, and the caller
// parses the document as it is.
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
  // The stand-ins for `document`, well-formed UTF-8 that the parser reads as UTF-8 (its
  // byte-order mark, if any, already taken off); nullopt when the document is to be parsed
  // as it is.
  static std::optional<CDATAStandIns> of(std::string_view document);

  // The next bytes, at most `length`, of the document with the stand-ins; 0 at its end.
  std::size_t read(char* buffer, std::size_t length);
  // The whole document with the stand-ins, for a parse that reads one block.
  std::string readAll();

  // The text of the section the parser reports reading as `parsed`: the real text when
  // `parsed` is the next section's stand-in, nullopt otherwise.
  std::optional<std::string_view> take(std::string_view parsed);
  // Whether the parser has reported every section, each in its turn.
  bool allTaken() const { return taken_ == sections_.size(); }

  // The number of sections (for tests).
  std::size_t count() const { return sections_.size(); }

 private:
  // A section's text, in the document (which is at most INT_MAX bytes long): the bytes
  // [begin, end), or, where it has a carriage return, lineEnds[withLineEnds - 1].
  struct Section {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t withLineEnds;
  };

  explicit CDATAStandIns(std::string_view document) : document_(document) {}

  std::string_view document_;
  std::vector<Section> sections_;
  // The texts of the sections with a carriage return, with CR and CR LF read as LF.
  std::vector<std::string> lineEnds_;
  std::size_t taken_ = 0;
  // Reading: the next byte of the document, the next section to swap, and the rest of the
  // stand-in being read.
  std::size_t position_ = 0;
  std::size_t nextSection_ = 0;
  char standIn_[24] = {};
  std::size_t standInAt_ = 0;
  std::size_t standInEnd_ = 0;

  friend class CDATAScan;
};

}  // namespace core
