// The inspection-results report service on a real container of the registered plant tree
// classes over its archive (SQLite and PostgreSQL): made by the tree objects, the report of a
// division, a segment and a machine, and the service's calls and events with a worker of the
// tests; the page's report object on the same container served by this computer's container
// server program over TLS under another of its names, and the report stored there shown by the
// page of another workstation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "FormulaObjects/formulaclasses.h"
#include "InspRep/InspRep.h"
#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "insprep.h"
#include "insppage.h"
#include "inspreport.h"
#include "pages.h"
#include "qx/qt_app.h"
#include "qxreport/report.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/text.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/structinfo.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/manager.h"
#include "qxcontlogon/contlogon.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxfw/conthelper.h"
#include "remotingsettings.h"
#include "serverprocess.h"

namespace qxreports_tree_test {
namespace {

constexpr LONG kVelocity = 102, kHertz = 201;
constexpr int64_t kDay = 864'000'000'000LL;
constexpr int64_t kT0 = 1000 * kDay;

std::u16string s16(const char16_t* p) { return p ? std::u16string(p) : std::u16string(); }
std::u16string n16(int64_t v) { return qx::toUtf16(std::to_string(v)); }

// Keeps what the service sends; progress events only counted.
class Sink final : public qx::ComObject<Sink, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown* sender, DWORD type, IUnknown* data) override {
    std::lock_guard g(m);
    senders.push_back(qx::ComPtr<IUnknown>(sender));
    qx::ComPtr<IIntScalar> progress;
    if (type == 3 && data && SUCCEEDED(data->QueryInterface(IID_IIntScalar, progress.put_void()))) {
      percentages.push_back(progress->GetValue());
    } else {
      types.push_back(type);
      last = qx::ComPtr<IUnknown>(data);
      cv.notify_all();
    }
    ++calls;
    return answer;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  bool wait() {
    std::unique_lock g(m);
    return cv.wait_for(g, std::chrono::seconds(30), [&] { return !types.empty(); });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<DWORD> types;
  std::vector<ULONG> percentages;
  std::vector<qx::ComPtr<IUnknown>> senders;
  qx::ComPtr<IUnknown> last;
  int calls = 0;
  HRESULT answer = S_OK;
};

// An event log that counts the records written.
class RecordingLog final : public qx::ComObject<RecordingLog, IWriteEventLog> {
 public:
  HRESULT Write(DWORD type, DWORD message, DWORD category, LPCWSTR text, LPCWSTR source, LPCWSTR, HRESULT hr, DWORD,
                LPCWSTR) override {
    std::lock_guard g(m);
    records.push_back({type, message, category, s16(text), s16(source), hr});
    return S_OK;
  }
  HRESULT SetSize(DWORD) override { return S_OK; }
  HRESULT Clear() override { return S_OK; }
  struct Record {
    DWORD type, message, category;
    std::u16string text, source;
    HRESULT hr;
  };
  std::mutex m;
  std::vector<Record> records;
};

class Tree : public qxclass_test::ArchiveRowsTest {
 protected:
  Tree() {
    extraLibraries_ = {"QXReportsData", "QXReports", "ZeltCommon_HelperCls"};
    for (OBJID* id : {&plants_, &plant_, &division_, &station_, &line_, &pump_, &point_, &velocity_, &speed_, &band_,
                      &fanLine_, &fan_, &fanPoint_, &fanVelocity_, &lone_})
      kept_.push_back(id);
  }
  void populate() override {
    plants_ = add(root(), u"Plants", CLSID_PlantRootNode);
    plant_ = add(plants_, u"Works", CLSID_PlantNode);
    division_ = add(plant_, u"North", CLSID_DivisionNode);
    station_ = add(division_, u"Pumps", CLSID_StationNode);
    line_ = add(station_, u"Line", CLSID_SegmentNode);
    pump_ = add(line_, u"Pump", CLSID_MachineNode);
    point_ = add(pump_, u"1V", CLSID_PointNode);
    velocity_ = add(point_, u"Velocity", CLSID_RetentionParam);
    speed_ = add(point_, u"Speed", CLSID_RetentionParam);
    const OBJID wave = add(point_, u"Wave", CLSID_RetentionWave);
    band_ = add(add(wave, u"Bands", CLSID_CalcBandsSet), u"Band", CLSID_CalcBand);
    fanLine_ = add(plant_, u"Fans", CLSID_SegmentNode);
    fan_ = add(fanLine_, u"Fan", CLSID_MachineNode);
    fanPoint_ = add(fan_, u"2H", CLSID_PointNode);
    fanVelocity_ = add(fanPoint_, u"Velocity", CLSID_RetentionParam);
    lone_ = add(division_, u"Lone", CLSID_MachineNode);  // no segment above
    for (const OBJID* id : {&plant_, &division_, &line_, &pump_, &fanLine_, &fan_, &lone_})
      ASSERT_EQ(update(*id), S_OK);
    // The reference data: velocity and frequency units, one direction.
    add(root(), u"Reference data", CLSID_RefData);
    const std::u16string lang = n16(TResLoader().Language());
    for (auto [id, group, name, abbrev] : {std::tuple{u"102", u"22", u"Velocity", u"mm/s"},
                                           std::tuple{u"201", u"13", u"Frequency", u"Hz"}}) {
      execute(std::u16string(u"INSERT INTO tunit_types (unit_type_id, locale_id, unit_type_name, unit_type_abbrev) "
                             u"VALUES (") +
              id + u", " + lang + u", '" + name + u"', '" + abbrev + u"')");
      execute(std::u16string(u"INSERT INTO tunit_type_group_links (unit_type_id, unit_group_type_id) VALUES (") + id +
              u", " + group + u")");
      execute(std::u16string(u"INSERT INTO tunit_type_notation_links (unit_type_id, notation_type_id) VALUES (") + id +
              u", 1)");
    }
    execute(u"INSERT INTO tunit_group_types (unit_group_type_id, locale_id, unit_group_type_name, "
            u"unit_group_type_symbol) VALUES (13, " + lang + u", 'Frequency', 'f')");
    execute(u"INSERT INTO tdirection_types (direction_type_id, locale_id, direction_type_name, direction_type_abbrev, "
            u"direction_type_symbol) VALUES (1, " + lang + u", 'Vertical', 'Vert', 'V')");
    change<IPointTemplate>(point_, IID_IPointTemplate, [](IPointTemplate* t) {
      t->GetPtr()->direction_type_id = 1;
      t->SetChanged(CH_POINT_direction_type_id);
    });
    change<IStructTemplate>(station_, IID_IStructTemplate, [](IStructTemplate* t) { t->SetTextCode(u" 7"); });
    for (auto [p, number] : {std::pair{point_, 3}, std::pair{fanPoint_, 4}})
      change<IPtLinkTemplate>(p, IID_IPtLinkTemplate, [n = number](IPtLinkTemplate* t) {
        t->GetPtr()->point_number = n;
        t->SetChanged(CH_PTLINK_point_number);
      });
    for (auto [p, unit] : {std::pair{velocity_, kVelocity}, std::pair{speed_, kHertz}, std::pair{band_, kVelocity},
                           std::pair{fanVelocity_, kVelocity}})
      change<IParamTemplate>(p, IID_IParamTemplate, [u = unit](IParamTemplate* t) {
        t->GetPtr()->unit_type_id = u;
        t->SetChanged(CH_PARAM_unit_type_id);
      });
  }

