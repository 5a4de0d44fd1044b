// Object remoting between processes: an exported object is a Cap'n Proto capability; a call
// carries the interface id, the method slot and the marshalled arguments (see docs/remoting.md).
//
// Local peers connect over a Unix-domain socket under runDir() (mode 0700) and are admitted only
// when the socket's credentials name the server's own uid; nothing of the server is reachable
// before that check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qx/unknown.h"

namespace qx::remote {

struct OutCaps;
struct InCaps;

// Unmarshaller named by packets of interface pointers passed by reference between processes
// (the payload is the u32 index of the capability that travels with the call).
inline constexpr CLSID kCapabilityMarshalClsid = {
    0x7A3C51E2, 0x90D4, 0x4E8B, {0xA1, 0x6F, 0x2C, 0x55, 0x0B, 0x9E, 0x31, 0xD7}};

// A method slot the interface does not have (HRESULT_FROM_WIN32(RPC_S_PROCNUM_OUT_OF_RANGE)).
inline constexpr HRESULT kRpcProcNumOutOfRange = static_cast<HRESULT>(0x800706D1u);
// Bound on how long a silently vanished TCP peer keeps what it held (LocalServer::Options).
inline constexpr uint32_t kDefaultLeaseSeconds = 60;
// Largest message a peer may send or receive; bigger ones are refused before allocation.
inline constexpr size_t kMaxMessageBytes = size_t{64} << 20;

// The argument blob: fields one after another, little-endian, no padding. Arrays are a u32
// element count followed by the elements; GUIDs are their 16 bytes in packet order; a record
// is its fields in declaration order.
class WireWriter {
 public:
  void u16(uint16_t v);
  void u32(uint32_t v);
  void i32(int32_t v);
  void f64(double v);
  void f32(float v);
  // 64-bit integers (LONGLONG, FILETIME values): little-endian, 8 bytes.
  void i64(int64_t v);
  void u64(uint64_t v);
  void guid(const GUID& g);
  void floats(const float* data, uint32_t count);
  // A UTF-16 text: u32 count of code units, then the units; a null text is the count 0xFFFFFFFF.
  void text(const char16_t* s, uint32_t length);
  void bytes(const void* data, size_t n);
  // An interface pointer (nullptr allowed): u32 size, then its marshalled packet (0: null).
  // Objects with IMarshal travel by value, others by reference as a capability of the call.
  // Fails (and writes nothing) with the marshaller's error.
  HRESULT iface(REFIID riid, IUnknown* object);
  const std::vector<uint8_t>& data() const { return buf_; }
  std::vector<uint8_t>& data() { return buf_; }
  const std::shared_ptr<OutCaps>& caps() const { return caps_; }

 private:
  std::vector<uint8_t> buf_;
  std::shared_ptr<OutCaps> caps_;
};

// Reads a blob; every read checks what remains, and a count is checked against the remaining
// bytes before anything is allocated. After the first failure every read fails.
class WireReader {
 public:
  WireReader(const uint8_t* data, size_t size, std::shared_ptr<const InCaps> caps = nullptr)
      : p_(data), end_(data + size), caps_(std::move(caps)) {}
  bool u16(uint16_t* v);
  bool u32(uint32_t* v);
  bool i32(int32_t* v);
  bool f64(double* v);
  bool f32(float* v);
  bool i64(int64_t* v);
  bool u64(uint64_t* v);
  bool guid(GUID* g);
  // A text written by WireWriter::text; *isNull tells a null text from an empty one.
  bool text(std::u16string* s, bool* isNull);
  bool floats(std::vector<float>* out);
  // The same without a copy where possible: *data points into the blob (valid while it is)
  // when the values lie aligned in this machine's order, else into *storage, which is filled.
  bool floats(const float** data, uint32_t* count, std::vector<float>* storage);
  // An interface pointer written by WireWriter::iface; *ppv is nullptr for a null pointer.
  // By-value packets only of value-object classes; RPC_E_INVALID_DATA for a malformed packet.
  HRESULT iface(REFIID riid, void** ppv);
  // n raw bytes (a block written by WireWriter::bytes); check n against remaining() first.
  bool bytes(void* dst, size_t n) { return take(dst, n); }
  bool ok() const { return ok_; }
  // The bytes not read yet (0 after a failure): bounds a count before anything is allocated.
  size_t remaining() const { return ok_ ? static_cast<size_t>(end_ - p_) : 0; }
  // True when every byte was read and no read failed: trailing bytes make a call malformed.
  bool finished() const { return ok_ && p_ == end_; }

