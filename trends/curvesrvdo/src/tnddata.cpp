// The trend data set: a time array and one value array per tag number.
//
// Within the process (MSHCTX_INPROC) it travels by pointer through the aggregated free-threaded
// marshaler; to other processes by value as the data set stream: u32 time-array presence, [packet
// as ITndTimeArray], u32 n, n packets as ITagArrayBase in ascending tag order, u16 value.
#include <map>

#include "curvesrvdo.h"
#include "qx/com.h"

namespace curvesrv {
namespace {

// Keeps a time array, a map from tag number to value array and one word, and serves them through a
// data, a self-test and a marshalling interface on one object. Init must succeed before
// marshalling within the process, because those calls are forwarded to the marshaler it creates.
// For other contexts MarshalInterface writes the members in a fixed order and UnmarshalInterface
// replaces them by reading in that same order. The self-test fills and checks the object through
// its own public methods.
struct DataInterfaces : ITndData, ITndTestData, IMarshal {};

// Each test tag gets these same five records. CheckTestData compares them as raw bytes.
const TWordParamRar kTestRecords[] = {
    {{1001, 1, 2}, {1002, 1, 2}}, {{2001, 1, 2}, {2002, 1, 2}}, {{3001, 1, 2}, {3002, 1, 2}},
    {{4001, 1, 2}, {4002, 1, 2}}, {{5001, 1, 2}, {5002, 1, 2}},
};
// Must stay in ascending order: CheckTestData compares this array directly with the result of
// GetTags, which follows the map's order.
constexpr USHORT kTestTags[] = {100, 200, 300, 400, 500};
constexpr USHORT kTestWord = 1234;

class TTndData final : public TUnknownT<TUnknown, DataInterfaces> {
 public:
  using TUnknownT::TUnknownT;

  // The marshaler is aggregated into this object, so ftm_ holds its inner IUnknown and withFtm
  // asks that for IMarshal when needed.
  HRESULT Init() override { return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), ftm_.put()); }

