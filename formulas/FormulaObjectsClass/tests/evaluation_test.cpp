// The evaluation of calculated parameters in real containers: Calculate for one inspection with the
// system's script host and with a host that records its calls, the storing of the result in the
// archive, the entries of the container's event log, and the analysis mode.
#include <bit>
#include <cmath>
#include <functional>

#include "QXScriptEngine/QXScriptEngine.h"
#include "ZeltDict_AutomationObjects/ZeltDict_AutomationObjects.h"
#include "evaluation.h"
#include "fixture.h"
#include "qx/comobject.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qx/resource.h"
#include "qxbasecf/objref.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/qxdbobj.h"

namespace fotest {
namespace {

using qxclass_test::RecordData;
using qxclass_test::RecordingSink;
using qxclass_test::storedRecord;

constexpr DWORD kInspectionKind = 0x20000000;
constexpr LONGLONG kInspectionTime = 0x01DC7A6B00000000LL + 1000;
constexpr const char16_t* kKey = u"INSP-1";

// A script host that records what it is given; Execute runs the test's action over the parameters.
class RecordingHost final : public qx::ComObject<RecordingHost, IQXScriptSiteMgr, IQXScriptEngineControl> {
 public:
  HRESULT ClearParams() override {
    calls.push_back("clear");
    params.clear();
    return S_OK;
  }
  HRESULT AddParam(BSTR name, REFGUID type, IUnknown* p) override {
    calls.push_back(qx::toUtf8(name));
    params.push_back({name, type, qx::ComPtr<IUnknown>(p)});
    return S_OK;
  }
  HRESULT Execute(BSTR, DWORD limit) override {
    limits.push_back(limit);
    return run ? run(*this) : S_OK;
  }
  HRESULT Cancel() override { return S_OK; }

  struct Param {
    std::u16string name;
    GUID type;
    qx::ComPtr<IUnknown> object;
  };
  const Param* find(const std::u16string& name) const {
    for (const Param& p : params)
      if (p.name == name) return &p;
    return nullptr;
  }
  void setResult(double v) const {
    qx::ComPtr<IDoubleParam> r;
    ASSERT_EQ(find(u"Result")->object->QueryInterface(IID_IDoubleParam, r.put_void()), S_OK);
    ASSERT_EQ(r->put_value(v), S_OK);
  }
  std::vector<double> arrayOf(const std::u16string& name) const {
    std::vector<double> out;
    qx::ComPtr<IDoubleParamArray> a;
    const Param* p = find(name);
    if (!p || FAILED(p->object->QueryInterface(IID_IDoubleParamArray, a.put_void()))) return out;
    LONG n = 0;
    a->count(&n);
    for (LONG i = 0; i < n; ++i) {
      double v = 0;
      a->item(i, &v);
      out.push_back(v);
    }
    return out;
  }

  std::function<HRESULT(RecordingHost&)> run;
  std::vector<std::string> calls;
  std::vector<Param> params;
  std::vector<DWORD> limits;
};

struct Entry {
  LONG type;
  LONG title;
  LONG source;
  HRESULT hr;
  std::string text;
  std::string place;
};

class EvaluationTest : public CalcParamTest {
 protected:
  EvaluationTest() {
    for (const char* c : {"ZeltErrorInfo", "ZeltDict_AutomationObjects", "QXScriptEngine"})
      extraLibraries_.push_back(c);
  }
  void SetUp() override {
    qx::setResourceLanguage(1033);
    CalcParamTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    event_ = machineEvent(machine_, kInspectionTime);
    ASSERT_NE(event_, -1);
  }

