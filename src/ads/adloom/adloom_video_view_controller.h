// AdLoomVideoViewController: the landing page that plays an ad's movie. For now only its
// class-wide facts, which ad requests carry: where the sound goes and which movie player
// interface the system offers.
//
// Thread safety: the static functions may be called from any thread.
#pragma once

namespace ads::adloom {

class AdLoomVideoViewController {
 public:
  AdLoomVideoViewController() = delete;

  // The current audio route as an ad request reports it: 0 for the speaker (and when the
  // route cannot be read or there is none), 1 for headphones or a headset, 2 for a route
  // without a name, 4 for any other route.
  [[nodiscard]] static int audioRoute();
  // Whether the newer movie player interface is there: true, unless the app was built
  // against an SDK older than 3.2 (its Info.plist "DTSDKName", read from its first digit
  // on). A missing name, or one without digits, leaves it true.
  [[nodiscard]] static bool hasNewMovieAPI();
};

}  // namespace ads::adloom
