#include "platform/base/text_encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/base/string_utils.h"

namespace platform {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), asciiLower);
  return out;
}

// Lenient reading: every sequence the encoding cannot read becomes U+FFFD. (ICU's own
// substitution gives U+001A for some, a control character that XML does not allow.)
void replaceWithReplacementCharacter(const void*, UConverterToUnicodeArgs* args, const char*,
                                     int32_t, UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close or clone: nothing to write
  static constexpr UChar kReplacement = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

bool fails(Error* error, long code, std::string description) {
  return fail(
      error,
      Error{kTextEncodingErrorDomain, code, {{"NSLocalizedDescription", std::move(description)}}});
}

// The length of the well-formed UTF-8 sequence of two to four bytes at `p[i]`, or 0.
std::size_t multiByteSequenceAt(const unsigned char* p, std::size_t n, std::size_t i) {
  const unsigned char c = p[i];
  std::size_t extra = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (n - i <= extra) return 0;
  if (p[i + 1] < lo || p[i + 1] > hi) return 0;
  for (std::size_t k = 2; k <= extra; ++k) {
    if (p[i + k] < 0x80 || p[i + k] > 0xBF) return 0;
  }
  return extra + 1;
}

}  // namespace

const char* ianaName(StringEncoding encoding) {
  switch (encoding) {
    case StringEncoding::ASCII:
      return "US-ASCII";
    case StringEncoding::UTF8:
      return "UTF-8";
    case StringEncoding::ISOLatin1:
      return "ISO-8859-1";
    case StringEncoding::WindowsCP1252:
      return "windows-1252";
    case StringEncoding::WindowsCP1256:
      return "windows-1256";
    case StringEncoding::UTF16:
      return "UTF-16";
  }
  return "UTF-8";
}

std::optional<StringEncoding> encodingFromName(std::string_view name) {
  struct Alias {
    const char* name;
    StringEncoding encoding;
  };
  static constexpr Alias kAliases[] = {
      {"us-ascii", StringEncoding::ASCII},       {"ascii", StringEncoding::ASCII},
      {"utf-8", StringEncoding::UTF8},           {"utf8", StringEncoding::UTF8},
      {"iso-8859-1", StringEncoding::ISOLatin1}, {"iso_8859-1", StringEncoding::ISOLatin1},
      {"iso8859-1", StringEncoding::ISOLatin1},  {"latin1", StringEncoding::ISOLatin1},
      {"l1", StringEncoding::ISOLatin1},         {"windows-1252", StringEncoding::WindowsCP1252},
      {"cp1252", StringEncoding::WindowsCP1252}, {"windows-1256", StringEncoding::WindowsCP1256},
      {"cp1256", StringEncoding::WindowsCP1256}, {"utf-16", StringEncoding::UTF16},
      {"utf16", StringEncoding::UTF16},
  };
  // Compared in place: every feed document names its encoding at least once.
  for (const Alias& a : kAliases) {
    if (asciiCaseInsensitiveEquals(name, a.name)) return a.encoding;
  }
  return std::nullopt;
}

std::optional<std::string> convertToUTF8(std::span<const std::uint8_t> bytes,
                                         StringEncoding encoding, ConversionMode mode,
                                         Error* error) {
  return convertToUTF8(bytes, ianaName(encoding), mode, error);
}

