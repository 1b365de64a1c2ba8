#include "support/squid_proxy.h"

#include <pwd.h>
#include <unistd.h>

#include "support/peer_process.h"

namespace testsupport {

std::unique_ptr<SquidProxy> SquidProxy::start(std::string* whyNot) {
  return start(SquidOptions{}, whyNot);
}

std::unique_ptr<SquidProxy> SquidProxy::start(const SquidOptions& options, std::string* whyNot) {
  std::unique_ptr<SquidProxy> proxy(new SquidProxy());
  std::string authentication;
  if (!options.basicAuthUser.empty()) {
    // basic_ncsa_auth reads an htpasswd-style file; an MD5-crypt hash from openssl.
    const auto& d = proxy->peer_.dir();
    std::filesystem::path log = d / "passwd.out";
    if (runProgram({findProgram("openssl"), "passwd", "-1", options.basicAuthPassword}, log) != 0) {
      *whyNot = "openssl passwd failed: " + readTextFile(log);
      return nullptr;
    }
    std::string hash = readTextFile(log);
    hash = hash.substr(0, hash.find('\n'));
    writeTextFile(d / "passwd", options.basicAuthUser + ":" + hash + "\n");
    authentication = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " +
                     (d / "passwd").string() + "\nauth_param basic realm " +
                     options.basicAuthRealm +
                     "\nacl authenticated proxy_auth REQUIRED\n"
                     "http_access deny !authenticated\n";
  }
  ProxyPeer::Launch launch;
  launch.program = "squid";
  launch.package = "squid";
  launch.logFile = proxy->peer_.dir() / "cache.log";
  launch.configure = [authentication](const std::filesystem::path& dir, int port) {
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
                                          "acl local_client src 127.0.0.1/32\n" +
                                          authentication +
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
