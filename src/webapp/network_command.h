// webapp::Network: whether a host (or the Internet, or a local Wi-Fi link) can be reached,
// for the page.
//
//   gap://Network.isReachable/<host name or address>[/<function>]?isIpAddress=true
//
// The target goes to the shared reachability object (as its address with
// isIpAddress=true, else as its host name; the other of the two is cleared), and its
// state is answered once with
//   <function>({ hostName: '...', ipAddress: '...', remoteHostStatus: n,
//                internetConnectionStatus: n, localWiFiConnectionStatus: n  });
// (function default navigator.network.updateReachability). An address that is not
// dotted IPv4 is simply not reachable. A page that has asked hears of every later change
// of that state the same way, through the default function: the command turns the shared
// object's change notifications on and reports when the state it reported last changes.
// Bonjour and Map are commands without effect.
//
// Thread safety: main thread only.
#pragma once

#include <string>

#include "platform/base/notification_center.h"
#include "webapp/web_app_command.h"

namespace webapp {

class Network : public WebAppCommand {
 public:
  static constexpr std::string_view kDefaultCallback = "navigator.network.updateReachability";

  using WebAppCommand::WebAppCommand;

  bool perform(std::string_view selector, const CommandArguments& arguments,
               const CommandOptions& options) override;

  void isReachable(const CommandArguments& arguments, const CommandOptions& options);
  // Reports the shared reachability object's state to the default function, unless it is
  // the state reported last.
  void reachabilityChanged();

 private:
  void report(std::string_view function);
  // The state as the page hears it: the report's argument.
  static std::string state();

  platform::NotificationCenter::Observation changes_;  // active once a page has asked
  std::string reported_;                               // the state reported last
};

// Placeholders: pages may call them; nothing happens.
class Bonjour : public WebAppCommand {
 public:
  using WebAppCommand::WebAppCommand;
  bool perform(std::string_view selector, const CommandArguments& arguments,
               const CommandOptions& options) override;
  void start(const CommandArguments&, const CommandOptions&) {}
  void stop(const CommandArguments&, const CommandOptions&) {}

 private:
  std::string identifier_;  // unused
};

class Map : public WebAppCommand {
 public:
  using WebAppCommand::WebAppCommand;
  bool perform(std::string_view selector, const CommandArguments& arguments,
               const CommandOptions& options) override;
  void open(const CommandArguments&, const CommandOptions&) {}
};

}  // namespace webapp
