// Real network peers for tests, started on free loopback ports: a private certificate
// authority made with the openssl tool, a tinyproxy forward proxy, and an nginx TLS front.
// Each reports through `available()` / a reason when its program is missing, so tests can skip.
#pragma once

#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vexactl::testing {

// The full path of program `name` from PATH or the system's sbin directories; "" if missing.
inline std::string findProgram(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/local/sbin:/usr/sbin:/sbin";
  std::stringstream ss(dirs);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string p = dir + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// True once something accepts TCP connections on 127.0.0.1:`port`, within `timeout`.
inline bool waitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A certificate authority made for one test, and server certificates it signs.
class PrivateCA {
 public:
  // Creates the CA in `dir`; check `ok()` (fails the test when the tool fails).
  explicit PrivateCA(const ScratchDir& dir) : dir_(dir) {
    openssl_ = findProgram("openssl");
    if (openssl_.empty()) return;
    ok_ = run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
               "-nodes", "-keyout", dir_.file("ca.key"), "-out", dir_.file("ca.crt"), "-days", "2",
               "-subj", "/CN=Vexactl Test CA"});
  }

  static bool available() { return !findProgram("openssl").empty(); }
  bool ok() const { return ok_; }
  std::string caFile() const { return dir_.file("ca.crt"); }

  // Issues a certificate named `name` for the `sans` ("DNS:localhost,IP:127.0.0.1"); returns
  // {certificate path, key path}.
  std::pair<std::string, std::string> issue(const std::string& name, const std::string& sans) {
    std::string key = dir_.file(name + ".key"), csr = dir_.file(name + ".csr"),
                crt = dir_.file(name + ".crt"),
                ext = dir_.write(name + ".ext", "subjectAltName=" + sans + "\n");
    bool good = run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + name}) &&
                run({"x509", "-req", "-in", csr, "-CA", caFile(), "-CAkey", dir_.file("ca.key"),
                     "-CAcreateserial", "-out", crt, "-days", "2", "-extfile", ext});
    EXPECT_TRUE(good) << "openssl could not issue " << name;
    return {crt, key};
  }

  // A directory holding the CA under its subject-hash name, as OpenSSL looks certificates up.
  std::string hashedDir() {
    auto r = runProcess({openssl_, "x509", "-hash", "-noout", "-in", caFile()},
                        cleanEnvironment(dir_.path()));
    std::string hash = r.out.substr(0, r.out.find_first_of("\r\n"));
    std::string d = dir_.file("certs");
    dir_.write("certs/" + hash + ".0", readWholeFile(caFile()));
    return d;
  }

 private:
  bool run(std::vector<std::string> args) {
    args.insert(args.begin(), openssl_);
    auto r = runProcess(args, cleanEnvironment(dir_.path()));
    if (r.status != 0) ADD_FAILURE() << "openssl failed: " << r.err;
    return r.status == 0;
  }

  const ScratchDir& dir_;
  std::string openssl_;
  bool ok_ = false;
};

// tinyproxy on a free loopback port, logging every connection and request to a file.
class Tinyproxy {
 public:
  static bool available() { return !findProgram("tinyproxy").empty(); }

  // Starts with the base configuration plus `extraConfig` lines; check `port() > 0`.
  explicit Tinyproxy(const std::string& extraConfig = "") {
    port_ = closedPort();
    std::string conf = "Port " + std::to_string(port_) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Info\n"
                       "LogFile \"" +
                       dir_.file("tinyproxy.log") + "\"\n" + extraConfig + "\n";
    dir_.write("tinyproxy.conf", conf);
    proc_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{findProgram("tinyproxy"), "-d", "-c", dir_.file("tinyproxy.conf")},
        cleanEnvironment(dir_.path()));
    if (!waitForPort(port_)) {
      ADD_FAILURE() << "tinyproxy did not start: " << proc_->err() << log();
      port_ = -1;
    }
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return readWholeFile(dir_.file("tinyproxy.log")); }

  // Polls the log for `text` (the proxy writes a request's line while handling it).
  bool logShows(const std::string& text,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    do {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

 private:
  ScratchDir dir_;
  int port_ = -1;
  std::unique_ptr<ChildProcess> proc_;
};

// nginx terminating TLS (HTTP/1.1 and HTTP/2) on a free loopback port, passing everything under
// `/prefix/` on to an upstream at 127.0.0.1:`upstreamPort` without the prefix.
class NginxTLSFront {
 public:
  static bool available() { return !findProgram("nginx").empty(); }

  NginxTLSFront(const std::string& cert, const std::string& key, int upstreamPort) {
    port_ = closedPort();
    std::string d = dir_.path();
    std::string conf = "daemon off;\nmaster_process off;\nerror_log " + d + "/error.log;\npid " +
                       d +
                       "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n"
                       "  access_log " +
                       d +
                       "/access.log;\n"
                       "  client_body_temp_path " +
                       d + "/body;\n  proxy_temp_path " + d +
                       "/proxy;\n"
                       "  fastcgi_temp_path " +
                       d + "/fcgi;\n  uwsgi_temp_path " + d +
                       "/uwsgi;\n"
                       "  scgi_temp_path " +
                       d +
                       "/scgi;\n"
                       "  server {\n    listen 127.0.0.1:" +
                       std::to_string(port_) +
                       " ssl http2;\n"
                       "    ssl_certificate " +
                       cert + ";\n    ssl_certificate_key " + key +
                       ";\n"
                       "    location /prefix/ { proxy_pass http://127.0.0.1:" +
                       std::to_string(upstreamPort) + "/; }\n  }\n}\n";
    dir_.write("nginx.conf", conf);
    proc_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{findProgram("nginx"), "-p", d, "-c", dir_.file("nginx.conf")},
        cleanEnvironment(d));
    if (!waitForPort(port_)) {
      ADD_FAILURE() << "nginx did not start: " << proc_->err() << readWholeFile(d + "/error.log");
      port_ = -1;
    }
  }

  int port() const { return port_; }
  std::string accessLog() const { return readWholeFile(dir_.file("access.log")); }

 private:
  ScratchDir dir_;
  int port_ = -1;
  std::unique_ptr<ChildProcess> proc_;
};

}  // namespace vexactl::testing
