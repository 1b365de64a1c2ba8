#include "core/feed/feed_date.h"

#include <chrono>
#include <functional>
#include <map>

#include "platform/base/date_formatter.h"

namespace core {
namespace {

// The parsers' date patterns and display pattern, the only ones the direct path knows.
constexpr std::string_view kRFC822Pattern = "EEE, d MMM yyyy HH:mm:ss";
constexpr std::string_view kISOWithZonePattern = "yyyy-MM-dd'T'HH:mm:ssz";
constexpr std::string_view kISOPattern = "yyyy-MM-dd'T'HH:mm:ss";
constexpr std::string_view kDisplayPattern = "EEE, d MMM yyyy h:mm:ss a";

// The names of en_US_POSIX, in the order of std::chrono's weekday and month numbers.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Opening an ICU date formatter loads locale data and costs many times more than reading a
// date with it. So each thread keeps the formatters it has opened, one per pattern; ICU lets
// one thread at a time use a formatter, which thread_local guarantees. A read clears its own
// calendar and a write sets the time it writes, so a kept formatter answers as a new one.
const platform::DateFormatter& formatter(std::string_view pattern) {
  thread_local std::map<std::string, platform::DateFormatter, std::less<>> formatters;
  auto it = formatters.find(pattern);
  if (it == formatters.end()) {
    it = formatters.emplace(std::string(pattern), platform::DateFormatter(pattern)).first;
  }
  return it->second;
}

// The common forms. "RFC822WithZone" is RFC 822 followed by a blank and a word that no
// pattern here reads ("GMT", "+0000").
enum class Form { RFC822, RFC822WithZone, ISO, ISOWithZ };

struct CommonDate {
  Form form;
  std::chrono::year_month_day day;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Reads the text from left to right; each step consumes what it matched.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    if (!text_.starts_with(expected)) return false;
    text_.remove_prefix(expected.size());
    return true;
  }
  // A number of `min` to `max` ASCII digits; -1 when there is none.
  int number(std::size_t min, std::size_t max) {
    std::size_t n = 0;
    int value = 0;
    while (n < max && n < text_.size() && text_[n] >= '0' && text_[n] <= '9') {
      value = value * 10 + (text_[n++] - '0');
    }
    if (n < min) return -1;
    text_.remove_prefix(n);
    return value;
  }
  // The index of the name that comes next; -1 when none does.
  template <std::size_t N>
  int name(const char* const (&names)[N]) {
    // The first letter rules out most names, and a text of digits all of them, at once.
    for (std::size_t i = 0; i < N; ++i) {
      if (!text_.empty() && text_[0] == names[i][0] && literal(names[i])) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  std::string_view rest() const { return text_; }

 private:
  std::string_view text_;
};

// "HH:mm:ss" into `date`; false when the text holds no such time.
bool readTime(Cursor& cursor, CommonDate& date) {
  date.hour = cursor.number(2, 2);
  if (date.hour < 0 || !cursor.literal(":")) return false;
  date.minute = cursor.number(2, 2);
  if (date.minute < 0 || !cursor.literal(":")) return false;
  date.second = cursor.number(2, 2);
  return date.second >= 0;
}

// A date that every pattern and ICU's strict calendar read alike.
bool isPlainDate(const CommonDate& date) {
  const int year = static_cast<int>(date.day.year());
  return date.day.ok() && year >= 1900 && year <= 9999 && date.hour < 24 && date.minute < 60 &&
         date.second < 60;
}

bool isWord(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

std::optional<CommonDate> readRFC822(std::string_view text) {
  Cursor cursor(text);
  const int weekday = cursor.name(kWeekdays);
  if (weekday < 0 || !cursor.literal(", ")) return std::nullopt;
  const int day = cursor.number(1, 2);
  if (day < 0 || !cursor.literal(" ")) return std::nullopt;
  const int month = cursor.name(kMonths);
  if (month < 0 || !cursor.literal(" ")) return std::nullopt;
  const int year = cursor.number(4, 4);
  if (year < 0 || !cursor.literal(" ")) return std::nullopt;
  CommonDate date{Form::RFC822, std::chrono::year{year} / (month + 1) / day};
  if (!readTime(cursor, date) || !isPlainDate(date)) return std::nullopt;
  if (std::chrono::weekday(std::chrono::sys_days(date.day)).c_encoding() !=
      static_cast<unsigned>(weekday)) {
    return std::nullopt;
  }
  if (cursor.rest().empty()) return date;
  if (cursor.literal(" ") && isWord(cursor.rest())) {
    date.form = Form::RFC822WithZone;
    return date;
  }
  return std::nullopt;
}

std::optional<CommonDate> readISO(std::string_view text) {
  Cursor cursor(text);
  const int year = cursor.number(4, 4);
  if (year < 0 || !cursor.literal("-")) return std::nullopt;
  const int month = cursor.number(2, 2);
  if (month < 0 || !cursor.literal("-")) return std::nullopt;
  const int day = cursor.number(2, 2);
  if (day < 0 || !cursor.literal("T")) return std::nullopt;
  CommonDate date{Form::ISO, std::chrono::year{year} / month / day};
  if (!readTime(cursor, date) || !isPlainDate(date)) return std::nullopt;
  if (cursor.rest().empty()) return date;
  if (cursor.rest() == "Z") {
    date.form = Form::ISOWithZ;
    return date;
  }
  return std::nullopt;
}

// Whether `pattern` reads a date of the form `form`; none when the pattern is not one of
// the parsers' own. Each reads exactly one form and leaves text over in, or lacks text for,
// the others: "EEE" needs a name where ISO has digits, "yyyy" digits where RFC 822 has a
// name, nothing reads the zone word after RFC 822 or a "Z" after "ss", and "z" needs a zone.
std::optional<bool> patternReads(std::string_view pattern, Form form) {
  if (pattern == kRFC822Pattern) return form == Form::RFC822;
  if (pattern == kISOWithZonePattern) return form == Form::ISOWithZ;
  if (pattern == kISOPattern) return form == Form::ISO;
  return std::nullopt;
}

// Writes `value` (0 to 9999) in decimal, at least `digits` long, at `at`; returns the end.
char* writeNumber(char* at, int value, int digits) {
  // Day, hour, minute and second directly: all but the year are below 100.
  if (value < 100 && digits <= 2) {
    if (value >= 10 || digits == 2) *at++ = static_cast<char>('0' + value / 10);
    *at++ = static_cast<char>('0' + value % 10);
    return at;
  }
  char reversed[4];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 4);
  while (n < digits) reversed[n++] = '0';
  while (n > 0) *at++ = reversed[--n];
  return at;
}

char* writeText(char* at, std::string_view text) {
  for (char c : text) *at++ = c;
  return at;
}

// `date` (UTC) written with kDisplayPattern: "Mon, 6 Jan 2025 10:10:00 AM". Written into
// one buffer: a date is written for every story of every feed.
std::string displayText(const CommonDate& date) {
  const unsigned weekday = std::chrono::weekday(std::chrono::sys_days(date.day)).c_encoding();
  char buffer[32];  // "Wed, 31 Dec 9999 12:59:59 PM" is 28
  char* at = writeText(buffer, kWeekdays[weekday]);
  at = writeText(at, ", ");
  at = writeNumber(at, static_cast<int>(static_cast<unsigned>(date.day.day())), 1);
  *at++ = ' ';
  at = writeText(at, kMonths[static_cast<unsigned>(date.day.month()) - 1]);
  *at++ = ' ';
  at = writeNumber(at, static_cast<int>(date.day.year()), 1);
  *at++ = ' ';
  at = writeNumber(at, date.hour % 12 == 0 ? 12 : date.hour % 12, 1);
  *at++ = ':';
  at = writeNumber(at, date.minute, 2);
  *at++ = ':';
  at = writeNumber(at, date.second, 2);
  at = writeText(at, date.hour < 12 ? " AM" : " PM");
  return std::string(buffer, at);
}

// `text` rewritten with `format`, `date` being the common form read from it (none when it is
// none).
std::optional<std::string> rewriteWith(std::string_view text,
                                       const std::optional<CommonDate>& date,
                                       std::string_view format, std::string_view outputFormat) {
  if (date) {
    if (std::optional<bool> reads = patternReads(format, date->form)) {
      if (!*reads) return std::nullopt;
      return displayText(*date);
    }
  }
  auto read = formatter(format).dateFromString(text);
  if (!read) return std::nullopt;
  return formatter(outputFormat).stringFromDate(*read);
}

// The common form of `text`, when the output is written by the display pattern (the only
// one written without ICU).
std::optional<CommonDate> commonDate(std::string_view text, std::string_view outputFormat) {
  if (outputFormat != kDisplayPattern) return std::nullopt;
  std::optional<CommonDate> date = readRFC822(text);
  return date ? date : readISO(text);
}

// The longest text read as a date. ICU reads a number of any length digit by digit, at a
// cost that grows with the square of its length (1 MB of digits took 17 s), and a feed
// decides what reaches it. No pattern reads a real date of more than a hundred characters
// (the longest names of a weekday, a month and a time zone, with their fields); the bound
// leaves ten times that for the blanks a feed may put around and inside one, and a text of
// this length is read in microseconds whatever it holds.
constexpr std::size_t kLongestDateText = 1024;

}  // namespace

std::optional<std::string> rewriteDate(std::string_view text, std::string_view format,
                                       std::string_view outputFormat) {
  if (text.size() > kLongestDateText) return std::nullopt;
  return rewriteWith(text, commonDate(text, outputFormat), format, outputFormat);
}

std::optional<std::string> rewriteDateWithFirstOf(std::string_view text,
                                                  std::span<const std::string> formats,
                                                  std::string_view outputFormat) {
  if (text.size() > kLongestDateText) return std::nullopt;
  const std::optional<CommonDate> date = commonDate(text, outputFormat);
  for (const std::string& format : formats) {
    if (auto rewritten = rewriteWith(text, date, format, outputFormat)) return rewritten;
  }
  return std::nullopt;
}

}  // namespace core
