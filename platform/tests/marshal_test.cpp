// Marshalling: packets by value and by reference, corrupted packets, tokens, the global
// interface table, passing pointers between threads and the free-threaded marshaler.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "qx/coldread.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/hglobal.h"
#include "qx/marshal.h"
#include "qx/storage.h"
#include "qx/streamlend.h"

using qx::ComPtr;

namespace {

// A test interface with a recognisable IID, so packet bytes can be written out by hand.
struct ITestBlob : IUnknown {
  virtual std::vector<uint8_t> bytes() = 0;
  virtual ULONG refs() = 0;

 protected:
  ~ITestBlob() = default;
};

}  // namespace

QX_DECLARE_IID(ITestBlob, 0x11223344, 0x5566, 0x7788, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00);

namespace {

constexpr CLSID kValueClsid = {0xA1B2C3D4, 0xE5F6, 0x0718, {0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90}};
constexpr CLSID kGreedyClsid = {0x5E1F0001, 0x0002, 0x0003, {0, 1, 2, 3, 4, 5, 6, 7}};
constexpr CLSID kUnlistedClsid = {0x5E1F0002, 0x0002, 0x0003, {0, 1, 2, 3, 4, 5, 6, 8}};
constexpr CLSID kRemoteClsid = {0x5E1F0003, 0x0002, 0x0003, {0, 1, 2, 3, 4, 5, 6, 9}};
constexpr CLSID kRewindClsid = {0x5E1F0005, 0x0002, 0x0003, {0, 1, 2, 3, 4, 5, 6, 11}};

template <class Derived>
struct RefCounted {
  std::atomic<ULONG> count{1};
  ULONG addRef() { return ++count; }
  ULONG release() {
    ULONG r = --count;
    if (r == 0) delete static_cast<Derived*>(this);
    return r;
  }
};

// A test blob that marshals itself: its IUnknown, its reference count and its IMarshal.
template <class Derived>
class MarshallingBlob : public ITestBlob, public IMarshal, protected RefCounted<Derived> {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ITestBlob)
      *ppv = static_cast<ITestBlob*>(this);
    else if (riid == IID_IMarshal)
      *ppv = static_cast<IMarshal*>(this);
    else
      return *ppv = nullptr, E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return this->addRef(); }
  ULONG Release() override { return this->release(); }
  ULONG refs() override { return this->count; }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }
};

std::atomic<int> g_created{0};

// What a greedy reader's stream lent it before it read (qx::LendStreamBytes): whether it did and
// the bytes.
bool g_greedyLent = false;
std::vector<uint8_t> g_greedyLentBytes;

// A by-value object: payload = u32 byte count, the bytes. A greedy one reads as much as the
// stream gives and keeps all of it, to show where its payload ends.
class TestValue final : public MarshallingBlob<TestValue> {
 public:
  TestValue(REFCLSID clsid, std::vector<uint8_t> data) : clsid_(clsid), data_(std::move(data)) { ++g_created; }

  std::vector<uint8_t> bytes() override { return data_; }

  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    *pCid = clsid_;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* pSize) override {
    *pSize = static_cast<DWORD>(4 + data_.size());
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) override {
    uint8_t n[4];
    for (int i = 0; i < 4; ++i) n[i] = static_cast<uint8_t>(data_.size() >> (8 * i));
    HRESULT hr = stm->Write(n, 4, nullptr);
    if (SUCCEEDED(hr) && !data_.empty()) hr = stm->Write(data_.data(), static_cast<ULONG>(data_.size()), nullptr);
    // A rogue one leaves the stream before its packet.
    if (SUCCEEDED(hr) && clsid_ == kRewindClsid) hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    return hr;
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    if (clsid_ == kGreedyClsid) {
      // Its first byte as any reader reads, the rest as a big copy is read.
      const uint8_t* lent = nullptr;
      uint64_t lentCount = 0;
      g_greedyLent = qx::LendStreamBytes(stm, &lent, &lentCount);
      g_greedyLentBytes.assign(lent, lent + (g_greedyLent ? lentCount : 0));
      data_.assign(1 << 16, 0);
      ULONG first = 0, got = 0;
      stm->Read(data_.data(), 1, &first);
      qx::ReadIntoColdMemory(stm, data_.data() + first, static_cast<ULONG>(data_.size() - first), &got);
      data_.resize(first + got);
      return QueryInterface(riid, ppv);
    }
    uint8_t n[4];
    ULONG got = 0;
    if (FAILED(stm->Read(n, 4, &got)) || got != 4) return STG_E_READFAULT;
    uint32_t count = n[0] | n[1] << 8 | n[2] << 16 | static_cast<uint32_t>(n[3]) << 24;
    STATSTG st{};
    ULARGE_INTEGER pos{};
    stm->Stat(&st, STATFLAG_NONAME);
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos);
    if (count > st.cbSize.QuadPart - pos.QuadPart) return STG_E_READFAULT;
    data_.resize(count);
    if (count && (FAILED(stm->Read(data_.data(), count, &got)) || got != count)) return STG_E_READFAULT;
    return QueryInterface(riid, ppv);
  }

 private:
  friend RefCounted<TestValue>;
  ~TestValue() = default;
  CLSID clsid_;
  std::vector<uint8_t> data_;
};

// A class factory living as long as the test; make() gives a new object with one reference.
class TestFactory final : public IClassFactory {
 public:
  explicit TestFactory(std::function<IUnknown*()> make) : make_(std::move(make)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IUnknown* made = make_();
    HRESULT hr = made->QueryInterface(riid, ppv);
    made->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  std::function<IUnknown*()> make_;
};

constexpr CLSID kHolderClsid = {0x5E1F0004, 0x0002, 0x0003, {0, 1, 2, 3, 4, 5, 6, 10}};
constexpr uint8_t kHolderMarker[4] = {0xC0, 0xFF, 0xEE, 0x01};

// A by-value object holding another: payload = the held object's packet, then a marker. Its
// reader checks that the marker follows the held packet in its own window. With g_keepWindow
// set, the next one read keeps the window it was given; every reader tries to read the kept
// window.
ComPtr<IStream> g_keptWindow;
bool g_keepWindow = false;
HRESULT g_keptWindowRead = S_OK;  // what reading the kept window gave inside the last reader

class Holder final : public MarshallingBlob<Holder> {
 public:
  explicit Holder(ComPtr<ITestBlob> held) : held_(std::move(held)) {}
  std::vector<uint8_t> bytes() override { return held_ ? held_->bytes() : std::vector<uint8_t>{}; }
  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    *pCid = kHolderClsid;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD ctx, void*, DWORD flags) override {
    HRESULT hr = CoMarshalInterface(stm, IID_ITestBlob, held_.get(), ctx, nullptr, flags);
    return FAILED(hr) ? hr : stm->Write(kHolderMarker, 4, nullptr);
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    if (g_keptWindow) {
      uint8_t b = 0;
      g_keptWindowRead = g_keptWindow->Read(&b, 1, nullptr);
    }
    if (g_keepWindow) {
      g_keptWindow = ComPtr<IStream>(stm);
      g_keepWindow = false;
    }
    HRESULT hr = CoUnmarshalInterface(stm, IID_ITestBlob, held_.put_void());
    if (FAILED(hr)) return hr;
    uint8_t m[4] = {};
    ULONG got = 0;
    if (FAILED(stm->Read(m, 4, &got)) || got != 4 || std::memcmp(m, kHolderMarker, 4) != 0) return RPC_E_INVALID_DATA;
    return QueryInterface(riid, ppv);
  }

