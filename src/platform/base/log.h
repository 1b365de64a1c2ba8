// The one logging sink of the app.
//
// Every log line of the app (the debug line "<%p %@:(%d)> %@", the prefixed lines of the
// ad and analytics clients) goes through platform::log. By default lines go to stderr;
// tests install a capture with ScopedLogCapture. Secrets never reach this sink: callers
// mask them before logging.
//
// Thread safety: log() may be called from any thread, also while the process exits and
// destroys its static objects; lines are never interleaved.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Writes one line to the current sink. Control characters in it (line breaks among them)
// are escaped (see escapingControlCharacters), so that text from outside cannot forge
// lines; a closing line break is dropped, as the sink ends every line. A line longer than
// kLogLineMaxBytes is cut as logExcerpt cuts it: callers cut the outside text they log to
// kLogExcerptBytes, and this bound holds where one was missed.
void log(std::string_view line);

// How much of a text from outside (a page's command, a server's address) one log line
// shows, in bytes.
inline constexpr std::size_t kLogExcerptBytes = 200;
// The longest line the sink takes, in bytes.
inline constexpr std::size_t kLogLineMaxBytes = 16 * 1024;

// `text` as a log line carries a text chosen outside the app: whole while it is short, else
// its start (cut where a character ends) and its size, "abc... (20971520 bytes)". A page
// that sends megabytes makes a line a person can read, and the log does not grow by
// megabytes on each call.
[[nodiscard]] std::string logExcerpt(std::string_view text, std::size_t limit = kLogExcerptBytes);
// The same for a text of `size` bytes of which `start` is the beginning.
[[nodiscard]] std::string logExcerpt(std::string_view start, std::size_t limit, std::size_t size);

// The app's debug line: "<0x1234 file.cpp:(42)> message". `file` may be a full path;
// only its last component is shown.
void debugLog(const void* object, std::string_view file, int line, std::string_view message);

// An object's address as the debug line and descriptions show it ("0x1234").
std::string addressText(const void* object);

#define TESSIVANE_DLOG(message) ::platform::debugLog(this, __FILE__, __LINE__, (message))

// Replaces the sink for its lifetime and records every line; restores the previous sink
// when destroyed. Not nestable across threads: create it on the test's thread.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<std::string> lines() const;
  // True when some captured line contains `text`.
  bool contains(std::string_view text) const;

 private:
  struct State;
  State* state_;
};

}  // namespace platform
