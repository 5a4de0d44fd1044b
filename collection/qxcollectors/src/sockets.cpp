// The listener of data senders: the message stream, admission of senders, the accept loop and the
// connections, and the storing of every message in the measurement objects of the route.
#include "sockets.h"

#include "codes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/registry.h"
#include "qx/remote.h"
#include "qx/syserror.h"
#include "qx/text.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/qxdbobj.h"
#include "qxutilcls/textcoder.h"

namespace qxcollectors {
namespace {

constexpr DWORD kCatSockets = 900, kInitFailed = 901, kReadFailed = 902, kAcceptFailed = 903, kConnected = 904,
                kDisconnected = 905, kServerStarted = 906, kServerStopped = 907;
constexpr DWORD kCatInspection = 950, kInvalidRoute = 951;

constexpr const char16_t* kSettingsKey = u"SOFTWARE\\Kelvora\\QX-Standard\\Collectors\\Sockets";
// The value class of type 3 messages.
DEFINE_GUID(kValueClass, 0x7A94D402, 0xBD30, 0x11D3, 0xB4, 0xF1, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

// Each byte is widened to unsigned before its shift; a plain byte would be promoted to int, and
// 0x80 or more shifted by 24 would run into the sign bit. The bytes 00 00 01 02 give 258 on a host
// of either byte order.
uint32_t bigEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// Win32 ERROR_CONNECTION_ABORTED: an idle connection ended to make room for a new one.
constexpr uint32_t kErrorConnectionAborted = 1236;

// Monotonic, so that setting the wall clock neither ages a connection nor keeps it young. The
// values serve only for differences and comparisons within this process.
int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Must be called before anything else that can change errno. With errno 0 it gives S_OK, so a
// caller that knows its call failed has to put in an error of its own, as Listen does.
HRESULT lastSocketError() {
  const int e = errno;
  return e == 0 ? S_OK : qx::hresultFromErrno(e);
}

std::u16string peerText(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return EscapeForLog(text);
}

// 0 when the text is no IPv4 address.
bool parseAddress(std::string_view text, uint32_t* address) {
  const std::string s(text);
  in_addr a{};
  if (inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
  *address = ntohl(a.s_addr);
  return true;
}

// Asks for the size first, then for the text. Other types than REG_SZ and values above 65536 bytes
// are refused, and on each failure *out stays as it was, so the caller's default survives.
bool readRegText(HKEY key, const char16_t* name, std::string* out) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ || size > 1u << 16) return false;
  std::u16string text(size / sizeof(char16_t), u'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
    return false;
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  *out = qx::toUtf8(text);
  return true;
}

bool contains(const std::vector<OBJID>& list, const OBJID& id) {
  return std::any_of(list.begin(), list.end(), [&](const OBJID& o) { return sameId(o, id); });
}

}  // namespace

// ---- the message stream ----

bool DecodeHeader(std::span<const uint8_t, kHeaderBytes> bytes, SenderHeader* header) {
  // All six words are filled in before the lengths are judged, so the header is set even when the
  // result is false. The type is not checked here: an unknown one is still read to its end, which
  // keeps the stream in step, and is turned away in Deliver.
  header->nameLength = bigEndian(&bytes[0]);
  header->type = bigEndian(&bytes[4]);
  header->timeLength = bigEndian(&bytes[8]);
  header->dataLength = bigEndian(&bytes[12]);
  header->reserved1 = bigEndian(&bytes[16]);
  header->reserved2 = bigEndian(&bytes[20]);
  return header->nameLength <= kMaxNameBytes && header->timeLength <= kMaxTimeBytes &&
         header->dataLength <= kMaxDataBytes;
}

void DecodeBody(const SenderHeader& header, std::span<const uint8_t> name, std::span<const uint8_t> time,
                std::span<const uint8_t> data, SenderMessage* message) {
  message->header = header;
  // The name ends at its first zero byte, so senders may pad it or send a terminator: "ab", zero,
  // "c" becomes "ab". The time is kept in full, with whatever zeros it has.
  const auto zero = std::find(name.begin(), name.end(), uint8_t{0});
  message->name.assign(name.begin(), zero);
  message->time.assign(time.begin(), time.end());
  // One to three bytes after the last whole word are dropped: 10 bytes of data give 2 values.
  const size_t words = data.size() / 4;
  message->data.resize(words);
  // Whole words in network order; in blocks of eight, which the compiler turns into vector
  // operations.
  const uint8_t* in = data.data();
  float* out = message->data.data();
  size_t i = 0;
  for (; i + 8 <= words; i += 8) {
    uint32_t w[8];
    // The data follow a name and a time of arbitrary length, so they may start at an unaligned
    // address; copying through w avoids reading them in place as 32-bit words.
    std::memcpy(w, in + i * 4, sizeof w);
    for (uint32_t& v : w) v = __builtin_bswap32(v);
    std::memcpy(out + i, w, sizeof w);
  }
  // The up to seven words after the last full block: of 13 words, eight went through the block
  // above and five come here.
  for (; i < words; ++i) {
    const uint32_t w = bigEndian(in + i * 4);
    std::memcpy(out + i, &w, 4);
  }
}

// The inverse of DecodeMessage. The lengths are counts of bytes, not of values: a one-byte name,
// no time and two values give 24 + 1 + 0 + 8 = 33 bytes. The bounds that DecodeHeader enforces are
// not checked here, so the caller has to stay within them.
std::vector<uint8_t> EncodeMessage(uint32_t type, std::string_view name, std::string_view time,
                                   std::span<const float> values) {
  std::vector<uint8_t> out;
  out.reserve(kHeaderBytes + name.size() + time.size() + values.size() * 4);
  auto put = [&out](uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(w >> shift));
  };
  for (uint32_t w : {static_cast<uint32_t>(name.size()), type, static_cast<uint32_t>(time.size()),
                     static_cast<uint32_t>(values.size() * 4), 0u, 0u})
    put(w);
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), time.begin(), time.end());
  for (float f : values) {
    uint32_t w = 0;
    std::memcpy(&w, &f, 4);
    put(w);
  }
  return out;
}

