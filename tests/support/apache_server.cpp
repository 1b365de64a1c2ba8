/*
 * Starts a real Apache httpd for Digest authentication tests and reads its logs. start() writes
 * the htdigest file from the options first, so a failing md5sum ends it before any process runs.
 * It then hands PeerProcess a configure callback that writes httpd.conf for the first port it is
 * given, and a probe that requests kProbeTarget. The probe path is open to anyone and kept out of
 * the access log, so that log lists only the test's own requests. The log accessors read files in
 * the PeerProcess folder.
 */
#include "support/apache_server.h"

#include <pwd.h>
#include <unistd.h>

#include <sstream>

#include "support/temp_dir.h"

namespace testsupport {
namespace {

// The apache2 module folder that each LoadModule line below points into.
constexpr const char* kModules = "/usr/lib/apache2/modules/";

// The htdigest line for the user: "user:realm:" and the MD5 of "user:realm:password".
bool writeDigestFile(const std::filesystem::path& dir, const ApacheDigestOptions& o,
                     std::string* whyNot) {
  std::string secret = o.user + ":" + o.realm + ":" + o.password;
  writeFile(dir / "digest.in", secret);
  std::filesystem::path log = dir / "md5sum.out";
  if (runProgram({"/usr/bin/md5sum", (dir / "digest.in").string()}, log) != 0) {
    *whyNot = "md5sum failed: " + readTextFile(log);
    return false;
  }
  // md5sum prints the 32 hex digits of the hash first and then the file name; only the digits are
  // kept.
  std::string hash = readTextFile(log).substr(0, 32);
  // The file holding the plain password is removed once it is hashed.
  std::filesystem::remove(dir / "digest.in");
  writeFile(dir / "htdigest", o.user + ":" + o.realm + ":" + hash + "\n");
  return true;
}

}  // namespace

std::unique_ptr<ApacheServer> ApacheServer::start(const ApacheDigestOptions& options,
                                                  std::string* whyNot) {
  std::unique_ptr<ApacheServer> server(new ApacheServer());
  const std::filesystem::path& dir = server->peer_.dir();
  std::filesystem::create_directories(dir / "htdocs");
  if (!writeDigestFile(dir, options, whyNot)) return nullptr;
  std::string user;
  if (::geteuid() == 0) {
    // httpd's children run as www-data, who must reach the folder.
    user = "User www-data\nGroup www-data\n";
    if (const passwd* pw = ::getpwnam("www-data")) {
      // When chown fails, the config gets no User and Group lines rather than naming a user who
      // cannot reach the folder; when www-data does not exist, the lines stay.
      if (::chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) user.clear();
    }
  }
  PeerProcess::Launch launch;
  launch.program = "apache2";
  launch.package = "apache2";
  launch.logFiles = {dir / "error.log"};
  launch.configure = [options, user](const std::filesystem::path& d,
                                     const std::vector<int>& ports) {
    std::string p = d.string();
    std::ostringstream conf;
    conf << "ServerRoot \"" << p << "\"\n"
         << "ServerName 127.0.0.1\n"
         << "Listen 127.0.0.1:" << ports[0] << "\n"
         << "PidFile \"" << p << "/httpd.pid\"\n"
         << "DefaultRuntimeDir \"" << p << "\"\n"
         << "ErrorLog \"" << p << "/error.log\"\n"
         << "LogLevel warn\n"
         << user;
    // mpm_event is the processing module httpd needs in order to serve at all; the authn, authz
    // and auth_digest modules back the Location block, and setenvif backs the log filter.
    for (const char* module : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user",
                               "auth_digest", "setenvif"}) {
      conf << "LoadModule " << module << "_module " << kModules << "mod_" << module << ".so\n";
    }
    conf << "DocumentRoot \"" << p << "/htdocs\"\n"
         << "LogFormat \"%{remote}p %r %>s\" short\n"
         // The start-up probe stays out of the access log, which belongs to the test.
         << "SetEnvIf Request_URI \"^" << kProbeTarget << "$\" peer_probe\n"
         << "CustomLog \"" << p << "/access.log\" short env=!peer_probe\n"
         << "<Location \"/\">\n"
         << "  AuthType Digest\n"
         << "  AuthName \"" << options.realm << "\"\n"
         << "  AuthDigestProvider file\n"
         << "  AuthDigestAlgorithm " << options.algorithm << "\n"
         << "  AuthUserFile \"" << p << "/htdigest\"\n"
         << "  Require valid-user\n"
         << "</Location>\n"
         // Any answer shows that httpd serves; the probe needs no password for it.
         << "<Location \"" << kProbeTarget << "\">\n"
         << "  Require all granted\n"
         << "</Location>\n";
    writeFile(d / "httpd.conf", conf.str());
    return std::vector<std::string>{"-f", p + "/httpd.conf", "-DFOREGROUND"};
  };
  launch.probe = [](const std::vector<int>& ports, PeerDeadline deadline, std::string* whyNot) {
    // An empty status line means no HTTP answer came; any status, even an error, counts as the
    // server being up.
    std::string status = httpStatusLine(ports[0], kProbeTarget, deadline);
    if (!status.empty()) return true;
    *whyNot = "no answer to the probe request";
    return false;
  };
  if (!server->peer_.start(launch, whyNot)) return nullptr;
  return server;
}

std::string ApacheServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<std::string> ApacheServer::accessLogLines() const {
  return readLogLines(peer_.dir() / "access.log");
}

bool ApacheServer::awaitAccessLogLines(std::size_t count) const {
  return awaitLogLines(peer_.dir() / "access.log", count);
}

std::string ApacheServer::errorLog() const {
  return readTextFile(peer_.dir() / "error.log");
}

}  // namespace testsupport
