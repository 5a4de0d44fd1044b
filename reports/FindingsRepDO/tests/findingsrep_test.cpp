// The diagnostic report's data objects: the list methods and ownership, the streams byte for
// byte, cut and lying streams, and a copy read in a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "findingsrepdo.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/teststreams.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace frdo::test {
namespace {

using Bytes = std::vector<uint8_t>;
using qx::test::appendU32;
using qx::test::bytesOf;
using qx::test::marshalBytes;
using qx::test::streamOf;

constexpr HRESULT kShort = HRESULT_FROM_WIN32(ERROR_BAD_LENGTH);

void registerComponents() {
  const bool done = qx::test::oncePerHome([] { return qx::test::registerComponents({"FindingsRepDO"}); });
  ASSERT_TRUE(done);
  registerValueObjectClasses();
}

class FindingsRepDO : public ::testing::Test {
 protected:
  void SetUp() override {
    registerComponents();
    before_ = qx::fw::ModuleObjectCount();
  }
  void TearDown() override { EXPECT_EQ(qx::fw::ModuleObjectCount(), before_) << "objects of this library leaked"; }

 private:
  LONG before_ = 0;
};

template <class I>
qx::ComPtr<I> make(HRESULT (*create)(IUnknown*, TUnknown**)) {
  TUnknown* obj = nullptr;
  EXPECT_EQ(create(nullptr, &obj), S_OK);
  qx::ComPtr<I> p;
  if (obj) {
    EXPECT_EQ(obj->NondelegatingQueryInterface(QX_UUIDOF(I), p.put_void()), S_OK);
    obj->NondelegatingRelease();
  }
  return p;
}

// A reference of the caller's own, for Add to take over.
template <class I>
I* give(const qx::ComPtr<I>& p) {
  p->AddRef();
  return p.get();
}

template <size_t N>
void setText(char16_t (&dst)[N], std::u16string_view s) {
  for (size_t i = 0; i < N; ++i) dst[i] = i < s.size() ? s[i] : u'\0';
}

qx::ComPtr<IFindingsRep_TndItems> series(std::initializer_list<int> values) {
  auto s = make<IFindingsRep_TndItems>(createTndItems);
  uint32_t t = 100;
  for (int v : values) {
    FindingsRep_TndItem_tag it{{t++, 1}, v};
    EXPECT_EQ(s->Add(&it), S_OK);
  }
  return s;
}

// A machine whose states hold one series and no regimes.
FindingsRep_Machine_tag machine(int code) {
  FindingsRep_Machine_tag m{};
  m.MachineCode = code;
  setText(m.MachineName, u"Pump");
  setText(m.ModelName, u"P-1");
  m.RunHours = 7;
  m.Alarm = 1;
  setText(m.Recommendation, u"Check");
  auto states = make<IFindingsRep_TndItemsArray>(createTndItemsArray);
  EXPECT_EQ(states->Add(give(series({2, 3}))), S_OK);
  m.States = give(states);
  return m;
}

// Add takes over the reference it is handed; the helpers above hand over one of their own.
qx::ComPtr<IFindingsRep_Shops> report(int shops) {
  auto r = make<IFindingsRep_Shops>(createReport);
  for (int i = 0; i < shops; ++i) {
    auto ms = make<IFindingsRep_Machines>(createMachines);
    FindingsRep_Machine_tag m = machine(10 + i);
    EXPECT_EQ(ms->Add(&m), S_OK);
    FindingsRep_Shop_tag s{};
    s.PlantCode = 5;
    setText(s.PlantName, u"Plant");
    s.SegmentCode = static_cast<uint32_t>(i);
    setText(s.SegmentName, u"Line");
    s.Machines = give(ms);
    EXPECT_EQ(r->Add(&s), S_OK);
  }
  return r;
}

HRESULT unmarshalInto(IUnknown* obj, const Bytes& b, REFIID iid = IID_IUnknown) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  qx::ComPtr<IStream> stm = streamOf(b);
  qx::ComPtr<IUnknown> self;
  return m->UnmarshalInterface(stm.get(), iid, self.put_void());
}

template <class I>
qx::ComPtr<I> copyOf(IUnknown* obj) {
  return qx::test::roundTrip<I>(obj);
}

// A probe series: counts its references so that the test sees them released.
struct Probe final : IFindingsRep_TndItems {
  LONG refs = 1;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IFindingsRep_TndItems) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT Alloc(ULONG) override { return E_NOTIMPL; }
  HRESULT Expand(ULONG) override { return E_NOTIMPL; }
  HRESULT Detach(ULONG) override { return E_NOTIMPL; }
  ULONG GetCount() override { return 0; }
  HRESULT SetAutoExpandDelta(ULONG) override { return E_NOTIMPL; }
  HRESULT SetCountToTransmit(ULONG) override { return E_NOTIMPL; }
  FindingsRep_TndItem_tag* Ary() override { return nullptr; }
  HRESULT Add(const FindingsRep_TndItem_tag*) override { return E_NOTIMPL; }
};

// ---- Classes and lists ----

TEST_F(FindingsRepDO, RegisteredClassesAreReachedByClassId) {
  struct Row {
    const CLSID* clsid;
    const char16_t* description;
  };
  for (const Row& r : {Row{&CLSID_FindingsRep, u"FindingsRep"},
                       Row{&CLSID_FindingsRep_Machines, u"FindingsRep_Machines"},
                       Row{&CLSID_FindingsRep_TndItems, u"FindingsRep_TndItems"},
                       Row{&CLSID_FindingsRep_TndItemsArray, u"FindingsRep_TndItemsArray"}}) {
    const std::u16string key = u"CLSID\\" + qx::guidToString(*r.clsid);
    EXPECT_EQ(qx::test::readClassesString(key), r.description);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\ProgID"));
    qx::ComPtr<IUnknown> obj;
    EXPECT_EQ(CoCreateInstance(*r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshal, obj.put_void()), S_OK);
    EXPECT_TRUE(qx::isValueObjectClass(*r.clsid));
  }
}

