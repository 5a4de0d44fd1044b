// The reader and the writer of inspection values, created by class id from the test's
// installation, over a factory that makes the layer's connections on a migrated container
// database (SQLite and PostgreSQL) and notes what each command ran.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SurveyDataShuttle/SurveyDataShuttle.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "arvdb/ado.h"
#include "dbfixture.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/syserror.h"
#include "qx/testing.h"
#include "qxclass/qxclass.h"
#include "qxdao/testing/measurements.h"

namespace fs = std::filesystem;
using arvtest::u16;
using arvtest::u8;
using qx::dao::testing::MeasurementBuilder;

namespace {

// The reader's answer for a wave whose bytes do not divide into 4-byte floats: the 6-byte blob
// stored for kBadWave leaves 2 bytes over.
const HRESULT kInvalidData = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// A command of the layer that notes the texts it runs and on which connection.
class SpyCommand final : public qx::ComObject<SpyCommand, _Command> {
 public:
  // The log is borrowed, not owned. It is a member of the TestFactory that made the command, so
  // the factory must outlive every command that can still run.
  SpyCommand(qx::ComPtr<_Command> inner, std::vector<std::string>* log) : inner_(std::move(inner)), log_(log) {}

  HRESULT GetTypeInfoCount(UINT* n) override { return inner_->GetTypeInfoCount(n); }
  HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** pp) override { return inner_->GetTypeInfo(i, l, pp); }
  HRESULT GetIDsOfNames(REFIID r, LPOLESTR* n, UINT c, LCID l, DISPID* d) override {
    return inner_->GetIDsOfNames(r, n, c, l, d);
  }
  HRESULT Invoke(DISPID d, REFIID r, LCID l, WORD w, DISPPARAMS* p, VARIANT* v, EXCEPINFO* e, UINT* u) override {
    return inner_->Invoke(d, r, l, w, p, v, e, u);
  }
  HRESULT putref_ActiveConnection(IDispatch* c) override {
    // The address is noted without a reference. It has to equal the Connection15 address that
    // TestFactory::at prints, or no expected log entry would match.
    conn_ = c;
    return inner_->putref_ActiveConnection(c);
  }
  HRESULT put_ActiveConnection(VARIANT v) override {
    // pdispVal and punkVal share the variant's storage, so one read serves both types. A variant
    // of another type, such as a connection string, notes null.
    conn_ = v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN ? v.punkVal : nullptr;
    return inner_->put_ActiveConnection(v);
  }
  HRESULT get_CommandText(BSTR* t) override { return inner_->get_CommandText(t); }
  HRESULT put_CommandText(BSTR t) override {
    // A null text is noted as an empty string, because building a u16string from a null pointer is
    // undefined.
    text_ = t ? u8(std::u16string(t)) : "";
    return inner_->put_CommandText(t);
  }
  HRESULT get_CommandType(CommandTypeEnum* t) override { return inner_->get_CommandType(t); }
  HRESULT put_CommandType(CommandTypeEnum t) override { return inner_->put_CommandType(t); }
  HRESULT get_Prepared(VARIANT_BOOL* p) override { return inner_->get_Prepared(p); }
  HRESULT put_Prepared(VARIANT_BOOL p) override { return inner_->put_Prepared(p); }
  HRESULT get_Parameters(Parameters** p) override { return inner_->get_Parameters(p); }
  HRESULT CreateParameter(BSTR n, DataTypeEnum t, ParameterDirectionEnum d, LONG s, VARIANT v,
                          _Parameter** p) override {
    return inner_->CreateParameter(n, t, d, s, v, p);
  }
  HRESULT Execute(VARIANT* a, VARIANT* p, LONG o, _Recordset** rs) override {
    // The entry is made before the inner command runs, so a failed execution is noted as well: the
    // counts in the tests are of attempts, not of successes.
    log_->push_back(text_ + " @" + std::to_string(reinterpret_cast<uintptr_t>(conn_)));
    return inner_->Execute(a, p, o, rs);
  }

 private:
  qx::ComPtr<_Command> inner_;
  std::vector<std::string>* log_;
  std::string text_;
  IUnknown* conn_ = nullptr;  // only compared
};

// What the archive's factory does, on the test's database; every connection is kept for the test.
class TestFactory final : public qx::ComObject<TestFactory, IARV_ADODB_Factory> {
 public:
  explicit TestFactory(std::u16string database) : database_(std::move(database)) {}

