// The listener of data senders: the message stream byte for byte, the time text, and the listener
// against a fake container on loopback sockets (admission, targets, bounds, runs, release).
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/oleauto.h"
#include "qx/registry.h"
#include "qx/syserror.h"
#include "qx/text.h"
#include "textimport.h"
#include "qx/testing.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxcollectors.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/qxdbobj.h"
#include "qxutilcls/textcoder.h"
#include "loopback.h"
#include "sockets.h"

// Declared here because the suite calls the library's registration directly, to make its classes
// known before objects are created.
extern "C" HRESULT DllRegisterServer();

using qx::ComPtr;
using qx::fakes::FakeContainer;
using qx::fakes::FakeEventLog;
using namespace qxcollectors;

namespace {

using qxcollectors_test::freePort;

// The words of the stream are big-endian: 4 becomes 00 00 00 04.
std::vector<uint8_t> be(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// A message of the stream; `tail` bytes beyond the whole words of the values.
std::vector<uint8_t> message(uint32_t type, std::string name, std::string time, std::vector<float> values,
                             size_t tail = 0) {
  // The encoder writes the length of the whole values. The data length, the fourth header word at
  // offset 12, is then replaced so that it also counts the tail: two values and a tail of 2 give
  // 10.
  std::vector<uint8_t> out = EncodeMessage(type, name, time, values);
  const uint32_t data = static_cast<uint32_t>(values.size() * 4 + tail);
  const std::vector<uint8_t> length = be(data);
  std::copy(length.begin(), length.end(), out.begin() + 12);
  out.insert(out.end(), tail, 0xAB);
  return out;
}

// Expected times are built through the system's own conversion. The zero after the month is the
// day of the week, which that conversion ignores.
LONGLONG fileTime(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms) {
  SYSTEMTIME st{y, mo, 0, d, h, mi, s, ms};
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
  return static_cast<LONGLONG>(static_cast<ULONGLONG>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
}

TEST(SenderStream, TheExampleMessageIsAParameterValueOfOne) {
  // Six header words, name length, type, time length, data length and two that are zero here, and
  // then the value: 1.0 is 3F 80 00 00.
  const std::vector<uint8_t> bytes = {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 4,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0x3F, 0x80, 0, 0};
  EXPECT_EQ(message(4, "", "", {1.0f}), bytes);
  SenderMessage m;
  size_t used = 0;
  // The decoder answers 1 for a complete message, 0 when more bytes are needed and -1 for a
  // refused header. `used` tells how far the stream has been consumed.
  ASSERT_EQ(DecodeMessage(bytes, &m, &used), 1);
  EXPECT_EQ(used, bytes.size());
  EXPECT_EQ(m.header.type, 4u);
  EXPECT_EQ(m.data, std::vector<float>{1.0f});
  EXPECT_EQ(DecodeMessage(std::span(bytes).first(27), &m, &used), 0);  // one byte short
}

TEST(SenderStream, NamesEndAtTheirFirstZeroAndPartialWordsAreUnused) {
  // The length of 7 is given explicitly, as the literal would otherwise end at its inner zero and
  // nothing after it would be sent.
  std::vector<uint8_t> bytes = message(1, std::string("W1\0junk", 7), "t", {2.5f, -1.0f}, 2);
  SenderMessage m;
  size_t used = 0;
  ASSERT_EQ(DecodeMessage(bytes, &m, &used), 1);
  EXPECT_EQ(m.name, "W1");
  EXPECT_EQ(m.time, "t");
  // The header keeps the length as sent, 10 bytes. Only the two whole words are decoded and the
  // two bytes left over are dropped.
  EXPECT_EQ(m.header.dataLength, 10u);
  EXPECT_EQ(m.data, (std::vector<float>{2.5f, -1.0f}));
}

// The bounds are 1024 bytes of name, 32 of time and 16 MiB of data. Each row sits on a bound, is
// one above it or has the largest value a word can hold.
TEST(SenderStream, LengthsBeyondTheirBoundsAreRefusedBeforeReading) {
  struct Case {
    uint32_t name, time, data;
    bool ok;
  };
  const Case cases[] = {{1024, 32, 16u << 20, true}, {1025, 0, 0, false},        {0, 33, 0, false},
                        {0, 0, (16u << 20) + 1, false}, {0xFFFFFFFF, 0, 0, false}, {0, 0xFFFFFFFF, 0, false},
                        {0, 0, 0xFFFFFFFF, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> head;
    // The words in the order of the stream; the second is the type, here a waveform.
    for (uint32_t w : {c.name, 1u, c.time, c.data, 0u, 0u}) {
      auto b = be(w);
      head.insert(head.end(), b.begin(), b.end());
    }
    SenderHeader h;
    EXPECT_EQ(DecodeHeader(std::span<const uint8_t, kHeaderBytes>(head.data(), kHeaderBytes), &h), c.ok)
        << c.name << " " << c.time << " " << c.data;
    SenderMessage m;
    size_t used = 0;
    // Only the header is given. Permitted lengths therefore answer 0, wait for the rest, while
    // lengths above a bound answer -1 at once, before a body is waited for.
    EXPECT_EQ(DecodeMessage(head, &m, &used), c.ok ? 0 : -1);
  }
}

// Zero stands for a text that is not a time. The digits after the point are read as a number of
// milliseconds and not as a fraction: ".5" is 5 ms, ".250" is 250 ms, and a fourth digit is
// without effect.
TEST(SenderStream, TimeTexts) {
  const LONGLONG second = fileTime(2024, 3, 5, 14, 7, 9, 0);
  struct Case {
    const char* text;
    LONGLONG time;
  };
  const Case cases[] = {
      {"2024-03-05 14:07:09", second},
      {"2024-03-05 14:07:09.250", fileTime(2024, 3, 5, 14, 7, 9, 250)},
      {"2024-03-05 14:07:09.5", fileTime(2024, 3, 5, 14, 7, 9, 5)},
      {"2024-03-05 14:07:09.2509", fileTime(2024, 3, 5, 14, 7, 9, 250)},
      {"2024-3-05 14:07:09", 0},   // one-digit month
      {"0000-03-05 14:07:09", 0},  // no year
      {"2024-00-05 14:07:09", 0},
      {"2024-03-05T14:07:09", 0},
      {"2024-03-05 14:07:09x", 0},
      {"2024-02-30 14:07:09", 0},  // no such day
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSenderTime(c.text), c.time) << c.text;
}

TEST(SenderStream, LogTextsEscapeEveryByteButPrintableAscii) {
  // The backslash is escaped too, as \x5C, so an escape in the log cannot be confused with the
  // same characters sent by a peer. The carriage return cannot break a log line.
  EXPECT_EQ(EscapeForLog("a\\b\x01\xC3\xA9\r"), u"a\\x5Cb\\x01\\xC3\\xA9\\x0D");
  EXPECT_EQ(EscapeForLog("127.0.0.1"), u"127.0.0.1");
}

// ---- the listener in a fake container ----

// A measurement object: keeps every data object handed to it.
class RecordingStorage final : public qx::ComObject<RecordingStorage, IDataStorage> {
 public:
  HRESULT GetTrend(REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  // Called on the listener's threads while the test thread waits or counts, hence the lock and the
  // notification.
  HRESULT PutData(IUnknown* pData, DWORD) override {
    std::lock_guard lock(mutex);
    data.emplace_back(pData);
    changed.notify_all();
    return S_OK;
  }
  // Returns as soon as at least n objects are there, even if they came before the call, and false
  // when the time runs out.
  bool waitFor(size_t n, int seconds = 5) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return data.size() >= n; });
  }
  HRESULT GetDataTemplate(REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  size_t count() {
    std::lock_guard lock(mutex);
    return data.size();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ComPtr<IUnknown>> data;
};

// The route node's references.
class FakeRefs final : public qx::ComObject<FakeRefs, IObjectRefCollection> {
 public:
  // The nodes the route refers to. The listener looks for measurements below these, so whatever
  // lies elsewhere is not a target.
  std::vector<OBJID> targets;
  HRESULT Lock(BOOL) override { return S_OK; }
  DWORD Count() override { return static_cast<DWORD>(targets.size()); }
  HRESULT GetCount(DWORD* p) override { return *p = Count(), S_OK; }
  HRESULT OpenObject(DWORD, IUnknown*, REFIID, void**, DWORD) override { return E_NOTIMPL; }
  HRESULT GetText(DWORD, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT GetName(DWORD, WSTRING_tag*) override { return E_NOTIMPL; }
  // `at` throws on an index outside the list, so a wrong loop in the caller fails loudly.
  HRESULT GetObjid(DWORD i, OBJID* p) override { return *p = targets.at(i), S_OK; }
  HRESULT GetFlags(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetUserData(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetUserData(DWORD, DWORD) override { return E_NOTIMPL; }
  LPCWSTR Text(DWORD) override { return nullptr; }
  LPCWSTR Name(DWORD) override { return nullptr; }
  OBJID Objid(DWORD i) override { return targets.at(i); }
  DWORD Flags(DWORD) override { return 0; }
  DWORD UserData(DWORD) override { return 0; }
  LONG FindByName(LPCWSTR) override { return -1; }
  HRESULT Remove(DWORD) override { return E_NOTIMPL; }
  HRESULT Add(LPCWSTR, LPCWSTR, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  // Gives one row for each target with only the identifier set; which members are copied out is
  // decided by the mask.
  HRESULT GetObjectsInfo(DWORD dwMask, OBJINFO_tag* pInfo) override {
    std::vector<qx::ObjInfoRow> rows;
    for (const OBJID& t : targets) {
      qx::ObjInfoRow r;
      r.id = t;
      rows.push_back(r);
    }
    return qx::fillObjInfo(rows, dwMask, pInfo);
  }
};

// A sender on loopback, optionally from another loopback address.
class Sender {
 public:
  // `made` counts the connections made.
  explicit Sender(uint16_t port, size_t* made = nullptr, const char* from = nullptr) {
    // Connects during construction. A failure is not an error here: tests ask connected(), as some
    // of them expect that nobody listens.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      inet_pton(AF_INET, from, &a.sin_addr);
      EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Only connections that were made are counted, since the test later waits until the listener
    // has taken exactly that many.
    if (connected_ && made) ++*made;
  }
  ~Sender() { close(); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void send(const std::vector<uint8_t>& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it the
    // signal would end the test process.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Whether the listener closed the connection within the time.
  bool closedByPeer(int milliseconds = 2000) {
    pollfd p{fd_, POLLIN, 0};
    // No event within the time means that the connection is still open. With a time of 0 this is a
    // look without waiting.
    if (::poll(&p, 1, milliseconds) != 1) return false;
    char b;
    // 0 is an orderly close and -1 a reset; both count as closed. A received byte would mean that
    // the peer is still there.
    return ::recv(fd_, &b, 1, 0) <= 0;
  }
  void close() {
    // May be called again: the descriptor is set to -1, so the destructor does nothing after an
    // explicit close.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

constexpr const char16_t* kKey = u"SOFTWARE\\Kelvora\\QX-Standard\\Collectors\\Sockets";

// The fixture for one listener in a fake container. SetUp builds the tree \M\P1, \M\P2 and \M\P3
// with measurements that record what they are given, and a listener \L with the route node \L\R,
// which refers to P1 and P2. Tests then start the run, send over loopback, wait with served() and
// look at the storages and the event log. Settings come from the registry and are written before
// Start.
class ListenerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_TRUE(qx::test::registerComponents({"qxutilcls", "ZeltValueObjects", "qxdatcls", "qxcontsup"}));
    // The value classes' library is loaded before any object, as in the container, whose objects'
    // event-log settings are made of them.
    ASSERT_EQ(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, s_values.put_void()), S_OK);
  }
  static void TearDownTestSuite() { s_values.reset(); }
  static inline ComPtr<IUnknown> s_values;
  void SetUp() override {
    dll_ = IBaseClassDll_Create(nullptr, g_classTable, 0);
    ASSERT_NE(dll_, nullptr);
    c_ = FakeContainer::create();
    log_ = FakeEventLog::create();
    // The objects log into this fake, so the tests can read the records back.
    c_->setSystemObject(CLSID_EventLog, log_.get());
    ComPtr<IClassObjectFactory> f;
    ASSERT_EQ(dll_->GetClassObject(CLSID_CollectorSockets, IID_PPV_ARGS(&f)), S_OK);
    // The lambda holds its own reference to the factory, which therefore lives as long as the
    // container keeps the opener.
    c_->setOpener(CLSID_CollectorSockets, [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
      return f->CreateObject(riid, &d, ppv);
    });
    const OBJID machine = c_->add(c_->root(), u"M", CLSID_MachineNode);
    p1_ = c_->add(machine, u"P1", CLSID_PointNode);
    p2_ = c_->add(machine, u"P2", CLSID_PointNode);
    const OBJID p3 = c_->add(machine, u"P3", CLSID_PointNode);  // outside the route
    w1_ = measurement(p1_, u"W1", CLSID_RetentionWave);
    s1_ = measurement(p1_, u"S1", CLSID_RetentionSpectrum);
    par1_ = measurement(p1_, u"Par1", CLSID_RetentionParam);
    w2_ = measurement(p2_, u"W2", CLSID_RetentionWave);
    w3_ = measurement(p3, u"W3", CLSID_RetentionWave);
    listener_ = c_->add(c_->root(), u"L", CLSID_CollectorSockets);
    // The listener needs both storages before it is opened: the shared one holds the stream with
    // its port.
    for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE})
      c_->setStorage(listener_, kind, qx::fakes::FakeStorage::create().get());
    route_ = c_->add(listener_, u"R", CLSID_RouteNode);
    refs_ = qx::makeObject<FakeRefs>();
    refs_->targets = {p1_, p2_};
    c_->setInstance(route_, static_cast<IObjectRefCollection*>(refs_.get()));
    // A port of its own for each test, so a default port in use on the machine does not matter.
    port_ = freePort();
    // Mode 1 makes a new object, which saves its stream. Only then can writePort open that stream,
    // and the second opening, in mode 2, loads the port from it. In another order there would be
    // no stream to write to.
    open(1);
    writePort(port_);
    open(2);
    ASSERT_EQ(self()->Port(), port_);
  }
  void TearDown() override {
    // The object goes first, then the container and last the class library that both get their
    // code and factories from.
    obj_.reset();
    c_.reset();
    delete dll_;
    // The settings are machine-wide, so they are removed lest the next test start with them.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey);
  }
  OBJID measurement(const OBJID& parent, const char16_t* name, const CLSID& clsid) {
    const OBJID id = c_->add(parent, name, clsid);
    auto s = qx::makeObject<RecordingStorage>();
    // The container hands this instance to whoever opens the measurement, while the map keeps the
    // same instance for the checks.
    c_->setInstance(id, static_cast<IDataStorage*>(s.get()));
    storages_[name] = s;
    return id;
  }
  void open(DWORD mode) {
    // The old object is released before the new one is opened, so the two never hold the stream or
    // the port together.
    obj_.reset();
    ASSERT_EQ(c_->OpenObject(&listener_, nullptr, IID_IUnknownContainerObject, obj_.put_void(), mode), S_OK);
    ASSERT_EQ(obj_->QueryInterface(IID_PPV_ARGS(&run_)), S_OK);
    run_->Release();  // kept uncounted: the object goes with obj_
  }
  // Goes down from the interface to its implementing class and from there to the listener. Both
  // steps are unchecked, so obj_ must be an object of this class.
  TCollectorSockets* self() { return static_cast<TCollectorSockets*>(static_cast<TUnknownContainerObject*>(obj_.get())); }
  // The port as the stream keeps it: 4 bytes, little-endian.
  void writePort(uint16_t port) {
    ComPtr<IStorage> st;
    ASSERT_EQ(c_->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &listener_, st.put()), S_OK);
    ComPtr<IStream> s;
    ASSERT_EQ(st->OpenStream(u"CollectorStream", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.put()), S_OK);
    // The upper two bytes are zero because a port fits in 16 bits. Port 5002 would be 8A 13 00 00.
    const uint8_t b[4] = {static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8), 0, 0};
    ASSERT_EQ(s->Write(b, 4, nullptr), S_OK);
  }
  void setPort(uint16_t port) {
    ComPtr<ITextDecoder> dec;
    ASSERT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dec)), S_OK);
    // The port goes in as a line of text import, the same form that the text export gives.
    const std::u16string text = u"\"Port\"=int: " + qx::toUtf16(std::to_string(port)) + u"\r\n";
    ASSERT_EQ(dec->SetText(text.c_str()), S_OK);
    ASSERT_EQ(self()->SetTextProperty(dec.get()), S_OK);
    ASSERT_EQ(self()->Port(), port);
  }
  void setting(const char16_t* name, const char16_t* text) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    // The size is in bytes and includes the terminating zero, hence one more character and two
    // bytes for each.
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * 2));
    RegCloseKey(k);
  }
  void settingDword(const char16_t* name, DWORD value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
  }
  // Sends the messages on one connection, closes it and waits until the listener is done with it.
  void sendAll(const std::vector<std::vector<uint8_t>>& messages) {
    Sender s(port_, &connections_);
    ASSERT_TRUE(s.connected());
    for (const auto& m : messages) s.send(m);
    s.close();
    // The close comes before the wait: the listener is done with a connection only when it has
    // ended, so waiting with the socket open would run into the time limit.
    ASSERT_TRUE(served());
  }
  // Waits until the listener has taken every connection made so far and they have ended.
  bool served() { return self()->WaitForConnections(5000, connections_); }
  // The name must be one that SetUp created; the map would otherwise add an empty entry and there
  // would be no storage to ask.
  size_t stored(const char16_t* name) { return storages_[name]->count(); }
  // The values of the float array of the last data stored there.
  std::vector<float> values(const char16_t* name, const GUID& key) {
    // Takes the last object stored, so at least one must be there. The key is the interface
    // identifier under which the data object keeps its array.
    auto& s = *storages_[name];
    ComPtr<IObjectSet> set;
    EXPECT_EQ(s.data.back()->QueryInterface(IID_PPV_ARGS(&set)), S_OK);
    ComPtr<IFloatArray> a;
    EXPECT_EQ(set->GetMember(&key, IID_PPV_ARGS(&a)), S_OK);
    return std::vector<float>(a->Ary(), a->Ary() + a->GetCount());
  }
  // Records of (category, code) in order.
  std::vector<std::pair<DWORD, DWORD>> records() {
    std::vector<std::pair<DWORD, DWORD>> out;
    // The accept loop's start and end, which come on its own thread, are left out.
    for (const auto& e : log_->events())
      if (e.messageId != 906 && e.messageId != 907) out.emplace_back(e.categoryId, e.messageId);
    return out;
  }
  size_t count(DWORD category, DWORD code) {
    size_t n = 0;
    // Adds 1 for each record that fits both category and code. Within category 900 the tests use
    // 901 for a failed start, 902 for a connection refused or dropped, 904 for connected and 905
    // for disconnected.
    for (const auto& e : log_->events()) n += e.categoryId == category && e.messageId == code;
    return n;
  }

  IBaseClassDll* dll_ = nullptr;
  ComPtr<FakeContainer> c_;
  ComPtr<FakeEventLog> log_;
  ComPtr<FakeRefs> refs_;
  std::map<std::u16string, ComPtr<RecordingStorage>> storages_;
  OBJID p1_{}, p2_{}, w1_{}, s1_{}, par1_{}, w2_{}, w3_{}, listener_{}, route_{};
  ComPtr<IUnknownContainerObject> obj_;
  IRunObject* run_ = nullptr;
  uint16_t port_ = 0;
  // Grows over the whole test and not for each run, as the listener's own count is compared with
  // it even after a stop and another start.
  size_t connections_ = 0;  // made to the listener by the test
};

