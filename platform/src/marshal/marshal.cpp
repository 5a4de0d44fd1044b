// Packets: CoMarshalInterface writes the header and lets the object's marshaller (its own
// IMarshal, else the standard marshaller) write the payload; CoUnmarshalInterface checks the
// header against what the stream holds and hands the payload, through a window that ends where
// the payload ends, to the unmarshaller the packet names, if that one may be used.
#include <atomic>
#include <new>
#include <utility>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "marshal/marshal_internal.h"
#include "qx/com.h"
#include "qx/threadslots.h"
#include "storage/internal.h"

namespace qx::detail {

// The classes this thread last found on the list, valid for one generation of it: a copy reads
// the same few classes again and again.
struct KnownValueClasses {
  static constexpr int kSize = 8;
  uint64_t generation = 0;
  int count = 0;
  int next = 0;
  GUID clsid[kSize] = {};
};

// The class objects of the value classes met while one by-value packet (with the packets inside
// it) is read on this thread: a copy creates several objects of a class (the records of a
// vector, their arrays), and each is made by the same factory, looked up once. The references
// (which keep their libraries loaded) go when the outermost packet has been read.
struct ValueFactory {
  GUID clsid;
  IClassFactory* factory;
};
inline constexpr int kValueFactories = 8;

// What the marshalling keeps for this thread, in one block (one look-up of the thread's slot
// serves a call): the value classes it found, the nesting of the by-value packets being read,
// their class objects and the class being created (until its object takes the hint).
struct MarshalThread {
  KnownValueClasses known;
  int valueNesting = 0;
  int valueFactoryCount = 0;
  ValueFactory valueFactories[kValueFactories] = {};
  const GUID* valueCreation = nullptr;
};

}  // namespace qx::detail