  HRESULT CreateConnection(REFIID riid, void** ppv) override {
    // The out pointer is checked and then nulled before anything can fail, so a caller whose
    // connection does not open is left with null rather than an old pointer.
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    qx::ComPtr<Connection15> c;
    HRESULT hr = CoCreateInstance(CLSID_ADOConnection, nullptr, CLSCTX_INPROC_SERVER, IID_Connection15, c.put_void());
    if (FAILED(hr)) return hr;
    // The name goes between double quotes: a database named abc gives Initial Catalog="abc". The
    // string has to live until Open has returned.
    qx::Bstr text((u"Initial Catalog=\"" + database_ + u"\"").c_str());
    if (FAILED(hr = c->Open(text.get(), nullptr, nullptr, -1))) return hr;
    // The reference kept here has two uses. A test can ask a connection for its state after the
    // reader or writer has let go of it, and its address cannot be given to a later connection, so
    // the "@address" in the log stays unique. A connection that fails to open is not kept, so the
    // index counts opened ones.
    connections.push_back(c);
    return c->QueryInterface(riid, ppv);
  }
  HRESULT CreateCommand(REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    qx::ComPtr<_Command> c;
    HRESULT hr = CoCreateInstance(CLSID_ADOCommand, nullptr, CLSCTX_INPROC_SERVER, IID__Command, c.put_void());
    if (FAILED(hr)) return hr;
    // The caller gets the wrapper, never the inner command, so its executions pass through the
    // log. The reference that QueryInterface adds keeps the wrapper alive when the local one goes.
    auto spy = qx::makeObject<SpyCommand>(c, &log);
    return spy->QueryInterface(riid, ppv);
  }
  HRESULT CreateRecordset(REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    // Record sets are handed out unwrapped; the log holds just what goes through Execute of a
    // command.
    return CoCreateInstance(CLSID_ADORecordset, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
  }

  // "text @connection" of every execution, in order.
  std::vector<std::string> log;
  std::vector<qx::ComPtr<Connection15>> connections;
  // Builds the same suffix that SpyCommand::Execute appends, so a test can write an expected entry
  // as text + at(k). k must be below connections.size(), as there is no check.
  std::string at(size_t k) const { return " @" + std::to_string(reinterpret_cast<uintptr_t>(connections[k].get())); }
  // Compares whole entries: the same procedure run on another connection is not counted.
  size_t count(const std::string& entry) const {
    return static_cast<size_t>(std::count(log.begin(), log.end(), entry));
  }

 private:
  std::u16string database_;
};

// Copies the floats in the machine's own byte order, 4 bytes each: 1024 floats give the 4096-byte
// wave. The copy is skipped for an empty vector, whose data() may be null.
std::vector<uint8_t> floatBytes(const std::vector<float>& v) {
  std::vector<uint8_t> b(v.size() * 4);
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}
// Steps of 0.5 are exact in a float, so the tests can compare with ==. ramp(3, -7.0f) is -7, -6.5,
// -6, and ramp(1024, 1.0f) ends at 1 + 1023 * 0.5 = 512.5.
std::vector<float> ramp(size_t n, float from) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i) * 0.5f;
  return v;
}

template <class I>
qx::ComPtr<I> create(REFCLSID clsid) {
  qx::ComPtr<I> p;
  // EXPECT rather than ASSERT, which may stand only in a function returning void. After a failure
  // the pointer returned is null.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, qx::InterfaceId<I>::value, p.put_void()), S_OK);
  return p;
}

// Setting ids of the inspection data below.
constexpr LONG kWave = 101, kEmptyWave = 102, kBadWave = 103, kSpectrum = 201, kParam = 301, kBand = 302;
// The point setting and the point are different keys: point events are stored by setting 10, while
// the writer is given point 100. The tpoints row made in populate joins the two.
constexpr LONG kRegion = 401, kWideRegion = 402, kPointSetting = 10, kPointId = 100, kMachine = 1;
// kFormulas is handed to the writer as the owner of a calculated value, in the place where a
// measured one has its point id, and is found again as the point_setting_id of the events made for
// it.
constexpr LONG kFormulas = 900, kCalculated = 501;
// kT2 lies after kT1, so ordering by event time puts the first inspection's rows first.
constexpr int64_t kT1 = 133000000000000000LL, kT2 = kT1 + 864000000000LL;

// The base of all tests here. The inspections are written through the fixture's own connection,
// while the reader or writer under test opens another one through the factory, on the same
// database. What populate stores must therefore be visible across connections.
class ShuttleTest : public arvtest::DbTest {
 protected:
  ShuttleTest() { schema_ = "qx_41_tsql.meta"; }
  void SetUp() override {
    std::vector<std::string> args{"-s"};
    // The components have to be registered before anything is created by class id, which includes
    // the connections and commands of the factory. canonical throws when a component's file is not
    // there, which ends the test early.
    for (const char* c : {"ZeltValueObjects", "ArvDatabase", "SurveyDataShuttle"})
      args.push_back(fs::canonical(qx::test::componentPath(c)).string());
    ASSERT_EQ(qx::test::runRegsvr(args), 0);
    DbTest::SetUp();
    // A skip or a fatal failure inside the base's SetUp returns from that function alone, so it is
    // checked again before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // A new factory for each test: the log starts empty and at(0) is the first connection of this
    // test.
    factory = qx::makeObject<TestFactory>(name_);
    populate();
  }