  // A stored value of the source for the inspection.
  void storeParam(const OBJID& source, float value) {
    auto ds = openObject<IDataStorage>(source, IID_IDataStorage);
    ASSERT_EQ(ds->PutData(storedRecord(RecordData::Param, {value}, record()).get(), 0), S_OK);
  }
  // A waveform or spectrum storage with its settings row.
  OBJID addArray(const std::u16string& name, const GUID& clsid) {
    const OBJID id = add(point_, name, clsid);
    EXPECT_EQ(update(id), S_OK);
    return id;
  }
  void storeArray(const OBJID& source, RecordData kind, const std::vector<float>& values) {
    auto ds = openObject<IDataStorage>(source, IID_IDataStorage);
    ASSERT_EQ(ds->PutData(storedRecord(kind, values, record()).get(), 0), S_OK);
  }
  qxclass_test::RecordInfo record() const {
    qxclass_test::RecordInfo info;
    info.kind = kInspectionKind;
    info.trend = kKey;
    info.inspection = event_;
    info.timeLow = 1000;
    return info;
  }
  // The inspection data set: key, inspection record and data attributes.
  qx::ComPtr<IObjectSet> inspection() const {
    qx::ComPtr<IObjectSet> set;
    EXPECT_EQ(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, set.put_void()), S_OK);
    qx::ComPtr<IArchId> key;
    qx::ComPtr<IInspData> insp;
    qx::ComPtr<IDataAttr> attr;
    EXPECT_EQ(set->QueryInterface(IID_IArchId, key.put_void()), S_OK);
    EXPECT_EQ(set->QueryInterface(IID_IInspData, insp.put_void()), S_OK);
    EXPECT_EQ(set->QueryInterface(IID_IDataAttr, attr.put_void()), S_OK);
    key->SetArchId(kKey);
    INSPDATA_tag i = qx::defaultInspData();
    i.time = time();
    i.value0 = event_;
    insp->SetInspData(&i);
    DATAATTR_tag a = qx::defaultDataAttr();
    a.time = time();
    attr->SetAttr(&a);
    return set;
  }
  static FILETIME time() {
    return {static_cast<DWORD>(kInspectionTime), static_cast<DWORD>(static_cast<uint64_t>(kInspectionTime) >> 32)};
  }
  void define(const OBJID& param, const std::u16string& formula, const std::vector<Var>& vars) {
    auto s = settings(param);
    ASSERT_TRUE(s);
    setVariables(s.get(), vars);
    ASSERT_EQ(s->SetFormula(formula.c_str()), S_OK);
    ASSERT_EQ(setSettings(param, s.get()), S_OK);
  }
  qx::ComPtr<IUnknown> realHost() {
    qx::ComPtr<IQXScriptEngineMgr> mgr;
    EXPECT_EQ(CoCreateInstance(CLSID_QXScriptEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IQXScriptEngineMgr,
                               mgr.put_void()),
              S_OK);
    if (mgr) {
      EXPECT_EQ(mgr->Initialize(LIBID_ZeltDict_AutomationObjectsLib, 1, 0, 1033), S_OK);
    }
    return qx::ComPtr<IUnknown>(mgr.get());
  }
  HRESULT calculate(const OBJID& param, IUnknown* insp, IUnknown* host) {
    auto f = openObject<IFormulaObject>(param, IID_IFormulaObject);
    return f ? f->Calculate(insp, host) : E_FAIL;
  }
  std::string archived(const OBJID& param) {
    return column(u"SELECT param_value FROM tparam_values WHERE param_setting_id = " +
                      qx::toUtf16(std::to_string(tagOf(param))),
                  u"param_value");
  }
  // The entries of the formula evaluation (or of the type given; 0: of any type) in the
  // container's log, oldest first.
  std::vector<Entry> entries(DWORD type = 0x2200) {
    std::vector<Entry> out;
    qx::ComPtr<IContainerSystemObjects> sys;
    qx::ComPtr<IReadEventLog> reader;
    if (FAILED(c_->QueryInterface(IID_IContainerSystemObjects, sys.put_void())) ||
        FAILED(sys->GetSystemObject(CLSID_EventLog, IID_IReadEventLog, reader.put_void())) || !reader)
      return out;
    qx::ComPtr<IUnknown> any;
    if (FAILED(reader->Read(0x7FFFFFFFFFFFFFFFLL, 100, 0, 0xFFFFFF00, nullptr, 0, any.put())) || !any) return out;
    qx::ComPtr<IEventLog_EnumEvents> list;
    any->QueryInterface(IID_IEventLog_EnumEvents, list.put_void());
    for (DWORD i = list ? list->GetCount() : 0; i-- > 0;) {
      if (type && static_cast<DWORD>(list->GetType(i)) != type) continue;
      out.push_back({list->GetType(i), list->GetValue3(i), list->GetValue4(i), list->GetValue2(i),
                     qx::toUtf8(list->GetText1(i) ? list->GetText1(i) : u""),
                     qx::toUtf8(list->GetSource(i) ? list->GetSource(i) : u"")});
    }
    return out;
  }
  std::string pathOf(const OBJID& id) {
    WSTRING_tag p{0, nullptr};
    EXPECT_EQ(c_->GetPathToSubParent(&id, nullptr, nullptr, &p), S_OK);
    std::string out = qx::toUtf8(p.pszText ? p.pszText : u"");
    CoTaskMemFree(p.pszText);
    return out;
  }