 private:
  friend RefCounted<Holder>;
  ~Holder() = default;
  ComPtr<ITestBlob> held_;
};

// A stream over another one. A forward-only one reads only: a seek must land where the stream
// already is.
class WrappedStream final : public IStream, RefCounted<WrappedStream> {
 public:
  WrappedStream(ComPtr<IStream> inner, bool forwardOnly) : inner_(std::move(inner)), forwardOnly_(forwardOnly) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_ISequentialStream && riid != IID_IStream)
      return *ppv = nullptr, E_NOINTERFACE;
    *ppv = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return addRef(); }
  ULONG Release() override { return release(); }
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override { return inner_->Read(pv, cb, pcbRead); }
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    return forwardOnly_ ? STG_E_ACCESSDENIED : inner_->Write(pv, cb, pcbWritten);
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
    if (!forwardOnly_) return inner_->Seek(move, origin, newPos);
    ULARGE_INTEGER at{};
    HRESULT hr = inner_->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at);
    if (FAILED(hr)) return hr;
    const bool stays = (origin == STREAM_SEEK_CUR && move.QuadPart == 0) ||
                       (origin == STREAM_SEEK_SET && static_cast<uint64_t>(move.QuadPart) == at.QuadPart);
    if (!stays) return STG_E_INVALIDFUNCTION;
    if (newPos) *newPos = at;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override { return forwardOnly_ ? STG_E_ACCESSDENIED : inner_->SetSize(size); }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* s, DWORD flags) override { return inner_->Stat(s, flags); }
  HRESULT Clone(IStream** pp) override {
    *pp = nullptr;
    return STG_E_INVALIDFUNCTION;
  }

 private:
  friend RefCounted<WrappedStream>;
  ~WrappedStream() = default;
  ComPtr<IStream> inner_;
  bool forwardOnly_;
};

// An object without IMarshal: travels by reference.
class PlainBlob final : public ITestBlob, RefCounted<PlainBlob> {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_ITestBlob) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = static_cast<ITestBlob*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return addRef(); }
  ULONG Release() override { return release(); }
  std::vector<uint8_t> bytes() override { return {}; }
  ULONG refs() override { return count; }

 private:
  friend RefCounted<PlainBlob>;
  ~PlainBlob() = default;
};

// An object that aggregates the free-threaded marshaler.
std::atomic<int> g_agileDestroyed{0};
class Agile final : public ITestBlob, RefCounted<Agile> {
 public:
  Agile() { EXPECT_EQ(CoCreateFreeThreadedMarshaler(static_cast<ITestBlob*>(this), ftm_.put()), S_OK); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMarshal) return ftm_->QueryInterface(riid, ppv);
    if (riid != IID_IUnknown && riid != IID_ITestBlob) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = static_cast<ITestBlob*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return addRef(); }
  ULONG Release() override { return release(); }
  std::vector<uint8_t> bytes() override { return {}; }
  ULONG refs() override { return count; }

 private:
  friend RefCounted<Agile>;
  ~Agile() { ++g_agileDestroyed; }
  ComPtr<IUnknown> ftm_;
};

ComPtr<IStream> newStream() {
  ComPtr<IStream> s;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.put()), S_OK);
  return s;
}

ComPtr<IStream> streamOf(const std::vector<uint8_t>& bytes) {
  ComPtr<IStream> s = newStream();
  if (!bytes.empty()) {
    EXPECT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
  }
  EXPECT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  return s;
}

uint64_t position(IStream* s) {
  ULARGE_INTEGER p{};
  EXPECT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &p), S_OK);
  return p.QuadPart;
}

std::vector<uint8_t> contents(IStream* s) {
  STATSTG st{};
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  std::vector<uint8_t> out(st.cbSize.QuadPart);
  EXPECT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  ULONG got = 0;
  if (!out.empty()) {
    EXPECT_EQ(s->Read(out.data(), static_cast<ULONG>(out.size()), &got), S_OK);
  }
  out.resize(got);
  return out;
}

ComPtr<ITestBlob> makeValue(std::vector<uint8_t> data, REFCLSID clsid = kValueClsid) {
  return ComPtr<ITestBlob>::attach(new TestValue(clsid, std::move(data)));
}

std::vector<uint8_t> packetOf(IUnknown* obj, DWORD ctx = MSHCTX_INPROC, DWORD flags = MSHLFLAGS_NORMAL) {
  ComPtr<IStream> s = newStream();
  EXPECT_EQ(CoMarshalInterface(s.get(), IID_ITestBlob, obj, ctx, nullptr, flags), S_OK);
  return contents(s.get());
}

class MarshalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* f : {&value_, &greedy_, &unlisted_}) {
      DWORD cookie = 0;
      ASSERT_EQ(CoRegisterClassObject(f == &value_ ? kValueClsid : f == &greedy_ ? kGreedyClsid : kUnlistedClsid, f,
                                      CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                S_OK);
      cookies_.push_back(cookie);
    }
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kHolderClsid, &holder_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies_.push_back(cookie);
    qx::registerValueObjectClass(kValueClsid);
    qx::registerValueObjectClass(kGreedyClsid);
    qx::registerValueObjectClass(kHolderClsid);
  }
  void TearDown() override {
    g_keptWindow.reset();
    g_keepWindow = false;
    for (DWORD c : cookies_) CoRevokeClassObject(c);
    for (const CLSID* c : {&kValueClsid, &kGreedyClsid, &kUnlistedClsid, &kHolderClsid})
      qx::unregisterValueObjectClass(*c);
  }

  std::vector<DWORD> cookies_;

  static TestFactory valueFactory(REFCLSID clsid) {
    return TestFactory([clsid]() -> IUnknown* { return static_cast<ITestBlob*>(new TestValue(clsid, {})); });
  }
  TestFactory value_ = valueFactory(kValueClsid), greedy_ = valueFactory(kGreedyClsid),
              unlisted_ = valueFactory(kUnlistedClsid);
  TestFactory holder_{[]() -> IUnknown* { return static_cast<ITestBlob*>(new Holder(nullptr)); }};
};