  // Two inspections of machine 1: the first with a point event of point setting 10 (waves of
  // 4096, 0 and 6 bytes, a spectrum, two parameters and two region states, one beyond 16 bits),
  // the second with a wave and a parameter of its own.
  void populate() {
    MeasurementBuilder d(conn_.get());
    me1 = d.machineEvent(kMachine, kT1);
    me2 = d.machineEvent(kMachine, kT2);
    pe1 = d.pointEvent(kPointSetting, kMachine, kT1);
    pe2 = d.pointEvent(kPointSetting, kMachine, kT2);
    d.linkMachinePoint(me1, pe1);
    d.linkMachinePoint(me2, pe2);
    d.run(u"INSERT INTO tpoints (point_id, point_setting_id, machine_id) VALUES (:p, :s, :m)",
          {{u"p", kPointId}, {u"s", kPointSetting}, {u"m", kMachine}});
    d.wave(kWave, pe1, floatBytes(ramp(1024, 1.0f)));
    d.wave(kEmptyWave, pe1, {});
    // 6 bytes are one float and a half, which the reader must refuse.
    d.wave(kBadWave, pe1, {1, 2, 3, 4, 5, 6});
    d.wave(kWave, pe2, floatBytes(ramp(3, -7.0f)));
    // A spectrum's value and data rows have different ids.
    d.run(u"INSERT INTO tspectrum_data (spectrum_data, spectrum_validity) VALUES (NULL, 0)");
    // The row inserted just before has moved the data ids one ahead of the value ids. A read that
    // joined on the wrong id would miss these two floats.
    d.spectrum(kSpectrum, pe1, floatBytes({0.25f, 0.75f}));
    d.paramValue(kParam, pe1, 1.25);
    d.paramValue(kBand, pe1, -3.5);
    d.paramValue(kParam, pe2, 9.0);
    d.run(u"INSERT INTO tparam_region_values (param_region_id, point_event_id, alarm_enum_id) VALUES (:r, :pe, 6)",
          {{u"r", kRegion}, {u"pe", pe1}});
    // 70000 does not fit in 16 bits; cut to them it would read back as 70000 - 65536 = 4464.
    d.run(u"INSERT INTO tparam_region_values (param_region_id, point_event_id, alarm_enum_id) VALUES (:r, :pe, 70000)",
          {{u"r", kWideRegion}, {u"pe", pe1}});
    // One check at the end covers every insert above. A fatal failure during SetUp keeps the test
    // body from running on half the data.
    ASSERT_FALSE(d.failed()) << d.lastError();
  }

  qx::ComPtr<IQXPL_InspectionDataReader> connectedReader() {
    auto r = create<IQXPL_InspectionDataReader>(CLSID_QXPL_InspectionDataReader);
    // Each successful setConnection asks the factory for one connection, so the order of these
    // calls in a test decides which index of connections belongs to which object.
    EXPECT_EQ(r->setConnection(factory.get()), S_OK) << lastError();
    return r;
  }
  qx::ComPtr<IQXPL_InspectionDataWriter> connectedWriter() {
    auto w = create<IQXPL_InspectionDataWriter>(CLSID_QXPL_InspectionDataWriter);
    EXPECT_EQ(w->setConnection(factory.get()), S_OK) << lastError();
    return w;
  }
  static std::vector<float> floatsOf(IUnknown* v) {
    qx::ComPtr<IFloatArray> a;
    // A null or foreign object gives the single value 999, so that it cannot be mistaken for an
    // empty array, which is the right result for the 0-byte wave.
    if (!v || FAILED(v->QueryInterface(IID_IFloatArray, a.put_void()))) return {999.0f};
    ULONG n = a->GetCount();
    // The data pointer is not asked for when the count is 0.
    return n ? std::vector<float>(a->Ary(), a->Ary() + n) : std::vector<float>{};
  }
  static float scalarOf(IUnknown* v) {
    qx::ComPtr<IFloatScalar> s;
    // -999 stands for "no value". The order of the tests in the condition matters: a null object
    // is never called, and s is used only after the query succeeded.
    return v && SUCCEEDED(v->QueryInterface(IID_IFloatScalar, s.put_void())) ? s->GetValue() : -999.0f;
  }
  static LONG intOf(IUnknown* v) {
    qx::ComPtr<IIntScalar> s;
    return v && SUCCEEDED(v->QueryInterface(IID_IIntScalar, s.put_void())) ? static_cast<LONG>(s->GetValue()) : -999;
  }
  // The first column of each row of a query on the test's own connection, as text.
  std::vector<std::string> rows(const std::u16string& sql, const char16_t* column) {
    qx::ComPtr<IARVDataSet> ds = query(conn_.get(), sql, false);
    std::vector<std::string> out;
    // A query that cannot be opened yields one entry that no expected list contains, so the
    // comparison fails visibly instead of passing as "no rows".
    if (!ds || ds->Open() != S_OK) return {"<failed>"};
    // S_FALSE means that a row is still there; any other answer, an error included, ends the loop.
    while (ds->EndOfFile() == S_FALSE) {
      float f = 0;
      // Every column is read as a float, integers too, so an alarm state of 6 comes back as
      // "6.000000" and must be compared with std::to_string(6.0f).
      HRESULT hr = ds->GetAsFloat(column, &f);
      out.push_back(hr == S_OK ? std::to_string(f) : "NULL");
      // Without this a failing Next would leave the loop on the same row for good.
      if (ds->Next() != S_OK) break;
    }
    return out;
  }