// For a buffer that fills up piece by piece. 0 means that more bytes are needed, -1 that a length
// is out of bounds and the stream can't be followed further, 1 that a message was decoded. Only
// then is *used set: the caller drops that many bytes and calls again for the next message.
int DecodeMessage(std::span<const uint8_t> bytes, SenderMessage* message, size_t* used) {
  if (bytes.size() < kHeaderBytes) return 0;
  SenderHeader h;
  if (!DecodeHeader(bytes.first<kHeaderBytes>(), &h)) return -1;
  // The bounds keep the sum far below the size type's limit.
  const size_t total = kHeaderBytes + size_t{h.nameLength} + h.timeLength + h.dataLength;
  if (bytes.size() < total) return 0;
  const auto name = bytes.subspan(kHeaderBytes, h.nameLength);
  const auto time = bytes.subspan(kHeaderBytes + h.nameLength, h.timeLength);
  const auto data = bytes.subspan(kHeaderBytes + h.nameLength + h.timeLength, h.dataLength);
  DecodeBody(h, name, time, data, message);
  *used = total;
  return 1;
}

// Accepts "YYYY-MM-DD hh:mm:ss" with an optional fraction after a point, and gives the time in the
// 100 ns units of a FILETIME. Every text that can't be read gives 0, which the callers treat as a
// message without a time, not as an error.
LONGLONG ParseSenderTime(std::string_view text) {
  if (text.empty()) return 0;
  char t[24] = {};
  // The buffer is zero-filled and at most 24 bytes are copied, so the fixed positions below can be
  // read whatever the length. A text that is too short shows zeros where separators belong and is
  // refused.
  std::memcpy(t, text.data(), std::min(text.size(), sizeof t));
  if (t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':' || (t[19] != 0 && t[19] != '.'))
    return 0;
  // A number of at most `digits` digits from `at`; non-digits end it, none gives 0.
  auto number = [&](size_t at, size_t digits) {
    unsigned v = 0;
    for (size_t i = at; i < at + digits && i < sizeof t && t[i] >= '0' && t[i] <= '9'; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(number(0, 4));
  st.wMonth = static_cast<WORD>(number(5, 2));
  st.wDay = static_cast<WORD>(number(8, 2));
  st.wHour = static_cast<WORD>(number(11, 2));
  st.wMinute = static_cast<WORD>(number(14, 2));
  st.wSecond = static_cast<WORD>(number(17, 2));
  // Up to three digits after the point are taken as the count of milliseconds, so ".250" is 250;
  // further digits are ignored.
  st.wMilliseconds = t[19] == '.' ? static_cast<WORD>(number(20, 3)) : 0;
  if (st.wYear == 0 || st.wMonth == 0 || st.wDay == 0) return 0;
  FILETIME ft{};
  // The conversion also checks the ranges: month 13 or hour 25 fails here and counts as no time.
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  return static_cast<LONGLONG>(static_cast<ULONGLONG>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
}

// Names come from the network, so only printable ASCII reaches the log unchanged. A line feed
// becomes \x0A and can't start a false log line; the backslash itself becomes \x5C, so an escape
// can't be confused with text that merely looks like one. UTF-8 characters beyond ASCII appear
// byte by byte.
std::u16string EscapeForLog(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out.push_back(static_cast<char16_t>(b));
    } else {
      out += u"\\x";
      out.push_back(static_cast<char16_t>(kHex[b >> 4]));
      out.push_back(static_cast<char16_t>(kHex[b & 15]));
    }
  }
  return out;
}

// ---- settings of the installation ----

bool ReadListenerSettings(ListenerSettings* settings) {
  HKEY key = nullptr;
  // Without the key the installation has no settings of its own: the caller's defaults stand, and
  // that is a success. False is kept for settings that exist but can't be understood.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return true;
  bool ok = true;
  std::string text;
  uint32_t address = 0;
  if (readRegText(key, u"BindAddress", &text) && !text.empty()) {
    // The text is stored even when it is no address; the false result then keeps Start from
    // listening at all, instead of falling back to the default address.
    ok = parseAddress(text, &address);
    settings->bindAddress = text;
  }
  if (readRegText(key, u"AllowedSenders", &text)) {
    // Addresses separated by commas, semicolons or blanks.
    size_t at = 0;
    // The first item that is no address ends the loop and fails the whole reading, so a mistyped
    // list never leads to a listener with a partly applied one. Two separators in a row, as in "a,
    // b", only give an empty item, which is skipped.
    while (ok && at < text.size()) {
      const size_t end = text.find_first_of(",; \t", at);
      const std::string_view item = std::string_view(text).substr(at, end == std::string::npos ? end : end - at);
      if (!item.empty()) {
        ok = parseAddress(item, &address);
        settings->allowed.push_back(address);
      }
      at = end == std::string::npos ? text.size() : end + 1;
    }
  }
  DWORD type = 0, value = 0, size = sizeof value;
  // A value that is missing or of another type leaves the default.
  if (RegQueryValueExW(key, u"UseTls", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
      type == REG_DWORD)
    settings->useTls = value != 0;
  // The results are not looked at: a missing path leaves its string as it was, and
  // CreateTlsContext refuses an empty one, so the paths matter only when TLS is on.
  readRegText(key, u"Certificate", &settings->certificate);
  readRegText(key, u"PrivateKey", &settings->privateKey);
  readRegText(key, u"TrustedCa", &settings->trustedCa);
  RegCloseKey(key);
  return ok;
}

namespace {

// The certificates of a PEM text into the context: the first as the listener's own, the rest as
// its chain (own) or all of them as trusted authorities (trusted).
bool usePemCertificates(SSL_CTX* ctx, const std::string& pem, bool trusted) {
  // The BIO reads straight from the string's memory without copying it, so the string must outlive
  // the BIO.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  int count = 0;
  bool ok = true;
  while (ok) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (!cert) break;
    if (trusted) ok = X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert) == 1;
    else if (count == 0) ok = SSL_CTX_use_certificate(ctx, cert) == 1;
    else ok = SSL_CTX_add1_chain_cert(ctx, cert) == 1;
    // The store and the context each take a reference of their own, so the one from the read is
    // given back whether or not the certificate was accepted.
    X509_free(cert);
    ++count;
  }
  BIO_free(bio);
  // A text without a single certificate is a failure too; otherwise an empty authority file would
  // give a context that trusts nobody.
  return ok && count > 0;
}

bool usePemPrivateKey(SSL_CTX* ctx, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return false;
  const bool ok = SSL_CTX_use_PrivateKey(ctx, key) == 1;
  // The context holds its own reference to the key.
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

// On success the caller owns the context and frees it with SSL_CTX_free; on failure *ppContext is
// null. All three files are required, since the senders must show certificates as well: there is
// no mode with a server certificate alone.
HRESULT CreateTlsContext(const ListenerSettings& settings, ssl_ctx_st** ppContext) {
  *ppContext = nullptr;
  if (settings.certificate.empty() || settings.privateKey.empty() || settings.trustedCa.empty()) return E_INVALIDARG;
  // The files are read with the checks of every TLS endpoint (a key others may read is refused).
  std::string certificate, privateKey, trustedCa;
  if (HRESULT hr = qx::remote::readTlsFiles({settings.certificate, settings.privateKey, settings.trustedCa},
                                            &certificate, &privateKey, &trustedCa);
      FAILED(hr))
    return hr;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return E_OUTOFMEMORY;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A sender that closes without the TLS close notice ends like a plain one.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // The order matters: the key is matched against the certificate already in the context, and the
  // authorities come last, into the store that sender certificates are verified with.
  const bool ok = usePemCertificates(ctx, certificate, false) && usePemPrivateKey(ctx, privateKey) &&
                  SSL_CTX_check_private_key(ctx) == 1 && usePemCertificates(ctx, trustedCa, true);
  // Reading PEM blocks up to the end of the text leaves an error in this thread's OpenSSL queue
  // even on success. Left there, it could be taken for the failure of a later TLS call on the same
  // thread.
  ERR_clear_error();
  if (!ok) {
    SSL_CTX_free(ctx);
    return E_INVALIDARG;
  }
  // Only senders with a certificate of the authority are served.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  *ppContext = ctx;
  return S_OK;
}

// The address is in host byte order, as parseAddress yields it, so the top byte is the first
// number of the dotted form. An empty list admits loopback senders only. A list replaces that rule
// instead of adding to it: local senders must then be listed too.
bool IsSenderAllowed(const ListenerSettings& settings, uint32_t address) {
  if (settings.allowed.empty()) return (address >> 24) == 127;
  return std::find(settings.allowed.begin(), settings.allowed.end(), address) != settings.allowed.end();
}

// ---- a connection ----

TAcceptedSocket::TAcceptedSocket(TCollectorSockets* owner, int socket, std::u16string peer, uint32_t address,
                                 ssl_ctx_st* tls)
    : m_pOwner(owner), m_socket(socket), m_peer(std::move(peer)), m_address(address), m_lastActivity(steadyNow()),
      m_pTls(tls) {
  // A reference of its own, because connections go on after Stop has destroyed the accept loop and
  // the loop's reference to the context.
  if (m_pTls) SSL_CTX_up_ref(m_pTls);
}

// The order is fixed: the shutdown wakes the thread out of its wait, the join makes sure it no
// longer uses the members, and only then are the TLS objects and the descriptor released. Closing
// earlier could let the descriptor's number be reused while the thread still reads from it. Must
// not run on the connection's own thread, which can't join itself.
TAcceptedSocket::~TAcceptedSocket() {
  Shutdown();
  if (m_thread.joinable()) m_thread.join();
  if (m_pSsl) SSL_free(m_pSsl);
  if (m_pTls) SSL_CTX_free(m_pTls);
  if (m_socket >= 0) ::close(m_socket);
}

void TAcceptedSocket::Start() { m_thread = std::thread([this] { Run(); }); }

// Only ends the traffic; the descriptor stays open until the destructor, so other threads can call
// this while Run is at work.
void TAcceptedSocket::Shutdown() {
  if (m_socket >= 0) ::shutdown(m_socket, SHUT_RDWR);
}

// Returns without waiting for the thread. The flag takes the connection out of the counts in
// AddConnection at once, while the object stays in the list until its thread has finished and a
// later call joins it.
void TAcceptedSocket::Drop() {
  m_dropped = true;
  Shutdown();
}

// Idle is a connection between two messages, but also one stuck within a message whose last byte
// is at least kIdleMilliseconds old. Without the second case a sender could hold its place by
// sending half a header.
bool TAcceptedSocket::Idle(int64_t now) const {
  return !m_inMessage.load() || now - m_lastActivity.load() >= kIdleMilliseconds;
}

// 1 for readable, 0 for the time run out, -1 for a failure with errno set. A hang-up or socket
// error also counts as readable, and the read that follows reports it. A signal starts the full
// wait again.
int TAcceptedSocket::WaitReadable(int milliseconds) {
  pollfd p{m_socket, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&p, 1, milliseconds);
    if (ready < 0 && errno == EINTR) continue;
    return ready < 0 ? -1 : ready > 0 ? 1 : 0;
  }
}

// 1 when all bytes are there, 0 when the peer ended the connection, -1 after an error, which is
// already logged. An end in the middle of a message gives 0 as well, and the bytes read so far are
// given up. The time limit starts afresh with every piece received; it also covers the pause
// between messages, so a sender silent for kStallMilliseconds is ended.
int TAcceptedSocket::ReadExactly(uint8_t* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    // Bytes already decrypted need no wait. A connection's first byte must come soon.
    const int ready = m_pSsl && SSL_pending(m_pSsl) > 0 ? 1
                                                         : WaitReadable(m_anyByte ? kStallMilliseconds
                                                                                  : kFirstByteMilliseconds);
    if (ready == 0) {
      m_pOwner->Log(kError, kCatSockets, kReadFailed, HRESULT_FROM_WIN32(ERROR_TIMEOUT), m_peer);
      return -1;
    }
    // Stays -1 when the wait itself failed, so that the common error branch below logs the errno
    // of poll.
    ssize_t n = -1;
    if (ready > 0 && m_pSsl) {
      // SSL_read takes an int; the cap keeps the conversion in range and the loop fetches the
      // rest.
      const int want = static_cast<int>(std::min<size_t>(count - got, 1 << 30));
      n = SSL_read(m_pSsl, buffer + got, want);
      if (n <= 0) {
        const int e = SSL_get_error(m_pSsl, static_cast<int>(n));
        ERR_clear_error();
        if (e == SSL_ERROR_WANT_READ) continue;  // a record without data
        if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && errno == 0)) return 0;
        m_pOwner->Log(kError, kCatSockets, kReadFailed, E_FAIL, m_peer);
        return -1;
      }
    } else if (ready > 0) {
      n = ::recv(m_socket, buffer + got, count - got, 0);
    }
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      m_pOwner->Log(kError, kCatSockets, kReadFailed, lastSocketError(), m_peer);
      return -1;
    }
    got += static_cast<size_t>(n);
    m_anyByte = true;
    // Set by the first byte of a message: from here on the connection is idle only by the age of
    // its last byte.
    m_inMessage = true;
    m_lastActivity = steadyNow();
  }
  return 1;
}