namespace qx::marshal {

HRESULT readExact(IStream* stm, void* buf, ULONG cb) {
  ULONG got = 0;
  HRESULT hr = stm->Read(buf, cb, &got);
  if (FAILED(hr)) return hr;
  return got == cb ? S_OK : STG_E_READFAULT;
}

HRESULT writeAll(IStream* stm, const void* buf, ULONG cb) {
  ULONG put = 0;
  HRESULT hr = stm->Write(buf, cb, &put);
  if (FAILED(hr)) return hr;
  return put == cb ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT tell(IStream* stm, uint64_t* pos) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER at{};
  HRESULT hr = stm->Seek(zero, STREAM_SEEK_CUR, &at);
  if (SUCCEEDED(hr)) *pos = at.QuadPart;
  return hr;
}

HRESULT seekTo(IStream* stm, uint64_t pos) {
  if (pos > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return STG_E_SEEKERROR;
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<int64_t>(pos);
  return stm->Seek(to, STREAM_SEEK_SET, nullptr);
}

namespace {

// Classes CoUnmarshalInterface may create for a by-value packet. Never destroyed, as libraries
// may register from static destructors' neighbours at exit.
struct ValueClasses {
  std::shared_mutex mutex;  // guards set
  std::unordered_set<GUID> set;
  // Bumped (under the mutex) by every change of the set: a thread's remembered answers hold
  // only while it is unchanged.
  std::atomic<uint64_t> generation{1};
};

ValueClasses& valueClasses() {
  static ValueClasses* v = new ValueClasses;
  return *v;
}

// Reads and checks the header; on success the stream is at the payload, which lies wholly
// inside the stream, and *payloadStart is its offset.
HRESULT readHeader(IStream* stm, PacketHeader* h, uint64_t* payloadStart) {
  uint8_t b[kMarshalHeaderSize];
  HRESULT hr = readExact(stm, b, sizeof b);
  if (FAILED(hr)) return hr;
  // The fields first; the payload is measured against the stream below.
  if (FAILED(hr = decodePacketHeader(b, UINT64_MAX, h))) return hr;

  uint64_t at = 0, end = 0;
  if (FAILED(hr = tell(stm, &at))) return hr;
  // The stream's size from Stat (one call, also on a payload window, which answers it without
  // asking the streams it lies in); a stream that cannot tell is measured by seeking to its end.
  STATSTG st{};
  if (SUCCEEDED(stm->Stat(&st, STATFLAG_NONAME)) && st.type == STGTY_STREAM) {
    if (st.pwcsName) CoTaskMemFree(st.pwcsName);
    end = st.cbSize.QuadPart;
  } else {
    if (st.pwcsName) CoTaskMemFree(st.pwcsName);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER endPos{};
    if (FAILED(hr = stm->Seek(zero, STREAM_SEEK_END, &endPos))) return hr;
    end = endPos.QuadPart;
    if (FAILED(hr = seekTo(stm, at))) return hr;
  }
  if (end < at || end - at < h->payloadSize) return STG_E_READFAULT;
  *payloadStart = at;
  return S_OK;
}

// Which marshaller reads a packet of this class.
enum class Reader { Standard, Remote, Value, Refused };
Reader readerOf(REFCLSID clsid, std::shared_ptr<RemoteMarshaller>* remote) {
  if (clsid == kStandardMarshalClsid) return Reader::Standard;
  if (auto hook = remoteMarshaller(); hook && hook->unmarshalClass() == clsid) {
    *remote = std::move(hook);
    return Reader::Remote;
  }
  return isValueObjectClass(clsid) ? Reader::Value : Reader::Refused;
}

// Runs fn(window) over the payload, then leaves the outer stream just past the payload whatever
// fn read.
template <class Fn>
HRESULT withPayload(IStream* stm, uint64_t payloadStart, uint32_t payloadSize, Fn fn) {
  PayloadWindow* w = nullptr;
  ComPtr<IStream> window = openWindow(stm, payloadStart, payloadSize, &w);
  HRESULT hr = fn(window.get());
  closeWindow(w, window);
  HRESULT hrSeek = seekTo(stm, payloadStart + payloadSize);
  return FAILED(hr) ? hr : (FAILED(hrSeek) ? hrSeek : hr);
}

// By-value packets being read on this thread, one inside the other (an object's payload holds
// the packets of the objects it holds). Real object graphs nest a handful of levels; a stream
// that nests deeper is refused before the reader's stack (and the chain of payload windows,
// each reading through its parent) runs out.
constexpr int kMaxValueNesting = 64;

using detail::kValueFactories;
using detail::MarshalThread;

// The marshalling's state of this thread, made at its first use and given back when the thread
// ends (the platform's thread slot points at it: every property object's creation asks it
// whether it is a packet's reader). Null without memory for it.
struct MarshalThreadEnd {
  ~MarshalThreadEnd() { delete std::exchange(detail::t_marshalThread, nullptr); }
};
MarshalThread* marshalThread() noexcept {
  if (MarshalThread* t = detail::t_marshalThread) return t;
  auto* t = new (std::nothrow) MarshalThread{};
  if (!t) return nullptr;
  detail::t_marshalThread = t;
  thread_local MarshalThreadEnd end;
  (void)end;
  return t;
}

class ValueNesting {
 public:
  explicit ValueNesting(MarshalThread& t) noexcept : t_(t) { ++t.valueNesting; }
  ~ValueNesting() {
    MarshalThread& t = t_;
    if (--t.valueNesting > 0) return;
    const int n = t.valueFactoryCount;
    t.valueFactoryCount = 0;
    for (int i = 0; i < n; ++i) t.valueFactories[i].factory->Release();
  }
  ValueNesting(const ValueNesting&) = delete;
  ValueNesting& operator=(const ValueNesting&) = delete;
  static bool full(const MarshalThread& t) noexcept { return t.valueNesting >= kMaxValueNesting; }

 private:
  MarshalThread& t_;
};

// The class object of a value class: from the packet's cache while a packet is being read (then
// borrowed: the cache holds the reference until the outermost packet has been read, *owned is
// false), else looked up as CoCreateInstance looks it up, with a reference of the caller's.
HRESULT valueFactory(MarshalThread& t, REFCLSID clsid, IClassFactory** out, bool* owned) {
  const bool reading = t.valueNesting > 0;
  if (reading)
    for (int i = 0; i < t.valueFactoryCount; ++i)
      if (t.valueFactories[i].clsid == clsid) {
        *out = t.valueFactories[i].factory;
        *owned = false;
        return S_OK;
      }
  HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(out));
  if (FAILED(hr)) return hr;
  if (!*out) return E_NOINTERFACE;
  *owned = true;
  if (reading && t.valueFactoryCount < kValueFactories) {
    // The cache takes over the reference.
    t.valueFactories[t.valueFactoryCount++] = {clsid, *out};
    *owned = false;
  }
  return S_OK;
}

HRESULT createValueUnmarshaller(MarshalThread& t, REFCLSID clsid, IMarshal** out) {
  *out = nullptr;
  IClassFactory* factory = nullptr;
  bool owned = false;
  HRESULT hr = valueFactory(t, clsid, &factory, &owned);
  if (FAILED(hr)) return hr;
  const GUID* outer = t.valueCreation;
  t.valueCreation = &clsid;
  hr = factory->CreateInstance(nullptr, IID_IMarshal, reinterpret_cast<void**>(out));
  t.valueCreation = outer;
  if (owned) factory->Release();
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

// The marshaller that writes the packet for pUnk: its own IMarshal, else the standard one.
ComPtr<IMarshal> marshallerOf(IUnknown* pUnk) {
  ComPtr<IMarshal> m;
  if (FAILED(pUnk->QueryInterface(IID_IMarshal, m.put_void())) || !m) m = makeStandardMarshaler(nullptr);
  return m;
}

bool validContext(DWORD ctx) { return ctx <= MSHCTX_INPROC; }
bool validFlags(DWORD flags) {
  return (flags & ~(MSHLFLAGS_TABLESTRONG | MSHLFLAGS_TABLEWEAK | MSHLFLAGS_NOPING)) == 0 &&
         (flags & (MSHLFLAGS_TABLESTRONG | MSHLFLAGS_TABLEWEAK)) != (MSHLFLAGS_TABLESTRONG | MSHLFLAGS_TABLEWEAK);
}

// RPC_E_INVALID_DATA when the marshaller moved the stream back before the payload or wrote more
// than a packet holds.
HRESULT checkPacketEnd(uint64_t start, uint64_t end) {
  return end < start + kMarshalHeaderSize || end - start - kMarshalHeaderSize > UINT32_MAX ? RPC_E_INVALID_DATA : S_OK;
}

// The size field of the packet at `start`, written in a memory stream's bytes at its position
// (the payload's end). Not done (the caller seeks instead) when the header is no longer wholly
// in the stream, which the marshaller may have cut short.
struct PatchSize {
  uint64_t start;
  HRESULT hr;
};
bool patchSizeInPlace(void* context, uint8_t* bytes, size_t size, uint64_t end) {
  auto* p = static_cast<PatchSize*>(context);
  if (size < kMarshalHeaderSize || p->start > size - kMarshalHeaderSize) return false;
  p->hr = checkPacketEnd(p->start, end);
  if (SUCCEEDED(p->hr)) putU32(bytes + p->start + 44, static_cast<uint32_t>(end - p->start - kMarshalHeaderSize));
  return true;
}

}  // namespace

// Writes one packet with the given marshaller. When the stream can seek, the payload goes
// straight into it and the size field is patched afterwards (one copy of the payload);
// otherwise it is first written to a memory stream to learn its size.
HRESULT marshalWith(IMarshal* m, IStream* pStm, REFIID riid, IUnknown* pUnk, DWORD ctx, void* pvDest, DWORD flags) {
  ComPtr<IUnknown> check;
  HRESULT hr = pUnk->QueryInterface(riid, check.put_void());
  if (FAILED(hr)) return hr;
  check.reset();

  CLSID clsid{};
  if (FAILED(hr = m->GetUnmarshalClass(riid, pUnk, ctx, pvDest, flags, &clsid))) return hr;
  uint8_t header[kMarshalHeaderSize];

  uint64_t start = 0;
  encodePacketHeader(header, riid, clsid, 0);
  // A memory stream takes the header and tells where it went in one call.
  HRESULT hrHeader = S_OK;
  const bool inMemory = storage::writeMemoryStream(pStm, header, sizeof header, &start, &hrHeader);
  if (inMemory && FAILED(hrHeader)) return hrHeader;  // nothing written, the stream where it was
  if (inMemory || SUCCEEDED(tell(pStm, &start))) {
    if (!inMemory && FAILED(hr = writeAll(pStm, header, sizeof header))) {
      seekTo(pStm, start);
      return hr;
    }
    if (FAILED(hr = m->MarshalInterface(pStm, riid, pUnk, ctx, pvDest, flags))) {
      seekTo(pStm, start);
      return hr;
    }
    // A memory stream gets the size field patched in place, in one call; others by seeking.
    PatchSize patch{start, S_OK};
    if (storage::editMemoryStream(pStm, &patchSizeInPlace, &patch)) {
      hr = patch.hr;
    } else {
      uint64_t end = 0;
      hr = tell(pStm, &end);
      if (SUCCEEDED(hr)) hr = checkPacketEnd(start, end);
      if (SUCCEEDED(hr)) {
        uint8_t size[4];
        putU32(size, static_cast<uint32_t>(end - start - kMarshalHeaderSize));
        if (SUCCEEDED(hr = seekTo(pStm, start + 44)) && SUCCEEDED(hr = writeAll(pStm, size, 4)))
          hr = seekTo(pStm, end);
      }
    }
    if (FAILED(hr)) {
      // Undo what the payload holds (a token, an object reference), then give the space back.
      if (SUCCEEDED(seekTo(pStm, start + kMarshalHeaderSize))) m->ReleaseMarshalData(pStm);
      seekTo(pStm, start);
    }
    return hr;
  }

  ComPtr<IStream> tmp;
  if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, tmp.put()))) return hr;
  if (FAILED(hr = m->MarshalInterface(tmp.get(), riid, pUnk, ctx, pvDest, flags))) return hr;
  uint64_t size = 0;
  hr = tell(tmp.get(), &size);
  if (SUCCEEDED(hr) && size > UINT32_MAX) hr = RPC_E_INVALID_DATA;
  HGLOBAL hg = nullptr;
  if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(tmp.get(), &hg);
  const void* data = SUCCEEDED(hr) ? GlobalLock(hg) : nullptr;
  if (SUCCEEDED(hr) && !data && size) hr = E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) {
    encodePacketHeader(header, riid, clsid, static_cast<uint32_t>(size));
    hr = writeAll(pStm, header, sizeof header);
    if (SUCCEEDED(hr) && size) hr = writeAll(pStm, data, static_cast<ULONG>(size));
  }
  if (data) GlobalUnlock(hg);
  if (FAILED(hr) && SUCCEEDED(seekTo(tmp.get(), 0))) m->ReleaseMarshalData(tmp.get());
  return hr;
}

}  // namespace qx::marshal