  qx::ComPtr<TestFactory> factory;
  LONG me1 = 0, me2 = 0, pe1 = 0, pe2 = 0;
};

TEST_P(ShuttleTest, ClassesAnswerTheirInterfacesOnOneTable) {
  auto r = create<IUnknown>(CLSID_QXPL_InspectionDataReader);
  auto w = create<IUnknown>(CLSID_QXPL_InspectionDataWriter);
  qx::ComPtr<IQXPL_InspectionDataLink> rl, wl;
  qx::ComPtr<IQXPL_InspectionDataReader> rr;
  qx::ComPtr<IQXPL_InspectionDataWriter> ww;
  ASSERT_EQ(r->QueryInterface(IID_IQXPL_InspectionDataLink, rl.put_void()), S_OK);
  ASSERT_EQ(r->QueryInterface(IID_IQXPL_InspectionDataReader, rr.put_void()), S_OK);
  // The reader's interface extends the link interface, so one pointer must answer for both.
  EXPECT_EQ(static_cast<void*>(rl.get()), static_cast<void*>(rr.get()));
  ASSERT_EQ(w->QueryInterface(IID_IQXPL_InspectionDataLink, wl.put_void()), S_OK);
  ASSERT_EQ(w->QueryInterface(IID_IQXPL_InspectionDataWriter, ww.put_void()), S_OK);
  EXPECT_EQ(static_cast<void*>(wl.get()), static_cast<void*>(ww.get()));
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(r->QueryInterface(IID_IQXPL_InspectionDataWriter, none.put_void()), E_NOINTERFACE);
  EXPECT_EQ(qx::test::readClassesString(u"CLSID\\{5622332E-5D01-4873-A0F8-5AC135889467}"),
            u"CInspectionDataReader_Impl");
  EXPECT_EQ(qx::test::readClassesString(u"CLSID\\{52F0B9A2-FCDD-49BB-92EB-0E750813AB8B}\\InprocServer32",
                                        u"ThreadingModel"),
            u"Both");
  // A source without the factory leaves the objects unconnected.
  EXPECT_EQ(rr->setConnection(nullptr), E_INVALIDARG);
  // The writer is a valid object but not a connection factory, which is a different error from
  // null. Neither attempt may leave the reader half connected, hence the E_ABORT below.
  EXPECT_EQ(rr->setConnection(w.get()), E_NOINTERFACE);
  EXPECT_EQ(rr->ReadFromDb(me1), E_ABORT);
  EXPECT_EQ(ww->setConnection(r.get()), E_NOINTERFACE);
  EXPECT_EQ(ww->WriteToDb(me1), E_ABORT);
}

