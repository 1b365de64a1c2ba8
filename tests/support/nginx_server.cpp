/*
 * Launches a real nginx child through PeerProcess with a generated configuration. start() first
 * makes certificates in the peer's folder and creates the document root. It then hands PeerProcess
 * a configure callback, which writes nginx.conf once the folder and two ports are known, and a
 * probe, which expects 204 from kProbeTarget. The log accessors read files in that same folder.
 */
#include "support/nginx_server.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace testsupport {

std::unique_ptr<NginxServer> NginxServer::start(const NginxOptions& options, std::string* whyNot) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<NginxServer> server(new NginxServer());
  // When certificates cannot be made, nothing is launched, and *whyNot keeps what
  // makeTestCertificates set.
  if (!server->makeCertificates(options, whyNot)) return nullptr;
  const std::filesystem::path& d = server->peer_.dir();
  server->documentRoot_ = d / "www";
  std::filesystem::create_directories(server->documentRoot_);
  std::string user;
  if (::geteuid() == 0) {
    // Workers of a root master switch to "nobody", which cannot read our private folder.
    const passwd* pw = ::getpwuid(::geteuid());
    const group* gr = ::getgrgid(::getegid());
    // The "user" directive names our own effective user and group, so the workers keep access to
    // the folder. If either lookup fails, the directive is left out.
    if (pw && gr) user = "user " + std::string(pw->pw_name) + " " + gr->gr_name + ";\n";
  }
  PeerProcess::Launch launch;
  launch.program = "nginx";
  launch.package = "nginx";
  launch.portCount = 2;  // HTTP, HTTPS
  launch.logFiles = {d / "error.log"};
  std::string directives = options.extraServerDirectives;
  // Each redirect becomes an exact-match location; for example, {"/old", 301, "/new"} gives
  // "location = /old { return 301 /new; }".
  for (const auto& redirect : options.redirects)
    directives += "\n    location = " + redirect.path + " { return " +
                  std::to_string(redirect.status) + " " + redirect.target + "; }";
  // Everything is captured by value because the callback runs later, inside peer_.start().
  // ports[0] is HTTP and ports[1] is HTTPS, as launch.portCount asked.
  launch.configure = [user, root = server->documentRoot_, extra = std::move(directives)](
                         const std::filesystem::path& dir, const std::vector<int>& ports) {
    std::string p = dir.string();
    // "daemon off" keeps nginx as PeerProcess's own child. The pid file, the logs and every
    // temporary path point into dir, so nginx writes nothing elsewhere. The probe location is not
    // logged, so probing never adds access log lines.
    std::string conf = user +
                       "daemon off;\n"
                       "worker_processes 1;\n"
                       "pid " +
                       p +
                       "/nginx.pid;\n"
                       "error_log " +
                       p +
                       "/error.log info;\n"
                       "events { worker_connections 64; }\n"
                       "http {\n"
                       "  types { text/plain txt; text/html html; }\n"
                       "  default_type application/octet-stream;\n"
                       "  log_format conn '$connection $remote_port $request $status';\n"
                       "  access_log " +
                       p +
                       "/access.log conn;\n"
                       "  client_body_temp_path " +
                       p +
                       "/client_body;\n"
                       "  proxy_temp_path " +
                       p +
                       "/proxy;\n"
                       "  fastcgi_temp_path " +
                       p +
                       "/fastcgi;\n"
                       "  uwsgi_temp_path " +
                       p +
                       "/uwsgi;\n"
                       "  scgi_temp_path " +
                       p +
                       "/scgi;\n"
                       "  keepalive_timeout 60s;\n"
                       "  server {\n"
                       "    listen 127.0.0.1:" +
                       std::to_string(ports[0]) +
                       ";\n"
                       "    listen 127.0.0.1:" +
                       std::to_string(ports[1]) +
                       " ssl;\n"
                       "    ssl_certificate " +
                       p +
                       "/server.pem;\n"
                       "    ssl_certificate_key " +
                       p +
                       "/server.key;\n"
                       "    ssl_protocols TLSv1.2 TLSv1.3;\n"
                       "    root " +
                       root.string() +
                       ";\n"
                       "    location = " +
                       kProbeTarget +
                       " { access_log off; return 204; }\n"
                       "    " +
                       extra +
                       "\n"
                       "  }\n"
                       "}\n";
    writeFile(dir / "nginx.conf", conf);
    // -p sets the prefix, and -e sends even early startup errors to the error log that
    // launch.logFiles names.
    return std::vector<std::string>{"-p", p, "-e", p + "/error.log", "-c", p + "/nginx.conf"};
  };
  launch.probe = [](const std::vector<int>& ports, PeerDeadline deadline, std::string* whyNot) {
    // The one worker serves both ports; the answer on the first shows it is running.
    std::string status = httpStatusLine(ports[0], kProbeTarget, deadline);
    // rfind at position 0 tests for the prefix, accepting any reason phrase after the 204.
    if (status.rfind("HTTP/1.1 204", 0) == 0) return true;
    *whyNot = "no answer to the probe request: " + status;
    return false;
  };
  // On failure, PeerProcess has set *whyNot.
  if (!server->peer_.start(launch, whyNot)) return nullptr;
  return server;
}

bool NginxServer::makeCertificates(const NginxOptions& options, std::string* whyNot) {
  TestCertificates made;
  if (!makeTestCertificates(peer_.dir(), options.certificateNames, &made, whyNot)) return false;
  caFile_ = made.caFile;
  return true;
}

std::vector<std::string> NginxServer::accessLogLines() const {
  return readLogLines(peer_.dir() / "access.log");
}

bool NginxServer::awaitAccessLogLines(std::size_t count) const {
  // Only the test's requests count here, since the probe's requests are kept out of the access
  // log.
  return awaitLogLines(peer_.dir() / "access.log", count);
}

std::string NginxServer::errorLog() const {
  return readTextFile(peer_.dir() / "error.log");
}

}  // namespace testsupport