TEST_F(ListenerTest, MessagesGoToTheTargetsOfTheirTypeFoundAtStart) {
  ASSERT_EQ(run_->Start(), S_OK);
  // A message without a name goes to every target of its type below the route, so the first one
  // reaches both W1 and W2. The last names W2 by its path, which makes two there and leaves W1 at
  // one.
  sendAll({message(1, "", "2024-03-05 14:07:09.250", {1, 2, 3}),
           message(2, "", "", {4, 5}),
           message(4, "", "", {7.5f, 9}),
           message(1, "\\M\\P2\\W2", "", {8}, 2)});  // 6 bytes: one sample
  EXPECT_EQ(stored(u"W1"), 1u);
  EXPECT_EQ(stored(u"W2"), 2u);
  EXPECT_EQ(stored(u"W3"), 0u);  // not below a route reference
  EXPECT_EQ(values(u"W1", IID_IDbWaveData), (std::vector<float>{1, 2, 3}));
  // The later of the two waves. Its data length is 6, so one whole sample is taken and the two
  // bytes after it are dropped.
  EXPECT_EQ(values(u"W2", IID_IDbWaveData), std::vector<float>{8});
  EXPECT_EQ(values(u"S1", IID_IDbSpectrumData), (std::vector<float>{4, 5}));
  // The time as the data's attribute record.
  ComPtr<IDataAttr> attr;
  // The time travels with the data object and is read through its attribute interface; the
  // milliseconds must survive.
  ASSERT_EQ(storages_[u"W1"]->data[0]->QueryInterface(IID_PPV_ARGS(&attr)), S_OK);
  DATAATTR_tag a{};
  ASSERT_EQ(attr->GetAttr(&a), S_OK);
  const LONGLONG t = fileTime(2024, 3, 5, 14, 7, 9, 250);
  EXPECT_EQ(a.time.dwLowDateTime, static_cast<DWORD>(t));
  EXPECT_EQ(a.time.dwHighDateTime, static_cast<DWORD>(static_cast<ULONGLONG>(t) >> 32));
  EXPECT_EQ(a.value0, 0u);
  EXPECT_EQ(a.value1, 0u);
  EXPECT_EQ(a.value2, -1);
  EXPECT_EQ(a.value3, -1);
  EXPECT_EQ(a.value4, -1);
  EXPECT_EQ(a.value5, 0u);
  // The parameter value is the first word.
  ComPtr<IObjectSet> set;
  ASSERT_EQ(storages_[u"Par1"]->data[0]->QueryInterface(IID_PPV_ARGS(&set)), S_OK);
  ComPtr<IFloatScalar> v;
  ASSERT_EQ(set->GetMember(&IID_IDbParamData, IID_PPV_ARGS(&v)), S_OK);
  // The second value of the message, 9, is not used for a parameter.
  EXPECT_EQ(v->GetValue(), 7.5f);
  EXPECT_EQ(count(900, 904), 1u);
  EXPECT_EQ(count(900, 905), 1u);
  EXPECT_EQ(count(900, 902), 0u);
  run_->Stop();
}

