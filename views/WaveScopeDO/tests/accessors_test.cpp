// Accessors of the four classes, their dispatch side, and aggregation.
#include <memory>

#include "fixture.h"

namespace wsdo::test {
namespace {

// Checks the accessors of the data objects by creating them by class id, calling their properties
// and comparing result codes, values and pointer identity. Bad arguments are expected to give
// E_INVALIDARG and empty object members E_POINTER. The first tests use the direct interfaces, then
// one repeats part of the work through IDispatch to show that both routes reach the same state.
// The last test puts each class inside an outer object and checks identity and reference counts.
class Accessors : public DataObjects {};

TEST_F(Accessors, SignalDataChecksItsArguments) {
  auto sd = make<ISgnView_SignalData>(CLSID_SgnView_SignalData);
  EXPECT_EQ(sd->get_Ident(nullptr), E_INVALIDARG);
  EXPECT_EQ(sd->putref_Data(nullptr), E_INVALIDARG);
  EXPECT_EQ(sd->get_Data(nullptr), E_INVALIDARG);
  qx::ComPtr<IOLEFloatArray> data;
  // The out pointer is valid here, so E_POINTER reports that a new object has no data yet.
  EXPECT_EQ(sd->get_Data(data.put()), E_POINTER);
  EXPECT_EQ(sd->get_RunSpeeds(nullptr), E_INVALIDARG);
  qx::ComPtr<IZeltCommon_ObjectRefArray> speeds;
  EXPECT_EQ(sd->get_RunSpeeds(speeds.put()), E_POINTER);
  EXPECT_EQ(sd->putref_RunSpeeds(nullptr), E_INVALIDARG);

  // Synchro: channels 1 to 3.
  auto sync = make<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data);
  qx::ComPtr<IZeltDict_SynhroWave_Data> got;
  // One below the first channel, one above the last, and a negative index.
  for (LONG bad : {0, 4, -1}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(sd->put_Synchro(bad, sync.get()), E_INVALIDARG);
    EXPECT_EQ(sd->get_Synchro(bad, got.put()), E_INVALIDARG);
  }
  EXPECT_EQ(sd->put_Synchro(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(sd->get_Synchro(1, got.put()), E_POINTER);  // empty channel
  // Channel 3 is the highest valid index, so an off-by-one in the 1-based lookup would show here.
  ASSERT_EQ(sd->put_Synchro(3, sync.get()), S_OK);
  // A null out pointer is tried on a filled channel, because an empty one would answer E_POINTER
  // first.
  EXPECT_EQ(sd->get_Synchro(3, nullptr), E_INVALIDARG);
  ASSERT_EQ(sd->get_Synchro(3, got.put()), S_OK);
  // Equal pointers show that the channel holds the given record itself and not a copy.
  EXPECT_EQ(got.get(), sync.get());
  // A record that is no synchronisation record leaves the channel as it was.
  auto notSync = make<IUnknown>(CLSID_FloatArray);
  // The error comes from the record's own QueryInterface and is passed on unchanged.
  EXPECT_EQ(sd->put_Synchro(3, notSync.get()), E_NOINTERFACE);
  ASSERT_EQ(sd->get_Synchro(3, got.put()), S_OK);
  EXPECT_EQ(got.get(), sync.get());

  // Data keeps the given array itself.
  auto samples = make<IOLEFloatArray>(CLSID_FloatArray);
  ASSERT_EQ(sd->putref_Data(samples.get()), S_OK);
  ASSERT_EQ(sd->get_Data(data.put()), S_OK);
  EXPECT_EQ(data.get(), samples.get());
}

TEST_F(Accessors, RunSpeedsMustHoldRotationSpeeds) {
  auto sd = make<ISgnView_SignalData>(CLSID_SgnView_SignalData);
  auto empty = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  // An array without elements passes, and it serves below as the old value that a refused call
  // must keep.
  ASSERT_EQ(sd->putref_RunSpeeds(empty.get()), S_OK);

  auto foreign = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  // The temporary pointer is released at the end of this statement, so the array has to hold its
  // own reference.
  ASSERT_EQ(foreign->Add(make<IUnknown>(CLSID_Svo_RunSpeedProp).get()), S_OK);
  // The object at index 0 does not offer ISvo_RunSpeed, so the check of the first element fails.
  EXPECT_EQ(sd->putref_RunSpeeds(foreign.get()), E_NOINTERFACE);
  qx::ComPtr<IZeltCommon_ObjectRefArray> got;
  ASSERT_EQ(sd->get_RunSpeeds(got.put()), S_OK);
  EXPECT_EQ(got.get(), empty.get());  // nothing changed

  // Not an array at all.
  EXPECT_EQ(sd->putref_RunSpeeds(make<IUnknown>(CLSID_FloatArray).get()), E_NOINTERFACE);

  auto speeds = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  ASSERT_EQ(speeds->Add(make<IUnknown>(CLSID_Svo_RunSpeed).get()), S_OK);
  ASSERT_EQ(sd->putref_RunSpeeds(speeds.get()), S_OK);
  ASSERT_EQ(sd->get_RunSpeeds(got.put()), S_OK);
  EXPECT_EQ(got.get(), speeds.get());
}

TEST_F(Accessors, MachineTextsAreCopiesAndKeepNull) {
  auto m = make<ISvo_Machine>(CLSID_Svo_Machine);
  using Get = HRESULT (ISvo_Machine::*)(BSTR*);
  using Put = HRESULT (ISvo_Machine::*)(BSTR);
  // Pointers to member functions let the five text properties go through the same checks in one
  // loop.
  const std::pair<Get, Put> texts[] = {{&ISvo_Machine::get_ShopName, &ISvo_Machine::put_ShopName},
                                       {&ISvo_Machine::get_PlantPrefix, &ISvo_Machine::put_PlantPrefix},
                                       {&ISvo_Machine::get_StationPrefix, &ISvo_Machine::put_StationPrefix},
                                       {&ISvo_Machine::get_ShopPrefix, &ISvo_Machine::put_ShopPrefix},
                                       {&ISvo_Machine::get_MachinePrefix, &ISvo_Machine::put_MachinePrefix}};
  for (auto [get, put] : texts) {
    BSTR s = nullptr;
    EXPECT_EQ((m.get()->*get)(nullptr), E_INVALIDARG);
    ASSERT_EQ((m.get()->*get)(&s), S_OK);
    ASSERT_NE(s, nullptr);  // a new machine's texts are empty, not null
    EXPECT_EQ(SysStringLen(s), 0u);
    SysFreeString(s);

    qx::Bstr text(u"Участок");
    ASSERT_EQ((m.get()->*put)(text.get()), S_OK);
    ASSERT_EQ((m.get()->*get)(&s), S_OK);
    // The returned text must be a separate allocation, since both the caller's text and s are
    // freed on their own.
    EXPECT_NE(s, text.get());
    EXPECT_EQ(textOf(s), u"Участок");
    BSTR again = nullptr;
    ASSERT_EQ((m.get()->*get)(&again), S_OK);
    EXPECT_NE(again, s);  // every get is a copy of its own
    SysFreeString(again);
    SysFreeString(s);

    ASSERT_EQ((m.get()->*put)(nullptr), S_OK);
    // s starts as a real text, so a null afterwards proves that the getter wrote it. The getter
    // overwrites s without freeing it, so old keeps the pointer for SysFreeString.
    s = SysAllocString(u"x");
    BSTR old = s;
    ASSERT_EQ((m.get()->*get)(&s), S_OK);
    EXPECT_EQ(s, nullptr);
    SysFreeString(old);
  }
  // Starts at 1 so that the 0 read below must come from the getter.
  ULONG code = 1;
  EXPECT_EQ(m->get_PlantCode(nullptr), E_INVALIDARG);
  EXPECT_EQ(m->get_PlantCode(&code), S_OK);
  EXPECT_EQ(code, 0u);
  // The high bits are set on purpose: a code cut to 16 bits would come back as 0xFFFE.
  ASSERT_EQ(m->put_ShopCode(0xFFFFFFFEu), S_OK);
  EXPECT_EQ(m->get_ShopCode(&code), S_OK);
  EXPECT_EQ(code, 0xFFFFFFFEu);
}

TEST_F(Accessors, MachineSettingsAndElements) {
  auto m = make<ISvo_Machine>(CLSID_Svo_Machine);
  qx::ComPtr<IZeltDict_MachineProp> got;
  EXPECT_EQ(m->get_settings(nullptr), E_INVALIDARG);
  EXPECT_EQ(m->get_settings(got.put()), E_POINTER);
  EXPECT_EQ(m->putref_settings(nullptr), E_INVALIDARG);
  auto settings = make<IZeltDict_MachineProp>(CLSID_MachineProp);
  ASSERT_EQ(m->putref_settings(settings.get()), S_OK);
  ASSERT_EQ(m->get_settings(got.put()), S_OK);
  EXPECT_EQ(got.get(), settings.get());

  // A made-up non-null pointer, never dereferenced, shows that get_Elements clears its out
  // argument even though it answers E_NOTIMPL.
  ISvo_ElementArray* elements = reinterpret_cast<ISvo_ElementArray*>(1);
  EXPECT_EQ(m->get_Elements(&elements), E_NOTIMPL);
  EXPECT_EQ(elements, nullptr);
  // E_NOTIMPL comes back even for null, where putref_settings answers E_INVALIDARG.
  EXPECT_EQ(m->putref_Elements(nullptr), E_NOTIMPL);
}

TEST_F(Accessors, RunSpeedAndItsDescription) {
  auto r = make<ISvo_RunSpeed>(CLSID_Svo_RunSpeed);
  // Both variables start at -1, so the zeros expected below must have been written by the getters.
  LONG ident = -1;
  FLOAT hz = -1;
  EXPECT_EQ(r->get_Ident(nullptr), E_INVALIDARG);
  EXPECT_EQ(r->get_RunSpeed(nullptr), E_INVALIDARG);
  EXPECT_EQ(r->get_Ident(&ident), S_OK);
  EXPECT_EQ(r->get_RunSpeed(&hz), S_OK);
  EXPECT_EQ(ident, 0);
  EXPECT_EQ(hz, 0.0f);

  auto p = make<ISvo_RunSpeedProp>(CLSID_Svo_RunSpeedProp);
  qx::ComPtr<IZeltDict_Description> d;
  EXPECT_EQ(p->get_Description(nullptr), E_INVALIDARG);
  EXPECT_EQ(p->get_Description(d.put()), E_POINTER);
  auto desc = make<IZeltDict_Description>(CLSID_Description);
  ASSERT_EQ(p->put_Description(desc.get()), S_OK);
  ASSERT_EQ(p->get_Description(d.put()), S_OK);
  EXPECT_EQ(d.get(), desc.get());
  // Null is a valid value here, unlike for putref_Data and putref_settings.
  ASSERT_EQ(p->put_Description(nullptr), S_OK);  // empties it
  EXPECT_EQ(p->get_Description(d.put()), E_POINTER);
  // Reached as its base interface too.
  qx::ComPtr<IZeltDict_StructProp> base;
  EXPECT_EQ(p->QueryInterface(IID_IZeltDict_StructProp, base.put_void()), S_OK);
}

// The dual interfaces answer late-bound calls from their static tables.
TEST_F(Accessors, DispatchSideAnswersFromTheTables) {
  // Looks up the id of one name. GetIDsOfNames takes non-const strings, hence the cast; if the
  // lookup writes no id, the result stays DISPID_UNKNOWN.
  auto dispIdOf = [](IDispatch* d, const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << qx::toUtf8(name);
    return id;
  };
  auto m = make<IDispatch>(CLSID_Svo_Machine);
  UINT count = 0;
  EXPECT_EQ(m->GetTypeInfoCount(&count), S_OK);
  // A count of 1 tells automation clients that type information is available.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(dispIdOf(m.get(), u"MachineCode"), 10);
  // Names are matched without regard to case: "shopname" finds ShopName.
  EXPECT_EQ(dispIdOf(m.get(), u"shopname"), 2);
  VARIANT v{};
  v.vt = VT_UI4;
  v.ulVal = 31;
  EXPECT_EQ(qx::dispCall(m.get(), 10, DISPATCH_PROPERTYPUT, {v}), S_OK);
  // The value was put through IDispatch and is read through the direct interface, so both must
  // work on the same field.
  qx::ComPtr<ISvo_Machine> mi = m.query<ISvo_Machine>();
  ULONG code = 0;
  EXPECT_EQ(mi->get_MachineCode(&code), S_OK);
  EXPECT_EQ(code, 31u);
  VARIANT r{};
  EXPECT_EQ(qx::dispCall(m.get(), 2, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_BSTR);
  // The result owns its BSTR, and VariantClear frees it before r is used again.
  VariantClear(&r);
  EXPECT_EQ(qx::dispCall(m.get(), 11, DISPATCH_PROPERTYGET, {}, &r), E_NOTIMPL);
  // settings by reference through the dispatch side.
  auto settings = make<IDispatch>(CLSID_MachineProp);
  VARIANT s{};
  s.vt = VT_DISPATCH;
  // A borrowed pointer without an AddRef: settings still owns the object, so s must not be
  // cleared.
  s.pdispVal = settings.get();
  EXPECT_EQ(qx::dispCall(m.get(), 1, DISPATCH_PROPERTYPUTREF, {s}), S_OK);
  VARIANT got{};
  ASSERT_EQ(qx::dispCall(m.get(), 1, DISPATCH_PROPERTYGET, {}, &got), S_OK);
  EXPECT_EQ(got.vt, VT_DISPATCH);
  // Releases the reference that the property get returned, before got receives the next result.
  VariantClear(&got);

  auto rs = make<IDispatch>(CLSID_Svo_RunSpeed);
  EXPECT_EQ(dispIdOf(rs.get(), u"RunSpeed"), 2);
  VARIANT f{};
  f.vt = VT_R4;
  // 12.5 has an exact binary form, so the comparison after the round trip needs no tolerance.
  f.fltVal = 12.5f;
  EXPECT_EQ(qx::dispCall(rs.get(), 2, DISPATCH_PROPERTYPUT, {f}), S_OK);
  ASSERT_EQ(qx::dispCall(rs.get(), 2, DISPATCH_PROPERTYGET, {}, &got), S_OK);
  EXPECT_EQ(got.vt, VT_R4);
  EXPECT_EQ(got.fltVal, 12.5f);

  auto prop = make<IDispatch>(CLSID_Svo_RunSpeedProp);
  EXPECT_EQ(dispIdOf(prop.get(), u"Description"), 0xFA1);
  auto desc = make<IDispatch>(CLSID_Description);
  VARIANT dv{};
  dv.vt = VT_DISPATCH;
  dv.pdispVal = desc.get();
  // The description arrives as a plain IDispatch, so this runs dPutDescription and its query for
  // IZeltDict_Description.
  EXPECT_EQ(qx::dispCall(prop.get(), 0xFA1, DISPATCH_PROPERTYPUT, {dv}), S_OK);
  ASSERT_EQ(qx::dispCall(prop.get(), 0xFA1, DISPATCH_PROPERTYGET, {}, &got), S_OK);
  EXPECT_EQ(got.vt, VT_DISPATCH);
  VariantClear(&got);
}

// Every class can be aggregated: its interfaces answer the outer object's identity.
TEST_F(Accessors, EveryClassCanBeAggregated) {
  // A minimal outer object: it answers IUnknown itself and sends other requests to the inner
  // object. It lives on the stack, so Release only counts and never deletes.
  struct Outer final : IUnknown {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      // inner has to be the inner unknown of the aggregated object. An interface that delegates to
      // the outer one would call back here without end.
      return inner->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
    IUnknown* inner = nullptr;
  } outer;
  const std::pair<const CLSID*, const IID*> classes[] = {{&CLSID_SgnView_SignalData, &IID_ISgnView_SignalData},
                                                         {&CLSID_Svo_Machine, &IID_ISvo_Machine},
                                                         {&CLSID_Svo_RunSpeed, &IID_ISvo_RunSpeed},
                                                         {&CLSID_Svo_RunSpeedProp, &IID_ISvo_RunSpeedProp}};
  for (auto [clsid, iid] : classes) {
    qx::ComPtr<IUnknown> bad;
    // During aggregation only IID_IUnknown may be requested, so asking for the class's own
    // interface must fail.
    EXPECT_EQ(CoCreateInstance(*clsid, &outer, CLSCTX_INPROC_SERVER, *iid, bad.put_void()), CLASS_E_NOAGGREGATION);
    IUnknown* inner = nullptr;
    ASSERT_EQ(CoCreateInstance(*clsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&inner)),
              S_OK);
    // Has to be set before the first query below, because outer forwards to it. The pointer is
    // raw, and its one reference is released by hand at the end of the loop body.
    outer.inner = inner;
    {
      // The block releases these pointers before the counts are checked.
      qx::ComPtr<IUnknown> own;
      ASSERT_EQ(outer.QueryInterface(*iid, own.put_void()), S_OK);
      qx::ComPtr<IUnknown> identity;
      EXPECT_EQ(own->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
      // Asking an inner interface for IUnknown must lead back to the outer object, or COM's
      // identity rule is broken.
      EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
      qx::ComPtr<IMarshal> m;
      EXPECT_EQ(own->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    }
    // References on the inner interfaces count on the outer object, so a balanced run returns to
    // the starting value of 1.
    EXPECT_EQ(outer.refs, 1u);
    // Zero shows that the creation reference was the last one, so the inner object is gone before
    // the next class is tried.
    EXPECT_EQ(inner->Release(), 0u);
  }
}

}  // namespace
}  // namespace wsdo::test
