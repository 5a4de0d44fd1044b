// The inspection builder against a fake container whose data objects hold scripted archived
// records: the set header, the point records in the order of the data objects, the band rules,
// the records of the selected time, the synchronous waves and the failures of single points.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "SurveySerial/SurveySerial.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "inspexport.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/commalocale.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/parts.h"
#include "qxbasecf/trendstorage.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/classids.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/qxdbobj.h"

using qx::ComPtr;
using qx::fakes::FakeContainer;
using namespace qxcollectors;

namespace {

// Both are FILETIME counts of 100 ns, so 36000000000 is 3600 s and kT2 lies one hour after kT1.
// The low 32 bits of kT1 are zero, while kT2 differs from it in both halves.
constexpr LONGLONG kT1 = 0x01DC7A6B00000000LL, kT2 = kT1 + 36000000000LL;

// Creates a registered component by class id. A failure is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value; the caller then gets whatever p holds and
// goes on, so the suite's libraries must be registered first.
template <class I>
ComPtr<I> make(REFCLSID clsid) {
  ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
  return p;
}

// One archived record: its members by key.
class Row final : public qx::ComObject<Row, IObjectArray> {
 public:
  // Only GetCount, GetItemsStreamSize and GetMember answer for a record; the other methods refuse
  // or give null, so code that starts to need one of them has to script it here.
  HRESULT Alloc(DWORD) override { return E_NOTIMPL; }
  HRESULT Expand(DWORD) override { return E_NOTIMPL; }
  HRESULT Detach(DWORD) override { return E_NOTIMPL; }
  DWORD GetCount() override { return 1; }
  HRESULT SetAutoExpandDelta(DWORD) override { return E_NOTIMPL; }
  HRESULT SetCountToTransmit(DWORD) override { return E_NOTIMPL; }
  HRESULT AddSchema(const CLSID*, const IID*, const GUID*) override { return E_NOTIMPL; }
  IUnknown* GetItem(DWORD, REFIID) override { return nullptr; }
  IUnknown* AddItem(const IID*) override { return nullptr; }
  HRESULT AssignTo(DWORD, const GUID*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetCopy(DWORD, const GUID*, REFIID, void**) override { return E_NOTIMPL; }
  // The record counts as an array of one item, so index 0 is the sole valid one. The output is
  // cleared before the lookup, which leaves null behind on a bad index or an absent key. The key
  // is dereferenced at once and must not be null.
  HRESULT GetMember(DWORD i, const GUID* id, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    auto it = members.find(*id);
    if (i != 0 || it == members.end()) return E_INVALIDARG;
    // The object is asked for the caller's interface, which need not be the one used as the key: a
    // time scalar is stored under IID_IDbTime.
    return it->second->QueryInterface(riid, ppv);
  }
  DWORD GetItemsStreamSize() override { return 0; }
  HRESULT ReadItems(IStream*) override { return E_NOTIMPL; }
  HRESULT WriteItems(IStream*) override { return E_NOTIMPL; }
  std::map<GUID, ComPtr<IUnknown>> members;
};

// An iterator over at most one record. DataNode::OpenTrend makes a new one for each read, so using
// it up does not touch the scripted records.
class Rows final : public qx::ComObject<Rows, ITrendDataIterator> {
 public:
  HRESULT Next(LONG, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // The end is S_FALSE, which SUCCEEDED() accepts; a caller has to compare with S_OK or look at
    // the null output.
    if (!row) return S_FALSE;
    // Moving the record out makes the next call report the end. The local pointer keeps the record
    // alive until QueryInterface has taken the caller's reference.
    auto r = std::move(row);
    return r->QueryInterface(riid, ppv);
  }
  HRESULT Skip(LONG) override { return E_NOTIMPL; }
  HRESULT Reset() override { return E_NOTIMPL; }
  HRESULT Clone(ITrendDataIterator**) override { return E_NOTIMPL; }
  // Assignment binds tighter than the comma, so *s becomes 1 or 0 first and the method then
  // returns S_OK.
  HRESULT GetResultState(LONG* s) override { return *s = row ? 1 : 0, S_OK; }
  ComPtr<Row> row;
};

// A data object: its template and its archived records by time; the read answers the record of
// the filter's begin time.
class DataNode final : public qx::ComObject<DataNode, IDataStorage, ITrendStorage> {
 public:
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  // Needs tmpl to be set; data() fills it before it gives the node to the container.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return tmpl->QueryInterface(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  // Answers an archive read. The filter has to be an object set with a time filter as a member;
  // without that the read is refused. An instant with no scripted record is still a success, with
  // an empty iterator, so "no data" and "failed" stay apart.
  HRESULT OpenTrend(LPCWSTR name, IUnknown* filter, DWORD kind, REFIID riid, void** ppv) override {
    // A read of another trend or another kind fails the test here, yet is still answered, so the
    // later checks run as well.
    EXPECT_EQ(std::u16string(name), u"ARCH");
    EXPECT_EQ(kind, 6u);
    ComPtr<IObjectSet> set;
    ComPtr<ITimeTrendFilter> time;
    FILETIME begin{}, end{};
    if (!filter || FAILED(filter->QueryInterface(IID_IObjectSet, set.put_void())) ||
        FAILED(set->GetMember(&IID_ITimeTrendFilter, IID_ITimeTrendFilter, time.put_void())) ||
        FAILED(time->GetBeginTime(&begin)) || FAILED(time->GetEndTime(&end)))
      return E_INVALIDARG;
    // The builder has to ask for a single instant, begin equal to end. FILETIME has no comparison
    // operator, hence the comparison of bytes.
    EXPECT_EQ(std::memcmp(&begin, &end, sizeof begin), 0);
    auto rows = qx::makeObject<Rows>();
    // The high half is widened to 64 bits before the shift, as shifting a 32-bit value by 32 is
    // undefined. For kT1 the halves 0x01DC7A6B and 0 give back the map's key.
    auto it =
        records.find(static_cast<LONGLONG>(static_cast<ULONGLONG>(begin.dwHighDateTime) << 32 | begin.dwLowDateTime));
    // The record is shared and stays in the map, so the same time can be selected again.
    if (it != records.end()) rows->row = it->second;
    return rows->QueryInterface(riid, ppv);
  }
  ComPtr<IUnknown> tmpl;
  // Keyed by FILETIME value. Tests may fill it after the node is in the container, since the read
  // looks here only when it is opened.
  std::map<LONGLONG, ComPtr<Row>> records;
};

// The owner's event log: the message and code of each error written.
struct ErrorLog final : IEventLogHelper {
  HRESULT Info(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, DWORD, DWORD) override { return hr; }
  HRESULT InfoG1(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, DWORD, DWORD) override { return hr; }
  HRESULT Warning(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return hr; }
  HRESULT WarningG1(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return hr; }
  // Of all the methods only this one records. Each hands back the code it was given, so a caller
  // that returns the logger's result keeps its failure code.
  HRESULT Error(DWORD message, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override {
    errors.push_back({message, hr});
    return hr;
  }
  HRESULT ErrorG1(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return hr; }
  HRESULT Other(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return hr; }
  HRESULT OtherG1(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return hr; }
  HRESULT Write(DWORD, DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return hr; }
  std::vector<std::pair<DWORD, HRESULT>> errors;
};

// A data object whose template read throws something other than the checked failure.
class ThrowingNode final : public qx::ComObject<ThrowingNode, IDataStorage> {
 public:
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  // A standard exception, not a TXCheck, so it reaches the builder by another way than a failed
  // HRESULT does.
  HRESULT GetDataTemplate(REFIID, void**) override { throw std::runtime_error("broken"); }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
};

class InspBuilderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once before the first test; without the registration CoCreateInstance would not find
    // the templates, scalars and arrays that the fixture makes.
    ASSERT_TRUE(qx::test::registerComponents(
        {"qxutilcls", "ZeltValueObjects", "qxdatcls", "ZeltDict_DomainObjects", "SurveySerial"}));
  }
  // Builds the tree from the top down, because each node needs its parent's id: root, plant 12,
  // shop 7, machine. The reference data is set before any builder runs.
  void SetUp() override {
    c_ = FakeContainer::create();
    c_->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(qx::fakes::FakeRefData::create().get()));
    plant_ = structNode(c_->root(), u"Plant", CLSID_PlantNode, CLSID_PlantTemplate, u"12");
    shop_ = structNode(plant_, u"Shop", CLSID_SegmentNode, CLSID_SegmentTemplate, u"7");
    machine_ = structNode(shop_, u"Pump", CLSID_MachineNode, CLSID_MachineTemplate, u"65836");  // 0x1012C
  }
  // Adds a structure node whose template holds its name and code. The name is given twice, to the
  // container's entry and to the template. The template is filled before the node is attached, so
  // the container does not see a half-made one.
  OBJID structNode(const OBJID& parent, const char16_t* name, const CLSID& cls, const CLSID& tcls,
                   const char16_t* code) {
    const OBJID id = c_->add(parent, name, cls);
    auto node = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    IStructTemplate* t = node->make<IStructTemplate>(tcls, IID_IStructTemplate);
    EXPECT_NE(t, nullptr);
    if (t) {
      t->SetName(name);
      t->SetTextCode(code);
    }
    c_->setInstance(id, static_cast<IDataStorage*>(node.get()));
    nodes_.push_back(node);
    return id;
  }
  // Adds a measuring point below machine_. Its number is in the link template, its direction and
  // suffix in the point template; a node lacking the link template is how other tests make a point
  // fail.
  OBJID point(const char16_t* name, LONG number, LONG direction, const char16_t* suffix) {
    const OBJID id = c_->add(machine_, name, CLSID_PointNode);
    auto node = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    node->make<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate)->GetPtr()->point_number = number;
    IPointTemplate* pt = node->make<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate);
    pt->GetPtr()->direction_type_id = direction;
    pt->SetTextCode(suffix);
    c_->setInstance(id, static_cast<IDataStorage*>(node.get()));
    nodes_.push_back(node);
    return id;
  }
  // Adds a data object with a real, default template of class tcls. All are named "D", so a test
  // tells them apart by the node returned, through which it also scripts the records.
  ComPtr<DataNode> data(const OBJID& parent, const CLSID& cls, const CLSID& tcls) {
    const OBJID id = c_->add(parent, u"D", cls);
    auto node = qx::makeObject<DataNode>();
    EXPECT_EQ(CoCreateInstance(tcls, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, node->tmpl.put_void()), S_OK);
    c_->setInstance(id, static_cast<IDataStorage*>(node.get()));
    data_.push_back(node);
    return node;
  }
  // A band is a data object whose parameter template has band fields. The centre is text, so a
  // test can store one that is not a number, or an empty one.
  ComPtr<DataNode> band(const OBJID& p, LONG type, const char16_t* centre, bool measured = true) {
    auto node = data(p, CLSID_CalcBand, CLSID_ParamTemplate);
    ComPtr<IParamTemplate> t;
    EXPECT_EQ(node->tmpl->QueryInterface(IID_PPV_ARGS(&t)), S_OK);
    // The whole attribute word is replaced: the measured bit alone, or nothing, in which case the
    // builder makes no point record for the band.
    t->GetPtr()->Attributes = measured ? SETTING_ATTR_measured : 0;
    t->GetPtr()->band_type_id = type;
    t->GetPtr()->unit_type_id = 103;
    t->GetPtr()->band_low_range = 10;
    t->GetPtr()->band_high_range = 20;
    t->SetBandCentralFrequency(centre);
    return node;
  }
  // The part common to all records, the time. valueRow and waveRow add their data to it.
  static ComPtr<Row> row(LONGLONG t) {
    auto r = qx::makeObject<Row>();
    auto time = make<ITimeScalar>(CLSID_TimeScalar);
    time->SetValue(static_cast<uint64_t>(t));
    r->members[IID_IDbTime] = ComPtr<IUnknown>(time.get());
    return r;
  }
  static ComPtr<Row> valueRow(LONGLONG t, float v) {
    auto r = row(t);
    auto value = make<IFloatScalar>(CLSID_FloatScalar);
    value->SetValue(v);
    r->members[IID_IDbParamData] = ComPtr<IUnknown>(value.get());
    return r;
  }
  // A wave record whose contents show their own position: sample i has the value i, and pulse i
  // the mark 2*i. With no items and no pulses the two arrays are still present, but empty.
  static ComPtr<Row> waveRow(LONGLONG t, ULONG samples, const std::vector<TSYNCRO_tag>& items, ULONG pulses) {
    auto r = row(t);
    auto values = make<IFloatArray>(CLSID_FloatArray);
    values->Alloc(samples);
    for (ULONG i = 0; i < samples; ++i) values->Ary()[i] = static_cast<float>(i);
    r->members[IID_IDbWaveData] = ComPtr<IUnknown>(values.get());
    auto sync = make<ISyncArray>(CLSID_SyncArray);
    for (const TSYNCRO_tag& s : items) sync->Add(&s);
    r->members[IID_ISyncArray] = ComPtr<IUnknown>(sync.get());
    auto marks = make<IIntArray>(CLSID_IntArray);
    // Five pulses give the marks 0, 2, 4, 6, 8, so a mark divided by two tells which pulse a
    // result was cut from.
    for (ULONG i = 0; i < pulses; ++i) marks->Add(i * 2);
    r->members[IID_IIntArray] = ComPtr<IUnknown>(marks.get());
    return r;
  }
  // Gives the point records of the first machine. The pointer is borrowed from the builder's set,
  // so it is good only while the builder lives; the tests fetch it again after SelectTime.
  TInspPoint_struct* records(InspBuilder& b, ULONG* count) {
    const TInspection2_struct* s = b.Set();
    EXPECT_TRUE(s->Machines);
    IInspPointArray* points = s->Machines->GetBuffer()[0].Points;
    *count = points->GetCount();
    return points->GetBuffer();
  }

  ComPtr<FakeContainer> c_;
  OBJID plant_{}, shop_{}, machine_{};
  // The fixture holds a reference to the fakes made by its helpers, so they last for the whole
  // test.
  std::vector<ComPtr<qx::fakes::FakeTemplateStorage>> nodes_;
  std::vector<ComPtr<DataNode>> data_;
};