  LONG event_ = -1;
};

// ---- Calculate ----

TEST_P(EvaluationTest, AFormulaOverAParameterAndAWaveIsStoredAsTheInspectionsValue) {
  const OBJID wave = addArray(u"Wave", CLSID_RetentionWave);
  storeParam(sourceA_, 6.0f);
  // Waveforms are stored without their mean.
  storeArray(wave, RecordData::Wave, {-2.0f, 1.0f, 1.0f});
  define(machineParam_, u"Result = P + W(0)", {{u"P", sourceA_}, {u"W", wave, 1, 1}});
  RecordingSink sink;
  auto param = openObject<IDataStorage>(machineParam_, IID_IDataStorage);
  auto events = openObject<ILocalEventSource>(machineParam_, IID_ILocalEventSource);
  DWORD cookie = 0;
  ASSERT_EQ(events->Advise(&sink, &cookie, 0, 0), S_OK);

  auto insp = inspection();
  auto host = realHost();
  const std::string links = "tmachine_point_event_links WHERE machine_event_id = " + std::to_string(event_);
  const int linked = std::stoi(count(links));
  ASSERT_EQ(calculate(machineParam_, insp.get(), host.get()), S_OK);
  EXPECT_EQ(archived(machineParam_), "4");
  // The new record's id went back into the inspection's attributes, and the sink heard of it.
  DATAATTR_tag a{};
  qx::ComPtr<IDataAttr> attr;
  ASSERT_EQ(insp->QueryInterface(IID_IDataAttr, attr.put_void()), S_OK);
  attr->GetAttr(&a);
  const std::string id = column(u"SELECT param_value_id FROM tparam_values WHERE param_setting_id = " +
                                    qx::toUtf16(std::to_string(tagOf(machineParam_))),
                                u"param_value_id");
  EXPECT_EQ(std::to_string(a.value2), id);
  ASSERT_EQ(sink.codes, std::vector<DWORD>{2});
  EXPECT_EQ(qxclass_test::attrOf(sink.data[0].get()).value0, kInspectionKind);
  // The value's point event belongs to the inspection.
  EXPECT_EQ(count(links), std::to_string(linked + 1));
  // The parameter answers its value for the inspection, as a source of other formulas.
  qx::ComPtr<IRealTimeTrends> trends;
  ASSERT_EQ(param->QueryInterface(IID_IRealTimeTrends, trends.put_void()), S_OK);
  qx::ComPtr<IFloatScalar> value;
  qx::ComPtr<IMarshaledObject> item;
  ASSERT_EQ(trends->GetRealTimeTrend(kKey, IID_IMarshaledObject, item.put_void()), S_OK);
  ASSERT_EQ(item->QueryInterface(IID_IDbParamData, value.put_void()), S_OK);
  EXPECT_EQ(value->GetValue(), 4.0f);

  // A second run for the same inspection finds its record and updates it in place.
  storeParam(sourceA_, 9.0f);
  const int before = std::stoi(count(links));
  ASSERT_EQ(calculate(machineParam_, inspection().get(), host.get()), S_OK);
  EXPECT_EQ(count("tparam_values WHERE param_setting_id = " + std::to_string(tagOf(machineParam_))), "1");
  EXPECT_EQ(archived(machineParam_), "7");
  EXPECT_EQ(count(links), std::to_string(before));

  // An inspection a second later gets a record of its own; the first time then finds its own
  // record again, the later one untouched.
  auto later = inspection();
  {
    FILETIME t = time();
    const uint64_t v = ((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) + 10000000ull;
    t = FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
    qx::ComPtr<IInspData> part;
    qx::ComPtr<IDataAttr> times;
    ASSERT_EQ(later->QueryInterface(IID_IInspData, part.put_void()), S_OK);
    ASSERT_EQ(later->QueryInterface(IID_IDataAttr, times.put_void()), S_OK);
    INSPDATA_tag i = qx::defaultInspData();
    part->GetInspData(&i);
    i.time = t;
    part->SetInspData(&i);
    DATAATTR_tag d = qx::defaultDataAttr();
    d.time = t;
    times->SetAttr(&d);
  }
  const std::u16string values =
      u"SELECT param_value FROM tparam_values WHERE param_setting_id = " +
      qx::toUtf16(std::to_string(tagOf(machineParam_))) + u" AND param_value_id ";
  storeParam(sourceA_, 12.0f);
  ASSERT_EQ(calculate(machineParam_, later.get(), host.get()), S_OK);
  EXPECT_EQ(count("tparam_values WHERE param_setting_id = " + std::to_string(tagOf(machineParam_))), "2");
  EXPECT_EQ(column(values + u"<> " + qx::toUtf16(id), u"param_value"), "10");
  storeParam(sourceA_, 15.0f);
  ASSERT_EQ(calculate(machineParam_, inspection().get(), host.get()), S_OK);
  EXPECT_EQ(count("tparam_values WHERE param_setting_id = " + std::to_string(tagOf(machineParam_))), "2");
  EXPECT_EQ(column(values + u"= " + qx::toUtf16(id), u"param_value"), "13");
  EXPECT_EQ(column(values + u"<> " + qx::toUtf16(id), u"param_value"), "10");
  EXPECT_TRUE(entries().empty());
  events->Unadvise(cookie);
}

// A source not measured in an inspection keeps, under the key, its item of an earlier inspection:
// the formula has no data for this inspection then, and stores nothing for it. After the container
// is opened again the inspection's own values are read as before.
TEST_P(EvaluationTest, ASourceNotMeasuredInTheInspectionGivesNoData) {
  storeParam(sourceA_, 4.0f);
  storeParam(sourceB_, 10.0f);
  define(machineParam_, u"Result = A + B", {{u"A", sourceA_}, {u"B", sourceB_}});
  auto host = realHost();
  ASSERT_EQ(calculate(machineParam_, inspection().get(), host.get()), S_OK);
  EXPECT_EQ(archived(machineParam_), "14");

  // The next day's inspection measures A only.
  const LONGLONG nextTime = kInspectionTime + 864000000000LL;
  const FILETIME next{static_cast<DWORD>(nextTime), static_cast<DWORD>(static_cast<uint64_t>(nextTime) >> 32)};
  const LONG nextEvent = machineEvent(machine_, nextTime);
  qxclass_test::RecordInfo info = record();
  info.inspection = nextEvent;
  info.timeLow = 2000;
  info.inspectionTime = &next;
  ASSERT_EQ(openObject<IDataStorage>(sourceA_, IID_IDataStorage)
                ->PutData(storedRecord(RecordData::Param, {5.0f}, info).get(), 0),
            S_OK);
  auto nextInspection = inspection();
  {
    qx::ComPtr<IInspData> part;
    qx::ComPtr<IDataAttr> times;
    ASSERT_EQ(nextInspection->QueryInterface(IID_IInspData, part.put_void()), S_OK);
    ASSERT_EQ(nextInspection->QueryInterface(IID_IDataAttr, times.put_void()), S_OK);
    INSPDATA_tag i = qx::defaultInspData();
    i.time = next;
    i.value0 = nextEvent;
    part->SetInspData(&i);
    DATAATTR_tag a = qx::defaultDataAttr();
    a.time = next;
    times->SetAttr(&a);
  }
  EXPECT_EQ(calculate(machineParam_, nextInspection.get(), host.get()), E_POINTER);
  const std::string rows = "tparam_values WHERE param_setting_id = " + std::to_string(tagOf(machineParam_));
  EXPECT_EQ(count(rows), "1");
  auto log = entries();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].title, 3892);
  const std::string text = "The variable \"B\" has not received data from the source \"" + pathOf(sourceB_) + "\"";
  EXPECT_EQ(log[0].text.substr(0, text.size()), text);