TEST_F(MarshalTest, ValueRoundTripMakesACopyInEveryContext) {
  auto original = makeValue({1, 2, 3, 4, 5});
  for (DWORD ctx : {MSHCTX_INPROC, MSHCTX_LOCAL, MSHCTX_DIFFERENTMACHINE}) {
    ComPtr<IStream> s = newStream();
    ASSERT_EQ(CoMarshalInterface(s.get(), IID_ITestBlob, original.get(), ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
    uint64_t end = position(s.get());
    EXPECT_EQ(end, 48u + 4 + 5);
    ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    ComPtr<ITestBlob> copy;
    ASSERT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, copy.put_void()), S_OK);
    EXPECT_NE(copy.get(), original.get());
    EXPECT_EQ(copy->bytes(), original->bytes());
    EXPECT_EQ(position(s.get()), end);
  }
  ULONG size = 0;
  EXPECT_EQ(CoGetMarshalSizeMax(&size, IID_ITestBlob, original.get(), MSHCTX_INPROC, nullptr, 0), S_OK);
  EXPECT_EQ(size, 48u + 4 + 5);
}

TEST_F(MarshalTest, PacketBytesAreExact) {
  auto v = makeValue({0xAB, 0xCD});
  const std::vector<uint8_t> expected = {
      0x4D, 0x45, 0x4F, 0x57,                                                                          // "MEOW"
      0x04, 0x00, 0x00, 0x00,                                                                          // custom
      0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00,  // IID
      0xD4, 0xC3, 0xB2, 0xA1, 0xF6, 0xE5, 0x18, 0x07, 0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90,  // CLSID
      0x00, 0x00, 0x00, 0x00,                                                                          // extension
      0x06, 0x00, 0x00, 0x00,                                                                          // payload size
      0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD};                                                             // payload
  EXPECT_EQ(packetOf(v.get()), expected);
  // A packet nested after other data starts where the stream was.
  ComPtr<IStream> s = streamOf({9, 9, 9});
  ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, nullptr), S_OK);
  ASSERT_EQ(CoMarshalInterface(s.get(), IID_ITestBlob, v.get(), MSHCTX_INPROC, nullptr, 0), S_OK);
  auto all = contents(s.get());
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 3, all.end()), expected);
}

TEST_F(MarshalTest, ClassNotInAllowListIsRefusedAndNotCreated) {
  auto packet = packetOf(makeValue({7, 7}, kUnlistedClsid).get());
  packet.push_back(0x42);  // what follows the packet
  int before = g_created;
  ComPtr<IStream> s = streamOf(packet);
  ComPtr<ITestBlob> out;
  EXPECT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, out.put_void()), E_ACCESSDENIED);
  EXPECT_FALSE(out);
  EXPECT_EQ(g_created, before);
  EXPECT_EQ(position(s.get()), packet.size() - 1);  // skipped, so the reader can go on
  ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(CoReleaseMarshalData(s.get()), E_ACCESSDENIED);
  EXPECT_EQ(g_created, before);

  // Registered as a value class later, the same packet is read.
  qx::registerValueObjectClass(kUnlistedClsid);
  ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, out.put_void()), S_OK);
  EXPECT_EQ(out->bytes(), (std::vector<uint8_t>{7, 7}));
}

TEST_F(MarshalTest, UnmarshallerSeesOnlyItsPayload) {
  ComPtr<IStream> s = newStream();
  auto greedy = makeValue({1, 2, 3}, kGreedyClsid);
  auto next = makeValue({4, 5});
  ASSERT_EQ(CoMarshalInterface(s.get(), IID_ITestBlob, greedy.get(), MSHCTX_INPROC, nullptr, 0), S_OK);
  ASSERT_EQ(CoMarshalInterface(s.get(), IID_ITestBlob, next.get(), MSHCTX_INPROC, nullptr, 0), S_OK);
  ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  ComPtr<ITestBlob> a, b;
  ASSERT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, a.put_void()), S_OK);
  EXPECT_EQ(a->bytes(), (std::vector<uint8_t>{3, 0, 0, 0, 1, 2, 3}));  // the payload, nothing more
  ASSERT_EQ(CoUnmarshalInterface(s.get(), IID_NULL, b.put_void()), S_OK);  // IID_NULL: the packet's IID
  EXPECT_EQ(b->bytes(), (std::vector<uint8_t>{4, 5}));
}

// A big payload read past the cache, inside a packet inside a packet: exactly its bytes, and
// the readers around it go on where it ended.
TEST_F(MarshalTest, ColdReadOfABigNestedPayloadEndsWithIt) {
  std::vector<uint8_t> big(5000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + 1);
  auto holder = ComPtr<ITestBlob>::attach(new Holder(makeValue(big, kGreedyClsid)));
  auto next = makeValue({4, 5});
  ComPtr<IStream> s = newStream();
  ASSERT_EQ(CoMarshalInterface(s.get(), IID_ITestBlob, holder.get(), MSHCTX_INPROC, nullptr, 0), S_OK);
  ASSERT_EQ(CoMarshalInterface(s.get(), IID_ITestBlob, next.get(), MSHCTX_INPROC, nullptr, 0), S_OK);
  ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  ComPtr<ITestBlob> a, b;
  ASSERT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, a.put_void()), S_OK);  // the holder's marker follows
  std::vector<uint8_t> payload = {0x88, 0x13, 0, 0};  // its count, 5000
  payload.insert(payload.end(), big.begin(), big.end());
  EXPECT_EQ(a->bytes(), payload);
  ASSERT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, b.put_void()), S_OK);
  EXPECT_EQ(b->bytes(), (std::vector<uint8_t>{4, 5}));
}

// The bytes lent to a reader inside a packet inside a packet are its payload's, up to its window's
// end, and lending moves nothing: the reader then reads the same bytes. Over any other stream
// nothing is lent.
TEST_F(MarshalTest, LentBytesOfANestedPayloadEndWithIt) {
  std::vector<uint8_t> big(3000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 11 + 3);
  auto holder = ComPtr<ITestBlob>::attach(new Holder(makeValue(big, kGreedyClsid)));
  std::vector<uint8_t> payload = {0xB8, 0x0B, 0, 0};  // its count, 3000
  payload.insert(payload.end(), big.begin(), big.end());
  for (bool wrapped : {false, true}) {
    SCOPED_TRACE(wrapped ? "other stream" : "memory stream");
    ComPtr<IStream> mem = newStream();
    ASSERT_EQ(CoMarshalInterface(mem.get(), IID_ITestBlob, holder.get(), MSHCTX_INPROC, nullptr, 0), S_OK);
    ASSERT_EQ(mem->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    ComPtr<IStream> s = wrapped ? ComPtr<IStream>::attach(new WrappedStream(mem, false)) : mem;
    g_greedyLentBytes.clear();
    ComPtr<ITestBlob> a;
    ASSERT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, a.put_void()), S_OK);  // the holder's marker follows
    EXPECT_EQ(a->bytes(), payload);
    EXPECT_EQ(g_greedyLent, !wrapped);
    EXPECT_EQ(g_greedyLentBytes, wrapped ? std::vector<uint8_t>{} : payload);
  }
  const uint8_t* bytes = nullptr;
  uint64_t count = 0;
  EXPECT_FALSE(qx::LendStreamBytes(nullptr, &bytes, &count));
}