TEST_P(ShuttleTest, ReaderHandsOutEveryRegisteredValueOfTheInspectionReadLast) {
  auto r = connectedReader();
  ASSERT_TRUE(r);
  // The first element is spelled as a std::pair so that the type of the whole list can be deduced
  // from it.
  for (auto [cls, id] : {std::pair{&CLSID_RetentionWave, kWave}, {&CLSID_RetentionWave, kEmptyWave},
                         {&CLSID_RetentionWave, kBadWave}, {&CLSID_RetentionSpectrum, kSpectrum},
                         {&CLSID_RetentionParam, kParam}, {&CLSID_CalcBand, kBand},
                         {&CLSID_ParamRegionAbsVal, kRegion}, {&CLSID_ParamRegionRelDiff, kWideRegion}})
    ASSERT_EQ(r->RegisterDbObject(cls, id), S_OK) << lastError();
  ASSERT_EQ(r->ReadFromDb(me1), S_OK) << lastError();
  // The result is checked here and the object returned; after an expected failure v is still
  // empty, and the helpers above turn that into their "no value" results.
  auto get = [&](const CLSID& cls, LONG id, HRESULT want = S_OK) {
    qx::ComPtr<IUnknown> v;
    EXPECT_EQ(r->getData(&cls, id, v.put()), want) << id;
    return v;
  };
  EXPECT_EQ(floatsOf(get(CLSID_RetentionWave, kWave).get()), ramp(1024, 1.0f));
  EXPECT_EQ(floatsOf(get(CLSID_RetentionWave, kEmptyWave).get()), std::vector<float>{});
  EXPECT_EQ(floatsOf(get(CLSID_RetentionSpectrum, kSpectrum).get()), (std::vector<float>{0.25f, 0.75f}));
  EXPECT_EQ(scalarOf(get(CLSID_CalcPhase, kParam).get()), 1.25f);  // any class of the list
  EXPECT_EQ(scalarOf(get(CLSID_RetentionParam, kBand).get()), -3.5f);
  // Registered as ParamRegionAbsVal and asked for as ParamRegionAbsDiff: the class just selects
  // one of the four lists, and the setting id selects the value in it.
  EXPECT_EQ(intOf(get(CLSID_ParamRegionAbsDiff, kRegion).get()), 6);
  EXPECT_EQ(intOf(get(CLSID_ParamRegionAbsVal, kWideRegion).get()), 70000);  // 32 bits, whole
  // A blob that is not whole floats hands out nothing.
  IUnknown* sentinel = reinterpret_cast<IUnknown*>(0x1234);
  // A made-up address that is never called or released. It is held in a raw pointer because a
  // ComPtr would release it.
  IUnknown* out = sentinel;
  EXPECT_EQ(r->getData(&CLSID_RetentionWave, kBadWave, &out), kInvalidData);
  EXPECT_EQ(out, sentinel);

  // The second inspection has its own values; what it lacks is absent, *value untouched.
  ASSERT_EQ(r->ReadFromDb(me2), S_OK);
  // Nothing was registered again: the lists outlast a read, while the values are those of the
  // latest one.
  EXPECT_EQ(floatsOf(get(CLSID_RetentionWave, kWave).get()), ramp(3, -7.0f));
  EXPECT_EQ(scalarOf(get(CLSID_RetentionParam, kParam).get()), 9.0f);
  for (auto [cls, id] : {std::pair{&CLSID_RetentionWave, kEmptyWave}, {&CLSID_RetentionSpectrum, kSpectrum},
                         {&CLSID_CalcBand, kBand}, {&CLSID_ParamRegionAbsVal, kRegion}}) {
    out = sentinel;
    // These settings are still registered, so E_POINTER tells of a value missing in this
    // inspection, not of a wrong argument.
    EXPECT_EQ(r->getData(cls, id, &out), E_POINTER) << id;
    EXPECT_EQ(out, sentinel);
  }
}

// Copies of one element model in a machine share their settings: an inspection holds a value of
// the setting at each copy's sub-machine.
TEST_P(ShuttleTest, ReaderHandsOutEachSubMachinesValueOfASetting) {
  MeasurementBuilder d(conn_.get());
  const LONG me = d.machineEvent(kMachine, kT2 + 1);
  // 501 and 502 are sub-machines here; that kCalculated is also 501 has no bearing on this test.
  for (const auto& [sub, value] : {std::pair{501, 4.0}, {502, 5.0}}) {
    // Both point events have the same setting, machine and time and differ in the sub-machine
    // alone. Linked to one machine event, they give the inspection two values of kParam.
    const LONG pe = d.pointEvent(kPointSetting, kMachine, kT2 + 1, sub);
    d.linkMachinePoint(me, pe);
    d.paramValue(kParam, pe, value);
  }
  ASSERT_FALSE(d.failed()) << d.lastError();
  auto r = connectedReader();
  ASSERT_TRUE(r);
  qx::ComPtr<IQXPL_InspectionDataReader2> r2;
  ASSERT_EQ(r->QueryInterface(IID_IQXPL_InspectionDataReader2, r2.put_void()), S_OK);
  EXPECT_EQ(static_cast<void*>(r2.get()), static_cast<void*>(r.get()));
  ASSERT_EQ(r->RegisterDbObject(&CLSID_RetentionParam, kParam), S_OK) << lastError();
  ASSERT_EQ(r->ReadFromDb(me), S_OK) << lastError();
  auto get = [&](LONG sub, HRESULT want = S_OK) {
    qx::ComPtr<IUnknown> v;
    EXPECT_EQ(r2->getSubMachineData(&CLSID_RetentionParam, kParam, sub, v.put()), want) << sub;
    return v;
  };
  EXPECT_EQ(scalarOf(get(501).get()), 4.0f);
  EXPECT_EQ(scalarOf(get(502).get()), 5.0f);
  get(503, E_POINTER);
  qx::ComPtr<IUnknown> first;
  ASSERT_EQ(r->getData(&CLSID_RetentionParam, kParam, first.put()), S_OK);
  // getData takes the first row of the setting, and the test does not rely on which sub-machine
  // comes first.
  EXPECT_TRUE(scalarOf(first.get()) == 4.0f || scalarOf(first.get()) == 5.0f);
  IUnknown* bad = nullptr;
  EXPECT_EQ(r2->getSubMachineData(&CLSID_RetentionParam, kParam, 501, nullptr), E_INVALIDARG);
  EXPECT_EQ(r2->getSubMachineData(nullptr, kParam, 501, &bad), E_INVALIDARG);
  // Another inspection's values are of its own sub-machines only.
  ASSERT_EQ(r->ReadFromDb(me2), S_OK);
  // The point events of populate were made without a sub-machine, and their values are found under
  // 0.
  EXPECT_EQ(scalarOf(get(0).get()), 9.0f);
  // Sub-machine 501 had a value in the read before, so finding none shows that a new read replaces
  // the old values.
  EXPECT_EQ(scalarOf(get(501, E_POINTER).get()), -999.0f);
}

