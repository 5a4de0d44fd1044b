// The record objects: the inspection set, parameter, band, phase, spectrum and both waveforms.
// Each holds one native record (interfaces null when made) behind its data interface and copies
// itself through IMarshal: the record's image, then its present nested objects.
#include <new>
#include <typeinfo>
#include <vector>

#include "surveyserial.h"

namespace survey {
namespace {

// Joins the data interface and IMarshal into one base for TUnknownT. Both derive from IUnknown, so
// a cast to IUnknown must first name one of them, as the static_casts below do.
template <class Itf>
struct RecordInterfaces : Itf, IMarshal {};

// Everything here is driven by layoutOf<R>(): size, writing, reading and release all walk the same
// layout, so a change to R must be matched there. Clsid is the class named to the receiver for
// rebuilding the copy.
template <class Itf, class R, const CLSID& Clsid>
class TRecordObject : public TUnknownT<TUnknown, RecordInterfaces<Itf>> {
  using Base = TUnknownT<TUnknown, RecordInterfaces<Itf>>;

 public:
  using Base::Base;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == QX_UUIDOF(Itf)) return handOut(static_cast<Itf*>(this), ppv);
      if (riid == IID_IMarshal) return handOut(static_cast<IMarshal*>(this), ppv);
    }
    return Base::NondelegatingQueryInterface(riid, ppv);
  }

  void FinalRelease() override {
    // Drops the references held in rec_ before the base finishes the object.
    releaseNested(layoutOf<R>(), &rec_);
    Base::FinalRelease();
  }

  // ---- IMarshal: by value in every destination context ----
  HRESULT GetUnmarshalClass(REFIID riid, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    if (!accepts(riid) || !pCid) return E_INVALIDARG;
    *pCid = Clsid;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD ctx, void* pvDest, DWORD flags, DWORD* pSize) override {
    if (!pSize) return E_INVALIDARG;
    // Summed in 64 bits so that large nested sizes don't wrap: a total of 4294967312 is reported
    // as 4294967295, not 16.
    uint64_t nested = 0;
    HRESULT hr = survey::nestedSize(layoutOf<R>(), &rec_, ctx, pvDest, flags, &nested);
    if (FAILED(hr)) return hr;
    *pSize = clampSize(layoutOf<R>().wireSize + nested);
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD ctx, void* pvDest, DWORD flags) override {
    if (!stm) return E_INVALIDARG;
    const Layout& l = layoutOf<R>();
    // Nested objects are vetted before the first byte is written, so an unsendable one leaves the
    // stream untouched. The IIDs found here are the ones writeRecord uses.
    NestedIids iids;
    HRESULT hr = checkSendable(l, &rec_, &iids);
    if (FAILED(hr)) return hr;
    return writeRecord(stm, l, &rec_, iids, ctx, pvDest, flags);
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    return unmarshalInto(this, stm, riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

  // Static and public because readNewObject asks it before any object exists.
  static bool accepts(REFIID riid) { return riid == QX_UUIDOF(Itf) || riid == IID_IUnknown; }
  // The record's image, then its nested objects.
  HRESULT readPayload(Reader& in) {
    const Layout& l = layoutOf<R>();
    // Must precede decode, which nulls the interface fields and would leak references still held
    // from an earlier read.
    releaseNested(l, &rec_);
    uint8_t image[kMaxWireSize];
    HRESULT hr = in.read(image, l.wireSize);
    if (FAILED(hr)) return hr;
    decode(l, image, &rec_);
    // On failure the objects already read stay in rec_; FinalRelease or the next readPayload
    // releases them.
    return readNested(in, l, image, &rec_);
  }

 protected:
  // Zeroed at construction, so every interface starts null and releaseNested can run on an object
  // that was never filled.
  R rec_{};
};

// An item: GetData answers the record itself.
template <class Itf, class R, const CLSID& Clsid>
class TItem final : public TRecordObject<Itf, R, Clsid> {
 public:
  using TRecordObject<Itf, R, Clsid>::TRecordObject;
  // Points into the object, not to a copy: it is valid only while the object lives, and the
  // interfaces in it carry no extra reference for the caller.
  R* GetData() override { return &this->rec_; }
};

class CInspection2 final : public TRecordObject<IInspection2Data, TInspection2_struct, CLSID_CInspection2> {
 public:
  using TRecordObject::TRecordObject;
  HRESULT GetData(TInspection2_struct** ppData) override {
    if (!ppData) return E_POINTER;
    *ppData = &rec_;
    return S_OK;
  }
};

using CInspParam = TItem<IInspParam, TInspParam_struct, CLSID_CInspParam>;
using CInspBand = TItem<IInspBand, TInspBand_struct, CLSID_CInspBand>;
using CInspPhase = TItem<IInspPhase, TInspPhase_tag, CLSID_CInspPhase>;
using CInspSpectrum = TItem<IInspSpectrum, TInspSpectrum_struct, CLSID_CInspSpectrum>;
using CInspWave = TItem<IInspWave, TInspWave_struct, CLSID_CInspWave>;
using CInspWave2 = TItem<IInspWave2, TInspWave2_struct, CLSID_CInspWave2>;

}  // namespace

HRESULT createParam(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CInspParam>(o, p); }
HRESULT createBand(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CInspBand>(o, p); }
HRESULT createPhase(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CInspPhase>(o, p); }
HRESULT createSpectrum(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CInspSpectrum>(o, p); }
HRESULT createWave(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CInspWave>(o, p); }
HRESULT createWave2(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CInspWave2>(o, p); }
HRESULT createInspection(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CInspection2>(o, p); }

namespace {
// Exact type match, so obj must not be null (typeid would throw). The cast through void* finds the
// start of the whole object whichever of its interfaces obj points to; the typeid test is what
// makes the following static_cast valid.
template <class Obj>
bool isOwn(IUnknown* obj) {
  if (typeid(*obj) != typeid(Obj)) return false;
  return !static_cast<const Obj*>(dynamic_cast<const void*>(obj))->IsAggregated();
}
}  // namespace

// A phase or an inspection set gets null too, though both are this library's classes: they are not
// items.
const IID* ownItemIid(IUnknown* obj) {
  if (isOwn<CInspWave2>(obj)) return &IID_IInspWave2;
  if (isOwn<CInspWave>(obj)) return &IID_IInspWave;
  if (isOwn<CInspSpectrum>(obj)) return &IID_IInspSpectrum;
  if (isOwn<CInspBand>(obj)) return &IID_IInspBand;
  if (isOwn<CInspParam>(obj)) return &IID_IInspParam;
  return nullptr;
}

// Array classes also get null here; arrayReaderOf answers for those.
InPlaceRead recordReaderOf(REFCLSID clsid) {
  // The most frequent in a copy first.
  if (clsid == CLSID_CInspWave2) return &readNewObject<CInspWave2>;
  if (clsid == CLSID_CInspWave) return &readNewObject<CInspWave>;
  if (clsid == CLSID_CInspSpectrum) return &readNewObject<CInspSpectrum>;
  if (clsid == CLSID_CInspBand) return &readNewObject<CInspBand>;
  if (clsid == CLSID_CInspParam) return &readNewObject<CInspParam>;
  if (clsid == CLSID_CInspPhase) return &readNewObject<CInspPhase>;
  if (clsid == CLSID_CInspection2) return &readNewObject<CInspection2>;
  return nullptr;
}

}  // namespace survey
