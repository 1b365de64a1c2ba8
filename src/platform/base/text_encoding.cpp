#include "platform/base/text_encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>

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

bool fails(Error* error, long code, std::string description) {
  return fail(
      error,
      Error{kTextEncodingErrorDomain, code, {{"NSLocalizedDescription", std::move(description)}}});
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
  const std::string lowered = asciiLowered(name);
  for (const Alias& a : kAliases) {
    if (lowered == a.name) return a.encoding;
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
  if (mode == ConversionMode::Strict) {
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
  }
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
    // ASCII fast path: eight bytes at a time while none has the high bit set.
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
      return false;
    }
    if (n - i <= extra) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k <= extra; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += extra + 1;
  }
  return true;
}

FeedEncodingPlan feedEncodingPlan(std::span<const std::uint8_t> body) {
  FeedEncodingPlan plan;
  const auto head = body.first(std::min<std::size_t>(body.size(), 75));
  const std::string_view headText(reinterpret_cast<const char*>(head.data()), head.size());
  if (isValidUTF8(headText)) {
    std::string flat;
    flat.reserve(headText.size());
    for (char c : headText) {
      if (c != '\n' && c != '\r') flat.push_back(c);
    }
    // `<?` makes the "<" optional: the pattern is kept as feeds have always been matched.
    static const std::regex kDeclaration("<?xml.*?encoding=[\"'](.*?)[\"']");
    std::smatch match;
    if (std::regex_search(flat, match, kDeclaration)) plan.declared = match[1].str();
  }
  if (plan.declared == "UTF-8" || plan.declared == "utf-8") {
    plan.candidates = {StringEncoding::UTF8};
    return plan;
  }
  if (asciiLowered(plan.declared) == "iso-8859-1") {
    plan.candidates = {StringEncoding::ISOLatin1};
    return plan;
  }
  StringEncoding first = StringEncoding::UTF8;
  if (auto arabic = convertToUTF8(body, StringEncoding::WindowsCP1256, ConversionMode::Strict)) {
    if (asciiLowered(*arabic).find("encoding=\"windows-1256\"") != std::string::npos) {
      first = StringEncoding::WindowsCP1256;
    }
  }
  plan.candidates = {first, StringEncoding::ISOLatin1, StringEncoding::UTF16,
                     StringEncoding::ASCII};
  return plan;
}

}  // namespace platform
