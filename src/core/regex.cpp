/*
 * Runs ICU regular expressions over UTF-8 strings, converting pattern, subject and replacement to
 * UTF-16 for ICU and the results back to UTF-8; every range and capture position counts UTF-16
 * units. A fixed array of slots caches compiled expressions: acquire hashes the expression to one
 * slot, holds that slot's mutex for the whole operation, and compiles only when the slot lacks the
 * same expression with the same options. Each slot also keeps the last subject and the UTF-16 form
 * that ICU reads in place, so searching the same subject again skips the conversion. The public
 * overloads funnel into a few shared bodies, which call acquire, then setSubject, then step
 * through matches with findNext. The first operation also starts observing the low-memory
 * notification, which empties the cache.
 */
#include "core/regex.h"

#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/base/error.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"

namespace core {
namespace {

using platform::Error;
using platform::Exception;

// Lets a std::unique_ptr close the compiled expression with uregex_close when the slot drops or
// replaces it.
struct RegexCloser {
  void operator()(URegularExpression* regex) const { uregex_close(regex); }
};
using RegexPtr = std::unique_ptr<URegularExpression, RegexCloser>;

// Throws for an ICU status that none of our calls should produce.
void checkStatus(UErrorCode status) {
  if (U_FAILURE(status)) {
    throw Exception(kICURegexException, "The ICU library returned an unexpected error code.");
  }
}

std::u16string toUTF16(std::string_view text) {
  if (text.empty()) return {};
  // A UTF-16 string never has more units than the UTF-8 form has bytes.
  std::u16string out(text.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Ill-formed UTF-8 becomes U+FFFD rather than failing. length receives the units actually
  // written; for example, the two bytes of "é" give one unit.
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                       &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  checkStatus(status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string toUTF8(const char16_t* chars, std::size_t count) {
  if (count == 0) return {};
  // Three bytes per unit at most: a surrogate pair (two units) makes four bytes, and a lone
  // surrogate becomes U+FFFD, three bytes.
  std::string out(count * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(chars), static_cast<int32_t>(count), 0xFFFD,
                     nullptr, &status);
  // When the output exactly fills the buffer, ICU gives only U_STRING_NOT_TERMINATED_WARNING,
  // which U_FAILURE lets through.
  checkStatus(status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

void checkLength(std::string_view text, const char* what) {
  // ICU takes int32_t lengths, so larger texts are refused before any cast.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    throw Exception("NSInvalidArgumentException", std::string(what) + " length exceeds INT_MAX.");
  }
}

// One cache slot. Everything in it is guarded by `mutex`.
struct Slot {
  std::mutex mutex;
  // The expression text, options, compiled form and group count form the cache key and its value;
  // a slot holds one expression at a time.
  std::string regex;
  RegexOptions options = RegexOptions::None;
  RegexPtr compiled;
  // Counts the capture groups, not including group 0, the whole match.
  int32_t captureCount = 0;

  // The subject last searched here: its UTF-8 text (to recognise it again), its UTF-16
  // form (which ICU reads in place) and the part of it given to ICU.
  bool hasSubject = false;
  // hasSubject tells a cached empty subject apart from no subject, since subject alone compares
  // equal to an empty string in both cases.
  std::string subject;
  std::u16string chars;
  // The part of chars handed to ICU; groupRange adds its location back to turn ICU's offsets into
  // subject offsets.
  Range icuRange;

  // Frees the subject buffers and their capacity; the expression stays compiled.
  void forgetSubject() {
    hasSubject = false;
    subject.clear();
    subject.shrink_to_fit();
    chars.clear();
    chars.shrink_to_fit();
    icuRange = {};
    if (compiled) {
      // ICU keeps a pointer to the text; point it at something that stays valid.
      static const UChar kEmpty[1] = {0};
      UErrorCode status = U_ZERO_ERROR;
      uregex_setText(compiled.get(), kEmpty, 0, &status);
    }
  }

  // forgetSubject comes first because it resets the text on the compiled expression, which is
  // closed next.
  void clear() {
    forgetSubject();
    compiled.reset();
    regex.clear();
    regex.shrink_to_fit();
    options = RegexOptions::None;
    captureCount = 0;
  }
};

std::array<Slot, detail::kRegexCacheSlots>& slots() {
  // Built on first use (C++ initialises it once, even across threads) and never moved, so the Slot
  // pointer in a Lease stays valid.
  static std::array<Slot, detail::kRegexCacheSlots> instance;
  return instance;
}

std::string optionsText(RegexOptions options) {
  // The option bits as a decimal number, for the error's user info.
  return std::to_string(static_cast<std::uint32_t>(options));
}

std::string contextText(const UChar* context) {
  std::size_t n = 0;
  while (n < U_PARSE_CONTEXT_LEN && context[n] != 0) ++n;
  return toUTF8(reinterpret_cast<const char16_t*>(context), n);
}

Error compileError(std::string_view regex, RegexOptions options, UErrorCode code,
                   const UParseError& parse) {
  Error e;
  e.domain = kICURegexErrorDomain;
  e.code = code;
  const std::string name = u_errorName(code);
  const std::string pre = contextText(parse.preContext);
  const std::string post = contextText(parse.postContext);
  e.userInfo["NSLocalizedDescription"] = "There was an error compiling the regular expression.";
  // With a known position, the reason shows the text before and after it around a <<HERE>> marker;
  // a negative line or offset falls back to the name alone.
  if (parse.line >= 0 && parse.offset >= 0) {
    e.userInfo["NSLocalizedFailureReason"] =
        "The error " + name + " occurred at line " + std::to_string(parse.line) + ", column " +
        std::to_string(parse.offset) + ": " + pre + "<<HERE>>" + post;
  } else {
    e.userInfo["NSLocalizedFailureReason"] = "The error " + name + " occurred.";
  }
  // The raw pieces are stored too, each as a string, so callers need not parse the message.
  e.userInfo[kICURegexRegex] = std::string(regex);
  e.userInfo[kICURegexRegexOptions] = optionsText(options);
  e.userInfo[kICURegexErrorCode] = std::to_string(static_cast<int>(code));
  e.userInfo[kICURegexErrorName] = name;
  e.userInfo[kICURegexLine] = std::to_string(parse.line);
  e.userInfo[kICURegexOffset] = std::to_string(parse.offset);
  e.userInfo[kICURegexPreContext] = pre;
  e.userInfo[kICURegexPostContext] = post;
  return e;
}

// Report takes the reporting branch on a compile error even when no Error* was given.
enum class OnCompileError { Throw, Report };

// Empties the slots that no operation holds now; true when it got them all.
bool tryClearStringCache() {
  bool all = true;
  for (Slot& slot : slots()) {
    // try_to_lock skips a slot that a running operation holds instead of waiting for it.
    std::unique_lock<std::mutex> lock(slot.mutex, std::try_to_lock);
    if (!lock) {
      all = false;
      continue;
    }
    slot.clear();
  }
  return all;
}

// On low memory the caches go; a slot in use is retried a moment later rather than waited
// for, so that the poster (the main thread) never blocks on a long match.
void clearOnLowMemory() {
  static const auto alive = std::make_shared<char>(0);
  if (tryClearStringCache()) return;
  // Each retry runs the whole pass again and keeps rescheduling until one pass finds no slot
  // locked.
  platform::performAfterDelay(platform::WeakHandle(alive), std::chrono::milliseconds(100),
                              clearOnLowMemory);
}

// The first operation registers the low-memory observer, by the notification's name, so
// that this layer does not need the UI library.
void observeLowMemoryOnce() {
  static std::atomic<bool> registered{false};
  // The relaxed load is a quick exit after the first time; compare_exchange_strong lets exactly
  // one caller go on to register.
  if (registered.load(std::memory_order_relaxed)) return;
  bool expected = false;
  if (!registered.compare_exchange_strong(expected, true)) return;
  // Kept in a function-local static for the rest of the process.
  static platform::NotificationCenter::Observation observation =
      platform::NotificationCenter::defaultCenter().addObserver(
          std::string(kLowMemoryNotification), nullptr,
          [](const platform::Notification&) { clearOnLowMemory(); });
}

// A slot locked for one operation, with its expression compiled.
struct Lease {
  // The held lock keeps other threads out of the slot until the Lease is destroyed at the end of
  // the public call.
  std::unique_lock<std::mutex> lock;
  Slot* slot = nullptr;
};

// Finds or compiles `regex`. On a compile error: reports it through `error` and returns
// nothing; throws instead when there is no error slot and `onError` says so.
std::optional<Lease> acquire(std::string_view regex, RegexOptions options, Error* error,
                             OnCompileError onError = OnCompileError::Throw) {
  observeLowMemoryOnce();
  checkLength(regex, "Regex string");
  // Expressions whose hashes fall in the same slot evict each other.
  Slot& slot = slots()[detail::regexCacheSlot(regex)];
  // The lock is taken before the cache check, so a slot is never read while another thread
  // recompiles it.
  Lease lease{std::unique_lock<std::mutex>(slot.mutex), &slot};
  if (slot.compiled && slot.options == options && slot.regex == regex) return lease;

  // Cleared before compiling, so a failed compile also leaves the slot empty and the earlier
  // expression must be compiled again next time.
  slot.clear();
  const std::u16string pattern = toUTF16(regex);
  UParseError parse{};
  UErrorCode status = U_ZERO_ERROR;
  // ICU refuses a length of 0, but compiles the empty expression given NUL-terminated.
  const int32_t patternLength = pattern.empty() ? -1 : static_cast<int32_t>(pattern.size());
  RegexPtr compiled(uregex_open(reinterpret_cast<const UChar*>(pattern.c_str()), patternLength,
                                static_cast<uint32_t>(options), &parse, &status));
  if (U_FAILURE(status) || !compiled) {
    // Without an Error*, Throw mode raises the exception. isRegexValid and captureCount use Report
    // mode and get a failure result instead.
    if (!error && onError == OnCompileError::Throw) {
      throw Exception(kICURegexException, "ICU regular expression error #" +
                                              std::to_string(static_cast<int>(status)) + ", " +
                                              u_errorName(status) + ".");
    }
    platform::fail(error, compileError(regex, options, status, parse));
    return std::nullopt;
  }
  status = U_ZERO_ERROR;
  // The group count is stored once here, so checkCapture and the capture-component bodies need no
  // ICU call.
  const int32_t groups = uregex_groupCount(compiled.get(), &status);
  checkStatus(status);
  slot.regex.assign(regex);
  slot.options = options;
  slot.compiled = std::move(compiled);
  slot.captureCount = groups;
  // The lock moves out of the function with the Lease.
  return lease;
}

// Gives ICU the `range` of `subject` (the whole of it when there is no range), converting
// the subject only when the slot does not hold it already. Returns the range used.
Range setSubject(Slot& slot, std::string_view subject, std::optional<Range> range) {
  checkLength(subject, "Subject string");
  bool changed = false;
  if (!slot.hasSubject || slot.subject != subject) {
    slot.subject.assign(subject);
    slot.chars = toUTF16(subject);
    slot.hasSubject = true;
    changed = true;
  }
  const std::size_t length = slot.chars.size();
  // Ranges count UTF-16 units; for example, "aé" has length 2.
  Range r = range.value_or(Range{0, length});
  // Written so that nothing overflows. For length 5, {3, 3} fails since 3 > 5 - 3, while {5, 0} is
  // allowed and gives an empty text.
  if (r.location > length || r.length > length - r.location) {
    throw Exception("NSRangeException", "The range {" + std::to_string(r.location) + ", " +
                                            std::to_string(r.length) +
                                            "} is beyond the end of the string (length " +
                                            std::to_string(length) + ").");
  }
  UErrorCode status = U_ZERO_ERROR;
  // setText points ICU into chars at the range start. With the same subject and range, resetting
  // to position 0 is enough to search from the start again.
  if (changed || slot.icuRange != r) {
    uregex_setText(slot.compiled.get(),
                   reinterpret_cast<const UChar*>(slot.chars.data()) + r.location,
                   static_cast<int32_t>(r.length), &status);
    checkStatus(status);
    slot.icuRange = r;
  } else {
    uregex_reset(slot.compiled.get(), 0, &status);
    checkStatus(status);
  }
  return r;
}

void checkCapture(const Slot& slot, int capture) {
  // Group 0 is the whole match, so valid values run from 0 to captureCount; for "(a)(b)" they are
  // 0, 1 and 2.
  if (capture < 0 || capture > slot.captureCount) {
    throw Exception("NSInvalidArgumentException", "The capture argument is not valid.");
  }
}

// Finds the next match; ICU moves past an empty match by one character, so a search
// never stops twice at the same place.
bool findNext(URegularExpression* regex) {
  UErrorCode status = U_ZERO_ERROR;
  const bool found = uregex_findNext(regex, &status);
  checkStatus(status);
  return found;
}

// The range of `group` of the current match in subject coordinates; {kNotFound, 0} when
// the group took no part.
Range groupRange(const Slot& slot, int group) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t start = uregex_start(slot.compiled.get(), group, &status);
  // Both calls share status; ICU returns at once when handed a failure, and checkStatus then
  // throws.
  const int32_t end = uregex_end(slot.compiled.get(), group, &status);
  checkStatus(status);
  // ICU gives -1 for a group that took no part in the match.
  if (start < 0 || end < start) return {kNotFound, 0};
  // Adds the range start back: with range {4, 6} and an ICU start of 2, the subject location is 6.
  return {slot.icuRange.location + static_cast<std::size_t>(start),
          static_cast<std::size_t>(end - start)};
}

std::string substring(const Slot& slot, Range r) {
  // A group that took no part becomes an empty string here, just like a group that matched
  // nothing.
  if (r.location == kNotFound) return {};
  return toUTF8(slot.chars.data() + r.location, r.length);
}

std::vector<std::string> captureComponents(const Slot& slot) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(slot.captureCount) + 1);
  // Entry 0 is the whole match, followed by one entry per group in order.
  for (int g = 0; g <= slot.captureCount; ++g) out.push_back(substring(slot, groupRange(slot, g)));
  return out;
}

// Shared body of the replacement functions: the new text, or nothing on a compile error.
std::optional<std::string> replace(std::string_view subject, std::string_view regex,
                                   std::string_view replacement, RegexOptions options,
                                   std::optional<Range> range, Error* error, std::size_t* count) {
  checkLength(replacement, "Replacement string");
  auto lease = acquire(regex, options, error);
  if (!lease) return std::nullopt;
  Slot& slot = *lease->slot;
  const Range r = setSubject(slot, subject, range);
  URegularExpression* re = slot.compiled.get();

  std::size_t matches = 0;
  while (findNext(re)) ++matches;
  if (count) *count = matches;
  // Without a match the subject comes back byte for byte, with no UTF-16 round trip, so ill-formed
  // UTF-8 is kept as it was.
  if (matches == 0) return std::string(subject);

  const std::u16string tmpl = toUTF16(replacement);
  // First try a buffer sized for the common case; ICU tells the length it needs when the
  // expanded groups do not fit, and the replacement is made once more.
  std::u16string replaced(r.length + matches * tmpl.size() + 16, u'\0');
  // The first guess for a range of 10 units, 2 matches and a 3-unit template is 10 + 6 + 16 = 32
  // units; a template that repeats groups can need more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = uregex_replaceAll(
        re, reinterpret_cast<const UChar*>(tmpl.data()), static_cast<int32_t>(tmpl.size()),
        reinterpret_cast<UChar*>(replaced.data()), static_cast<int32_t>(replaced.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // On overflow ICU reports the length it needs, so the second attempt uses exactly that; any
      // failure on that attempt throws through checkStatus.
      replaced.assign(static_cast<std::size_t>(needed), u'\0');
      continue;
    }
    // U_STRING_NOT_TERMINATED_WARNING is fine: the length is known.
    checkStatus(status);
    replaced.resize(static_cast<std::size_t>(needed));
    break;
  }
  // ICU saw only the range, so the text before and after it is spliced back around the replaced
  // part.
  std::u16string whole;
  whole.reserve(slot.chars.size() - r.length + replaced.size());
  whole.append(slot.chars, 0, r.location);
  whole.append(replaced);
  whole.append(slot.chars, r.location + r.length);
  return toUTF8(whole.data(), whole.size());
}

bool matched(std::string_view subject, std::string_view regex, RegexOptions options,
             std::optional<Range> range, Error* error) {
  auto lease = acquire(regex, options, error);
  if (!lease) return false;
  setSubject(*lease->slot, subject, range);
  // Stops at the first match in the range; the rest is not scanned.
  return findNext(lease->slot->compiled.get());
}

Range firstRange(std::string_view subject, std::string_view regex, RegexOptions options,
                 std::optional<Range> range, int capture, Error* error) {
  auto lease = acquire(regex, options, error);
  if (!lease) return {kNotFound, 0};
  Slot& slot = *lease->slot;
  // The capture is checked before the subject is set, so an invalid capture throws without
  // converting the subject.
  checkCapture(slot, capture);
  setSubject(slot, subject, range);
  if (!findNext(slot.compiled.get())) return {kNotFound, 0};
  // No match and a group that took no part both give {kNotFound, 0}.
  return groupRange(slot, capture);
}

std::optional<std::string> firstString(std::string_view subject, std::string_view regex,
                                       RegexOptions options, std::optional<Range> range,
                                       int capture, Error* error) {
  auto lease = acquire(regex, options, error);
  if (!lease) return std::nullopt;
  Slot& slot = *lease->slot;
  checkCapture(slot, capture);
  setSubject(slot, subject, range);
  if (!findNext(slot.compiled.get())) return std::nullopt;
  const Range r = groupRange(slot, capture);
  // Unlike substring, this gives nullopt for a group that took no part, so it can be told from an
  // empty match.
  if (r.location == kNotFound) return std::nullopt;
  return substring(slot, r);
}

std::vector<std::string> separated(std::string_view subject, std::string_view regex,
                                   RegexOptions options, std::optional<Range> range, Error* error) {
  auto lease = acquire(regex, options, error);
  if (!lease) return {};
  Slot& slot = *lease->slot;
  const Range r = setSubject(slot, subject, range);
  std::vector<Range> pieces;
  // The pieces are the gaps between matches: "a,b,,c" split on "," gives "a", "b", "" and "c", and
  // a match at the start or end adds an empty first or last piece.
  std::size_t from = r.location;
  while (findNext(slot.compiled.get())) {
    const Range m = groupRange(slot, 0);
    pieces.push_back({from, m.location - from});
    from = m.location + m.length;
  }
  // The tail after the last match, or the whole range when nothing matched, so an empty subject
  // gives one empty string.
  pieces.push_back({from, r.location + r.length - from});
  std::vector<std::string> out;
  out.reserve(pieces.size());
  for (const Range& p : pieces) out.push_back(substring(slot, p));
  return out;
}

std::vector<std::string> matchedComponents(std::string_view subject, std::string_view regex,
                                           RegexOptions options, std::optional<Range> range,
                                           int capture, Error* error) {
  auto lease = acquire(regex, options, error);
  if (!lease) return {};
  Slot& slot = *lease->slot;
  checkCapture(slot, capture);
  setSubject(slot, subject, range);
  // Ranges are collected first and converted afterwards; a group absent from a match gives an
  // empty string in that position.
  std::vector<Range> ranges;
  while (findNext(slot.compiled.get())) ranges.push_back(groupRange(slot, capture));
  std::vector<std::string> out;
  out.reserve(ranges.size());
  for (const Range& m : ranges) out.push_back(substring(slot, m));
  return out;
}

std::vector<std::string> firstCaptureComponents(std::string_view subject, std::string_view regex,
                                                RegexOptions options, std::optional<Range> range,
                                                Error* error) {
  auto lease = acquire(regex, options, error);
  if (!lease) return {};
  Slot& slot = *lease->slot;
  setSubject(slot, subject, range);
  // Uses only the first match; no match gives an empty vector rather than empty strings.
  if (!findNext(slot.compiled.get())) return {};
  return captureComponents(slot);
}

std::vector<std::vector<std::string>> allCaptureComponents(std::string_view subject,
                                                           std::string_view regex,
                                                           RegexOptions options,
                                                           std::optional<Range> range,
                                                           Error* error) {
  auto lease = acquire(regex, options, error);
  if (!lease) return {};
  Slot& slot = *lease->slot;
  setSubject(slot, subject, range);
  // One vector of group strings per match, in order.
  std::vector<std::vector<std::string>> out;
  while (findNext(slot.compiled.get())) out.push_back(captureComponents(slot));
  return out;
}

constexpr RegexOptions kNone = RegexOptions::None;

}  // namespace

namespace detail {
std::size_t regexCacheSlot(std::string_view regex) {
  // Depends only on the text, not on the options, so one expression used with two option sets
  // shares a slot and recompiles each time they alternate.
  return std::hash<std::string_view>{}(regex) % kRegexCacheSlots;
}
std::size_t compiledExpressionCount() {
  std::size_t count = 0;
  for (Slot& slot : slots()) {
    // Locks each slot in turn, so the count waits for running operations and can change as soon as
    // it is returned.
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.compiled) ++count;
  }
  return count;
}
}  // namespace detail