HRESULT TAcceptedSocket::Handshake() {
  m_pSsl = SSL_new(m_pTls);
  if (!m_pSsl || SSL_set_fd(m_pSsl, m_socket) != 1) return E_ACCESSDENIED;
  // A peer that does not start its handshake soon is ended like one that sends nothing; one that
  // starts it counts as in a message until it is done.
  if (WaitReadable(kFirstByteMilliseconds) != 1) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  m_anyByte = true;
  m_inMessage = true;
  m_lastActivity = steadyNow();
  // A sender that does not finish its handshake in time is ended like a stalled one.
  timeval limit{kStallMilliseconds / 1000, 0};
  ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // A receive that exceeds the limit makes the accept fail, so a peer stalled here ends with the
  // same E_ACCESSDENIED as one with a refused certificate.
  const bool ok = SSL_accept(m_pSsl) == 1;
  ERR_clear_error();
  // Zero removes the limit again; the waits for messages are timed by poll in ReadExactly.
  timeval none{0, 0};
  ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  m_inMessage = false;
  m_lastActivity = steadyNow();
  return ok ? S_OK : E_ACCESSDENIED;
}

void TAcceptedSocket::Run() {
  // The TLS layer writes to the socket (handshake, alerts): a sender gone away must give EPIPE,
  // not the signal that ends the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // Kept across messages, so that a sender of equal-sized messages causes no new allocation for
  // each.
  std::vector<uint8_t> body;
  SenderMessage message;
  // Plain bytes, no certificate or one of another authority: refused, nothing read.
  // A peer silent from the start: ended as one that stalled.
  const HRESULT handshake = m_pTls ? Handshake() : S_OK;
  const bool admitted = SUCCEEDED(handshake);
  if (!admitted) m_pOwner->Log(kError, kCatSockets, kReadFailed, handshake, m_peer);
  while (admitted) {
    m_inMessage = false;  // idle until the next message's first byte
    uint8_t head[kHeaderBytes];
    if (ReadExactly(head, sizeof head) != 1) break;
    SenderHeader h;
    if (!DecodeHeader(std::span<const uint8_t, kHeaderBytes>(head), &h)) {
      m_pOwner->Log(kError, kCatSockets, kReadFailed, E_INVALIDARG, m_peer);
      break;
    }
    const size_t total = size_t{h.nameLength} + h.timeLength + h.dataLength;
    // The bounds checked in DecodeHeader also cap this allocation, so the lengths a sender claims
    // can't ask for arbitrary amounts of memory.
    body.resize(total);
    // A message may consist of its header alone, for example a reset without name and time; there
    // is nothing to wait for then.
    if (total && ReadExactly(body.data(), total) != 1) break;
    const std::span<const uint8_t> all(body);
    DecodeBody(h, all.first(h.nameLength), all.subspan(h.nameLength, h.timeLength),
               all.subspan(size_t{h.nameLength} + h.timeLength), &message);
    // Runs on this thread: the next message is read only after this one is stored, which keeps the
    // messages of one connection in order. Those of different connections can be stored at the
    // same time.
    m_pOwner->CallBack(message);
  }
  // The sender sees the end at once; the socket is closed when the connection is joined.
  ::shutdown(m_socket, SHUT_RDWR);
  m_pOwner->Log(kInfo, kCatSockets, kDisconnected, S_OK, m_peer);
  // Set before the notification, so that a waiter woken by it finds the connection finished. From
  // here on AddConnection may take the object out of the list and join it, which waits until this
  // function has returned.
  m_finished = true;
  m_pOwner->ConnectionEnded();
}