// No station: the plant's number and name stand in; no points: one machine, no point records.
TEST_F(InspBuilderTest, TheHeaderOfAMachineWithoutPoints) {
  InspBuilder b(c_.get(), nullptr);
  ASSERT_TRUE(b.Build(machine_));
  const TInspection2_struct* s = b.Set();
  EXPECT_EQ(s->CompanyID, 12u);
  EXPECT_EQ(s->PlantID, 12u);
  EXPECT_EQ(s->ShopID, 7u);
  EXPECT_EQ(s->CodePage, 65001u);
  EXPECT_EQ(s->bias, 0u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(s->PlantName)), u"Plant");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(s->ShopName)), u"Shop");
  const TInspMachine_struct& m = s->Machines->GetBuffer()[0];
  // The code 65836 is 0x1012C; the record keeps its low 16 bits, 0x012C or 300.
  EXPECT_EQ(m.MachineID, 0x012C);
  EXPECT_EQ(m.WaveCodeMin, 0u);
  EXPECT_EQ(m.WaveCodeMax, 0xFFFFu);
  EXPECT_EQ(m.SpectrumCodeMax, 0xFFFFu);
  ULONG connected = 0;
  ASSERT_EQ(m.ConnectionStatus->OLE_GetValue(&connected), S_OK);
  EXPECT_EQ(connected, 1u);
  EXPECT_EQ(m.Points->GetCount(), 0u);
  // The machine's start time is filled in by SelectTime, not by Build.
  b.SelectTime(kT1);
  EXPECT_EQ(m.StartTimeLocal.dwLowDateTime, static_cast<DWORD>(kT1));
  // A machine outside any shop fails the build.
  const OBJID lonely = structNode(c_->root(), u"Lonely", CLSID_MachineNode, CLSID_MachineTemplate, u"1");
  // Caught by hand, not with EXPECT_THROW, because the message number and the code are checked
  // too. Here Build throws; for a failing point or data object it returns false and keeps the
  // rest.
  try {
    b.Build(lonely);
    ADD_FAILURE() << "no failure";
  } catch (const XCHECK::TXCheck& x) {
    EXPECT_EQ(x.MessageId(), 3471u);
    // 0x80070002 is the HRESULT form of the Win32 error "file not found".
    EXPECT_EQ(x.hResult(), static_cast<HRESULT>(0x80070002u));
  }
}