// A text import whose base part (the event log routes) cannot be stored fails, though the
// collector's own settings were stored.
TEST_F(ListenerTest, ATextImportWhoseBasePartCannotBeStoredFails) {
  qxcollectors_test::ExpectARefusedBasePartFailsTheImport(c_.get(), CLSID_CollectorSockets, u"\"Port\"=int: 5003\r\n");
}

TEST_F(ListenerTest, MessagesThatStoreNothing) {
  ASSERT_EQ(run_->Start(), S_OK);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::pair<DWORD, DWORD> record;  // {0, 0}: none
  };
  const Case cases[] = {
      {"empty", message(1, "", "", {}), {0, 0}},
      {"under a word", message(1, "", "", {}, 3), {0, 0}},
      {"a spectrum path in a waveform", message(1, "\\M\\P1\\S1", "", {1}), {300, 302}},
      {"a wave outside the route", message(1, "\\M\\P3\\W3", "", {1}), {300, 302}},
      {"no such path", message(1, "\\M\\nothing", "", {1}), {300, 302}},
      {"type 7", message(7, "", "", {1}), {600, 601}},
      {"a reset of another node", message(5, "\\M\\P1", "", {}), {300, 302}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so the records compared below belong to this connection alone.
    log_->Clear();
    sendAll({c.bytes});
    for (const char16_t* n : {u"W1", u"W2", u"W3", u"S1", u"Par1"}) EXPECT_EQ(stored(n), 0u) << qx::toUtf8(n);
    const auto r = records();
    // Nothing stored does not mean that the connection ends: it is closed by the sender in the
    // usual way, and at most one record lies between its two.
    ASSERT_EQ(r.size(), c.record.first ? 3u : 2u);  // connected, the record, disconnected
    if (c.record.first) {
      EXPECT_EQ(r[1], c.record);
    }
  }
  log_->Clear();
  // A reset may name the route node by its path or leave the name empty. The reset of \M\P1 above
  // is an error because it is another node.
  sendAll({message(5, "\\L\\R", "2024-03-05 14:07:09", {}), message(5, "", "", {})});
  EXPECT_EQ(records().size(), 2u);  // resets of the route node are no errors
  run_->Stop();
}