// ---- the accept loop ----

TServerThreadPool::TServerThreadPool(TCollectorSockets* owner, int32_t port, ListenerSettings settings)
    : m_pOwner(owner), m_port(port), m_settings(std::move(settings)) {}

// The wake pipe is closed only after the join, because the loop polls it to the end. Run closes
// the listening socket itself and sets it to -1; the close here is for an object that listened but
// was never started.
TServerThreadPool::~TServerThreadPool() {
  Stop();
  if (m_thread.joinable()) m_thread.join();
  if (m_pTls) SSL_CTX_free(m_pTls);
  if (m_socket >= 0) ::close(m_socket);
  for (int fd : m_wake)
    if (fd >= 0) ::close(fd);
}

// Done on the caller's thread, before the loop exists, so that a taken port or a bad setting comes
// back as the result of Start. What was opened before a failure is released here or by the
// destructor.
HRESULT TServerThreadPool::Listen() {
  uint32_t address = 0;
  if (!parseAddress(m_settings.bindAddress, &address) || m_port <= 0 || m_port > 65535) return E_INVALIDARG;
  if (m_settings.useTls) {
    const HRESULT hr = CreateTlsContext(m_settings, &m_pTls);
    if (FAILED(hr)) return hr;
  }
  m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_socket < 0) return lastSocketError();
  // Senders of an earlier run may still be connected to the port: their sockets must not keep a
  // new run from listening (another listener on the port still does).
  const int reuse = 1;
  ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(m_port));
  a.sin_addr.s_addr = htonl(address);
  if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(m_socket, SOMAXCONN) != 0 ||
      ::pipe2(m_wake, O_CLOEXEC) != 0) {
    // Taken before the close, which may change errno.
    const HRESULT hr = lastSocketError();
    ::close(m_socket);
    m_socket = -1;
    return FAILED(hr) ? hr : E_FAIL;
  }
  return S_OK;
}