 private:
  bool take(void* dst, size_t n);
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
  std::shared_ptr<const InCaps> caps_;
};

// Declares the wire form of a record that holds task memory (arrays, texts), written by hand
// beside the interfaces that pass it; qxproxygen uses it for parameters of that record type:
// - qxWireWrite writes the record's values (never its pointers);
// - qxWireRead fills *v, allocating its arrays with CoTaskMemAlloc; false for malformed data,
//   then nothing stays allocated;
// - qxWireFree frees what the record holds and zeroes it.
#define QX_WIRE_CODEC(T)                                       \
  void qxWireWrite(::qx::remote::WireWriter& w, const T& v);   \
  bool qxWireRead(::qx::remote::WireReader& r, T* v);          \
  void qxWireFree(T* v)

// A stub: runs method `slot` of the interface it was registered for on `object` (already that
// interface), reading the in-arguments from `in` and writing the out-arguments to `out`.
// Answers RPC_E_INVALID_DATA for malformed arguments, kRpcProcNumOutOfRange for an unknown slot.
using StubFunction = HRESULT (*)(IUnknown* object, uint16_t slot, WireReader& in, WireWriter& out);
void registerStub(REFIID iid, StubFunction stub);
void unregisterStub(REFIID iid);

// Server side of one call: looks up the stub of iid (E_NOINTERFACE if none is registered or the
// object lacks the interface), runs it and checks that every argument byte was read.
HRESULT dispatchCall(IUnknown* object, REFIID iid, uint16_t slot, const uint8_t* args, size_t size, WireWriter& out);

// Who is calling: during a call served for a peer, "uid:<n>" for a local peer, "cert:<common
// name of the certificate's subject>" for a remote one; empty outside calls from peers.
std::string callerIdentity();

// Creates the object a peer asks for (CoCreateInstance-like).
using ClassFactoryFunction = std::function<HRESULT(REFCLSID clsid, REFIID iid, void** ppv)>;

// The socket path of the local server `name`: runDir()/<name>.sock.
std::filesystem::path localSocketPath(const std::string& name);

// Certificates of a TLS endpoint (PEM files; settings of the installation): its own certificate
// and private key, and the certificate authority that the other side's certificate must be
// signed by. Both sides present certificates; there is no plaintext TCP. A private key file that
// its group or other accounts may read or write (a key that root owns may be read by its group),
// or an authority file that other accounts may write, is refused (E_ACCESSDENIED) on either side.
struct TlsSettings {
  std::filesystem::path certificate;
  std::filesystem::path privateKey;
  std::filesystem::path trustedCa;
};

// Reads the three PEM files of TLS settings with the checks every TLS endpoint of the system makes
// (regular files of at most 1 MiB, links followed; E_INVALIDARG otherwise): the private key closed
// to the group and other accounts, or only to others and group writing when root owns it (an
// administrator's 0640 root:ssl-cert key), the trusted authority not writable by other accounts
// (E_ACCESSDENIED otherwise).
HRESULT readTlsFiles(const TlsSettings& settings, std::string* certificate, std::string* privateKey,
                     std::string* trustedCa);

// A server for local peers (Unix socket, admitted by uid) or remote peers (TCP with TLS, admitted
// by a certificate of the trusted authority), serving on a thread of its own until destroyed.
class LocalServer {
 public:
  struct Options {
    std::string name;                // socket runDir()/<name>.sock
    ClassFactoryFunction create;     // objects peers may create
    uint32_t allowedUid;             // peers of any other uid get no object
    uint32_t callTimeoutMilliseconds = 30000;  // calls back to peers (event sinks) wait at most this
    // TCP peers that vanish silently (computer or network gone) are dropped, and everything they
    // held released, within this many seconds (keep-alive probes and unacknowledged data).
    uint32_t leaseSeconds = kDefaultLeaseSeconds;
  };
  // Listens at once; E_FAIL (and nothing listening) if the socket cannot be made.
  static HRESULT start(Options options, std::unique_ptr<LocalServer>* server);
  // Listens on TCP at host:port (port 0: any free port) with TLS; options.name and allowedUid
  // are not used. E_INVALIDARG if a certificate or key cannot be read; E_FAIL if nothing listens.
  static HRESULT startTls(Options options, const TlsSettings& tls, const std::string& host, uint16_t port,
                          std::unique_ptr<LocalServer>* server);
  // The TCP port listened on (0 for a local server).
  uint16_t port() const;
  ~LocalServer();
  // Objects handed to peers and not yet released by them.
  size_t liveObjectCount() const;
  struct Impl;