using namespace qx::marshal;
using qx::ComPtr;
using qx::RemoteMarshaller;

namespace qx {

void registerValueObjectClass(REFCLSID clsid) {
  auto& v = valueClasses();
  std::unique_lock lock(v.mutex);
  v.set.insert(clsid);
  v.generation.fetch_add(1, std::memory_order_release);
}

void unregisterValueObjectClass(REFCLSID clsid) {
  auto& v = valueClasses();
  std::unique_lock lock(v.mutex);
  v.set.erase(clsid);
  v.generation.fetch_add(1, std::memory_order_release);
}

void loadValueObjectLibraries(std::initializer_list<const CLSID*> classes) {
  for (const CLSID* clsid : classes) {
    IClassFactory* factory = nullptr;
    if (SUCCEEDED(CoGetClassObject(*clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory))) &&
        factory)
      factory->Release();
  }
}

bool isValueObjectClass(REFCLSID clsid) {
  auto& v = valueClasses();
  MarshalThread* t = marshalThread();
  if (!t) {
    std::shared_lock lock(v.mutex);
    return v.set.count(clsid) != 0;
  }
  detail::KnownValueClasses& known = t->known;
  const uint64_t generation = v.generation.load(std::memory_order_acquire);
  if (known.generation == generation) {
    for (int i = 0; i < known.count; ++i)
      if (known.clsid[i] == clsid) return true;
  } else {
    known.generation = generation;
    known.count = known.next = 0;
  }
  bool listed = false;
  {
    std::shared_lock lock(v.mutex);
    listed = v.set.count(clsid) != 0;
    // A change since the generation was read makes the answer one of the new list: not kept.
    if (v.generation.load(std::memory_order_relaxed) != generation) return listed;
  }
  if (listed) {
    known.clsid[known.next] = clsid;
    known.next = (known.next + 1) % detail::KnownValueClasses::kSize;
    if (known.count < detail::KnownValueClasses::kSize) ++known.count;
  }
  return listed;
}

