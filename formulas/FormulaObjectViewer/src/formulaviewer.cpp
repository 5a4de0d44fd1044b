// The calculated object viewer page (see formulaviewer.h).
#include "formulaviewer.h"

#include <QApplication>
#include <QVBoxLayout>

#include <map>
#include <string>

#include "FormulaObjectDO/formulaedit.h"
#include "FormulaObjects/formulaclasses.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qxfwui/viewerreport.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/contsvc.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "qxfwui/waitcursor.h"

namespace formulaviewer {
namespace {

// Whether the object has an ancestor of the class.
bool HasAncestor(IObjectContainer* c, const OBJID& id, const GUID& cls) {
  // Only S_OK counts as found. S_FALSE and failure codes both read as "no ancestor", so a lookup
  // that fails makes ComputeMode answer read-only instead of opening the page for editing.
  OBJID found = INVALID_OBJID;
  return c->FindSubParent(&id, &cls, nullptr, &found) == S_OK;
}

// The unit type groups of the reference data into the object (see BuildUnitTypeGroups).
HRESULT FillUnitTypeGroups(IObjectContainer* c, LANGID language, IFormulaObjectsEdit_UnitTypeGroups* groups) {
  qx::ComPtr<IObjectContainerGlobals> globals;
  qx::ComPtr<IQueryRefData> refData;
  // The tests run left to right and stop at the first that holds, so c may be null and no pointer
  // is used before it was checked. Leaving here with S_OK keeps groups empty, and the page still
  // loads.
  if (!c || FAILED(c->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) || !globals ||
      FAILED(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void())) || !refData)
    return S_OK;
  qx::ComPtr<IODRefDataDescShort> table;
  HRESULT hr = Present(refData->QueryRefData(language, 1, nullptr, REFDATA_UNIT_GROUP_TYPES, table.put_void()),
                       table);
  if (FAILED(hr)) return hr;
  // Reference data that is there but lists no groups is an error, unlike the missing reference
  // data above: LoadFormulas passes the code on and the page does not load.
  if (table->GetCount() == 0) return E_FAIL;
  // The map puts the groups in order whatever the order of the table: rows 21, 12, 13 are handled
  // as 12, 13, 21. If an id comes twice, the name of its last row stays.
  std::map<LONG, std::u16string> byId;
  for (ULONG i = 0, n = table->GetCount(); i < n; ++i) {
    const char16_t* name = table->GetDesc(i);
    // A string must not be assigned from a null pointer, so a group without a description gets an
    // empty name and is kept.
    byId[table->GetId(i)] = name ? name : u"";
  }
  for (const auto& [id, name] : byId) {
    // The filter is made anew for each group because Add appends. One array used for the whole
    // loop would ask for the units of the earlier groups as well.
    qx::ComPtr<IIntArray> filter;
    hr = Present(CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, filter.put_void()),
                 filter);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = filter->Add(static_cast<ULONG>(id)))) return hr;
    qx::ComPtr<IODRefDataDescShortSymbol> units;
    // The units are queried before the group is added. A group whose query fails is thus skipped
    // without leaving an entry with no units behind.
    if (FAILED(refData->QueryRefData(language, 1, filter.get(), REFDATA_UNIT_TYPES, units.put_void())) || !units)
      continue;
    if (FAILED(hr = groups->AddGroup(id, name.c_str()))) return hr;
    for (ULONG j = 0, n = units->GetCount(); j < n; ++j) {
      const char16_t* unitName = units->GetDesc(j);
      if (FAILED(hr = groups->AddUnitType(id, units->GetId(j), unitName ? unitName : u""))) return hr;
    }
  }
  return S_OK;
}

}  // namespace

HRESULT BuildUnitTypeGroups(IObjectContainer* container, LANGID language, IUnknown** ppGroups) {
  if (!ppGroups) return E_POINTER;
  *ppGroups = nullptr;
  // The object is filled through this local pointer and handed out by the last line only. On a
  // failure on the way the half-filled groups are released here and the caller's pointer stays
  // null.
  qx::ComPtr<IFormulaObjectsEdit_UnitTypeGroups> groups;
  HRESULT hr = Present(CoCreateInstance(CLSID_CFormulaObject_UnitTypeGroups_Impl, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IFormulaObjectsEdit_UnitTypeGroups, groups.put_void()),
                       groups);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = FillUnitTypeGroups(container, language, groups.get()))) return hr;
  return groups->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppGroups));
}

// ---- the form ----