void TServerThreadPool::Start() {
  // Cleared before the thread exists, so the loop can't end on an earlier stop.
  m_stop = 0;
  m_thread = std::thread([this] { Run(); });
}

// Only asks the loop to end; the join is left to the destructor. The exchange lets just the first
// call write the byte that wakes the poll, so repeated calls do nothing.
void TServerThreadPool::Stop() {
  if (m_stop.exchange(1) == 0 && m_wake[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &b, 1);
  }
}

void TServerThreadPool::Run() {
  m_pOwner->Log(kInfo, kCatSockets, kServerStarted, S_OK, {});
  for (;;) {
    pollfd p[2] = {{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    const int ready = ::poll(p, 2, -1);
    // Checked before the result of the poll, so the wake byte needs no reading: the loop ends and
    // the pipe goes with the object.
    if (m_stop.load()) break;
    if (ready < 0) {
      if (errno != EINTR) m_pOwner->Log(kError, kCatSockets, kAcceptFailed, lastSocketError(), {});
      continue;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int s = ::accept4(m_socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    // The stop may have come between the poll and the accept; a connection taken in that gap is
    // closed without being handed on.
    if (m_stop.load()) {
      if (s >= 0) ::close(s);
      break;
    }
    if (s < 0) {
      if (errno != EINTR && errno != EAGAIN) m_pOwner->Log(kError, kCatSockets, kAcceptFailed, lastSocketError(), {});
      continue;
    }
    std::u16string text = peerText(peer);
    // Senders not admitted are closed before anything is read from them.
    if (peer.sin_family != AF_INET || !IsSenderAllowed(m_settings, ntohl(peer.sin_addr.s_addr))) {
      ::close(s);
      m_pOwner->Log(kError, kCatSockets, kReadFailed, E_ACCESSDENIED, text);
    } else {
      m_pOwner->Log(kInfo, kCatSockets, kConnected, S_OK, text);
      // True hands the socket over to the new connection, which closes it. False leaves it with
      // this loop, which has to close it.
      if (!m_pOwner->AddConnection(s, text, ntohl(peer.sin_addr.s_addr), m_pTls)) {
        ::close(s);
        m_pOwner->Log(kError, kCatSockets, kReadFailed, E_OUTOFMEMORY, text);
      }
    }
    // Counted after the connection was added or refused, so whoever sees the count in
    // WaitForConnections also finds the connection in the list. Refused senders count too.
    m_pOwner->NoteAccepted();
  }
  m_pOwner->Log(kInfo, kCatSockets, kServerStopped, S_OK, {});
  ::close(m_socket);
  m_socket = -1;
}

// ---- the listener object ----

TCollectorSockets::TCollectorSockets() : TCollector(Form::kCollector) {
  m_WaveTargets.reserve(100);
  m_SpectrumTargets.reserve(100);
  m_ParamTargets.reserve(100);
}

TCollectorSockets::~TCollectorSockets() { CloseConnections(); }

HRESULT TCollectorSockets::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsReleasing()) {
    *ppv = nullptr;
    return E_FAIL;
  }
  if (riid == IID_IRunObject) {
    *ppv = static_cast<IRunObject*>(this);
    NondelegatingAddRef();
    return S_OK;
  }
  return TCollector::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TCollectorSockets::InitObject(DWORD dwMode) {
  // A new object saves its port (5002), an opened or copied one loads it (the base's Save and
  // Load come here: the listener has no settings object).
  HRESULT hr = TCollector::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  // The members of the data objects are value classes, accepted once their library is loaded: one
  // of them is held while the object lives.
  hr = CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, m_pValueClass.put_void());
  if (FAILED(hr)) Log(kError, kCatCom, kCreateFailed, hr, {});
  return hr;
}

void TCollectorSockets::FinalRelease() {
  // Marks the object as released first (the base's), so that no query or start succeeds while
  // the threads are ended.
  std::unique_ptr<TServerThreadPool> server;
  {
    std::lock_guard lock(m_runLock);
    server = std::move(m_pServer);
    m_nRuns = 0;
  }
  // The loop goes first, so that nobody offers new connections while the existing ones are being
  // ended.
  server.reset();  // stops and joins the accept loop
  // Must run without m_runLock: connection threads take it in Deliver and Reset, and joining them
  // under it would deadlock. The route references are released after this, when no Reset can be
  // using them.
  CloseConnections();
  m_pRouteRefs.reset();
  m_pValueClass.reset();
  TCollector::FinalRelease();
}

// The flag is not cleared here, so each later AddConnection refuses. The list is swapped out and
// destroyed after the lock is released, because every connection thread takes m_connLock in its
// last step. A second call finds an empty list.
void TCollectorSockets::CloseConnections() {
  std::list<std::unique_ptr<TAcceptedSocket>> all;
  {
    std::lock_guard lock(m_connLock);
    m_bClosing = true;
    for (auto& c : m_Connections) c->Shutdown();
    all.swap(m_Connections);
  }
  all.clear();  // joins every connection thread
}

bool TCollectorSockets::AddConnection(int socket, std::u16string peer, uint32_t address, ssl_ctx_st* tls) {
  // Connections that ended are joined here, outside the lock (their last step takes it).
  std::list<std::unique_ptr<TAcceptedSocket>> ended;
  std::u16string dropped;  // logged outside the lock
  {
    std::lock_guard lock(m_connLock);
    // False leaves the socket with the caller, here and below when no connection can make room.
    if (m_bClosing) return false;
    size_t live = 0, fromPeer = 0;
    for (auto it = m_Connections.begin(); it != m_Connections.end();) {
      // Taken before the splice, after which the iterator belongs to the other list and would lead
      // on there.
      auto next = std::next(it);
      if ((*it)->Finished()) {
        ended.splice(ended.end(), m_Connections, it);
      } else if (!(*it)->Dropped()) {
        // Dropped connections still wait for their threads to end but hold no place; counting them
        // would make the next sender push out one more than needed.
        ++live;
        fromPeer += (*it)->Address() == address;
      }
      it = next;
    }
    // Idle and half-open peers must not keep a sender out: past a limit the idle connection whose
    // last byte came longest ago makes room, one of the same address for the address's limit.
    const bool peerFull = fromPeer >= kMaxConnectionsPerPeer;
    // A peer at its own limit can only push out one of its own connections, even while there is
    // room overall. One dropped for one added keeps the count at the limit. If none of the
    // candidates is idle, the new sender is refused.
    if (peerFull || live >= kMaxConnections) {
      const int64_t now = steadyNow();
      TAcceptedSocket* oldest = nullptr;
      for (const auto& c : m_Connections) {
        if (c->Finished() || c->Dropped() || !c->Idle(now) || (peerFull && c->Address() != address)) continue;
        if (!oldest || c->LastActivity() < oldest->LastActivity()) oldest = c.get();
      }
      if (!oldest) return false;
      oldest->Drop();
      // Copied under the lock: once it is released, another thread may destroy the connection.
      dropped = oldest->Peer();
    }
    m_Connections.push_back(std::make_unique<TAcceptedSocket>(this, socket, std::move(peer), address, tls));
    // Started under the lock, so that CloseConnections never meets a connection in the list whose
    // thread is still being created.
    m_Connections.back()->Start();
  }
  if (!dropped.empty()) Log(kError, kCatSockets, kReadFailed, HRESULT_FROM_WIN32(kErrorConnectionAborted), dropped);
  return true;
}

// The finished flag is set outside the lock. Taking the lock here keeps the notification from
// falling between a waiter's check of that flag and the start of its wait, where it would be lost.
void TCollectorSockets::ConnectionEnded() {
  std::lock_guard lock(m_connLock);
  m_connEnded.notify_all();
}

void TCollectorSockets::NoteAccepted() {
  std::lock_guard lock(m_connLock);
  ++m_nAccepted;
  m_connEnded.notify_all();
}

// True once at least the given number of senders, admitted or not, has been accepted over the
// object's life and every listed connection has finished; false when the time runs out first. The
// count keeps a call made before the first accept from succeeding at once on an empty list.
bool TCollectorSockets::WaitForConnections(int milliseconds, size_t accepted) {
  std::unique_lock lock(m_connLock);
  return m_connEnded.wait_for(lock, std::chrono::milliseconds(milliseconds), [this, accepted] {
    return m_nAccepted >= accepted && std::all_of(m_Connections.begin(), m_Connections.end(),
                       [](const std::unique_ptr<TAcceptedSocket>& c) { return c->Finished(); });
  });
}

void TCollectorSockets::Log(DWORD kind, DWORD category, DWORD code, HRESULT hr, const std::u16string& text) {
  // One lock for all objects of the class, so that entries of different threads are written one
  // after another. Some callers hold m_runLock here, so nothing done under this lock may take that
  // one.
  static std::mutex logLock;
  std::lock_guard lock(logLock);
  Evt()->Write(kind, code, hr, category, text.empty() ? nullptr : text.c_str(), 0, 1, 0, 0);
}

// ---- the port ----

HRESULT TCollectorSockets::LoadPort() {
  qx::ComPtr<IStorage> storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
  if (!storage) return E_FAIL;
  qx::ComPtr<IStream> stream;
  HRESULT hr = storage->OpenStream(kStreamName, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stream.put());
  if (FAILED(hr)) return hr;
  // Read into a local, so that a failed or short read leaves the port as it was.
  int32_t port = 0;
  ULONG got = 0;
  hr = stream->Read(&port, sizeof port, &got);
  if (FAILED(hr)) return hr;
  if (got != sizeof port) return S_FALSE;  // a short stream keeps the default
  m_nPort = port;
  return S_OK;
}

HRESULT TCollectorSockets::SavePort() {
  qx::ComPtr<IStorage> storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
  if (!storage) return E_FAIL;
  constexpr DWORD kMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  qx::ComPtr<IStream> stream;
  HRESULT hr = storage->OpenStream(kStreamName, nullptr, kMode, 0, stream.put());
  // The stream does not exist until the first save, so a failed open leads to creating it.
  if (FAILED(hr)) hr = storage->CreateStream(kStreamName, kMode, 0, 0, stream.put());
  if (FAILED(hr)) return hr;
  const int32_t port = m_nPort.load();
  hr = stream->Write(&port, sizeof port, nullptr);
  if (FAILED(hr)) return hr;
  ULARGE_INTEGER size{};
  size.QuadPart = sizeof port;
  // Cuts off what a longer stream still holds behind the port.
  stream->SetSize(size);
  return S_OK;
}

HRESULT TCollectorSockets::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  {
    std::lock_guard lock(m_settingsLock);
    pEncoder->AddValueLong(u"Port", m_nPort.load());
  }
  return TCollector::GetTextProperty(pEncoder);
}

HRESULT TCollectorSockets::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  // The port is taken and saved even when the base fails, and that failure is returned at the end.
  // A text without a port changes nothing.
  const HRESULT base = TCollector::SetTextProperty(pDecoder);  // its failure fails the import
  std::lock_guard lock(m_settingsLock);
  LONG port = 0;
  if (SUCCEEDED(pDecoder->GetValueLong(u"Port", &port))) {
    // No range check here: Listen refuses ports outside 1 to 65535. A running listener keeps its
    // port, since this one is read only when a start creates a new server.
    m_nPort = port;
    const HRESULT hr = SavePort();
    if (FAILED(hr)) return hr;
  }
  return base;
}

