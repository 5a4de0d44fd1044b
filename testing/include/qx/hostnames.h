// Names of this computer for tests that stand for another one.
#pragma once

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace qx::test {

// A name of 127.0.0.1 in /etc/hosts other than "localhost" and this computer's own: it stands
// for another computer (empty if there is none).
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

}  // namespace qx::test
