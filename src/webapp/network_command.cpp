/*
 * Implements the Network command, which reports the shared reachability state to the page as a
 * JavaScript call. isReachable checks the callback name and turns on the shared object's change
 * notifications. It subscribes this command to them once and sets the target as either address or
 * host name, then reports. report keeps the text it sent in reported_. reachabilityChanged formats
 * the state again and reports only when it differs from that text. Bonjour and Map dispatch to
 * methods with empty bodies.
 */
#include "webapp/network_command.h"

#include "core/reachability.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "webapp/option_readers.h"

namespace webapp {

bool Network::perform(std::string_view selector, const CommandArguments& arguments,
                      const CommandOptions& options) {
  static constexpr Method<Network> kMethods[] = {{"isReachable:withDict:", &Network::isReachable}};
  return performFrom(*this, kMethods, selector, arguments, options);
}

void Network::isReachable(const CommandArguments& arguments, const CommandOptions& options) {
  if (arguments.empty()) {
    platform::log("Network.startReachability: Missing 1st argument (hostName).");
    return;
  }
  // The optional second argument names the callback, and the default function is used without it.
  const std::string_view function =
      arguments.size() > 1 ? std::string_view(arguments[1]) : kDefaultCallback;
  // The name is pasted into the written script as is, so only something isFunctionName accepts may
  // be called.
  if (!isFunctionName(function)) {
    platform::log("Network.isReachable: refused a callback that is not a function name");
    return;
  }
  // A target is either a name or an address: the one not given must not answer for it.
  core::Reachability& reachability = core::Reachability::sharedReachability();
  // The page expects to hear of later changes: the targets asked about from now on are
  // watched, and their changes reported.
  reachability.setNetworkStatusNotificationsEnabled(true);
  // Only one observer is added per command, however often the page asks, so a change is never
  // reported twice by the same command.
  if (!changes_.active()) {
    changes_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(core::kNetworkReachabilityChangedNotification), nullptr,
        [this](const platform::Notification&) { reachabilityChanged(); });
  }
  // With isIpAddress set to "true", the argument is the address and the host name is cleared.
  // Otherwise the argument is the host name and the address is cleared.
  if (existsValue(options, "true", "isIpAddress")) {
    reachability.setAddress(arguments[0]);
    reachability.setHostName({});
  } else {
    reachability.setHostName(arguments[0]);
    reachability.setAddress({});
  }
  // The first answer also sets reported_, which is the baseline for later changes.
  report(function);
}

void Network::reachabilityChanged() {
  // Each watched target (the host, the default route, the ad-hoc network) tells of one
  // change: the page hears it once.
  if (state() == reported_) return;
  report(kDefaultCallback);
}

// Builds a JavaScript object literal. The three statuses are the reachability object's integers,
// and the host name and address pass through javascriptStringLiteral so their text stays inside
// string quotes.
std::string Network::state() {
  core::Reachability& reachability = core::Reachability::sharedReachability();
  const int remote = reachability.remoteHostStatus();
  const int internet = reachability.internetConnectionStatus();
  const int wifi = reachability.localWiFiConnectionStatus();
  return "{ hostName: " + platform::javascriptStringLiteral(reachability.hostName()) +
         ", ipAddress: " + platform::javascriptStringLiteral(reachability.address()) +
         ", remoteHostStatus: " + std::to_string(remote) +
         ", internetConnectionStatus: " + std::to_string(internet) +
         ", localWiFiConnectionStatus: " + std::to_string(wifi) + "  }";
}

void Network::report(std::string_view function) {
  // reported_ is stored before the call is written, so reachabilityChanged compares against
  // exactly what the page got.
  reported_ = state();
  writeJavascript(std::string(function) + "(" + reported_ + ");");
}

bool Bonjour::perform(std::string_view selector, const CommandArguments& arguments,
                      const CommandOptions& options) {
  // Both selectors resolve to empty methods: the page's call is accepted and nothing happens.
  static constexpr Method<Bonjour> kMethods[] = {{"start:withDict:", &Bonjour::start},
                                                 {"stop:withDict:", &Bonjour::stop}};
  return performFrom(*this, kMethods, selector, arguments, options);
}

bool Map::perform(std::string_view selector, const CommandArguments& arguments,
                  const CommandOptions& options) {
  // open has an empty body.
  static constexpr Method<Map> kMethods[] = {{"open:withDict:", &Map::open}};
  return performFrom(*this, kMethods, selector, arguments, options);
}

}  // namespace webapp