TFormulaObjectViewerForm::TFormulaObjectViewerForm(QWidget* owner) : TBaseViewerForm(owner, false) {
  setObjectName(QStringLiteral("FormulaObjectViewerForm"));
  setWindowTitle(QStringLiteral("FormulaObjectViewer"));
  resize(386, 366);
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPixelSize(10);
  setFont(f);
  auto* outer = new QVBoxLayout(scrollContent());
  outer->setContentsMargins(0, 0, 0, 0);
  Panel1 = new QFrame(scrollContent());
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  outer->addWidget(Panel1);
  auto* layout = new QVBoxLayout(Panel1);
  layout->setContentsMargins(1, 1, 1, 1);
  // The label and the control's container are children of Panel1, and so of the form. Qt deletes
  // them with it, and the raw pointers in the class own nothing.
  ErrorLabel = new QLabel(QStringLiteral("ErrorLabel"), Panel1);
  ErrorLabel->setObjectName(QStringLiteral("ErrorLabel"));
  QFont lf = ErrorLabel->font();
  lf.setPixelSize(13);
  ErrorLabel->setFont(lf);
  ErrorLabel->setContentsMargins(15, 15, 0, 0);
  ErrorLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ErrorLabel->hide();  // shown with a reason only
  layout->addWidget(ErrorLabel);
  CalcObjsOCX = new qx::fwui::TOleContainer(Panel1);
  CalcObjsOCX->setObjectName(QStringLiteral("CalcObjsOCX"));
  CalcObjsOCX->setMinimumSize(273, 201);
  layout->addWidget(CalcObjsOCX, 1);
}

TFormulaObjectViewerForm::~TFormulaObjectViewerForm() {
  // This body runs before the base class deletes the child widgets, so the handler can still use
  // CalcObjsOCX. The handler is moved out and the member cleared before the call, so that it
  // cannot run a second time and is not destroyed while it runs.
  if (OnDestroy) {
    auto handler = std::move(OnDestroy);
    OnDestroy = nullptr;
    handler(*this);
  }
  // After FormDestroy both are empty already and these two lines do nothing. They release what a
  // form without a handler still holds.
  m_pManager.reset();
  FreeResourceModule();
}

HRESULT TFormulaObjectViewerForm::CreateControl() {
  // A manager of an earlier control is let go first, so that Manager() cannot answer for a control
  // that is being replaced.
  m_pManager.reset();
  HRESULT hr = CalcObjsOCX->CreateObject(CLSID_FormulaObjectsX);
  if (SUCCEEDED(hr))
    hr = Present(CalcObjsOCX->QueryControl(IID_IFormulaObjectsX_Mgr, m_pManager.put_void()), m_pManager);
  if (FAILED(hr)) {
    // The manager is a reference into the control, so it is released before the container destroys
    // the object.
    m_pManager.reset();
    CalcObjsOCX->DestroyObject();
    return hr;
  }
  // The container fills the panel; the label is behind it.
  ErrorLabel->hide();
  CalcObjsOCX->show();
  return S_OK;
}

void TFormulaObjectViewerForm::ShowControl(bool show) {
  // FormDestroy also calls this for a form whose CreateControl failed. There is no object to take
  // a verb then.
  if (!CalcObjsOCX->HasObject()) return;
  CalcObjsOCX->DoVerb(show ? OLEIVERB_UIACTIVATE : OLEIVERB_HIDE);
}

void TFormulaObjectViewerForm::ShowReason(const QString& text) {
  ErrorLabel->setText(text);
  ErrorLabel->show();
  // Only the container's widget is hidden. The control object and its manager live on until the
  // form goes, when FormDestroy ends them in the usual way.
  CalcObjsOCX->hide();
}

void TFormulaObjectViewerForm::KeepResourceModule(HMODULE module) {
  // The form owns one module at a time: a module kept earlier is freed before the new one takes
  // its place.
  FreeResourceModule();
  m_hResources = module;
}

void TFormulaObjectViewerForm::FreeResourceModule() {
  if (m_hResources) FreeLibrary(m_hResources);
  // Clearing the handle makes a second call harmless. FormDestroy and the form's destructor both
  // come here for the same form.
  m_hResources = nullptr;
}

// ---- the viewer ----

TFormulaObjectViewer::TFormulaObjectViewer(IUnknown* outer) : TBaseViewer(outer) {
  m_bOpenDataStorage = 0;
  m_bAdvise = 0;
  m_bWorker = 0;
  m_bUndoEnabled = 0;
}