  template <class T, class F>
  void change(const OBJID& id, REFIID riid, F&& edit) {
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    ASSERT_TRUE(ds);
    qx::ComPtr<T> t;
    ASSERT_EQ(ds->GetDataTemplate(riid, t.put_void()), S_OK);
    edit(t.get());
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    ASSERT_EQ(update(id), S_OK);
  }

  // An inspection of the machine's point at time t; the point event's identity.
  LONG inspection(const OBJID& machine, const OBJID& point, int64_t t) {
    const std::u16string m = n16(tagOf(machine)), ts = n16(t);
    execute(u"INSERT INTO tpoint_events (point_setting_id, machine_id, sub_machine_id, point_event_time) VALUES (" +
            n16(tagOf(point)) + u", " + m + u", 0, " + ts + u")");
    const std::string pe = column(u"SELECT max(point_event_id) AS id FROM tpoint_events", u"id");
    execute(u"INSERT INTO tmachine_events (machine_id, event_time) VALUES (" + m + u", " + ts + u")");
    const std::string me = column(u"SELECT max(machine_event_id) AS id FROM tmachine_events", u"id");
    execute(u"INSERT INTO tmachine_point_event_links (machine_event_id, point_event_id, link_type_id) VALUES (" +
            qx::toUtf16(me) + u", " + qx::toUtf16(pe) + u", 4)");
    return std::stol(pe);
  }
  void value(const OBJID& param, LONG pe, const char* v) {
    execute(u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_value) VALUES (" + n16(tagOf(param)) +
            u", " + n16(pe) + u", " + qx::toUtf16(v) + u")");
  }
  // A region row: its identity, the parameter, the type (1 absolute, 2 difference, 3 relative),
  // high alarm, high warning, time interval (NULL where not set).
  void region(int id, const OBJID& param, int type, const std::u16string& levels) {
    execute(u"INSERT INTO tparam_regions (param_region_id, param_setting_id, param_region_type_id, is_active, "
            u"high_alarm_level, high_warning_level, time_interval) VALUES (" +
            n16(id) + u", " + n16(tagOf(param)) + u", " + n16(type) + u", 1, " + levels + u")");
  }
  void regionState(int id, LONG pe, int state) {
    execute(u"INSERT INTO tparam_region_values (param_region_id, point_event_id, alarm_enum_id) VALUES (" + n16(id) +
            u", " + n16(pe) + u", " + n16(state) + u")");
  }
  // The pump's velocity 3 in a high warning (absolute region 10 / 5 over 129600 s, relative
  // region 10 / 5), its speed 25 Hz, the band without a value; the fan's velocity 1 with no
  // region.
  void data() {
    const LONG pe = inspection(pump_, point_, kT0);
    value(velocity_, pe, "3");
    value(speed_, pe, "25");
    region(90001, velocity_, 1, u"10, 5, 129600");
    region(90002, velocity_, 3, u"10, 5, NULL");
    regionState(90001, pe, 4);
    const LONG fe = inspection(fan_, fanPoint_, kT0 + kDay);
    value(fanVelocity_, fe, "1");
  }

  template <class I>
  qx::ComPtr<I> made(REFCLSID clsid, REFIID iid, const OBJID& owner) {
    auto object = openObject<IObjectInterface>(owner, IID_IObjectInterface);
    qx::ComPtr<I> p;
    EXPECT_EQ(object ? object->GetObjectInterface(clsid, iid, p.put_void()) : E_FAIL, S_OK);
    return p;
  }
  qx::ComPtr<IInspRep_ReqPrms> request(LONG type, LONG composition, LONG filter) {
    qx::ComPtr<IInspRep_ReqPrms> r;
    EXPECT_EQ(CoCreateInstance(CLSID_InspRep_ReqPrms, nullptr, CLSCTX_INPROC_SERVER, IID_IInspRep_ReqPrms,
                               r.put_void()),
              S_OK);
    const FILETIME a{0, 0}, b{0xFFFFFFFFu, 0x7FFFFFFFu};
    r->SetInterval(&a, &b);
    r->SetDataType(type);
    r->SetComposition(composition);
    r->SetAlarmFilter(filter);
    return r;
  }
  // The report of the object through the service, as the page asks for it.
  qx::ComPtr<IInspRep_Machines> report(const OBJID& target, LONG type = 1, LONG composition = 1, LONG filter = 0) {
    auto dao = made<IInspRep_DAO>(CLSID_InspRep_DAO, IID_IInspRep_DAO, target);
    if (!dao) return {};
    auto sink = qx::makeObject<Sink>();
    DWORD cookie = 7;
    EXPECT_EQ(dao->Advise(sink.get(), 1000, &cookie, nullptr), S_OK);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(dao->Start(cookie, request(type, composition, filter).get()), S_OK);
    EXPECT_TRUE(sink->wait());
    EXPECT_EQ(dao->Unadvise(cookie), S_OK);
    std::lock_guard g(sink->m);
    if (sink->types != std::vector<DWORD>{2} || !sink->last) {
      ADD_FAILURE() << "no report";
      return {};
    }
    EXPECT_FALSE(sink->percentages.empty());  // the first at once
    qx::ComPtr<IInspRep_Machines> r;
    EXPECT_EQ(sink->last->QueryInterface(IID_IInspRep_Machines, r.put_void()), S_OK);
    return r;
  }