TEST_F(ListenerTest, WithoutARouteNodeUnnamedMessagesAreLoggedAsNoRoute) {
  // Removed before the start, since the route and its targets are looked up there.
  c_->DeleteObject(&route_);
  ASSERT_EQ(run_->Start(), S_OK);
  sendAll({message(1, "", "", {1}), message(5, "", "", {})});
  // One record for each of the two unnamed messages, whether it carries data or is a reset.
  EXPECT_EQ(count(950, 951), 2u);
  run_->Stop();
}

TEST_F(ListenerTest, BadStreamsEndTheConnection) {
  ASSERT_EQ(run_->Start(), S_OK);
  {
    // A close in the middle of a message: no record but the disconnection.
    std::vector<uint8_t> half = message(1, "", "", {1, 2, 3});
    // The 24 bytes of the header and 6 of the 12 data bytes.
    half.resize(30);
    sendAll({half});
    EXPECT_EQ(count(900, 902), 0u);
    EXPECT_EQ(count(900, 905), 1u);
  }
  // The second word is the type and has no bound, so it is left out.
  for (uint32_t word : {0u, 2u, 3u}) {  // name, time, data length
    log_->Clear();
    std::vector<uint8_t> huge = message(1, "", "", {});
    // Sets the whole word to 0xFFFFFFFF, far above each of the three bounds.
    std::memset(&huge[word * 4], 0xFF, 4);
    Sender s(port_, &connections_);
    s.send(huge);
    // The sender still holds its side open, so it is the listener that ends the connection, on the
    // header alone.
    EXPECT_TRUE(s.closedByPeer());
    ASSERT_TRUE(served());
    EXPECT_EQ(count(900, 902), 1u) << word;
  }
  EXPECT_EQ(stored(u"W1"), 0u);
  run_->Stop();
}