TEST_F(FindingsRepDO, ListsAllocExpandDetachAndAdd) {
  auto s = series({1, 2, 3});
  EXPECT_EQ(s->Detach(3), E_INVALIDARG);
  EXPECT_EQ(s->Detach(0), S_OK);
  ASSERT_EQ(s->GetCount(), 2u);
  EXPECT_EQ(s->Ary()[0].Value, 2);
  EXPECT_EQ(s->Alloc(5), S_OK);
  EXPECT_EQ(s->GetCount(), 0u);
  FindingsRep_TndItem_tag* storage = s->Ary();
  for (int i = 0; i < 5; ++i) {
    FindingsRep_TndItem_tag it{{0, 0}, i};
    EXPECT_EQ(s->Add(&it), S_OK);
  }
  EXPECT_EQ(s->Ary(), storage) << "five Add calls after Alloc(5) need no growth";
  EXPECT_EQ(s->Expand(2), S_OK);
  EXPECT_EQ(s->GetCount(), 5u);
  EXPECT_EQ(s->Add(nullptr), E_INVALIDARG);
  EXPECT_EQ(s->Alloc(0), S_OK);
  EXPECT_EQ(s->Ary(), nullptr);

  // A full list that may not grow answers E_OUTOFMEMORY and appends nothing.
  auto full = series({1});
  EXPECT_EQ(full->SetAutoExpandDelta(0), S_OK);
  FindingsRep_TndItem_tag it{};
  EXPECT_EQ(full->Add(&it), E_OUTOFMEMORY);
  EXPECT_EQ(full->GetCount(), 1u);
  // Storage is bounded: a request for more than the limit fails without allocating.
  EXPECT_EQ(full->Alloc(0xFFFFFFFFu), E_OUTOFMEMORY);
}

TEST_F(FindingsRepDO, ReferencesAreTakenOverAndReleased) {
  Probe p1, p2, p3;
  {
    auto a = make<IFindingsRep_TndItemsArray>(createTndItemsArray);
    EXPECT_EQ(a->Add(&p1), S_OK);
    EXPECT_EQ(a->Add(nullptr), S_OK);
    EXPECT_EQ(a->Add(&p2), S_OK);
    EXPECT_EQ(p1.refs, 1) << "Add takes no reference of its own";
    qx::ComPtr<IFindingsRep_TndItems> got;
    EXPECT_EQ(a->GetItem(1, got.put()), S_OK);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(a->GetItem(0, got.put()), S_OK);
    EXPECT_EQ(p1.refs, 2);
    got.reset();
    EXPECT_EQ(a->GetItem(3, got.put()), E_INVALIDARG);
    EXPECT_EQ(a->Detach(0), S_OK);
    EXPECT_EQ(p1.refs, 0) << "Detach releases the entry";
    // A full array that may not grow still takes over (releases) what it is handed.
    a->Alloc(0);
    EXPECT_EQ(p2.refs, 0) << "Alloc releases the entries it drops";
    a->SetAutoExpandDelta(0);
    EXPECT_EQ(a->Add(&p3), E_OUTOFMEMORY);
    EXPECT_EQ(p3.refs, 0);
    p3.refs = 1;
    a->SetAutoExpandDelta(1);
    EXPECT_EQ(a->Add(&p3), S_OK);
  }
  EXPECT_EQ(p3.refs, 0) << "the final release releases the entries";

  // A machine's series, its machines list and the report go with the report.
  Probe p4;
  {
    auto states = make<IFindingsRep_TndItemsArray>(createTndItemsArray);
    states->Add(&p4);
    auto ms = make<IFindingsRep_Machines>(createMachines);
    FindingsRep_Machine_tag m{};
    m.States = states.get();
    states->AddRef();
    ms->Add(&m);
    auto r = make<IFindingsRep_Shops>(createReport);
    FindingsRep_Shop_tag s{};
    s.Machines = ms.get();
    ms->AddRef();
    r->Add(&s);
  }
  EXPECT_EQ(p4.refs, 0);
}

// A probe series list of another kind: counts its references, holds nothing.
struct ProbeList final : IFindingsRep_TndItemsArray {
  LONG refs = 1;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IFindingsRep_TndItemsArray) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT Alloc(ULONG) override { return E_NOTIMPL; }
  HRESULT Expand(ULONG) override { return E_NOTIMPL; }
  HRESULT Detach(ULONG) override { return E_NOTIMPL; }
  ULONG GetCount() override { return 0; }
  HRESULT SetAutoExpandDelta(ULONG) override { return E_NOTIMPL; }
  HRESULT SetCountToTransmit(ULONG) override { return E_NOTIMPL; }
  HRESULT GetItem(ULONG, IFindingsRep_TndItems** item) override { return *item = nullptr, E_INVALIDARG; }
  HRESULT Add(IFindingsRep_TndItems*) override { return E_NOTIMPL; }
};

// Releasing looks ahead into the series lists of the records it releases: a list of another kind,
// or one held elsewhere too, is released as it is and keeps working for its other holder.
TEST_F(FindingsRepDO, MachineListReleasesForeignAndSharedSeriesLists) {
  constexpr int kRecords = 20;  // more than one run of records looked into at once
  std::vector<ProbeList> foreign(kRecords);
  Probe series;
  auto shared = make<IFindingsRep_TndItemsArray>(createTndItemsArray);
  series.refs = 1;
  ASSERT_EQ(shared->Add(&series), S_OK);
  {
    auto ms = make<IFindingsRep_Machines>(createMachines);
    for (int i = 0; i < kRecords; ++i) {
      FindingsRep_Machine_tag m{};
      foreign[i].refs = 2;  // the record's and the test's
      m.States = &foreign[i];
      m.Regimes = shared.get();
      shared->AddRef();
      ASSERT_EQ(ms->Add(&m), S_OK);
    }
  }
  for (const ProbeList& p : foreign) EXPECT_EQ(p.refs, 1);
  EXPECT_EQ(shared->GetCount(), 1u);
  qx::ComPtr<IFindingsRep_TndItems> item;
  ASSERT_EQ(shared->GetItem(0, item.put()), S_OK);
  EXPECT_EQ(item.get(), &series);
  item.reset();
  shared.reset();
  EXPECT_EQ(series.refs, 0);
}