TEST_P(ShuttleTest, ReaderRefusesWhatItCannotList) {
  auto r = connectedReader();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->RegisterDbObject(&CLSID_RetentionParam, kParam), S_OK);
  // A second registration: the primary key's failure, the object usable.
  HRESULT dup = r->RegisterDbObject(&CLSID_CalcPhase, kParam);
  // CalcPhase and RetentionParam share one list whose key is the setting id alone, so another
  // class does not make the entry new. The exact code is left open because it comes from the
  // database.
  EXPECT_TRUE(FAILED(dup));
  EXPECT_NE(dup, E_INVALIDARG);
  EXPECT_EQ(lastError(), "");  // read and let go
  // A class outside the table, or none.
  const CLSID calculatedSpectrum = CLSID_CalcBandsSet;
  IUnknown* sentinel = reinterpret_cast<IUnknown*>(0x1234);
  IUnknown* out = sentinel;
  EXPECT_EQ(r->RegisterDbObject(&calculatedSpectrum, 5), E_INVALIDARG);
  EXPECT_EQ(r->UnregisterDbObject(&calculatedSpectrum, 5), E_INVALIDARG);
  EXPECT_EQ(r->getData(&calculatedSpectrum, 5, &out), E_INVALIDARG);
  EXPECT_EQ(r->RegisterDbObject(nullptr, 5), E_INVALIDARG);
  EXPECT_EQ(r->getData(nullptr, kParam, &out), E_INVALIDARG);
  EXPECT_EQ(r->getData(&CLSID_RetentionParam, kParam, nullptr), E_INVALIDARG);
  EXPECT_EQ(r->getData(&CLSID_RetentionParam, kParam, &out), E_POINTER);  // nothing read yet
  ASSERT_EQ(r->RegisterDbObject(&CLSID_CalcBand, kBand), S_OK);
  ASSERT_EQ(r->UnregisterDbObject(&CLSID_CalcBand, kBand), S_OK);
  ASSERT_EQ(r->ReadFromDb(me1), S_OK);
  qx::ComPtr<IUnknown> v;
  // The refused duplicate above has not damaged the list: its first registration still delivers.
  EXPECT_EQ(r->getData(&CLSID_RetentionParam, kParam, v.put()), S_OK);
  EXPECT_EQ(r->getData(&CLSID_CalcBand, kBand, &out), E_POINTER);  // unregistered
  EXPECT_EQ(r->getData(&CLSID_RetentionWave, kWave, &out), E_POINTER);  // never registered
  // One check for all the failed getData calls since the sentinel was set: none of them wrote to
  // the out pointer.
  EXPECT_EQ(out, sentinel);
  // Clearing drops the lists and what was read.
  ASSERT_EQ(r->clearInspData(), S_OK);
  EXPECT_EQ(r->getData(&CLSID_RetentionParam, kParam, &out), E_POINTER);
  ASSERT_EQ(r->ReadFromDb(me1), S_OK);
  EXPECT_EQ(r->getData(&CLSID_RetentionParam, kParam, &out), E_POINTER);
  // Before the clearing this same call would have hit the primary key.
  EXPECT_EQ(r->RegisterDbObject(&CLSID_RetentionParam, kParam), S_OK);  // listed anew
}

TEST_P(ShuttleTest, TwoReadersKeepTheirOwnLists) {
  auto a = connectedReader();
  auto b = connectedReader();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(factory->connections.size(), 2u);
  ASSERT_EQ(a->RegisterDbObject(&CLSID_RetentionParam, kParam), S_OK);
  ASSERT_EQ(b->RegisterDbObject(&CLSID_RetentionParam, kBand), S_OK);
  // The lists are temporary tables, which belong to a connection. With one connection shared by
  // both readers this would fail as a duplicate.
  ASSERT_EQ(b->RegisterDbObject(&CLSID_RetentionParam, kParam), S_OK);  // not a's key
  ASSERT_EQ(a->ReadFromDb(me1), S_OK);
  ASSERT_EQ(b->ReadFromDb(me1), S_OK);
  qx::ComPtr<IUnknown> v;
  EXPECT_EQ(a->getData(&CLSID_RetentionParam, kBand, v.put()), E_POINTER);
  EXPECT_EQ(b->getData(&CLSID_RetentionParam, kBand, v.put()), S_OK);
  // The reader's statements ran on its own connection: four pairs of drop and create, then the
  // registration.
  const std::string on = factory->at(0);
  std::vector<std::string> expected = {
      "DROP TABLE IF EXISTS WAVE_DBID" + on,
      "CREATE TEMPORARY TABLE WAVE_DBID (SETTINGS_ID INTEGER NOT NULL PRIMARY KEY)" + on,
      "DROP TABLE IF EXISTS SPECTRUM_DBID" + on};
  // Guards the begin() + 3 below against a log that is too short.
  ASSERT_GE(factory->log.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(factory->log.begin(), factory->log.begin() + 3), expected);
  // A new connection resets: the old one is closed.
  ASSERT_EQ(a->setConnection(factory.get()), S_OK);
  // -1 is not a connection state, so a get_State that wrote nothing could not pass for closed.
  LONG state = -1;
  EXPECT_EQ(factory->connections[0]->get_State(&state), S_OK);
  EXPECT_EQ(state, adStateClosed);
  // kParam had been read before the second connection; the reset has dropped its value.
  EXPECT_EQ(a->getData(&CLSID_RetentionParam, kParam, v.put()), E_POINTER);
}