// Two waves, three bands and a parameter give their point records in the order wave, wave,
// band ..., parameter; a band whose measured bit is clear gives none, one with letters for its
// centre fails alone. Each record has its data of the selected time or none.
TEST_F(InspBuilderTest, PointRecordsFollowTheDataObjects) {
  const OBJID p = point(u"1V", 1, 10, u"abc");
  auto w1 = data(p, CLSID_RetentionWave, CLSID_WaveTemplate);
  auto w2 = data(p, CLSID_RetentionWave, CLSID_WaveTemplate);
  auto peak = band(p, 6, u"");
  auto hz = band(p, 2, u"50");
  band(p, 3, u"fifty");      // fails: letters
  band(p, 2, u"50", false);  // not exported
  auto param = data(p, CLSID_RetentionParam, CLSID_ParamTemplate);
  // The first numbers of the two items, 2 and 3, are their pulse counts; together they use up the
  // five marks.
  w1->records[kT1] = waveRow(kT1, 8, {{2, 4, 1, 1}, {3, 4, 2, 1}}, 5);
  w2->records[kT2] = waveRow(kT2, 4, {}, 0);
  peak->records[kT1] = valueRow(kT1, 2.5f);
  hz->records[kT1] = valueRow(kT1, 3.5f);
  param->records[kT1] = valueRow(kT1, 4.5f);

  InspBuilder b(c_.get(), nullptr);
  // False reports that something failed, but the set is still usable: the records of the other
  // data objects are checked below.
  EXPECT_FALSE(b.Build(machine_));  // the band with letters
  ULONG n = 0;
  TInspPoint_struct* r = records(b, &n);
  // Two waves, two of the four bands and one parameter make five.
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(b.LoaderCount(), 5u);
  for (ULONG i = 0; i < n; ++i) {
    EXPECT_EQ(r[i].PointNum, 1);
    EXPECT_EQ(r[i].DirCode, 10u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r[i].Abbrev)), u"abc");
    // Direction 10 is the second row of the fake table; the record holds at most the first four
    // characters of its short name.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r[i].Dir)),
              qx::fakes::fakeDirectionRows()[1].shortName.substr(0, 4));
  }
  b.SelectTime(kT1);
  r = records(b, &n);
  ComPtr<IInspWave2> wave;
  ASSERT_TRUE(r[0].Item);
  ASSERT_EQ(r[0].Item->QueryInterface(IID_PPV_ARGS(&wave)), S_OK);
  ComPtr<IFloatArray> samples;
  ASSERT_EQ(wave->GetData()->Values->QueryInterface(IID_PPV_ARGS(&samples)), S_OK);
  EXPECT_EQ(samples->GetCount(), 8u);
  IInspSyncArray* sync = wave->GetData()->Sync;
  ASSERT_TRUE(sync);
  ASSERT_EQ(sync->GetCount(), 2u);
  EXPECT_EQ(sync->GetBuffer()[0].SyncID, 0);
  EXPECT_EQ(sync->GetBuffer()[1].SyncID, 1);
  // The second item takes three marks after the first item's two: from 0, 2, 4, 6, 8 it gets 4, 6,
  // 8.
  EXPECT_EQ(sync->GetBuffer()[1].Numbers->GetCount(), 3u);
  EXPECT_EQ(sync->GetBuffer()[1].Numbers->Ary()[0], 4u);  // behind the first item's two
  EXPECT_EQ(r[1].Item, nullptr);                          // no record at this time
  // A record without data has no item, and the low half of its time is all ones.
  EXPECT_EQ(r[1].Time.dwLowDateTime, 0xFFFFFFFFu);
  ComPtr<IInspBand> b1, b2;
  ASSERT_EQ(r[2].Item->QueryInterface(IID_PPV_ARGS(&b1)), S_OK);
  // Band type 6 with an empty centre gives 1, 2, 1 for these fields; type 2 with the centre "50"
  // gives 2, 1, 2 below, with Fc taken from the text.
  EXPECT_EQ(b1->GetData()->BandType, 1u);
  EXPECT_EQ(b1->GetData()->ValueType, 2u);
  EXPECT_EQ(b1->GetData()->FreqType, 1u);
  EXPECT_FLOAT_EQ(b1->GetData()->Value, 2.5f);
  ASSERT_EQ(r[3].Item->QueryInterface(IID_PPV_ARGS(&b2)), S_OK);
  EXPECT_EQ(b2->GetData()->BandType, 2u);
  EXPECT_EQ(b2->GetData()->ValueType, 1u);
  EXPECT_EQ(b2->GetData()->FreqType, 2u);
  EXPECT_FLOAT_EQ(b2->GetData()->Fc, 50.0f);
  EXPECT_FLOAT_EQ(b2->GetData()->Flow, 10.0f);
  ComPtr<IInspParam> pv;
  ASSERT_EQ(r[4].Item->QueryInterface(IID_PPV_ARGS(&pv)), S_OK);
  EXPECT_FLOAT_EQ(pv->GetData()->Value, 4.5f);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(b1->GetData()->UnitType)),
            qx::fakes::fakeUnitRows()[2].abbreviation);

  // The next time: the other wave, the rest without data; the running index starts again.
  b.SelectTime(kT2);
  r = records(b, &n);
  // The wave shown for kT1 must be gone, not left over from the earlier selection.
  EXPECT_EQ(r[0].Item, nullptr);
  ASSERT_TRUE(r[1].Item);
  for (ULONG i = 2; i < n; ++i) EXPECT_EQ(r[i].Item, nullptr);
}