std::size_t utf16Length(std::string_view text) {
  checkLength(text, "String");
  // Ill-formed UTF-8 counts as the replacement characters it becomes, and a four-byte UTF-8
  // sequence counts as 2 units.
  return toUTF16(text).size();
}

bool isRegexValid(std::string_view regex, RegexOptions options, Error* error) {
  // Report mode: a bad expression gives false, with details through error when one is given,
  // rather than throwing; a good one stays compiled in its slot.
  return acquire(regex, options, error, OnCompileError::Report).has_value();
}

long captureCount(std::string_view regex, RegexOptions options, Error* error) {
  auto lease = acquire(regex, options, error, OnCompileError::Report);
  // -1 marks a compile error; 0 is a valid count for an expression without groups.
  if (!lease) return -1;
  return lease->slot->captureCount;
}

bool isMatchedByRegex(std::string_view subject, std::string_view regex) {
  // The short forms pass no options and no Error*, so a compile error throws.
  return matched(subject, regex, kNone, std::nullopt, nullptr);
}
bool isMatchedByRegex(std::string_view subject, std::string_view regex, Range range) {
  return matched(subject, regex, kNone, range, nullptr);
}
bool isMatchedByRegex(std::string_view subject, std::string_view regex, RegexOptions options,
                      Range range, Error* error) {
  return matched(subject, regex, options, range, error);
}