TEST_F(ListenerTest, AdmissionOfSenders) {
  struct Case {
    const char* what;
    const char16_t* allowed;  // null: not set
    const char* from;
    bool admitted;
  };
  const Case cases[] = {
      {"loopback by default", nullptr, "127.0.0.1", true},
      {"any loopback address by default", nullptr, "127.0.0.5", true},
      {"a listed address", u"127.0.0.3, 127.0.0.4", "127.0.0.4", true},
      {"an unlisted address", u"127.0.0.3;127.0.0.4", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the list of the case before; the cases without a setting depend on there being none.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey);
    if (c.allowed) setting(u"AllowedSenders", c.allowed);
    log_->Clear();
    ASSERT_EQ(run_->Start(), S_OK);
    {
      Sender s(port_, &connections_, c.from);
      ASSERT_TRUE(s.connected());
      s.send(message(1, "", "", {1}));
      if (!c.admitted) {
        // Waits for the refusal while the socket is still open, so the close seen here is the
        // listener's.
        EXPECT_TRUE(s.closedByPeer());
      }
    }
    ASSERT_TRUE(served());
    run_->Stop();
    // A refused sender is never recorded as connected; it leaves a 902 with its address as the
    // text instead.
    EXPECT_EQ(count(900, 904), c.admitted ? 1u : 0u);
    EXPECT_EQ(count(900, 902), c.admitted ? 0u : 1u);
    const auto events = log_->events();
    for (const auto& e : events) {
      if (e.messageId == 902) {
        EXPECT_EQ(e.text, u"127.0.0.1");
      }
    }
  }
  // One wave from each of the three admitted cases; the storages are not cleared between them.
  EXPECT_EQ(stored(u"W1"), 3u);
}

TEST_F(ListenerTest, TheBindAddressAndTlsSettings) {
  setting(u"BindAddress", u"127.0.0.2");
  ASSERT_EQ(run_->Start(), S_OK);
  {
    Sender s(port_);  // 127.0.0.1: nobody listens there
    EXPECT_FALSE(s.connected());
  }
  run_->Stop();
  // Only an address is taken here, not a name with a port, and the start fails instead of
  // listening somewhere else.
  setting(u"BindAddress", u"localhost:80");
  EXPECT_EQ(run_->Start(), E_INVALIDARG);
  // A failed start counts as a run too, so it needs its own stop before the next start.
  run_->Stop();
  setting(u"BindAddress", u"127.0.0.1");
  settingDword(u"UseTls", 1);
  EXPECT_EQ(run_->Start(), E_INVALIDARG);  // never plain when TLS is asked for: no certificates
  // Reserved answers S_FALSE while the listener does not listen.
  EXPECT_EQ(run_->Reserved(), S_FALSE);
  run_->Stop();
  EXPECT_EQ(count(900, 901), 2u);
}