TEST_F(FindingsRepDO, HeaderKeepsTheIntervalAgainstNullPointers) {
  auto r = make<IFindingsRep_Shops>(createReport);
  qx::ComPtr<IFindingsRep_Header> h;
  ASSERT_EQ(r->QueryInterface(IID_IFindingsRep_Header, h.put_void()), S_OK);
  const FILETIME a{1, 2}, b{3, 4};
  EXPECT_EQ(h->SetInterval(&a, &b), S_OK);
  EXPECT_EQ(h->SetInterval(&b, nullptr), E_INVALIDARG);
  FILETIME x{}, y{};
  EXPECT_EQ(h->GetInterval(&x, nullptr), E_INVALIDARG);
  EXPECT_EQ(h->GetInterval(&x, &y), S_OK);
  EXPECT_EQ(x.dwLowDateTime, 1u);
  EXPECT_EQ(y.dwHighDateTime, 4u);
}

// ---- Streams ----

TEST_F(FindingsRepDO, StreamsByteForByte) {
  // An empty report: the interval and a count of 0.
  auto r = make<IFindingsRep_Shops>(createReport);
  EXPECT_EQ(marshalBytes(r.get()).size(), 20u);

  // A series: the count and 12 bytes per item.
  auto s = series({-1});
  Bytes want;
  appendU32(want, 1);
  appendU32(want, 100);
  appendU32(want, 1);
  appendU32(want, 0xFFFFFFFFu);
  EXPECT_EQ(marshalBytes(s.get()), want);

  // A list with a null entry: presence 0 and no packet.
  auto a = make<IFindingsRep_TndItemsArray>(createTndItemsArray);
  a->Add(nullptr);
  EXPECT_EQ(marshalBytes(a.get()), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  auto ac = copyOf<IFindingsRep_TndItemsArray>(a.get());
  ASSERT_TRUE(ac);
  qx::ComPtr<IFindingsRep_TndItems> item;
  EXPECT_EQ(ac->GetItem(0, item.put()), S_OK);
  EXPECT_EQ(item, nullptr);

  // A machine with States only: the 664 record bytes, then exactly one packet.
  auto ms = make<IFindingsRep_Machines>(createMachines);
  FindingsRep_Machine_tag m = machine(-4);
  ms->Add(&m);
  const Bytes got = marshalBytes(ms.get());
  ASSERT_GT(got.size(), 4u + 664u + kMarshalHeaderSize);
  EXPECT_EQ(qx::getU32(got.data()), 1u);
  const uint8_t* rec = got.data() + 4;
  EXPECT_EQ(static_cast<int32_t>(qx::getU32(rec)), -4);
  EXPECT_EQ(qx::getU16(rec + 4), u'P');
  EXPECT_EQ(qx::getU16(rec + 68 + 4), u'1');
  EXPECT_EQ(qx::getU32(rec + 132), 7u);
  EXPECT_EQ(qx::getU32(rec + 136), 1u);
  EXPECT_EQ(qx::getU16(rec + 144), u'C');
  EXPECT_EQ(qx::getU32(rec + 656), 1u);
  EXPECT_EQ(qx::getU32(rec + 660), 0u);
  const Bytes packet = qx::test::packetOf(m.States, IID_IFindingsRep_TndItemsArray, MSHCTX_INPROC);
  EXPECT_EQ(Bytes(got.begin() + 4 + 664, got.end()), packet);

  // A shop record: fields at their offsets, texts cut to n - 1 units.
  auto rep = make<IFindingsRep_Shops>(createReport);
  FindingsRep_Shop_tag sh{};
  sh.PlantCode = 9;
  for (auto& c : sh.ShopName) c = u'x';  // no terminator: the stream carries 31 units and a zero
  sh.ShopCode = 3;
  rep->Add(&sh);
  const Bytes rb = marshalBytes(rep.get());
  ASSERT_EQ(rb.size(), 20u + 656u);
  EXPECT_EQ(qx::getU32(rb.data() + 16), 1u);
  EXPECT_EQ(qx::getU32(rb.data() + 20), 9u);
  EXPECT_EQ(qx::getU32(rb.data() + 20 + 584), 3u);
  EXPECT_EQ(qx::getU16(rb.data() + 20 + 588 + 60), u'x');
  EXPECT_EQ(qx::getU16(rb.data() + 20 + 588 + 62), 0u);
  EXPECT_EQ(qx::getU32(rb.data() + 20 + 652), 0u);

  // Texts read: up to the first zero, at most n - 1 units, the rest zero.
  Bytes in = rb;
  for (size_t i = 0; i < 32; ++i) qx::putU16(in.data() + 20 + 588 + 2 * i, u'y');  // no zero at all
  const char16_t segment[] = {u'A', u'B', 0, u'C', u'D'};
  for (size_t i = 0; i < 5; ++i) qx::putU16(in.data() + 20 + 72 + 2 * i, segment[i]);
  auto back = make<IFindingsRep_Shops>(createReport);
  ASSERT_EQ(unmarshalInto(back.get(), in), S_OK);
  ASSERT_EQ(back->GetCount(), 1u);
  const FindingsRep_Shop_tag& read = back->Ary()[0];
  EXPECT_EQ(std::u16string(read.ShopName, 32), std::u16string(31, u'y') + u'\0');
  EXPECT_EQ(std::u16string(read.SegmentName, 256), u"AB" + std::u16string(254, u'\0'));
  EXPECT_EQ(std::u16string(read.PlantName, 32), std::u16string(32, u'\0'));

  // A machine's texts, each filled to its end: written as n - 1 units and a zero; read back from
  // bytes holding units past a zero, cut at the zero.
  FindingsRep_Machine_tag full{};
  full.Warning = 5;
  for (auto& c : full.MachineName) c = u'x';
  for (auto& c : full.ModelName) c = u'x';
  for (auto& c : full.Recommendation) c = u'x';
  auto fm = make<IFindingsRep_Machines>(createMachines);
  fm->Add(&full);
  Bytes mb = marshalBytes(fm.get());
  ASSERT_EQ(mb.size(), 4u + 664u);
  EXPECT_EQ(qx::getU32(mb.data() + 4 + 140), 5u);
  for (auto [at, units] : {std::pair<size_t, size_t>{4, 32}, {68, 32}, {144, 256}}) {
    SCOPED_TRACE(at);
    uint8_t* text = mb.data() + 4 + at;
    EXPECT_EQ(qx::getU16(text + 2 * (units - 2)), u'x');
    EXPECT_EQ(qx::getU16(text + 2 * (units - 1)), 0u);
    for (size_t i = 0; i < units; ++i) qx::putU16(text + 2 * i, i == 2 ? 0 : u'y');
  }
  auto fb = make<IFindingsRep_Machines>(createMachines);
  ASSERT_EQ(unmarshalInto(fb.get(), mb), S_OK);
  ASSERT_EQ(fb->GetCount(), 1u);
  const FindingsRep_Machine_tag& mr = fb->Ary()[0];
  EXPECT_EQ(std::u16string(mr.MachineName, 32), u"yy" + std::u16string(30, u'\0'));
  EXPECT_EQ(std::u16string(mr.ModelName, 32), u"yy" + std::u16string(30, u'\0'));
  EXPECT_EQ(std::u16string(mr.Recommendation, 256), u"yy" + std::u16string(254, u'\0'));
  EXPECT_EQ(mr.Warning, 5);
  EXPECT_EQ(mr.States, nullptr);
  EXPECT_EQ(mr.Regimes, nullptr);
}

TEST_F(FindingsRepDO, CountToTransmitLimitsTheCopyOnly) {
  auto s = series({1, 2, 3, 4, 5});
  s->SetCountToTransmit(2);
  EXPECT_EQ(copyOf<IFindingsRep_TndItems>(s.get())->GetCount(), 2u);
  EXPECT_EQ(s->GetCount(), 5u);
  s->SetCountToTransmit(7);
  EXPECT_EQ(copyOf<IFindingsRep_TndItems>(s.get())->GetCount(), 5u);

  auto r = report(3);
  r->SetCountToTransmit(1);
  auto c = copyOf<IFindingsRep_Shops>(r.get());
  ASSERT_TRUE(c);
  ASSERT_EQ(c->GetCount(), 1u);
  EXPECT_EQ(r->GetCount(), 3u);
  ASSERT_TRUE(c->Ary()[0].Machines);
  ASSERT_EQ(c->Ary()[0].Machines->GetCount(), 1u);
  const FindingsRep_Machine_tag& m = c->Ary()[0].Machines->Ary()[0];
  EXPECT_EQ(m.MachineCode, 10);
  EXPECT_EQ(std::u16string(m.Recommendation), u"Check");
  ASSERT_TRUE(m.States);
  EXPECT_EQ(m.Regimes, nullptr);
  qx::ComPtr<IFindingsRep_TndItems> st;
  ASSERT_EQ(m.States->GetItem(0, st.put()), S_OK);
  ASSERT_EQ(st->GetCount(), 2u);
  EXPECT_EQ(st->Ary()[1].Value, 3);
  EXPECT_NE(c.get(), r.get()) << "an independent copy";
}

TEST_F(FindingsRepDO, MarshalSizesAndInterfaceChecks) {
  auto r = report(2);
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(r->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  DWORD size = 0;
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IFindingsRep_Shops, nullptr, MSHCTX_INPROC, nullptr, 0, &size), S_OK);
  ULONG nested = 0;
  EXPECT_EQ(CoGetMarshalSizeMax(&nested, IID_IFindingsRep_Machines, r->Ary()[0].Machines, MSHCTX_INPROC, nullptr, 0),
            S_OK);
  EXPECT_EQ(size, 20u + 2 * 656u + 2 * nested);
  CLSID cls{};
  EXPECT_EQ(m->GetUnmarshalClass(IID_IFindingsRep_Header, nullptr, 0, nullptr, 0, &cls), S_OK);
  EXPECT_EQ(cls, CLSID_FindingsRep);
  EXPECT_EQ(m->GetUnmarshalClass(IID_IFindingsRep_Machines, nullptr, 0, nullptr, 0, &cls), E_INVALIDARG);
  EXPECT_EQ(m->MarshalInterface(nullptr, IID_IUnknown, nullptr, 0, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(m->ReleaseMarshalData(nullptr), S_OK);
  EXPECT_EQ(m->DisconnectObject(0), S_OK);
  qx::ComPtr<IUnknown> out;
  qx::ComPtr<IStream> stm = streamOf(Bytes(20, 0));
  EXPECT_EQ(m->UnmarshalInterface(stm.get(), IID_IBaseArray, out.put_void()), E_INVALIDARG);

  // A nested object that cannot travel to another computer (no value object, no remote layer):
  // the sum stops there, the partial sum is stored and the failure answered.
  Probe p;
  auto a = make<IFindingsRep_TndItemsArray>(createTndItemsArray);
  a->Add(give(series({1})));
  p.refs = 2;  // the array releases one reference at its end
  a->Add(&p);
  qx::ComPtr<IMarshal> am;
  ASSERT_EQ(a->QueryInterface(IID_IMarshal, am.put_void()), S_OK);
  ULONG first = 0;
  qx::ComPtr<IFindingsRep_TndItems> s0;
  ASSERT_EQ(a->GetItem(0, s0.put()), S_OK);
  ASSERT_EQ(CoGetMarshalSizeMax(&first, IID_IFindingsRep_TndItems, s0.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0),
            S_OK);
  size = 0;
  const HRESULT hr = am->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0, &size);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(size, 4u + 2 * 4u + first);
}

TEST_F(FindingsRepDO, UnmarshallingIntoAFilledObjectReleasesItsRecords) {
  Probe p;
  auto r = make<IFindingsRep_Shops>(createReport);
  {
    auto states = make<IFindingsRep_TndItemsArray>(createTndItemsArray);
    states->Add(&p);
    auto ms = make<IFindingsRep_Machines>(createMachines);
    FindingsRep_Machine_tag m{};
    m.Regimes = states.get();
    states->AddRef();
    ms->Add(&m);
    FindingsRep_Shop_tag s{};
    s.Machines = ms.get();
    ms->AddRef();
    r->Add(&s);
  }
  EXPECT_EQ(unmarshalInto(r.get(), marshalBytes(report(1).get())), S_OK);
  EXPECT_EQ(p.refs, 0);
  EXPECT_EQ(r->GetCount(), 1u);

  // The series list keeps its storage.
  auto a = make<IFindingsRep_TndItemsArray>(createTndItemsArray);
  a->Alloc(8);
  Bytes empty{0, 0, 0, 0};
  EXPECT_EQ(unmarshalInto(a.get(), empty), S_OK);
  EXPECT_EQ(a->GetCount(), 0u);
}

// A two-shop report cut at every byte fails with 0x80070018 (or the nested packet's own code), keeps
// the shops read whole, and leaks nothing; a count no stream can hold fails before allocating.
TEST_F(FindingsRepDO, CutAndLyingStreamsFail) {
  const Bytes full = marshalBytes(report(2).get());
  const size_t firstEnd = 20 + 656 + (full.size() - 20 - 2 * 656) / 2;
  for (size_t cut = 0; cut < full.size(); ++cut) {
    auto r = make<IFindingsRep_Shops>(createReport);
    const HRESULT hr = unmarshalInto(r.get(), Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut)));
    ASSERT_TRUE(FAILED(hr)) << cut;
    if (cut < 20 + 656 || (cut >= firstEnd && cut < firstEnd + 656)) {
      EXPECT_EQ(hr, kShort) << cut;
    }
    EXPECT_EQ(r->GetCount(), cut >= firstEnd ? 1u : 0u) << cut;
  }
  struct Case {
    HRESULT (*create)(IUnknown*, TUnknown**);
    size_t header;
  };
  for (const Case& c : {Case{createReport, 16}, Case{createMachines, 0}, Case{createTndItems, 0},
                        Case{createTndItemsArray, 0}}) {
    auto obj = make<IUnknown>(c.create);
    Bytes b(c.header, 0);
    appendU32(b, 0xFFFFFFFFu);
    EXPECT_EQ(unmarshalInto(obj.get(), b), kShort);
  }
  // A series that may not grow to the count fails before it reads.
  auto s = series({});
  s->SetAutoExpandDelta(0);
  EXPECT_EQ(unmarshalInto(s.get(), marshalBytes(series({1}).get())), E_OUTOFMEMORY);
  // A nested packet of a class off the allow-list is refused.
  Bytes bad{1, 0, 0, 0, 1, 0, 0, 0};
  qx::test::append(bad, qx::test::packetHeader(IID_IFindingsRep_TndItems, CLSID_FindingsRep_DAO, 4));
  appendU32(bad, 0);
  auto a = make<IFindingsRep_TndItemsArray>(createTndItemsArray);
  EXPECT_EQ(unmarshalInto(a.get(), bad), E_ACCESSDENIED);
  EXPECT_EQ(a->GetCount(), 0u);
}