  OBJID plants_{}, plant_{}, division_{}, station_{}, line_{}, pump_{}, point_{}, velocity_{}, speed_{}, band_{},
      fanLine_{}, fan_{}, fanPoint_{}, fanVelocity_{}, lone_{};
};

TEST_P(Tree, TheReportOfADivisionAndOfAMachine) {
  data();
  auto r = report(plant_);
  ASSERT_TRUE(r);
  // The machine without a segment is left out.
  ASSERT_EQ(r->GetCount(), 2u);
  const TInspRep_Machine_tag& pump = r->Ary()[0];
  EXPECT_EQ(s16(pump.PlantName), u"Works");
  EXPECT_EQ(pump.StationCode, 7u);
  EXPECT_EQ(s16(pump.Path), u"North\\Pumps");
  EXPECT_EQ(s16(pump.SegmentName), u"Line");
  EXPECT_EQ(s16(pump.MachineName), u"Pump");
  EXPECT_EQ(pump.TimeFrom.dwLowDateTime, static_cast<DWORD>(kT0));
  EXPECT_EQ(pump.TimeTo.dwHighDateTime, static_cast<DWORD>(kT0 >> 32));
  const TInspRep_Machine_tag& fan = r->Ary()[1];
  EXPECT_EQ(s16(fan.Path), u"");
  EXPECT_EQ(fan.StationCode, 0u);
  EXPECT_EQ(s16(fan.SegmentName), u"Fans");

  qx::ComPtr<IInspRep_RotItems> rot;
  qx::ComPtr<IInspRep_Points> points;
  qx::ComPtr<IInspRep_Elements> elements;
  ASSERT_EQ(r->GetLists(0, rot.put(), points.put(), elements.put()), S_OK);
  // The frequency parameter only as a rotation item.
  ASSERT_TRUE(rot);
  ASSERT_EQ(rot->GetCount(), 1u);
  const TInspRep_RotItem_tag& speed = rot->Ary()[0];
  EXPECT_EQ(speed.HasValue, 1u);
  EXPECT_EQ(speed.Value, 25.0f);
  EXPECT_EQ(s16(speed.PointCode).rfind(u"3 V ", 0), 0u) << qx::toUtf8(s16(speed.PointCode));
  EXPECT_EQ(s16(speed.Unit), u"Hz");
  ASSERT_TRUE(points);
  ASSERT_EQ(points->GetCount(), 1u);
  EXPECT_EQ(s16(points->Ary()[0].Name), s16(speed.PointCode));
  qx::ComPtr<IInspRep_ParamItems> items;
  ASSERT_EQ(points->GetParamItems(0, items.put()), S_OK);
  ASSERT_TRUE(items);
  // The band has no value row: without composition of calculated bands it is not selected...
  // it is selected (bands always are) and listed without a value; the velocity follows.
  ASSERT_EQ(items->GetCount(), 2u);
  const TInspRep_ParamItem_tag& band = items->Ary()[0];
  EXPECT_EQ(band.HasValue, 0u);
  EXPECT_EQ(s16(band.Region1AlarmText), u"-");
  const TInspRep_ParamItem_tag& v = items->Ary()[1];
  EXPECT_EQ(s16(v.Name), u"1V");  // a parameter is named by its point
  EXPECT_EQ(v.HasValue, 1u);
  EXPECT_EQ(v.Value, 3.0f);
  EXPECT_EQ(v.State, 2);
  const std::u16string days = s16(TResLoader().w(qxreports::kIdsDays).c_str());
  EXPECT_EQ(s16(v.Region1AlarmText), u"10  / 2 " + days);  // (129600 + 43200) / 86400
  EXPECT_EQ(s16(v.Region1WarningText), u"5  / 2 " + days);
  EXPECT_EQ(s16(v.Region2Text), u"-");
  EXPECT_EQ(s16(v.Region3Text), u"5% ");
  EXPECT_EQ(v.Prognosis.Status, 1);  // one point
  // The machine's own element is always there.
  ASSERT_TRUE(elements);
  ASSERT_EQ(elements->GetCount(), 1u);
  EXPECT_EQ(s16(elements->Ary()[0].Name), u"-");

  auto one = report(pump_);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->GetCount(), 1u);
  EXPECT_EQ(s16(one->Ary()[0].MachineName), u"Pump");
  auto seg = report(fanLine_);
  ASSERT_TRUE(seg);
  ASSERT_EQ(seg->GetCount(), 1u);
  EXPECT_EQ(s16(seg->Ary()[0].MachineName), u"Fan");
}

TEST_P(Tree, TheAlarmFilterLeavesOutQuietParametersAndTheirPoints) {
  data();
  auto r = report(plant_, 2, 1, 1);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->GetCount(), 2u);
  qx::ComPtr<IInspRep_Points> points;
  ASSERT_EQ(r->GetLists(0, nullptr, points.put(), nullptr), S_OK);
  ASSERT_EQ(points->GetCount(), 1u);
  qx::ComPtr<IInspRep_ParamItems> items;
  ASSERT_EQ(points->GetParamItems(0, items.put()), S_OK);
  ASSERT_EQ(items->GetCount(), 1u);  // the velocity in its warning; the band is quiet
  EXPECT_EQ(items->Ary()[0].State, 2);
  ASSERT_EQ(r->GetLists(1, nullptr, points.put(), nullptr), S_OK);
  EXPECT_EQ(points->GetCount(), 0u);  // the fan's only parameter is quiet
  // Latest data: the times are those of the point events.
  EXPECT_EQ(r->Ary()[1].TimeTo.dwLowDateTime, static_cast<DWORD>(kT0 + kDay));
}