bool takeValueUnmarshalCreation(REFCLSID clsid) {
  MarshalThread* t = detail::t_marshalThread;
  if (!t || !t->valueCreation || *t->valueCreation != clsid) return false;
  t->valueCreation = nullptr;
  return true;
}

}  // namespace qx

HRESULT CoGetMarshalSizeMax(ULONG* pulSize, REFIID riid, IUnknown* pUnk, DWORD dwDestContext, void* pvDestContext,
                            DWORD mshlflags) {
  if (!pulSize) return E_POINTER;
  *pulSize = 0;
  if (!pUnk) return E_INVALIDARG;
  if (!validContext(dwDestContext) || !validFlags(mshlflags)) return E_INVALIDARG;
  ComPtr<IUnknown> check;
  HRESULT hr = pUnk->QueryInterface(riid, check.put_void());
  if (FAILED(hr)) return hr;
  DWORD payload = 0;
  hr = marshallerOf(pUnk)->GetMarshalSizeMax(riid, pUnk, dwDestContext, pvDestContext, mshlflags, &payload);
  if (FAILED(hr)) return hr;
  if (payload > UINT32_MAX - kMarshalHeaderSize) return E_FAIL;
  *pulSize = kMarshalHeaderSize + payload;
  return S_OK;
}

HRESULT CoMarshalInterface(IStream* pStm, REFIID riid, IUnknown* pUnk, DWORD dwDestContext, void* pvDestContext,
                           DWORD mshlflags) {
  if (!pStm || !pUnk) return E_INVALIDARG;
  if (!validContext(dwDestContext) || !validFlags(mshlflags)) return E_INVALIDARG;
  return marshalWith(marshallerOf(pUnk).get(), pStm, riid, pUnk, dwDestContext, pvDestContext, mshlflags);
}