// A stream over bytes that cannot tell its size (Stat fails): its readers go field by field.
class SizelessStream final : public qx::test::TestStream<SizelessStream> {
 public:
  explicit SizelessStream(const Bytes& b) : inner_(streamOf(b)) {}
  HRESULT Read(void* pv, ULONG cb, ULONG* pcb) override { return inner_->Read(pv, cb, pcb); }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override {
    return inner_->Seek(move, origin, pos);
  }

 private:
  qx::ComPtr<IStream> inner_;
};

HRESULT sizeMax(IUnknown* obj, DWORD ctx, DWORD* size) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  return m->GetMarshalSizeMax(IID_IUnknown, nullptr, ctx, nullptr, 0, size);
}

// A copy read back, whether through CoUnmarshalInterface or a stream without a size, writes the
// bytes of its original and announces the same sizes; the series of a copied list are its
// entries as objects once asked for.
TEST_F(FindingsRepDO, CopiesWriteAsTheirOriginals) {
  auto list = make<IFindingsRep_TndItemsArray>(createTndItemsArray);
  list->Add(give(series({4, 5})));
  list->Add(nullptr);
  list->Add(give(series({})));
  auto ms = make<IFindingsRep_Machines>(createMachines);
  FindingsRep_Machine_tag m = machine(3);
  m.Regimes = give(list);
  ms->Add(&m);

  // A series nested in a list is the packet CoMarshalInterface writes for it.
  qx::ComPtr<IFindingsRep_TndItems> first;
  ASSERT_EQ(list->GetItem(0, first.put()), S_OK);
  Bytes want;
  appendU32(want, 3);
  appendU32(want, 1);
  qx::test::append(want, qx::test::packetOf(first.get(), IID_IFindingsRep_TndItems, MSHCTX_INPROC));
  const Bytes listBytes = marshalBytes(list.get());
  ASSERT_GT(listBytes.size(), want.size());
  EXPECT_EQ(Bytes(listBytes.begin(), listBytes.begin() + ptrdiff_t(want.size())), want);

  struct Case {
    const char* name;
    IUnknown* original;
    HRESULT (*create)(IUnknown*, TUnknown**);
  };
  auto rep = report(2);
  for (const Case& c : {Case{"series list", list.get(), createTndItemsArray}, Case{"machines", ms.get(), createMachines},
                        Case{"report", rep.get(), createReport}}) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = marshalBytes(c.original);
    auto viaPlatform = copyOf<IUnknown>(c.original);
    ASSERT_TRUE(viaPlatform);
    auto viaSizeless = make<IUnknown>(c.create);
    {
      qx::ComPtr<IMarshal> um;
      ASSERT_EQ(viaSizeless->QueryInterface(IID_IMarshal, um.put_void()), S_OK);
      auto stm = qx::makeObject<SizelessStream>(bytes);
      qx::ComPtr<IUnknown> self;
      ASSERT_EQ(um->UnmarshalInterface(stm.get(), IID_IUnknown, self.put_void()), S_OK);
    }
    for (IUnknown* copy : {viaPlatform.get(), viaSizeless.get()}) {
      EXPECT_EQ(marshalBytes(copy), bytes);
      DWORD a = 0, b = 0;
      EXPECT_EQ(sizeMax(copy, MSHCTX_LOCAL, &a), sizeMax(c.original, MSHCTX_LOCAL, &b));
      EXPECT_EQ(a, b);
      EXPECT_EQ(sizeMax(copy, 7, &a), sizeMax(c.original, 7, &b)) << "a context CoMarshalInterface refuses";
    }
  }

  auto copy = copyOf<IFindingsRep_TndItemsArray>(list.get());
  ASSERT_TRUE(copy);
  qx::ComPtr<IFindingsRep_TndItems> a, b, empty;
  ASSERT_EQ(copy->GetItem(0, a.put()), S_OK);
  ASSERT_EQ(copy->GetItem(0, b.put()), S_OK);
  EXPECT_EQ(a, b) << "the entry made once";
  ASSERT_EQ(a->GetCount(), 2u);
  EXPECT_EQ(a->Ary()[1].Value, 5);
  FindingsRep_TndItem_tag it{{1, 1}, 9};
  EXPECT_EQ(a->Add(&it), S_OK);
  ASSERT_EQ(copy->GetItem(2, empty.put()), S_OK);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->GetCount(), 0u);
  EXPECT_EQ(empty->Ary(), nullptr);
  auto again = copyOf<IFindingsRep_TndItemsArray>(copy.get());
  ASSERT_TRUE(again);
  qx::ComPtr<IFindingsRep_TndItems> grown;
  ASSERT_EQ(again->GetItem(0, grown.put()), S_OK);
  EXPECT_EQ(grown->GetCount(), 3u) << "what is added to the entry travels with the list";
  EXPECT_EQ(again->Detach(0), S_OK);
  EXPECT_EQ(again->Detach(1), S_OK);  // an entry never asked for
  EXPECT_EQ(again->GetCount(), 1u);
}