std::optional<std::string> convertToUTF8(std::span<const std::uint8_t> bytes,
                                         std::string_view encodingName, ConversionMode mode,
                                         Error* error) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 2)) {
    fails(error, 1, "Text too large to convert");
    return std::nullopt;
  }
  const std::string name(encodingName);
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status) || !converter) {
    fails(error, 2, "Unknown text encoding " + name);
    return std::nullopt;
  }
  ucnv_setToUCallBack(
      converter.get(),
      mode == ConversionMode::Strict ? UCNV_TO_U_CALLBACK_STOP : replaceWithReplacementCharacter,
      nullptr, nullptr, nullptr, &status);
  // No supported encoding yields more UTF-16 units than it has bytes, so one pass with a
  // buffer of that size is enough; a BOM or a substitution never makes it longer.
  const auto length = static_cast<int32_t>(bytes.size());
  std::u16string utf16(static_cast<std::size_t>(length) + 1, u'\0');
  const char* source = bytes.empty() ? "" : reinterpret_cast<const char*>(bytes.data());
  int32_t units = ucnv_toUChars(converter.get(), utf16.data(), static_cast<int32_t>(utf16.size()),
                                source, length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
    // A converter that does expand (an alias we did not foresee): size it exactly.
    status = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter.get());
    utf16.assign(static_cast<std::size_t>(units) + 1, u'\0');
    units = ucnv_toUChars(converter.get(), utf16.data(), static_cast<int32_t>(utf16.size()), source,
                          length, &status);
  }
  if (U_FAILURE(status)) {
    char offending[32] = {};
    auto offendingLength = static_cast<int8_t>(sizeof offending);
    UErrorCode ignored = U_ZERO_ERROR;
    ucnv_getInvalidChars(converter.get(), offending, &offendingLength, &ignored);
    fails(error, 3,
          "The bytes are not valid " + name + " (" + u_errorName(status) + ", " +
              std::to_string(offendingLength) + " offending bytes)");
    return std::nullopt;
  }
  std::string utf8;
  int32_t utf8Length = 0;
  UErrorCode toStatus = U_ZERO_ERROR;
  u_strToUTF8WithSub(nullptr, 0, &utf8Length, utf16.data(), units, 0xFFFD, nullptr, &toStatus);
  utf8.resize(static_cast<std::size_t>(utf8Length));
  toStatus = U_ZERO_ERROR;
  int32_t substitutions = 0;
  u_strToUTF8WithSub(utf8.data(), utf8Length, &utf8Length, utf16.data(), units, 0xFFFD,
                     &substitutions, &toStatus);
  if (toStatus == U_STRING_NOT_TERMINATED_WARNING) toStatus = U_ZERO_ERROR;
  if (U_FAILURE(toStatus) || (mode == ConversionMode::Strict && substitutions > 0)) {
    fails(error, 3, "The bytes are not valid " + name + " (unpaired surrogate)");
    return std::nullopt;
  }
  return utf8;
}

bool isValidUTF8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII fast path: 32 bytes at a time, then eight, while none has the high bit set.
    // Feeds are checked whole before they are parsed, and are mostly ASCII.
    while (n - i >= 32) {
      std::uint64_t words[4];
      std::memcpy(words, p + i, sizeof words);
      if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) break;
      i += 32;
    }
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = multiByteSequenceAt(p, n, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool isMostlyUTF8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t wellFormed = 0;
  std::size_t stray = 0;
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
    } else if (const std::size_t length = multiByteSequenceAt(p, n, i)) {
      ++wellFormed;
      i += length;
    } else {
      ++stray;
      ++i;
    }
  }
  return wellFormed > stray;
}

std::optional<std::string> knownEncodingName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string given(name);
  UErrorCode status = U_ZERO_ERROR;
  const char* canonical = ucnv_getCanonicalName(given.c_str(), "", &status);
  if (U_SUCCESS(status) && canonical) return std::string(canonical);
  // Not an alias ICU lists under a standard: it may still open a converter.
  status = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(given.c_str(), &status));
  if (U_FAILURE(status) || !converter) return std::nullopt;
  status = U_ZERO_ERROR;
  const char* opened = ucnv_getName(converter.get(), &status);
  if (U_FAILURE(status) || !opened) return std::nullopt;
  return std::string(opened);
}

