// TrackRecords and TrackData: list operations, refusals, stream form, the Cyrillic member name,
// the objects a track holds as it hands them out in process.
#include "dictb_support.h"

namespace zdo::test {
namespace {

// Adds two views of one record list to the shared fixture: the typed interface with unsigned
// indexes and direct memory access, and the OLE interface with signed ones, reached by
// QueryInterface. Tests change the list through either and compare it through recordsOf.
class TrackTest : public DictObjects {
 protected:
  // Copies the records into plain arrays in the order Ampl, Phase, Freq, so that lists compare
  // with ==. An empty list has a null Ary, which is fine because the loop then doesn't run.
  static std::vector<std::array<float, 3>> recordsOf(IZeltDict_TrackRecords* r) {
    std::vector<std::array<float, 3>> out;
    const TrackRecord_tag* p = r->Ary();
    for (ULONG i = 0; i < r->GetCount(); ++i) out.push_back({p[i].Ampl, p[i].Phase, p[i].Freq});
    return out;
  }
  qx::ComPtr<IZeltDict_TrackRecords> records() { return make<IZeltDict_TrackRecords>(CLSID_TrackRecords); }
  static qx::ComPtr<IZeltDict_OLETrackRecords> ole(IUnknown* r) {
    qx::ComPtr<IZeltDict_OLETrackRecords> o;
    EXPECT_EQ(r->QueryInterface(IID_IZeltDict_OLETrackRecords, o.put_void()), S_OK);
    return o;
  }
};
using Rec = std::array<float, 3>;

// The steps build on one list, so their order matters: counts and contents left by one block are
// the start of the next.
TEST_F(TrackTest, ListOperations) {
  auto r = records();
  auto o = ole(r.get());
  EXPECT_EQ(r->GetCount(), 0u);
  EXPECT_EQ(r->Ary(), nullptr);
  FLOAT v = 0;
  EXPECT_EQ(o->get_Ampl(0, &v), E_INVALIDARG);

  ASSERT_EQ(r->Alloc(3), S_OK);
  ASSERT_EQ(o->put_Phase(1, 45.0f), S_OK);
  EXPECT_EQ(recordsOf(r.get()), (std::vector<Rec>{{0, 0, 0}, {0, 45, 0}, {0, 0, 0}}));
  // Removing record 0 moves the rest down, so the phase of 45 put at index 1 is now at 0. Two
  // records remain, which makes 2 the first refused index.
  ASSERT_EQ(r->Detach(0), S_OK);
  EXPECT_EQ(o->get_Phase(0, &v), S_OK);
  EXPECT_EQ(v, 45.0f);
  EXPECT_EQ(r->Detach(2), E_INVALIDARG);
  EXPECT_EQ(o->OLE_Detach(-1), E_INVALIDARG);
  EXPECT_EQ(o->put_Freq(-1, 1.0f), E_INVALIDARG);
  EXPECT_EQ(o->get_Freq(0, nullptr), E_INVALIDARG);

  // Alloc starts over with zeroed records: the 45 from before is gone in the next comparison.
  // Expand, in contrast, keeps the three records and appends two zeroed ones.
  ASSERT_EQ(r->Alloc(3), S_OK);
  ASSERT_EQ(o->put_Ampl(2, 7.0f), S_OK);
  ASSERT_EQ(r->Expand(2), S_OK);
  EXPECT_EQ(recordsOf(r.get()), (std::vector<Rec>{{0, 0, 0}, {0, 0, 0}, {7, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
  ASSERT_EQ(o->OLE_Expand(-2), S_OK);  // a negative delta shortens the list
  EXPECT_EQ(r->GetCount(), 3u);
  // A delta below -count or a negative count would ask for about 4 G records: refused, unchanged.
  EXPECT_EQ(o->OLE_Expand(-10), E_INVALIDARG);
  EXPECT_EQ(o->OLE_Alloc(-1), E_INVALIDARG);
  // The same 32 bits as -1 in the signed call above.
  EXPECT_EQ(r->Alloc(0xFFFFFFFFu), E_INVALIDARG);
  EXPECT_EQ(r->GetCount(), 3u);

  ASSERT_EQ(r->Alloc(0), S_OK);
  ASSERT_EQ(o->AddEmptyRecord(), S_OK);
  const TrackRecord_tag rec{1, 2, 3};
  ASSERT_EQ(r->Add(&rec), S_OK);
  EXPECT_EQ(r->Add(nullptr), E_INVALIDARG);
  EXPECT_EQ(recordsOf(r.get()), (std::vector<Rec>{{0, 0, 0}, {1, 2, 3}}));
  LONG count = 0;
  EXPECT_EQ(o->OLE_GetCount(&count), S_OK);
  EXPECT_EQ(count, 2);
  qx::ComPtr<IBaseArray> base;
  EXPECT_EQ(r->QueryInterface(IID_IBaseArray, base.put_void()), S_OK);
}

TEST_F(TrackTest, RecordsStreamForm) {
  auto r = records();
  const TrackRecord_tag a{1.0f, 45.0f, 25.0f}, b{-0.5f, 0.0f, 50.0f};
  ASSERT_EQ(r->Add(&a), S_OK);
  ASSERT_EQ(r->Add(&b), S_OK);
  // A 32-bit count, then three floats per record: 4 + 2 * 12 = 28 bytes.
  const Bytes expected = cat({u32le(2), f32le(1.0f), f32le(45.0f), f32le(25.0f), f32le(-0.5f), f32le(0.0f),
                              f32le(50.0f)});
  EXPECT_EQ(payloadOf(r.get()), expected);
  EXPECT_EQ(expected.size(), 28u);
  auto copy = roundTrip<IZeltDict_TrackRecords>(r.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(recordsOf(copy.get()), recordsOf(r.get()));
  expectPrefixesRefused(CLSID_TrackRecords, expected);
  // Two kinds of bad count follow. 0x7FFFFFFF records of 12 bytes need more than 32 bits can
  // express and are refused as invalid data, while 1000 records need 12000 bytes of which 4 are
  // present, so that one fails as a read fault.
  qx::ComPtr<IUnknown> obj;
  EXPECT_EQ(readPayload(CLSID_TrackRecords, cat({u32le(0x7FFFFFFF)}), IID_IUnknown, obj.put_void()),
            RPC_E_INVALID_DATA);
  EXPECT_EQ(readPayload(CLSID_TrackRecords, cat({u32le(1000), f32le(1)}), IID_IUnknown, obj.put_void()),
            STG_E_READFAULT);
}

TEST_F(TrackTest, AmplitudeIsReachedByItsCyrillicName) {
  auto r = records();
  // Two records make index 1 valid and index 2 the first one out of range, used at the end.
  ASSERT_EQ(r->Alloc(2), S_OK);
  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(r->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  HRESULT hr = S_OK;
  EXPECT_EQ(dispIdOf(d.get(), u"\u0410mpl", &hr), 0x60030001);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(dispIdOf(d.get(), u"\u0430MPL", &hr), 0x60030001);  // case-insensitive, Cyrillic included
  dispIdOf(d.get(), u"Ampl", &hr);                                  // Latin A: another name
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
  EXPECT_EQ(qx::dispCall(d.get(), 0x60030001, DISPATCH_PROPERTYPUT, {vLong(1), vFloat(2.5f)}), S_OK);
  VARIANT v{};
  ASSERT_EQ(qx::dispCall(d.get(), 0x60030001, DISPATCH_PROPERTYGET, {vLong(1)}, &v), S_OK);
  EXPECT_EQ(v.vt, VT_R4);
  EXPECT_EQ(v.fltVal, 2.5f);
  EXPECT_NE(qx::dispCall(d.get(), 0x60030001, DISPATCH_PROPERTYGET, {vLong(2)}, &v), S_OK);
}

TEST_F(TrackTest, TrackDataMembers) {
  auto t = make<IZeltDict_TrackData>(CLSID_TrackData);
  qx::ComPtr<IDispatch> recs, attrs;
  ASSERT_EQ(t->get_Records(recs.put()), S_OK);
  qx::ComPtr<IZeltDict_TrackRecords> typed;
  ASSERT_EQ(recs->QueryInterface(IID_IZeltDict_TrackRecords, typed.put_void()), S_OK);
  EXPECT_EQ(typed->GetCount(), 0u);
  ASSERT_EQ(t->get_Attributes(attrs.put()), S_OK);
  qx::ComPtr<IZeltDict_DataAttributes> da;
  EXPECT_EQ(attrs->QueryInterface(IID_IZeltDict_DataAttributes, da.put_void()), S_OK);

  // An IntArray has IDispatch too, so it fits the parameter type and has to be refused by asking
  // for the interface the track needs.
  auto ints = make<IDispatch>(CLSID_IntArray);
  EXPECT_EQ(t->put_Records(ints.get()), E_NOINTERFACE);
  EXPECT_EQ(t->put_Attributes(ints.get()), E_NOINTERFACE);
  // Null is refused with a different code and doesn't empty the member.
  EXPECT_EQ(t->put_Records(nullptr), E_INVALIDARG);
  EXPECT_EQ(t->get_ID(nullptr), E_INVALIDARG);
  qx::ComPtr<IDispatch> same;
  ASSERT_EQ(t->get_Records(same.put()), S_OK);
  EXPECT_EQ(same.get(), recs.get());  // the old list is kept

  // In process the track hands out the objects it holds, the same ones, until they are replaced.
  qx::ComPtr<IZeltDict_TrackDataInProc> held;
  ASSERT_EQ(t->QueryInterface(IID_IZeltDict_TrackDataInProc, held.put_void()), S_OK);
  EXPECT_EQ(static_cast<IZeltDict_TrackData*>(held.get()), t.get());
  EXPECT_EQ(held->HeldRecords(), typed.get());
  EXPECT_EQ(held->HeldAttributes(), da.get());
  auto other = records();
  // The track now holds this very list, not a copy of its records.
  ASSERT_EQ(t->put_Records(other.query<IDispatch>().get()), S_OK);
  EXPECT_EQ(held->HeldRecords(), other.get());
}

TEST_F(TrackTest, TrackDataTravelsByValue) {
  auto t = make<IZeltDict_TrackData>(CLSID_TrackData);
  ASSERT_EQ(t->put_ID(7), S_OK);
  ASSERT_EQ(t->put_IsBase(VARIANT_TRUE), S_OK);
  auto r = records();
  const TrackRecord_tag rec{3, 4, 5};
  ASSERT_EQ(r->Add(&rec), S_OK);
  qx::ComPtr<IDispatch> rd;
  ASSERT_EQ(r->QueryInterface(IID_IDispatch, rd.put_void()), S_OK);
  ASSERT_EQ(t->put_Records(rd.get()), S_OK);

  // Records packet, Attributes packet, then ID (4 bytes) and IsBase (2 bytes).
  const Bytes payload = payloadOf(t.get());
  // Marker 4, header 48 and the 16 bytes of a list with one record: the slices below read up to
  // byte 68.
  ASSERT_GE(payload.size(), 4u + 48 + 16);
  // No flag count comes first here: the payload opens with the marker of Records. The size 16 in
  // the next check is the 4-byte count plus one record of 12 bytes.
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 4), u32le(1));
  EXPECT_EQ(Bytes(payload.begin() + 4, payload.begin() + 52), packetHeader(IID_IZeltDict_TrackRecords, CLSID_TrackRecords, 16));
  EXPECT_EQ(Bytes(payload.begin() + 52, payload.begin() + 68), cat({u32le(1), f32le(3), f32le(4), f32le(5)}));
  // VARIANT_TRUE is -1 in 16 bits, hence two 0xFF bytes.
  EXPECT_EQ(Bytes(payload.end() - 6, payload.end()), cat({u32le(7), {0xFF, 0xFF}}));

  auto copy = roundTrip<IZeltDict_TrackData>(t.get());
  ASSERT_TRUE(copy);
  ASSERT_EQ(r->Alloc(0), S_OK);  // the copy has its own records
  LONG id = 0;
  VARIANT_BOOL isBase = 0;
  EXPECT_EQ(copy->get_ID(&id), S_OK);
  EXPECT_EQ(copy->get_IsBase(&isBase), S_OK);
  EXPECT_EQ(id, 7);
  EXPECT_EQ(isBase, VARIANT_TRUE);
  qx::ComPtr<IDispatch> crd;
  ASSERT_EQ(copy->get_Records(crd.put()), S_OK);
  qx::ComPtr<IZeltDict_TrackRecords> cr;
  ASSERT_EQ(crd->QueryInterface(IID_IZeltDict_TrackRecords, cr.put_void()), S_OK);
  EXPECT_EQ(recordsOf(cr.get()), (std::vector<Rec>{{3, 4, 5}}));
  expectPrefixesRefused(CLSID_TrackData, payload);
}

}  // namespace
}  // namespace zdo::test