  reopen();
  storeParam(sourceB_, 20.0f);
  ASSERT_EQ(calculate(machineParam_, inspection().get(), host.get()), E_POINTER);  // A's item is the next day's
  storeParam(sourceA_, 4.0f);
  ASSERT_EQ(calculate(machineParam_, inspection().get(), host.get()), S_OK);
  EXPECT_EQ(count(rows), "1");
  EXPECT_EQ(archived(machineParam_), "24");

  // An item that names no machine event (online data) is taken for whichever inspection.
  qxclass_test::RecordInfo online = record();
  online.kind = 0;
  online.inspection = -1;
  online.timeLow = 3000;
  ASSERT_EQ(openObject<IDataStorage>(sourceB_, IID_IDataStorage)
                ->PutData(storedRecord(RecordData::Param, {30.0f}, online).get(), 0),
            S_OK);
  ASSERT_EQ(calculate(machineParam_, inspection().get(), host.get()), S_OK);
  EXPECT_EQ(archived(machineParam_), "34");
}

TEST_P(EvaluationTest, CasesOfTheBindingAndTheResult) {
  const OBJID wave = addArray(u"Wave", CLSID_RetentionWave);
  const OBJID emptyWave = addArray(u"Empty wave", CLSID_RetentionWave);
  const OBJID spectrum = addArray(u"Spectrum", CLSID_RetentionSpectrum);
  const OBJID removed = add(point_, u"Removed", CLSID_RetentionParam);
  storeParam(sourceA_, 2.5f);
  storeParam(sourceB_, -1.0f);
  storeArray(wave, RecordData::Wave, {1.5f, 7.0f});
  storeArray(emptyWave, RecordData::Wave, {});
  storeArray(spectrum, RecordData::Spectrum, {0.25f, 0.5f, 0.75f});
  ASSERT_EQ(c_->DeleteObject(&removed), S_OK);
  const std::string sourcePath = pathOf(sourceA_);

  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::vector<Var> vars;
    std::function<HRESULT(RecordingHost&)> run;
    HRESULT hr;
    std::vector<std::string> calls;  // empty: not checked
    LONG title;                      // 0: no entry
    std::string text;
  };
  const Case cases[] = {
      {"never assigns Result", {{u"A", sourceA_}}, nullptr, E_FAIL, {"clear", "A", "Result"}, 3896,
       "The result has not been calculated"},
      {"NaN", {}, [&](RecordingHost& h) { h.setResult(nan); return S_OK; }, E_FAIL, {}, 3896,
       "The result has not been calculated"},
      {"minus infinity", {}, [&](RecordingHost& h) { h.setResult(-HUGE_VAL); return S_OK; }, E_FAIL, {}, 3896,
       "The result has not been calculated"},
      // Stored in single precision, the value would be an infinity.
      {"beyond single precision", {}, [&](RecordingHost& h) { h.setResult(-1e39); return S_OK; }, E_FAIL, {}, 3896,
       "The result has not been calculated"},
      {"variables in list order, Result last",
       {{u"B", sourceB_}, {u"A", sourceA_}, {u"S", spectrum, 1, 1}, {u"E", emptyWave, 1, 1}},
       [&](RecordingHost& h) {
         EXPECT_EQ(h.arrayOf(u"S"), (std::vector<double>{0.25, 0.5, 0.75}));
         EXPECT_TRUE(h.arrayOf(u"E").empty());
         EXPECT_TRUE(h.find(u"E"));
         h.setResult(3.0);
         return S_OK;
       },
       S_OK, {"clear", "B", "A", "S", "E", "Result"}, 0, ""},
      {"an array of a parameter", {{u"A", sourceA_, 1, 1}}, nullptr, E_INVALIDARG, {"clear"}, 3894,
       "The source \"" + sourcePath + "\" does not match the type \"Real\" and measurement unit \"Array\""},
      {"a removed source", {{u"A", sourceA_}, {u"R", removed}}, nullptr, E_ABORT, {"clear", "A"}, 3892,
       "The variable \"R\" has not received data from the source \"<unknown>\""},
      {"no source", {{u"N"}}, nullptr, E_ABORT, {"clear"}, 3892,
       "The variable \"N\" has not received data from the source \"<unknown>\""},
      {"a script failure without a description", {}, [](RecordingHost&) { return E_FAIL; }, E_FAIL, {}, 3896,
       "While applying formula evaluation, the following error occurred: \"<unknown>\""},
  };
  const std::string place = pathOf(machineParam_);
  size_t logged = entries().size();
  std::string stored = "<none>";  // a failing case stores nothing
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    define(machineParam_, u"Result = 1", c.vars);
    auto host = qx::makeObject<RecordingHost>();
    host->run = c.run;
    EXPECT_EQ(calculate(machineParam_, inspection().get(), static_cast<IQXScriptSiteMgr*>(host.get())), c.hr);
    if (!c.calls.empty()) {
      EXPECT_EQ(host->calls, c.calls);
    }
    if (c.hr == S_OK) {
      EXPECT_EQ(host->limits, std::vector<DWORD>{0xFFFFFFFF});
    }
    auto log = entries();
    if (c.title == 0) {
      EXPECT_EQ(log.size(), logged);
      stored = "3";
    }
    EXPECT_EQ(archived(machineParam_), stored);
    if (c.title == 0) continue;
    ASSERT_EQ(log.size(), logged + 1);
    logged = log.size();
    const Entry& e = log.back();
    EXPECT_EQ(e.title, c.title);
    EXPECT_EQ(e.source, 3891);
    EXPECT_EQ(e.hr, c.hr);
    EXPECT_EQ(e.text.substr(0, c.text.size()), c.text);
    EXPECT_EQ(e.place, place);
  }
  // A second run on the same host starts from cleared parameters.
  define(machineParam_, u"Result = 1", {{u"A", sourceA_}});
  auto host = qx::makeObject<RecordingHost>();
  host->run = [](RecordingHost& h) {
    h.setResult(2.0);
    return S_OK;
  };
  auto* site = static_cast<IQXScriptSiteMgr*>(host.get());
  ASSERT_EQ(calculate(machineParam_, inspection().get(), site), S_OK);
  ASSERT_EQ(calculate(machineParam_, inspection().get(), site), S_OK);
  EXPECT_EQ(host->calls, (std::vector<std::string>{"clear", "A", "Result", "clear", "A", "Result"}));
  EXPECT_EQ(host->params.size(), 2u);
  EXPECT_EQ(archived(machineParam_), "2");
}