// Bytes written into a memory stream's lent room leave the bytes, size and position one Write
// of them leaves: into an empty stream, over bytes inside it, across its end and past it (the
// gap zero-filled). Any other stream lends nothing, nor does a block that cannot grow; handing
// back more than was lent fails and moves nothing.
TEST(StreamLend, WritesIntoLentRoomLeaveWhatWriteLeaves) {
  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 17 + 1);
  struct Case {
    const char* name;
    uint64_t presize, start;
    size_t room, used;
  };
  const Case cases[] = {
      {"empty stream", 0, 0, 100, 100},
      {"inside the stream", 4000, 10, 3000, 2000},
      {"across the end", 1000, 900, 5000, 300},
      {"past the end", 10, 700, 64, 1},
      {"nothing used", 50, 20, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IStream> lent = newStream(), written = newStream();
    const std::vector<uint8_t> before(c.presize, 0x5A);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(c.start);
    for (IStream* s : {lent.get(), written.get()}) {
      if (!before.empty()) {
        ASSERT_EQ(s->Write(before.data(), static_cast<ULONG>(before.size()), nullptr), S_OK);
      }
      ASSERT_EQ(s->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    }
    uint8_t* room = qx::BeginStreamWrite(lent.get(), c.room);
    ASSERT_NE(room, nullptr);
    STATSTG st{};
    ASSERT_EQ(lent->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, c.presize);  // nothing moves until the bytes are handed back
    std::memcpy(room, data.data(), c.used);
    ASSERT_EQ(qx::EndStreamWrite(lent.get(), c.used), S_OK);
    ASSERT_EQ(written->Write(data.data(), static_cast<ULONG>(c.used), nullptr), S_OK);
    ULARGE_INTEGER a{}, b{};
    ASSERT_EQ(lent->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &a), S_OK);
    ASSERT_EQ(written->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &b), S_OK);
    EXPECT_EQ(a.QuadPart, b.QuadPart);
    EXPECT_TRUE(contents(lent.get()) == contents(written.get()));
  }

  ComPtr<IStream> mem = newStream();
  auto other = ComPtr<IStream>::attach(new WrappedStream(mem, false));
  EXPECT_EQ(qx::BeginStreamWrite(other.get(), 10), nullptr);
  EXPECT_EQ(qx::EndStreamWrite(other.get(), 0), E_INVALIDARG);
  EXPECT_EQ(qx::BeginStreamWrite(nullptr, 10), nullptr);
  EXPECT_EQ(qx::BeginStreamWrite(mem.get(), 0), nullptr);
  ASSERT_NE(qx::BeginStreamWrite(mem.get(), 10), nullptr);
  EXPECT_EQ(qx::EndStreamWrite(mem.get(), size_t{1} << 40), E_INVALIDARG);
  STATSTG st{};
  ASSERT_EQ(mem->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 0u);

  HGLOBAL h = GlobalAlloc(GMEM_FIXED, 64);
  ASSERT_NE(h, nullptr);
  ComPtr<IStream> fixed;
  ASSERT_EQ(CreateStreamOnHGlobal(h, TRUE, fixed.put()), S_OK);
  EXPECT_NE(qx::BeginStreamWrite(fixed.get(), 64), nullptr);
  EXPECT_EQ(qx::BeginStreamWrite(fixed.get(), 65), nullptr);
}

// A memory stream lends the bytes from its position to its end and stays where it is; at its end
// and past it, none.
TEST(StreamLend, LentBytesRunFromThePositionToTheEnd) {
  ComPtr<IStream> s = newStream();
  std::vector<uint8_t> data(50);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(s->Write(data.data(), static_cast<ULONG>(data.size()), nullptr), S_OK);
  for (uint64_t at : {uint64_t{0}, uint64_t{10}, uint64_t{50}, uint64_t{80}}) {
    SCOPED_TRACE(at);
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(at);
    ASSERT_EQ(s->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
    const uint8_t* bytes = nullptr;
    uint64_t count = 99;
    ASSERT_TRUE(qx::LendStreamBytes(s.get(), &bytes, &count));
    const size_t from = std::min<size_t>(at, data.size());
    ASSERT_EQ(count, data.size() - from);
    EXPECT_TRUE(std::equal(bytes, bytes + count, data.begin() + static_cast<std::ptrdiff_t>(from)));
    ULARGE_INTEGER pos{};
    ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, at);
  }
}

// Read past the cache or not, the same bytes and positions: from a memory stream, at every size
// around the smallest copy that bypasses the cache, into misaligned memory, cut at the end; any
// other stream is read as usual.
TEST(ColdRead, MovesWhatReadMovesFromEveryStream) {
  std::vector<uint8_t> data(7000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
  for (bool wrapped : {false, true}) {
    ComPtr<IStream> mem = newStream();
    ASSERT_EQ(mem->Write(data.data(), static_cast<ULONG>(data.size()), nullptr), S_OK);
    ASSERT_EQ(mem->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    ComPtr<IStream> s = wrapped ? ComPtr<IStream>::attach(new WrappedStream(mem, false)) : mem;
    size_t at = 0;
    for (ULONG n : {0u, 1u, 1023u, 1024u, 1025u, 64u, 3000u, 5000u}) {
      std::vector<uint8_t> to(n + 3, 0xEE);
      ULONG got = 99;
      ASSERT_EQ(qx::ReadIntoColdMemory(s.get(), to.data() + 3, n, &got), S_OK);
      const size_t want = std::min<size_t>(n, data.size() - at);
      ASSERT_EQ(got, want) << n;
      EXPECT_TRUE(std::equal(to.begin() + 3, to.begin() + 3 + long(want), data.begin() + long(at))) << n;
      EXPECT_EQ(to[2], 0xEE);
      if (want < n) {
        EXPECT_EQ(to[3 + want], 0xEE);
      }
      at += want;
      ULARGE_INTEGER pos{};
      ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos), S_OK);
      EXPECT_EQ(pos.QuadPart, at);
    }
  }
  ULONG got = 7;
  EXPECT_EQ(qx::ReadIntoColdMemory(nullptr, &got, 1, &got), E_POINTER);
}

// A reader of a big copy gets the same bytes and positions from a big stream (read past the
// cache) as from a small one (read as usual), at every size around the smallest block copied
// with streaming stores and at offsets off any line.
TEST(ColdRead, BigStreamsMoveTheSameBytes) {
  ComPtr<IStream> big = newStream();
  ULARGE_INTEGER size{};
  size.QuadPart = qx::kBigCopyBytes;
  ASSERT_EQ(big->SetSize(size), S_OK);
  std::vector<uint8_t> data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 29 + 3);
  const ULONG sizes[] = {4095, 4096, 4097, 70000, 100};
  LARGE_INTEGER at{};
  at.QuadPart = 3;
  ASSERT_EQ(big->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
  for (ULONG n : sizes) ASSERT_EQ(big->Write(data.data(), n, nullptr), S_OK);
  ComPtr<IStream> small = newStream();
  ASSERT_EQ(small->Write(data.data(), 3, nullptr), S_OK);
  for (ULONG n : sizes) ASSERT_EQ(small->Write(data.data(), n, nullptr), S_OK);
  for (IStream* s : {big.get(), small.get()}) {
    ASSERT_EQ(s->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    uint64_t pos = 3;
    for (ULONG n : sizes) {
      std::vector<uint8_t> to(n + 5, 0xEE);
      ULONG got = 0;
      ASSERT_EQ(qx::ReadPartOfBigCopy(s, to.data() + 1, n, &got), S_OK);
      ASSERT_EQ(got, n);
      EXPECT_TRUE(std::equal(to.begin() + 1, to.begin() + 1 + n, data.begin())) << n;
      EXPECT_EQ(to[0], 0xEE);
      EXPECT_EQ(to[n + 1], 0xEE);
      pos += n;
      ULARGE_INTEGER now{};
      ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &now), S_OK);
      EXPECT_EQ(now.QuadPart, pos);
    }
  }
  STATSTG st{};
  ASSERT_EQ(big->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, qx::kBigCopyBytes);  // writes inside the stream leave its size
}

