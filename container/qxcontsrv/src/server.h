// The container server: the class object of the server class, whose instances are container
// managers made in this process, each aggregated under an object of the server; registered as
// the local server of the class (and served over TLS to other computers when the installation
// names the port and certificates).
#pragma once

#include <memory>
#include <string>

#include "qx/unknown.h"
#include "serviceframe.h"

namespace qx::remote {
class LocalServer;
}

namespace qx::contsrv {

// The program's names.
inline constexpr const char16_t* kServerTitle = u"QX SERVER";
inline constexpr const char* kServiceName = "qxcontsrv";

// Makes a served container manager: an object of this process that aggregates the container
// manager and answers the interface asked for (E_NOINTERFACE when the manager lacks it).
// CLASS_E_NOAGGREGATION for an outer unknown.
HRESULT CreateServedManager(IUnknown* outer, REFIID riid, void** ppv);
// The server's class object (IClassFactory) making served managers.
HRESULT CreateServerFactory(IClassFactory** ppFactory);
// The served managers alive now.
size_t ServedManagerCount();
// Lets every served manager go: the peers' references to them are released and the containers
// they opened are given back (also by the managers let go before, which end on threads of their
// own), all before it returns.
void DisconnectServedManagers();

// The server as a service: start registers the class object (and the TLS endpoint), stop revokes
// it and releases every container.
class ContainerServer final : public ServiceFrame {
 public:
  explicit ContainerServer(Sink sink);
  ~ContainerServer() override;
  // Why the start failed, for the person who started the program.
  const std::string& failure() const { return failure_; }
  // The TLS port served (0: none).
  uint16_t tlsPort() const;

 protected:
  StartResult onStart() override;
  void onStop() override;

 private:
  void revoke();
  DWORD cookie_ = 0;
  std::unique_ptr<qx::remote::LocalServer> tls_;
  std::string failure_;
};

}  // namespace qx::contsrv