  void FinalRelease() override {
    times_.reset();
    arrays_.clear();
    ftm_.reset();
    TUnknownT::FinalRelease();
  }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == IID_ITndData) return handOut(static_cast<ITndData*>(this), ppv);
      if (riid == IID_ITndTestData) return handOut(static_cast<ITndTestData*>(this), ppv);
      // The object answers IMarshal itself instead of passing the request to the marshaler; that
      // is what lets each call choose by context.
      if (riid == IID_IMarshal) return handOut(static_cast<IMarshal*>(this), ppv);
    }
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  // ---- ITndData ----
  HRESULT SetTimeArray(ITndTimeArray* times) override {
    if (!times) return E_INVALIDARG;
    times_ = qx::ComPtr<ITndTimeArray>(times);
    return S_OK;
  }
  HRESULT GetTimeArray(ITndTimeArray** times) override {
    if (!times) return E_INVALIDARG;
    // With no time array set the caller gets a null pointer and S_OK, so it must test the pointer,
    // not just the result.
    if (times_) times_->AddRef();
    *times = times_.get();
    return S_OK;
  }
  HRESULT AddArray(ITagArrayBase* array) override {
    if (!array) return E_INVALIDARG;
    USHORT tag = 0;
    // An array that cannot tell its tag is filed under 0; a second one of that kind is then
    // refused as a duplicate.
    if (FAILED(array->GetTag(&tag))) tag = 0;
    // An array is never replaced; RemoveArray must come first. The key is fixed at this moment, so
    // changing the tag on the array later does not move it in the map.
    if (arrays_.count(tag)) return E_INVALIDARG;
    try {
      arrays_.emplace(tag, qx::ComPtr<ITagArrayBase>(array));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT GetArray(USHORT tag, ITagArrayBase** array) override {
    if (!array) return E_INVALIDARG;
    auto it = arrays_.find(tag);
    // *array is not written here, and S_FALSE passes SUCCEEDED; callers must compare with S_OK, as
    // CheckTestData does.
    if (it == arrays_.end()) return S_FALSE;
    if (!it->second) return E_FAIL;
    it->second->AddRef();
    *array = it->second.get();
    return S_OK;
  }
  HRESULT RemoveArray(USHORT tag) override { return arrays_.erase(tag) ? S_OK : S_FALSE; }
  HRESULT GetTags(ITagArray** tags) override {
    if (!tags) return E_INVALIDARG;
    qx::ComPtr<ITagArray> made;
    HRESULT hr = CoCreateInstance(CLSID_CTagArray_Impl, nullptr, kInprocContext, IID_ITagArray, made.put_void());
    if (FAILED(hr)) return hr;
    if (!made) return E_FAIL;
    // Grows the buffer to the final count once; the SetSize(0) that follows empties the array
    // again before the tags are added.
    if (FAILED(hr = made->AddEmpty(static_cast<ULONG>(arrays_.size())))) return hr;
    made->SetSize(0);
    for (const auto& [tag, array] : arrays_)
      if (FAILED(hr = made->Add(&tag))) return hr;
    *tags = made.detach();
    return S_OK;
  }
  HRESULT SetWord(USHORT value) override {
    word_ = value;
    return S_OK;
  }
  HRESULT GetWord(USHORT* value) override {
    if (!value) return E_INVALIDARG;
    *value = word_;
    return S_OK;
  }

  // ---- ITndTestData: never writes errorText ----
  BOOL FillTestData(LPSTR*) override {
    if (FAILED(SetWord(kTestWord))) return FALSE;
    for (USHORT tag : kTestTags) {
      qx::ComPtr<IWordParamRarTagArray> array;
      if (FAILED(CoCreateInstance(CLSID_WordParamRarTagArray_Impl, nullptr, kInprocContext,
                                  IID_IWordParamRarTagArray, array.put_void())) ||
          !array || FAILED(array->SetTag(tag)))
        return FALSE;
      for (const TWordParamRar& r : kTestRecords)
        if (FAILED(array->Add(&r))) return FALSE;
      // The tag must be set before this call, since AddArray reads it as the map key.
      if (FAILED(AddArray(array.get()))) return FALSE;
    }
    return TRUE;
  }
  // A successful check empties the map, so a second check fails on the tag count. The word and the
  // time array stay.
  BOOL CheckTestData(LPSTR*) override {
    USHORT word = 0;
    if (FAILED(GetWord(&word)) || word != kTestWord) return FALSE;
    qx::ComPtr<ITagArray> tags;
    // The count is tested first so that memcmp does not run past a shorter array.
    if (FAILED(GetTags(tags.put())) || tags->GetCount() != std::size(kTestTags) ||
        std::memcmp(tags->GetData(), kTestTags, sizeof kTestTags) != 0)
      return FALSE;
    for (USHORT tag : kTestTags) {
      qx::ComPtr<ITagArrayBase> base;
      qx::ComPtr<IWordParamRarTagArray> array;
      USHORT held = 0;
      if (GetArray(tag, base.put()) != S_OK ||
          FAILED(base->QueryInterface(IID_IWordParamRarTagArray, array.put_void())) ||
          FAILED(array->GetTag(&held)) || held != tag || array->GetCount() != std::size(kTestRecords) ||
          std::memcmp(array->GetData(), kTestRecords, sizeof kTestRecords) != 0)
        return FALSE;
    }
    // Removes in mixed order, so each removal has to find its array by tag and not by position.
    for (USHORT tag : {300, 100, 500, 400, 200})
      if (RemoveArray(tag) != S_OK) return FALSE;
    return TRUE;
  }

  // ---- IMarshal ----
  HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD ctx, void* pvDest, DWORD flags, CLSID* pCid) override {
    if (ctx == MSHCTX_INPROC) return withFtm([&](IMarshal* m) {
      return m->GetUnmarshalClass(riid, pv, ctx, pvDest, flags, pCid);
    });
    if (!accepts(riid) || !pCid) return E_INVALIDARG;
    *pCid = CLSID_TndData_Impl;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD ctx, void* pvDest, DWORD flags, DWORD* pSize) override {
    if (ctx == MSHCTX_INPROC) return withFtm([&](IMarshal* m) {
      return m->GetMarshalSizeMax(riid, pv, ctx, pvDest, flags, pSize);
    });
    if (!pSize) return E_INVALIDARG;
    uint64_t total = 0, packet = 0;
    HRESULT hr = nestedSize(times_.get(), IID_ITndTimeArray, ctx, pvDest, flags, &packet);
    if (FAILED(hr)) return hr;
    // packet already includes the 4-byte presence word of the time array; 4 more are for the array
    // count and 2 for the word.
    total = packet + 4 + 2;
    for (const auto& [tag, array] : arrays_) {
      if (FAILED(hr = nestedSize(array.get(), IID_ITagArrayBase, ctx, pvDest, flags, &packet))) return hr;
      // nestedSize counts a presence word, but arrays are written without one. With no time array
      // and two packets of 100 bytes the total is 4 + 4 + 2 + 100 + 100 = 210.
      total += packet - 4;
    }
    *pSize = clampSize(total);
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID riid, void* pv, DWORD ctx, void* pvDest, DWORD flags) override {
    if (ctx == MSHCTX_INPROC) return withFtm([&](IMarshal* m) {
      return m->MarshalInterface(stm, riid, pv, ctx, pvDest, flags);
    });
    if (!stm) return E_INVALIDARG;
    HRESULT hr = writeNested(stm, times_.get(), IID_ITndTimeArray, ctx, pvDest, flags);
    if (FAILED(hr) || FAILED(hr = writeU32(stm, static_cast<uint32_t>(arrays_.size())))) return hr;
    for (const auto& [tag, array] : arrays_) {
      // Array packets carry no presence word, so the stream has no way to express a null array.
      if (!array) return E_FAIL;
      if (FAILED(hr = CoMarshalInterface(stm, IID_ITagArrayBase, array.get(), ctx, pvDest, flags))) return hr;
    }
    return writeU16(stm, word_);
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    if (ppv) *ppv = nullptr;
    if (!accepts(riid) || !stm || !ppv) return E_INVALIDARG;
    // The old content goes before reading starts; if the stream then fails, the object keeps
    // whatever was read up to that point.
    times_.reset();
    arrays_.clear();
    HRESULT hr = readBody(stm);
    if (FAILED(hr)) return hr;
    HRESULT answer = GetControllingUnknown()->QueryInterface(riid, ppv);
    // Returns hr and not plain S_OK, so the S_FALSE of a repeated tag reaches the caller together
    // with a valid interface.
    return FAILED(answer) ? answer : hr;
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 private:
  static bool accepts(REFIID riid) { return riid == IID_ITndData || riid == IID_ITndTestData || riid == IID_IUnknown; }

  template <class Fn>
  HRESULT withFtm(Fn fn) {
    qx::ComPtr<IMarshal> m;
    // True before Init has succeeded and after FinalRelease.
    if (!ftm_) return E_UNEXPECTED;
    // Fetched per call and not stored: an interface of an aggregated object counts on the outer
    // object, so keeping it would make the object hold itself alive.
    HRESULT hr = ftm_->QueryInterface(IID_IMarshal, m.put_void());
    return FAILED(hr) ? hr : fn(m.get());
  }

  // The stream after the header: the arrays are read one packet at a time, so nothing is
  // allocated for arrays the stream does not hold. A second array with a tag number already read
  // ends the reading with S_FALSE (that array dropped).
  HRESULT readBody(IStream* stm) {
    HRESULT hr = readNested(stm, IID_ITndTimeArray, times_);
    if (FAILED(hr)) return hr;
    uint32_t n = 0;
    if (FAILED(hr = readU32(stm, &n))) return hr;
    for (uint32_t i = 0; i < n; ++i) {
      qx::ComPtr<ITagArrayBase> array;
      if (FAILED(hr = CoUnmarshalInterface(stm, IID_ITagArrayBase, array.put_void()))) return hr;
      if (!array) return E_FAIL;
      USHORT tag = 0;
      if (FAILED(hr = array->GetTag(&tag))) return hr;
      // The remaining packets and the word stay unread, so word_ keeps its earlier value.
      if (arrays_.count(tag)) return S_FALSE;
      try {
        arrays_.emplace(tag, std::move(array));
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
    }
    return readU16(stm, &word_);
  }

  qx::ComPtr<ITndTimeArray> times_;
  // The ordering of std::map is what makes GetTags and the stream ascend by tag.
  std::map<USHORT, qx::ComPtr<ITagArrayBase>> arrays_;
  USHORT word_ = 0;
  qx::ComPtr<IUnknown> ftm_;
};

}  // namespace

HRESULT createTndData(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TTndData>(o, p); }

}  // namespace curvesrv