// The writer of a big copy leaves the same bytes, positions and sizes as Write: into a stream
// already big (stored past the cache), one that grows past the big size with the write, one
// that stays small and any other stream, at sizes around the smallest block copied with
// streaming stores and at offsets off any line; a write past the end fills the gap with zeros.
TEST(ColdRead, BigCopyWritesLeaveWhatWriteLeaves) {
  std::vector<uint8_t> data(70001);  // written from its second byte on
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  const ULONG sizes[] = {4095, 4096, 4097, 70000, 100, 1};
  uint64_t written = 0;
  for (ULONG n : sizes) written += n;
  struct Case {
    const char* name;
    uint64_t presize;  // 0: the stream grows as it is written
    uint64_t start;
    bool wrapped;
  };
  const Case cases[] = {
      {"big", qx::kBigCopyBytes, 3, false},
      {"grows past the big size", 0, qx::kBigCopyBytes - 70000, false},
      {"small", 0, 3, false},
      {"gap before the first write", 10, 1000, false},
      {"other stream", qx::kBigCopyBytes, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IStream> viaCopy = newStream(), viaWrite = newStream();
    ULARGE_INTEGER size{};
    size.QuadPart = c.presize;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(c.start);
    for (IStream* s : {viaCopy.get(), viaWrite.get()}) {
      ASSERT_EQ(s->SetSize(size), S_OK);
      ASSERT_EQ(s->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    }
    ComPtr<IStream> target = c.wrapped ? ComPtr<IStream>::attach(new WrappedStream(viaCopy, false)) : viaCopy;
    uint64_t pos = c.start;
    for (ULONG n : sizes) {
      ULONG put = 0;
      ASSERT_EQ(qx::WritePartOfBigCopy(target.get(), data.data() + 1, n, &put), S_OK) << n;
      EXPECT_EQ(put, n);
      ASSERT_EQ(viaWrite->Write(data.data() + 1, n, nullptr), S_OK);
      pos += n;
      ULARGE_INTEGER now{};
      ASSERT_EQ(viaCopy->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &now), S_OK);
      EXPECT_EQ(now.QuadPart, pos) << n;
    }
    STATSTG a{}, b{};
    ASSERT_EQ(viaCopy->Stat(&a, STATFLAG_NONAME), S_OK);
    ASSERT_EQ(viaWrite->Stat(&b, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(a.cbSize.QuadPart, b.cbSize.QuadPart);
    EXPECT_EQ(a.cbSize.QuadPart, std::max(c.presize, c.start + written));
    EXPECT_TRUE(contents(viaCopy.get()) == contents(viaWrite.get()));
  }
}

// A big copy's write that finds no room fails as Write does and moves nothing; no stream, no
// bytes: the codes of a bad call.
TEST(ColdRead, BigCopyWriteThatDoesNotFit) {
  HGLOBAL h = GlobalAlloc(GMEM_FIXED, 8192);
  ASSERT_NE(h, nullptr);
  ComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnHGlobal(h, TRUE, s.put()), S_OK);
  std::vector<uint8_t> data(8193, 1);
  ULONG put = 5;
  EXPECT_EQ(qx::WritePartOfBigCopy(s.get(), data.data(), 8193, &put), STG_E_MEDIUMFULL);
  EXPECT_EQ(put, 0u);
  ULARGE_INTEGER pos{};
  ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 0u);
  EXPECT_EQ(qx::WritePartOfBigCopy(s.get(), data.data(), 8192, &put), S_OK);
  EXPECT_EQ(put, 8192u);
  EXPECT_EQ(qx::WritePartOfBigCopy(nullptr, data.data(), 1, &put), E_POINTER);
  EXPECT_EQ(qx::WritePartOfBigCopy(s.get(), nullptr, 1, &put), STG_E_INVALIDPOINTER);
}

// A memory stream that cannot grow: a packet that does not fit fails, the stream where it was,
// whether the header or the payload found no room.
TEST_F(MarshalTest, PacketThatDoesNotFitLeavesTheStreamWhereItWas) {
  auto value = makeValue({1, 2, 3, 4, 5, 6, 7, 8});
  for (SIZE_T room : {SIZE_T{10}, SIZE_T{52}}) {
    HGLOBAL h = GlobalAlloc(GMEM_FIXED, room);
    ASSERT_NE(h, nullptr);
    ComPtr<IStream> s;
    ASSERT_EQ(CreateStreamOnHGlobal(h, TRUE, s.put()), S_OK);
    LARGE_INTEGER two{};
    two.QuadPart = 2;
    ASSERT_EQ(s->Seek(two, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(CoMarshalInterface(s.get(), IID_ITestBlob, value.get(), MSHCTX_INPROC, nullptr, 0), STG_E_MEDIUMFULL)
        << room;
    ULARGE_INTEGER pos{};
    ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 2u) << room;
  }
}

// The size field is the same whether the stream is a memory stream (patched in place) or any
// other seekable stream; a marshaller that leaves the stream before its packet fails it.
TEST_F(MarshalTest, PacketSizeIsPatchedInEveryKindOfStream) {
  for (bool wrapped : {false, true}) {
    SCOPED_TRACE(wrapped ? "other stream" : "memory stream");
    ComPtr<IStream> mem = streamOf({9, 9, 9});
    ASSERT_EQ(mem->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, nullptr), S_OK);
    ComPtr<IStream> s = wrapped ? ComPtr<IStream>::attach(new WrappedStream(mem, false)) : mem;
    auto v = makeValue({0xAB, 0xCD});
    ASSERT_EQ(CoMarshalInterface(s.get(), IID_ITestBlob, v.get(), MSHCTX_INPROC, nullptr, 0), S_OK);
    const auto all = contents(mem.get());
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 3, all.end()), packetOf(v.get()));
    ASSERT_EQ(mem->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, nullptr), S_OK);
    auto rogue = makeValue({1, 2}, kRewindClsid);
    EXPECT_EQ(CoMarshalInterface(s.get(), IID_ITestBlob, rogue.get(), MSHCTX_INPROC, nullptr, 0), RPC_E_INVALID_DATA);
    EXPECT_EQ(position(mem.get()), all.size());  // back where the packet was to start
  }
}