// Names that fill their fields in characters but not in the file's UTF-8 (Cyrillic: two bytes
// each): cut to what the file's string fields hold, so the set is saved (it was refused as
// incompatible, and the machine's export failed).
TEST_F(InspBuilderTest, NonAsciiTextsAreCutToTheirFileFields) {
  // 200 letters of two bytes each need 400 bytes in UTF-8.
  const std::u16string longName(200, u'\u041d');
  const OBJID other = structNode(shop_, longName.c_str(), CLSID_MachineNode, CLSID_MachineTemplate, u"5");
  const char16_t* suffix = u"\u041f\u043e\u0434\u0448\u0438\u043f\u043d\u0438\u043a \u043b\u0435\u0432\u044b\u0439";
  const OBJID p = point(u"1V", 1, 10, suffix);
  auto param = data(p, CLSID_RetentionParam, CLSID_ParamTemplate);
  param->records[kT1] = valueRow(kT1, 4.5f);
  auto formatter = make<IHubx2_InspectionFormatter2>(CLSID_CInspectionFormatter2);
  const std::u16string file = qx::toUtf16((qx::test::makeTempDir("cut") / "insp").string());
  // machine_ has the long suffix on its point and the other machine the long name, so each cut is
  // tested by a save of its own.
  for (const OBJID& m : {machine_, other}) {
    InspBuilder b(c_.get(), nullptr);
    EXPECT_TRUE(b.Build(m));
    b.SelectTime(kT1);
    EXPECT_EQ(formatter->Save(b.Set(), file.c_str(), FALSE), S_OK);
  }
  InspBuilder b(c_.get(), nullptr);
  ASSERT_TRUE(b.Build(machine_));
  ULONG n = 0;
  const TInspPoint_struct* r = records(b, &n);
  ASSERT_EQ(n, 1u);
  // Seven of the fifteen characters are kept; an eighth letter would bring the text to 16 bytes.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r[0].Abbrev)), std::u16string(suffix, 7));  // 14 bytes
  InspBuilder o(c_.get(), nullptr);
  ASSERT_TRUE(o.Build(other));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(o.Set()->Machines->GetBuffer()[0].Name)),
            longName.substr(0, 127));
}

