#include "support/dante_proxy.h"

#include <unistd.h>

namespace testsupport {

std::unique_ptr<DanteProxy> DanteProxy::start(std::string* whyNot) {
  std::unique_ptr<DanteProxy> proxy(new DanteProxy());
  ProxyPeer::Launch launch;
  launch.program = "danted";
  launch.package = "dante-server";
  launch.logFile = proxy->peer_.dir() / "danted.log";
  launch.configure = [](const std::filesystem::path& dir, int port) {
    std::string p = dir.string();
    std::string user = ::geteuid() == 0 ? "user.privileged: root\nuser.unprivileged: nobody\n" : "";
    writeTextFile(dir / "danted.conf",
                  "logoutput: " + p + "/danted.log\n" + user +
                      "internal: 127.0.0.1 port = " + std::to_string(port) +
                      "\n"
                      "external: 127.0.0.1\n"
                      "clientmethod: none\n"
                      "socksmethod: none\n"
                      "client pass { from: 127.0.0.1/32 to: 0.0.0.0/0 }\n"
                      "socks pass { from: 127.0.0.1/32 to: 127.0.0.1/32 command: connect }\n"
                      "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n");
    return std::vector<std::string>{"-f", p + "/danted.conf", "-p", p + "/danted.pid", "-N", "1"};
  };
  if (!proxy->peer_.start(launch, whyNot)) return nullptr;
  return proxy;
}

std::string DanteProxy::log() const {
  return readTextFile(peer_.dir() / "danted.log");
}

}  // namespace testsupport
