// TrackData: one track: identifier, base flag, data attributes and a TrackRecords object.
//
// Stream form: the Records object (u32 marker, then the IZeltDict_TrackRecords packet, so the
// records travel by value), the Attributes object (marker and IZeltDict_DataAttributes packet),
// i32 ID, then IsBase as 2 bytes.
#include "core/plain_object.h"
#include "core/server.h"
#include "ZeltValueObjects/MarshalMBV.h"
#include "qx/aggregate.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "ZeltDict_DomainObjects/track.h"

namespace zdo {
namespace {

// Holds one track as two scalars and two sub-objects, and serves them through a typed COM
// interface, through IDispatch and through marshalling by value. The getters and setters work on
// the same four fields that buildMarshalMembers hands to the stream helpers, so a track read from
// a stream shows its new state at once. Object properties pass through getMember and putMember,
// which translate between the IDispatch pointers callers use and the typed pointers held here.
// init must succeed before the track has its two default objects.
class TrackData final : public qx::DispatchImpl<TrackData, IZeltDict_TrackDataInProc, IZeltDict_TrackData>,
                        public CMarshalMBVT<TrackData>,
                        public qx::Aggregatable<TrackData>,
                        private LiveObject {
 public:
  explicit TrackData(IUnknown* outer) : Aggregatable(outer) {}

  // The two default objects; a failure of either fails the creation of the track.
  HRESULT init() {
    HRESULT hr = CoCreateInstance(CLSID_TrackRecords, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_TrackRecords,
                                  records_.put_void());
    if (FAILED(hr)) return hr;
    return CoCreateInstance(CLSID_DataAttributes, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_DataAttributes,
                            attributes_.put_void());
  }

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<TrackData, IZeltDict_TrackDataInProc, IMarshal>(this, riid);
  }
  static qx::DispTable<IZeltDict_TrackData> dispTable();
  static const CLSID& marshalClassId() { return CLSID_TrackData; }
  void buildMarshalMembers(Members& m) {
    // The order of these four calls is the stream order, not the order in which the fields are
    // declared. Moving one changes the format for both writer and reader.
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IZeltDict_TrackRecords>>(records_, IID_IZeltDict_TrackRecords));
    m.push_back(
        std::make_unique<CMarshalHelperInterfaceT<IZeltDict_DataAttributes>>(attributes_, IID_IZeltDict_DataAttributes));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<LONG>>(id_));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<VARIANT_BOOL>>(isBase_));
  }

  HRESULT get_ID(LONG* p) override {
    if (!p) return E_INVALIDARG;
    *p = id_;
    return S_OK;
  }
  HRESULT put_ID(LONG v) override {
    id_ = v;
    return S_OK;
  }
  HRESULT get_Attributes(IDispatch** p) override { return getMember(attributes_.get(), p); }
  HRESULT put_Attributes(IDispatch* v) override { return putMember(v, attributes_); }
  HRESULT get_IsBase(VARIANT_BOOL* p) override {
    if (!p) return E_INVALIDARG;
    *p = isBase_;
    return S_OK;
  }
  HRESULT put_IsBase(VARIANT_BOOL v) override {
    isBase_ = v;
    return S_OK;
  }
  HRESULT get_Records(IDispatch** p) override { return getMember(records_.get(), p); }
  HRESULT put_Records(IDispatch* v) override { return putMember(v, records_); }

  // IZeltDict_TrackDataInProc
  IZeltDict_TrackRecords* HeldRecords() override { return records_.get(); }
  // Like HeldRecords, this hands out the held pointer without a reference of its own. The caller
  // must not release it, and must take a reference to keep the object beyond a later
  // put_Attributes.
  IZeltDict_DataAttributes* HeldAttributes() override { return attributes_.get(); }

 private:
  static HRESULT getMember(IUnknown* held, IDispatch** p) {
    if (!p) return E_INVALIDARG;
    *p = nullptr;
    // The out pointer is already null here, so a caller that ignores the error doesn't pick up a
    // stale pointer.
    if (!held) return E_INVALIDARG;
    // QueryInterface adds the reference that the caller has to release.
    return held->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(p));
  }
  // Replaces the member only with an object that answers its interface.
  template <class Q>
  static HRESULT putMember(IDispatch* v, qx::ComPtr<Q>& member) {
    // Null is refused, so a setter can replace a sub-object but cannot remove it.
    if (!v) return E_INVALIDARG;
    // The query goes into a local pointer first, so a refused object leaves the old member in
    // place.
    qx::ComPtr<Q> q;
    HRESULT hr = v->QueryInterface(QX_UUIDOF(Q), q.put_void());
    if (FAILED(hr)) return hr;
    member = std::move(q);
    return S_OK;
  }

  LONG id_ = 0;
  qx::ComPtr<IZeltDict_TrackRecords> records_;
  VARIANT_BOOL isBase_ = VARIANT_FALSE;
  qx::ComPtr<IZeltDict_DataAttributes> attributes_;
};

using TI = IZeltDict_TrackData;
using TD = qx::DispBuilder<TI>;
// A getter and its setter share one dispatch ID, as automation expects of a property. IsBase names
// VT_BOOL explicitly because VARIANT_BOOL is a plain short in C++, and its type alone cannot tell
// it from a VT_I2 integer.
constexpr auto kTrackTable =
    qx::makeDispTable<TI>(TD::get<&TI::get_ID>(u"ID", 0x60020000), TD::put<&TI::put_ID>(u"ID", 0x60020000),
                          TD::get<&TI::get_Attributes>(u"Attributes", 0x60020002),
                          TD::put<&TI::put_Attributes>(u"Attributes", 0x60020002),
                          TD::get<&TI::get_IsBase>(u"IsBase", 0x60020004).returns(VT_BOOL),
                          TD::put<&TI::put_IsBase>(u"IsBase", 0x60020004).args(qx::arg(VT_BOOL)),
                          TD::get<&TI::get_Records>(u"Records", 0x60020006),
                          TD::put<&TI::put_Records>(u"Records", 0x60020006))
        .withTypeInfo(u"IZeltDict_TrackData");

qx::DispTable<IZeltDict_TrackData> TrackData::dispTable() { return kTrackTable; }

}  // namespace

ZDO_REGISTER_CLASS(TrackData, CLSID_TrackData, &createPlainObject<TrackData>)

}  // namespace zdo
