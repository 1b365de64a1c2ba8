// JSONScanner: the lenient JSON reader on top of DataScanner.
//
// It reads UTF-8 bytes, or UTF-16 / UTF-32 without a byte-order mark (told apart by the
// zero bytes among the first four, as RFC 4627 section 3 suggests), which setData()
// converts to UTF-8 first. JSON objects become platform::Dictionary, arrays
// platform::Array, strings std::string, numbers Integer or Real Values, true/false
// booleans and null the null Value.
//
// The reader forgives: a comma before "]" or "}", any byte after a backslash standing for
// itself, control characters inside strings, and number text made of any run of
// "0123456789eE-.". It is strict where leniency would hurt: a string that runs to the end
// of the data or holds invalid UTF-8 fails, a lone surrogate escape becomes U+FFFD, and
// arrays and objects nest at most kMaxDepth levels deep (an error, never a stack overflow).
//
// Errors are in kJSONScannerErrorDomain with the codes below and the message as the
// localized description. A failing array, dictionary or string scan puts the position back
// where it began; an outer scan reports its own code over the error of an inner one.
//
// Thread safety: none; use one scanner on one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/data_scanner.h"
#include "platform/base/error.h"
#include "platform/base/value.h"

namespace codec {

inline constexpr std::string_view kJSONScannerErrorDomain = "JSONScannerErrorDomain";

enum JSONScannerErrorCode : long {
  kJSONScannerErrorDictionaryNotStarted = -1,
  kJSONScannerErrorDictionaryKey = -2,
  kJSONScannerErrorDictionaryColon = -3,
  kJSONScannerErrorDictionaryValue = -4,
  kJSONScannerErrorDictionaryComma = -5,
  kJSONScannerErrorDictionaryNotTerminated = -6,
  kJSONScannerErrorArrayNotStarted = -7,
  kJSONScannerErrorArrayValue = -8,
  kJSONScannerErrorArrayComma = -9,
  kJSONScannerErrorArrayNotTerminated = -10,
  kJSONScannerErrorStringNotStarted = -11,
  kJSONScannerErrorStringUnicode = -12,
  // A string that reaches the end of the data, or whose bytes are not valid UTF-8.
  kJSONScannerErrorStringNotTerminated = -13,
  kJSONScannerErrorNumber = -14,
  // Arrays and objects nested deeper than kMaxDepth.
  kJSONScannerErrorTooDeep = -15,
};

class JSONDeserializer;

class JSONScanner : public DataScanner {
 public:
  // The deepest nesting of arrays and objects that is read.
  static constexpr int kMaxDepth = 512;

  // scannerWithData:
  explicit JSONScanner(platform::Data data = {});

  // Only JSONDeserializer can make one: it scans a document it was handed just once.
  class InPlaceKey {
    friend class JSONDeserializer;
    InPlaceKey() = default;
  };
  // Scans `data` where it is, without a copy (UTF-16 / UTF-32 data is still converted into
  // bytes of the scanner's own). REQUIRES: `data` outlives the scanner and stays unchanged.
  JSONScanner(const platform::Data& data, InPlaceKey);

  // Detects UTF-16 / UTF-32 data of at least four bytes and converts it to UTF-8.
  void setData(platform::Data data) override;

  // Nothing sets it: escapes are never strict.
  bool strictEscapeCodes() const { return false; }

  // Any value after white space. Succeeds with no value (outObject left empty, position
  // unchanged) when the current byte starts no value or a literal is incomplete.
  [[nodiscard]] bool scanJSONObject(std::optional<platform::Value>* outObject,
                                    platform::Error* error = nullptr);
  // Expects "{" at the position (no white space is skipped before it).
  [[nodiscard]] bool scanJSONDictionary(platform::Dictionary* outDictionary,
                                        platform::Error* error = nullptr);
  // Expects "[" at the position (no white space is skipped before it).
  [[nodiscard]] bool scanJSONArray(platform::Array* outArray, platform::Error* error = nullptr);
  [[nodiscard]] bool scanJSONStringConstant(std::string* outString,
                                            platform::Error* error = nullptr);
  [[nodiscard]] bool scanJSONNumberConstant(platform::Value* outNumber,
                                            platform::Error* error = nullptr);
  // The run of bytes up to the next double quote or backslash (or the end), as UTF-8 text.
  // Fails when the run is empty or not valid UTF-8.
  [[nodiscard]] bool scanNotQuoteCharactersIntoString(std::string* outString);

 private:
  // Takes the ASCII `literal` when the bytes at the position are exactly it.
  bool scanLiteral(std::string_view literal);
  // scanJSONStringConstant() giving a view of the text: the data itself when the string
  // holds no escapes, else the decoded text in scratch_, good until the next string scan.
  bool scanStringText(std::string_view* text, platform::Error* error);

  int depth_ = 0;
  // Where strings with escapes are decoded; kept to spare an allocation per string.
  std::string scratch_;
  // The elements and entries read so far of the open arrays and dictionaries, innermost
  // last: each container is made at its end, in one allocation of its exact size.
  std::vector<platform::Value> elements_;
  std::vector<platform::Dictionary::value_type> entries_;
};

}  // namespace codec
