/*
 * Runs a real danted as a child process through PeerProcess and hands it back only once it
 * proxies. The configure step writes a config into the peer's folder and returns danted's command
 * line: listen on the port PeerProcess picked, no authentication, CONNECT only from loopback to
 * loopback, log to a file in that folder. The probe opens a SOCKS5 tunnel through it to a listener
 * of its own and checks that one byte comes out the far end. log() reads the file the config
 * names.
 */
#include "support/dante_proxy.h"

#include "support/temp_dir.h"

namespace testsupport {
namespace {

// A SOCKS5 tunnel through the proxy to an origin of our own, and one byte through it.
bool probeSocks5(int port, PeerDeadline deadline, std::string* whyNot) {
  LoopbackListener origin;
  PeerSocket client = connectToLoopback(port, deadline);
  // atLeast(n) builds the stop condition for receiveUntil: stop once n bytes have arrived, for
  // example 2 for the method reply and 10 for the CONNECT reply.
  auto atLeast = [](std::size_t n) { return [n](const std::string& s) { return s.size() >= n; }; };
  // Version 5, one method: no authentication.
  if (!client.valid() || !sendAll(client, std::string("\x05\x01\x00", 3), deadline) ||
      receiveUntil(client, atLeast(2), deadline) != std::string("\x05\x00", 2)) {
    *whyNot = "no SOCKS5 greeting";
    return false;
  }
  // CONNECT to 127.0.0.1:origin.
  std::string connect("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
  // The port goes in network byte order, high byte first: port 40000 (0x9c40) is sent as 0x9c,
  // then 0x40.
  connect += char(origin.port() >> 8);
  connect += char(origin.port() & 0xff);
  if (!sendAll(client, connect, deadline)) {
    *whyNot = "the SOCKS5 request was not taken";
    return false;
  }
  // A tunnel counts only when the origin accepted the proxy's connection and the reply's second
  // byte, the SOCKS5 status, is zero; ten bytes is the length of a reply with an IPv4 bound
  // address.
  PeerSocket tunnelled = origin.accept(deadline);
  std::string reply = receiveUntil(client, atLeast(10), deadline);
  if (!tunnelled.valid() || reply.size() < 10 || reply[1] != 0) {
    *whyNot = "no SOCKS5 tunnel to the origin";
    return false;
  }
  if (!sendAll(client, "?", deadline) || receiveUntil(tunnelled, atLeast(1), deadline) != "?") {
    *whyNot = "the SOCKS5 tunnel carried nothing";
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<DanteProxy> DanteProxy::start(std::string* whyNot) {
  std::unique_ptr<DanteProxy> proxy(new DanteProxy());
  PeerProcess::Launch launch;
  launch.program = "danted";
  launch.package = "dante-server";
  launch.user = "nobody";  // whom danted would switch to itself when run as root
  launch.logFiles = {proxy->peer_.dir() / "danted.log"};
  // The folder path is built into both the log line and the -f and -p arguments, so the config,
  // pid file and log all stay inside the peer's folder.
  launch.configure = [](const std::filesystem::path& dir, const std::vector<int>& ports) {
    std::string p = dir.string();
    writeFile(dir / "danted.conf",
              "logoutput: " + p +
                  "/danted.log\n"
                  "internal: 127.0.0.1 port = " +
                  std::to_string(ports[0]) +
                  "\n"
                  "external: 127.0.0.1\n"
                  "clientmethod: none\n"
                  "socksmethod: none\n"
                  "client pass { from: 127.0.0.1/32 to: 0.0.0.0/0 }\n"
                  "socks pass { from: 127.0.0.1/32 to: 127.0.0.1/32 command: connect }\n"
                  "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n");
    return std::vector<std::string>{"-f", p + "/danted.conf", "-p", p + "/danted.pid", "-N", "1"};
  };
  launch.probe = [](const std::vector<int>& ports, PeerDeadline deadline, std::string* whyNot) {
    return probeSocks5(ports[0], deadline, whyNot);
  };
  // On failure PeerProcess fills whyNot, and the half-made proxy is destroyed with the unique_ptr.
  if (!proxy->peer_.start(launch, whyNot)) return nullptr;
  return proxy;
}

std::string DanteProxy::log() const {
  return readTextFile(peer_.dir() / "danted.log");
}

}  // namespace testsupport