// Two threads asking a copied list for its series at once get one object per entry, each holding
// its entry's items; the object that lost the race gives the items back without freeing them.
TEST_F(FindingsRepDO, SeriesAskedForByTwoThreadsAreMadeOnce) {
  constexpr ULONG kSeries = 512;
  auto list = make<IFindingsRep_TndItemsArray>(createTndItemsArray);
  for (ULONG i = 0; i < kSeries; ++i) list->Add(give(series({static_cast<int>(i), 1})));
  auto copy = copyOf<IFindingsRep_TndItemsArray>(list.get());
  ASSERT_TRUE(copy);
  std::vector<qx::ComPtr<IFindingsRep_TndItems>> got[2];
  std::latch start(2);
  auto ask = [&](int t) {
    got[t].resize(kSeries);
    start.arrive_and_wait();
    for (ULONG i = 0; i < kSeries; ++i) copy->GetItem(i, got[t][i].put());
  };
  std::thread other(ask, 1);
  ask(0);
  other.join();
  for (ULONG i = 0; i < kSeries; ++i) {
    ASSERT_TRUE(got[0][i]) << i;
    ASSERT_EQ(got[0][i], got[1][i]) << i;
    ASSERT_EQ(got[0][i]->GetCount(), 2u) << i;
    EXPECT_EQ(got[0][i]->Ary()[0].Value, static_cast<int>(i));
  }
  EXPECT_EQ(marshalBytes(copy.get()), marshalBytes(list.get()));
}

