// The report objects: the arrays' growth and their nested lists, the header and the request, the
// streams byte for byte, broken streams, and copies (Clone, Assign, packets to another thread).
#include <thread>

#include "fixture.h"
#include "mbv/marshaled.h"
#include "qx/comobject.h"
#include "recordarena.h"

namespace qxreportsdata::test {
namespace {

// The HRESULT form of Win32 error 24 (ERROR_BAD_LENGTH). The tests below expect it for a stream
// cut short, for a count that outruns the bytes left and for a Write that takes fewer bytes than
// it was given.
constexpr HRESULT kBadLength = static_cast<HRESULT>(0x80070018u);

// Whether the list holds n records after Alloc(n) with no growth allowed: the capacity is at
// least n. Leaves the step 0 and the list emptied.
bool holds(IBaseArray* list, ULONG n) {
  // The step must be 0 before Alloc, or the list would grow and any n would seem to fit. Alloc's
  // own result is no use here: past the capacity it can return S_OK and leave the count as it was,
  // so the count decides. A list with room for 3 gives true for 3 and false for 4.
  list->SetAutoExpandDelta(0);
  list->Alloc(n);
  const bool ok = list->GetCount() == n;
  list->Alloc(0);
  return ok;
}

// ---- arrays ----

class InspRepLists : public InspRepTest {};

TEST_F(InspRepLists, GrowthByStepsAndLimits) {
  struct Case {
    const char* name;
    ULONG step;
    // A list starts with room for one, so 1 here leaves the capacity at 1, while 2 does not fit
    // and raises it to 1 + 2 = 3.
    ULONG before;  // records given first, with step 1: Alloc(n) raises the capacity by n
    HRESULT (*op)(IInspRep_ParamItems*);
    HRESULT result;
    // Checked beside the result because S_OK does not prove a change: Alloc(3) on a list with room
    // for one and step 0 returns S_OK and leaves the count at 0.
    ULONG count;
    ULONG capacity;  // the list holds this many, and not one more
  };
  // Static, so that the lambdas in the table can use the record without capturing it. A lambda
  // with a capture does not convert to the plain function pointer in op.
  static const TInspRep_ParamItem_tag rec = param(u"RMS", 1.f);
  static const TInspRep_ParamItem_tag* const r = &rec;
  // The capacities follow from room for one plus whole steps that cover what was asked for. With
  // step 4, Expand(5) needs two steps, 1 + 8 = 9, and an Add to a full list of one needs a single
  // step, 1 + 4 = 5. Refused calls leave count and capacity as they were.
  const Case cases[] = {
      {"new list", 1, 0, [](IInspRep_ParamItems*) { return S_OK; }, S_OK, 0, 1},
      {"step 0, Expand(1) when full", 0, 1, [](IInspRep_ParamItems* l) { return l->Expand(1); }, E_FAIL, 1, 1},
      {"step 0, Add when full", 0, 1, [](IInspRep_ParamItems* l) { return l->Add(r); }, E_OUTOFMEMORY, 1, 1},
      {"step 0, Alloc(3) below capacity 3", 0, 0, [](IInspRep_ParamItems* l) { return l->Alloc(3); }, S_OK, 0, 1},
      {"step 0, Alloc(3) at capacity 3", 0, 2, [](IInspRep_ParamItems* l) { return l->Alloc(3); }, S_OK, 3, 3},
      {"step 4, Expand(5)", 4, 0, [](IInspRep_ParamItems* l) { return l->Expand(5); }, S_OK, 5, 9},
      {"step 4, Add when full", 4, 1, [](IInspRep_ParamItems* l) { return l->Add(r); }, S_OK, 2, 5},
      {"Expand(0)", 1, 2, [](IInspRep_ParamItems* l) { return l->Expand(0); }, S_OK, 2, 3},
      {"Detach at the count", 1, 2, [](IInspRep_ParamItems* l) { return l->Detach(2); }, E_INVALIDARG, 2, 3},
      {"Add(NULL)", 1, 1, [](IInspRep_ParamItems* l) { return l->Add(nullptr); }, E_POINTER, 1, 1},
      {"SetCountToTransmit(4) with step 0", 0, 2, [](IInspRep_ParamItems* l) { return l->SetCountToTransmit(4); },
       E_FAIL, 2, 3},
  };
  for (const Case& c : cases) {
    auto list = make<IInspRep_ParamItems>(CLSID_InspRep_ParamItems);
    ASSERT_TRUE(list);
    ASSERT_NE(list->Ary(), nullptr) << c.name;  // room for one record from the start
    // The records are given before the case's step is set, because with step 0 the list could not
    // grow to take two of them.
    if (c.before) {
      ASSERT_EQ(list->Alloc(c.before), S_OK);
    }
    list->SetAutoExpandDelta(c.step);
    EXPECT_EQ(c.op(list.get()), c.result) << c.name;
    EXPECT_EQ(list->GetCount(), c.count) << c.name;
    // These two come last because holds() empties the list and sets its step to 0. Together they
    // pin the capacity exactly: it takes this many records and refuses one more.
    EXPECT_TRUE(holds(list.get(), c.capacity)) << c.name;
    EXPECT_FALSE(holds(list.get(), c.capacity + 1)) << c.name;
  }
}

TEST_F(InspRepLists, AddCopiesTheRecordAndStoresNoListSlots) {
  auto rep = make<IInspRep_Machines>(CLSID_InspRep);
  TInspRep_Machine_tag m = machine(u"Pump");
  // The three slots get values that name no real list. A list is attached through SetLists alone,
  // so Add has to clear them; kept as they are, they would announce lists that the machine does
  // not have.
  m.RotItems = 0xDEADBEEF;
  m.Points = 1;
  m.Elements = 7;
  ASSERT_EQ(rep->Add(&m), S_OK);
  setText(m.MachineName, u"Changed");  // the caller's record is not the list's
  const TInspRep_Machine_tag& kept = rep->Ary()[0];
  EXPECT_EQ(std::u16string(kept.MachineName), u"Pump");
  // The OR is zero only if all three slots are zero.
  EXPECT_EQ(kept.RotItems | kept.Points | kept.Elements, 0u);
  qx::ComPtr<IInspRep_RotItems> rot;
  qx::ComPtr<IInspRep_Points> pts;
  qx::ComPtr<IInspRep_Elements> els;
  // A machine without lists is no error: the call succeeds and hands back null pointers. The index
  // 1 used next equals the count, so it is the first one out of range.
  ASSERT_EQ(rep->GetLists(0, rot.put(), pts.put(), els.put()), S_OK);
  EXPECT_FALSE(rot || pts || els);
  EXPECT_EQ(rep->GetLists(1, rot.put(), nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(rep->SetLists(1, nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(InspRepLists, MachineKeepsItsListsAliveUntilDetachedOrDestroyed) {
  auto rep = make<IInspRep_Machines>(CLSID_InspRep);
  auto rotList = rotations(1);
  auto pts = points<IInspRep_Points>(CLSID_InspRep_Points, 1, 1);
  auto els = points<IInspRep_Elements>(CLSID_InspRep_Elements, 1, 0);
  for (int i = 0; i < 3; ++i) {
    const TInspRep_Machine_tag m = machine(u"M");
    rep->Add(&m);
  }
  ASSERT_EQ(rep->SetLists(1, rotList.get(), pts.get(), els.get()), S_OK);
  // One reference is the test's, the other was taken by SetLists.
  EXPECT_EQ(refs(rotList.get()), 2u);
  const TInspRep_Machine_tag& r = rep->Ary()[1];
  // The slot in the record is a mark that a list is attached, not its address or its record count.
  // SetLists keeps it in step with the list held.
  EXPECT_EQ(r.RotItems, 1u);
  EXPECT_EQ(r.Points, 1u);
  EXPECT_EQ(r.Elements, 1u);
  // Plain pointers without a reference of their own. They stay valid past the resets below only
  // because the report still holds both lists.
  IInspRep_RotItems* rawRot = rotList.get();
  IInspRep_Points* rawPts = pts.get();
  rotList.reset();
  pts.reset();
  EXPECT_EQ(refs(rawRot), 1u);  // the report's own reference
  EXPECT_EQ(rawRot->GetCount(), 1u);
  EXPECT_EQ(rawPts->GetCount(), 1u);

  // Detach(0) moves the machine with its lists to place 0 and releases nothing of it.
  ASSERT_EQ(rep->Detach(0), S_OK);
  ASSERT_EQ(rep->GetCount(), 2u);
  qx::ComPtr<IInspRep_Points> got;
  ASSERT_EQ(rep->GetLists(0, nullptr, got.put(), nullptr), S_OK);
  EXPECT_EQ(got.get(), rawPts);
  EXPECT_EQ(rep->Ary()[0].Points, 1u);
  // The machine now at place 1 was the last of the three and never had lists, so its slots must
  // not keep what the moved machine had there before.
  EXPECT_EQ(rep->Ary()[1].Points, 0u);
  // GetLists gave this pointer its own reference. Dropping it leaves the report as the sole holder
  // of the point list, so the next SetLists lets that list go for good and rawPts must not be used
  // after it.
  got.reset();
  EXPECT_EQ(refs(els.get()), 2u);
  // Replacing a list lets the one held before go.
  ASSERT_EQ(rep->SetLists(0, nullptr, nullptr, els.get()), S_OK);
  // Setting the same element list again adds one reference and drops one, so the count stays at
  // two: the test's and the report's. The null arguments are not "leave as is": they remove the
  // rotations and the points, and the Points slot goes back to 0.
  EXPECT_EQ(refs(els.get()), 2u);
  EXPECT_EQ(rep->Ary()[0].Points, 0u);
  ASSERT_EQ(rep->Detach(0), S_OK);
  EXPECT_EQ(refs(els.get()), 1u);
}

TEST_F(InspRepLists, AllocCountToTransmitAndDetachReleaseOnlyTheirLists) {
  // Five points named P1 to P5, each with a list of one parameter.
  auto list = points<IInspRep_Points>(CLSID_InspRep_Points, 5, 1);
  std::vector<IInspRep_ParamItems*> held;
  for (ULONG i = 0; i < 5; ++i) {
    qx::ComPtr<IInspRep_ParamItems> p;
    ASSERT_EQ(list->GetParamItems(i, p.put()), S_OK);
    // Once p goes out of scope at the end of the turn, two references are left on the parameter
    // list: the point list's and the one added here.
    held.push_back(p.get());
    p->AddRef();  // the test's own reference, to watch the list's
  }
  // Seven from five: two new records that name no list.
  ASSERT_EQ(list->SetCountToTransmit(7), S_OK);
  ASSERT_EQ(list->GetCount(), 7u);
  for (ULONG i = 5; i < 7; ++i) {
    qx::ComPtr<IInspRep_ParamItems> p;
    EXPECT_EQ(list->GetParamItems(i, p.put()), S_OK);
    EXPECT_FALSE(p);
    EXPECT_EQ(list->Ary()[i].ParamItems, 0u);
  }
  // Growing from five records to seven kept the reference of a list already attached, neither
  // dropping it nor taking a second one.
  EXPECT_EQ(refs(held[4]), 2u);
  // Detach(0): the others move down with their lists.
  ASSERT_EQ(list->Detach(0), S_OK);
  EXPECT_EQ(refs(held[0]), 1u);
  qx::ComPtr<IInspRep_ParamItems> p;
  ASSERT_EQ(list->GetParamItems(0, p.put()), S_OK);
  EXPECT_EQ(p.get(), held[1]);
  EXPECT_EQ(std::u16string(list->Ary()[0].Name), u"P2");
  // p holds a reference to held[1]. Left in place, it would make that list's Release below return
  // 1 instead of 0.
  p.reset();
  // Down to zero: every list released.
  ASSERT_EQ(list->SetCountToTransmit(0), S_OK);
  EXPECT_EQ(list->GetCount(), 0u);
  // Zero shows that the test's reference was the last one, so the point list has let go of each of
  // the five, held[0] at the Detach and the rest at the count of zero. The lists are destroyed
  // here and the pointers are dead afterwards.
  for (IInspRep_ParamItems* h : held) EXPECT_EQ(h->Release(), 0u);
  EXPECT_EQ(list->GetParamItems(0, p.put()), E_INVALIDARG);
  EXPECT_EQ(list->GetParamItems(0, nullptr), E_POINTER);
}

TEST_F(InspRepLists, AllocZeroOnAFilledReportReleasesEveryListAndKeepsTheStorage) {
  auto rep = report(3);
  qx::ComPtr<IInspRep_Points> pts;
  ASSERT_EQ(rep->GetLists(2, nullptr, pts.put(), nullptr), S_OK);
  // One reference is the report's, the other came with GetLists. After Alloc(0) only the second
  // may remain.
  ASSERT_EQ(refs(pts.get()), 2u);
  const TInspRep_Machine_tag* storage = rep->Ary();
  ASSERT_EQ(rep->Alloc(0), S_OK);
  EXPECT_EQ(rep->GetCount(), 0u);
  EXPECT_EQ(refs(pts.get()), 1u);
  EXPECT_EQ(rep->Ary(), storage);
  // Alloc gives records that name no list.
  ASSERT_EQ(rep->Alloc(2), S_OK);
  // Two records fit in the room made for three, so the array stays where it was, and pointers into
  // it hold. The records in it are reset all the same: the old slots must not show through.
  EXPECT_EQ(rep->Ary(), storage);
  EXPECT_EQ(rep->Ary()[1].Points, 0u);
  EXPECT_EQ(rep->GetLists(1, nullptr, pts.put(), nullptr), S_OK);
  EXPECT_FALSE(pts);
}

// ---- header and request ----

TEST_F(InspRepTest, HeaderAndRequestStartValuesAndNullPointers) {
  auto rep = make<IInspRep_Header>(CLSID_InspRep);
  // The variables start with values other than the expected ones, so a getter that returns S_OK
  // without writing is noticed.
  LONG type = -1;
  FILETIME start{1, 1}, end{}, time{};
  ASSERT_EQ(rep->GetDataType(&type), S_OK);
  ASSERT_EQ(rep->GetInterval(&start, &end), S_OK);
  ASSERT_EQ(rep->GetReportTime(&time), S_OK);
  EXPECT_EQ(type, 0);
  // OR is zero only if both halves are zero; the AND below is all ones only if each of the four
  // halves is. A new report thus starts at time 0, with the end and the report time at the largest
  // value.
  EXPECT_EQ(start.dwLowDateTime | start.dwHighDateTime, 0u);
  EXPECT_EQ(end.dwLowDateTime & end.dwHighDateTime & time.dwLowDateTime & time.dwHighDateTime, 0xFFFFFFFFu);
  EXPECT_EQ(rep->GetDataType(nullptr), E_POINTER);
  EXPECT_EQ(rep->GetInterval(nullptr, &end), E_POINTER);
  EXPECT_EQ(rep->GetInterval(&start, nullptr), E_POINTER);
  EXPECT_EQ(rep->SetInterval(nullptr, &end), E_POINTER);
  EXPECT_EQ(rep->SetReportTime(nullptr), E_POINTER);
  EXPECT_EQ(rep->GetReportTime(nullptr), E_POINTER);
  ASSERT_EQ(rep->GetInterval(&start, &end), S_OK);
  EXPECT_EQ(start.dwLowDateTime, 0u);  // the refused setter changed nothing

  auto req = make<IInspRep_ReqPrms>(CLSID_InspRep_ReqPrms);
  LONG v = -1;
  ASSERT_EQ(req->GetComposition(&v), S_OK);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(req->GetAlarmFilter(&v), S_OK);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(req->GetInterval(&start, &end), S_OK);
  EXPECT_EQ(end.dwLowDateTime & end.dwHighDateTime, 0xFFFFFFFFu);
  for (HRESULT hr : {req->GetDataType(nullptr), req->GetComposition(nullptr), req->GetAlarmFilter(nullptr),
                     req->SetInterval(&start, nullptr)})
    EXPECT_EQ(hr, E_POINTER);
  // The stream holds the request's whole state, so equal bytes before and after show that the
  // refused calls stored nothing.
  const Bytes before = written(req.get());
  EXPECT_EQ(req->Reserved1(5), E_NOTIMPL);
  EXPECT_EQ(req->Reserved2(5), E_NOTIMPL);
  EXPECT_EQ(written(req.get()), before);
  qx::ComPtr<IInspLocaleInfo> locale;
  ASSERT_EQ(req->QueryInterface(IID_IInspLocaleInfo, locale.put_void()), S_OK);
  EXPECT_EQ(locale->SetLocaleID(1049), S_OK);
  ASSERT_EQ(locale->GetLocaleID(&v), S_OK);
  EXPECT_EQ(v, 1049);
  EXPECT_EQ(locale->GetLocaleID(nullptr), E_POINTER);
  // The objects answer their own interfaces and the by-value ones, nothing else of the base.
  qx::ComPtr<IUnknown> other;
  // The object was made through its header interface and answers for the machine list too: both
  // belong to one report object.
  EXPECT_EQ(rep->QueryInterface(IID_IInspRep_Machines, other.put_void()), S_OK);
  EXPECT_EQ(rep->QueryInterface(IID_IMarshal, other.put_void()), S_OK);
  EXPECT_EQ(rep->QueryInterface(IID_IInspRep_Points, other.put_void()), E_NOINTERFACE);
  EXPECT_EQ(mo(rep.get())->GetClassId()[0], CLSID_InspRep);
  EXPECT_EQ(mo(req.get())->GetClassId()[0], CLSID_InspRep_ReqPrms);
}

TEST_F(InspRepTest, ClassTableAndAggregation) {
  const auto table = classTable();
  const CLSID* const clsids[] = {&CLSID_InspRep,          &CLSID_InspRep_Points,     &CLSID_InspRep_Elements,
                                 &CLSID_InspRep_RotItems, &CLSID_InspRep_ParamItems, &CLSID_InspRep_ReqPrms};
  const char16_t* const names[] = {u"InspRep",          u"InspRep_Points",     u"InspRep_Elements",
                                   u"InspRep_RotItems", u"InspRep_ParamItems", u"InspRep_ReqPrms"};
  // Must stop the test on a mismatch, since the loop below indexes six entries.
  ASSERT_EQ(table.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(*table[i].pClsid, *clsids[i]) << i;
    EXPECT_EQ(std::u16string(table[i].pszDescription), names[i]);
    EXPECT_EQ(std::u16string(table[i].pszThreadingModel), u"Both");
    EXPECT_FALSE(table[i].pszProgId || table[i].pszVIProgId || table[i].pszIcon);
    EXPECT_EQ(table[i].flags.localServer | table[i].flags.noAggregation, 0);
    EXPECT_TRUE(qx::isValueObjectClass(*clsids[i]));
  }
  // Aggregated: the lists answer for their outer object.
  class Outer final : public qx::ComObject<Outer, IClassFactory> {
   public:
    // The factory methods do nothing. The interface is here because the point list does not have
    // it, so an answer to a query for it can come only from the outer object.
    HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT LockServer(BOOL) override { return S_OK; }
  };
  auto outer = qx::makeObject<Outer>();
  qx::ComPtr<IUnknown> inner;
  // COM allows aggregation only when IUnknown is asked for. The pointer returned is the inner
  // object's own IUnknown, which answers for the list itself; the interfaces taken from it pass
  // their queries and reference counts to the outer object.
  ASSERT_EQ(CoCreateInstance(CLSID_InspRep_Points, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.put_void()),
            S_OK);
  qx::ComPtr<IInspRep_Points> pts;
  ASSERT_EQ(inner->QueryInterface(IID_IInspRep_Points, pts.put_void()), S_OK);
  qx::ComPtr<IClassFactory> back;
  EXPECT_EQ(pts->QueryInterface(IID_IClassFactory, back.put_void()), S_OK);
  EXPECT_EQ(back.get(), static_cast<IClassFactory*>(outer.get()));
}

// ---- streams ----

class InspRepStreams : public InspRepTest {};

// Eight bytes of ones: how a time that was never set, the interval's end or the report time,
// stands in the stream.
const Bytes kNoTime = u64(~0ull);

TEST_F(InspRepStreams, EmptyReportAndOneMachineWithoutLists) {
  auto rep = make<IInspRep_Machines>(CLSID_InspRep);
  // The report's fixed part is 32 bytes: type (4), start (8), end (8), report time (8) and machine
  // count (4). It is written even when there are no machines, and the offsets 32 + n below count
  // from its end.
  EXPECT_EQ(written(rep.get()), cat({u32(0), u64(0), kNoTime, kNoTime, u32(0)}));

  qx::ComPtr<IInspRep_Header> header;
  ASSERT_EQ(rep->QueryInterface(IID_IInspRep_Header, header.put_void()), S_OK);
  header->SetDataType(3);
  // Each byte of the end time is different, so swapped halves or a wrong byte order cannot go
  // unnoticed.
  const FILETIME s = fileTime(1000), e = fileTime(0x0102030405060708ull), t = fileTime(77);
  header->SetInterval(&s, &e);
  header->SetReportTime(&t);
  const TInspRep_Machine_tag m = machine(u"Pump 1");
  rep->Add(&m);
  const Bytes b = written(rep.get());
  ASSERT_EQ(b.size(), 32u + 2156u);
  EXPECT_EQ(b, cat({u32(3), u64(1000), u64(0x0102030405060708ull), u64(77), u32(1), image(m)}));
  // The record's fields where the layout has them.
  EXPECT_EQ(b[32 + 4], 'N');
  EXPECT_EQ(b[32 + 516], 12);
  EXPECT_EQ(b[32 + 520], 'D');
  EXPECT_EQ(b[32 + 1548], 'S');
  EXPECT_EQ(b[32 + 2064], 'P');
  // The second byte of a little-endian number: 1000 is 0x03E8, so 3 stands at offset 2129, and
  // 2000 is 0x07D0, so 7 stands at 2137.
  EXPECT_EQ(b[32 + 2128 + 1], 1000 >> 8);
  EXPECT_EQ(b[32 + 2136 + 1], 2000 >> 8);

  auto back = make<IInspRep_Machines>(CLSID_InspRep);
  ASSERT_EQ(readInto(back.get(), b), S_OK);
  ASSERT_EQ(back->GetCount(), 1u);
  qx::ComPtr<IInspRep_RotItems> rot;
  qx::ComPtr<IInspRep_Points> pts;
  qx::ComPtr<IInspRep_Elements> els;
  ASSERT_EQ(back->GetLists(0, rot.put(), pts.put(), els.put()), S_OK);
  EXPECT_FALSE(rot || pts || els);
  EXPECT_EQ(written(back.get()), b);
}

TEST_F(InspRepStreams, PointsOnlyWithTheSecondPointNamingParameters) {
  auto rep = make<IInspRep_Machines>(CLSID_InspRep);
  const TInspRep_Machine_tag m = machine(u"Fan");
  rep->Add(&m);
  auto pts = make<IInspRep_Points>(CLSID_InspRep_Points);
  const TInspRep_Point_tag p1 = point(u"1 V P1"), p2 = point(u"2 H P2");
  pts->Add(&p1);
  pts->Add(&p2);
  auto items = params({4.25f});
  pts->SetParamItems(1, items.get());
  rep->SetLists(0, nullptr, pts.get(), nullptr);

  // The stream carries the slots as 1 for a list that follows and 0 for none. The caller's records
  // have no lists, so the expected images set the marks themselves.
  TInspRep_Machine_tag mOut = m;
  mOut.Points = 1;
  TInspRep_Point_tag p2Out = p2;
  p2Out.ParamItems = 1;
  // Records come first, their lists after: the machine, then the count 2 and both points together,
  // then the one parameter list. The first point has the mark 0, so nothing stands in the stream
  // for it; a reader knows whose list comes next by the marks alone.
  const Bytes expected = cat({u32(0), u64(0), kNoTime, kNoTime, u32(1), image(mOut), u32(2), image(p1), image(p2Out),
                              u32(1), image(param(u"RMS", 4.25f))});
  const Bytes b = written(rep.get());
  ASSERT_EQ(b, expected);
  // The last three fields of the 2156-byte machine record are the marks for rotations, points and
  // elements, four bytes each.
  EXPECT_EQ(b[32 + 2144], 0);
  EXPECT_EQ(b[32 + 2148], 1);
  EXPECT_EQ(b[32 + 2152], 0);
  // A parameter record where the layout has its fields.
  const size_t q = expected.size() - 864;
  float value = 0;
  // Copied out rather than read through a cast pointer, as the offset need not be aligned for a
  // float.
  std::memcpy(&value, &b[q + 512], 4);
  EXPECT_EQ(value, 4.25f);
  EXPECT_EQ(b[q + 516], 1);
  EXPECT_EQ(b[q + 520], 'm');
  EXPECT_EQ(b[q + 584], 2);
  EXPECT_EQ(b[q + 588], 2);
  EXPECT_EQ(b[q + 608], '4');
  EXPECT_EQ(b[q + 672], '7');
  EXPECT_EQ(b[q + 736], '-');
  EXPECT_EQ(b[q + 800], '-');

  // Read back: new lists of their own, the same bytes.
  auto back = make<IInspRep_Machines>(CLSID_InspRep);
  ASSERT_EQ(readInto(back.get(), b), S_OK);
  qx::ComPtr<IInspRep_Points> readPts;
  ASSERT_EQ(back->GetLists(0, nullptr, readPts.put(), nullptr), S_OK);
  ASSERT_TRUE(readPts);
  // The list read back must be a new object, not the one the writer held.
  EXPECT_NE(readPts.get(), pts.get());
  qx::ComPtr<IInspRep_ParamItems> none, some;
  ASSERT_EQ(readPts->GetParamItems(0, none.put()), S_OK);
  ASSERT_EQ(readPts->GetParamItems(1, some.put()), S_OK);
  EXPECT_FALSE(none);
  ASSERT_TRUE(some);
  EXPECT_EQ(some->Ary()[0].Value, 4.25f);
  EXPECT_EQ(written(back.get()), b);
}

TEST_F(InspRepStreams, RotationListAndRequestLayouts) {
  auto rot = rotations(1);
  const Bytes b = written(rot.get());
  ASSERT_EQ(b.size(), 4u + 648u);
  float v = 0;
  std::memcpy(&v, &b[4 + 576], 4);
  EXPECT_EQ(v, 1480.f);
  EXPECT_EQ(b[4 + 0], '1');
  EXPECT_EQ(b[4 + 64], 'S');
  EXPECT_EQ(b[4 + 580], 1);
  EXPECT_EQ(b[4 + 584], 'r');

  auto req = make<IInspRep_ReqPrms>(CLSID_InspRep_ReqPrms);
  const FILETIME s = fileTime(1000), e = fileTime(2000);
  req->SetDataType(3);
  req->SetInterval(&s, &e);
  req->SetAlarmFilter(1);
  req->SetComposition(6);
  qx::ComPtr<IInspLocaleInfo> locale;
  ASSERT_EQ(req->QueryInterface(IID_IInspLocaleInfo, locale.put_void()), S_OK);
  locale->SetLocaleID(1033);
  const Bytes r = written(req.get());
  // The request writes the end of the interval before its start, unlike the report, which writes
  // the start first. Alarm filter, composition and locale follow: 4 + 8 + 8 + 4 + 4 + 4 = 32
  // bytes.
  EXPECT_EQ(r, cat({u32(3), u64(2000), u64(1000), u32(1), u32(6), u32(1033)}));
  auto back = make<IInspRep_ReqPrms>(CLSID_InspRep_ReqPrms);
  ASSERT_EQ(readInto(back.get(), r), S_OK);
  FILETIME s2{}, e2{};
  back->GetInterval(&s2, &e2);
  // Checked apart from the bytes, because a reader and a writer that mixed up the two times in the
  // same way would still give equal streams.
  EXPECT_EQ(s2.dwLowDateTime, 1000u);
  EXPECT_EQ(e2.dwLowDateTime, 2000u);
  EXPECT_EQ(written(back.get()), r);
  // Cut anywhere: 0x80070018.
  for (size_t cut = 0; cut < r.size(); ++cut)
    EXPECT_EQ(readInto(back.get(), Bytes(r.begin(), r.begin() + long(cut))), kBadLength) << cut;
}

TEST_F(InspRepStreams, BreakInsideTheSecondMachinesPointsKeepsWhatWasRead) {
  auto rep = report(3);
  const Bytes b = written(rep.get());
  // Machine 2's lists follow machine 1's: rotations, then points, then elements.
  const ULONG rotSize = mo(rotations(2).get())->GetStreamMaxSize();
  const ULONG ptsSize = mo(points<IInspRep_Points>(CLSID_InspRep_Points, 3, 2).get())->GetStreamMaxSize();
  const ULONG elsSize = mo(points<IInspRep_Elements>(CLSID_InspRep_Elements, 1, 1).get())->GetStreamMaxSize();
  const size_t perMachine = rotSize + ptsSize + elsSize;
  // Proves that the lists measured above are as big as those in the report; if they were not, the
  // cut below would fall somewhere else.
  ASSERT_EQ(b.size(), 32 + 3 * 2156 + 3 * perMachine);
  // Half of the point list is 6748 / 2 = 3374 bytes. Its count and three records take 4 + 3 * 516
  // = 1552 and the first parameter list 4 + 2 * 864 = 1732, together 3284, so the cut falls in the
  // second point's parameters. Though all three points were read by then, the list must be dropped
  // whole.
  const size_t cut = 32 + 3 * 2156 + perMachine + rotSize + ptsSize / 2;

  auto back = make<IInspRep_Machines>(CLSID_InspRep);
  ASSERT_EQ(readInto(back.get(), Bytes(b.begin(), b.begin() + long(cut))), kBadLength);
  // All machine records stand before the first list, so the three of them are complete although
  // the lists are not.
  ASSERT_EQ(back->GetCount(), 3u);
  qx::ComPtr<IInspRep_RotItems> rot;
  qx::ComPtr<IInspRep_Points> pts;
  qx::ComPtr<IInspRep_Elements> els;
  ASSERT_EQ(back->GetLists(0, rot.put(), pts.put(), els.put()), S_OK);
  EXPECT_TRUE(rot && pts && els);
  EXPECT_EQ(pts->GetCount(), 3u);
  ASSERT_EQ(back->GetLists(1, rot.put(), pts.put(), els.put()), S_OK);
  EXPECT_TRUE(rot);
  EXPECT_FALSE(pts || els);
  ASSERT_EQ(back->GetLists(2, rot.put(), pts.put(), els.put()), S_OK);
  EXPECT_FALSE(rot || pts || els);
  const TInspRep_Machine_tag* r = back->Ary();
  EXPECT_EQ(r[1].RotItems, 1u);
  // The marks of lists that were not read are cleared. Left at 1, they would make the next write
  // announce lists that are not there.
  EXPECT_EQ(r[1].Points | r[1].Elements | r[2].RotItems | r[2].Points | r[2].Elements, 0u);
  // What is left writes a stream that reads back as it is.
  const Bytes rest = written(back.get());
  auto again = make<IInspRep_Machines>(CLSID_InspRep);
  ASSERT_EQ(readInto(again.get(), rest), S_OK);
  EXPECT_EQ(written(again.get()), rest);
}

// A report of more than 4 MiB is read into storage its lists share: they read back as written,
// outlive the report, grow out of that storage, and a cut stream keeps the lists it read whole.
TEST_F(InspRepStreams, BigReportsListsOutliveItGrowAndSurviveACut) {
  auto rep = make<IInspRep_Machines>(CLSID_InspRep);
  const TInspRep_Machine_tag m = machine(u"Big");
  rep->Add(&m);
  rep->Add(&m);
  auto els = points<IInspRep_Elements>(CLSID_InspRep_Elements, 1, 0);
  // The list made here is a temporary. It outlives the statement because SetParamItems takes a
  // reference, as SetLists does for the temporaries below.
  els->SetParamItems(0, params({}).get());  // read back as a list of no records
  rep->SetLists(0, rotations(3).get(), points<IInspRep_Points>(CLSID_InspRep_Points, 600, 4).get(), els.get());
  // It takes both point lists to pass the limit: each is 4 + 600 * 3976 = 2385604 bytes, and two
  // make about 4.77 million against 4194304.
  rep->SetLists(1, nullptr, points<IInspRep_Points>(CLSID_InspRep_Points, 600, 4).get(), nullptr);
  const Bytes b = written(rep.get());
  ASSERT_GT(b.size(), RecordArena::kMinStreamBytes);

  auto back = make<IInspRep_Machines>(CLSID_InspRep);
  ASSERT_EQ(readInto(back.get(), b), S_OK);
  EXPECT_EQ(written(back.get()), b);
  qx::ComPtr<IInspRep_Points> pts;
  qx::ComPtr<IInspRep_Elements> readEls;
  ASSERT_EQ(back->GetLists(0, nullptr, pts.put(), readEls.put()), S_OK);
  ASSERT_TRUE(pts && readEls);
  qx::ComPtr<IInspRep_ParamItems> items, empty;
  ASSERT_EQ(pts->GetParamItems(5, items.put()), S_OK);
  ASSERT_EQ(readEls->GetParamItems(0, empty.put()), S_OK);
  ASSERT_TRUE(items && empty);
  // The report goes before its lists are used, so from here on the lists alone must keep the
  // shared storage alive.
  back.reset();

  const Bytes ptsBytes = written(pts.get());
  EXPECT_EQ(ptsBytes.size(), 4u + 600u * (516u + 4u + 4u * 864u));
  ASSERT_EQ(items->GetCount(), 4u);
  EXPECT_EQ(items->Ary()[3].Value, 53.f);
  // Room for one more than was read, as any list that grows by one; then out to the heap.
  const TInspRep_ParamItem_tag more = param(u"Peak", 99.f);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(items->Add(&more), S_OK);
  ASSERT_EQ(items->GetCount(), 9u);
  // The records read from the stream have to move along when the list leaves the shared storage.
  EXPECT_EQ(items->Ary()[0].Value, 50.f);
  EXPECT_EQ(items->Ary()[8].Value, 99.f);
  EXPECT_EQ(pts->Detach(0), S_OK);
  EXPECT_EQ(pts->GetCount(), 599u);
  // A list read with no records has a new list's room for one.
  EXPECT_EQ(empty->GetCount(), 0u);
  EXPECT_TRUE(holds(empty.get(), 1));
  EXPECT_FALSE(holds(empty.get(), 2));
  // holds() left the step at 0, so this Add succeeds only because it fits in the room for one.
  ASSERT_EQ(empty->Add(&more), S_OK);
  EXPECT_EQ(empty->Ary()[0].Value, 99.f);

  // Cut inside the second machine's points: the first machine's lists stay whole after the report goes.
  auto cut = make<IInspRep_Machines>(CLSID_InspRep);
  // The second machine has nothing but points, so its point list ends the stream, and it is as
  // long as ptsBytes, taken before the Detach above. Dropping half that length cuts it in the
  // middle.
  ASSERT_EQ(readInto(cut.get(), Bytes(b.begin(), b.end() - long(ptsBytes.size() / 2))), kBadLength);
  qx::ComPtr<IInspRep_Points> first, second;
  ASSERT_EQ(cut->GetLists(0, nullptr, first.put(), nullptr), S_OK);
  ASSERT_EQ(cut->GetLists(1, nullptr, second.put(), nullptr), S_OK);
  EXPECT_FALSE(second);
  ASSERT_TRUE(first);
  cut.reset();
  EXPECT_EQ(first->GetCount(), 600u);
  // The first machine's points start at 6292: 32 for the fixed part, 4312 for two machine records
  // and 4 + 3 * 648 = 1948 for the rotations.
  EXPECT_EQ(written(first.get()), Bytes(b.begin() + 32 + 2 * 2156 + 4 + 3 * 648,
                                        b.begin() + 32 + 2 * 2156 + 4 + 3 * 648 + long(ptsBytes.size())));
}

// A big report read into the pages a released one had reads back as written, however the two
// differ: nothing of the earlier report shows through (its lists' records, a list read empty).
TEST_F(InspRepStreams, BigReportReadWhereAReleasedOneLayReadsBackAsWritten) {
  auto big = [&](int pointsEach, int paramsEach, bool emptyElements) {
    auto rep = make<IInspRep_Machines>(CLSID_InspRep);
    for (int i = 0; i < 2; ++i) {
      const TInspRep_Machine_tag m = machine(i ? u"B" : u"A");
      rep->Add(&m);
      auto els = points<IInspRep_Elements>(CLSID_InspRep_Elements, 1, emptyElements ? 0 : 3);
      // An attached list without records differs from no list: its mark is 1 and a count of 0
      // follows. With 0 parameters asked for, the point has no list, so an empty one is attached
      // by hand.
      if (emptyElements) els->SetParamItems(0, params({}).get());
      rep->SetLists(ULONG(i), rotations(2 + i).get(),
                    points<IInspRep_Points>(CLSID_InspRep_Points, pointsEach, paramsEach).get(), els.get());
    }
    return written(rep.get());
  };
  // The second report has fewer points but more parameters for each, so its records fall at other
  // places than the first one's. The third is the smallest, about 4.25 million bytes, and checking
  // it against the limit covers the other two.
  const Bytes before = big(120, 25, false), after = big(110, 30, true), smaller = big(100, 24, false);
  ASSERT_GT(smaller.size(), RecordArena::kMinStreamBytes);
  auto back = make<IInspRep_Machines>(CLSID_InspRep);
  ASSERT_EQ(readInto(back.get(), before), S_OK);
  // Released before the next read, so that its pages are free to be used again.
  back.reset();
  for (const Bytes* b : {&after, &smaller}) {
    back = make<IInspRep_Machines>(CLSID_InspRep);
    ASSERT_EQ(readInto(back.get(), *b), S_OK);
    EXPECT_EQ(written(back.get()), *b);
    if (b == &after) {
      qx::ComPtr<IInspRep_Elements> els;
      qx::ComPtr<IInspRep_ParamItems> empty;
      ASSERT_EQ(back->GetLists(1, nullptr, nullptr, els.put()), S_OK);
      ASSERT_EQ(els->GetParamItems(0, empty.put()), S_OK);
      ASSERT_TRUE(empty);
      EXPECT_EQ(empty->GetCount(), 0u);
    }
    back.reset();
  }
}

TEST_F(InspRepStreams, EveryCutAndOversizedCountsFailWithoutHalfKeptLists) {
  auto rep = make<IInspRep_Machines>(CLSID_InspRep);
  const TInspRep_Machine_tag m = machine(u"M");
  rep->Add(&m);
  rep->SetLists(0, rotations(1).get(), points<IInspRep_Points>(CLSID_InspRep_Points, 1, 1).get(), nullptr);
  const Bytes b = written(rep.get());
  auto back = make<IInspRep_Machines>(CLSID_InspRep);
  // Cuts in every field of the header and around every count and record block; within a block
  // of raw records every place is alike.
  const size_t starts[] = {32, 32 + 2156, 32 + 2156 + 4, 2840, 2844, 3360, 3364};
  ASSERT_EQ(b.size(), 3364u + 864u);
  std::vector<size_t> cuts;
  for (size_t cut = 0; cut < b.size(); ++cut) {
    bool near = cut < 40 || cut % 61 == 0;
    // Takes the cuts from four bytes before a start to four after it, for 2840 those from 2836 to
    // 2844. The sums avoid cut - s, which would wrap round in unsigned arithmetic.
    for (size_t s : starts) near = near || (cut + 5 > s && cut < s + 5);
    if (near) cuts.push_back(cut);
  }
  for (size_t cut : cuts) {
    // The same object takes every cut, so each read also has to replace what the one before left
    // in it.
    ASSERT_EQ(readInto(back.get(), Bytes(b.begin(), b.begin() + long(cut))), kBadLength) << cut;
    const Bytes rest = written(back.get());  // sized as written: no slot without its list
    auto again = make<IInspRep_Machines>(CLSID_InspRep);
    ASSERT_EQ(readInto(again.get(), rest), S_OK) << cut;
  }
  // Counts beyond the bytes left: nothing is allocated for them.
  EXPECT_EQ(readInto(back.get(), cat({u32(0), u64(0), kNoTime, kNoTime, u32(0xFFFFFFFFu)})), kBadLength);
  // The report still held what the last cut left; a refused count empties it rather than keeping
  // the old machines.
  EXPECT_EQ(back->GetCount(), 0u);
  auto pts = make<IInspRep_Points>(CLSID_InspRep_Points);
  // The count says two, but the bytes of one record follow.
  EXPECT_EQ(readInto(pts.get(), cat({u32(2), image(point(u"A"))})), kBadLength);
  EXPECT_EQ(readInto(pts.get(), u32(0x7FFFFFFFu)), kBadLength);
  // A list that cannot hold N records stores none of them.
  const Bytes two = cat({u32(2), image(point(u"A")), image(point(u"B"))});
  pts->SetAutoExpandDelta(0);
  // The bytes are complete, and the list with room for one may not grow, so the error is about
  // memory, not length. The same bytes are read without trouble once the step is 1.
  EXPECT_EQ(readInto(pts.get(), two), E_OUTOFMEMORY);
  EXPECT_EQ(pts->GetCount(), 0u);
  pts->SetAutoExpandDelta(1);
  EXPECT_EQ(readInto(pts.get(), two), S_OK);
  EXPECT_EQ(pts->GetCount(), 2u);
}

// A stream that takes at most `room` bytes of each Write.
class ShortWrites final : public qx::test::TestStream<ShortWrites> {
 public:
  explicit ShortWrites(ULONG room) : room_(room) {}
  HRESULT Write(const void*, ULONG cb, ULONG* pcb) override {
    // The call reports success even when it takes less, as a stream may, so a writer has to
    // compare the count handed back and not just the result.
    if (pcb) *pcb = cb < room_ ? cb : room_;
    return S_OK;
  }

 private:
  ULONG room_;
};

// A rotation list that is not a value object.
class ForeignRotItems final : public qx::ComObject<ForeignRotItems, IInspRep_RotItems> {
 public:
  // Every method reports success, so a failure in the test below can come only from the list's
  // lack of the by-value interface.
  HRESULT Alloc(ULONG) override { return S_OK; }
  HRESULT Expand(ULONG) override { return S_OK; }
  HRESULT Detach(ULONG) override { return S_OK; }
  ULONG GetCount() override { return 0; }
  HRESULT SetAutoExpandDelta(ULONG) override { return S_OK; }
  HRESULT SetCountToTransmit(ULONG) override { return S_OK; }
  TInspRep_RotItem_tag* Ary() override { return &rec_; }
  HRESULT Add(const TInspRep_RotItem_tag*) override { return S_OK; }

 private:
  TInspRep_RotItem_tag rec_{};
};

TEST_F(InspRepStreams, ShortWritesAndListsThatCannotBeStreamed) {
  auto rep = report(1);
  for (ULONG room : {0u, 3u, 27u}) {
    auto stm = qx::makeObject<ShortWrites>(room);
    EXPECT_EQ(mo(rep.get())->WriteStream(stm.get()), kBadLength) << room;
  }
  auto req = make<IInspRep_ReqPrms>(CLSID_InspRep_ReqPrms);
  // One byte less than the request's 32. The expected failure relies on the request going out in a
  // single Write: split in two, both pieces would fit.
  EXPECT_EQ(mo(req.get())->WriteStream(qx::makeObject<ShortWrites>(31).get()), kBadLength);

  auto foreign = qx::makeObject<ForeignRotItems>();
  // SetLists accepts any rotation list. Whether it can be streamed comes out only when the report
  // is sized, written or cloned.
  ASSERT_EQ(rep->SetLists(0, foreign.get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(mo(rep.get())->GetStreamMaxSize(), 0x80000000u);
  auto stm = qx::test::streamOf({});
  EXPECT_EQ(mo(rep.get())->WriteStream(stm.get()), E_NOINTERFACE);
  // The default marshaler takes that size as a failure rather than a size to allocate.
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(rep->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  DWORD size = 0;
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0, &size), E_FAIL);
  qx::ComPtr<IUnknown> copy;
  EXPECT_EQ(mo(rep.get())->Clone(IID_IUnknown, copy.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(copy);
}

// ---- copies ----

class InspRepCopies : public InspRepTest {};

TEST_F(InspRepCopies, CloneAndAssignAreDeepCopies) {
  auto rep = report(2);
  const Bytes original = written(rep.get());
  qx::ComPtr<IInspRep_Machines> copy;
  ASSERT_EQ(mo(rep.get())->Clone(IID_IInspRep_Machines, copy.put_void()), S_OK);
  ASSERT_TRUE(copy);
  EXPECT_EQ(written(copy.get()), original);
  qx::ComPtr<IInspRep_Points> mine, theirs;
  rep->GetLists(1, nullptr, mine.put(), nullptr);
  copy->GetLists(1, nullptr, theirs.put(), nullptr);
  // The results of the two calls above are not checked, so this guards the pointers used below.
  ASSERT_TRUE(mine && theirs);
  EXPECT_NE(mine.get(), theirs.get());
  setText(theirs->Ary()[0].Name, u"Changed");
  theirs->Detach(1);
  EXPECT_EQ(written(rep.get()), original);
  EXPECT_EQ(std::u16string(mine->Ary()[0].Name), u"P1");

  // Assign copies whatever the class of the source: a point list into an element list.
  auto els = make<IInspRep_Elements>(CLSID_InspRep_Elements);
  // The copy goes by content: point and element lists share one stream layout, so the three points
  // arrive with their parameters.
  ASSERT_EQ(mo(els.get())->Assign(mine.get()), S_OK);
  EXPECT_EQ(els->GetCount(), 3u);
  EXPECT_EQ(written(els.get()), written(mine.get()));
  EXPECT_EQ(mo(els.get())->Assign(nullptr), E_INVALIDARG);
  // A request clones with its locale.
  auto req = make<IInspRep_ReqPrms>(CLSID_InspRep_ReqPrms);
  req->SetComposition(7);
  qx::ComPtr<IInspLocaleInfo> reqCopy;
  ASSERT_EQ(mo(req.get())->Clone(IID_IInspLocaleInfo, reqCopy.put_void()), S_OK);
  EXPECT_EQ(written(reqCopy.get()), written(req.get()));
}

TEST_F(InspRepCopies, PacketsCarryTheClassThenTheStreamAndReachAnotherThread) {
  auto rep = report(2);
  const Bytes stream = written(rep.get());
  const Bytes payload = qx::test::marshalBytes(rep.get(), MSHCTX_LOCAL);
  // The class id comes first so that the receiver knows which object to create before it reads the
  // stream.
  Bytes clsid(16);
  std::memcpy(clsid.data(), &CLSID_InspRep, 16);
  EXPECT_EQ(payload, cat({clsid, stream}));
  const Bytes packet = qx::test::packetOf(rep.get(), IID_IInspRep_Machines, MSHCTX_LOCAL);
  EXPECT_EQ(packet, cat({qx::test::packetHeader(IID_IInspRep_Machines, CLSID_DefaultObjectMarshaler,
                                                uint32_t(payload.size())),
                         payload}));

  // Another thread unmarshals its own copy.
  qx::ComPtr<IStream> stm = qx::test::streamOf({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IInspRep_Machines, rep.get(), MSHCTX_INPROC, nullptr,
                               MSHLFLAGS_NORMAL),
            S_OK);
  // Marshaling leaves the position at the end of the packet, and unmarshaling reads from the
  // current position.
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  Bytes there;
  // Kept for comparing addresses only: the copy is destroyed when the thread's function returns,
  // so it must not be used through this pointer.
  IInspRep_Machines* seen = nullptr;
  std::thread([&] {
    qx::ComPtr<IInspRep_Machines> copy;
    // A failure here leaves seen null, which the check after the join reports. The join also makes
    // it sound to read seen and there without a lock.
    if (FAILED(CoUnmarshalInterface(stm.get(), IID_IInspRep_Machines, copy.put_void()))) return;
    seen = copy.get();
    copy->Detach(0);  // changes the copy only
    there = written(copy.get());
  }).join();
  EXPECT_NE(seen, nullptr);
  EXPECT_NE(seen, rep.get());
  EXPECT_EQ(rep->GetCount(), 2u);
  EXPECT_EQ(written(rep.get()), stream);
  // The same Detach on the original must give the bytes the other thread wrote, which shows that
  // its copy was complete.
  rep->Detach(0);
  EXPECT_EQ(there, written(rep.get()));
}

}  // namespace
}  // namespace qxreportsdata::test