// No match gives the location kNotFound.
Range rangeOfRegex(std::string_view subject, std::string_view regex) {
  return firstRange(subject, regex, kNone, std::nullopt, 0, nullptr);
}
Range rangeOfRegex(std::string_view subject, std::string_view regex, int capture) {
  return firstRange(subject, regex, kNone, std::nullopt, capture, nullptr);
}
Range rangeOfRegex(std::string_view subject, std::string_view regex, Range range) {
  return firstRange(subject, regex, kNone, range, 0, nullptr);
}
Range rangeOfRegex(std::string_view subject, std::string_view regex, RegexOptions options,
                   Range range, int capture, Error* error) {
  return firstRange(subject, regex, options, range, capture, error);
}

std::optional<std::string> stringByMatching(std::string_view subject, std::string_view regex) {
  return firstString(subject, regex, kNone, std::nullopt, 0, nullptr);
}
std::optional<std::string> stringByMatching(std::string_view subject, std::string_view regex,
                                            int capture) {
  return firstString(subject, regex, kNone, std::nullopt, capture, nullptr);
}
std::optional<std::string> stringByMatching(std::string_view subject, std::string_view regex,
                                            Range range) {
  return firstString(subject, regex, kNone, range, 0, nullptr);
}
std::optional<std::string> stringByMatching(std::string_view subject, std::string_view regex,
                                            RegexOptions options, Range range, int capture,
                                            Error* error) {
  return firstString(subject, regex, options, range, capture, error);
}