// The centre a band stores ("12.5", written with a point) is read with its point under a
// decimal-comma desktop locale: it was read as 12 followed by a stray "." and the build failed.
TEST_F(InspBuilderTest, ABandCentreKeepsItsPointUnderADecimalCommaLocale) {
  const OBJID p = point(u"1V", 1, 10, u"abc");
  auto hz = band(p, 2, u"12.5");
  hz->records[kT1] = valueRow(kT1, 3.5f);
  // Declared before the builder, so that both Build and SelectTime run under the comma locale.
  const qx::test::CommaLocale comma;
  InspBuilder b(c_.get(), nullptr);
  EXPECT_TRUE(b.Build(machine_));
  ULONG n = 0;
  TInspPoint_struct* r = records(b, &n);
  ASSERT_EQ(n, 1u);
  b.SelectTime(kT1);
  r = records(b, &n);
  ComPtr<IInspBand> band;
  ASSERT_TRUE(r[0].Item);
  ASSERT_EQ(r[0].Item->QueryInterface(IID_PPV_ARGS(&band)), S_OK);
  EXPECT_EQ(band->GetData()->FreqType, 2u);
  EXPECT_FLOAT_EQ(band->GetData()->Fc, 12.5f);
}

// A failing point (no link template) leaves the others; excess pulses fail the wave's read.
TEST_F(InspBuilderTest, AFailingPointLeavesTheOthersAndExcessPulsesFail) {
  point(u"1", 1, 10, u"");
  const OBJID broken = c_->add(machine_, u"2", CLSID_PointNode);
  c_->setInstance(broken, static_cast<IDataStorage*>(qx::makeObject<qx::fakes::FakeTemplateStorage>().get()));
  const OBJID third = point(u"3", 3, 10, u"");
  // The point number 0 is valid: its parameter is one of the two loaders counted below.
  data(point(u"0", 0, 10, u""), CLSID_RetentionParam, CLSID_ParamTemplate);
  auto w = data(third, CLSID_RetentionWave, CLSID_WaveTemplate);
  // The item asks for six pulses where the record has five marks. Build does not read records, so
  // this shows only in SelectTime.
  w->records[kT1] = waveRow(kT1, 8, {{6, 4, 1, 3}}, 5);
  InspBuilder b(c_.get(), nullptr);
  EXPECT_FALSE(b.Build(machine_));
  // The wave of point 3 and the parameter of point 0; point 1 has no data objects and point 2
  // failed.
  EXPECT_EQ(b.LoaderCount(), 2u);
  try {
    b.SelectTime(kT1);
    ADD_FAILURE() << "no failure";
  } catch (const XCHECK::TXCheck& x) {
    EXPECT_EQ(x.MessageId(), 3504u);
  }
}

