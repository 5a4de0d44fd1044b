// The container database update: the schema scripts a database still lacks, chosen by its
// compatible version, and the repairs of container objects that go with them.
#include <cstring>

#include "qx/com.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_settings.h"
#include "storeaccess.h"

using storeaccess::FindAll;
using storeaccess::FindFirst;
using storeaccess::OpenTemplate;

namespace {

constexpr DWORD kUpdateMode = 2;
// The group argument of CreateObject and RenameObject: every bit set (no group).
constexpr GUID kNoGroupUpdate = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
constexpr ULONG kModelTouchBit = 0x8;

// One step of the update: it runs while the version read before it passes its bound.
struct UpdateStep {
  // The comparison is strict: at version 11 the step with bound 11 is skipped and the one with
  // bound 12 runs. RunSteps reads the version again before each step, so a script that raises it
  // also decides which later steps still run.
  ULONG below;             // runs when the version is below this
  const char* script;      // null: no script of its own
  int repairs;             // which repairs run (below)
};
// Plain values, not bits to be combined: RunSteps tests them for equality, so a new combination of
// repairs needs a value and a test of its own.
enum : int { kNone = 0, kStepOne = 1, kModelsAndFrequencies = 2, kFrequencies = 3, kRenamePoints = 4 };

// The bounds as the table of steps has always had them: step 6 runs the script of step 5 again,
// step 9 shares the bound of step 8 and step 14 has the bound 15. Every installed script brings
// the whole schema up to date, so a step that runs a script misses nothing.
const UpdateStep kUpdateSteps[] = {
    {4, nullptr, kStepOne},  // 3 or less; runs "qx_upd20_tsql.meta" and "qx_upd30_tsql.meta" itself
    {5, "qx_upd40_tsql.meta", kNone},
    {11, "qx_upd_10_tsql.meta", kNone},
    {12, "qx_upd_12_tsql.meta", kNone},
    {13, "qx_upd_13_tsql.meta", kNone},
    {14, "qx_upd_13_tsql.meta", kNone},
    {15, "qx_upd_15_tsql.meta", kNone},
    {16, "qx_upd_16_tsql.meta", kNone},
    {16, "qx_upd_17_tsql.meta", kNone},
    {18, "qx_upd_18_tsql.meta", kModelsAndFrequencies},
    {19, nullptr, kFrequencies},
    {20, nullptr, kRenamePoints},
    {21, "qx_upd21_tsql.meta", kNone},
    {15, "qx_upd_22_tsql.meta", kNone},
};

// Pairs a region's object class with the number SetRegionTypes writes into its record; a
// CLSID_ParamRegionRelDiff object, for instance, gets 3.
struct RegionType {
  const CLSID* clsid;
  LONG type;
};
const RegionType kRegionTypes[] = {{&CLSID_ParamRegionAbsVal, 1},
                                   {&CLSID_ParamRegionAbsDiff, 2},
                                   {&CLSID_ParamRegionRelDiff, 3},
                                   {&CLSID_ParamRegionLifeRem, 4}};

}  // namespace

// The script folder has its default from the start; setScriptFolder must be called before
// UpdateContainer to have an effect on it.
TDataAccessObjects_UpdateContainerDAO::TDataAccessObjects_UpdateContainerDAO(IUnknown* pUnkOuter)
    : TUnknownT(pUnkOuter), m_scripts(storeaccess::InstalledScriptFolder()) {}