// ---- running ----

HRESULT TCollectorSockets::Start() {
  std::lock_guard lock(m_runLock);
  if (IsReleasing()) return E_FAIL;
  HRESULT hr = S_OK;
  // Starts are counted, and only the one that finds the count at 0 reads the settings and opens
  // the port. After two starts, the first stop leaves the listener running and the second ends it.
  if (m_nRuns == 0) {
    ListenerSettings settings;
    if (!ReadListenerSettings(&settings)) {
      hr = E_INVALIDARG;
    } else {
      auto server = std::make_unique<TServerThreadPool>(this, m_nPort.load(), std::move(settings));
      hr = server->Listen();
      if (SUCCEEDED(hr)) {
        server->Start();
        m_pServer = std::move(server);
      }
    }
    if (FAILED(hr)) Log(kError, kCatSockets, kInitFailed, hr, {});
    // The loop may already be accepting, but Deliver and Reset need m_runLock, which is held here,
    // so the first messages wait and find the finished lists. Done after a failed listen too.
    RebuildTargets();
  }
  // A failed listen is counted too: the first stop brings the count back.
  ++m_nRuns;
  return hr;
}

HRESULT TCollectorSockets::IsRunning() {
  // Waits for a start or stop at work: a busy lock says nothing about the run.
  std::lock_guard lock(m_runLock);
  // Both are needed: after a failed listen the count is above 0 but there is no server, and the
  // answer is S_FALSE.
  return m_nRuns > 0 && m_pServer ? S_OK : S_FALSE;
}