// Inside a report, a series that travels by reference (no value object of this library) reaches
// the copy as the same object, next to the copied ones; the reference's token is used once.
TEST_F(FindingsRepDO, ForeignSeriesTravelByReferenceInsideACopy) {
  Probe p;
  auto r = report(2);
  {
    qx::ComPtr<IFindingsRep_TndItemsArray> regimes = make<IFindingsRep_TndItemsArray>(createTndItemsArray);
    regimes->Add(give(series({7})));
    regimes->Add(&p);
    FindingsRep_Machine_tag& m = r->Ary()[1].Machines->Ary()[0];
    m.Regimes = give(regimes);
  }
  const size_t tokens = qx::liveMarshalTokenCount();
  qx::ComPtr<IStream> stm = streamOf({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IFindingsRep_Shops, r.get(), MSHCTX_INPROC, nullptr, 0), S_OK);
  ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  qx::ComPtr<IFindingsRep_Shops> c;
  ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IFindingsRep_Shops, c.put_void()), S_OK);
  EXPECT_EQ(qx::liveMarshalTokenCount(), tokens);
  ASSERT_EQ(c->GetCount(), 2u);
  const FindingsRep_Machine_tag& m = c->Ary()[1].Machines->Ary()[0];
  ASSERT_TRUE(m.States && m.Regimes);
  qx::ComPtr<IFindingsRep_TndItems> own, foreign;
  ASSERT_EQ(m.Regimes->GetItem(0, own.put()), S_OK);
  ASSERT_EQ(m.Regimes->GetItem(1, foreign.put()), S_OK);
  EXPECT_EQ(foreign.get(), static_cast<IFindingsRep_TndItems*>(&p));
  ASSERT_EQ(own->GetCount(), 1u);
  EXPECT_EQ(own->Ary()[0].Value, 7);
  qx::ComPtr<IFindingsRep_TndItems> st;
  ASSERT_EQ(c->Ary()[0].Machines->Ary()[0].States->GetItem(0, st.put()), S_OK);
  EXPECT_EQ(st->GetCount(), 2u);
  foreign.reset();
  c.reset();
  r.reset();
  EXPECT_EQ(p.refs, 0);
}