TFormulaObjectViewer::~TFormulaObjectViewer() {
  // The form goes while the viewer is whole: its OnDestroy comes here.
  DropForm();
  // These objects were handed to the control by Initialize. They are let go only now, when
  // DropForm has finalized and destroyed the control.
  m_pUnitTypeGroups.reset();
  m_pTreeNode.reset();
  m_pParams.reset();
  m_pFormulasDAO.reset();
}

void TFormulaObjectViewer::DropForm() {
  // The local copy is needed because FormDestroy, which runs inside the delete, sets m_pViewerForm
  // to null.
  TFormulaObjectViewerForm* f = m_pViewerForm;
  if (!f) return;
  delete f;  // FormDestroy clears m_pViewerForm and the base's form slot
  m_pViewerForm = nullptr;
}

void TFormulaObjectViewer::FormDestroy(TFormulaObjectViewerForm& form) {
  // The order matters: Finalize needs the manager, so it comes before the object is destroyed and
  // the manager released. The manager is null when the control could not be created, and then
  // there is nothing to finalize.
  form.ShowControl(false);
  if (IFormulaObjectsX_Mgr* manager = form.Manager()) manager->Finalize();
  form.CalcObjsOCX->DestroyObject();
  form.ReleaseManager();
  // The control is gone: the module it used may go too.
  form.FreeResourceModule();
  // The loaded flags belong to the current form only. Clearing them makes the next LoadData build
  // a new page instead of taking its early return.
  if (m_pViewerForm == &form) {
    m_pViewerForm = nullptr;
    m_bLoaded = 0;
    m_bPageLoaded = 0;
  }
  if (m_pForm == &form) m_pForm = nullptr;
}

HRESULT TFormulaObjectViewer::Command(DWORD dwCode) {
  if (dwCode == F_EO_OK || dwCode == F_EO_APPLY) {
    const HRESULT hr = Apply();
    // The flag is cleared for S_FALSE and for a "No" as well, since both are success codes. After
    // E_PENDING it stays, as the edits are still waiting in the control.
    if (SUCCEEDED(hr)) m_bModified = 0;
    return hr;
  }
  return TBaseViewer::Command(dwCode);
}

// Every doubt ends in read-only: no container, a mode that cannot be read, an unknown class. The
// test is on the bound object itself, not on the model LoadFormulas finds for it, so a machine or
// a monitoring formulas node shows its model's formulas read-only.
LONG TFormulaObjectViewer::ComputeMode() {
  IObjectContainer* c = m_pBoundContainer;
  if (!c) return EN_FORMULA_OBJECTS_X_MODE_READONLY;
  qx::ComPtr<IContainerMode> mode;
  DWORD current = 0;
  if (FAILED(c->QueryInterface(IID_IContainerMode, mode.put_void())) || !mode || FAILED(mode->getMode(&current)) ||
      current == 1)
    return EN_FORMULA_OBJECTS_X_MODE_READONLY;
  GUID cls{};
  if (FAILED(c->GetObjectClass(&m_TargetObjid, &cls))) return EN_FORMULA_OBJECTS_X_MODE_READONLY;
  // Each class goes with its own root: a model element below the machine models root alone, such
  // as a part of a machine model, does not open for editing.
  if ((cls == CLSID_MachineModelNode && HasAncestor(c, m_TargetObjid, CLSID_MachineRootNode)) ||
      (cls == CLSID_ElemModelNode && HasAncestor(c, m_TargetObjid, CLSID_ElementRootNode)))
    return EN_FORMULA_OBJECTS_X_MODE_EDITING;
  return EN_FORMULA_OBJECTS_X_MODE_READONLY;
}

void TFormulaObjectViewer::ShowError(HRESULT hr) {
  const std::u16string text(FormatHResultText(hr).c_str());
  ResMessageBox(QApplication::activeWindow(), IDS_INTERNAL_ERROR, IDS_APPLICATION_TITLE, 0, text.c_str(),
                MB_OK | MB_ICONERROR);
}

