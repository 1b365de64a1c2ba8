// TallyAPI: the entry point of the Tally analytics client that the launch calls.
//
// Only the session start exists so far: it records the application key for the session
// and remembers that a session was started. Sessions, events, uploads and ads arrive with
// the Tally client itself; until then nothing is recorded or sent.
//
// Thread safety: call on the main thread.
#pragma once

#include <string>
#include <string_view>

namespace ads::tally {

class TallyAPI {
 public:
  // Starts the app's analytics session under `applicationKey`. Never fails for the caller:
  // the client handles its own failures.
  static void startSession(std::string_view applicationKey);

  // The key of the running session; empty before startSession.
  static std::string sessionApplicationKey();
  static bool sessionStarted();
  static void resetForTesting();
};

}  // namespace ads::tally
