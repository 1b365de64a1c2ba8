#include "platform/net/host_lookup.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "platform/base/settings.h"

namespace platform {

namespace {

// c-ares wants its library set up once before the first channel; it is never torn down,
// as look-ups may be dropped up to the very end of the process.
void initResolverLibrary() {
  static const int status = ares_library_init(ARES_LIB_INIT_ALL);
  (void)status;  // a failure shows as the channel's own, with its reason
}

// The resolver's outcome in getaddrinfo's terms, which the streams' errors already use.
int eaiStatusFor(int aresStatus) {
  switch (aresStatus) {
    case ARES_SUCCESS:
      return 0;
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ENONAME:
    case ARES_EBADNAME:
      return EAI_NONAME;
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
      return EAI_AGAIN;
    case ARES_ENOMEM:
      return EAI_MEMORY;
    case ARES_EBADFAMILY:
      return EAI_FAMILY;
    default:
      return EAI_FAIL;
  }
}

HostLookupResult failedLookup(int eaiStatus, std::string description) {
  HostLookupResult result;
  result.status = eaiStatus;
  result.description = std::move(description);
  return result;
}

struct AddrInfoFree {
  void operator()(ares_addrinfo* list) const { ares_freeaddrinfo(list); }
};

bool fillAddress(SocketAddress& address, const sockaddr* from, std::size_t length,
                 std::uint16_t port) {
  if (from == nullptr || length > sizeof address.storage) return false;
  if (from->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    std::memcpy(&address.storage, from, length);
    reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
  } else if (from->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    std::memcpy(&address.storage, from, length);
    reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
  } else {
    return false;
  }
  address.length = socklen_t(length);
  return true;
}

}  // namespace

std::vector<SocketAddress> numericHostAddresses(const std::string& host, std::uint16_t port) {
  SocketAddress address;
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    (void)fillAddress(address, reinterpret_cast<const sockaddr*>(&v4), sizeof v4, port);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    (void)fillAddress(address, reinterpret_cast<const sockaddr*>(&v6), sizeof v6, port);
  } else {
    return {};
  }
  return {address};
}

