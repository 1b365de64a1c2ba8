#include "platform/base/log.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/base/string_utils.h"

namespace platform {

namespace {

using Sink = std::function<void(std::string_view)>;

// The sink and its lock are never destroyed: threads that the process joins at exit (a
// background load of the web engine, archive writes) may still log while static objects
// are being destroyed, after these would have gone.
std::mutex& sinkMutex() {
  static std::mutex* const m = new std::mutex;
  return *m;
}

Sink& currentSink() {
  static Sink* const sink = new Sink;  // empty: stderr
  return *sink;
}

}  // namespace

namespace {

bool hasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace

void log(std::string_view line) {
  // Lines carry text from outside (pages, feeds, servers): a line break in it must not
  // start a line of its own, nor an escape sequence drive the terminal. A line's own
  // closing line break is not part of it.
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::string cut;
  if (line.size() > kLogLineMaxBytes) {
    cut = logExcerpt(line, kLogLineMaxBytes);
    line = cut;
  }
  std::string escaped;
  if (hasControlCharacter(line)) {
    escaped = escapingControlCharacters(line);
    line = escaped;
  }
  std::lock_guard lock(sinkMutex());
  if (auto& sink = currentSink()) {
    sink(line);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

std::string logExcerpt(std::string_view text, std::size_t limit) {
  return logExcerpt(text, limit, text.size());
}

std::string logExcerpt(std::string_view start, std::size_t limit, std::size_t size) {
  if (size <= limit && start.size() == size) return std::string(start);
  std::string out(utf8Prefix(start, limit));
  out += "... (" + std::to_string(size) + " bytes)";
  return out;
}

std::string addressText(const void* object) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", object);
  return address;
}

void debugLog(const void* object, std::string_view file, int line, std::string_view message) {
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  const std::string address = addressText(object);
  std::string text;
  text.reserve(file.size() + message.size() + 32);
  text += '<';
  text += address;
  text += ' ';
  text += file;
  text += ":(";
  text += std::to_string(line);
  text += ")> ";
  text += message;
  log(text);
}

struct ScopedLogCapture::State {
  std::vector<std::string> lines;
  Sink previous;
};

ScopedLogCapture::ScopedLogCapture() : state_(new State) {
  std::lock_guard lock(sinkMutex());
  state_->previous = std::move(currentSink());
  State* state = state_;
  // Called under sinkMutex, so the vector needs no lock of its own.
  currentSink() = [state](std::string_view line) { state->lines.emplace_back(line); };
}

ScopedLogCapture::~ScopedLogCapture() {
  {
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(state_->previous);
  }
  delete state_;
}

std::vector<std::string> ScopedLogCapture::lines() const {
  std::lock_guard lock(sinkMutex());
  return state_->lines;
}

bool ScopedLogCapture::contains(std::string_view text) const {
  std::lock_guard lock(sinkMutex());
  for (const auto& l : state_->lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace platform