// Nested packets are bounded by the packet that holds them: a series whose payload holds more
// than its items is read and the rest passed over; one whose payload runs past its list fails.
TEST_F(FindingsRepDO, NestedPayloadsAreBoundedByTheirList) {
  auto ms = make<IFindingsRep_Machines>(createMachines);
  FindingsRep_Machine_tag m = machine(1);
  m.Regimes = give(make<IFindingsRep_TndItemsArray>(createTndItemsArray));
  m.Regimes->Add(give(series({6})));
  ms->Add(&m);
  Bytes b = marshalBytes(ms.get());
  // machines count, record, States header and count, presence, then the series header
  const size_t seriesSize = 4 + 664 + kMarshalHeaderSize + 4 + 4 + 44;
  ASSERT_EQ(qx::getU32(b.data() + seriesSize), 4u + 2 * 12u);

  Bytes longer = b;
  qx::putU32(longer.data() + seriesSize, 4 + 2 * 12 + 4);
  qx::putU32(longer.data() + 4 + 664 + 44, qx::getU32(b.data() + 4 + 664 + 44) + 4);  // the States packet
  longer.insert(longer.begin() + ptrdiff_t(seriesSize + 4 + 4 + 2 * 12), {0xEE, 0xEE, 0xEE, 0xEE});
  auto read = make<IFindingsRep_Machines>(createMachines);
  ASSERT_EQ(unmarshalInto(read.get(), longer), S_OK);
  ASSERT_EQ(read->GetCount(), 1u);
  qx::ComPtr<IFindingsRep_TndItems> s, r;
  ASSERT_EQ(read->Ary()[0].States->GetItem(0, s.put()), S_OK);
  EXPECT_EQ(s->GetCount(), 2u);
  ASSERT_TRUE(read->Ary()[0].Regimes);
  ASSERT_EQ(read->Ary()[0].Regimes->GetItem(0, r.put()), S_OK);
  ASSERT_EQ(r->GetCount(), 1u);
  EXPECT_EQ(r->Ary()[0].Value, 6);

  Bytes past = b;
  qx::putU32(past.data() + seriesSize, 4 + 2 * 12 + 8);  // into the Regimes packet that follows
  auto cut = make<IFindingsRep_Machines>(createMachines);
  EXPECT_EQ(unmarshalInto(cut.get(), past), kShort);
  EXPECT_EQ(cut->GetCount(), 0u);
}

// A stream that takes its first `limit` bytes and then refuses the rest, as a full medium does.
class FullAfter final : public qx::test::TestStream<FullAfter> {
 public:
  explicit FullAfter(size_t limit) : inner_(streamOf({})), limit_(limit) {}
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcb) override {
    ULARGE_INTEGER at{};
    inner_->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at);
    const ULONG fit = at.QuadPart >= limit_ ? 0 : static_cast<ULONG>(std::min<uint64_t>(cb, limit_ - at.QuadPart));
    ULONG done = 0;
    if (fit) inner_->Write(pv, fit, &done);
    if (pcb) *pcb = done;
    return fit == cb ? S_OK : STG_E_MEDIUMFULL;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override {
    return inner_->Seek(move, origin, pos);
  }
  HRESULT Stat(STATSTG* st, DWORD flags) override { return inner_->Stat(st, flags); }
  Bytes written() { return bytesOf(inner_.get()); }

 private:
  qx::ComPtr<IStream> inner_;
  size_t limit_;
};

// A report copy that meets a full medium part way (also inside a block held back, and at the
// block's edges) fails, and what reached the stream is the start of the packet, in order.
TEST_F(FindingsRepDO, AWriteRefusedPartWayFailsTheCopy) {
  auto rep = report(8);
  qx::ComPtr<IStream> whole = streamOf({});
  ASSERT_EQ(CoMarshalInterface(whole.get(), IID_IFindingsRep_Shops, rep.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0),
            S_OK);
  const Bytes full = bytesOf(whole.get());
  const Bytes payload = qx::test::marshalStream(rep.get());
  ASSERT_GT(payload.size(), 8192u + kMarshalHeaderSize);
  std::vector<size_t> limits{0, 1, kMarshalHeaderSize, 8191, 8192, 8193, 8192 + kMarshalHeaderSize, full.size() - 1};
  for (size_t l = 3; l < full.size(); l += 97) limits.push_back(l);
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(rep->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  for (size_t limit : limits) {
    SCOPED_TRACE(limit);
    auto viaPlatform = qx::makeObject<FullAfter>(limit);
    EXPECT_TRUE(FAILED(CoMarshalInterface(viaPlatform.get(), IID_IFindingsRep_Shops, rep.get(),
                                          MSHCTX_DIFFERENTMACHINE, nullptr, 0)));
    Bytes a = viaPlatform->written();
    EXPECT_LE(a.size(), limit);
    if (a.size() >= kMarshalHeaderSize) qx::putU32(a.data() + 44, qx::getU32(full.data() + 44));  // patched last
    EXPECT_TRUE(std::equal(a.begin(), a.end(), full.begin()));
    if (limit >= payload.size()) continue;
    auto direct = qx::makeObject<FullAfter>(limit);
    EXPECT_TRUE(FAILED(m->MarshalInterface(direct.get(), IID_IFindingsRep_Shops, nullptr, MSHCTX_DIFFERENTMACHINE,
                                           nullptr, 0)));
    const Bytes b = direct->written();
    EXPECT_EQ(b.size(), limit);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), payload.begin()));
  }
}

// A memory stream on a block that cannot grow takes a report that fills it exactly, byte for byte
// as one that grows takes it, and refuses one a byte too big.
TEST_F(FindingsRepDO, AFixedMemoryBlockTakesAReportThatFitsIt) {
  auto rep = report(60);
  qx::ComPtr<IStream> grows = streamOf({});
  ASSERT_EQ(CoMarshalInterface(grows.get(), IID_IFindingsRep_Shops, rep.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0),
            S_OK);
  const Bytes full = bytesOf(grows.get());
  ASSERT_GT(full.size(), size_t{64 * 1024});
  for (size_t room : {full.size(), full.size() - 1}) {
    SCOPED_TRACE(room);
    HGLOBAL h = GlobalAlloc(GMEM_FIXED, room);
    ASSERT_NE(h, nullptr);
    qx::ComPtr<IStream> fixed;
    ASSERT_EQ(CreateStreamOnHGlobal(h, TRUE, fixed.put()), S_OK);
    ASSERT_EQ(fixed->SetSize(ULARGE_INTEGER{}), S_OK);
    const HRESULT hr =
        CoMarshalInterface(fixed.get(), IID_IFindingsRep_Shops, rep.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0);
    if (room == full.size()) {
      ASSERT_EQ(hr, S_OK);
      EXPECT_TRUE(bytesOf(fixed.get()) == full);
    } else {
      EXPECT_EQ(hr, STG_E_MEDIUMFULL);
    }
  }
}