HRESULT CoUnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pStm) return E_INVALIDARG;
  qx::PacketHeader h{};
  uint64_t at = 0;
  HRESULT hr = readHeader(pStm, &h, &at);
  if (FAILED(hr)) return hr;
  const IID& want = riid == IID_NULL ? h.iid : riid;

  std::shared_ptr<RemoteMarshaller> remote;
  switch (readerOf(h.clsid, &remote)) {
    case Reader::Standard:
      if (h.payloadSize != kTokenPayloadSize) {
        seekTo(pStm, at + h.payloadSize);
        return RPC_E_INVALID_DATA;
      }
      return withPayload(pStm, at, h.payloadSize, [&](IStream* w) { return standardUnmarshal(w, want, ppv); });
    case Reader::Remote:
      return withPayload(pStm, at, h.payloadSize,
                         [&](IStream* w) { return remote->unmarshalInterface(w, want, ppv); });
    case Reader::Value: {
      MarshalThread* thread = marshalThread();
      if (!thread || ValueNesting::full(*thread)) {
        seekTo(pStm, at + h.payloadSize);
        return thread ? RPC_E_INVALID_DATA : E_OUTOFMEMORY;
      }
      MarshalThread& t = *thread;
      return withPayload(pStm, at, h.payloadSize, [&](IStream* w) {
        ValueNesting nested(t);
        ComPtr<IMarshal> m;
        HRESULT r = createValueUnmarshaller(t, h.clsid, m.put());
        if (FAILED(r)) return r;
        r = m->UnmarshalInterface(w, want, ppv);
        if (FAILED(r) && *ppv) {
          // An unmarshaller that failed hands nothing out.
          static_cast<IUnknown*>(*ppv)->Release();
          *ppv = nullptr;
        }
        return r;
      });
    }
    case Reader::Refused:
      break;
  }
  seekTo(pStm, at + h.payloadSize);
  return E_ACCESSDENIED;
}