TEST_P(Tree, MachinesThatCannotBeReportedAreLeftOut) {
  // A point code longer than its field fails the fan; a machine with no plant above is left out.
  ASSERT_EQ(c_->RenameObject(&fanPoint_, u"A point name far too long for its code field", INVALID_GUID), S_OK);
  ASSERT_EQ(update(fanPoint_), S_OK);
  data();
  const OBJID stray = add(add(plants_, u"Orphans", CLSID_SegmentNode), u"Stray", CLSID_MachineNode);
  ASSERT_EQ(update(stray), S_OK);
  auto r = report(plants_);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->GetCount(), 1u);
  EXPECT_EQ(s16(r->Ary()[0].MachineName), u"Pump");
}

TEST_P(Tree, ALongMachineNameIsCutBetweenCharacters) {
  // The name field holds 31 units: a character of two units at the cut is left out whole.
  const std::u16string kept(30, u'a');
  ASSERT_EQ(c_->RenameObject(&pump_, (kept + u"\U0001F600b").c_str(), INVALID_GUID), S_OK);
  ASSERT_EQ(update(pump_), S_OK);
  data();
  auto r = report(pump_);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->GetCount(), 1u);
  EXPECT_EQ(s16(r->Ary()[0].MachineName), kept);
}

TEST_P(Tree, StructureInformationOfTheTree) {
  DWORD number = 0;
  std::u16string name;
  EXPECT_TRUE(XCHECK::GetStructInfo(c_.get(), pump_, &CLSID_StationNode, &number, &name));
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(name, u"Pumps");
  EXPECT_TRUE(XCHECK::GetStructInfo(c_.get(), pump_, &CLSID_PlantNode, nullptr, &name));
  EXPECT_EQ(name, u"Works");
  // No station above the fan; a number text that is no number.
  number = 5;
  EXPECT_FALSE(XCHECK::GetStructInfo(c_.get(), fan_, &CLSID_StationNode, &number, &name));
  change<IStructTemplate>(division_, IID_IStructTemplate, [](IStructTemplate* t) { t->SetTextCode(u"x1"); });
  EXPECT_FALSE(XCHECK::GetStructInfo(c_.get(), division_, nullptr, &number, &name));
  EXPECT_EQ(number, 5u);
  EXPECT_TRUE(XCHECK::GetStructInfo(c_.get(), division_, nullptr, nullptr, &name));
  EXPECT_EQ(name, u"North");
  EXPECT_EQ(qxreports::UnitTypeText(c_.get(), kHertz, 0), u"Frequency");
  EXPECT_EQ(qxreports::UnitTypeText(c_.get(), kHertz, 1), u"Hz");
  EXPECT_EQ(qxreports::DirectionTypeText(c_.get(), 1, 2), u"V");
  char16_t unit[4] = {1, 1, 1, 1};
  qxreports::CopyUnitTypeText(c_.get(), -12345, unit, 4, 0);
  EXPECT_EQ(unit[0], 0);
  EXPECT_EQ(unit[3], 0);
}

// The machine's own calculated parameters under the element "-", an element model's under the
// element of its name.
class Formulas : public Tree {
 protected:
  Formulas() {
    for (const char* lib : {"ZeltDict_DomainObjects", "FormulaObjectDO", "FormulaObjectDbObj", "FormulaObjectsClass"})
      extraLibraries_.push_back(lib);
    for (OBJID* id : {&ratio_, &bearing_}) kept_.push_back(id);
  }
  void populate() override {
    Tree::populate();
    const OBJID elements = add(root(), u"Elements", CLSID_ElementRootNode);
    const OBJID model = add(elements, u"Bearing model", CLSID_ElemModelNode);
    add(add(model, u"Formulas", CLSID_MonitoringFormulas), u"Wear", CLSID_CalculatedParam);
    ASSERT_EQ(c_->CreateLink(&pump_, u"Bearing", &model, INVALID_GUID, &bearing_), S_OK);
    ratio_ = add(add(pump_, u"Formulas", CLSID_MonitoringFormulas), u"Ratio", CLSID_CalculatedParam);
    ASSERT_EQ(update(ratio_), S_OK);
  }
  OBJID ratio_{}, bearing_{};
};

TEST_P(Formulas, CalculatedParametersUnderTheirElements) {
  data();
  for (LONG composition : {0, 4}) {
    SCOPED_TRACE(composition);
    auto r = report(pump_, 1, composition, 0);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->GetCount(), 1u);
    qx::ComPtr<IInspRep_Elements> elements;
    ASSERT_EQ(r->GetLists(0, nullptr, nullptr, elements.put()), S_OK);
    ASSERT_TRUE(elements);
    std::vector<std::u16string> names;
    for (ULONG i = 0; i < elements->GetCount(); ++i) {
      qx::ComPtr<IInspRep_ParamItems> items;
      ASSERT_EQ(elements->GetParamItems(i, items.put()), S_OK);
      std::u16string n = s16(elements->Ary()[i].Name) + u":";
      for (ULONG k = 0; items && k < items->GetCount(); ++k) n += s16(items->Ary()[k].Name) + u",";
      names.push_back(n);
    }
    // Without the formulas in the composition nothing of them is selected: the element "-"
    // stays, empty; the element model without items is not listed.
    if (composition == 0)
      EXPECT_EQ(names, std::vector<std::u16string>{u"-:"});
    else
      EXPECT_EQ(names, (std::vector<std::u16string>{u"-:Ratio,", u"Bearing:Wear,"}));
  }
}