TEST_P(ShuttleTest, WriterRefusesCallsBeforeItsConnection) {
  auto w = create<IQXPL_InspectionDataWriter>(CLSID_QXPL_InspectionDataWriter);
  auto value = create<IFloatScalar>(CLSID_FloatScalar);
  // The answers without a connection differ by method: clearing is an invalid argument, taking
  // back a registration succeeds as there is nothing to remove, and the other calls abort.
  EXPECT_EQ(w->clearInspData(), E_INVALIDARG);
  EXPECT_EQ(w->RegisterDbObject(&CLSID_CalcBand, kBand, kPointId), E_ABORT);
  EXPECT_EQ(w->WriteToDb(me1), E_ABORT);
  EXPECT_EQ(w->RecalcRegions(me1), E_ABORT);
  EXPECT_EQ(w->setData(&CLSID_CalcBand, kBand, kPointId, value.get()), E_ABORT);
  EXPECT_EQ(w->UnregisterDbObject(&CLSID_CalcBand, kBand, kPointId), S_OK);
  EXPECT_EQ(w->setConnection(nullptr), E_INVALIDARG);
  EXPECT_TRUE(factory->log.empty());
}

TEST_P(ShuttleTest, WriterSavesComputedValuesThroughTheProcedures) {
  auto w = connectedWriter();
  ASSERT_TRUE(w);
  const std::string on = factory->at(0);
  // Comparing the whole log shows that connecting runs one procedure, the one that creates the
  // work set. The others are noted once they are executed.
  ASSERT_EQ(factory->log, (std::vector<std::string>{"usp_recalc_create_param_values_tmp" + on}));
  EXPECT_EQ(w->setData(&CLSID_CalcBand, kBand, kPointId, nullptr), E_INVALIDARG);
  auto notAScalar = create<IUnknown>(CLSID_FloatArray);
  // A float array is a value object too, but it has no scalar interface to take the number from.
  EXPECT_EQ(w->setData(&CLSID_CalcBand, kBand, kPointId, notAScalar.get()), E_NOINTERFACE);
  ASSERT_EQ(w->RegisterDbObject(&CLSID_CalcBand, kBand, kPointId), S_OK) << lastError();
  auto value = create<IFloatScalar>(CLSID_FloatScalar);
  value->SetValue(4.5f);
  ASSERT_EQ(w->setData(&CLSID_CalcBand, kBand, kPointId, value.get()), S_OK) << lastError();
  ASSERT_EQ(w->WriteToDb(me1), S_OK) << lastError();
  // The band's stored value at the inspection's point event is replaced; the other stays.
  EXPECT_EQ(rows(u"SELECT param_value FROM tparam_values WHERE param_setting_id = " + u16(std::to_string(kBand)),
                 u"param_value"),
            (std::vector<std::string>{std::to_string(4.5f)}));
  // The two rows are those of pe1 (1.25) and pe2 (9.0); neither was registered with the writer.
  EXPECT_EQ(rows(u"SELECT param_value FROM tparam_values WHERE param_setting_id = " + u16(std::to_string(kParam)) +
                     u" ORDER BY param_value",
                 u"param_value"),
            (std::vector<std::string>{std::to_string(1.25f), std::to_string(9.0f)}));
  ASSERT_EQ(w->RecalcRegions(me1), S_OK) << lastError();
  ASSERT_EQ(w->clearInspData(), S_OK);
  EXPECT_EQ(factory->count("usp_recalc_save_param_values_tmp" + on), 1u);
  EXPECT_EQ(factory->count("usp_recalc_insert_param_values_tmp" + on), 1u);
  EXPECT_EQ(factory->count("usp_recalc_param_regions" + on), 1u);
  EXPECT_EQ(factory->count("usp_recalc_clear_param_values_tmp" + on), 1u);

  // A second connection: the work set of the first is dropped on the first.
  ASSERT_EQ(w->setConnection(factory.get()), S_OK);
  // The work set has to be dropped before the old connection is closed, as the drop runs on that
  // connection.
  EXPECT_EQ(factory->count("usp_recalc_delete_param_values_tmp" + on), 1u);
  LONG state = -1;
  EXPECT_EQ(factory->connections[0]->get_State(&state), S_OK);
  EXPECT_EQ(state, adStateClosed);
  EXPECT_EQ(factory->count("usp_recalc_create_param_values_tmp" + factory->at(1)), 1u);
  // And the last release drops it too.
  w = nullptr;
  // The fixture still holds the factory and its connections, so the log and the address can be
  // read after the writer is gone.
  EXPECT_EQ(factory->count("usp_recalc_delete_param_values_tmp" + factory->at(1)), 1u);
}

