/*
 * Builds the object tree the calculated parameter tests run on and wraps the COM calls they
 * repeat. The tree is built model first, because the machine's instance is a link to the finished
 * model and its inner nodes are then looked up by path. Settings can be read as an object through
 * IDataStorage or as raw stream bytes from the object storage, and streamOf turns an object into
 * bytes for comparison with the stored ones. The helpers that return a value record failures with
 * EXPECT and carry on.
 */
#include "fixture.h"

#include "qx/storage.h"

namespace fotest {

void CalcParamTest::populate() {
  models_ = add(root(), u"Models", CLSID_MachineRootNode);
  model_ = add(models_, u"Pump model", CLSID_MachineModelNode);
  modelPoint_ = add(model_, u"Casing", CLSID_PointNode);
  modelSourceA_ = add(modelPoint_, u"Velocity", CLSID_RetentionParam);
  modelSourceB_ = add(modelPoint_, u"Acceleration", CLSID_RetentionParam);
  modelFormulas_ = add(model_, u"Formulas", CLSID_MonitoringFormulas);
  modelParam_ = add(modelFormulas_, u"Power", CLSID_CalculatedParam);
  const OBJID elements = add(root(), u"Elements", CLSID_ElementRootNode);
  element_ = add(elements, u"Bearing model", CLSID_ElemModelNode);
  elementFormulas_ = add(element_, u"Formulas", CLSID_MonitoringFormulas);
  elementParam_ = add(elementFormulas_, u"Wear", CLSID_CalculatedParam);
  // The element must be linked into the model before the path lookup at the end, which expects
  // Bearing below the machine's instance.
  link(model_, u"Bearing", element_);
  machine_ = add(root(), u"Pump 1", CLSID_MachineNode);
  // A failed ASSERT returns from populate at once, so the ids assigned further down keep their
  // earlier values.
  ASSERT_EQ(update(machine_), S_OK);
  point_ = add(machine_, u"Casing", CLSID_PointNode);
  ASSERT_EQ(update(point_), S_OK);
  sourceA_ = add(point_, u"Velocity", CLSID_RetentionParam);
  sourceB_ = add(point_, u"Acceleration", CLSID_RetentionParam);
  machineFormulas_ = add(machine_, u"Formulas", CLSID_MonitoringFormulas);
  machineParam_ = add(machineFormulas_, u"Ratio", CLSID_CalculatedParam);
  instance_ = link(machine_, u"Pump model", model_);
  instanceParam_ = find(u"Pump 1\\Pump model\\Formulas\\Power");
  instanceElementParam_ = find(u"Pump 1\\Pump model\\Bearing\\Formulas\\Wear");
}

OBJID CalcParamTest::link(const OBJID& parent, const std::u16string& name, const OBJID& source) {
  OBJID out = INVALID_OBJID;
  EXPECT_EQ(c_->CreateLink(&parent, name.c_str(), &source, INVALID_GUID, &out), S_OK) << qx::toUtf8(name);
  return out;
}

OBJID CalcParamTest::find(const std::u16string& path) {
  OBJID found = INVALID_OBJID;
  // The literal adds two backslashes in front, so "Pump 1\Formulas" is looked up as "\\Pump
  // 1\Formulas".
  EXPECT_EQ(c_->FindByPath((u"\\\\" + path).c_str(), nullptr, &found, nullptr), S_OK) << qx::toUtf8(path);
  return found;
}

qx::ComPtr<IFormulaObject_Settings> CalcParamTest::settings(const OBJID& param) {
  qx::ComPtr<IFormulaObject_Settings> s;
  auto ds = openObject<IDataStorage>(param, IID_IDataStorage);
  if (ds) {
    EXPECT_EQ(ds->GetDataTemplate(IID_IFormulaObject_Settings, s.put_void()), S_OK);
  }
  return s;
}

HRESULT CalcParamTest::setSettings(const OBJID& param, IUnknown* s) {
  auto ds = openObject<IDataStorage>(param, IID_IDataStorage);
  return ds ? ds->SetDataTemplate(s) : E_FAIL;
}

// An empty vector means that the storage or the stream could not be opened. The stream is opened
// for exclusive use and released on return.
std::vector<BYTE> CalcParamTest::settingsStream(const OBJID& param) {
  qx::ComPtr<IPrivateContainer> pc;
  EXPECT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
  qx::ComPtr<IStorage> stg;
  if (!pc || FAILED(pc->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &param, stg.put()))) return {};
  qx::ComPtr<IStream> s;
  if (FAILED(stg->OpenStream(u"CalculatedParamStream", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.put())))
    return {};
  return qxclass_test::bytesOfStream(s.get());
}

std::vector<BYTE> CalcParamTest::streamOf(IUnknown* settings) {
  qx::ComPtr<IMarshaledObject> m;
  EXPECT_EQ(settings->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
  qx::ComPtr<IStream> s;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.put()), S_OK);
  EXPECT_EQ(m->WriteStream(s.get()), S_OK);
  return qxclass_test::bytesOfStream(s.get());
}

DWORD CalcParamTest::stateOf(const OBJID& id) {
  qx::ComPtr<IObjectState> st;
  EXPECT_EQ(c_->QueryInterface(IID_IObjectState, st.put_void()), S_OK);
  // Starts at a non-zero value so that a call which writes nothing is not mistaken for state 0.
  DWORD state = 0xFFFF;
  EXPECT_EQ(st->GetState(&id, &state), S_OK);
  return state;
}

void CalcParamTest::setState(const OBJID& id, DWORD state) {
  qx::ComPtr<IObjectState> st;
  // ASSERT leaves only this helper; the calling test goes on after a failure.
  ASSERT_EQ(c_->QueryInterface(IID_IObjectState, st.put_void()), S_OK);
  ASSERT_EQ(st->SetState(&id, state), S_OK);
}

}  // namespace fotest