 private:
  explicit LocalServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Connection;

// The out-arguments of a call: the result blob and the capabilities that came with it.
struct WireReply {
  std::vector<uint8_t> bytes;
  std::shared_ptr<const InCaps> caps;
  WireReader reader() const { return WireReader(bytes.data(), bytes.size(), caps); }
};

// A remote object as the client holds it: one capability. It may be used from any thread: a
// call is carried to the thread of its connection's event loop and blocks the calling thread
// until the answer; that loop serves calls from the peer back into this process (event sinks)
// meanwhile, on its own thread.
class RemoteObject {
 public:
  ~RemoteObject();
  // Calls method `slot` of interface iid; out receives the result blob. RPC_E_DISCONNECTED if
  // the peer went away, RPC_E_TIMEOUT after the connection's call timeout.
  HRESULT call(REFIID iid, uint16_t slot, const WireWriter& args, std::vector<uint8_t>* results);
  HRESULT call(REFIID iid, uint16_t slot, const WireWriter& args, WireReply* reply);
  // Asks the server whether the object has interface iid (S_OK or E_NOINTERFACE).
  HRESULT queryInterface(REFIID iid);
  struct Impl;
  explicit RemoteObject(std::unique_ptr<Impl> impl);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A client's connection to a server. Every client connection of the process runs on one event
// loop on a thread of its own; the connection and its objects may be used from any thread.
class Connection {
 public:
  // RPC_E_DISCONNECTED when no server listens or it refuses this peer.
  static HRESULT connectLocal(const std::filesystem::path& socket, uint32_t timeoutMilliseconds,
                              std::unique_ptr<Connection>* connection);
  // A TLS connection to host:port; the server's certificate must name serverName and be signed by
  // tls.trustedCa. E_ACCESSDENIED when either side refuses the other's certificate.
  static HRESULT connectTls(const std::string& host, uint16_t port, const std::string& serverName,
                            const TlsSettings& tls, uint32_t timeoutMilliseconds,
                            std::unique_ptr<Connection>* connection);
  ~Connection();
  HRESULT createInstance(REFCLSID clsid, REFIID iid, std::unique_ptr<RemoteObject>* object);
  // The same, answered as a proxy (makeProxy) for iid.
  HRESULT createInstance(REFCLSID clsid, REFIID iid, void** ppv);
  HRESULT whoAmI(std::string* identity);
  struct Impl;

 private:
  explicit Connection(std::shared_ptr<Impl> impl);
  static HRESULT finishConnect(std::shared_ptr<Impl> impl, std::unique_ptr<Connection>* connection);
  std::shared_ptr<Impl> impl_;
};

// ---- activation -----------------------------------------------------------------------------
//
// Loading qxremote installs the platform's remote activator:
// - CoRegisterClassObject(clsid, ..., CLSCTX_LOCAL_SERVER, ...) publishes the class on the local
//   socket classServerName(clsid) (peers of this uid only);
// - CoCreateInstance(Ex) with CLSCTX_LOCAL_SERVER, for a class not registered in this process,
//   connects to that socket, starting the program named by HKCR\CLSID\{clsid}\LocalServer32
//   (an absolute path and its arguments; double quotes group blanks) when nobody listens;
// - with a COSERVERINFO computer name, connects over TLS to that computer's server at the port
//   and with the certificates of HKLM\SOFTWARE\Kelvora\QX-Standard\Remoting (values Port,
//   Certificate, PrivateKey, TrustedCa); CO_E_CANT_REMOTE without these settings;
// - CoGetClassObject for such a class answers a proxy of the class object of that server.
std::string classServerName(REFCLSID clsid);
// Creates an object of a class this process published (CoRegisterClassObject with
// CLSCTX_LOCAL_SERVER): the ClassFactoryFunction of a server that serves the published classes.
HRESULT createPublishedInstance(REFCLSID clsid, REFIID iid, void** ppv);

// ---- proxies --------------------------------------------------------------------------------

// The proxy of one interface of a remote object: the vtable a client calls through. Its IUnknown
// methods delegate to `manager` (the proxy's identity); the manager owns it.
class InterfaceProxy {
 public:
  virtual ~InterfaceProxy() = default;
  // The interface pointer handed to callers.
  virtual void* interfacePointer() = 0;
};
using ProxyFactory = std::unique_ptr<InterfaceProxy> (*)(IUnknown* manager, RemoteObject* object);
void registerProxy(REFIID iid, ProxyFactory factory);
void unregisterProxy(REFIID iid);

// Wraps a remote object into a proxy: one COM identity whose QueryInterface asks the server
// once per IID and caches the answer (E_NOINTERFACE also when no proxy is registered for the
// IID). AddRef/Release stay in this process; the server's reference goes when the last local one
// does. Passing the proxy to a call of the same or another connection passes the reference.
// `known` is an IID the server already confirmed (IID_NULL: none).
HRESULT makeProxy(std::unique_ptr<RemoteObject> object, REFIID riid, void** ppv, REFIID known = IID_NULL);

}  // namespace qx::remote