// The inspection report page's report object asks the plant for its report, as the page does,
// and lays out what the service sends.
TEST_P(Tree, ThePagesReportObjectShowsTheBuiltReport) {
  data();
  auto sink = qx::makeObject<Sink>();
  pageviewers::TInspReport page;
  auto req = request(1, 1, 2);
  ASSERT_EQ(page.StartBuild(c_.get(), &plant_, sink.get(), req.get()), S_OK);
  ASSERT_TRUE(sink->wait());
  qx::ComPtr<IUnknown> result;
  {
    std::lock_guard g(sink->m);
    ASSERT_EQ(sink->types, std::vector<DWORD>{2});
    result = sink->last;
  }
  EXPECT_EQ(page.StopBuild(), S_OK);
  QWidget parent;
  parent.resize(900, 700);
  qx::report::setDefaultPrinterFunction([] { return QStringLiteral("Office"); });
  ASSERT_EQ(page.Show(c_.get(), &plant_, result.get(), req.get(), &parent), S_OK);
  const pageviewers::TCommonReportData* d = page.data();
  ASSERT_TRUE(d);
  // The report's title is the plant; its blocks are the places of the machines (their paths).
  EXPECT_EQ(d->title, QStringLiteral("Works"));
  std::vector<QString> machines, places;
  bool velocity = false;
  for (const auto& plant : d->plants) {
    places.push_back(plant->name);
    for (const auto& shop : plant->shops)
      for (const auto& m : shop->machines) {
        machines.push_back(m->name);
        for (const auto& item : m->points)
          if (item->valuePresent && item->value == 3.0f && item->alarmState == 2) velocity = true;
      }
  }
  EXPECT_EQ(machines, (std::vector<QString>{QStringLiteral("Pump"), QStringLiteral("Fan")}));
  EXPECT_EQ(places, (std::vector<QString>{QStringLiteral("North\\Pumps"), QString()}));
  EXPECT_TRUE(velocity);
  EXPECT_EQ(page.Close(), S_OK);
  qx::report::setDefaultPrinterFunction({});
}

// ---- the service with a worker of the tests ----

// A build that waits until it is let go, then gives an empty report or fails.
class GatedWorker final : public qxreports::InspResultsWorker {
 public:
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false, building = false;
    HRESULT fail = S_OK;
    void let() {
      std::lock_guard g(m);
      open = true;
      cv.notify_all();
    }
    void waitBuilding() {
      std::unique_lock g(m);
      cv.wait_for(g, std::chrono::seconds(20), [&] { return building; });
    }
  };
  static inline Gate* gate = nullptr;
  static inline IWriteEventLog* log = nullptr;
  static qxreports::InspResultsWorker* make(const qxreports::WorkerParams& p) {
    qxreports::WorkerParams q = p;
    if (log) q.eventLog = log;
    return new GatedWorker(q);
  }
  explicit GatedWorker(const qxreports::WorkerParams& p) : InspResultsWorker(p) { ++alive; }
  ~GatedWorker() override { --alive; }
  static inline std::atomic<int> alive{0};

 protected:
  qx::ComPtr<IInspRep_Machines> Build() override {
    std::unique_lock g(gate->m);
    gate->building = true;
    gate->cv.notify_all();
    gate->cv.wait_for(g, std::chrono::seconds(20), [] { return gate->open; });
    progress_.SetTotal(0, 4);
    progress_.Advance(0, 2);
    if (FAILED(gate->fail)) XCHECK::_THROW_TXCheck(gate->fail, 0, 0, u"failed");
    qx::ComPtr<IInspRep_Machines> r;
    EXPECT_EQ(CoCreateInstance(CLSID_InspRep, nullptr, CLSCTX_INPROC_SERVER, IID_IInspRep_Machines, r.put_void()),
              S_OK);
    return r;
  }
};

