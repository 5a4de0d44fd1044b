// Activation in other processes and on other computers: CoCreateInstanceEx with
// CLSCTX_LOCAL_SERVER reaches the server program registered for the class (started on demand),
// with a COSERVERINFO name that computer's server over TLS; CoRegisterClassObject with
// CLSCTX_LOCAL_SERVER publishes a class of this process on a local socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "qx/com.h"
#include "qx/commandline.h"
#include "qx/localsocket.h"
#include "qx/registry.h"
#include "qx/remote.h"
#include "qx/text.h"
#include "remote_internal.h"

namespace qx::remote {

namespace {

constexpr uint32_t kActivationTimeoutMs = 30000;
constexpr const char16_t* kRemotingKey = u"SOFTWARE\\Kelvora\\QX-Standard\\Remoting";

// Set while this thread creates an object for a peer: a class that is not registered here must
// not be looked for in another process again.
thread_local bool tServingPeer = false;

// Keeps the hex digits alone, in lower case, so braces and hyphens drop out: {7A3C51E3-90D4-...}
// becomes 7a3c51e390d4..., 32 characters for a whole GUID.
std::string hexOf(const GUID& g) {
  std::string s = qx::guidToStringUtf8(g);  // {XXXXXXXX-...}
  std::string out;
  for (char c : s)
    if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Asks for type and size first, then for the data. Answers false when the key or value is missing,
// is not text, or takes 64 KiB or more; *out is written on success only. Variables in a
// REG_EXPAND_SZ value are not expanded here.
bool readRegText(HKEY root, const std::u16string& key, const char16_t* value, std::u16string* out) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  bool ok = RegQueryValueExW(k, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ) && size < (1u << 16);
  if (ok) {
    // size counts bytes, a stored terminator included: "abc" saved with its terminator is 8 bytes,
    // so 4 characters, which the loop below cuts back to 3.
    std::u16string text(size / sizeof(char16_t), u'\0');
    ok = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) == ERROR_SUCCESS;
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    *out = std::move(text);
  }
  RegCloseKey(k);
  return ok;
}

// The type is checked after the query has been given the buffer, so callers must ignore *out when
// this answers false.
bool readRegDword(HKEY root, const std::u16string& key, const char16_t* value, DWORD* out) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = sizeof(DWORD);
  bool ok = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) == ERROR_SUCCESS &&
            type == REG_DWORD;
  RegCloseKey(k);
  return ok;
}

// Starts the program detached from this process (it outlives its first client).
HRESULT launch(const std::vector<std::string>& argv) {
  // execv searches no PATH, and a relative name would depend on the current directory, so only an
  // absolute path is started.
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return CO_E_SERVER_EXEC_FAILURE;
  std::vector<char*> args;
  // Built before the fork: another thread may hold the heap's lock at that moment, and the child
  // could then never allocate. The pointers refer to the strings in argv, which must stay
  // unchanged until execv.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return CO_E_SERVER_EXEC_FAILURE;
  if (pid == 0) {
    // A session of its own keeps signals from the starter's terminal away from the server.
    setsid();
    // The middle process exits at once, so the server is adopted by the system and leaves this
    // process no zombie to collect. Not being a session leader, it also cannot acquire a
    // controlling terminal by opening one.
    if (fork() != 0) _exit(0);
    // A server program has no terminal: nothing of its starter's stays open in it.
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      // A descriptor of 0, 1 or 2 is itself one of the standard three just set up and has to stay
      // open.
      if (devnull > 2) ::close(devnull);
    }
    // Inherited sockets and files would otherwise stay open as long as the server runs, and a peer
    // would not see a connection end when this process closes it.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    execv(args[0], args.data());
    // Unlike exit, this runs no exit handlers and flushes no buffers copied from the starter.
    _exit(127);
  }
  int status = 0;
  // Collects the middle process only, so the wait is short; a signal merely repeats it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Success means that the fork worked. A program that cannot be executed shows up later, when
  // connectToLocalServer runs out of time waiting for its socket.
  return S_OK;
}

// Makes a trial connection and closes it again. Looking for the socket file would not do, since a
// file left by an ended server is still there but refuses connections.
bool socketAccepts(const std::filesystem::path& path) {
  const LocalSocketAddress addr(path);
  if (!addr.valid()) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, addr.get(), addr.size()) == 0;
  ::close(fd);
  return ok;
}