TEST_P(EvaluationTest, SyntaxErrorsAndBadArgumentsStoreNothing) {
  storeParam(sourceA_, 2.5f);
  define(machineParam_, u"Result = A +", {{u"A", sourceA_}});
  auto host = realHost();
  const HRESULT hr = calculate(machineParam_, inspection().get(), host.get());
  EXPECT_TRUE(FAILED(hr));
  auto log = entries();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].title, 3896);
  EXPECT_EQ(log[0].hr, hr);
  const std::string start = "While applying formula evaluation, the following error occurred: \"";
  EXPECT_EQ(log[0].text.substr(0, start.size()), start);
  EXPECT_GT(log[0].text.size(), start.size() + 20);
  EXPECT_EQ(archived(machineParam_), "<none>");

  auto f = openObject<IFormulaObject>(machineParam_, IID_IFormulaObject);
  EXPECT_EQ(f->Calculate(nullptr, host.get()), E_INVALIDARG);
  EXPECT_EQ(f->Calculate(inspection().get(), nullptr), E_INVALIDARG);
}

// A variable named like the result, in any case, fails the evaluation with the host's reason in
// the entry, and nothing is stored.
TEST_P(EvaluationTest, AVariableNamedLikeTheResultIsAnEvaluationError) {
  storeParam(sourceA_, 2.5f);
  auto host = realHost();
  size_t logged = entries().size();
  // The variable's name and the name the host's reason gives as the one it could not take.
  const std::pair<const char16_t*, std::string> cases[] = {{u"Result", "Result"}, {u"result", "result"},
                                                           {u"RESULT", "Result"}};
  for (const auto& [name, refused] : cases) {
    SCOPED_TRACE(qx::toUtf8(name));
    define(machineParam_, u"Result = 1", {{name, sourceA_}});
    const HRESULT hr = calculate(machineParam_, inspection().get(), host.get());
    EXPECT_TRUE(FAILED(hr));
    auto log = entries();
    ASSERT_EQ(log.size(), logged + 1);
    logged = log.size();
    EXPECT_EQ(log.back().title, 3896);
    EXPECT_EQ(log.back().hr, hr);
    const std::string start = "While applying formula evaluation, the following error occurred: \"";
    EXPECT_EQ(log.back().text.substr(0, start.size()), start);
    EXPECT_NE(log.back().text.find("\"" + refused + "\" parameter"), std::string::npos) << log.back().text;
    EXPECT_EQ(archived(machineParam_), "<none>");
  }
}

// The settings keep type 1 for every variable with a source, so the names of the other types
// appear only where a stored definition is older.
TEST(EvaluationNames, TypesAndDimensionsInTheMismatchMessage) {
  qx::setResourceLanguage(1033);
  const std::pair<LONG, const char*> types[] = {{0, "Integer"}, {1, "Real"}, {2, "Boolean"}, {3, "<unknown>"}};
  for (const auto& [type, name] : types) EXPECT_EQ(qx::toUtf8(formulaobjects::VariableTypeName(type)), name);
  const std::pair<LONG, const char*> dims[] = {{0, "Scalar"}, {1, "Array"}, {2, "<unknown>"}, {-1, "<unknown>"}};
  for (const auto& [dim, name] : dims) EXPECT_EQ(qx::toUtf8(formulaobjects::VariableDimensionName(dim)), name);
}

// ---- analysis mode ----

