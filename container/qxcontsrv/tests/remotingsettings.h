// A named computer served by this one, for tests through the container server: another name of
// 127.0.0.1 in /etc/hosts, and the installation's remoting settings (a free port of the loopback
// interface, the certificates of makeHostCertificate in `tls` for both sides of the connection).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qx/testing.h"
#include "qx/text.h"
#include "qxfw/registry.h"
#include "qx/hostnames.h"
#include "serverprocess.h"

namespace qx::contsrv::test {

using qx::test::otherNameOfLoopback;

inline bool writeRemotingSettings(const std::filesystem::path& tls) {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(probe);
  tovik_win32::TRegKey key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Remoting", KEY_ALL_ACCESS, true);
  return key.SetDword(u"Port", ntohs(a.sin_port)) && key.SetString(u"ListenAddress", u"127.0.0.1") &&
         key.SetString(u"Certificate", qx::toUtf16((tls / "host.pem").string()).c_str()) &&
         key.SetString(u"PrivateKey", qx::toUtf16((tls / "host.key").string()).c_str()) &&
         key.SetString(u"TrustedCa", qx::toUtf16((tls / "ca.pem").string()).c_str());
}

// Starts this computer's container server as the service of the computer `name`: a certificate
// naming it, the remoting settings that reach it, the server ready. "" when it runs, else what
// failed (the server's own error output when it ended).
inline std::string startNamedServer(const std::string& name, ServerProcess& server) {
  const std::filesystem::path tls = qx::test::makeTempDir("tls");
  if (!makeHostCertificate(tls, {name})) return "no certificate for " + name;
  if (!writeRemotingSettings(tls)) return "the remoting settings cannot be written";
  if (!server.start({"-service"})) return "the server does not start";
  if (!server.waitReady()) {
    const int code = server.wait();
    return "the server ended with " + std::to_string(code) + " " + server.standardError();
  }
  return {};
}

// Moves the files of the closed container `container` (those of dir named "<container>.…") among
// the containers this computer's server serves (the folder "containers" of the test's home).
inline void moveAmongServedContainers(const std::filesystem::path& dir, const std::u16string& container) {
  const std::filesystem::path containers = qx::test::home() / "containers";
  std::filesystem::create_directories(containers);
  const std::string prefix = qx::toUtf8(container) + ".";
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0)
      std::filesystem::rename(e.path(), containers / e.path().filename());
}

}  // namespace qx::contsrv::test
