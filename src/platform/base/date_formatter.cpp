/*
 * Wraps an ICU UDateFormat held as an opaque pointer. Each setter stores its string and calls
 * rebuild(), which reopens the formatter from the pattern, locale and time zone, or leaves none
 * when ICU refuses them. stringFromDate and dateFromString convert between Date seconds and ICU
 * milliseconds since 1970, and give empty results when no formatter exists. Strings cross into ICU
 * as UTF-16 with int32 lengths, so each length is checked first. localTimeZoneId reads the
 * machine's zone from the environment or /etc/localtime.
 */
#include "platform/base/date_formatter.h"

#include <unicode/ucal.h>
#include <unicode/udat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/base/string_utils.h"

namespace platform {
namespace {

constexpr double kMillisecondsPerSecond = 1000.0;

// ICU takes lengths as int32_t, so longer strings are refused rather than truncated by the cast.
bool fitsInt32(std::size_t length) {
  return length <= static_cast<std::size_t>(INT32_MAX);
}

// UChar and char16_t share size and layout, so the buffer is passed as it is.
const UChar* icuChars(const std::u16string& s) {
  return reinterpret_cast<const UChar*>(s.data());
}

}  // namespace

// This is the deleter for format_. unique_ptr calls it only for a non-null pointer.
void DateFormatter::Closer::operator()(void* format) const {
  udat_close(static_cast<UDateFormat*>(format));
}

DateFormatter::DateFormatter() {
  rebuild();
}

DateFormatter::DateFormatter(std::string_view pattern) : pattern_(pattern) {
  rebuild();
}

DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;

void DateFormatter::setDateFormat(std::string_view pattern) {
  pattern_ = std::string(pattern);
  rebuild();
}

void DateFormatter::setLocale(std::string_view localeId) {
  locale_ = std::string(localeId);
  rebuild();
}

bool DateFormatter::setTimeZone(std::string_view timeZoneId) {
  std::u16string id = toUtf16(timeZoneId);
  if (id.empty() || !fitsInt32(id.size())) return false;
  // ICU silently falls back to "Etc/Unknown" (GMT) for ids it does not know; ask first.
  UChar canonical[128];
  UBool isSystemId = false;
  UErrorCode status = U_ZERO_ERROR;
  // This call only checks the id. The canonical form written into canonical is discarded, and the
  // id as given is what gets stored and later passed to udat_open.
  ucal_getCanonicalTimeZoneID(icuChars(id), static_cast<int32_t>(id.size()), canonical, 128,
                              &isSystemId, &status);
  // On failure, timeZone_ and format_ are left as they were.
  if (U_FAILURE(status)) return false;
  timeZone_ = std::string(timeZoneId);
  rebuild();
  return true;
}

void DateFormatter::rebuild() {
  // format_ is reset first, so a failed open leaves no formatter rather than one built from the
  // old settings.
  format_.reset();
  std::u16string pattern = toUtf16(pattern_);
  std::u16string zone = toUtf16(timeZone_);
  if (!fitsInt32(pattern.size()) || !fitsInt32(zone.size())) return;
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* format = udat_open(UDAT_PATTERN, UDAT_PATTERN, locale_.c_str(), icuChars(zone),
                                  static_cast<int32_t>(zone.size()), icuChars(pattern),
                                  static_cast<int32_t>(pattern.size()), &status);
  if (U_FAILURE(status)) {
    if (format) udat_close(format);
    return;
  }
  // Lenient parsing is turned off, which makes "32 Jan" and short digit fields fail instead of
  // being rolled over.
  udat_setLenient(format, false);
  format_.reset(format);
}

std::string DateFormatter::stringFromDate(Date date) const {
  if (!format_) return {};
  auto* format = static_cast<UDateFormat*>(format_.get());
  // For example, 1136214245 seconds since 1970 become 1136214245000 milliseconds.
  const UDate when = date.timeIntervalSince1970() * kMillisecondsPerSecond;
  UErrorCode status = U_ZERO_ERROR;
  // This is a preflight call: a null buffer of capacity 0 returns the needed length, with
  // U_BUFFER_OVERFLOW_ERROR as the expected status. Any other failure gives "".
  int32_t needed = udat_format(format, when, nullptr, 0, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  // The buffer holds exactly `needed` units with no room for a terminator, which ICU reports as a
  // warning, not a failure.
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  udat_format(format, when, reinterpret_cast<UChar*>(out.data()), needed, nullptr, &status);
  if (U_FAILURE(status)) return {};
  return fromUtf16(out);
}

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
  if (!format_) return std::nullopt;
  std::u16string chars = toUtf16(text);
  if (chars.empty() || !fitsInt32(chars.size())) return std::nullopt;
  auto* format = static_cast<UDateFormat*>(format_.get());
  int32_t position = 0;
  UErrorCode status = U_ZERO_ERROR;
  const UDate when =
      udat_parse(format, icuChars(chars), static_cast<int32_t>(chars.size()), &position, &status);
  // The parse must consume every character. "Mon, 02 Jan 2006 15:04:05 GMT trailing" stops before
  // " trailing" and is refused.
  if (U_FAILURE(status) || position != static_cast<int32_t>(chars.size())) return std::nullopt;
  return Date::fromTimeIntervalSince1970(when / kMillisecondsPerSecond);
}

std::string localTimeZoneId() {
  // A leading ':' is dropped, so ":Europe/Paris" gives "Europe/Paris".
  if (const char* tz = std::getenv("TZ"); tz && *tz) return *tz == ':' ? tz + 1 : tz;
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/etc/localtime", ec).string();
  if (!ec) {
    auto at = target.find("zoneinfo/");
    // The 9 skips "zoneinfo/": "/usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin". A target
    // without "zoneinfo/", or a localtime that is not a link, falls through to "UTC".
    if (at != std::string::npos) return target.substr(at + 9);
  }
  return "UTC";
}

}  // namespace platform