TEST_P(EvaluationTest, AnalysisModeReadsTheSourcesInspectionValues) {
  // The model's parameter reads the model's points; its instance in the machine reads the machine's.
  define(modelParam_, u"Result = A * 2 + B", {{u"A", modelSourceA_}, {u"N"}, {u"B", modelSourceB_}});
  analysisMode();
  auto calc = openObject<IQXPL_ContainerObject_CalculateInspData>(instanceParam_,
                                                                  IID_IQXPL_ContainerObject_CalculateInspData);
  auto value = openObject<IQXPL_ContainerObject_InspData>(instanceParam_, IID_IQXPL_ContainerObject_InspData);
  ASSERT_TRUE(calc && value);
  const OBJID a = find(u"Pump 1\\Pump model\\Casing\\Velocity");
  const OBJID b = find(u"Pump 1\\Pump model\\Casing\\Acceleration");
  auto load = [&](const OBJID& id, float v) {
    auto src = openObject<IQXPL_ContainerObject_InspData>(id, IID_IQXPL_ContainerObject_InspData);
    qx::ComPtr<IFloatScalar> f;
    ASSERT_EQ(src->createInspData(IID_IFloatScalar, f.put_void()), S_OK);
    f->SetValue(v);
    ASSERT_EQ(src->setInspData(f.get()), S_OK);
  };
  auto current = [&]() -> float {
    qx::ComPtr<IFloatScalar> f;
    return value->getInspData(IID_IFloatScalar, f.put_void()) == S_OK ? f->GetValue() : -999.0f;
  };
  load(a, 3.0f);
  load(b, 0.5f);
  auto host = realHost();
  qx::ComPtr<IFloatScalar> none;
  EXPECT_EQ(value->getInspData(IID_IFloatScalar, none.put_void()), E_POINTER);
  EXPECT_EQ(value->setInspData(nullptr), E_NOTIMPL);
  EXPECT_EQ(calc->calculateInspData(nullptr), E_INVALIDARG);

  // The variable without a source between two good ones: its entry, the others keep their places.
  EXPECT_EQ(calc->calculateInspData(host.get()), S_OK);
  EXPECT_EQ(current(), -999.0f);
  auto log = entries();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].title, 3892);
  EXPECT_EQ(log[0].text.substr(0, 52), "The variable \"N\" has not received data from the sour");

  define(modelParam_, u"Result = A * 2 + B", {{u"A", modelSourceA_}, {u"B", modelSourceB_}});
  // The instance is opened again with its new variables.
  calc.reset();
  value.reset();
  close();
  ASSERT_EQ(open(3), S_OK);
  analysisMode();
  calc = openObject<IQXPL_ContainerObject_CalculateInspData>(instanceParam_,
                                                             IID_IQXPL_ContainerObject_CalculateInspData);
  value = openObject<IQXPL_ContainerObject_InspData>(instanceParam_, IID_IQXPL_ContainerObject_InspData);
  load(a, 3.0f);
  load(b, 0.5f);
  EXPECT_EQ(calc->calculateInspData(host.get()), S_OK);
  EXPECT_EQ(current(), 6.5f);
  // A failing run keeps the previous value; clearing drops it.
  auto src = openObject<IQXPL_ContainerObject_InspData>(b, IID_IQXPL_ContainerObject_InspData);
  ASSERT_EQ(src->clearInspData(), S_OK);
  EXPECT_EQ(calc->calculateInspData(host.get()), S_OK);
  EXPECT_EQ(current(), 6.5f);
  EXPECT_EQ(value->clearInspData(), S_OK);
  EXPECT_EQ(current(), -999.0f);
  // A new value object is made of the parameter's kind and not kept.
  qx::ComPtr<IFloatScalar> made;
  EXPECT_EQ(value->createInspData(IID_IFloatScalar, made.put_void()), S_OK);
  EXPECT_EQ(current(), -999.0f);
}

TEST_P(EvaluationTest, OutsideAnalysisModeNothingIsCalculated) {
  auto calc = openObject<IQXPL_ContainerObject_CalculateInspData>(instanceParam_,
                                                                  IID_IQXPL_ContainerObject_CalculateInspData);
  auto host = realHost();
  EXPECT_EQ(calc->calculateInspData(host.get()), E_ABORT);
  EXPECT_TRUE(entries().empty());
}

// ---- the monitoring formulas node ----

TEST_P(EvaluationTest, TheNodeCalculatesPastAFailingParameterAndAnalysisOnlyInItsMode) {
  const OBJID second = add(machineFormulas_, u"Second", CLSID_CalculatedParam);
  storeParam(sourceA_, 1.0f);
  define(machineParam_, u"Result = A +", {{u"A", sourceA_}});
  define(second, u"Result = 42", {});
  auto host = realHost();
  auto node = openObject<IFormulaObject>(machineFormulas_, IID_IFormulaObject);
  EXPECT_EQ(node->Calculate(inspection().get(), host.get()), S_OK);
  EXPECT_EQ(archived(machineParam_), "<none>");
  EXPECT_EQ(archived(second), "42");
  EXPECT_EQ(entries().size(), 1u);
  auto analysis = openObject<IQXPL_ContainerObject_CalculateInspData>(machineFormulas_,
                                                                      IID_IQXPL_ContainerObject_CalculateInspData);
  EXPECT_EQ(analysis->calculateInspData(host.get()), E_INVALIDARG);

  // In analysis mode the node hands the host to the parameters it found when it was opened.
  define(modelParam_, u"Result = 5", {});
  node.reset();
  analysis.reset();
  close();
  ASSERT_EQ(open(3), S_OK);
  analysisMode();
  const OBJID instanceFormulas = find(u"Pump 1\\Pump model\\Formulas");
  analysis = openObject<IQXPL_ContainerObject_CalculateInspData>(instanceFormulas,
                                                                 IID_IQXPL_ContainerObject_CalculateInspData);
  EXPECT_EQ(analysis->calculateInspData(host.get()), S_OK);
  auto value = openObject<IQXPL_ContainerObject_InspData>(instanceParam_, IID_IQXPL_ContainerObject_InspData);
  qx::ComPtr<IFloatScalar> f;
  ASSERT_EQ(value->getInspData(IID_IFloatScalar, f.put_void()), S_OK);
  EXPECT_EQ(f->GetValue(), 5.0f);
}