TEST_F(ListenerTest, RunsAreCounted) {
  EXPECT_EQ(run_->Start(), S_OK);
  // The second start only raises the count. One stop therefore leaves the listener running and the
  // second ends it, which is why the accept loop's start and end are each recorded once.
  EXPECT_EQ(run_->Start(), S_OK);
  EXPECT_EQ(run_->Stop(), S_OK);
  EXPECT_EQ(run_->Reserved(), S_OK);
  EXPECT_EQ(run_->Stop(), S_OK);
  EXPECT_EQ(run_->Reserved(), S_FALSE);
  // A stop without a run changes nothing. Had the count gone below zero, the starts further down
  // would not listen.
  EXPECT_EQ(run_->Stop(), S_OK);
  EXPECT_EQ(run_->Reserved(), S_FALSE);
  EXPECT_EQ(count(900, 906), 1u);
  EXPECT_EQ(count(900, 907), 1u);
  {
    Sender s(port_);
    EXPECT_FALSE(s.connected());  // the listening socket is closed
  }
  // A port in use: the start fails and is counted; one stop undoes it.
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  // The system's error is passed on in the result, so the caller can tell a port in use from a bad
  // setting.
  EXPECT_EQ(run_->Start(), qx::hresultFromErrno(EADDRINUSE));
  EXPECT_EQ(count(900, 901), 1u);
  EXPECT_EQ(run_->Reserved(), S_FALSE);  // counted, but not listening
  run_->Stop();
  ::close(other);
  // Listening works again at once, which it would not if the failed start were still counted: this
  // one would then be taken for a second run.
  EXPECT_EQ(run_->Start(), S_OK);  // the count was back at 0
  run_->Stop();
}

TEST_F(ListenerTest, AStopLeavesConnectionsAndTheReleaseEndsThem) {
  ASSERT_EQ(run_->Start(), S_OK);
  Sender s(port_, &connections_);
  s.send(message(1, "\\M\\P1\\W1", "", {1}));
  // Ensures that the connection is accepted and being served before the stop; otherwise the stop
  // could come first.
  ASSERT_TRUE(storages_[u"W1"]->waitFor(1));
  run_->Stop();
  // Sent after the stop. Stopping closes the listening socket but does not end connections already
  // taken.
  s.send(message(1, "\\M\\P1\\W1", "", {2}));
  // Both messages are served while the sender stays connected; the release closes and joins.
  Sender marker(port_);
  EXPECT_FALSE(marker.connected());
  // The next run listens on the port again although the sender of the last one is still there.
  EXPECT_EQ(run_->Start(), S_OK);
  {
    Sender next(port_);
    EXPECT_TRUE(next.connected());
  }
  run_->Stop();
  // Releases the last reference. run_ is uncounted and must not be used from here on.
  obj_.reset();
  // Seen by the sender as a close from the other side. As the release waits for the connection's
  // thread, the count after it is final.
  EXPECT_TRUE(s.closedByPeer());
  EXPECT_EQ(stored(u"W1"), 2u);
}

// A full listener: 64 peers that send nothing, then 4 half-open ones that stop inside a header,
// each from an address of its own. The half-open ones and a real sender take the places of the
// idle connections that came first, the sender's value arrives, and the half-open ones, in a
// message a moment ago, are left.
TEST_F(ListenerTest, IdlePeersMakeRoomForASender) {
  ASSERT_EQ(run_->Start(), S_OK);
  constexpr size_t kHalfOpen = 4;
  std::vector<std::unique_ptr<Sender>> peers;
  const std::vector<uint8_t> value = message(1, "\\M\\P1\\W1", "", {7});
  for (size_t i = 0; i < kMaxConnections + kHalfOpen; ++i) {
    const std::string from = "127.0.1." + std::to_string(i + 1);
    peers.push_back(std::make_unique<Sender>(port_, &connections_, from.c_str()));
    ASSERT_TRUE(peers.back()->connected());
    // 10 of the 24 header bytes: enough to be in the middle of a message, not enough to be
    // decoded.
    if (i >= kMaxConnections) peers.back()->send({value.begin(), value.begin() + 10});
  }
  Sender real(port_, &connections_);
  ASSERT_TRUE(real.connected());
  real.send(value);
  ASSERT_TRUE(storages_[u"W1"]->waitFor(1, 60));
  EXPECT_EQ(values(u"W1", IID_IDbWaveData), std::vector<float>{7});
  // Five places are needed, four for the half-open peers and one for the real sender, so the first
  // five idle ones must go.
  for (size_t i = 0; i <= kHalfOpen; ++i) EXPECT_TRUE(peers[i]->closedByPeer(30000)) << i;
  // Looks without waiting: the drops have already happened, and these must not be among them.
  for (size_t i = kMaxConnections; i < peers.size(); ++i) EXPECT_FALSE(peers[i]->closedByPeer(0)) << i;
  // Each drop is recorded once the listener has let go of its lock, a moment after the peer saw
  // its connection close.
  std::vector<std::u16string> dropped;
  // The records may come after the close that the peer sees, so they are polled for up to ten
  // seconds instead of being read once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    dropped.clear();
    for (const auto& e : log_->events())
      if (e.messageId == 902 && e.hr == HRESULT_FROM_WIN32(1236)) dropped.push_back(e.text);  // ERROR_CONNECTION_ABORTED
    if (dropped.size() > kHalfOpen) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  // The order is checked too: the oldest idle connection is dropped first.
  EXPECT_EQ(dropped, (std::vector<std::u16string>{u"127.0.1.1", u"127.0.1.2", u"127.0.1.3", u"127.0.1.4", u"127.0.1.5"}));
  peers.clear();
  real.close();
  run_->Stop();
  ASSERT_TRUE(self()->WaitForConnections(30000, connections_));
  // 64 + 4 + 1 = 69: connections that were dropped later had been admitted and recorded as
  // connected before.
  EXPECT_EQ(count(900, 904), kMaxConnections + kHalfOpen + 1);
}