// The connection to the local server of clsid, started from its registration if none listens.
HRESULT connectToLocalServer(REFCLSID clsid, std::unique_ptr<Connection>* connection) {
  const auto path = localSocketPath(classServerName(clsid));
  HRESULT hr = Connection::connectLocal(path, kActivationTimeoutMs, connection);
  // Only a missing listener leads to a start; success and every other failure are final.
  if (hr != RPC_E_DISCONNECTED) return hr;
  std::u16string command;
  if (!readRegText(HKEY_CLASSES_ROOT, u"CLSID\\" + qx::guidToString(clsid) + u"\\LocalServer32", nullptr, &command) ||
      command.empty())
    return REGDB_E_CLASSNOTREG;
  if (FAILED(hr = launch(qx::splitCommandLine(qx::toUtf8(command))))) return hr;
  // The program publishes its classes once it is up; wait for the socket within the timeout.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kActivationTimeoutMs);
  // Tries about every 10 ms for up to 30 seconds. The connection made afterwards gets the full
  // timeout again, not what is left of this one.
  while (!socketAccepts(path)) {
    if (std::chrono::steady_clock::now() > deadline) return CO_E_SERVER_EXEC_FAILURE;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Connection::connectLocal(path, kActivationTimeoutMs, connection);
}

// The caller must have checked that pwszName is not null; connectFor does.
HRESULT connectToComputer(const COSERVERINFO& info, std::unique_ptr<Connection>* connection) {
  std::string host = qx::toUtf8(std::u16string(info.pwszName));
  DWORD port = 0;
  std::u16string cert, key, ca;
  // The range check makes the later cast to uint16_t lossless: 65536 would otherwise turn into
  // port 0. All four settings are required before any connection is tried.
  if (!readRegDword(HKEY_LOCAL_MACHINE, kRemotingKey, u"Port", &port) || port == 0 || port > 65535 ||
      !readRegText(HKEY_LOCAL_MACHINE, kRemotingKey, u"Certificate", &cert) ||
      !readRegText(HKEY_LOCAL_MACHINE, kRemotingKey, u"PrivateKey", &key) ||
      !readRegText(HKEY_LOCAL_MACHINE, kRemotingKey, u"TrustedCa", &ca))
    return CO_E_CANT_REMOTE;  // no remoting settings in this installation
  TlsSettings tls{qx::toUtf8(cert), qx::toUtf8(key), qx::toUtf8(ca)};
  return Connection::connectTls(host, static_cast<uint16_t>(port), host, tls, kActivationTimeoutMs, connection);
}

// IClassFactory across processes: slot 0 CreateInstance (in: IID; out: the object), slot 1
// LockServer (in: u32). An outer object cannot aggregate an object of another process.
HRESULT classFactoryStub(IUnknown* object, uint16_t slot, WireReader& in, WireWriter& out) {
  auto* factory = static_cast<IClassFactory*>(object);
  switch (slot) {
    case 0: {
      GUID iid;
      // Bytes left over after the IID make the request invalid, so a malformed call creates
      // nothing.
      if (!in.guid(&iid) || !in.finished()) return RPC_E_INVALID_DATA;
      IUnknown* made = nullptr;
      HRESULT hr = factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&made));
      if (FAILED(hr)) return hr;
      HRESULT hrOut = out.iface(iid, made);
      // The reference from CreateInstance belongs to this function and is given up whether or not
      // the object could be written.
      made->Release();
      // Passes on hr instead of a plain S_OK, so that a success code such as S_FALSE reaches the
      // client.
      return FAILED(hrOut) ? hrOut : hr;
    }
    case 1: {
      uint32_t lock;
      if (!in.u32(&lock) || !in.finished()) return RPC_E_INVALID_DATA;
      return factory->LockServer(lock != 0);
    }
    default: return kRpcProcNumOutOfRange;
  }
}

// Identity and reference count are the manager's: all three IUnknown methods go there, so this
// interface and the others of the remote object behave as one COM object. Both pointers are plain
// because the manager owns this proxy and the RemoteObject, and destroys its proxies first.
class ClassFactoryProxy final : public IClassFactory, public InterfaceProxy {
 public:
  ClassFactoryProxy(IUnknown* manager, RemoteObject* object) : manager_(manager), object_(object) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return manager_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return manager_->AddRef(); }
  ULONG Release() override { return manager_->Release(); }
  // With two base classes the IClassFactory part and the InterfaceProxy part have different
  // addresses; the cast picks the one a client may use as IClassFactory.
  void* interfacePointer() override { return static_cast<IClassFactory*>(this); }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    WireWriter w;
    w.guid(riid);
    WireReply reply;
    // Slot numbers and argument order here must match classFactoryStub: 0 with the IID, 1 with the
    // lock flag.
    HRESULT hr = object_->call(IID_IClassFactory, 0, w, &reply);
    if (FAILED(hr)) return hr;
    WireReader r = reply.reader();
    HRESULT hrRead = r.iface(riid, ppv);
    // A reply with bytes left over or without an object counts as invalid. An interface already
    // read is released first, so the caller gets either a usable pointer or null with a failure.
    if (SUCCEEDED(hrRead) && (!r.finished() || !*ppv)) {
      if (*ppv) static_cast<IUnknown*>(*ppv)->Release();
      *ppv = nullptr;
      hrRead = RPC_E_INVALID_DATA;
    }
    return FAILED(hrRead) ? hrRead : hr;
  }
  HRESULT LockServer(BOOL lock) override {
    WireWriter w;
    w.u32(lock ? 1 : 0);
    WireReply reply;
    return object_->call(IID_IClassFactory, 1, w, &reply);
  }

 private:
  IUnknown* manager_;
  RemoteObject* object_;
};

std::unique_ptr<InterfaceProxy> makeClassFactoryProxy(IUnknown* manager, RemoteObject* object) {
  return std::make_unique<ClassFactoryProxy>(manager, object);
}