std::string stringByReplacingOccurrencesOfRegex(std::string_view subject, std::string_view regex,
                                                std::string_view replacement) {
  // A compile error reported through error gives an empty string, the same as replacing everything
  // with nothing; only the Error tells the two apart.
  return replace(subject, regex, replacement, kNone, std::nullopt, nullptr, nullptr)
      .value_or(std::string());
}
std::string stringByReplacingOccurrencesOfRegex(std::string_view subject, std::string_view regex,
                                                std::string_view replacement, Range range) {
  return replace(subject, regex, replacement, kNone, range, nullptr, nullptr)
      .value_or(std::string());
}
std::string stringByReplacingOccurrencesOfRegex(std::string_view subject, std::string_view regex,
                                                std::string_view replacement, RegexOptions options,
                                                Range range, Error* error) {
  return replace(subject, regex, replacement, options, range, error, nullptr)
      .value_or(std::string());
}

namespace {
std::size_t replaceInPlace(std::string& subject, std::string_view regex,
                           std::string_view replacement, RegexOptions options,
                           std::optional<Range> range, Error* error) {
  std::size_t count = 0;
  auto result = replace(subject, regex, replacement, options, range, error, &count);
  // A compile error leaves subject unchanged and counts 0.
  if (!result) return 0;
  // replace read subject through a view and is finished with it before this move; with no match,
  // subject is not reassigned.
  if (count > 0) subject = std::move(*result);
  return count;
}
}  // namespace

