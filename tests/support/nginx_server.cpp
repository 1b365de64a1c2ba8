#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "support/peer_process.h"

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kStopTimeout = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr int kLaunchAttempts = 5;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

bool ChildProcess::hasExited() {
  if (pid_ <= 0) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return true;
  }
  return false;
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto deadline = Clock::now() + kStopTimeout;
  int status = 0;
  while (Clock::now() < deadline) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

int runProgram(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  pid_t pid = spawn(argv, log);
  if (pid <= 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<NginxServer> NginxServer::start(const NginxOptions& options, std::string* whyNot) {
  std::unique_ptr<NginxServer> server(new NginxServer());
  server->nginx_ = findProgram("nginx");
  if (server->nginx_.empty()) {
    *whyNot = "nginx is not installed: run scripts/setup.sh (it installs the nginx package)";
    return nullptr;
  }
  if (!server->makeCertificates(options, whyNot)) return nullptr;
  server->documentRoot_ = server->dir_.path() / "www";
  std::filesystem::create_directories(server->documentRoot_);
  for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
    bool clash = false;
    if (server->launch(whyNot, &clash)) return server;
    if (!clash) return nullptr;
  }
  return nullptr;
}

NginxServer::~NginxServer() {
  process_.stop();
}

bool NginxServer::makeCertificates(const NginxOptions& options, std::string* whyNot) {
  std::string openssl = findProgram("openssl");
  if (openssl.empty()) {
    *whyNot = "openssl is not installed: run scripts/setup.sh (it installs the openssl package)";
    return false;
  }
  const auto& d = dir_.path();
  auto log = d / "openssl.log";
  std::string altNames;
  for (const auto& name : options.certificateNames) {
    in6_addr any;
    bool ip =
        inet_pton(AF_INET, name.c_str(), &any) == 1 || inet_pton(AF_INET6, name.c_str(), &any) == 1;
    altNames += (altNames.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + name;
  }
  writeFile(d / "server.ext",
            "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
            "extendedKeyUsage=serverAuth\nsubjectAltName=" +
                altNames + "\n");
  caFile_ = d / "ca.pem";
  const std::vector<std::vector<std::string>> steps = {
      {openssl,
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       (d / "ca.key").string(),
       "-out",
       caFile_.string(),
       "-days",
       "2",
       "-subj",
       "/CN=tessivane test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {openssl, "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", (d / "server.key").string(), "-out", (d / "server.csr").string(),
       "-subj", "/CN=" + options.certificateNames.front()},
      {openssl, "x509", "-req", "-in", (d / "server.csr").string(), "-CA", caFile_.string(),
       "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-out", (d / "server.pem").string(),
       "-days", "2", "-extfile", (d / "server.ext").string()},
  };
  for (const auto& step : steps) {
    if (runProgram(step, log) != 0) {
      *whyNot = "openssl " + step[1] + " failed: " + readFile(log);
      return false;
    }
  }
  return true;
}

bool NginxServer::launch(std::string* whyNot, bool* portClash) {
  const auto& d = dir_.path();
  httpPort_ = pickFreePort();
  httpsPort_ = pickFreePort();
  if (httpPort_ == 0 || httpsPort_ == 0 || httpPort_ == httpsPort_) {
    *portClash = true;
    *whyNot = "no free port for nginx";
    return false;
  }
  std::string user;
  if (::geteuid() == 0) {
    // Workers of a root master switch to "nobody", which cannot read our private folder.
    const passwd* pw = ::getpwuid(::geteuid());
    const group* gr = ::getgrgid(::getegid());
    if (pw && gr) user = "user " + std::string(pw->pw_name) + " " + gr->gr_name + ";\n";
  }
  std::string p = d.string();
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
                     std::to_string(httpPort_) +
                     ";\n"
                     "    listen 127.0.0.1:" +
                     std::to_string(httpsPort_) +
                     " ssl;\n"
                     "    ssl_certificate " +
                     p +
                     "/server.pem;\n"
                     "    ssl_certificate_key " +
                     p +
                     "/server.key;\n"
                     "    ssl_protocols TLSv1.2 TLSv1.3;\n"
                     "    root " +
                     documentRoot_.string() +
                     ";\n"
                     "  }\n"
                     "}\n";
  writeFile(d / "nginx.conf", conf);
  std::error_code ec;
  std::filesystem::remove(d / "error.log", ec);
  pid_t pid =
      spawn({nginx_, "-p", p, "-e", p + "/error.log", "-c", p + "/nginx.conf"}, d / "nginx.out");
  if (pid <= 0) {
    *portClash = false;
    *whyNot = "cannot run " + nginx_;
    return false;
  }
  process_ = ChildProcess(pid);
  auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    if (process_.hasExited()) {
      std::string log = errorLog() + readFile(d / "nginx.out");
      *portClash = log.find("Address already in use") != std::string::npos;
      *whyNot = "nginx exited at start-up: " + log;
      return false;
    }
    if (portAccepts(httpPort_) && portAccepts(httpsPort_)) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  process_.stop();
  *portClash = false;
  *whyNot = "nginx did not accept connections in time: " + errorLog();
  return false;
}

std::vector<std::string> NginxServer::accessLogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(dir_.path() / "access.log"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string NginxServer::errorLog() const {
  return readFile(dir_.path() / "error.log");
}

}  // namespace testsupport