// One address holds at most 16 connections: its 17th and later take the place of its own
// oldest idle ones, and its sender's value arrives.
TEST_F(ListenerTest, OneAddressHoldsAtMost16Connections) {
  ASSERT_EQ(run_->Start(), S_OK);
  // Twenty idle connections, four above the limit of 16. With the sender there are 21, so five
  // have to go.
  const size_t idle = kMaxConnectionsPerPeer + 4;
  std::vector<std::unique_ptr<Sender>> peers;
  for (size_t i = 0; i < idle; ++i) {
    peers.push_back(std::make_unique<Sender>(port_, &connections_));
    ASSERT_TRUE(peers.back()->connected());
  }
  Sender real(port_, &connections_);
  real.send(message(1, "\\M\\P1\\W1", "", {3}));
  ASSERT_TRUE(storages_[u"W1"]->waitFor(1, 60));
  // The first five made room for the four after the limit and the sender.
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(peers[i]->closedByPeer(30000)) << i;
  // Another address is not touched by this one's limit.
  Sender other(port_, &connections_, "127.0.0.9");
  other.send(message(1, "\\M\\P1\\W1", "", {4}));
  ASSERT_TRUE(storages_[u"W1"]->waitFor(2, 60));
  // The 15 idle ones that are left and the sender fill the 16 places.
  for (size_t i = 5; i < idle; ++i) EXPECT_FALSE(peers[i]->closedByPeer(0)) << i;
  peers.clear();
  real.close();
  other.close();
  run_->Stop();
  ASSERT_TRUE(self()->WaitForConnections(30000, connections_));
}

// A connection whose first byte does not come soon is ended, long before a stalled sender would be.
TEST_F(ListenerTest, APeerThatSendsNothingIsEndedSoon) {
  ASSERT_EQ(run_->Start(), S_OK);
  Sender silent(port_, &connections_);
  ASSERT_TRUE(silent.connected());
  // Half the time allowed to a stalled sender is enough, so the shorter limit for the first byte
  // must be what ended it.
  EXPECT_TRUE(silent.closedByPeer(kStallMilliseconds / 2));
  // The record is looked for only after the listener has finished with the connection, as it may
  // be written after the peer sees the close.
  ASSERT_TRUE(self()->WaitForConnections(30000, connections_));
  const auto events = log_->events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const FakeEventLog::Event& e) {
    return e.messageId == 902 && e.hr == HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  }));
  run_->Stop();
}

TEST_F(ListenerTest, ThePortIsKeptInFourBytesAndAsText) {
  // A new object saved 5002; the port set since then is in the stream.
  ComPtr<IStorage> st;
  ASSERT_EQ(c_->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &listener_, st.put()), S_OK);
  {
    ComPtr<IStream> s;
    ASSERT_EQ(st->OpenStream(u"CollectorStream", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()), S_OK);
    uint8_t b[8] = {};
    ULONG got = 0;
    s->Read(b, sizeof b, &got);
    // The buffer has room for 8 bytes, so reading exactly 4 proves that nothing follows the port.
    ASSERT_EQ(got, 4u);
    EXPECT_EQ(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24, port_);
  }
  ComPtr<ITextEncoder> enc;
  ASSERT_EQ(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enc)), S_OK);
  ASSERT_EQ(self()->GetTextProperty(enc.get()), S_OK);
  qx::WStringHolder text;
  ASSERT_EQ(enc->GetText(text.get()), S_OK);
  // Looks for the line within the text, as the export may hold other properties as well.
  EXPECT_NE(std::u16string(text->pszText).find(u"\"Port\"=int: " + qx::toUtf16(std::to_string(port_))),
            std::u16string::npos);
  setPort(port_ + 1);
  // Opens a new object on the same storage, so the port read next was stored and does not come
  // from the old object's memory.
  open(2);
  EXPECT_EQ(self()->Port(), port_ + 1);
}

TEST_F(ListenerTest, ANewObjectListensOn5002) {
  const OBJID other = c_->add(c_->root(), u"L2", CLSID_CollectorSockets);
  for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE})
    c_->setStorage(other, kind, qx::fakes::FakeStorage::create().get());
  ComPtr<IUnknownContainerObject> o;
  // Mode 1, a new object: the port is the built-in default, as no stream has been written for it
  // before.
  ASSERT_EQ(c_->OpenObject(&other, nullptr, IID_IUnknownContainerObject, o.put_void(), 1), S_OK);
  EXPECT_EQ(static_cast<TCollectorSockets*>(static_cast<TUnknownContainerObject*>(o.get()))->Port(), 5002);
}

// ---- TLS ----

