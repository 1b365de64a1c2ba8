// core::NetworkCheck: yes/no answers to "is the Internet (or a Wi-Fi link) there?", asked
// before feed refreshes, media playback, the custom ad and web-app network queries.
//
// Both answers come from the shared Reachability instance and never wait. When the
// Internet is not there, the first "no" of the process also tells the user with an alert;
// later "no" answers show nothing.
//
// Thread safety: main thread only (the alert is a view).
#pragma once

#include <string_view>

namespace core {

class NetworkCheck {
 public:
  static constexpr std::string_view kNoInternetAlertTitle = "http error";
  static constexpr std::string_view kNoInternetAlertMessage =
      "Unable to download new content because your iphone does not have connectivity to the "
      "Internet.\n\nPlease retry when you establish connectivity.";

  NetworkCheck() = delete;

  // True when a local Wi-Fi (ad-hoc) link is reachable.
  static bool hasWiFi();
  // True when the Internet is reachable; on the process's first false answer an alert
  // tells the user.
  static bool hasInternet();

  // Test hook: lets the next false answer of hasInternet() show the alert again.
  static void resetAlertForTesting();
};

}  // namespace core
