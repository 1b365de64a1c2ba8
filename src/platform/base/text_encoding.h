// Text encodings: bytes in a named character set turned into UTF-8 through ICU, UTF-8
// validation, and the choice of encoding for a downloaded feed body.
//
// The encodings named here are the few the app reads by itself: UTF-8, ISO Latin-1,
// Windows-1252, Windows-1256 (Arabic), UTF-16 (a byte-order mark decides the byte order;
// big-endian without one) and ASCII. Each has an IANA name. A feed may also declare any
// other encoding ICU reads.
//
// Ownership: free functions over caller-owned bytes; every ICU converter is opened and
// closed inside the call.
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace platform {

enum class StringEncoding {
  ASCII,
  UTF8,
  ISOLatin1,
  WindowsCP1252,
  WindowsCP1256,
  UTF16,
};

// Whether a byte sequence that the encoding cannot represent fails the conversion
// (Strict) or is replaced by U+FFFD (Lenient).
enum class ConversionMode { Strict, Lenient };

inline constexpr const char* kTextEncodingErrorDomain = "TextEncodingErrorDomain";
// The byte-order mark that may open UTF-8 text.
inline constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";

// The IANA name of an encoding ("UTF-8", "ISO-8859-1", "windows-1252", "windows-1256",
// "UTF-16", "US-ASCII"); this is the name handed to the XML library.
const char* ianaName(StringEncoding encoding);

// The encoding for an IANA name or a common alias ("latin1", "cp1256", "utf8",
// "ascii" ...), compared without regard to ASCII case; nullopt for anything else.
std::optional<StringEncoding> encodingFromName(std::string_view name);

// Converts `bytes` in `encoding` to UTF-8. In Strict mode an invalid or unmappable
// sequence fails: nullopt, and *error says where. Lenient mode fails only when ICU
// cannot open the converter.
[[nodiscard]] std::optional<std::string> convertToUTF8(std::span<const std::uint8_t> bytes,
                                                       StringEncoding encoding, ConversionMode mode,
                                                       Error* error = nullptr);

// The same for any character set ICU knows by name (IANA names and aliases); an unknown
// name fails.
[[nodiscard]] std::optional<std::string> convertToUTF8(std::span<const std::uint8_t> bytes,
                                                       std::string_view encodingName,
                                                       ConversionMode mode, Error* error = nullptr);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool isValidUTF8(std::string_view text);

// Whether `text`, which may be ill-formed UTF-8, is UTF-8 with a few stray bytes rather than
// text in an 8-bit encoding: it holds more well-formed UTF-8 sequences of two to four bytes
// than bytes that belong to none. Text of an 8-bit encoding such as Windows-1252 has its
// letters past ASCII as single bytes among ASCII ones, which are never well-formed UTF-8.
bool isMostlyUTF8(std::string_view text);

// ICU's name for an encoding name or alias when ICU can read text in it; nothing otherwise.
std::optional<std::string> knownEncodingName(std::string_view name);

// The UTF-16 byte order ("UTF-16LE" or "UTF-16BE") the first bytes of `body` give: a
// byte-order mark, or four ASCII characters each with a NUL beside it on the same side, as
// XML tells UTF-16 without a mark from its first characters. Null for anything else, UTF-32
// included (whose little-endian mark starts as UTF-16's does).
const char* utf16FromFirstBytes(std::span<const std::uint8_t> body);

// The UCS-4 (UTF-32) byte order the first four bytes of `body` give, as XML tells it from a
// byte-order mark or, without one, from its first character "<": "UTF-32BE" (00 00 FE FF,
// 00 00 00 3C), "UTF-32LE" (FF FE 00 00, 3C 00 00 00), or "UCS-4-2143" and "UCS-4-3412" for
// the two unusual orders, which no converter reads. Null for anything else.
const char* utf32FromFirstBytes(std::span<const std::uint8_t> body);
inline bool isUnusualUCS4Order(std::string_view name) {
  return name.starts_with("UCS-4-");
}

// How to read a downloaded feed body: the encodings to try, each a name ICU knows.
//
// The first 75 bytes (all of them when the body is shorter) are read as UTF-8, CR and LF
// removed, and the `encoding="..."` of an XML declaration taken as `declared` (empty
// when there is none). When those bytes are not UTF-8, only the ASCII before the first
// other byte is read, and a declared UTF-8 is dropped (the bytes belie it). Then, the first
// rule that holds:
// - A byte-order mark of UTF-16, or ASCII characters beside NULs in the first bytes (how
//   XML tells UTF-16 without a mark, see utf16FromFirstBytes): UTF-16 in that byte order
//   first.
// - The UTF-8 byte-order mark: UTF-8 only, whatever the declaration names.
// - Declared exactly "UTF-8" or "utf-8": UTF-8 only.
// - Declared "iso-8859-1" in any case: Windows-1252 only. Windows-1252 stands for ISO
//   Latin-1 throughout: it is its printable superset, and feeds that say Latin-1 mean
//   "€" or a curly quote by the bytes 0x80 to 0x9F, never the C1 controls.
// - Any other encoding ICU reads that the declaration names (or, when the body declares
//   none ICU knows, `httpCharset`, the Content-Type's charset): that encoding first. A
//   declared encoding the body does not read in without a fault is a lie (a file saved in
//   another encoding than its declaration names): `belied` names it, and the body is read as
//   one that declares nothing (UTF-8 first, see below) with its fallbacks. A
//   Unicode form named by 8-bit text is no guide, except that a server's UTF-8 for a body
//   that declares nothing is read as UTF-8 only. A server's charset the body does not read
//   in without a fault (ill-formed UTF-8, a byte past ASCII for "us-ascii") is passed over
//   as an unknown one is.
// - Otherwise the whole body is read as Windows-1256; if that succeeds and the text holds
//   `encoding="windows-1256"` (any case) the first candidate is Windows-1256, else UTF-8.
// After the first candidate of the last three rules, Windows-1252, UTF-16 (big-endian) and
// ASCII follow as fallbacks.
// The caller builds the document with each candidate in turn, stops at the first that
// has children, and keeps the last result otherwise (a declared UTF-8 or Latin-1 body
// is therefore never retried in another encoding). The bytes of a body read as UTF-8 are
// the caller's to check: a body the plan reads as UTF-8 only is not looked at whole here.
struct FeedEncodingPlan {
  std::string declared;
  std::vector<std::string> candidates;
  // The declared encoding when the body does not read in it (see above); empty otherwise.
  std::string belied;
};
FeedEncodingPlan feedEncodingPlan(std::span<const std::uint8_t> body,
                                  std::string_view httpCharset = {});

}  // namespace platform