HRESULT TFormulaObjectViewer::LoadData() {
  // All three must hold. A load that ended with S_FALSE or a failure left the flags at 0, so the
  // next call tries again with a new form.
  if (m_bLoaded && m_bPageLoaded && m_pViewerForm) return S_OK;
  m_bLoaded = 0;
  m_bPageLoaded = 0;
  DropForm();
  TWaitCursor wait;
  auto* form = new TFormulaObjectViewerForm(nullptr);
  form->m_pViewer = this;
  // The handler is set before the first step that can fail, so even a form with a half-built page
  // goes through FormDestroy.
  form->OnDestroy = [this](TFormulaObjectViewerForm& f) { FormDestroy(f); };
  SetPageForm(form);
  m_pViewerForm = form;
  HRESULT hr = form->CreateControl();
  // The mode must be known before LoadFormulas, which passes m_nMode to Initialize.
  m_nMode = ComputeMode();
  if (SUCCEEDED(hr)) hr = LoadFormulas(*form);
  // S_FALSE is not a failure: the page stays without formulas and no box appears. After a real
  // failure the form stays too, but with the flags at 0, so Apply has nothing to do.
  if (FAILED(hr)) {
    // The wait cursor is suspended while the modal box waits for the user.
    wait.pause();
    ShowError(hr);
  }
  return hr;
}

HRESULT TFormulaObjectViewer::LoadFormulas(TFormulaObjectViewerForm& form) {
  IObjectContainer* c = m_pBoundContainer;
  if (!c) return S_FALSE;
  OBJID id = m_TargetObjid;
  GUID cls{};
  HRESULT hr = c->GetObjectClass(&id, &cls);
  if (FAILED(hr)) return hr;
  if (cls == CLSID_MachineNode) {
    // The machine's machine model: the first linked one below it.
    qx::ObjInfoHolder models;
    hr = c->FindSubChildren(&id, &CLSID_MachineModelNode, nullptr, F_OBJ_LINKED, F_OBJINFO_OBJID, models.get());
    if (FAILED(hr)) return hr;
    if (hr != S_OK || models->nCount == 0 || !models->aObjectId) {
      form.ShowReason(QString::fromStdU16String(std::u16string(TResLoader().w(IDS_NO_MACHINE_MODEL).c_str())));
      return S_FALSE;
    }
    // Only the local id moves on to the model. m_TargetObjid keeps the machine, and the mode was
    // computed from that.
    id = models->aObjectId[0];
  } else if (cls == CLSID_MonitoringFormulas) {
    OBJID owner = INVALID_OBJID;
    // The element is looked for first because an element may lie inside a machine model. For the
    // formulas node of a rotor within a pump model, the other order could find the pump model and
    // load the wrong formulas.
    if (c->FindSubParent(&id, &CLSID_ElemModelNode, nullptr, &owner) != S_OK &&
        c->FindSubParent(&id, &CLSID_MachineModelNode, nullptr, &owner) != S_OK)
      return S_FALSE;
    id = owner;
  } else if (cls != CLSID_MachineModelNode && cls != CLSID_ElemModelNode) {
    // Not an object the page serves: nothing to show.
    return S_FALSE;
  }

  // The formulas as editable objects, from the model's formula data access.
  qx::ComPtr<IObjectInterface> objects;
  hr = Present(c->OpenObject(&id, nullptr, IID_IObjectInterface, objects.put_void(), 0), objects);
  if (FAILED(hr)) return hr;
  m_pFormulasDAO.reset();
  hr = Present(objects->GetObjectInterface(CLSID_MonitoringFormulasDAO, IID_IMonitoringFormulasDAO,
                                           m_pFormulasDAO.put_void()),
               m_pFormulasDAO);
  if (FAILED(hr)) return hr;
  m_pParams.reset();
  // S_FALSE with no list is an expected answer here, so the result is checked by hand below and a
  // missing list is replaced by an empty one. Initialize and a later SaveFormulas then both have a
  // list to work on.
  hr = m_pFormulasDAO->LoadFormulas(IID_IUnknown, m_pParams.put_void());
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE || !m_pParams) {
    // No formulas yet: an empty list.
    m_pParams.reset();
    hr = Present(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  m_pParams.put_void()),
                 m_pParams);
    if (FAILED(hr)) return hr;
  }

  // The data sources the formulas may use.
  qx::ComPtr<IMonitoringFormulasTreeDAO> tree;
  hr = Present(objects->GetObjectInterface(CLSID_MonitoringFormulasTreeDAO, IID_IMonitoringFormulasTreeDAO,
                                           tree.put_void()),
               tree);
  if (FAILED(hr)) return hr;
  m_pTreeNode.reset();
  hr = Present(tree->GetSelectorTree(IID_IUnknown, m_pTreeNode.put_void()), m_pTreeNode);
  if (FAILED(hr)) return hr;

  TResLoader loader;
  m_pUnitTypeGroups.reset();
  // The groups are read in the same language that Initialize gets below, so their names match the
  // language of the control.
  hr = BuildUnitTypeGroups(c, loader.Language(), m_pUnitTypeGroups.put());
  if (FAILED(hr)) return hr;

  // The control, with the default resource library for its icons and texts.
  form.ShowControl(true);
  const std::u16string library = qx::toUtf16(qx::fw::DefaultResourceDllName());
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // GetLastError is read at once, before another call can change it.
  if (!module) return HRESULT_FROM_WIN32(GetLastError());
  // The form takes the module before Initialize runs. If Initialize fails, the module is still
  // freed with the form.
  form.KeepResourceModule(module);
  IFormulaObjectsX_Mgr* manager = form.Manager();
  if (!manager) return E_UNEXPECTED;
  // The control gets m_pParams itself, not a copy made here. Apply later saves this same list,
  // which is how the user's edits reach the data access.
  hr = manager->Initialize(m_nMode, m_pParams.get(), m_pUnitTypeGroups.get(), m_pTreeNode.get(), nullptr,
                           reinterpret_cast<LONG_PTR>(module), loader.Language());
  if (FAILED(hr)) return hr;
  m_bLoaded = 1;
  m_bPageLoaded = 1;
  return S_OK;
}

