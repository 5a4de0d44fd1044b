// The calculated parameter in real containers: its settings, stream and database row when it is
// made, copied and opened again under a machine model, an element model and a machine and as an
// instance of a model; renames and removal; the interface map, the advised sink, the archive's
// reading and the deletion of its values.
#include "fixture.h"

#include "qxbasecf/objref.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/retention.h"
#include "qxdbobj/qxdbobj.h"
#include "qx/storage.h"
#include "qxdbobj/formuladbobj.h"
#include "standin_setting.h"

namespace fotest {
namespace {

class CalcParamOpenTest : public CalcParamTest {};

TEST_P(CalcParamOpenTest, NewAndReopenedParametersInEachPlace) {
  struct Case {
    const char* what;
    OBJID* param;
    OBJID* formulas;  // the node whose point setting is the parent record; null: the source's
    bool instance;
  };
  const Case cases[] = {
      {"machine model", &modelParam_, &modelFormulas_, false},
      {"element model", &elementParam_, &elementFormulas_, false},
      {"machine", &machineParam_, &machineFormulas_, false},
      {"model instance", &instanceParam_, nullptr, true},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pass ? " reopened" : ""));
      auto s = settings(*c.param);
      ASSERT_TRUE(s);
      const FORMULA_SETTINGS_BLOCK_tag* b = s->GetBlock();
      // An instance reads its model parameter's settings.
      const OBJID owner = c.instance ? modelParam_ : *c.param;
      const OBJID formulas = c.instance ? modelFormulas_ : *c.formulas;
      EXPECT_EQ(b->reserved, 0);
      EXPECT_EQ(b->setting_id, static_cast<LONG>(tagOf(owner)));
      EXPECT_EQ(b->point_setting_id, static_cast<LONG>(tagOf(formulas)));
      EXPECT_EQ(b->unit_type_id, 2);
      EXPECT_EQ(qx::toUtf8(s->GetFormula()), "");
      qx::ComPtr<IZeltCommon_ObjectRefArray> list;
      ASSERT_EQ(s->GetVariables(IID_IZeltCommon_ObjectRefArray, list.put_void()), S_OK);
      EXPECT_EQ(list->GetCount(), 0u);
      EXPECT_EQ(settingsStream(*c.param), streamOf(s.get()));
      if (!c.instance) {
        EXPECT_EQ(settingRow(tagOf(owner), u"point_setting_id"), std::to_string(tagOf(formulas)));
        EXPECT_EQ(settingRow(tagOf(owner), u"unit_type_id"), "2");
        EXPECT_EQ(formulaRow(tagOf(owner)), "");
      }
    }
    reopen();
  }
  // One row for each parameter that is no instance.
  EXPECT_EQ(count("tcalculated_param_settings"), "3");
}

TEST_P(CalcParamOpenTest, ACopyToAnotherMachineRenewsItsIdentityAndReadsThatMachinesObjects) {
  auto s = settings(machineParam_);
  setVariables(s.get(), {{u"v", sourceA_}, {u"a", sourceB_}, {u"none"}});
  ASSERT_EQ(s->SetFormula(u"v * a"), S_OK);
  ASSERT_EQ(setSettings(machineParam_, s.get()), S_OK);
  const OBJID machine2 = add(root(), u"Pump 2", CLSID_MachineNode);
  ASSERT_EQ(update(machine2), S_OK);
  const OBJID point2 = add(machine2, u"Casing", CLSID_PointNode);
  const OBJID velocity2 = add(point2, u"Velocity", CLSID_RetentionParam);
  const OBJID formulas2 = add(machine2, u"Formulas", CLSID_MonitoringFormulas);

  OBJID copy = INVALID_OBJID;
  ASSERT_EQ(c_->CopyObject(&machineParam_, u"Ratio 2", &formulas2, 1, INVALID_GUID, &copy), S_OK);
  auto got = settings(copy);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->GetBlock()->setting_id, static_cast<LONG>(tagOf(copy)));
  EXPECT_EQ(got->GetBlock()->point_setting_id, static_cast<LONG>(tagOf(formulas2)));
  EXPECT_EQ(qx::toUtf8(got->GetName()), "Ratio 2");
  EXPECT_EQ(qx::toUtf8(got->GetFormula()), "v * a");
  const std::vector<Var> vars = variablesOf(got.get());
  ASSERT_EQ(vars.size(), 3u);
  // The same places below the other machine; a place it lacks gives no source.
  EXPECT_EQ(vars[0].source, velocity2);
  EXPECT_EQ(vars[1].source, INVALID_OBJID);
  EXPECT_EQ(vars[2].source, INVALID_OBJID);
  EXPECT_EQ(settingsStream(copy), streamOf(got.get()));
  EXPECT_EQ(settingRow(tagOf(copy), u"point_setting_id"), std::to_string(tagOf(formulas2)));
  EXPECT_EQ(formulaRow(tagOf(copy)), "v * a");
  // The original keeps its own.
  EXPECT_EQ(variablesOf(settings(machineParam_).get())[0].source, sourceA_);
}