HRESULT TCollectorSockets::Stop() {
  std::unique_ptr<TServerThreadPool> server;
  {
    std::lock_guard lock(m_runLock);
    // A stop without a start is ignored, so the count never falls below 0 and the next start opens
    // the port as usual.
    if (m_nRuns > 0) --m_nRuns;
    if (m_nRuns == 0) server = std::move(m_pServer);
  }
  server.reset();  // the loop logs its end and closes the listening socket; connections go on
  return S_OK;
}

void TCollectorSockets::RebuildTargets() {
  // Everything is emptied first, so each early return leaves no targets and no route, and later
  // messages are logged as lacking a route instead of reaching the objects of an earlier run.
  // Start calls this with m_runLock held, which the lists need.
  m_WaveTargets.clear();
  m_SpectrumTargets.clear();
  m_ParamTargets.clear();
  m_pRouteRefs.reset();
  m_RouteNode = INVALID_OBJID;
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return;
  const OBJID self = GetCreationData()->objid;
  qx::ObjInfoHolder children;
  if (FAILED(c->EnumChildren(&self, 0x47, children.get()))) return;
  for (DWORD i = 0; i < children->nCount; ++i) {
    if (children->aClassId[i] != CLSID_RouteNode) continue;
    qx::ComPtr<IObjectRefCollection> refs;
    if (FAILED(c->OpenObject(&children->aObjectId[i], nullptr, IID_IObjectRefCollection, refs.put_void(), 0)) || !refs)
      continue;
    // Targets of several route nodes are gathered together, but only the last one opened is
    // remembered here and accepted by name in Reset.
    m_pRouteRefs = refs;
    m_RouteNode = children->aObjectId[i];
    qx::ObjInfoHolder targets;
    refs->Lock(TRUE);
    const HRESULT hr = refs->GetObjectsInfo(0x47, targets.get());
    refs->Lock(FALSE);
    if (FAILED(hr)) continue;
    struct Kind {
      const GUID* clsid;
      std::vector<OBJID>* list;
    };
    // Which class found below a route target takes which messages. Single values and parameters
    // share one list, filled from two classes.
    const Kind kinds[] = {{&CLSID_RetentionWave, &m_WaveTargets},
                          {&CLSID_RetentionSpectrum, &m_SpectrumTargets},
                          {&CLSID_RetentionParam, &m_ParamTargets},
                          {&kValueClass, &m_ParamTargets}};
    for (DWORD t = 0; t < targets->nCount; ++t) {
      if (!targets->aObjectId) break;
      for (const Kind& k : kinds) {
        qx::ObjInfoHolder found;
        if (FAILED(c->FindSubChildren(&targets->aObjectId[t], k.clsid, nullptr, 7, F_OBJINFO_OBJID, found.get())))
          continue;
        for (DWORD f = 0; f < found->nCount; ++f) k.list->push_back(found->aObjectId[f]);
      }
    }
  }
}

// ---- storing a message ----

void TCollectorSockets::CallBack(const SenderMessage& message) {
  const LONGLONG time = ParseSenderTime(message.time);
  // Tested before the length of the data, because a reset needs none.
  if (message.header.type == kTypeReset) {
    Reset(message, time);
    return;
  }
  // Less than one whole value. BuildData relies on this when it reads the first value of the data.
  if (message.header.dataLength < 4) return;
  Deliver(message, time);
}