class Service : public Tree {
 protected:
  void SetUp() override {
    Tree::SetUp();
    GatedWorker::gate = &gate_;
    GatedWorker::log = log_.get();
    qxreports::g_makeWorker = &GatedWorker::make;
    // The service of this program's own copy of the library, whose worker factory is the tests'.
    const auto table = qxreports::classTable();
    qx::ComPtr<IUnknown> factory;
    ASSERT_EQ(qx::fw::GetClassObject(table.data(), table.size(), CLSID_InspRep_DAO, IID_IClassFactory,
                                     factory.put_void()),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_InspRep_DAO, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &registration_),
              S_OK);
  }
  void TearDown() override {
    gate_.let();
    // Every worker ends before the next test (their threads delete them).
    for (int i = 0; i < 4000 && GatedWorker::alive.load() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(GatedWorker::alive.load(), 0);
    if (dao_) dao_->Unadvise(0);  // the recording sinks hold the service
    dao_.reset();
    if (registration_) CoRevokeClassObject(registration_);
    qxreports::g_makeWorker = [](const qxreports::WorkerParams& p) -> qxreports::InspResultsWorker* {
      return new qxreports::TInspResultsBuilder(p);
    };
    Tree::TearDown();
  }
  qx::ComPtr<IInspRep_DAO> service() {
    if (!dao_) dao_ = made<IInspRep_DAO>(CLSID_InspRep_DAO, IID_IInspRep_DAO, line_);
    return dao_;
  }
  // Waits until the worker has ended (the service takes a new Start).
  bool ended(IInspRep_DAO* dao, IInspRep_ReqPrms* req, int rounds = 2000) {
    gate_.let();
    for (int i = 0; i < rounds; ++i) {
      const HRESULT hr = dao->Start(0, req);
      if (hr == S_OK) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  GatedWorker::Gate gate_;
  qx::ComPtr<RecordingLog> log_ = qx::makeObject<RecordingLog>();
  qx::ComPtr<IInspRep_DAO> dao_;
  DWORD registration_ = 0;
};

TEST_P(Service, AdviseStartStopAndUnadvise) {
  auto dao = service();
  ASSERT_TRUE(dao);
  auto req = request(1, 1, 0);
  auto sink = qx::makeObject<Sink>(), other = qx::makeObject<Sink>();
  // Before Advise the link has no sink to register.
  EXPECT_EQ(dao->Start(0, req.get()), E_FAIL);
  EXPECT_EQ(dao->Stop(0), E_FAIL);
  EXPECT_EQ(dao->Unadvise(0), E_FAIL);
  EXPECT_EQ(dao->Advise(nullptr, 10, nullptr, nullptr), E_POINTER);
  DWORD cookie = 9;
  ASSERT_EQ(dao->Advise(sink.get(), 0, &cookie, nullptr), S_OK);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(dao->Advise(other.get(), 0, &cookie, nullptr), E_FAIL);
  EXPECT_EQ(dao->Start(1, req.get()), E_FAIL);
  EXPECT_EQ(dao->Start(0, nullptr), E_POINTER);
  EXPECT_EQ(dao->Stop(1), E_FAIL);
  EXPECT_EQ(dao->Unadvise(1), E_FAIL);
  // A build; a second Start while it runs is refused.
  ASSERT_EQ(dao->Start(0, req.get()), S_OK);
  gate_.waitBuilding();
  EXPECT_EQ(dao->Start(0, req.get()), E_FAIL);
  gate_.let();
  ASSERT_TRUE(sink->wait());
  // After the end a new Start is taken; period 0: no progress event, the report arrives.
  ASSERT_TRUE(ended(dao.get(), req.get()));
  {
    std::unique_lock g(sink->m);
    sink->cv.wait_for(g, std::chrono::seconds(20), [&] { return sink->types.size() == 2; });
    EXPECT_EQ(sink->types, (std::vector<DWORD>{2, 2}));
    EXPECT_TRUE(sink->percentages.empty());
    EXPECT_EQ(other->calls, 0);
    // The sender is the service.
    qx::ComPtr<IUnknown> self;
    dao->QueryInterface(IID_IUnknown, self.put_void());
    ASSERT_FALSE(sink->senders.empty());
    qx::ComPtr<IUnknown> sender;
    sink->senders[0]->QueryInterface(IID_IUnknown, sender.put_void());
    EXPECT_EQ(sender.get(), self.get());
  }
  EXPECT_EQ(dao->Unadvise(0), S_OK);
  EXPECT_EQ(dao->Unadvise(0), E_FAIL);
  EXPECT_TRUE(log_->records.empty());
}

TEST_P(Service, NoEventAfterStopOrUnadviseDuringABuild) {
  auto dao = service();
  auto req = request(1, 1, 0);
  auto sink = qx::makeObject<Sink>();
  ASSERT_EQ(dao->Advise(sink.get(), 5, nullptr, nullptr), S_OK);
  ASSERT_EQ(dao->Start(0, req.get()), S_OK);
  gate_.waitBuilding();
  EXPECT_EQ(dao->Stop(0), S_OK);
  EXPECT_EQ(dao->Stop(0), E_FAIL);  // forgotten
  int calls = 0;
  {
    std::lock_guard g(sink->m);
    calls = sink->calls;
  }
  gate_.let();
  // A new build runs beside the stopped one; Unadvise during it silences it as well.
  {
    std::lock_guard g(gate_.m);
    gate_.open = gate_.building = false;
  }
  ASSERT_EQ(dao->Start(0, req.get()), S_OK);
  gate_.waitBuilding();
  EXPECT_EQ(dao->Unadvise(0), S_OK);
  {
    std::lock_guard g(sink->m);
    calls = sink->calls;
  }
  gate_.let();
  // The worker ends unseen: a new Advise and Start is taken once it has.
  auto next = qx::makeObject<Sink>();
  ASSERT_EQ(dao->Advise(next.get(), 0, nullptr, nullptr), S_OK);
  ASSERT_TRUE(ended(dao.get(), req.get()));
  ASSERT_TRUE(next->wait());
  std::lock_guard g(sink->m);
  EXPECT_EQ(sink->calls, calls);
  EXPECT_TRUE(sink->types.empty());
  EXPECT_EQ(dao->Unadvise(0), S_OK);
}

// A sink that unadvises from inside its first event (on the worker's progress thread): no lock of
// the service waits for another, and nothing follows.
class UnadvisingSink final : public qx::ComObject<UnadvisingSink, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD, IUnknown*) override {
    std::lock_guard g(m);
    if (++calls == 1) answer = dao->Unadvise(0);
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  std::mutex m;
  IInspRep_DAO* dao = nullptr;
  int calls = 0;
  HRESULT answer = E_UNEXPECTED;
};

TEST_P(Service, UnadviseFromInsideTheSink) {
  auto dao = service();
  auto req = request(1, 1, 0);
  auto sink = qx::makeObject<UnadvisingSink>();
  sink->dao = dao.get();
  ASSERT_EQ(dao->Advise(sink.get(), 1, nullptr, nullptr), S_OK);
  ASSERT_EQ(dao->Start(0, req.get()), S_OK);
  gate_.waitBuilding();
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard g(sink->m);
      if (sink->calls) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  gate_.let();
  auto next = qx::makeObject<Sink>();
  ASSERT_EQ(dao->Advise(next.get(), 0, nullptr, nullptr), S_OK);
  ASSERT_TRUE(ended(dao.get(), req.get()));  // the silenced worker has ended
  ASSERT_TRUE(next->wait());
  std::lock_guard g(sink->m);
  EXPECT_EQ(sink->calls, 1);
  EXPECT_EQ(sink->answer, S_OK);
}

TEST_P(Service, AFailedBuildSendsTheErrorAndAFailingSinkIsLoggedOnce) {
  auto dao = service();
  auto req = request(1, 1, 0);
  auto sink = qx::makeObject<Sink>();
  ASSERT_EQ(dao->Advise(sink.get(), 1, nullptr, nullptr), S_OK);
  {
    std::lock_guard g(gate_.m);
    gate_.fail = static_cast<HRESULT>(0x80041234u);
  }
  ASSERT_EQ(dao->Start(0, req.get()), S_OK);
  gate_.let();
  ASSERT_TRUE(sink->wait());
  {
    std::lock_guard g(sink->m);
    ASSERT_EQ(sink->types, std::vector<DWORD>{3});
    qx::ComPtr<IARVGetErrorInfo> error;
    ASSERT_EQ(sink->last->QueryInterface(IID_IARVGetErrorInfo, error.put_void()), S_OK);
    HRESULT code = S_OK;
    error->GetHR(&code);
    EXPECT_EQ(code, static_cast<HRESULT>(0x80041234u));
    LPOLESTR source = nullptr;
    ASSERT_EQ(error->GetSource(&source), S_OK);
    EXPECT_EQ(s16(source), s16(TResLoader().w(qxreports::kIdsReportTitle).c_str()));
    CoTaskMemFree(source);
    // The progress reached half of the build before it failed, never more.
    for (ULONG p : sink->percentages) EXPECT_LE(p, 50u);
  }
  EXPECT_TRUE(log_->records.empty());
  // A sink that refuses every event: progress events refused while the build waits, then the
  // report; one record for the worker.
  ASSERT_TRUE(ended(dao.get(), req.get()));  // the failed worker has ended, the next one runs
  ASSERT_EQ(dao->Stop(0), S_OK);
  ASSERT_EQ(dao->Unadvise(0), S_OK);
  auto refusing = qx::makeObject<Sink>();
  refusing->answer = E_FAIL;
  ASSERT_EQ(dao->Advise(refusing.get(), 1, nullptr, nullptr), S_OK);
  {
    std::lock_guard g(gate_.m);
    gate_.open = gate_.building = false;
    gate_.fail = S_OK;
  }
  ASSERT_EQ(dao->Start(0, req.get()), S_OK);  // the stopped worker is forgotten
  gate_.waitBuilding();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gate_.let();
  ASSERT_TRUE(refusing->wait());
  auto other = qx::makeObject<RecordingLog>();
  GatedWorker::log = other.get();
  ASSERT_TRUE(ended(dao.get(), req.get()));  // the refused worker has ended
  std::lock_guard g(log_->m);
  ASSERT_EQ(log_->records.size(), 1u);
  const RecordingLog::Record& rec = log_->records[0];
  EXPECT_EQ(rec.type, 0x2400u);
  EXPECT_EQ(rec.message, 3523u);
  EXPECT_EQ(rec.category, 3520u);
  EXPECT_EQ(rec.text, u"\r\nremote access error");
  EXPECT_EQ(rec.source, u"InspectionReportDAO");
  EXPECT_EQ(rec.hr, E_FAIL);
}

// ---- the report of a container served by another process ----

// The tree's container closed, moved among this computer's containers and opened through the
// server program as another computer's: a suite of its own, in a process whose remote layer has
// loaded no proxy yet.
class ServedTree : public Tree {
 protected:
  ServedTree() {
    extraLibraries_.insert(extraLibraries_.end(), {"qxcont", "qxpl_proxyst", "InspRepPS", "ZeltDict_DomainObjects"});
  }
  void TearDown() override {
    if (served_ && manager_) manager_->CloseContainer(served_.get());
    served_.reset();
    manager_.reset();
    if (server_.pid() > 0) {
      server_.signal(SIGTERM);
      EXPECT_EQ(server_.wait(), 0) << server_.standardError();
    }
    Tree::TearDown();
  }
  void serve(const std::string& name) {
    close();
    qx::contsrv::test::moveAmongServedContainers(dir_, name_);
    ASSERT_EQ(qx::contsrv::test::startNamedServer(name, server_), "");
    qx::ComPtr<IContainerManager> m;
    ASSERT_EQ(qx::shell::logon::CreateRemoteContainerManager(qx::toUtf16(name), m.put()), S_OK);
    ASSERT_EQ(m->QueryInterface(IID_IContainerManager2, manager_.put_void()), S_OK);
    ASSERT_EQ(manager_->OpenContainer(name_.c_str(), served_.put()), S_OK);
  }
  qx::contsrv::test::ServerProcess server_;
  qx::ComPtr<IContainerManager2> manager_;
  qx::ComPtr<IObjectContainer> served_;
};

TEST_P(ServedTree, ThePagesReportObjectBuildsTheReportOfAServedContainer) {
  const std::string name = qx::contsrv::test::otherNameOfLoopback();
  if (name.empty()) GTEST_SKIP() << "no other name of this computer in /etc/hosts (add one for 127.0.0.1)";
  data();
  ASSERT_NO_FATAL_FAILURE(serve(name));
  ASSERT_FALSE(qx::isValueObjectClass(CLSID_TARVErrorInfo));
  auto sink = qx::makeObject<Sink>();
  pageviewers::TInspReport page;
  auto req = request(1, 1, 2);
  ASSERT_EQ(page.StartBuild(served_.get(), &plant_, sink.get(), req.get()), S_OK);
  // The service's proxy/stub library loaded the libraries of what comes back with it: the report
  // and the error object of a failed build.
  EXPECT_TRUE(qx::isValueObjectClass(CLSID_InspRep));
  EXPECT_TRUE(qx::isValueObjectClass(CLSID_TARVErrorInfo));
  ASSERT_TRUE(sink->wait());
  qx::ComPtr<IUnknown> result;
  {
    std::lock_guard g(sink->m);
    ASSERT_EQ(sink->types, std::vector<DWORD>{2});
    result = sink->last;
  }
  EXPECT_EQ(page.StopBuild(), S_OK);
  // The report came as a copy of this process, its lists with it.
  qx::ComPtr<IMarshal> byValue;
  EXPECT_EQ(result->QueryInterface(IID_IMarshal, byValue.put_void()), S_OK) << "a proxy would answer no IMarshal";
  QWidget parent;
  parent.resize(900, 700);
  qx::report::setDefaultPrinterFunction([] { return QStringLiteral("Office"); });
  ASSERT_EQ(page.Show(served_.get(), &plant_, result.get(), req.get(), &parent), S_OK);
  const pageviewers::TCommonReportData* d = page.data();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, QStringLiteral("Works"));
  std::vector<QString> machines;
  bool velocity = false;
  for (const auto& plant : d->plants)
    for (const auto& shop : plant->shops)
      for (const auto& m : shop->machines) {
        machines.push_back(m->name);
        for (const auto& item : m->points)
          if (item->valuePresent && item->value == 3.0f && item->alarmState == 2) velocity = true;
      }
  EXPECT_EQ(machines, (std::vector<QString>{QStringLiteral("Pump"), QStringLiteral("Fan")}));
  EXPECT_TRUE(velocity);
  EXPECT_EQ(page.Close(), S_OK);
  qx::report::setDefaultPrinterFunction({});

  // Stored with the plant as the page stores it, the report shows on the page of another
  // workstation that has made none of the report classes.
  qx::ComPtr<IUserPropStorage> props;
  ASSERT_EQ(served_->OpenObject(&plant_, nullptr, IID_IUserPropStorage, props.put_void(), 0), S_OK);
  ASSERT_EQ(props->SetUserProp(0, 0, CLSID_InspRep, result.get()), S_OK);
  ASSERT_EQ(props->SetUserProp(0, 0, CLSID_InspRep_ReqPrms, req.get()), S_OK);
  props.reset();
  const pid_t child = fork();
  if (child == 0) {
    setenv("QX_INSP_WORKSTATION_HOME", qx::test::home().c_str(), 1);
    setenv("QX_INSP_WORKSTATION_SERVER", name.c_str(), 1);
    setenv("QX_INSP_WORKSTATION_CONTAINER", qx::toUtf8(name_).c_str(), 1);
    setenv("QX_INSP_WORKSTATION_PLANT", std::to_string(plant_.offset).c_str(), 1);
    execl("/proc/self/exe", "workstation", "--gtest_filter=ServedInspPage.Child", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the workstation's page did not show the report";
}

// Stopped at once, again and again: a stop that meets a notification on its way to the page (the
// first progress goes at the start) waits for it, and the connection goes on serving.
TEST_P(ServedTree, ABuildStoppedWhileItNotifiesThePageEndsAndTheNextStarts) {
  const std::string name = qx::contsrv::test::otherNameOfLoopback();
  if (name.empty()) GTEST_SKIP() << "no other name of this computer in /etc/hosts (add one for 127.0.0.1)";
  ASSERT_NO_FATAL_FAILURE(serve(name));
  auto req = request(1, 1, 2);
  pageviewers::TInspReport page;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    auto sink = qx::makeObject<Sink>();
    ASSERT_EQ(page.StartBuild(served_.get(), &plant_, sink.get(), req.get()), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 8));
    ASSERT_EQ(page.StopBuild(), S_OK);
  }
  // And a build let run comes to its report.
  auto sink = qx::makeObject<Sink>();
  ASSERT_EQ(page.StartBuild(served_.get(), &plant_, sink.get(), req.get()), S_OK);
  ASSERT_TRUE(sink->wait());
  EXPECT_EQ(page.StopBuild(), S_OK);
  std::lock_guard g(sink->m);
  EXPECT_EQ(sink->types, std::vector<DWORD>{2});
}