std::size_t replaceOccurrencesOfRegex(std::string& subject, std::string_view regex,
                                      std::string_view replacement) {
  // Returns the number of replacements; subject changes only when that number is above 0.
  return replaceInPlace(subject, regex, replacement, kNone, std::nullopt, nullptr);
}
std::size_t replaceOccurrencesOfRegex(std::string& subject, std::string_view regex,
                                      std::string_view replacement, Range range) {
  return replaceInPlace(subject, regex, replacement, kNone, range, nullptr);
}
std::size_t replaceOccurrencesOfRegex(std::string& subject, std::string_view regex,
                                      std::string_view replacement, RegexOptions options,
                                      Range range, Error* error) {
  return replaceInPlace(subject, regex, replacement, options, range, error);
}

std::vector<std::string> componentsSeparatedByRegex(std::string_view subject,
                                                    std::string_view regex) {
  return separated(subject, regex, kNone, std::nullopt, nullptr);
}
std::vector<std::string> componentsSeparatedByRegex(std::string_view subject,
                                                    std::string_view regex, Range range) {
  return separated(subject, regex, kNone, range, nullptr);
}
std::vector<std::string> componentsSeparatedByRegex(std::string_view subject,
                                                    std::string_view regex, RegexOptions options,
                                                    Range range, Error* error) {
  return separated(subject, regex, options, range, error);
}