// *ppData is set as soon as the set exists, so the caller can hold a usable object even when the
// result is a failure; it is null only when the set could not be created.
HRESULT TCollectorSockets::BuildData(const SenderMessage& m, LONGLONG time, IUnknown** ppData) {
  qx::ComPtr<IObjectSet> set;
  HRESULT hr = CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_SERVER, IID_IObjectSet, set.put_void());
  if (FAILED(hr)) return Log(kError, kCatCom, kCreateFailed, hr, {}), hr;
  *ppData = set.get();
  set->AddRef();  // delivered as far as it was built
  if (time != 0) {
    qx::ComPtr<IDataAttr> attr;
    hr = set->QueryInterface(IID_IDataAttr, attr.put_void());
    if (FAILED(hr)) return Log(kError, kCatCom, kQueryFailed, hr, {}), hr;
    DATAATTR_tag a{};
    a.time.dwLowDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(time));
    a.time.dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(time) >> 32);
    a.value2 = a.value3 = a.value4 = -1;
    hr = attr->SetAttr(&a);
    if (FAILED(hr)) return Log(kError, kCatObject, kFunctionFailed, hr, {}), hr;
  }
  // Writes its result to the outer hr, which is why the callers below can return hr after a false.
  auto add = [&](const CLSID& clsid, const IID& iid, const GUID* key, DWORD category, DWORD code) {
    hr = set->AddSchema(&clsid, &iid, key);
    if (FAILED(hr)) Log(kError, category, code, hr, {});
    return SUCCEEDED(hr);
  };
  const uint32_t type = m.header.type;
  if (type == kTypeWave || type == kTypeSpectrum) {
    const GUID& key = type == kTypeWave ? IID_IDbWaveData : IID_IDbSpectrumData;
    if (!add(CLSID_FloatArray, IID_IFloatArray, &key, kCatObject, kFunctionFailed)) return hr;
    if (!add(CLSID_IntScalar, IID_IIntScalar, &IID_IDbDataValidity, kCatObject, kFunctionFailed)) return hr;
    if (type == kTypeWave && !add(CLSID_IntArray, IID_IIntArray, nullptr, kCatCom, kQueryFailed)) return hr;
    if (!add(CLSID_IntEnum, IID_IIntEnum, &IID_IDbComment, type == kTypeWave ? kCatCom : kCatObject,
             type == kTypeWave ? kQueryFailed : kFunctionFailed))
      return hr;
    qx::ComPtr<IFloatArray> values;
    hr = set->GetMember(&key, IID_IFloatArray, values.put_void());
    // The array has to get its size before the copy, which writes straight into the memory that
    // Ary returns.
    if (SUCCEEDED(hr) && values) hr = values->Alloc(static_cast<DWORD>(m.data.size()));
    if (FAILED(hr) || !values) return Log(kError, kCatObject, kFunctionFailed, hr, {}), E_FAIL;
    std::copy(m.data.begin(), m.data.end(), values->Ary());
    return S_OK;
  }
  if (type == kTypeValue || type == kTypeParameter) {
    if (!add(CLSID_FloatScalar, IID_IFloatScalar, &IID_IDbParamData, kCatObject, kFunctionFailed)) return hr;
    if (!add(CLSID_IntEnum, IID_IIntEnum, &IID_IDbComment, kCatObject, kFunctionFailed)) return hr;
    qx::ComPtr<IFloatScalar> value;
    hr = set->GetMember(&IID_IDbParamData, IID_IFloatScalar, value.put_void());
    // Only the first value counts; further ones in the message are ignored.
    if (SUCCEEDED(hr) && value) hr = value->SetValue(m.data[0]);
    if (FAILED(hr) || !value) return Log(kError, kCatObject, kFunctionFailed, hr, {}), E_FAIL;
    return S_OK;
  }
  Log(kError, kCatObject, kFunctionFailed, E_INVALIDARG, {});
  return E_INVALIDARG;
}

void TCollectorSockets::Deliver(const SenderMessage& m, LONGLONG time) {
  qx::ComPtr<IUnknown> data;
  BuildData(m, time, data.put());
  const uint32_t type = m.header.type;
  // Relies on the data types having adjacent numbers from kTypeWave to kTypeParameter; a new type
  // outside that range would be refused here.
  const bool known = type >= kTypeWave && type <= kTypeParameter;
  const std::u16string name = qx::toUtf16(m.name);
  if (!known) {
    if (!m.name.empty()) Log(kError, kCatContainer, kNotFound, E_INVALIDARG, EscapeForLog(m.name));
    return;
  }
  if (!data) return;
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return;
  std::vector<OBJID> targets;
  {
    // Held only while the targets are chosen. They are copied, so that storing, which calls into
    // other objects, neither blocks a start or stop nor suffers when a start rebuilds the lists.
    std::lock_guard lock(m_runLock);
    const std::vector<OBJID>& list =
        type == kTypeWave ? m_WaveTargets : type == kTypeSpectrum ? m_SpectrumTargets : m_ParamTargets;
    if (m.name.empty()) {
      targets = list;
      if (targets.empty()) {
        Log(kError, kCatInspection, kInvalidRoute, E_INVALIDARG, {});
        return;
      }
    } else {
      // A named message goes only to an object of its type found at the last start.
      OBJID found = INVALID_OBJID;
      const HRESULT hr = c->FindByPath(name.c_str(), nullptr, &found, nullptr);
      if (FAILED(hr) || !contains(list, found)) {
        Log(kError, kCatContainer, kNotFound, FAILED(hr) ? hr : E_INVALIDARG, EscapeForLog(m.name));
        return;
      }
      targets.push_back(found);
    }
  }
  // All targets get the same data object, built once. A target that fails does not keep the others
  // from being served.
  for (const OBJID& target : targets) {
    qx::ComPtr<IDataStorage> storage;
    HRESULT hr = c->OpenObject(&target, nullptr, IID_IDataStorage, storage.put_void(), 0);
    if (FAILED(hr) || !storage) {
      // Logged, and the next target is served.
      Log(kError, kCatContainer, kNotFound, FAILED(hr) ? hr : E_NOINTERFACE, {});
      if (!m.name.empty()) Log(kWarning, kCatContainer, kNotFound, hr, EscapeForLog(m.name));
      continue;
    }
    hr = storage->PutData(data.get(), 0);
    if (FAILED(hr)) Log(kError, kCatObject, kFunctionFailed, hr, {});
    // The time is recorded for the parent of the target, not for the target itself, and also when
    // PutData failed. Messages without a readable time leave no record.
    if (time != 0) {
      OBJID parent{};
      hr = c->GetParent(&target, &parent);
      if (FAILED(hr)) {
        Log(kError, kCatContainer, kNotFound, hr, {});
        continue;
      }
      AddPointTime(parent, time);
    }
  }
}

void TCollectorSockets::Reset(const SenderMessage& m, LONGLONG time) {
  {
    std::lock_guard lock(m_runLock);
    // Set only by RebuildTargets, so a reset is refused as long as no start has found a route
    // node.
    if (!m_pRouteRefs) {
      Log(kError, kCatInspection, kInvalidRoute, E_INVALIDARG, m.name.empty() ? std::u16string() : EscapeForLog(m.name));
      return;
    }
    // Without a name the reset is meant for the route found; with one, the path must lead to
    // exactly that node.
    if (!m.name.empty()) {
      // Only the route node found at the last start may be named.
      qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
      OBJID found = INVALID_OBJID;
      const HRESULT hr = c ? c->FindByPath(qx::toUtf16(m.name).c_str(), nullptr, &found, nullptr) : E_FAIL;
      if (FAILED(hr) || !sameId(found, m_RouteNode)) {
        Log(kError, kCatContainer, kNotFound, FAILED(hr) ? hr : E_INVALIDARG, EscapeForLog(m.name));
        return;
      }
    }
  }
  // The new point data end here; a time that comes to an empty list is kept as a mark of no
  // point until then, and goes with them.
  if (time != 0) AddPointTime(INVALID_OBJID, time);
  TakePointTimes();
}

}  // namespace qxcollectors