// In analysis mode the node lists the parameters below it as it opens; a new parameter opens its
// node (for the node's point setting) while it is itself still being made.
TEST_P(EvaluationTest, AParameterIsMadeBelowANodeNotOpenInAnalysisMode) {
  analysisMode();
  OBJID made = INVALID_OBJID;
  for (const OBJID* node : {&modelFormulas_, &elementFormulas_, &machineFormulas_}) {
    made = add(*node, u"Made in analysis", CLSID_CalculatedParam);
    ASSERT_TRUE(qx::isValidObjid(made));
    EXPECT_EQ(settings(made)->GetBlock()->point_setting_id, static_cast<LONG>(tagOf(*node)));
  }
  // No half-made parameter was opened from its empty storage: the log holds no failure.
  for (const Entry& e : entries(0)) ADD_FAILURE() << e.place << ": " << e.title << " " << e.text;
  // The node opened now lists the new parameter with the others.
  define(made, u"Result = 42", {});
  auto host = realHost();
  auto node = openObject<IQXPL_ContainerObject_CalculateInspData>(machineFormulas_,
                                                                  IID_IQXPL_ContainerObject_CalculateInspData);
  ASSERT_EQ(node->calculateInspData(host.get()), S_OK);
  auto value = openObject<IQXPL_ContainerObject_InspData>(made, IID_IQXPL_ContainerObject_InspData);
  qx::ComPtr<IFloatScalar> f;
  ASSERT_EQ(value->getInspData(IID_IFloatScalar, f.put_void()), S_OK);
  EXPECT_EQ(f->GetValue(), 42.0f);
}

// The node held open (as the page of the selected node holds it) while a parameter is made below
// it and another removed: the next calculation takes the parameters there are then.
TEST_P(EvaluationTest, ANodeKeptOpenCalculatesTheParametersMadeBelowItSince) {
  define(machineParam_, u"Result = 1", {});
  const OBJID removed = add(machineFormulas_, u"Removed", CLSID_CalculatedParam);
  define(removed, u"Result = 2", {});
  close();
  ASSERT_EQ(open(3), S_OK);
  analysisMode();
  auto host = realHost();
  auto node = openObject<IQXPL_ContainerObject_CalculateInspData>(machineFormulas_,
                                                                  IID_IQXPL_ContainerObject_CalculateInspData);
  const OBJID made = add(machineFormulas_, u"Made", CLSID_CalculatedParam);
  define(made, u"Result = 42", {});
  auto gone = openObject<IQXPL_ContainerObject_InspData>(removed, IID_IQXPL_ContainerObject_InspData);
  ASSERT_EQ(c_->DeleteTree(&removed, INVALID_GUID), S_OK);
  ASSERT_EQ(node->calculateInspData(host.get()), S_OK);
  auto valueOf = [&](IQXPL_ContainerObject_InspData* p) -> float {
    qx::ComPtr<IFloatScalar> f;
    return p && p->getInspData(IID_IFloatScalar, f.put_void()) == S_OK ? f->GetValue() : -999.0f;
  };
  EXPECT_EQ(valueOf(openObject<IQXPL_ContainerObject_InspData>(made, IID_IQXPL_ContainerObject_InspData).get()), 42.0f);
  EXPECT_EQ(valueOf(openObject<IQXPL_ContainerObject_InspData>(machineParam_, IID_IQXPL_ContainerObject_InspData).get()),
            1.0f);
  EXPECT_EQ(valueOf(gone.get()), -999.0f);
  EXPECT_TRUE(entries(0).empty());
}

TEST_P(EvaluationTest, TheNodeCalculatesAParameterAfterTheParametersItReads) {
  // "Ratio", the first parameter below the node, reads "Doubled", which comes after it.
  const OBJID doubled = add(machineFormulas_, u"Doubled", CLSID_CalculatedParam);
  define(doubled, u"Result = A * 2", {{u"A", sourceA_}});
  define(machineParam_, u"Result = D + 1", {{u"D", doubled}});
  auto host = realHost();
  auto node = openObject<IFormulaObject>(machineFormulas_, IID_IFormulaObject);
  storeParam(sourceA_, 3.0f);
  EXPECT_EQ(node->Calculate(inspection().get(), host.get()), S_OK);
  EXPECT_EQ(archived(doubled), "6");
  EXPECT_EQ(archived(machineParam_), "7");
  EXPECT_TRUE(entries().empty());
  // The measured value changes and the inspection is calculated again: no value of before is read.
  storeParam(sourceA_, 5.0f);
  EXPECT_EQ(node->Calculate(inspection().get(), host.get()), S_OK);
  EXPECT_EQ(archived(doubled), "10");
  EXPECT_EQ(archived(machineParam_), "11");
  // The formulas change so that each reads the other's way round: the order follows them (the
  // node kept open, and opened anew).
  define(machineParam_, u"Result = A + 1", {{u"A", sourceA_}});
  define(doubled, u"Result = R * 2", {{u"R", machineParam_}});
  storeParam(sourceA_, 7.0f);
  EXPECT_EQ(node->Calculate(inspection().get(), host.get()), S_OK);
  EXPECT_EQ(archived(machineParam_), "8");
  EXPECT_EQ(archived(doubled), "16");
  define(doubled, u"Result = A * 3", {{u"A", sourceA_}});
  define(machineParam_, u"Result = D - 1", {{u"D", doubled}});
  node.reset();
  node = openObject<IFormulaObject>(machineFormulas_, IID_IFormulaObject);
  storeParam(sourceA_, 2.0f);
  EXPECT_EQ(node->Calculate(inspection().get(), host.get()), S_OK);
  EXPECT_EQ(archived(doubled), "6");
  EXPECT_EQ(archived(machineParam_), "5");

  // So in analysis mode, where the machine's instances read the instances of the model's objects.
  const OBJID modelDoubled = add(modelFormulas_, u"Doubled", CLSID_CalculatedParam);
  define(modelDoubled, u"Result = A * 2", {{u"A", modelSourceA_}});
  define(modelParam_, u"Result = D + 1", {{u"D", modelDoubled}});
  node.reset();
  close();
  ASSERT_EQ(open(3), S_OK);
  analysisMode();
  auto source = openObject<IQXPL_ContainerObject_InspData>(find(u"Pump 1\\Pump model\\Casing\\Velocity"),
                                                           IID_IQXPL_ContainerObject_InspData);
  qx::ComPtr<IFloatScalar> three;
  ASSERT_EQ(source->createInspData(IID_IFloatScalar, three.put_void()), S_OK);
  three->SetValue(3.0f);
  ASSERT_EQ(source->setInspData(three.get()), S_OK);
  auto analysis = openObject<IQXPL_ContainerObject_CalculateInspData>(find(u"Pump 1\\Pump model\\Formulas"),
                                                                      IID_IQXPL_ContainerObject_CalculateInspData);
  EXPECT_EQ(analysis->calculateInspData(host.get()), S_OK);
  auto value = openObject<IQXPL_ContainerObject_InspData>(instanceParam_, IID_IQXPL_ContainerObject_InspData);
  qx::ComPtr<IFloatScalar> f;
  ASSERT_EQ(value->getInspData(IID_IFloatScalar, f.put_void()), S_OK);
  EXPECT_EQ(f->GetValue(), 7.0f);
  EXPECT_TRUE(entries().empty());
}