class ListenerTlsTest : public ListenerTest {
 protected:
  static void SetUpTestSuite() {
    // Called by name because this function hides the one of the base, which would otherwise not
    // run and leave the classes unregistered.
    ListenerTest::SetUpTestSuite();
    ::signal(SIGPIPE, SIG_IGN);  // the client's writes to a refused connection
    // The process number keeps test runs at the same time out of each other's directory.
    s_dir = std::filesystem::temp_directory_path() / ("qxcollectors-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(s_dir);
    ASSERT_TRUE(makeAuthority("ca"));
    ASSERT_TRUE(makeAuthority("foreign-ca"));
    ASSERT_TRUE(makeSigned("listener", "ca"));
    ASSERT_TRUE(makeSigned("sender", "ca"));
    ASSERT_TRUE(makeSigned("stranger", "foreign-ca"));
    for (const char* k : {"listener", "sender", "stranger"})
      std::filesystem::permissions(s_dir / (std::string(k) + ".key"), std::filesystem::perms::owner_read |
                                                                          std::filesystem::perms::owner_write);
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(s_dir);
    ListenerTest::TearDownTestSuite();
  }
  static bool run(const std::string& command) {
    // Runs in a subshell inside the suite's directory, so the file names in the commands can be
    // relative. The output is dropped and only the exit code counts.
    return std::system(("(cd '" + s_dir.string() + "' && " + command + ") >/dev/null 2>&1").c_str()) == 0;
  }
  static bool makeAuthority(const std::string& name) {
    // A self-signed certificate with its key left unencrypted, so that no password is asked for.
    // Two days of validity are enough for a run.
    return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " + name +
               ".key -out " + name + ".pem -subj /CN=" + name);
  }
  static bool makeSigned(const std::string& name, const std::string& ca) {
    // First a request with a new key, then its signature by the named authority, whose files must
    // already exist.
    return run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name + ".key -out " +
               name + ".csr -subj /CN=" + name + " && openssl x509 -req -days 2 -in " + name + ".csr -CA " + ca +
               ".pem -CAkey " + ca + ".key -CAcreateserial -out " + name + ".pem");
  }
  static std::u16string path(const std::string& file) { return qx::toUtf16((s_dir / file).string()); }
  void SetUp() override {
    // The base opens the listener but does not start it, so the settings written after it are
    // still in time for Start.
    ListenerTest::SetUp();
    settingDword(u"UseTls", 1);
    setting(u"Certificate", path("listener.pem").c_str());
    setting(u"PrivateKey", path("listener.key").c_str());
    setting(u"TrustedCa", path("ca.pem").c_str());
  }
  // Sends one message over TLS with that certificate (empty: none); whether the listener took it.
  bool sendTls(const std::string& who, const std::vector<uint8_t>& bytes) {
    // The client does not verify its peer by default, so the outcome depends only on the
    // listener's check of the sender.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!who.empty()) {
      SSL_CTX_use_certificate_file(ctx, (s_dir / (who + ".pem")).c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(ctx, (s_dir / (who + ".key")).c_str(), SSL_FILETYPE_PEM);
    }
    Sender s(port_, &connections_);
    SSL* ssl = SSL_new(ctx);
    // The socket still belongs to the Sender: freeing the SSL object leaves it open, and the close
    // further down ends it.
    SSL_set_fd(ssl, s.fd());
    bool ok = SSL_connect(ssl) == 1;
    // TLS 1.3 tells a refused client certificate after the handshake: the write or the read
    // after it fails.
    if (ok) ok = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    SSL_shutdown(ssl);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    // Errors of a refused handshake stay in this thread's queue and could be taken for the result
    // of a later call.
    ERR_clear_error();
    s.close();
    EXPECT_TRUE(served());
    // True does not prove that the message was accepted, as a refusal may arrive after the write.
    // The tests therefore go by what was stored and logged.
    return ok;
  }
  static inline std::filesystem::path s_dir;
};

TEST_F(ListenerTlsTest, OnlySendersWithACertificateOfTheAuthorityAreServed) {
  ASSERT_EQ(run_->Start(), S_OK);
  sendTls("sender", message(1, "", "", {1}));
  EXPECT_EQ(stored(u"W1"), 1u);
  EXPECT_EQ(count(900, 902), 0u);
  struct Case {
    const char* what;
    std::string who;
  };
  // Neither may reach the storage: the listener requires a certificate, and one signed by its
  // trusted authority.
  for (const Case& c : {Case{"no certificate", ""}, Case{"a foreign authority", "stranger"}}) {
    SCOPED_TRACE(c.what);
    log_->Clear();
    sendTls(c.who, message(1, "", "", {2}));
    EXPECT_EQ(count(900, 902), 1u);
  }
  log_->Clear();
  // The bytes of a plain message are no TLS handshake, so the connection is refused instead of
  // being read as a plain stream.
  sendAll({message(1, "", "", {3})});  // plain TCP
  EXPECT_EQ(count(900, 902), 1u);
  // Still the one wave of the good sender; none of the three refused attempts added another.
  EXPECT_EQ(stored(u"W1"), 1u);
  run_->Stop();
}

// A peer that never starts its handshake is ended as soon as a plain one that sends nothing.
TEST_F(ListenerTlsTest, APeerThatNeverStartsItsHandshakeIsEndedSoon) {
  ASSERT_EQ(run_->Start(), S_OK);
  Sender silent(port_, &connections_);
  ASSERT_TRUE(silent.connected());
  // The time limit covers the handshake as well: the peer is connected over TCP but never sends
  // the first TLS bytes.
  EXPECT_TRUE(silent.closedByPeer(kStallMilliseconds / 2));
  ASSERT_TRUE(self()->WaitForConnections(30000, connections_));
  const auto events = log_->events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const FakeEventLog::Event& e) {
    return e.messageId == 902 && e.hr == HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  }));
  run_->Stop();
}

TEST_F(ListenerTlsTest, AKeyReadableByOthersFailsTheStart) {
  const auto key = s_dir / "listener.key";
  // Others may read it (refused whoever owns the key; the rule is the remote layer's, tested there).
  std::filesystem::permissions(key, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  // The key is checked at each start, so a change of its permissions counts without reopening the
  // object.
  EXPECT_EQ(run_->Start(), E_ACCESSDENIED);
  // Undoes the failed start, which was counted; otherwise the start below would only be the second
  // of two runs.
  run_->Stop();
  std::filesystem::permissions(key, std::filesystem::perms::others_read, std::filesystem::perm_options::remove);
  EXPECT_EQ(count(900, 901), 1u);
  // The same key works once the permission is taken back, so the permission alone caused the
  // refusal.
  EXPECT_EQ(run_->Start(), S_OK);
  run_->Stop();
}

}  // namespace