namespace {

constexpr const char* kUTF8 = "UTF-8";
// The bytes at the start of a feed where its encoding is looked for.
constexpr std::size_t kHeadSize = 75;
constexpr const char* kUTF16LE = "UTF-16LE";
constexpr const char* kUTF16BE = "UTF-16BE";

// The bytes of `text` before its first that is not ASCII.
std::string_view asciiPrefix(std::string_view text) {
  const auto other = std::find_if(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
  return text.substr(0, static_cast<std::size_t>(other - text.begin()));
}

// Whether ICU's canonical name is one of the Unicode encoding forms, which a declaration
// readable as 8-bit text cannot truly name.
bool isUnicodeForm(std::string_view canonical) {
  const std::string lowered = asciiLowered(canonical);
  return lowered.starts_with("utf-") || lowered.starts_with("utf16") ||
         lowered.starts_with("utf32") || lowered.starts_with("ucs-") || lowered == "utf8";
}

// The encoding a declaration names, as feeds have always been matched: after the first
// "xml" (a "<" before it is optional), the first `encoding=` followed by a quote, and the
// text from there to the next quote of either kind; "" when there is none.
std::string declaredEncodingIn(std::string_view text) {
  const std::size_t xml = text.find("xml");
  if (xml == std::string_view::npos) return {};
  constexpr std::string_view kKey = "encoding=";
  for (std::size_t at = text.find(kKey, xml + 3); at != std::string_view::npos;
       at = text.find(kKey, at + 1)) {
    const std::size_t open = at + kKey.size();
    if (open >= text.size() || (text[open] != '"' && text[open] != '\'')) continue;
    // A later `encoding=` and its quote come after this quote: none closes if this none.
    const std::size_t close = text.find_first_of("\"'", open + 1);
    if (close == std::string_view::npos) return {};
    return std::string(text.substr(open + 1, close - open - 1));
  }
  return {};
}

// Whether `body` reads in the encoding ICU calls `canonical` without a byte it cannot read.
bool readsIn(std::span<const std::uint8_t> body, const std::string& canonical) {
  if (encodingFromName(canonical) == StringEncoding::UTF8) {
    return isValidUTF8(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  }
  if (isUnicodeForm(canonical)) return true;  // read by the first bytes, never by this name
  return convertToUTF8(body, canonical, ConversionMode::Strict).has_value();
}

}  // namespace

const char* utf32FromFirstBytes(std::span<const std::uint8_t> body) {
  if (body.size() < 4) return nullptr;
  struct Start {
    std::uint8_t bytes[4];
    const char* order;
  };
  // XML's own detection of the encoding (its Appendix F): the mark, else "<".
  static constexpr Start kStarts[] = {
      {{0x00, 0x00, 0xFE, 0xFF}, "UTF-32BE"},   {{0xFF, 0xFE, 0x00, 0x00}, "UTF-32LE"},
      {{0x00, 0x00, 0xFF, 0xFE}, "UCS-4-2143"}, {{0xFE, 0xFF, 0x00, 0x00}, "UCS-4-3412"},
      {{0x00, 0x00, 0x00, 0x3C}, "UTF-32BE"},   {{0x3C, 0x00, 0x00, 0x00}, "UTF-32LE"},
      {{0x00, 0x00, 0x3C, 0x00}, "UCS-4-2143"}, {{0x00, 0x3C, 0x00, 0x00}, "UCS-4-3412"},
  };
  for (const Start& start : kStarts) {
    if (std::equal(std::begin(start.bytes), std::end(start.bytes), body.begin())) {
      return start.order;
    }
  }
  return nullptr;
}

const char* utf16FromFirstBytes(std::span<const std::uint8_t> body) {
  if (body.size() < 2) return nullptr;
  if (utf32FromFirstBytes(body)) return nullptr;
  if (body[0] == 0xFF && body[1] == 0xFE) return kUTF16LE;
  if (body[0] == 0xFE && body[1] == 0xFF) return kUTF16BE;
  // Without a mark, the first four characters must all be ASCII with a NUL beside them, as
  // every XML document in UTF-16 starts ("<?xm", "<rss"): a UTF-8 body with a NUL or two
  // in its first bytes ("<\0?\0xml") is not UTF-16, and reads once they are dropped.
  constexpr std::size_t kUnits = 4;
  if (body.size() < 2 * kUnits) return nullptr;
  auto ascii = [](std::uint8_t b) { return b != 0 && b < 0x80; };
  bool little = true;
  bool big = true;
  for (std::size_t i = 0; i < 2 * kUnits; i += 2) {
    little = little && ascii(body[i]) && body[i + 1] == 0;
    big = big && body[i] == 0 && ascii(body[i + 1]);
  }
  if (little) return kUTF16LE;
  if (big) return kUTF16BE;
  return nullptr;
}

FeedEncodingPlan feedEncodingPlan(std::span<const std::uint8_t> body,
                                  std::string_view httpCharset) {
  FeedEncodingPlan plan;
  const auto head = body.first(std::min(body.size(), kHeadSize));
  const std::string_view headText(reinterpret_cast<const char*>(head.data()), head.size());
  // A head that is not UTF-8 still declares its encoding in ASCII, before its first other
  // byte: that part is read, unless what it declares is UTF-8, which the bytes belie.
  const bool utf8Head = isValidUTF8(headText);
  const std::string_view declaring = utf8Head ? headText : asciiPrefix(headText);
  // Line breaks inside the declaration are read as if absent. Most heads have none; the
  // others are short, and copied without them into a buffer on the stack.
  std::string_view flatHead = declaring;
  char flat[kHeadSize];
  if (declaring.find('\n') != std::string_view::npos ||
      declaring.find('\r') != std::string_view::npos) {
    std::size_t flatSize = 0;
    for (char c : declaring) {
      if (c != '\n' && c != '\r') flat[flatSize++] = c;
    }
    flatHead = std::string_view(flat, flatSize);
  }
  plan.declared = declaredEncodingIn(flatHead);
  if (!utf8Head) {
    auto canonical = knownEncodingName(plan.declared);
    if (canonical && encodingFromName(*canonical) == StringEncoding::UTF8) plan.declared.clear();
  }
  // ISO Latin-1 is read as Windows-1252, its superset: the bytes 0x80 to 0x9F are the
  // printable characters feeds mean by them, never the C1 controls of Latin-1.
  // Made only for a plan that has fallbacks: most feeds declare UTF-8 and need none.
  auto withFallbacks = [&](std::string first) {
    plan.candidates = {std::move(first), ianaName(StringEncoding::WindowsCP1252), kUTF16BE,
                       ianaName(StringEncoding::ASCII)};
  };

  if (const char* utf16 = utf16FromFirstBytes(body)) {
    plan.candidates = {utf16, kUTF8, ianaName(StringEncoding::WindowsCP1252),
                       ianaName(StringEncoding::ASCII)};
    return plan;
  }
  // A UTF-8 byte-order mark wins over whatever the declaration names, as browsers and feed
  // readers let it: read by the name, the mark is text before the root and costs the
  // whole document.
  if (std::string_view(reinterpret_cast<const char*>(body.data()), body.size())
          .starts_with(kUTF8ByteOrderMark)) {
    plan.candidates = {kUTF8};
    return plan;
  }
  if (plan.declared == "UTF-8" || plan.declared == "utf-8") {
    plan.candidates = {kUTF8};
    return plan;
  }
  if (asciiLowered(plan.declared) == "iso-8859-1") {
    plan.candidates = {ianaName(StringEncoding::WindowsCP1252)};
    return plan;
  }
  // What the body declares, else what the server says, when ICU reads it. A Unicode form
  // named by 8-bit text is no guide (the first bytes above decide UTF-16), except that a
  // server's UTF-8 for a body that declares nothing is taken at its word. A server's charset
  // the bytes do not read in is a mislabelled reply (the server's default over a file
  // written elsewhere): it gives way to what the bytes look like, as an unknown name does.
  const bool fromServer = plan.declared.empty() || !knownEncodingName(plan.declared);
  const std::string named = fromServer ? std::string(httpCharset) : plan.declared;
  auto canonical = knownEncodingName(named);
  if (canonical && !readsIn(body, *canonical)) {
    // A declaration the bytes belie is no guide either: the body is read as one that
    // declares nothing, by what its bytes are.
    if (!fromServer) plan.belied = plan.declared;
    canonical.reset();
  }
  if (canonical) {
    if (!isUnicodeForm(*canonical)) {
      withFallbacks(asciiLowered(*canonical) == "iso-8859-1"
                        ? std::string(ianaName(StringEncoding::WindowsCP1252))
                        : named);
      return plan;
    }
    if (fromServer && encodingFromName(*canonical) == StringEncoding::UTF8) {
      plan.candidates = {kUTF8};
      return plan;
    }
  }
  std::string first = kUTF8;
  if (auto arabic = convertToUTF8(body, StringEncoding::WindowsCP1256, ConversionMode::Strict)) {
    if (asciiLowered(*arabic).find("encoding=\"windows-1256\"") != std::string::npos) {
      first = ianaName(StringEncoding::WindowsCP1256);
    }
  }
  withFallbacks(std::move(first));
  return plan;
}

}  // namespace platform