// The usual machine model holds its points in element models linked into it, an element model
// often twice (two bearings of one kind). A formula of the machine model over a point of one of
// them, and a formula of the element model over its own point, read at the machine the values of
// the machine's own copies of those points, each of its own bearing, as an inspection is brought
// in and in the analysis mode.
TEST_P(EvaluationTest, AMachineReadsItsCopiesOfPointsOfElementModelsLinkedIntoTheModel) {
  const OBJID housing = add(element_, u"Housing", CLSID_PointNode);
  const OBJID temperature = add(housing, u"Temperature", CLSID_RetentionParam);
  define(elementParam_, u"Result = T + 100", {{u"T", temperature}});
  link(model_, u"Bearing 2", element_);
  // The model's own copy of the second bearing's point, as the formula editor offers it.
  define(modelParam_, u"Result = T * 2", {{u"T", find(u"Models\\Pump model\\Bearing 2\\Housing\\Temperature")}});
  close();
  ASSERT_EQ(open(3), S_OK);
  auto host = realHost();
  // An inspection brought in: the machine's parameter reads the stored value of its own copy.
  {
    storeParam(find(u"Pump 1\\Pump model\\Bearing 2\\Housing\\Temperature"), 45.0f);
    const OBJID power = find(u"Pump 1\\Pump model\\Formulas\\Power");
    ASSERT_EQ(calculate(power, inspection().get(), host.get()), S_OK);
    qx::ComPtr<IRealTimeTrends> trends;
    qx::ComPtr<IMarshaledObject> item;
    qx::ComPtr<IFloatScalar> value;
    ASSERT_EQ(openObject<IDataStorage>(power, IID_IDataStorage)->QueryInterface(IID_IRealTimeTrends, trends.put_void()),
              S_OK);
    ASSERT_EQ(trends->GetRealTimeTrend(kKey, IID_IMarshaledObject, item.put_void()), S_OK);
    ASSERT_EQ(item->QueryInterface(IID_IDbParamData, value.put_void()), S_OK);
    EXPECT_EQ(value->GetValue(), 90.0f);
  }
  close();
  ASSERT_EQ(open(3), S_OK);
  analysisMode();
  // The parameters opened first hold the sources they read, which keep the values given them.
  struct Opened {
    qx::ComPtr<IQXPL_ContainerObject_CalculateInspData> calc;
    qx::ComPtr<IQXPL_ContainerObject_InspData> value;
  };
  std::vector<Opened> params;
  for (const char16_t* path : {u"Pump 1\\Pump model\\Formulas\\Power", u"Pump 1\\Pump model\\Bearing\\Formulas\\Wear",
                               u"Pump 1\\Pump model\\Bearing 2\\Formulas\\Wear"}) {
    const OBJID id = find(path);
    params.push_back({openObject<IQXPL_ContainerObject_CalculateInspData>(id, IID_IQXPL_ContainerObject_CalculateInspData),
                      openObject<IQXPL_ContainerObject_InspData>(id, IID_IQXPL_ContainerObject_InspData)});
    ASSERT_TRUE(params.back().calc && params.back().value);
  }
  auto load = [&](const std::u16string& path, float v) {
    auto src = openObject<IQXPL_ContainerObject_InspData>(find(path), IID_IQXPL_ContainerObject_InspData);
    ASSERT_TRUE(src);
    qx::ComPtr<IFloatScalar> f;
    ASSERT_EQ(src->createInspData(IID_IFloatScalar, f.put_void()), S_OK);
    f->SetValue(v);
    ASSERT_EQ(src->setInspData(f.get()), S_OK);
  };
  load(u"Pump 1\\Pump model\\Bearing\\Housing\\Temperature", 30.0f);
  load(u"Pump 1\\Pump model\\Bearing 2\\Housing\\Temperature", 40.0f);
  std::vector<float> values;
  for (const Opened& p : params) {
    qx::ComPtr<IFloatScalar> f;
    EXPECT_EQ(p.calc->calculateInspData(host.get()), S_OK);
    values.push_back(p.value->getInspData(IID_IFloatScalar, f.put_void()) == S_OK ? f->GetValue() : -999.0f);
  }
  EXPECT_EQ(values, (std::vector<float>{80.0f, 130.0f, 140.0f}));
  for (const Entry& e : entries()) ADD_FAILURE() << e.place << ": " << e.text;
}

QXCLASS_BACKENDS(EvaluationTest);

}  // namespace
}  // namespace fotest