HRESULT TDataAccessObjects_UpdateContainerDAO::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  // As in the other classes, the cast picks the base that matches the requested interface, and a
  // null ppv is left to the base class.
  if (ppv && riid == IID_IDataAccessObjects_UpdateContainer_DAO)
    return ReturnInterface(static_cast<IDataAccessObjects_UpdateContainer_DAO*>(this), ppv);
  if (ppv && riid == IID_IObjectInterfaceInit) return ReturnInterface(static_cast<IObjectInterfaceInit*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// Keeps the bare pointer and opens nothing yet; the database connection is made by Connection when
// a step first needs it.
HRESULT TDataAccessObjects_UpdateContainerDAO::SetContainer(IObjectContainer* pContainer) {
  if (!pContainer) return E_INVALIDARG;
  m_pContainer = pContainer;
  return S_OK;
}

HRESULT TDataAccessObjects_UpdateContainerDAO::SetObject(IUnknownContainerObject* pObject) {
  qx::ComPtr<IUnknownContainerObject> object;
  return storeaccess::BoundObject(pObject, object, m_object);
}

// WriteCentralFrequencies binds CENT_FR and dbId by these names, so the statement and the SetParam
// calls must change together.
const char16_t* TDataAccessObjects_UpdateContainerDAO::CentralFrequencyStatement() {
  return u"UPDATE TPARAM_SETTINGS  SET BAND_CENTRAL_FREQUENCY  = ?CENT_FR WHERE PARAM_SETTING_ID = ?dbId";
}

// Runs the steps with the container in the update mode and returns their result; a failure to read
// or set the mode does not stop them.
HRESULT TDataAccessObjects_UpdateContainerDAO::UpdateContainer() {
  if (!m_pContainer) return E_UNEXPECTED;
  qx::ComPtr<IContainerMode> mode;
  HRESULT hr = m_pContainer->QueryInterface(IID_IContainerMode, mode.put_void());
  if (FAILED(hr)) return hr;
  if (!mode) return E_NOINTERFACE;
  DWORD before = 0;
  const HRESULT read = mode->getMode(&before);
  const HRESULT set = mode->setMode(kUpdateMode);
  hr = RunSteps();
  // Dropped after each run, successful or not, so the next update opens a connection of its own.
  m_connection.reset();
  // The container stays in the update mode once it was set; otherwise the mode read is put back.
  if (FAILED(set) && SUCCEEDED(read)) mode->setMode(before);
  return hr;
}

// The caller gets a further reference to the shared connection. Resetting its own pointer
// therefore doesn't close the database while m_connection still holds it.
HRESULT TDataAccessObjects_UpdateContainerDAO::Connection(qx::ComPtr<IARVConnection>& connection) {
  if (!m_connection) {
    HRESULT hr = storeaccess::ConnectContainerDatabase(m_pContainer, m_connection);
    if (FAILED(hr)) return hr;
  }
  connection = m_connection;
  return S_OK;
}

// Also hands out the connection it read through, which RunSteps then uses for the scripts. Any
// failure to read is returned, so that an unreadable version is not mistaken for version 0.
HRESULT TDataAccessObjects_UpdateContainerDAO::ReadVersion(ULONG& version, qx::ComPtr<IARVConnection>& connection) {
  version = 0;
  HRESULT hr = Connection(connection);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IARVTransaction> transaction;
  if (FAILED(hr = connection->GetSharedReadOnlyTransaction(transaction.put()))) return hr;
  qx::ComPtr<IARVDataSet> rows;
  if (FAILED(hr = transaction->NewQuery(u"SELECT * FROM TVERSION_INFO WHERE VERSION_NAME = 'COMPATIBLE'", rows.put())))
    return hr;
  if (FAILED(hr = rows->Open())) return hr;
  hr = rows->EndOfFile();
  if (FAILED(hr)) return hr;
  // EndOfFile answers S_OK when there is no row to read. Version 0 is below every bound in
  // kUpdateSteps, so such a database starts with the first step.
  if (hr == S_OK) return S_OK;  // no row: version 0
  ULONG major = 0;
  hr = rows->GetAsULONG(u"MAJOR_NUM", &major);
  if (FAILED(hr)) return hr;
  version = major;  // a NULL number leaves 0
  return S_OK;
}

// Runs one script file from m_scripts through a script runner obtained from the connection. The
// file name is joined to the folder here, so the table of steps holds bare names.
HRESULT TDataAccessObjects_UpdateContainerDAO::RunScript(IARVConnection* connection, const char* file) {
  qx::ComPtr<IARVSQLScriptor> runner;
  HRESULT hr = connection->StartTransactionEx(CLSID_ARVSQLScriptor, IID_IARVSQLScriptor, runner.put_void());
  if (FAILED(hr)) return hr;
  // The call can report success and still leave the pointer empty, hence the second test before it
  // is used.
  if (!runner) return E_NOINTERFACE;
  const std::u16string path = (m_scripts / file).u16string();
  return runner->ExecuteScriptFile(path.c_str());
}

// Goes through the table in order and stops at the first error; steps already done stay done. A
// later call starts from the version then found in the database, so it skips the steps whose bound
// has been reached.
HRESULT TDataAccessObjects_UpdateContainerDAO::RunSteps() {
  for (const UpdateStep& step : kUpdateSteps) {
    ULONG version = 0;
    qx::ComPtr<IARVConnection> connection;
    HRESULT hr = ReadVersion(version, connection);
    if (FAILED(hr)) return hr;
    // At version 17, for example, the steps up to the bound 16 are passed over and the one with
    // bound 18 is the first to run. If its script raises the version to 18, the step with bound 19
    // follows at the next reading.
    if (version >= step.below) continue;
    switch (step.repairs) {
      case kStepOne: {
        bool skip = false;
        if (FAILED(hr = EnsureRecommendations(skip))) return hr;
        // This continue belongs to the for loop, not to the switch. The rest of the step is left
        // out, but the version is read again: a database still at 3 goes on to the step with bound
        // 5.
        if (skip) continue;
        if (FAILED(hr = RunScript(connection.get(), "qx_upd20_tsql.meta"))) return hr;
        // The region types are set between the two scripts; keep this order, as the repair works
        // on the schema the first script leaves.
        if (FAILED(hr = SetRegionTypes())) return hr;
        if (FAILED(hr = RunScript(connection.get(), "qx_upd30_tsql.meta"))) return hr;
        continue;
      }
      default:
        break;
    }
    if (step.script && FAILED(hr = RunScript(connection.get(), step.script))) return hr;
    // Gives up just the local reference. m_connection keeps the connection open, and
    // WriteCentralFrequencies gets the same one again.
    connection.reset();
    if (step.repairs == kModelsAndFrequencies && FAILED(hr = TouchModels())) return hr;
    // The step with bound 18 does this after touching the models, the one with bound 19 on its
    // own. A database that is still below 19 after the first is written twice, with the
    // frequencies the container then holds.
    if ((step.repairs == kModelsAndFrequencies || step.repairs == kFrequencies) && FAILED(hr = WriteCentralFrequencies()))
      return hr;
    if (step.repairs == kRenamePoints && FAILED(hr = RenamePoints())) return hr;
  }
  return S_OK;
}

// Makes sure a list of recommendations exists below the reference data object before the first
// scripts run. skipScripts reports a container without that object, which is not an error.
HRESULT TDataAccessObjects_UpdateContainerDAO::EnsureRecommendations(bool& skipScripts) {
  skipScripts = false;
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = m_pContainer->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  qx::ObjInfoHolder refData;
  hr = globals->GetGlobalObjectInfo(CLSID_RefData, F_OBJINFO_OBJID, refData.get());
  if (FAILED(hr)) return hr;
  // A success code other than S_OK means there is no reference data object, so there is no parent
  // for the list and the caller leaves out the scripts of this step.
  if (hr != S_OK) {
    skipScripts = true;
    return S_OK;
  }
  // Found but without an identifier: no list can be created, yet the scripts still run because
  // skipScripts stays false.
  if (refData->nCount == 0 || !refData->aObjectId) return S_OK;
  const OBJID node = refData->aObjectId[0];
  std::vector<OBJID> lists;
  hr = FindAll(m_pContainer, node, CLSID_RecomNode, lists);
  // An existing list is kept, so repeating the step doesn't create a second one.
  if (SUCCEEDED(hr) && !lists.empty()) return S_OK;
  OBJID created{};
  return m_pContainer->CreateObject(&node, u"List Of Recommendations", &CLSID_RecomNode, CLSID_RefData, &created);
}

// Searches the whole container once for each class in kRegionTypes and writes the matching number
// into every region found.
HRESULT TDataAccessObjects_UpdateContainerDAO::SetRegionTypes() {
  OBJID root{};
  HRESULT hr = m_pContainer->GetRootObject(&root);
  if (FAILED(hr)) return hr;
  for (const RegionType& region : kRegionTypes) {
    std::vector<OBJID> regions;
    if (FAILED(hr = FindAll(m_pContainer, root, *region.clsid, regions))) return hr;
    for (const OBJID& id : regions) {
      qx::ComPtr<IDataStorage> storage;
      qx::ComPtr<IParamRegionTemplate> t;
      if (FAILED(hr = OpenTemplate(m_pContainer, id, IID_IParamRegionTemplate, storage, t.put_void()))) return hr;
      if (PARAMREGIONREC_tag* rec = t->GetPtr()) rec->param_region_type_id = region.type;
      // The bit is added to those already set, so other changes marked in the template are kept.
      // It tells which field of the record was altered.
      t->SetChanged(t->GetChanged() | CH_PARAMREGION_param_region_type_id);
      storage->SetDataTemplate(t.get());  // its result is not looked at
    }
  }
  return S_OK;
}

// Stores each element and machine model again without altering a field: the added bit alone marks
// the template as changed.
HRESULT TDataAccessObjects_UpdateContainerDAO::TouchModels() {
  OBJID root{};
  HRESULT hr = m_pContainer->GetRootObject(&root);
  if (FAILED(hr)) return hr;
  struct Kind {
    const CLSID* node;
    const CLSID* model;
    const IID* templ;
  };
  // Element models come before machine models. Each kind is searched below its own root node,
  // which is looked up from the container root.
  const Kind kinds[] = {{&CLSID_ElementRootNode, &CLSID_ElemModelNode, &IID_ISubModelTemplate},
                        {&CLSID_MachineRootNode, &CLSID_MachineModelNode, &IID_IModelTemplate}};
  for (const Kind& kind : kinds) {
    OBJID node{};
    hr = FindFirst(m_pContainer, root, *kind.node, node);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return S_OK;  // without this root node the models end here
    std::vector<OBJID> models;
    if (FAILED(hr = FindAll(m_pContainer, node, *kind.model, models))) return hr;
    for (const OBJID& id : models) {
      qx::ComPtr<IDataStorage> storage;
      // Receives the interface named by kind.templ but is used as IStructTemplate, so the
      // interface of any kind added to the table must begin with the methods of IStructTemplate.
      qx::ComPtr<IStructTemplate> t;
      if (FAILED(hr = OpenTemplate(m_pContainer, id, *kind.templ, storage, t.put_void()))) return hr;
      t->SetChanged(t->GetChanged() | kModelTouchBit);
      if (FAILED(hr = storage->SetDataTemplate(t.get()))) return hr;
    }
  }
  return S_OK;
}

// Reads the band texts through the container and writes them straight into the database with one
// reused statement. The early returns come before Begin, so they have nothing to roll back.
HRESULT TDataAccessObjects_UpdateContainerDAO::WriteCentralFrequencies() {
  qx::ComPtr<IARVConnection> connection;
  HRESULT hr = Connection(connection);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IARVTransaction> transaction;
  if (FAILED(hr = connection->StartTransaction(transaction.put()))) return hr;
  qx::ComPtr<IARVTransaction3> explicitTransaction;
  if (FAILED(hr = transaction->QueryInterface(IID_IARVTransaction3, explicitTransaction.put_void()))) return hr;
  qx::ComPtr<IARVDataSet> update;
  if (FAILED(hr = transaction->NewQuery(CentralFrequencyStatement(), update.put()))) return hr;

  OBJID root{}, elements{};
  if (FAILED(hr = m_pContainer->GetRootObject(&root))) return hr;
  hr = FindFirst(m_pContainer, root, CLSID_ElementRootNode, elements);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return S_OK;
  std::vector<OBJID> bands;
  if (FAILED(hr = FindAll(m_pContainer, elements, CLSID_CalcBand, bands))) return hr;
  if (bands.empty()) return S_OK;

  // All bands or none: a failure rolls back what was written before it.
  if (FAILED(hr = explicitTransaction->Begin())) return hr;
  for (const OBJID& band : bands) {
    qx::ComPtr<IDataStorage> storage;
    qx::ComPtr<IParamTemplate> t;
    hr = OpenTemplate(m_pContainer, band, IID_IParamTemplate, storage, t.put_void());
    // rec points into the template t, so it may be used just within this pass of the loop. A band
    // without a record counts as a failure and undoes the others too.
    const PARAMREC_tag* rec = SUCCEEDED(hr) ? t->GetPtr() : nullptr;
    if (SUCCEEDED(hr) && !rec) hr = E_POINTER;
    if (SUCCEEDED(hr)) {
      const char16_t* text = t->GetBandCentralFrequency();
      // A missing text and an empty one are both stored as NULL, so the column doesn't hold empty
      // strings from here. A text such as "1000" is passed on unchanged.
      const bool none = !text || !*text;
      hr = update->SetParamAsString(u"CENT_FR", none ? nullptr : text, none ? TRUE : FALSE);
    }
    if (SUCCEEDED(hr)) hr = update->SetParamAsLong(u"dbId", rec->param_setting_id, FALSE);
    if (SUCCEEDED(hr)) hr = update->Execute();
    // If the third of five bands fails, the two updates before it are rolled back and the
    // remaining two are not tried.
    if (FAILED(hr)) {
      transaction->Rollback();
      return hr;
    }
  }
  return transaction->Commit();
}

// Gives each point its present name again through RenameObject, so that the container handles it
// as a renaming. The text itself is not changed here.
HRESULT TDataAccessObjects_UpdateContainerDAO::RenamePoints() {
  OBJID root{};
  HRESULT hr = m_pContainer->GetRootObject(&root);
  if (FAILED(hr)) return hr;
  std::vector<OBJID> points;
  if (FAILED(hr = FindAll(m_pContainer, root, CLSID_PointNode, points))) return hr;
  HRESULT last = S_OK;
  for (const OBJID& point : points) {
    char16_t name[256] = {};
    DWORD needed = 0;
    HRESULT got = m_pContainer->GetObjectName(&point, 256, name, &needed);
    // Success codes other than S_OK count as no name too, since writing back a name that was cut
    // short would truncate it for good. The loop then goes on with the next point.
    if (got != S_OK) {
      last = FAILED(got) ? got : E_UNEXPECTED;  // no whole name: the point keeps its own
      continue;
    }
    // Guarantees a terminator whatever the call left in the last place, so at most 255 characters
    // reach RenameObject.
    name[255] = 0;
    last = m_pContainer->RenameObject(&point, name, kNoGroupUpdate);
  }
  return last;
}

void TDataAccessObjects_UpdateContainerDAO::FinalRelease() {
  // Covers a connection still held from a direct call of WriteCentralFrequencies, which, unlike
  // UpdateContainer, doesn't reset it.
  m_connection.reset();
  TUnknownT::FinalRelease();
}