HRESULT TFormulaObjectViewer::Apply() {
  TFormulaObjectViewerForm* form = m_pViewerForm;
  if (!m_pBoundContainer || !form) return S_FALSE;
  // This return comes before any call to the control, so a read-only page neither locks it nor
  // asks the user.
  if (m_nMode == EN_FORMULA_OBJECTS_X_MODE_READONLY || !m_bLoaded) return S_OK;
  IFormulaObjectsX_Mgr* manager = form->Manager();
  if (!manager) return S_OK;
  if (FAILED(manager->Lock())) return E_PENDING;
  if (FAILED(manager->Unlock())) {
    form->ShowControl(false);
    return E_FAIL;
  }
  // Only S_OK means there are edits. S_FALSE and a failure code both end here without a question.
  if (manager->IsDirty() != S_OK) return S_OK;
  // Only the low 16 bits of the result are compared with the button ids.
  const int answer = ResMessageBox(QApplication::activeWindow(), IDS_SAVE_CHANGES, IDS_MONITORING_FORMULAS, 0,
                                   nullptr, MB_YESNOCANCEL | MB_ICONQUESTION) &
                     0xFFFF;
  if (answer == IDCANCEL) return E_PENDING;
  // Any answer other than Yes and Cancel counts as No: nothing is written, and the control keeps
  // its edits.
  if (answer != IDYES) return S_OK;
  if (!m_pFormulasDAO || !m_pParams) return S_OK;
  const HRESULT hr = m_pFormulasDAO->SaveFormulas(m_pParams.get());
  if (FAILED(hr)) {
    // The page stays with the user's edits.
    ShowError(hr);
    return E_PENDING;
  }
  // The objects the control holds still say what was to be done (new, modified, deleted): the
  // page is built again from what is now stored, so that a later apply does not do it twice.
  m_bLoaded = 0;
  LoadData();
  return S_OK;
}

// ---- the class table ----

namespace {

// The category and class lists end with a null pointer, as they carry no length of their own.
const CATID* const kViewerCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectViewer, nullptr};
const CATID* const kEditorCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectEditor, nullptr};
const GUID* const kViewerClasses[] = {&CLSID_MachineNode, &CLSID_MachineModelNode, &CLSID_ElemModelNode,
                                      &CLSID_MonitoringFormulas, nullptr};
const GUID* const kEditorClasses[] = {&CLSID_MachineNode, &CLSID_ElemModelNode, &CLSID_MonitoringFormulas, nullptr};

// Both entries carry the same class id, and their order counts. The three classes named in both
// lists end up with the priority of the second entry, 4999; the machine model is only in the first
// list and keeps 1400.
const tagFactoryData kClassTable[] = {
    {&CLSID_FormulaObjectViewer, &CreateFrameworkObject<TFormulaObjectViewer>, u"Calculated Object Viewer Page",
     u",ICON_MONITORING_FORMULAS", u"Both", {0, 0}, nullptr, nullptr, kViewerCategories, IDS_MONITORING_FORMULAS,
     nullptr, kViewerClasses, 1, 1400},
    {&CLSID_FormulaObjectViewer, &CreateFrameworkObject<TFormulaObjectViewer>, u"Calculated Object Viewer Page",
     u",ICON_MONITORING_FORMULAS", u"Both", {0, 0}, nullptr, nullptr, kEditorCategories, IDS_MONITORING_FORMULAS,
     nullptr, kEditorClasses, 1, 4999},
};

}  // namespace

std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace formulaviewer
