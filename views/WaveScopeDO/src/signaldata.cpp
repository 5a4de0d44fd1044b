// SgnView_SignalData: the signal of one measurement (samples or spectrum lines), its three
// synchronisation records and its rotation speeds.
//
// Stream: Ident (4), Data (interface), RunSpeeds (interface), Synchro (vector of 3 interfaces).
// An empty object is 4 + 4 + 4 + 4 + 3 * 4 = 28 bytes.
#include "wavescopedo.h"

namespace wsdo {
namespace {

// Keeps a number and counted references to other COM objects, each of which may be empty. Setters
// check the incoming object before they replace a member, so a refused call leaves the old one in
// place. Getters return a new reference, or E_POINTER when the member is empty. The same members
// go to the by-value stream through buildMarshalMembers, and there is no dispatch side.
class SignalData final : public ISgnView_SignalData,
                         public CMarshalMBVT<SignalData>,
                         public qx::Aggregatable<SignalData>,
                         private LiveObject {
 public:
  explicit SignalData(IUnknown* outer) : Aggregatable(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<SignalData, ISgnView_SignalData, IMarshal>(this, riid);
  }
  static const CLSID& marshalClassId() { return CLSID_SgnView_SignalData; }
  void buildMarshalMembers(Members& m) {
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<LONG>>(ident_));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IOLEFloatArray>>(data_, IID_IOLEFloatArray));
    m.push_back(
        std::make_unique<CMarshalHelperInterfaceT<IZeltCommon_ObjectRefArray>>(runSpeeds_, IID_IZeltCommon_ObjectRefArray));
    // Takes the whole record array and writes its count first, so even three empty channels need 4
    // + 3 * 4 = 16 bytes.
    m.push_back(std::make_unique<CMarshalHelperSynchro>(synchro_));
  }

  HRESULT put_Ident(LONG v) override {
    ident_ = v;
    return S_OK;
  }
  HRESULT get_Ident(LONG* v) override {
    if (!v) return E_INVALIDARG;
    *v = ident_;
    return S_OK;
  }
  HRESULT putref_Data(IOLEFloatArray* p) override {
    // Null is refused, so this setter can replace the data but cannot empty it.
    if (!p) return E_INVALIDARG;
    // Shares the caller's array instead of copying it, so later changes to that array show here
    // too.
    data_ = qx::ComPtr<IOLEFloatArray>(p);
    return S_OK;
  }
  HRESULT get_Data(IOLEFloatArray** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!data_) return E_POINTER;
    return data_->QueryInterface(IID_IOLEFloatArray, reinterpret_cast<void**>(out));
  }
  HRESULT put_Synchro(LONG index, IUnknown* record) override {
    if (!validChannel(index) || !record) return E_INVALIDARG;
    qx::ComPtr<IZeltDict_SynhroWave_Data> r;
    HRESULT hr = record->QueryInterface(IID_IZeltDict_SynhroWave_Data, r.put_void());
    if (FAILED(hr)) return hr;
    // Channels count from 1 and slots from 0: channel 3 goes to synchro_[2]. The slot is written
    // only after the record has answered for the right interface.
    synchro_[index - 1] = std::move(r);
    return S_OK;
  }
  HRESULT get_Synchro(LONG index, IZeltDict_SynhroWave_Data** out) override {
    // The order of the checks decides the error. A bad index leaves *out untouched, and a null out
    // gives E_POINTER on an empty channel but E_INVALIDARG on a filled one.
    if (!validChannel(index)) return E_INVALIDARG;
    if (out) *out = nullptr;
    if (!synchro_[index - 1]) return E_POINTER;
    if (!out) return E_INVALIDARG;
    return synchro_[index - 1]->QueryInterface(IID_IZeltDict_SynhroWave_Data, reinterpret_cast<void**>(out));
  }
  // An array that holds elements must hold rotation speeds: its element 0 is asked for
  // ISvo_RunSpeed before anything changes.
  HRESULT putref_RunSpeeds(IUnknown* array) override {
    if (!array) return E_INVALIDARG;
    qx::ComPtr<IZeltCommon_ObjectRefArray> a;
    HRESULT hr = array->QueryInterface(IID_IZeltCommon_ObjectRefArray, a.put_void());
    if (FAILED(hr)) return hr;
    // An empty array has no element 0 to ask, so it is accepted as it is.
    if (a->GetCount() > 0) {
      qx::ComPtr<ISvo_RunSpeed> first;
      if (FAILED(hr = a->getAt(0, IID_ISvo_RunSpeed, first.put_void()))) return hr;
    }
    runSpeeds_ = std::move(a);
    return S_OK;
  }
  HRESULT get_RunSpeeds(IZeltCommon_ObjectRefArray** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!runSpeeds_) return E_POINTER;
    return runSpeeds_->QueryInterface(IID_IZeltCommon_ObjectRefArray, reinterpret_cast<void**>(out));
  }

 private:
  // Guards each index into synchro_: 0, -1 and 4 fail, 1 to 3 pass. The cast keeps the comparison
  // signed.
  static bool validChannel(LONG index) { return index >= 1 && index <= static_cast<LONG>(kSynchroChannels); }

  LONG ident_ = 0;
  qx::ComPtr<IOLEFloatArray> data_;
  qx::ComPtr<IZeltCommon_ObjectRefArray> runSpeeds_;
  // Uses the helper's own array type, so the slots and the stream's count both follow
  // kSynchroChannels.
  CMarshalHelperSynchro::Records synchro_;
};

}  // namespace

HRESULT createSignalData(IUnknown* outer, REFIID riid, void** ppv) { return createObject<SignalData>(outer, riid, ppv); }

}  // namespace wsdo
