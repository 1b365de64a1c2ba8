// Feeds arbitrary bytes to the HTTP read stream as a server's whole response: a loopback
// listener in this process accepts the stream's connection on the same run loop, writes
// the bytes, and closes; the stream must end with an end or an error, never crash.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/net/http_read_stream.h"
#include "platform/base/run_loop.h"

namespace {

int listener(std::uint16_t* port) {
  static int fd = -1;
  static std::uint16_t boundPort = 0;
  if (fd < 0) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
      abort();
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
  }
  *port = boundPort;
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::HttpReadStream;
  if (size > 65536) return 0;
  std::uint16_t port = 0;
  int listenFd = listener(&port);
  platform::RunLoop& loop = platform::RunLoop::current();
  // The first byte picks the method, so HEAD framing gets fuzzed too.
  std::string method = (size > 0 && (data[0] & 1)) ? "HEAD" : "GET";
  auto stream = HttpReadStream::create(
      platform::HttpRequestMessage(method, "http://127.0.0.1:" + std::to_string(port) + "/"));
  bool done = false;
  stream->setClient([&](HttpReadStream::Event e) {
    if (e == HttpReadStream::Event::HasBytesAvailable) {
      std::uint8_t buf[1024];
      while (stream->read(buf, sizeof buf) > 0) {
      }
    }
    if (e == HttpReadStream::Event::EndEncountered || e == HttpReadStream::Event::ErrorOccurred)
      done = true;
  });
  stream->scheduleInRunLoop(loop);
  if (!stream->open()) return 0;
  int peer = -1;
  platform::FdWatch acceptWatch =
      loop.watchFd(listenFd, platform::FdEvents::Readable, [&](platform::FdEvents) {
        peer = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return;
        int big = 1 << 20;
        ::setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        std::size_t off = 0;
        while (off < size) {
          ssize_t n = ::send(peer, data + off, size - off, MSG_NOSIGNAL);
          if (n <= 0) break;
          off += std::size_t(n);
        }
        ::shutdown(peer, SHUT_WR);
      });
  (void)loop.runUntil([&] { return done; }, std::chrono::seconds(5));
  acceptWatch.reset();
  stream.reset();
  if (peer >= 0) ::close(peer);
  return 0;
}