// Packets inside packets: every reader, at every depth, reads its own payload and finds what
// follows the packet it held, also from a stream that cannot seek back.
TEST_F(MarshalTest, NestedPacketsLeaveEveryReaderAtItsOwnPosition) {
  auto inner = ComPtr<ITestBlob>::attach(new Holder(makeValue({1, 2, 3}, kGreedyClsid)));
  auto outer = ComPtr<ITestBlob>::attach(new Holder(inner));
  ComPtr<IStream> s = newStream();
  ASSERT_EQ(CoMarshalInterface(s.get(), IID_ITestBlob, outer.get(), MSHCTX_INPROC, nullptr, 0), S_OK);
  ASSERT_EQ(CoMarshalInterface(s.get(), IID_ITestBlob, makeValue({4, 5}).get(), MSHCTX_INPROC, nullptr, 0), S_OK);
  const auto bytes = contents(s.get());
  for (bool forwardOnly : {false, true}) {
    SCOPED_TRACE(forwardOnly ? "forward-only stream" : "memory stream");
    ComPtr<IStream> in = streamOf(bytes);
    if (forwardOnly) in = ComPtr<IStream>::attach(new WrappedStream(in, true));
    ComPtr<ITestBlob> copy, next;
    ASSERT_EQ(CoUnmarshalInterface(in.get(), IID_ITestBlob, copy.put_void()), S_OK);
    // The greedy reader got its payload and none of the markers after it.
    EXPECT_EQ(copy->bytes(), (std::vector<uint8_t>{3, 0, 0, 0, 1, 2, 3}));
    ASSERT_EQ(CoUnmarshalInterface(in.get(), IID_ITestBlob, next.put_void()), S_OK);
    EXPECT_EQ(next->bytes(), (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(position(in.get()), bytes.size());
  }
}

// A reader that keeps its window cannot read through it after its packet, nor while later
// packets are read.
TEST_F(MarshalTest, KeptWindowStaysClosed) {
  auto h = ComPtr<ITestBlob>::attach(new Holder(makeValue({1, 2})));
  const auto packet = packetOf(h.get());
  g_keepWindow = true;
  ComPtr<ITestBlob> first;
  ComPtr<IStream> s = streamOf(packet);
  ASSERT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, first.put_void()), S_OK);
  ASSERT_TRUE(g_keptWindow);
  uint8_t b = 0;
  EXPECT_EQ(g_keptWindow->Read(&b, 1, nullptr), STG_E_REVERTED);
  for (int i = 0; i < 3; ++i) {
    g_keptWindowRead = S_OK;
    ComPtr<ITestBlob> again;
    ComPtr<IStream> t = streamOf(packet);
    ASSERT_EQ(CoUnmarshalInterface(t.get(), IID_ITestBlob, again.put_void()), S_OK);
    EXPECT_EQ(again->bytes(), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(g_keptWindowRead, STG_E_REVERTED);
  }
}

TEST_F(MarshalTest, CorruptedPacketsGiveErrors) {
  auto plain = ComPtr<ITestBlob>::attach(new PlainBlob);
  const auto value = packetOf(makeValue({1, 2, 3, 4, 5}).get());
  const auto token = packetOf(plain.get(), MSHCTX_INPROC, MSHLFLAGS_TABLESTRONG);

  auto tryRead = [](const std::vector<uint8_t>& bytes) {
    ComPtr<IStream> s = streamOf(bytes);
    void* out = reinterpret_cast<void*>(1);
    HRESULT hr = CoUnmarshalInterface(s.get(), IID_ITestBlob, &out);
    if (FAILED(hr)) {
      EXPECT_EQ(out, nullptr);
    }
    if (out) static_cast<IUnknown*>(out)->Release();
    return hr;
  };
  // The header checked in place, as readers of nested packets check it: a failure it finds is
  // the one CoUnmarshalInterface answers.
  auto headerAnswer = [](const std::vector<uint8_t>& bytes) {
    qx::PacketHeader h{};
    return qx::decodePacketHeader(bytes.data(), bytes.size() - kMarshalHeaderSize, &h);
  };

  for (const auto* packet : {&value, &token}) {
    for (size_t len = 0; len < packet->size(); ++len) {
      const std::vector<uint8_t> cut(packet->begin(), packet->begin() + len);
      EXPECT_EQ(tryRead(cut), STG_E_READFAULT) << "length " << len;
      if (len >= kMarshalHeaderSize) {
        EXPECT_EQ(headerAnswer(cut), STG_E_READFAULT) << "length " << len;
      }
    }
    for (size_t byte = 0; byte < 8; ++byte) {  // signature and flags
      auto bad = *packet;
      bad[byte] ^= 0x10;
      EXPECT_EQ(tryRead(bad), RPC_E_INVALID_OBJECT) << "byte " << byte;
      EXPECT_EQ(headerAnswer(bad), RPC_E_INVALID_OBJECT) << "byte " << byte;
    }
    for (int bit = 0; bit < 32; ++bit) {
      auto bad = *packet;
      bad[40 + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));  // extension size
      EXPECT_EQ(tryRead(bad), RPC_E_INVALID_DATA) << "extension bit " << bit;
      EXPECT_EQ(headerAnswer(bad), RPC_E_INVALID_DATA) << "extension bit " << bit;
      bad[0] ^= 0x10;  // a wrong signature is found first
      EXPECT_EQ(tryRead(bad), RPC_E_INVALID_OBJECT) << "extension bit " << bit;
      EXPECT_EQ(headerAnswer(bad), RPC_E_INVALID_OBJECT) << "extension bit " << bit;
      bad = *packet;
      bad[44 + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));  // payload size
      const HRESULT platform = tryRead(bad);
      EXPECT_TRUE(FAILED(platform)) << "payload size bit " << bit;
      if (FAILED(headerAnswer(bad))) {
        EXPECT_EQ(platform, STG_E_READFAULT) << "payload size bit " << bit;
      }
    }
    EXPECT_EQ(tryRead(*packet), S_OK);  // the intact packet still reads (the token is table-strong)
    qx::PacketHeader h{};
    ASSERT_EQ(qx::decodePacketHeader(packet->data(), packet->size() - kMarshalHeaderSize, &h), S_OK);
    EXPECT_EQ(h.iid, IID_ITestBlob);
    EXPECT_EQ(h.payloadSize, packet->size() - kMarshalHeaderSize);
    std::vector<uint8_t> again(kMarshalHeaderSize);
    qx::encodePacketHeader(again.data(), h.iid, h.clsid, h.payloadSize);
    EXPECT_EQ(again, std::vector<uint8_t>(packet->begin(), packet->begin() + kMarshalHeaderSize));
  }

  // A token that names another process, or one that never existed.
  for (size_t at : {48u, 52u, 60u}) {
    auto bad = token;
    bad[at] ^= 0x01;
    EXPECT_EQ(tryRead(bad), RPC_E_INVALID_OBJECT) << "offset " << at;
  }
  // Flipped bits in the unmarshaller's own count fail or read fewer bytes: never more.
  for (int bit = 0; bit < 32; ++bit) {
    auto bad = value;
    bad[48 + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    HRESULT hr = tryRead(bad);
    EXPECT_TRUE(hr == S_OK || hr == STG_E_READFAULT) << "bit " << bit;
  }
  ComPtr<IStream> s = streamOf(token);
  EXPECT_EQ(CoReleaseMarshalData(s.get()), S_OK);
  EXPECT_EQ(plain->refs(), 1u);
}

