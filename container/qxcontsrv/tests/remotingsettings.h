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

#include "qx/text.h"
#include "qxfw/registry.h"

namespace qx::contsrv::test {

// A name of 127.0.0.1 in /etc/hosts other than "localhost" and this computer's own; empty without.
inline std::string otherNameOfLoopback() {
  char self[256] = {};
  gethostname(self, sizeof self - 1);
  const std::string own = self;
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string address, name;
    if (!(words >> address) || address != "127.0.0.1") continue;
    while (words >> name)
      if (name != "localhost" && name != own && name != own.substr(0, own.find('.'))) return name;
  }
  return {};
}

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

}  // namespace qx::contsrv::test
