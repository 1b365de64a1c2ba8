#include "support/squid_proxy.h"

#include <pwd.h>
#include <unistd.h>

namespace testsupport {

std::unique_ptr<SquidProxy> SquidProxy::start(std::string* whyNot) {
  std::unique_ptr<SquidProxy> proxy(new SquidProxy());
  ProxyPeer::Launch launch;
  launch.program = "squid";
  launch.package = "squid";
  launch.logFile = proxy->peer_.dir() / "cache.log";
  launch.configure = [](const std::filesystem::path& dir, int port) {
    std::string p = dir.string();
    std::string user;
    if (::geteuid() == 0) {
      // squid will not run as root; its user must reach the folder.
      user = "cache_effective_user proxy\n";
      if (const passwd* pw = ::getpwnam("proxy")) {
        if (::chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0) user.clear();
      }
    }
    writeTextFile(dir / "squid.conf", user + "http_port 127.0.0.1:" + std::to_string(port) +
                                          "\n"
                                          "pid_filename " +
                                          p +
                                          "/squid.pid\n"
                                          "cache_log " +
                                          p +
                                          "/cache.log\n"
                                          "access_log stdio:" +
                                          p +
                                          "/access.log\n"
                                          "coredump_dir " +
                                          p +
                                          "\n"
                                          "cache deny all\n"
                                          "cache_mem 8 MB\n"
                                          "shutdown_lifetime 0 seconds\n"
                                          "acl local_client src 127.0.0.1/32\n"
                                          "http_access allow local_client\n"
                                          "http_access deny all\n");
    return std::vector<std::string>{"-N", "-f", p + "/squid.conf"};
  };
  if (!proxy->peer_.start(launch, whyNot)) return nullptr;
  return proxy;
}

std::string SquidProxy::accessLog() const {
  return readTextFile(peer_.dir() / "access.log");
}

std::string SquidProxy::cacheLog() const {
  return readTextFile(peer_.dir() / "cache.log");
}

}  // namespace testsupport
