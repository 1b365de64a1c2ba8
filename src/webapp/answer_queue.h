// webapp::AnswerQueue: hands the scripts that a web app's commands write into its page
// over in the order they were written, without holding the app's loop however long one is.
//
// A short script (up to kWholeBytes written whole, one piece made piece by piece), written
// while nothing waits before it, runs in the page at once, as a plain evaluation does. A long one
// (an address book of megabytes) is handed over in steps, one per turn of the run loop and each
// bounded in time: its text, made piece by piece when the writer gives it so, goes to the page in
// parts that the page keeps, and a last short script runs the joined parts as one script (an
// indirect eval: a global script). Whatever is written meanwhile waits its turn. A page whose
// content security policy forbids eval gets the whole script at once instead (the parts' first step
// asks). Before each step the queue asks whether the page shown may still have it (the web app's
// own page): once it may not, what waits is dropped, with a log line.
//
// Ownership: the queue lives with the host, beside the web view it writes into, which
// outlives it; steps on the run loop hold a weak handle to it.
// Thread safety: main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/run_loop.h"

namespace platform {
class WebView;
}

namespace webapp {

class AnswerQueue {
 public:
  // A script made piece by piece: each call appends the next piece (about `budget` bytes,
  // or more for a piece that cannot be split) to `out` and returns false once the script
  // is whole. Called on the main thread, in steps, between which the app's loop runs.
  using Pieces = std::function<bool(std::string& out, std::size_t budget)>;

  // A script written whole up to this long runs at once when nothing waits before it: the
  // engine takes it over in a few milliseconds. A longer one is handed over in steps.
  static constexpr std::size_t kWholeBytes = 1024 * 1024;
  // The size of a part, and of a piece asked of a script made piece by piece.
  static constexpr std::size_t kPartBytes = 128 * 1024;
  // The time one turn of the run loop gives to handing scripts over: a part more may
  // follow once it has passed.
  static constexpr std::chrono::milliseconds kStepTime{20};

  // `mayDeliver` tells whether the page shown may get what the commands wrote.
  AnswerQueue(platform::WebView& webView, std::function<bool()> mayDeliver);
  AnswerQueue(const AnswerQueue&) = delete;
  AnswerQueue& operator=(const AnswerQueue&) = delete;

  // Runs `script` in the page after what was written before it.
  void write(std::string script);
  // The same for a script made piece by piece; `made` (optional) hears the whole script's
  // first kShownBytes bytes and its size once it is made, for a log line.
  static constexpr std::size_t kShownBytes = 512;
  void write(Pieces pieces, std::function<void(const std::string& start, std::size_t size)> made);

  // Whether scripts wait to be handed over.
  bool busy() const { return !waiting_.empty(); }

 private:
  struct Entry {
    Pieces pieces;  // null: `text` is the whole script
    std::function<void(const std::string&, std::size_t)> made;
    // Of a script made piece by piece: what is made and not yet sent, and, until the page
    // is known to allow eval, the parts sent (for the whole script at once).
    std::string text;
    std::deque<std::string> sentParts;
    bool madeWhole = false;
    std::string shown;     // the script's first kShownBytes
    std::size_t size = 0;  // bytes made so far
  };
  // What the page's content security policy allows the parts' last step.
  enum class Eval { Unknown, Allowed, Refused };

  void schedule();
  void step();
  // Has the entry make its next piece.
  static void makeMore(Entry& entry);
  // Hands over as much of the front entry as the turn allows; true when it is done.
  bool advance(Entry& entry, std::chrono::steady_clock::time_point until);
  void sendPart(std::string_view part);
  void finish(Entry& entry);
  void dropAll();

  platform::WebView& webView_;
  std::function<bool()> mayDeliver_;
  std::deque<Entry> waiting_;
  // The front entry's hand-over: its parts so far, whether the page allows eval.
  std::size_t parts_ = 0;
  std::size_t sent_ = 0;  // bytes of the entry's text handed over as parts
  std::uint64_t answerID_ = 0;
  std::shared_ptr<Eval> eval_;
  bool awaitingEval_ = false;  // all of the front entry is sent; the page's word is not in
  bool stepPosted_ = false;
  platform::WeakFactory weak_;  // last: its handles expire before the fields above go
};

}  // namespace webapp