// Packets nested far deeper than a report ever is (a list of series whose entry is again a
// list of series, a machine's states that are a machines list) are refused at the first wrong
// class, without descending: the reader's stack does not grow with the nesting.
TEST_F(FindingsRepDO, DeeplyNestedPacketsAreRefused) {
  constexpr uint32_t kDepth = 5000;
  // A list of series whose one entry is the packet within, innermost an empty list.
  Bytes lists;
  constexpr uint32_t kListLevel = 8 + kMarshalHeaderSize;
  for (uint32_t i = kDepth; i > 0; --i) {
    appendU32(lists, 1);
    appendU32(lists, 1);
    qx::test::append(lists, qx::test::packetHeader(IID_IFindingsRep_TndItems, CLSID_FindingsRep_TndItemsArray,
                                                   (i - 1) * kListLevel + 4));
  }
  appendU32(lists, 0);
  EXPECT_EQ(qx::test::unmarshalPayload(CLSID_FindingsRep_TndItemsArray, lists), E_INVALIDARG);

  // Machines whose one machine's states are a machines packet again, inside a report.
  constexpr uint32_t kMachinesLevel = 4 + 664 + kMarshalHeaderSize;
  Bytes rep(16, 0);
  appendU32(rep, 1);
  Bytes shop(656, 0);
  qx::putU32(shop.data() + 652, 1);
  qx::test::append(rep, shop);
  qx::test::append(rep, qx::test::packetHeader(IID_IFindingsRep_Machines, CLSID_FindingsRep_Machines,
                                               kDepth * kMachinesLevel + 4));
  Bytes rec(664, 0);
  qx::putU32(rec.data() + 656, 1);
  for (uint32_t i = kDepth; i > 0; --i) {
    appendU32(rep, 1);
    qx::test::append(rep, rec);
    qx::test::append(rep, qx::test::packetHeader(IID_IFindingsRep_TndItemsArray, CLSID_FindingsRep_Machines,
                                                 (i - 1) * kMachinesLevel + 4));
  }
  appendU32(rep, 0);
  EXPECT_EQ(qx::test::unmarshalPayload(CLSID_FindingsRep, rep), E_INVALIDARG);
}

// A read that fails leaves the stream where a nested packet read by CoUnmarshalInterface leaves
// it: past the payload of the outermost nested packet that failed, or where a cut stream ends.
TEST_F(FindingsRepDO, AFailedReadLeavesTheStreamAsThePlatformDoes) {
  auto ms = make<IFindingsRep_Machines>(createMachines);
  for (int code : {1, 2}) {
    FindingsRep_Machine_tag m = machine(code);
    ms->Add(&m);
  }
  const Bytes b = marshalBytes(ms.get());
  // count, record, then the first States packet: header, count, presence, series header, series
  constexpr size_t kStates = 4 + 664, kSeries = kStates + kMarshalHeaderSize + 8 + kMarshalHeaderSize;
  constexpr size_t kStatesEnd = kSeries + 4 + 2 * 12;
  ASSERT_EQ(qx::getU32(b.data() + kStates + 44), kStatesEnd - kStates - kMarshalHeaderSize);
  struct Case {
    const char* name;
    size_t at;  // where 0xFFFFFFFF goes, or 0
    size_t cut;  // the bytes kept
    uint64_t pos;
  };
  for (const Case& c : {Case{"list count", kStates + kMarshalHeaderSize, b.size(), kStatesEnd},
                        Case{"series count", kSeries, b.size(), kStatesEnd},
                        Case{"cut in a record", 0, kStatesEnd + 600, kStatesEnd + 600},
                        Case{"cut in a header", 0, kStatesEnd + 664 + 16, kStatesEnd + 664 + 16},
                        Case{"cut in a payload", 0, b.size() - 6, kStatesEnd + 664 + kMarshalHeaderSize}}) {
    SCOPED_TRACE(c.name);
    Bytes in(b.begin(), b.begin() + ptrdiff_t(c.cut));
    if (c.at) qx::putU32(in.data() + c.at, 0xFFFFFFFFu);
    auto read = make<IFindingsRep_Machines>(createMachines);
    qx::ComPtr<IMarshal> um;
    ASSERT_EQ(read->QueryInterface(IID_IMarshal, um.put_void()), S_OK);
    qx::ComPtr<IStream> stm = streamOf(in);
    qx::ComPtr<IUnknown> self;
    EXPECT_EQ(um->UnmarshalInterface(stm.get(), IID_IUnknown, self.put_void()), kShort);
    ULARGE_INTEGER at{};
    ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at), S_OK);
    EXPECT_EQ(at.QuadPart, c.pos);
    EXPECT_EQ(read->GetCount(), c.cut > kStatesEnd && !c.at ? 1u : 0u);
  }
}

// ---- Another process ----

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST_F(FindingsRepDO, CopyReachesAChildProcess) {
  auto r = report(2);
  const Bytes sent = qx::test::packetOf(r.get(), IID_IFindingsRep_Shops, MSHCTX_LOCAL);
  const std::string dir = qx::test::makeTempDir().string();
  writeFile(dir + "/report.in", sent);
  ASSERT_EQ(qx::test::runSelfChild(
                "FindingsRepDOChild.ReadsAndWritesBack",
                {{"QX_FINDINGSREP_CHILD_DIR", dir},
                 {"QX_FINDINGSREP_PARENT_HOME", qx::test::home().string()}}),
            0);
  EXPECT_EQ(readFile(dir + "/report.out"), sent);
}

// Runs only as the child of the test above: reads the report through the installed library.
TEST(FindingsRepDOChild, ReadsAndWritesBack) {
  const char* dir = std::getenv("QX_FINDINGSREP_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "runs as a child of CopyReachesAChildProcess";
  setenv("QX_HOME", std::getenv("QX_FINDINGSREP_PARENT_HOME"), 1);
  qx::ComPtr<IUnknown> loaded;
  ASSERT_EQ(CoCreateInstance(CLSID_FindingsRep, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, loaded.put_void()), S_OK);
  const std::string base = std::string(dir) + "/report";
  qx::ComPtr<IStream> in = streamOf(readFile(base + ".in"));
  qx::ComPtr<IFindingsRep_Shops> r;
  ASSERT_EQ(CoUnmarshalInterface(in.get(), IID_IFindingsRep_Shops, r.put_void()), S_OK);
  ASSERT_EQ(r->GetCount(), 2u);
  writeFile(base + ".out", qx::test::packetOf(r.get(), IID_IFindingsRep_Shops, MSHCTX_LOCAL));
}

}  // namespace
}  // namespace frdo::test
