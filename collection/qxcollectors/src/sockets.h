// TCollectorSockets: the listener of data senders. While the container runs it, it listens on a
// TCP port and stores every message of a sender (a waveform, a spectrum, a value) in the
// measurement objects found below the references of its route node child at start.
//
// The stream (sender to listener only): a header of six big-endian 32-bit words (name length,
// type, time length, data length, two unused), then the name (8-bit text, cut at its first zero;
// empty: every target of the type), the time text "YYYY-MM-DD hh:mm:ss[.mmm]" and the data as
// big-endian IEEE floats. Senders are admitted by address (the installation's key
// SOFTWARE\Kelvora\QX-Standard\Collectors\Sockets: BindAddress, default 127.0.0.1;
// AllowedSenders, empty: loopback only) and a message names only targets found at the last start.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "collectorbase/collector.h"
#include "qxcollectors/collectors.h"

struct IObjectRefCollection;
struct ssl_ctx_st;
struct ssl_st;

namespace qxcollectors {

// ---- the message stream ----

inline constexpr size_t kHeaderBytes = 24;
// Bounds of one message; a longer part ends the connection before anything is allocated.
inline constexpr uint32_t kMaxNameBytes = 1024;
inline constexpr uint32_t kMaxTimeBytes = 32;
inline constexpr uint32_t kMaxDataBytes = 16u << 20;
// Connections served at once, and from one address. A new connection past either limit takes
// the place of the idle connection (of that address, for its own limit) whose last byte came
// longest ago; without one it is refused. A connection is idle while it waits for the first byte
// of a message, or when nothing came for kIdleMilliseconds in the middle of one (a half-open
// peer).
inline constexpr size_t kMaxConnections = 64;
inline constexpr size_t kMaxConnectionsPerPeer = 16;
inline constexpr int kIdleMilliseconds = 1000;
// A connection whose first byte does not come this soon is ended; a sender silent this long in
// the middle of a message or between messages is disconnected.
inline constexpr int kFirstByteMilliseconds = 5000;
inline constexpr int kStallMilliseconds = 60000;
inline constexpr int32_t kDefaultPort = 5002;

enum : uint32_t { kTypeWave = 1, kTypeSpectrum = 2, kTypeValue = 3, kTypeParameter = 4, kTypeReset = 5 };

struct SenderHeader {
  uint32_t nameLength = 0;
  uint32_t type = 0;
  uint32_t timeLength = 0;
  uint32_t dataLength = 0;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
};

struct SenderMessage {
  SenderHeader header;
  std::string name;        // up to its first zero byte
  std::string time;        // as sent
  std::vector<float> data;  // the whole words of the data
};

// The header from its 24 bytes; false when a length is beyond its bound.
bool DecodeHeader(std::span<const uint8_t, kHeaderBytes> bytes, SenderHeader* header);
// The message from its header and the three parts (of the header's lengths).
void DecodeBody(const SenderHeader& header, std::span<const uint8_t> name, std::span<const uint8_t> time,
                std::span<const uint8_t> data, SenderMessage* message);
// The bytes of a message as a sender writes them (the name and time as given, the values as
// big-endian floats).
std::vector<uint8_t> EncodeMessage(uint32_t type, std::string_view name, std::string_view time,
                                   std::span<const float> values);
// The message at the start of `bytes`: 1 and *used when whole, 0 when more bytes are needed, -1
// when a length is beyond its bound.
int DecodeMessage(std::span<const uint8_t> bytes, SenderMessage* message, size_t* used);
// The measurement time of the text as a file time (no change of time zone); 0 when there is none
// or the text is not of the form above.
LONGLONG ParseSenderTime(std::string_view text);
// The bytes as text for the event log: printable ASCII as it is, every other byte and the
// backslash as \xNN.
std::u16string EscapeForLog(std::string_view bytes);

// The listener's settings of the installation. With UseTls a sender must present a client
// certificate signed by TrustedCa; Certificate and PrivateKey are the listener's own (PEM files;
// the key readable by its owner only).
struct ListenerSettings {
  std::string bindAddress = "127.0.0.1";
  std::vector<uint32_t> allowed;  // IPv4 addresses in host order; empty: 127.0.0.0/8
  bool useTls = false;
  std::string certificate, privateKey, trustedCa;
};
// Reads them from the product key; absent values keep the defaults. False when a value is not an
// address.
bool ReadListenerSettings(ListenerSettings* settings);
bool IsSenderAllowed(const ListenerSettings& settings, uint32_t address);
// The TLS context of the settings (counted; free with SSL_CTX_free): E_ACCESSDENIED when the key
// can be read by others than its owner, E_INVALIDARG when a file cannot be used.
HRESULT CreateTlsContext(const ListenerSettings& settings, ssl_ctx_st** ppContext);

class TCollectorSockets;

// One accepted connection: its thread reads messages until the sender closes, a read fails, a
// length is beyond its bound, the sender stalls or the connection is dropped for a new one.
class TAcceptedSocket {
 public:
  // With a TLS context (counted here) the connection starts with the handshake. `address` is the
  // peer's IPv4 address in host order.
  TAcceptedSocket(TCollectorSockets* owner, int socket, std::u16string peer, uint32_t address, ssl_ctx_st* tls);
  ~TAcceptedSocket();  // joins the thread and closes the socket
  void Start();
  // Wakes a blocked read; the thread ends soon after.
  void Shutdown();
  bool Finished() const { return m_finished.load(); }
  // Ends the connection to make room for another (it then no longer counts).
  void Drop();
  bool Dropped() const { return m_dropped.load(); }
  uint32_t Address() const { return m_address; }
  const std::u16string& Peer() const { return m_peer; }
  // The steady-clock millisecond of the last byte read (of the accept before any).
  int64_t LastActivity() const { return m_lastActivity.load(); }
  bool Idle(int64_t now) const;

