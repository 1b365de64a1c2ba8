// Host name look-ups that never hold the thread that starts or drops them.
//
// A HostLookup asks for the addresses of a host name on a run loop: the hosts file first,
// then the name servers, through c-ares, an asynchronous resolver whose queries are
// sockets and timers on that loop, in the caller's mode. Destroying the look-up abandons
// its queries at once, however long a name server takes to answer or whether it answers at
// all: a load cancelled or timed out while its name is being looked up, and the app's
// exit, never wait for a slow or dead name server.
//
// The name servers are the machine's (resolv.conf), unless the setting "name_servers"
// names others (comma-separated HOST[:PORT], an IPv6 address in brackets).
//
// Results use getaddrinfo's terms: status 0 or an EAI_* code (EAI_NONAME for a name that
// does not exist, EAI_AGAIN when no name server answered), and the addresses (TCP, the
// port filled in) in the order to try them.
//
// Ownership: the caller owns the look-up (unique_ptr); the completion is called at most
// once, and never after the look-up is gone.
//
// Thread safety: a look-up is started, used and destroyed on the thread of the loop it
// runs on.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/net/net_settings.h"

namespace platform {

// One socket address (IPv4 or IPv6), as connect() takes it.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
};

struct HostLookupResult {
  int status = 0;  // 0, or an EAI_* code
  std::string description;  // why it failed, for an error message; empty on success
  std::vector<SocketAddress> addresses;
};

// The address `host` names when it is an IPv4 or IPv6 address written out ("127.0.0.1",
// "::1"), with `port`; empty for a name, which takes a look-up.
[[nodiscard]] std::vector<SocketAddress> numericHostAddresses(const std::string& host,
                                                              std::uint16_t port);

class HostLookup {
 public:
  using Completion = std::function<void(HostLookupResult)>;

  // Looks `host` up on `loop` in `mode`; `done` runs there with the result, from a turn of
  // its own (never inside this call), unless the look-up is destroyed first. `done` may
  // destroy the look-up.
  // REQUIRES: called on `loop`'s thread.
  [[nodiscard]] static std::unique_ptr<HostLookup> start(const std::string& host,
                                                         std::uint16_t port, RunLoop& loop,
                                                         std::string_view mode, Completion done);
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  struct Impl;

 private:
  explicit HostLookup(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