// One look-up with a resolver channel of its own: its sockets are watched and its
// time-outs timed on the caller's loop, so dropping it is closing a few sockets.
struct HostLookup::Impl {
  Impl(RunLoop& l, std::string_view m, std::uint16_t p, Completion d)
      : loop(l), mode(m), port(p), done(std::move(d)) {}
  ~Impl() { closeChannel(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  RunLoop& loop;
  std::string mode;
  std::uint16_t port;
  Completion done;
  // The channel's sockets and their watches; declared before the channel, whose teardown
  // removes them.
  std::map<ares_socket_t, FdWatch> watches;
  std::unique_ptr<Timer> timeout;
  ares_channel channel = nullptr;
  std::optional<HostLookupResult> result;
  bool resultPosted = false;
  WeakFactory weak;  // last: its handles expire before the members above die

  // Drops the queries still running: their sockets close and their callbacks hear of the
  // end (and ignore it). Nothing is waited for.
  void closeChannel() {
    if (ares_channel c = std::exchange(channel, nullptr)) ares_destroy(c);
    timeout.reset();
    watches.clear();
  }

  static void onSocketState(void* data, ares_socket_t fd, int readable, int writable) {
    Impl& d = *static_cast<Impl*>(data);
    if (!readable && !writable) {
      d.watches.erase(fd);  // before c-ares closes it
      return;
    }
    FdEvents want = (readable ? FdEvents::Readable : FdEvents::None) |
                    (writable ? FdEvents::Writable : FdEvents::None);
    auto it = d.watches.find(fd);
    if (it != d.watches.end() && it->second.isActive()) {
      it->second.setEvents(want);
      return;
    }
    // The watch is the look-up's own and dies with it: the callback's reference holds.
    d.watches[fd] = d.loop.watchFd(
        fd, want, [&d, fd](FdEvents ready) { d.onReady(fd, ready); }, d.mode);
  }

  static void onResult(void* data, int status, int /*timeouts*/, ares_addrinfo* found) {
    std::unique_ptr<ares_addrinfo, AddrInfoFree> list(found);
    Impl& d = *static_cast<Impl*>(data);
    if (!d.channel) return;  // the look-up is being dropped
    HostLookupResult r;
    r.status = eaiStatusFor(status);
    for (ares_addrinfo_node* node = list ? list->nodes : nullptr; r.status == 0 && node;
         node = node->ai_next) {
      SocketAddress address;
      if (fillAddress(address, node->ai_addr, node->ai_addrlen, d.port))
        r.addresses.push_back(address);
    }
    if (r.status == 0 && r.addresses.empty()) r.status = EAI_NONAME;
    if (r.status != 0) r.description = gai_strerror(r.status);
    d.result = std::move(r);
  }

  void onReady(ares_socket_t fd, FdEvents ready) {
    // An error on a socket (a refusal from a closed port) is for c-ares to read.
    bool readable = any(ready & (FdEvents::Readable | FdEvents::Error));
    bool writable = any(ready & FdEvents::Writable);
    ares_process_fd(channel, readable ? fd : ARES_SOCKET_BAD, writable ? fd : ARES_SOCKET_BAD);
    afterProcessing();
  }

  void onTimeout() {
    ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    afterProcessing();
  }

  // After c-ares has run: hand over a result, or wake for the next query time-out.
  void afterProcessing() {
    if (!channel) return;
    if (result) return postResult();
    timeval wait{};
    if (ares_timeout(channel, nullptr, &wait) == nullptr) {
      timeout.reset();
      return;
    }
    Duration delay = std::chrono::seconds(wait.tv_sec) + std::chrono::microseconds(wait.tv_usec);
    timeout = Timer::scheduled(loop, mode, delay, Timer::Repeats::No, [this] { onTimeout(); });
  }

  void finishWith(HostLookupResult r) {
    result = std::move(r);
    postResult();
  }

  // From a turn of its own: the completion may drop the look-up, which c-ares must not
  // see from inside one of its calls.
  void postResult() {
    timeout.reset();
    if (std::exchange(resultPosted, true)) return;
    loop.post(
        weak.handle(),
        [this] {
          closeChannel();
          Completion completion = std::exchange(done, nullptr);
          HostLookupResult r = std::move(*result);
          if (completion) completion(std::move(r));  // may destroy this: nothing follows
        },
        mode);
  }
};

HostLookup::HostLookup(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HostLookup::~HostLookup() = default;

std::unique_ptr<HostLookup> HostLookup::start(const std::string& host, std::uint16_t port,
                                              RunLoop& loop, std::string_view mode,
                                              Completion done) {
  initResolverLibrary();
  auto impl = std::make_unique<Impl>(loop, mode, port, std::move(done));
  Impl& d = *impl;
  std::unique_ptr<HostLookup> lookup(new HostLookup(std::move(impl)));
  ares_options options{};
  options.sock_state_cb = &Impl::onSocketState;
  options.sock_state_cb_data = &d;
  ares_channel channel = nullptr;
  int status = ares_init_options(&channel, &options, ARES_OPT_SOCK_STATE_CB);
  if (status != ARES_SUCCESS) {
    d.finishWith(failedLookup(EAI_FAIL, std::string("The resolver cannot start: ") +
                                            ares_strerror(status)));
    return lookup;
  }
  d.channel = channel;
  std::string servers = Settings::shared().get(kNameServersSetting);
  if (!servers.empty() && ares_set_servers_ports_csv(channel, servers.c_str()) != ARES_SUCCESS) {
    d.closeChannel();
    d.finishWith(failedLookup(EAI_FAIL, "The name servers \"" + servers + "\" of the setting " +
                                            std::string(kNameServersSetting.key) +
                                            " are not usable"));
    return lookup;
  }
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is set on each address: no service name to look up.
  ares_getaddrinfo(channel, host.c_str(), nullptr, &hints, &Impl::onResult, &d);
  d.afterProcessing();
  return lookup;
}

}  // namespace platform