TEST_F(MarshalTest, InProcessTokenHandsBackTheSamePointerOnce) {
  auto plain = ComPtr<ITestBlob>::attach(new PlainBlob);
  auto packet = packetOf(plain.get());
  ASSERT_EQ(packet.size(), 68u);
  const std::vector<uint8_t> standardClsid = {0xFE, 0x61, 0x01, 0x36, 0xB9, 0x11, 0xA6, 0x4B,
                                              0x99, 0xC5, 0x46, 0x7C, 0x89, 0xCB, 0x99, 0xBB};
  EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 24, packet.begin() + 40), standardClsid);
  EXPECT_EQ(packet[44], 20);  // payload: process id, process instance, token id
  EXPECT_EQ(plain->refs(), 2u);  // the token holds one
  EXPECT_EQ(qx::liveMarshalTokenCount(), 1u);

  ComPtr<IStream> s = streamOf(packet);
  ComPtr<ITestBlob> back;
  ASSERT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, back.put_void()), S_OK);
  EXPECT_EQ(back.get(), plain.get());
  EXPECT_EQ(position(s.get()), 68u);
  back.reset();
  EXPECT_EQ(plain->refs(), 1u);
  EXPECT_EQ(qx::liveMarshalTokenCount(), 0u);

  // A normal packet is read once.
  s = streamOf(packet);
  EXPECT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, back.put_void()), RPC_E_INVALID_OBJECT);

  // Released unread, it gives its reference back.
  s = streamOf(packetOf(plain.get()));
  EXPECT_EQ(plain->refs(), 2u);
  EXPECT_EQ(CoReleaseMarshalData(s.get()), S_OK);
  EXPECT_EQ(plain->refs(), 1u);

  // An interface the object lacks is refused before anything is written.
  s = newStream();
  EXPECT_EQ(CoMarshalInterface(s.get(), IID_IMarshal, plain.get(), MSHCTX_INPROC, nullptr, 0), E_NOINTERFACE);
  EXPECT_EQ(position(s.get()), 0u);
  ULONG size = 0;
  EXPECT_EQ(CoGetMarshalSizeMax(&size, IID_ITestBlob, plain.get(), MSHCTX_INPROC, nullptr, 0), S_OK);
  EXPECT_EQ(size, 68u);
}

TEST_F(MarshalTest, TableTokensLastUntilReleasedOrDisconnected) {
  auto plain = ComPtr<ITestBlob>::attach(new PlainBlob);
  for (DWORD flags : {MSHLFLAGS_TABLESTRONG, MSHLFLAGS_TABLEWEAK}) {
    auto packet = packetOf(plain.get(), MSHCTX_INPROC, flags);
    for (int i = 0; i < 3; ++i) {
      ComPtr<IStream> s = streamOf(packet);
      ComPtr<ITestBlob> back;
      ASSERT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, back.put_void()), S_OK);
      EXPECT_EQ(back.get(), plain.get());
    }
    EXPECT_EQ(plain->refs(), 2u);
    ComPtr<IStream> s = streamOf(packet);
    EXPECT_EQ(CoReleaseMarshalData(s.get()), S_OK);
    EXPECT_EQ(plain->refs(), 1u);
    s = streamOf(packet);
    ComPtr<ITestBlob> back;
    EXPECT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, back.put_void()), RPC_E_INVALID_OBJECT);
    s = streamOf(packet);
    EXPECT_EQ(CoReleaseMarshalData(s.get()), RPC_E_INVALID_OBJECT);
  }

  // CoDisconnectObject revokes every token of the object.
  auto a = packetOf(plain.get(), MSHCTX_INPROC, MSHLFLAGS_TABLESTRONG);
  auto b = packetOf(plain.get());
  EXPECT_EQ(plain->refs(), 3u);
  EXPECT_EQ(CoDisconnectObject(plain.get(), 0), S_OK);
  EXPECT_EQ(plain->refs(), 1u);
  for (const auto* p : {&a, &b}) {
    ComPtr<IStream> s = streamOf(*p);
    ComPtr<ITestBlob> back;
    EXPECT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, back.put_void()), RPC_E_INVALID_OBJECT);
  }
}

// A stand-in for the remoting layer: "object references" are ids into its own table.
class FakeRemote final : public qx::RemoteMarshaller {
 public:
  CLSID unmarshalClass() override { return kRemoteClsid; }
  HRESULT getMarshalSizeMax(REFIID, IUnknown*, DWORD, void*, DWORD, DWORD* pSize) override {
    *pSize = 4;
    return S_OK;
  }
  HRESULT marshalInterface(IStream* stm, REFIID, IUnknown* obj, DWORD, void*, DWORD) override {
    std::lock_guard lock(mutex);
    uint32_t id = static_cast<uint32_t>(exported.size() + 1);
    exported[id] = obj;
    return stm->Write(&id, 4, nullptr);
  }
  HRESULT unmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    uint32_t id = 0;
    ULONG got = 0;
    stm->Read(&id, 4, &got);
    std::lock_guard lock(mutex);
    if (got != 4 || !exported.count(id)) return RPC_E_INVALID_OBJECT;
    return exported[id]->QueryInterface(riid, ppv);
  }
  HRESULT releaseMarshalData(IStream*) override { return S_OK; }
  void disconnectObject(IUnknown* identity) override {
    std::lock_guard lock(mutex);
    disconnected.push_back(identity);
  }
  std::mutex mutex;
  std::map<uint32_t, ComPtr<IUnknown>> exported;
  std::vector<IUnknown*> disconnected;
};

TEST_F(MarshalTest, CrossProcessNeedsTheRemotingLayer) {
  auto plain = ComPtr<ITestBlob>::attach(new PlainBlob);
  auto agile = ComPtr<ITestBlob>::attach(new Agile);
  for (IUnknown* obj : {static_cast<IUnknown*>(plain.get()), static_cast<IUnknown*>(agile.get())}) {
    for (DWORD ctx : {MSHCTX_LOCAL, MSHCTX_NOSHAREDMEM, MSHCTX_DIFFERENTMACHINE}) {
      ComPtr<IStream> s = newStream();
      EXPECT_EQ(CoMarshalInterface(s.get(), IID_ITestBlob, obj, ctx, nullptr, 0), CO_E_NOT_SUPPORTED);
      EXPECT_EQ(position(s.get()), 0u);
      ULONG size = 0;
      EXPECT_EQ(CoGetMarshalSizeMax(&size, IID_ITestBlob, obj, ctx, nullptr, 0), CO_E_NOT_SUPPORTED);
    }
  }
  EXPECT_EQ(qx::liveMarshalTokenCount(), 0u);

  auto remote = std::make_shared<FakeRemote>();
  qx::setRemoteMarshaller(remote);
  auto packet = packetOf(plain.get(), MSHCTX_LOCAL);
  ASSERT_EQ(packet.size(), 52u);
  ComPtr<IStream> s = streamOf(packet);
  ComPtr<ITestBlob> back;
  ASSERT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, back.put_void()), S_OK);
  EXPECT_EQ(back.get(), plain.get());
  EXPECT_EQ(CoDisconnectObject(plain.get(), 0), S_OK);
  ASSERT_EQ(remote->disconnected.size(), 1u);
  EXPECT_EQ(remote->disconnected[0], static_cast<IUnknown*>(plain.get()));
  qx::setRemoteMarshaller(nullptr);
  s = streamOf(packet);
  EXPECT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, back.put_void()), E_ACCESSDENIED);
}