TEST_P(ShuttleTest, WriterWritesEachInspectionAsTheProceduresSay) {
  MeasurementBuilder d(conn_.get());
  // This row makes 501 a calculated setting, whose values end up in tcalculated_param_values
  // instead of tparam_values.
  d.run(u"INSERT INTO tcalculated_param_settings (param_setting_id) VALUES (:s)", {{u"s", kCalculated}});
  // An active region on the band with its high level at 4: the 4.5 written first lies above it,
  // the 1.0 written later below.
  d.run(u"INSERT INTO tparam_regions (param_region_id, param_setting_id, param_region_type_id, is_active, "
        u"high_alarm_level) VALUES (:r, :s, 1, 1, 4)",
        {{u"r", 77}, {u"s", kBand}});
  ASSERT_FALSE(d.failed()) << d.lastError();
  auto w = connectedWriter();
  ASSERT_TRUE(w);
  ASSERT_EQ(w->RegisterDbObject(&CLSID_CalcBand, kBand, kPointId), S_OK);
  ASSERT_EQ(w->RegisterDbObject(&CLSID_RetentionParam, kCalculated, kFormulas), S_OK);
  auto value = create<IFloatScalar>(CLSID_FloatScalar);
  // One value object serves every write. The 4.5 and the 0.5 both arrive, so setData must take the
  // number during the call and not keep the object for WriteToDb.
  auto write = [&](LONG setting, LONG owner, float v) {
    value->SetValue(v);
    ASSERT_EQ(w->setData(&CLSID_CalcBand, setting, owner, value.get()), S_OK) << lastError();
  };
  write(kBand, kPointId, 4.5f);
  write(kCalculated, kFormulas, 0.5f);
  ASSERT_EQ(w->WriteToDb(me1), S_OK) << lastError();
  ASSERT_EQ(w->RecalcRegions(me1), S_OK) << lastError();
  // The work set holds the newest value of each setting and owner, for the next inspection too.
  write(kBand, kPointId, 1.0f);
  // Set again without a new registration: the second setData for the same setting and owner
  // overwrites 0.5 with 1.0.
  write(kCalculated, kFormulas, 1.0f);
  ASSERT_EQ(w->WriteToDb(me2), S_OK);
  ASSERT_EQ(w->RecalcRegions(me2), S_OK);
  auto at = [&](LONG pointEvent) { return u16(std::to_string(pointEvent)); };
  // The first inspection keeps 4.5 although the work set held 1.0 at the second write: a write
  // touches the point events of its own inspection.
  EXPECT_EQ(rows(u"SELECT param_value FROM tparam_values WHERE param_setting_id = 302 AND point_event_id = " + at(pe1),
                 u"param_value"),
            (std::vector<std::string>{std::to_string(4.5f)}));
  EXPECT_EQ(rows(u"SELECT param_value FROM tparam_values WHERE param_setting_id = 302 AND point_event_id = " + at(pe2),
                 u"param_value"),
            (std::vector<std::string>{std::to_string(1.0f)}));
  // The calculated value is in its own table, at a point event of the formulas made for each
  // inspection.
  EXPECT_EQ(rows(u"SELECT cv.calculated_param_value AS v FROM tcalculated_param_values cv JOIN tpoint_events pe ON "
                 u"pe.point_event_id = cv.point_event_id WHERE pe.point_setting_id = 900 ORDER BY pe.point_event_time",
                 u"v"),
            (std::vector<std::string>{std::to_string(0.5f), std::to_string(1.0f)}));
  // Region 77 after each RecalcRegions: 4.5 is over the level of 4 and gives state 6 at pe1, 1.0
  // is under it and gives 2 at pe2.
  EXPECT_EQ(rows(u"SELECT alarm_enum_id FROM tparam_region_values WHERE param_region_id = 77 ORDER BY point_event_id",
                 u"alarm_enum_id"),
            (std::vector<std::string>{std::to_string(6.0f), std::to_string(2.0f)}));
  // Cleared: the registrations are gone, a save writes nothing.
  ASSERT_EQ(w->clearInspData(), S_OK);
  ASSERT_EQ(w->WriteToDb(me1), S_OK);
  // The save after clearing reports success and leaves the stored 4.5 as it was.
  EXPECT_EQ(rows(u"SELECT param_value FROM tparam_values WHERE param_setting_id = 302 AND point_event_id = " + at(pe1),
                 u"param_value"),
            (std::vector<std::string>{std::to_string(4.5f)}));
}

// The tests are parameterized, so none of them would run without an instantiation.
ARV_INSTANTIATE(ShuttleTest);

}  // namespace