 private:
  void Run();
  // S_OK, E_ACCESSDENIED (refused) or ERROR_TIMEOUT (nothing came).
  HRESULT Handshake();
  // 1 read, 0 the peer closed, -1 a failure (logged).
  int ReadExactly(uint8_t* buffer, size_t count);
  // Waits until the socket can be read: 1 ready, 0 the time ran out, -1 a failure.
  int WaitReadable(int milliseconds);

  TCollectorSockets* m_pOwner;  // outlives the thread: its release joins it
  int m_socket;
  std::u16string m_peer;
  uint32_t m_address;
  std::atomic<int64_t> m_lastActivity;
  std::atomic<bool> m_inMessage{false};  // a part of a message (or the handshake) has been read
  std::atomic<bool> m_dropped{false};
  bool m_anyByte = false;  // of the connection thread
  ssl_ctx_st* m_pTls = nullptr;
  ssl_st* m_pSsl = nullptr;
  std::thread m_thread;
  std::atomic<bool> m_finished{false};
};

// The accept loop of one run.
class TServerThreadPool {
 public:
  TServerThreadPool(TCollectorSockets* owner, int32_t port, ListenerSettings settings);
  ~TServerThreadPool();  // stops and joins
  // Binds and listens; the failure as an HRESULT.
  HRESULT Listen();
  void Start();
  void Stop();

 private:
  void Run();

  TCollectorSockets* m_pOwner;
  int32_t m_port;
  ListenerSettings m_settings;
  int m_socket = -1;
  int m_wake[2] = {-1, -1};
  ssl_ctx_st* m_pTls = nullptr;
  std::atomic<LONG> m_stop{0};
  std::thread m_thread;
};

class TCollectorSockets : public TCollector, public IRunObject {
 public:
  TCollectorSockets();
  ~TCollectorSockets() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // ---- overrides of the collector ----
  HRESULT InitObject(DWORD dwMode) override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT PrivateLoad() override { return LoadPort(); }
  HRESULT PrivateSave() override { return SavePort(); }
  virtual HRESULT LoadPort();
  HRESULT SavePort();

  // ---- IRunObject (Reserved answers whether it runs) ----
  HRESULT Start() override;
  HRESULT Reserved() override { return IsRunning(); }
  HRESULT IsRunning() override;
  HRESULT Stop() override;

  // Stores one received message; every failure is written to the event log.
  void CallBack(const SenderMessage& message);

  int32_t Port() const { return m_nPort.load(); }
  // Waits until `accepted` connections have been taken or refused since the object was made and
  // every connection taken has ended (false when the time ran out).
  bool WaitForConnections(int milliseconds, size_t accepted);
  void NoteAccepted();
  // The event log of the connection threads.
  void Log(DWORD kind, DWORD category, DWORD code, HRESULT hr, const std::u16string& text);
  // Takes a new connection, in place of an idle one where a limit is reached; false when there is
  // none to drop (the caller closes it).
  bool AddConnection(int socket, std::u16string peer, uint32_t address, ssl_ctx_st* tls);

 private:
  void RebuildTargets();
  void CloseConnections();
  void Deliver(const SenderMessage& message, LONGLONG time);
  void Reset(const SenderMessage& message, LONGLONG time);
  HRESULT BuildData(const SenderMessage& message, LONGLONG time, IUnknown** ppData);

  std::atomic<int32_t> m_nPort{kDefaultPort};
  LONG m_nRuns = 0;  // under the run lock
  std::unique_ptr<TServerThreadPool> m_pServer;
  std::vector<OBJID> m_WaveTargets, m_SpectrumTargets, m_ParamTargets;
  OBJID m_RouteNode = INVALID_OBJID;
  qx::ComPtr<IObjectRefCollection> m_pRouteRefs;
  qx::ComPtr<IUnknown> m_pValueClass;

  std::mutex m_connLock;
  std::condition_variable m_connEnded;
  std::list<std::unique_ptr<TAcceptedSocket>> m_Connections;
  bool m_bClosing = false;  // under the connection lock
  size_t m_nAccepted = 0;   // under the connection lock
  friend class TAcceptedSocket;
  void ConnectionEnded();
};

}  // namespace qxcollectors