TEST_P(CalcParamOpenTest, AMachineCopiedOrMovedKeepsInputsListedAfterItsFormulas) {
  // "Bearing" lies after "Formulas": the heap copies it after the parameter.
  const OBJID bearing = add(machine_, u"Bearing", CLSID_PointNode);
  ASSERT_EQ(update(bearing), S_OK);
  const OBJID late = add(bearing, u"Velocity", CLSID_RetentionParam);
  auto s = settings(machineParam_);
  setVariables(s.get(), {{u"v", sourceA_}, {u"b", late}});
  ASSERT_EQ(s->SetFormula(u"v + b"), S_OK);
  ASSERT_EQ(setSettings(machineParam_, s.get()), S_OK);
  const OBJID shop = add(root(), u"Shop", CLSID_SegmentNode);
  ASSERT_EQ(update(shop), S_OK);
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    const OBJID machine = find(u"Pump 1");
    OBJID placed = INVALID_OBJID;
    ASSERT_EQ(move ? c_->MoveObject(&machine, nullptr, &shop, 2, INVALID_GUID, &placed)
                   : c_->CopyObject(&machine, nullptr, &shop, 2, INVALID_GUID, &placed),
              S_OK);
    for (const bool reopened : {false, true}) {
      SCOPED_TRACE(reopened ? "reopened" : "at once");
      if (reopened) reopen();
      const std::u16string at = u"Shop\\Pump 1";
      const OBJID param = find(at + u"\\Formulas\\Ratio");
      const std::vector<Var> vars = variablesOf(settings(param).get());
      ASSERT_EQ(vars.size(), 2u);
      EXPECT_EQ(vars[0].source, find(at + u"\\Casing\\Velocity"));
      EXPECT_EQ(vars[1].source, find(at + u"\\Bearing\\Velocity"));
    }
    if (!move) {
      // The original keeps its own inputs; the copy goes before the move takes the original.
      EXPECT_EQ(variablesOf(settings(find(u"Pump 1\\Formulas\\Ratio")).get())[1].source,
                find(u"Pump 1\\Bearing\\Velocity"));
      const OBJID copied = find(u"Shop\\Pump 1");
      ASSERT_EQ(c_->DeleteTree(&copied, INVALID_GUID), S_OK);
    }
  }
}

TEST_P(CalcParamOpenTest, RenamesAndRemoval) {
  ASSERT_EQ(c_->RenameObject(&machineParam_, u"Ratio 2", INVALID_GUID), S_OK);
  EXPECT_EQ(qx::toUtf8(settings(machineParam_)->GetName()), "Ratio 2");
  EXPECT_EQ(settingRow(tagOf(machineParam_), u"param_setting_name"), "Ratio 2");
  // The model parameter's instances are renamed with it; their settings are its.
  ASSERT_EQ(c_->RenameObject(&modelParam_, u"Power 1", INVALID_GUID), S_OK);
  EXPECT_EQ(qx::toUtf8(settings(instanceParam_)->GetName()), "Power 1");
  EXPECT_EQ(settingRow(tagOf(modelParam_), u"param_setting_name"), "Power 1");
  reopen();
  EXPECT_EQ(qx::toUtf8(settings(machineParam_)->GetName()), "Ratio 2");

  ASSERT_EQ(c_->DeleteObject(&machineParam_), S_OK);
  EXPECT_EQ(settingRow(tagOf(modelParam_), u"param_setting_name"), "Power 1");
  EXPECT_EQ(count("tcalculated_param_settings"), "2");
  EXPECT_EQ(count("tparam_settings WHERE param_setting_name = 'Ratio 2'"), "0");
  // Removing the model's instance takes no row.
  ASSERT_EQ(c_->DeleteTree(&instance_, INVALID_GUID), S_OK);
  EXPECT_EQ(count("tcalculated_param_settings"), "2");
}

TEST_P(CalcParamOpenTest, ADamagedSettingsStreamFailsTheOpening) {
  {
    qx::ComPtr<IPrivateContainer> pc;
    ASSERT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
    qx::ComPtr<IStorage> stg;
    ASSERT_EQ(pc->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &machineParam_, stg.put()), S_OK);
    qx::ComPtr<IStream> st;
    ASSERT_EQ(stg->CreateStream(u"CalculatedParamStream", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0,
                                st.put()),
              S_OK);
    const BYTE shortStream[3] = {1, 2, 3};
    ULONG done = 0;
    ASSERT_EQ(st->Write(shortStream, 3, &done), S_OK);
  }
  reopen();
  qx::ComPtr<IUnknown> p;
  const HRESULT hr = c_->OpenObject(&machineParam_, nullptr, IID_IUnknown, p.put_void(), 0);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(p);
}

