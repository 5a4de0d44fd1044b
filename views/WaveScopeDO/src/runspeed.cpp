// Svo_RunSpeed (one rotation speed: the tachometer point's number and the frequency in Hz) and
// Svo_RunSpeedProp (the description of a rotation-speed parameter).
//
// Streams: Svo_RunSpeed is Ident (4) then RunSpeed (4, IEEE single); Svo_RunSpeedProp is its
// Description (interface).
#include "wavescopedo.h"

namespace wsdo {
namespace {

// Two COM value objects whose properties can be reached by direct interface calls, by late-bound
// dispatch and through a by-value stream. The accessors work on plain fields, and
// buildMarshalMembers hands those same fields to the marshal helpers in stream order. The dispatch
// tables tie property names and ids to accessor methods. RunSpeed binds its interface methods
// directly, while RunSpeedProp goes through two IDispatch adapters because its property is an
// object.
class RunSpeed final : public qx::DispatchImpl<RunSpeed, ISvo_RunSpeed>,
                       public CMarshalMBVT<RunSpeed>,
                       public qx::Aggregatable<RunSpeed>,
                       private LiveObject {
 public:
  explicit RunSpeed(IUnknown* outer) : Aggregatable(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<RunSpeed, ISvo_RunSpeed, IDispatch, IMarshal>(this, riid);
  }
  static qx::DispTable<ISvo_RunSpeed> dispTable();
  static const CLSID& marshalClassId() { return CLSID_Svo_RunSpeed; }
  void buildMarshalMembers(Members& m) {
    // The push order is the stream format: ident_ takes bytes 0 to 3 and runSpeed_ bytes 4 to 7.
    // Both are four bytes long, so a swap would not change the size but would make existing
    // streams read wrongly.
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<LONG>>(ident_));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<FLOAT>>(runSpeed_));
  }

  HRESULT get_Ident(LONG* out) override {
    if (!out) return E_INVALIDARG;
    *out = ident_;
    return S_OK;
  }
  HRESULT put_Ident(LONG v) override {
    ident_ = v;
    return S_OK;
  }
  HRESULT get_RunSpeed(FLOAT* out) override {
    if (!out) return E_INVALIDARG;
    *out = runSpeed_;
    return S_OK;
  }
  HRESULT put_RunSpeed(FLOAT v) override {
    // Stored as given, with no range check: zero, negative and NaN values are accepted.
    runSpeed_ = v;
    return S_OK;
  }

 private:
  LONG ident_ = 0;
  FLOAT runSpeed_ = 0;
};

using RunSpeedDisp = qx::DispBuilder<ISvo_RunSpeed>;
// The get and put entries of a property share one name and one id, so the invoke flags decide
// which runs. Late-bound clients may keep the ids, so they must stay stable.
constexpr auto kRunSpeedDispTable =
    qx::makeDispTable<ISvo_RunSpeed>(RunSpeedDisp::get<&ISvo_RunSpeed::get_Ident>(u"Ident", 1),
                                     RunSpeedDisp::put<&ISvo_RunSpeed::put_Ident>(u"Ident", 1),
                                     RunSpeedDisp::get<&ISvo_RunSpeed::get_RunSpeed>(u"RunSpeed", 2),
                                     RunSpeedDisp::put<&ISvo_RunSpeed::put_RunSpeed>(u"RunSpeed", 2))
        .withTypeInfo(u"ISvo_RunSpeed");

qx::DispTable<ISvo_RunSpeed> RunSpeed::dispTable() { return kRunSpeedDispTable; }

class RunSpeedProp final : public qx::DispatchImpl<RunSpeedProp, ISvo_RunSpeedProp, RunSpeedProp>,
                           public CMarshalMBVT<RunSpeedProp>,
                           public qx::Aggregatable<RunSpeedProp>,
                           private LiveObject {
 public:
  explicit RunSpeedProp(IUnknown* outer) : Aggregatable(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<RunSpeedProp, ISvo_RunSpeedProp, IMarshal>(this, riid);
  }
  static qx::DispTable<RunSpeedProp> dispTable();
  static const CLSID& marshalClassId() { return CLSID_Svo_RunSpeedProp; }
  void buildMarshalMembers(Members& m) {
    m.push_back(
        std::make_unique<CMarshalHelperInterfaceT<IZeltDict_Description>>(description_, IID_IZeltDict_Description));
  }

  HRESULT get_Description(IZeltDict_Description** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // E_POINTER here means that no description is set; a null out argument gives E_INVALIDARG
    // instead.
    if (!description_) return E_POINTER;
    // QueryInterface gives the caller a reference of its own, which the caller must release.
    return description_->QueryInterface(IID_IZeltDict_Description, reinterpret_cast<void**>(out));
  }
  // A null description empties the member.
  HRESULT put_Description(IZeltDict_Description* p) override {
    description_ = p;
    return S_OK;
  }

  // Dispatch side of Description.
  HRESULT dGetDescription(IDispatch** out) { return get_Description(reinterpret_cast<IZeltDict_Description**>(out)); }
  // Late-bound callers pass a plain IDispatch, so the object is first asked for
  // IZeltDict_Description. If it lacks that interface, its error is returned and the old
  // description stays.
  HRESULT dPutDescription(IDispatch* p) {
    if (!p) return put_Description(nullptr);
    qx::ComPtr<IZeltDict_Description> d;
    HRESULT hr = p->QueryInterface(IID_IZeltDict_Description, d.put_void());
    return FAILED(hr) ? hr : put_Description(d.get());
  }

 private:
  qx::ComPtr<IZeltDict_Description> description_;
};

using RunSpeedPropDisp = qx::DispBuilder<RunSpeedProp>;
// Built over the class rather than the interface, because the bound methods are the adapters that
// RunSpeedProp itself adds.
constexpr auto kRunSpeedPropDispTable =
    qx::makeDispTable<RunSpeedProp>(RunSpeedPropDisp::get<&RunSpeedProp::dGetDescription>(u"Description", 0xFA1),
                                    RunSpeedPropDisp::put<&RunSpeedProp::dPutDescription>(u"Description", 0xFA1));

qx::DispTable<RunSpeedProp> RunSpeedProp::dispTable() {
  // The constexpr table cannot be changed, so a copy is filled in with the type information, which
  // names the interface and not the class the table is built over.
  qx::DispTable<RunSpeedProp> t = kRunSpeedPropDispTable;
  t.typeInfoIid = &IID_ISvo_RunSpeedProp;
  t.typeName = u"ISvo_RunSpeedProp";
  return t;
}

}  // namespace

// With an outer object, riid must be IID_IUnknown, else createObject answers
// CLASS_E_NOAGGREGATION.
HRESULT createRunSpeed(IUnknown* outer, REFIID riid, void** ppv) { return createObject<RunSpeed>(outer, riid, ppv); }
HRESULT createRunSpeedProp(IUnknown* outer, REFIID riid, void** ppv) {
  return createObject<RunSpeedProp>(outer, riid, ppv);
}

}  // namespace wsdo