HRESULT CoReleaseMarshalData(IStream* pStm) {
  if (!pStm) return E_INVALIDARG;
  qx::PacketHeader h{};
  uint64_t at = 0;
  HRESULT hr = readHeader(pStm, &h, &at);
  if (FAILED(hr)) return hr;
  std::shared_ptr<RemoteMarshaller> remote;
  switch (readerOf(h.clsid, &remote)) {
    case Reader::Standard:
      if (h.payloadSize != kTokenPayloadSize) {
        seekTo(pStm, at + h.payloadSize);
        return RPC_E_INVALID_DATA;
      }
      return withPayload(pStm, at, h.payloadSize, [&](IStream* w) { return standardReleaseMarshalData(w); });
    case Reader::Remote:
      return withPayload(pStm, at, h.payloadSize, [&](IStream* w) { return remote->releaseMarshalData(w); });
    case Reader::Value:
      return withPayload(pStm, at, h.payloadSize, [&](IStream* w) {
        ComPtr<IMarshal> m;
        MarshalThread* t = marshalThread();
        if (!t) return E_OUTOFMEMORY;
        HRESULT r = createValueUnmarshaller(*t, h.clsid, m.put());
        return FAILED(r) ? r : m->ReleaseMarshalData(w);
      });
    case Reader::Refused:
      break;
  }
  seekTo(pStm, at + h.payloadSize);
  return E_ACCESSDENIED;
}

HRESULT CoDisconnectObject(IUnknown* pUnk, DWORD dwReserved) {
  if (!pUnk) return E_INVALIDARG;
  ComPtr<IUnknown> hold(pUnk);  // the object may lose its last outside reference below
  standardDisconnect(pUnk);
  ComPtr<IMarshal> m;
  if (SUCCEEDED(pUnk->QueryInterface(IID_IMarshal, m.put_void())) && m) return m->DisconnectObject(dwReserved);
  if (auto hook = remoteMarshaller()) {
    ComPtr<IUnknown> identity;
    pUnk->QueryInterface(IID_IUnknown, identity.put_void());
    hook->disconnectObject(identity ? identity.get() : pUnk);
  }
  return S_OK;
}

HRESULT CoGetStandardMarshal(REFIID riid, IUnknown* pUnk, DWORD dwDestContext, void* pvDestContext, DWORD mshlflags,
                             IMarshal** ppMarshal) {
  (void)riid, (void)dwDestContext, (void)pvDestContext, (void)mshlflags;
  if (!ppMarshal) return E_POINTER;
  *ppMarshal = makeStandardMarshaler(pUnk).detach();
  return S_OK;
}

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* pUnk, IStream** ppStm) {
  if (!ppStm) return E_POINTER;
  *ppStm = nullptr;
  if (!pUnk) return E_INVALIDARG;
  ComPtr<IStream> stm;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  if (FAILED(hr)) return hr;
  // Always a token of the pointer itself: between threads of one process the object is shared,
  // never copied, even when it marshals itself by value.
  hr = marshalWith(makeStandardMarshaler(nullptr).get(), stm.get(), riid, pUnk, MSHCTX_INPROC, nullptr,
                   MSHLFLAGS_NORMAL);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = seekTo(stm.get(), 0))) {
    CoReleaseMarshalData(stm.get());
    return hr;
  }
  *ppStm = stm.detach();
  return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* pStm, REFIID iid, void** ppv) {
  if (!ppv) {
    if (pStm) pStm->Release();
    return E_POINTER;
  }
  *ppv = nullptr;
  if (!pStm) return E_INVALIDARG;
  HRESULT hr = CoUnmarshalInterface(pStm, iid, ppv);
  pStm->Release();
  return hr;
}