// An unexpected exception of a data object is logged (930, E_UNEXPECTED) and fails the build;
// the failure of a point's link template is logged with its message.
TEST_F(InspBuilderTest, UnexpectedFailuresAreLoggedAndFailTheBuild) {
  const OBJID p = point(u"1", 1, 10, u"");
  c_->setInstance(c_->add(p, u"W", CLSID_RetentionWave),
                  static_cast<IDataStorage*>(qx::makeObject<ThrowingNode>().get()));
  data(p, CLSID_RetentionParam, CLSID_ParamTemplate);
  const OBJID broken = c_->add(machine_, u"2", CLSID_PointNode);
  c_->setInstance(broken, static_cast<IDataStorage*>(qx::makeObject<qx::fakes::FakeTemplateStorage>().get()));
  // Declared before the builder, so it is destroyed after it and the pointer handed over stays
  // valid.
  ErrorLog log;
  InspBuilder b(c_.get(), &log);
  EXPECT_FALSE(b.Build(machine_));
  // The parameter beside the throwing wave still gets its loader.
  EXPECT_EQ(b.LoaderCount(), 1u);
  ASSERT_EQ(log.errors.size(), 2u);
  // The errors come in the order of the points. The extra parentheses keep the macro from
  // splitting its argument at the comma inside the braces.
  EXPECT_EQ(log.errors[0], (std::pair<DWORD, HRESULT>{930, E_UNEXPECTED}));
  EXPECT_EQ(log.errors[1].first, 3478u);
}

}  // namespace