std::vector<std::string> componentsMatchedByRegex(std::string_view subject,
                                                  std::string_view regex) {
  // With capture 0, each element is the whole text of one match.
  return matchedComponents(subject, regex, kNone, std::nullopt, 0, nullptr);
}
std::vector<std::string> componentsMatchedByRegex(std::string_view subject, std::string_view regex,
                                                  int capture) {
  return matchedComponents(subject, regex, kNone, std::nullopt, capture, nullptr);
}
std::vector<std::string> componentsMatchedByRegex(std::string_view subject, std::string_view regex,
                                                  Range range) {
  return matchedComponents(subject, regex, kNone, range, 0, nullptr);
}
std::vector<std::string> componentsMatchedByRegex(std::string_view subject, std::string_view regex,
                                                  RegexOptions options, Range range, int capture,
                                                  Error* error) {
  return matchedComponents(subject, regex, options, range, capture, error);
}

std::vector<std::string> captureComponentsMatchedByRegex(std::string_view subject,
                                                         std::string_view regex) {
  return firstCaptureComponents(subject, regex, kNone, std::nullopt, nullptr);
}
std::vector<std::string> captureComponentsMatchedByRegex(std::string_view subject,
                                                         std::string_view regex, Range range) {
  return firstCaptureComponents(subject, regex, kNone, range, nullptr);
}
std::vector<std::string> captureComponentsMatchedByRegex(std::string_view subject,
                                                         std::string_view regex,
                                                         RegexOptions options, Range range,
                                                         Error* error) {
  return firstCaptureComponents(subject, regex, options, range, error);
}

std::vector<std::vector<std::string>> arrayOfCaptureComponentsMatchedByRegex(
    std::string_view subject, std::string_view regex) {
  return allCaptureComponents(subject, regex, kNone, std::nullopt, nullptr);
}
std::vector<std::vector<std::string>> arrayOfCaptureComponentsMatchedByRegex(
    std::string_view subject, std::string_view regex, Range range) {
  return allCaptureComponents(subject, regex, kNone, range, nullptr);
}
std::vector<std::vector<std::string>> arrayOfCaptureComponentsMatchedByRegex(
    std::string_view subject, std::string_view regex, RegexOptions options, Range range,
    Error* error) {
  return allCaptureComponents(subject, regex, options, range, error);
}

void clearStringCache() {
  // Unlike tryClearStringCache, this waits for each slot's lock, so it can block behind a long
  // match.
  for (Slot& slot : slots()) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.clear();
  }
}

void flushCachedRegexData(std::string_view subject) {
  for (Slot& slot : slots()) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Compares the full text, so only slots holding exactly this subject drop it; compiled
    // expressions stay.
    if (slot.hasSubject && slot.subject == subject) slot.forgetSubject();
  }
}

}  // namespace core