// A factory of database parts that makes none.
class NoPartFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override { return *ppv = nullptr, E_OUTOFMEMORY; }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST_P(CalcParamOpenTest, TheRecordIsInsertedOnceAndUpdatedOnEachChange) {
  using qxclass_test::StandInSetting;
  static qxclass_test::StandInSettingFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_CCalculatedObjects_DBSetting_Impl, &factory, CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  StandInSetting::inserts = 0;
  StandInSetting::updates = 0;
  StandInSetting::failUpdates = 0;
  const OBJID param = add(machineFormulas_, u"Counted", CLSID_CalculatedParam);
  EXPECT_EQ(StandInSetting::inserts.load(), 1);
  {
    auto ds = openObject<IDataStorage>(param, IID_IDataStorage);
    auto s = settings(param);
    ASSERT_EQ(s->SetFormula(u"1 + 1"), S_OK);
    EXPECT_EQ(ds->SetDataTemplate(s.get()), S_OK);
    EXPECT_EQ(StandInSetting::updates.load(), 1);
    // Handed back as saved: nothing is written again.
    EXPECT_EQ(ds->SetDataTemplate(s.get()), S_OK);
    auto same = settings(param);
    EXPECT_EQ(ds->SetDataTemplate(same.get()), S_OK);
    EXPECT_EQ(StandInSetting::updates.load(), 1);
    ASSERT_EQ(c_->RenameObject(&param, u"Renamed", INVALID_GUID), S_OK);
    EXPECT_EQ(StandInSetting::updates.load(), 2);
    // A failed update is the change's answer.
    StandInSetting::failUpdates = 1;
    ASSERT_EQ(s->SetFormula(u"2 + 2"), S_OK);
    EXPECT_EQ(ds->SetDataTemplate(s.get()), E_FAIL);
  }
  EXPECT_EQ(StandInSetting::inserts.load(), 1);
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);

  // Without a database part the parameter still opens; its connection is not answered.
  static NoPartFactory none;
  ASSERT_EQ(CoRegisterClassObject(CLSID_CCalculatedObjects_DBSetting_Impl, &none, CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  const OBJID loose = add(machineFormulas_, u"Without record", CLSID_CalculatedParam);
  auto p = openObject<IUnknown>(loose, IID_IUnknown);
  ASSERT_TRUE(p);
  qx::ComPtr<IDBConnectableObject> connect;
  EXPECT_EQ(p->QueryInterface(IID_IDBConnectableObject, connect.put_void()), E_NOINTERFACE);
  EXPECT_EQ(count("tcalculated_param_settings WHERE param_setting_id = " + std::to_string(tagOf(loose))), "0");
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
}

QXCLASS_BACKENDS(CalcParamOpenTest);

// ---- interfaces, sink, values ----

class CalcParamObjectTest : public CalcParamTest {};

TEST_P(CalcParamObjectTest, InterfaceMap) {
  auto p = openObject<IUnknown>(machineParam_, IID_IUnknown);
  ASSERT_TRUE(p);
  for (const IID* iid : {&IID_IFormulaObject, &IID_IRealTimeTrends, &IID_IDataStorage, &IID_IDeleteData,
                         &IID_IQXPL_ContainerObject_InspData, &IID_IQXPL_ContainerObject_CalculateInspData,
                         &IID_IObjectInterface, &IID_IUnknownContainerObject, &IID_ITrendStorage}) {
    qx::ComPtr<IUnknown> q, back;
    ASSERT_EQ(p->QueryInterface(*iid, q.put_void()), S_OK);
    ASSERT_EQ(q->QueryInterface(IID_IUnknown, back.put_void()), S_OK);
    EXPECT_EQ(back.get(), p.get());
  }
  // The database connection is the settings part's, for a parameter that is no instance.
  qx::ComPtr<IDBConnectableObject> connect;
  EXPECT_EQ(p->QueryInterface(IID_IDBConnectableObject, connect.put_void()), S_OK);
  auto instance = openObject<IUnknown>(instanceParam_, IID_IUnknown);
  EXPECT_EQ(instance->QueryInterface(IID_IDBConnectableObject, connect.put_void()), E_NOINTERFACE);
  // The evaluation refuses missing arguments.
  qx::ComPtr<IFormulaObject> f;
  ASSERT_EQ(p->QueryInterface(IID_IFormulaObject, f.put_void()), S_OK);
  EXPECT_EQ(f->Calculate(nullptr, nullptr), E_INVALIDARG);
  qx::ComPtr<IQXPL_ContainerObject_InspData> insp;
  ASSERT_EQ(p->QueryInterface(IID_IQXPL_ContainerObject_InspData, insp.put_void()), S_OK);
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(insp->getInspData(IID_IUnknown, none.put_void()), E_POINTER);
  EXPECT_EQ(insp->clearInspData(), S_OK);
  qx::ComPtr<IDataStorage> ds;
  ASSERT_EQ(p->QueryInterface(IID_IDataStorage, ds.put_void()), S_OK);
  EXPECT_EQ(ds->PutData(nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(ds->GetTrend(IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(ds->GetDataTemplate(IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(ds->SetDataTemplate(nullptr), E_INVALIDARG);
}

TEST_P(CalcParamObjectTest, TheAdvisedSinkIsHeldUntilItIsLetGo) {
  qxclass_test::RecordingSink first, second;
  {
    auto source = openObject<ILocalEventSource>(machineParam_, IID_ILocalEventSource);
    ASSERT_TRUE(source);
    DWORD cookie = 0;
    EXPECT_EQ(source->Unadvise(0), S_OK);
    EXPECT_EQ(source->Advise(&first, &cookie, 0, 0), S_OK);
    EXPECT_GT(first.refs.load(), 1u);
    // A second sink takes the place of the first, which is let go.
    EXPECT_EQ(source->Advise(&second, &cookie, 0, 0), S_OK);
    EXPECT_EQ(first.refs.load(), 1u);
    EXPECT_GT(second.refs.load(), 1u);
    EXPECT_EQ(source->Unadvise(cookie), S_OK);
    EXPECT_EQ(second.refs.load(), 1u);
    // A sink whose client lets go while it is advised stays alive with the parameter's reference.
    EXPECT_EQ(source->Advise(&first, &cookie, 0, 0), S_OK);
    EXPECT_GT(first.refs.load(), 1u);
    EXPECT_EQ(source->Advise(nullptr, &cookie, 0, 0), E_INVALIDARG);
  }
  // The parameter let go of it with its last reference.
  close();
  EXPECT_EQ(first.refs.load(), 1u);
}

TEST_P(CalcParamObjectTest, DeletingValues) {
  const struct {
    const char* what;
    OBJID* param;
    DWORD flags;
    DWORD state;  // afterwards
  } cases[] = {
      // A parameter that is no instance has no values of its own.
      {"model parameter", &modelParam_, 0, 0},
      {"machine parameter", &machineParam_, 0, 0},
      {"instance, children too", &instanceParam_, 0, 2},
      // Flag 1: the values only; the state is left.
      {"instance alone", &instanceElementParam_, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setState(*c.param, 0);
    auto del = openObject<IDeleteData>(*c.param, IID_IDeleteData);
    ASSERT_TRUE(del);
    EXPECT_EQ(del->DeleteRange(0, 1), E_NOTIMPL);
    EXPECT_EQ(del->DeleteAllData(c.flags), S_OK);
    EXPECT_EQ(stateOf(*c.param), c.state);
  }
}

TEST_P(CalcParamObjectTest, TheArchiveKeepsValuesUnderTheParametersIdentity) {
  // A value of an inspection written to the archive trend: its row names the parameter's record,
  // its point event the monitoring formulas node's point setting and the machine (no element).
  auto writer = openObject<ITrendWriteData>(machineParam_, IID_ITrendWriteData);
  ASSERT_TRUE(writer);
  auto record = qxclass_test::storedRecord(qxclass_test::RecordData::Param, {4.0f},
                                           {0x20000000, nullptr, -1, 1000, -1});
  // (A value of 4 reads back as "4" on both backends; no element model is stored as NULL.)
  ASSERT_EQ(writer->WriteData(u"ARCH", record.get()), S_OK);
  const std::string setting = std::to_string(tagOf(machineParam_));
  EXPECT_EQ(rowOf(qx::toUtf16("SELECT v.param_value, e.point_setting_id, e.machine_id, e.sub_machine_id FROM "
                              "tparam_values v JOIN tpoint_events e ON e.point_event_id = v.point_event_id "
                              "WHERE v.param_setting_id = " + setting),
                  {u"param_value", u"point_setting_id", u"machine_id", u"sub_machine_id"}),
            "4|" + std::to_string(tagOf(machineFormulas_)) + "|" + std::to_string(tagOf(machine_)) + "|NULL");
}

QXCLASS_BACKENDS(CalcParamObjectTest);

}  // namespace
}  // namespace fotest