// The workstation of ServedTree's stored report: a process of its own, which has loaded none of
// the report classes when its page reads the report stored with the served plant.
TEST(ServedInspPage, Child) {
  const char* home = std::getenv("QX_INSP_WORKSTATION_HOME");
  if (!home) GTEST_SKIP() << "runs as a child of the ServedTree tests";
  setenv("QX_HOME", home, 1);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ASSERT_FALSE(qx::isValueObjectClass(CLSID_InspRep));
  qx::ComPtr<IContainerManager> m;
  ASSERT_EQ(qx::shell::logon::CreateRemoteContainerManager(qx::toUtf16(std::getenv("QX_INSP_WORKSTATION_SERVER")),
                                                            m.put()),
            S_OK);
  qx::ComPtr<IContainerManager2> manager;
  ASSERT_EQ(m->QueryInterface(IID_IContainerManager2, manager.put_void()), S_OK);
  qx::ComPtr<IObjectContainer> served;
  ASSERT_EQ(manager->OpenContainer(qx::toUtf16(std::getenv("QX_INSP_WORKSTATION_CONTAINER")).c_str(), served.put()),
            S_OK);
  // The plant: the one of that tag among the plants.
  OBJID plant = INVALID_OBJID;
  {
    OBJID root{};
    ASSERT_EQ(served->GetRootObject(&root), S_OK);
    mconthelper::TObjectInfo info;
    ASSERT_EQ(served->FindSubChildren(&root, &CLSID_PlantNode, nullptr, 0, F_OBJINFO_OBJID, &info), S_OK);
    const auto tag = static_cast<DWORD>(std::stoul(std::getenv("QX_INSP_WORKSTATION_PLANT")));
    for (DWORD i = 0; i < info.nCount; ++i)
      if (info.aObjectId[i].offset == tag) plant = info.aObjectId[i];
  }
  ASSERT_TRUE(qx::isValidObjid(plant));
  qx::report::setDefaultPrinterFunction([] { return QStringLiteral("Office"); });
  {
    TUnknown* obj = nullptr;
    for (size_t i = 0; i < pageviewers::kPageClassTableSize; ++i) {
      if (*pageviewers::kPageClassTable[i].pClsid == pageviewers::CLSID_InspReportViewer) {
        ASSERT_EQ(pageviewers::kPageClassTable[i].pfnCreate(nullptr, &obj), S_OK);
      }
    }
    ASSERT_TRUE(obj);
    ASSERT_EQ(obj->Init(), S_OK);
    qx::ComPtr<IEditObject> eo;
    ASSERT_EQ(obj->NondelegatingQueryInterface(IID_IEditObject, eo.put_void()), S_OK);
    obj->NondelegatingRelease();
    auto* page = dynamic_cast<pageviewers::TInspReportViewer*>(obj);
    ASSERT_TRUE(page);
    ASSERT_EQ(eo->BindToObject(served.get(), &plant, 0), S_OK);
    ASSERT_EQ(eo->Command(F_EO_SHOW), S_OK);
    EXPECT_TRUE(page->ReportReady());
    ASSERT_TRUE(page->Report() && page->Report()->data());
    EXPECT_EQ(page->Report()->data()->title, QStringLiteral("Works"));
    EXPECT_EQ(eo->UnbindFromObject(), S_OK);
  }
  qx::report::setDefaultPrinterFunction({});
  EXPECT_EQ(manager->CloseContainer(served.get()), S_OK);
}

QXCLASS_BACKENDS(Tree);
QXCLASS_BACKENDS(Formulas);
QXCLASS_BACKENDS(Service);
QXCLASS_BACKENDS(ServedTree);

}  // namespace
}  // namespace qxreports_tree_test
