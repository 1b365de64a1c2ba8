#include "support/squid_proxy.h"

#include <cctype>

#include "support/temp_dir.h"

namespace testsupport {
namespace {

// A GET for the probe target of an origin of our own, through the proxy, and the origin's
// answer back: squid has then parsed, checked, forwarded and relayed a request.
bool probeForwarding(int port, PeerDeadline deadline, std::string* whyNot) {
  LoopbackListener origin;
  PeerSocket client =
      sendGet(port, "http://127.0.0.1:" + std::to_string(origin.port()) + kProbeTarget, deadline);
  PeerSocket forwarded = origin.accept(deadline);
  if (!client.valid() || !forwarded.valid()) {
    *whyNot = "the probe request was not forwarded";
    return false;
  }
  if (receiveHead(forwarded, deadline).rfind("GET " + std::string(kProbeTarget) + " ", 0) != 0 ||
      !sendAll(forwarded, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", deadline)) {
    *whyNot = "the forwarded probe request did not reach its origin whole";
    return false;
  }
  forwarded = PeerSocket();
  std::string status = receiveStatusLine(client, deadline);
  if (status.rfind("HTTP/1.1 204", 0) == 0) return true;
  *whyNot = "the origin's answer to the probe was not relayed: " + status;
  return false;
}

}  // namespace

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
    writeFile(d / "passwd", options.basicAuthUser + ":" + hash + "\n");
    authentication = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " +
                     (d / "passwd").string() + "\nauth_param basic realm " +
                     options.basicAuthRealm +
                     "\nacl authenticated proxy_auth REQUIRED\n"
                     "http_access deny !authenticated\n";
  }
  PeerProcess::Launch launch;
  launch.program = "squid";
  launch.package = "squid";
  launch.user = "proxy";  // squid will not run as root
  launch.logFiles = {proxy->peer_.dir() / "cache.log"};
  launch.configure = [authentication](const std::filesystem::path& dir,
                                      const std::vector<int>& ports) {
    std::string p = dir.string();
    // The start-up probe passes without authentication and stays out of the access log.
    std::string probe = "acl peer_probe urlpath_regex ^" + std::string(kProbeTarget) + "$\n";
    writeFile(dir / "squid.conf", "http_port 127.0.0.1:" + std::to_string(ports[0]) +
                                      "\n"
                                      "pid_filename " +
                                      p +
                                      "/squid.pid\n"
                                      "cache_log " +
                                      p + "/cache.log\n" + probe + "access_log stdio:" + p +
                                      "/access.log !peer_probe\n"
                                      "coredump_dir " +
                                      p +
                                      "\n"
                                      "cache deny all\n"
                                      "cache_mem 8 MB\n"
                                      // ICMP timings are no use here, and the process
                                      // that takes them stays on after squid has gone.
                                      "pinger_enable off\n"
                                      "shutdown_lifetime 0 seconds\n"
                                      "acl local_client src 127.0.0.1/32\n"
                                      "http_access allow local_client peer_probe\n" +
                                      authentication +
                                      "http_access allow local_client\n"
                                      "http_access deny all\n");
    // squid names its shared memory segments (/dev/shm) after its service name: every
    // squid on the machine, of this test run or another, must have one of its own, or
    // one that starts may replace the segments of one that runs.
    std::string service;
    for (char c : dir.filename().string()) {
      if (std::isalnum(static_cast<unsigned char>(c))) service += c;
    }
    return std::vector<std::string>{"-N", "-n", service, "-f", p + "/squid.conf"};
  };
  launch.probe = [](const std::vector<int>& ports, PeerDeadline deadline, std::string* whyNot) {
    return probeForwarding(ports[0], deadline, whyNot);
  };
  if (!proxy->peer_.start(launch, whyNot)) return nullptr;
  return proxy;
}

std::string SquidProxy::accessLog() const {
  return readTextFile(peer_.dir() / "access.log");
}

bool SquidProxy::awaitAccessLogLines(std::size_t count) const {
  return awaitLogLines(peer_.dir() / "access.log", count);
}

std::string SquidProxy::cacheLog() const {
  return readTextFile(peer_.dir() / "cache.log");
}

}  // namespace testsupport