TEST_F(MarshalTest, InterThreadStreamHandsTheSamePointerToAnotherThread) {
  auto plain = ComPtr<ITestBlob>::attach(new PlainBlob);
  auto value = makeValue({1, 2});  // not copied between threads either
  for (ITestBlob* obj : {plain.get(), value.get()}) {
    IStream* stm = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_ITestBlob, obj, &stm), S_OK);
    ITestBlob* got = nullptr;
    HRESULT hr = E_FAIL;
    std::thread t([&] { hr = CoGetInterfaceAndReleaseStream(stm, IID_ITestBlob, reinterpret_cast<void**>(&got)); });
    t.join();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(got, obj);
    EXPECT_EQ(obj->refs(), 2u);
    got->Release();
  }
  EXPECT_EQ(qx::liveMarshalTokenCount(), 0u);
  EXPECT_EQ(CoGetInterfaceAndReleaseStream(nullptr, IID_ITestBlob, nullptr), E_POINTER);
}

TEST_F(MarshalTest, GlobalInterfaceTableAcrossThreads) {
  ComPtr<IGlobalInterfaceTable> git, again;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             git.put_void()),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             again.put_void()),
            S_OK);
  EXPECT_EQ(git.get(), again.get());  // one table per process

  auto plain = ComPtr<ITestBlob>::attach(new PlainBlob);
  DWORD cookie = 0, cookie2 = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(plain.get(), IID_ITestBlob, &cookie), S_OK);
  ASSERT_EQ(git->RegisterInterfaceInGlobal(plain.get(), IID_ITestBlob, &cookie2), S_OK);
  EXPECT_GT(cookie2, cookie);
  DWORD refused = 1;
  EXPECT_EQ(git->RegisterInterfaceInGlobal(plain.get(), IID_IMarshal, &refused), E_NOINTERFACE);
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(plain->refs(), 3u);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        ComPtr<ITestBlob> p;
        if (git->GetInterfaceFromGlobal(cookie, IID_ITestBlob, p.put_void()) != S_OK || p.get() != plain.get())
          ++wrong;
        // Register and revoke concurrently with the lookups.
        DWORD c = 0;
        if (git->RegisterInterfaceInGlobal(plain.get(), IID_IUnknown, &c) != S_OK ||
            git->RevokeInterfaceFromGlobal(c) != S_OK)
          ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(plain->refs(), 3u);

  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
  ComPtr<ITestBlob> p;
  EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_ITestBlob, p.put_void()), E_INVALIDARG);
  EXPECT_EQ(git->GetInterfaceFromGlobal(0xFFFFFF, IID_ITestBlob, p.put_void()), E_INVALIDARG);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie2), S_OK);
  EXPECT_EQ(plain->refs(), 1u);
}

TEST_F(MarshalTest, FreeThreadedMarshalerAggregated) {
  int destroyedBefore = g_agileDestroyed;
  {
    auto agile = ComPtr<ITestBlob>::attach(new Agile);
    ComPtr<IMarshal> m = agile.query<IMarshal>();
    ASSERT_TRUE(m);
    ComPtr<IUnknown> identity;  // IMarshal's IUnknown is the object's
    ASSERT_EQ(m->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(agile.get()));
    identity.reset();

    CLSID cls{};
    EXPECT_EQ(m->GetUnmarshalClass(IID_ITestBlob, agile.get(), MSHCTX_INPROC, nullptr, 0, &cls), S_OK);
    EXPECT_EQ(cls, qx::kStandardMarshalClsid);
    auto packet = packetOf(agile.get());
    ComPtr<IStream> s = streamOf(packet);
    ComPtr<ITestBlob> back;
    ASSERT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, back.put_void()), S_OK);
    EXPECT_EQ(back.get(), agile.get());
    back.reset();

    // Its DisconnectObject revokes the object's tokens.
    packet = packetOf(agile.get(), MSHCTX_INPROC, MSHLFLAGS_TABLESTRONG);
    EXPECT_EQ(CoDisconnectObject(agile.get(), 0), S_OK);
    s = streamOf(packet);
    EXPECT_EQ(CoUnmarshalInterface(s.get(), IID_ITestBlob, back.put_void()), RPC_E_INVALID_OBJECT);
    m.reset();
    EXPECT_EQ(agile->refs(), 1u);
  }
  EXPECT_EQ(g_agileDestroyed, destroyedBefore + 1);

  // Not aggregated, it is an object of its own.
  ComPtr<IUnknown> ftm;
  ASSERT_EQ(CoCreateFreeThreadedMarshaler(nullptr, ftm.put()), S_OK);
  ComPtr<IMarshal> m = ftm.query<IMarshal>();
  ASSERT_TRUE(m);
  EXPECT_EQ(m.query<IUnknown>().get(), ftm.get());
}

TEST(MarshalArgs, NullArguments) {
  ComPtr<IStream> s = newStream();
  void* out = nullptr;
  EXPECT_EQ(CoMarshalInterface(nullptr, IID_IUnknown, nullptr, MSHCTX_INPROC, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(CoUnmarshalInterface(s.get(), IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(CoUnmarshalInterface(nullptr, IID_IUnknown, &out), E_INVALIDARG);
  EXPECT_EQ(CoReleaseMarshalData(nullptr), E_INVALIDARG);
  EXPECT_EQ(CoGetMarshalSizeMax(nullptr, IID_IUnknown, nullptr, MSHCTX_INPROC, nullptr, 0), E_POINTER);
  EXPECT_EQ(CoCreateFreeThreadedMarshaler(nullptr, nullptr), E_INVALIDARG);
  auto plain = ComPtr<ITestBlob>::attach(new PlainBlob);
  EXPECT_EQ(CoMarshalInterface(s.get(), IID_IUnknown, plain.get(), 7, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(CoMarshalInterface(s.get(), IID_IUnknown, plain.get(), MSHCTX_INPROC, nullptr, 3), E_INVALIDARG);
  EXPECT_EQ(CoUnmarshalInterface(s.get(), IID_IUnknown, &out), STG_E_READFAULT);  // empty stream
}

}  // namespace