// The connection that serves clsid: that computer's server, or this computer's local server.
HRESULT connectFor(REFCLSID clsid, DWORD clsctx, const COSERVERINFO* serverInfo, std::unique_ptr<Connection>* connection) {
  // A computer name decides before clsctx is looked at. A null or empty name means this computer,
  // where CLSCTX_REMOTE_SERVER is treated like CLSCTX_LOCAL_SERVER.
  if (serverInfo && serverInfo->pwszName && serverInfo->pwszName[0]) return connectToComputer(*serverInfo, connection);
  if (clsctx & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) return connectToLocalServer(clsid, connection);
  return REGDB_E_CLASSNOTREG;
}

class Activator final : public qx::RemoteActivator {
 public:
  HRESULT getClassObject(REFCLSID clsid, DWORD clsctx, const COSERVERINFO* serverInfo, REFIID riid,
                         void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (tServingPeer) return REGDB_E_CLASSNOTREG;
    // Each activation opens its own connection. This object goes when the method returns, while
    // remote objects made from it keep the transport.
    std::unique_ptr<Connection> connection;
    HRESULT hr = connectFor(clsid, clsctx, serverInfo, &connection);
    IUnknown* factory = nullptr;
    // Asking for IClassFactory as the instance's interface yields the class object, because
    // createPublishedInstance on the server side treats that IID specially.
    if (SUCCEEDED(hr)) hr = connection->createInstance(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
  }

  HRESULT createInstance(REFCLSID clsid, DWORD clsctx, const COSERVERINFO* serverInfo, DWORD count,
                         MULTI_QI* results) override {
    if (tServingPeer) return REGDB_E_CLASSNOTREG;
    if (!results || count == 0) return E_INVALIDARG;
    std::unique_ptr<Connection> connection;
    HRESULT hr = connectFor(clsid, clsctx, serverInfo, &connection);
    IUnknown* first = nullptr;
    // Only the first interface travels with the creation; the others are asked of the resulting
    // object below, so that all entries refer to one instance.
    if (SUCCEEDED(hr)) hr = connection->createInstance(clsid, *results[0].pIID, reinterpret_cast<void**>(&first));
    if (FAILED(hr)) {
      for (DWORD i = 0; i < count; ++i) results[i].hr = hr;
      return hr;
    }
    results[0].pItf = first;
    results[0].hr = S_OK;
    DWORD found = 1;
    for (DWORD i = 1; i < count; ++i) {
      results[i].hr = first->QueryInterface(*results[i].pIID, reinterpret_cast<void**>(&results[i].pItf));
      if (SUCCEEDED(results[i].hr)) ++found;
      else results[i].pItf = nullptr;
    }
    // With count 3 and one interface refused, found is 2 and the answer is CO_S_NOTALLINTERFACES.
    // That is a success code, so callers have to check the hr of each entry.
    return found == count ? S_OK : CO_S_NOTALLINTERFACES;
  }

  // One server per class: registering it again finds the entry and changes nothing. A failed start
  // leaves no entry, so the next registration tries again.
  void classRegistered(REFCLSID clsid, DWORD) override {
    // Held from the lookup to the insertion, so two threads registering one class cannot both
    // start a server for it.
    std::lock_guard g(lock_);
    if (servers_.count(clsid)) return;
    std::unique_ptr<LocalServer> server;
    if (SUCCEEDED(LocalServer::start({classServerName(clsid), createPublishedInstance, static_cast<uint32_t>(geteuid())},
                                     &server)))
      servers_.emplace(clsid, std::move(server));
  }

 private:
  struct Less {
    // The byte order has no meaning beyond giving the map a consistent one; GUID has no padding
    // that could disturb the comparison.
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
  };
  std::mutex lock_;
  std::map<GUID, std::unique_ptr<LocalServer>, Less> servers_;
};

// The initializer runs for its effects during static initialization. It registers both ends of
// IClassFactory, since a process may be client and server at once.
const bool kActivatorInstalled = [] {
  registerStub(IID_IClassFactory, classFactoryStub);
  registerProxy(IID_IClassFactory, makeClassFactoryProxy);
  // Kept for the life of the process: its servers serve until the process ends.
  static auto* activator = new std::shared_ptr<Activator>(std::make_shared<Activator>());
  qx::setRemoteActivator(*activator);
  return true;
}();

}  // namespace

// Client and server derive the socket from this name independently, so a change must reach both:
// "class-" and 32 hex digits, 38 characters.
std::string classServerName(REFCLSID clsid) { return "class-" + hexOf(clsid); }

HRESULT createPublishedInstance(REFCLSID clsid, REFIID iid, void** ppv) {
  // Restoring the earlier value instead of false keeps the mark in place when one creation for a
  // peer runs inside another on this thread.
  bool was = tServingPeer;
  tServingPeer = true;
  // IClassFactory asks for the class object itself (CoGetClassObject of a client).
  HRESULT hr = iid == IID_IClassFactory ? CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, iid, ppv)
                                        : CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, iid, ppv);
  tServingPeer = was;
  return hr;
}

}  // namespace qx::remote
