// DataScanner: a cursor over a block of bytes, with the small scanning steps that text
// readers are built from (single bytes, literals, runs from a byte set, numbers, white
// space, C and C++ comments).
//
// The scanner owns a copy of its bytes (a reader built on it may instead scan its caller's
// bytes in place, see InPlace). Positions are byte offsets from the start of the data.
// Texts handed out are the scanned bytes read as UTF-8; a step whose bytes are not valid
// UTF-8 fails and leaves the position where it was. At the end of the data there is no
// current character: currentCharacter() answers kNoCharacter and nothing matches there.
//
// Thread safety: none; use one scanner on one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/text_encoding.h"
#include "platform/base/value.h"

namespace codec {

class DataScanner {
 public:
  // currentCharacter() at the end of the data.
  static constexpr int kNoCharacter = -1;

  DataScanner() = default;
  explicit DataScanner(platform::Data data);
  virtual ~DataScanner() = default;
  DataScanner(const DataScanner& other);
  DataScanner& operator=(const DataScanner& other);

  const platform::Data& data() const { return *data_; }
  // Replaces the bytes and moves the position to their start.
  virtual void setData(platform::Data data);

  std::size_t length() const { return data_->size(); }
  std::size_t scanLocation() const { return current_; }
  // Clamped to the length of the data.
  void setScanLocation(std::size_t location) { current_ = std::min(location, length()); }
  bool isAtEnd() const { return current_ >= length(); }
  // Moves the position back by `count` bytes; asked to go back past the start, it fails
  // with "Backtracked too far." and stays where it is.
  [[nodiscard]] bool backtrack(std::size_t count, platform::Error* error = nullptr);

  // The byte at the position, or kNoCharacter at the end.
  int currentCharacter() const { return isAtEnd() ? kNoCharacter : (*data_)[current_]; }
  // scanCharacter: takes `expected` when it is the current byte.
  [[nodiscard]] bool scanCharacter(std::uint8_t expected) {
    if (currentCharacter() != expected) return false;
    ++current_;
    return true;
  }
  // scanCharacter (no argument): the current byte, moving past it; kNoCharacter at the end.
  int scanCharacter() { return isAtEnd() ? kNoCharacter : (*data_)[current_++]; }

  // scanString:intoString: and scanUTF8String:intoString: take `literal` when the bytes at
  // the position are exactly it.
  [[nodiscard]] bool scanString(std::string_view literal, std::string* intoString = nullptr);
  [[nodiscard]] bool scanUTF8String(const char* literal, std::string* intoString = nullptr) {
    return scanString(literal, intoString);
  }
  // Takes the bytes up to (not including) the next `stop`, or up to the end when there is
  // none. Fails when nothing would be taken.
  [[nodiscard]] bool scanUpToString(std::string_view stop, std::string* intoString = nullptr);
  // Runs of bytes that are (or are not) among `characters`; fail when the run is empty.
  [[nodiscard]] bool scanCharactersFromSet(std::string_view characters,
                                           std::string* intoString = nullptr);
  [[nodiscard]] bool scanUpToCharactersFromSet(std::string_view characters,
                                               std::string* intoString = nullptr);
  // The longest run from doubleCharacters() read as a number the lenient way the platform
  // read text as a double ("1-2" is 1, "-" is 0), whatever the process locale. An
  // exponent's "+" belongs to the number too ("1e+2" is 100), though it is no number byte. A run of
  // digits (with an optional leading "-") that fits in 64 bits is kept as an Integer, so
  // large identifiers stay exact; anything else is a Real. Fails on an empty run.
  [[nodiscard]] bool scanNumber(platform::Value* outValue);
  static constexpr std::string_view doubleCharacters() { return "0123456789eE-."; }

  // Passes over blank, tab, LF, VT, FF and CR.
  void skipWhitespace() {
    const std::uint8_t* const b = bytes();
    const std::size_t n = length();
    std::size_t i = current_;
    while (i < n && isWhitespace(b[i])) ++i;
    current_ = i;
  }
  // The bytes from the position to the end, as text ("" when they are not valid UTF-8).
  std::string remainingString() const;

  // "//" then the text up to the next line break (LF, FF, CR, U+0085, U+2028, U+2029),
  // which is returned; the line breaks after it are consumed.
  [[nodiscard]] bool scanCPlusPlusStyleComment(std::string* outComment = nullptr);
  // "/*" then the text up to "*/", returned without the markers. An unterminated or nested
  // comment fails with a description in `error` and leaves the position alone.
  [[nodiscard]] bool scanCStyleComment(std::string* outComment = nullptr,
                                       platform::Error* error = nullptr);

 protected:
  // Tag of the constructor that scans `data` where it is instead of copying it: `data` must
  // outlive the scanner and stay unchanged while it is scanned. For readers that scan their
  // caller's bytes once; setData() makes the scanner own its bytes again.
  struct InPlace {};
  DataScanner(const platform::Data& data, InPlace) : data_(&data) {}

  // Blank, tab, LF, VT, FF or CR: the bytes skipWhitespace() passes over.
  static constexpr bool isWhitespace(std::uint8_t c) {
    return c == ' ' || static_cast<std::uint8_t>(c - '\t') <= '\r' - '\t';
  }
  // Bytes [from, to) as text; false when they are not valid UTF-8.
  bool textFromBytes(std::size_t from, std::size_t to, std::string* out) const;
  const std::uint8_t* bytes() const { return data_->data(); }

 private:
  platform::Data owned_;
  // The bytes scanned: owned_, or the caller's when scanning in place.
  const platform::Data* data_ = &owned_;
  std::size_t current_ = 0;
};

// The platform's strict UTF-8 check (no overlong forms, no surrogates, nothing above
// U+10FFFF).
using platform::isValidUTF8;

}  // namespace codec
