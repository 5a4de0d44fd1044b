// The collector route editor page: routes of the bound device, the current route in the grid,
// the route options, and the grid callback that hands point selections to the page.
#include "collroute.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "qx/oleauto.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/window.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "routetrs.h"
#include "qxclass/classids.h"
#include "qxcont/contsvc.h"
#include "qxcontsup/route.h"
#include "qxdatcls/templates_settings.h"
#include "qxbasecf/objref.h"
#include "qxcollectors/collectors.h"
#include "qxcollectors/portabledev.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

namespace pageviewers {

// ---- grid callback and the posted selection ----

HRESULT ME_callback_obj_Routes::StateChanged(ULONG state, IDispatch* pObject) {
  // A selection is not handled inside the grid's callback but posted to the form. The operation is
  // entered with the page before the message goes out, so the page can cut its link to the
  // operation whenever it goes away in between.
  if (state == E_MV_STATE_POINTSELECTED && pObject && m_pPage) {
    qx::ComPtr<IPoint> point;
    TPointsGridForm* form = m_pPage->GridForm();
    if (form && SUCCEEDED(pObject->QueryInterface(IID_IPoint, point.put_void())) && point) {
      auto* op = new TMEPointSelectedOp(m_pPage, point.get());
      m_pPage->OpPosted(op);
      PostMessageW(form, WM_USER + 15, reinterpret_cast<WPARAM>(op), reinterpret_cast<LPARAM>(point.get()));
    }
  }
  // The base sink gets every state, the point selection included, and its result is the one the
  // grid receives.
  return ME_callback_obj::StateChanged(state, pObject);
}

// The point is held by the operation itself, because the selection is used later, when the message
// arrives.
TMEPointSelectedOp::TMEPointSelectedOp(TCollectorRouteEditor* page, IPoint* point) : m_pPage(page), m_pPoint(point) {}

// Reports to the page that the operation is gone, whoever deletes it. Without a page pointer there
// is nobody left to tell.
TMEPointSelectedOp::~TMEPointSelectedOp() {
  if (m_pPage) m_pPage->OpDone(this);
}

LONG TMEPointSelectedOp::Execute(TBaseViewerForm* form, LONG) {
  // The page may have gone, or built a new form since the selection was posted.
  if (!m_pPage || !form || form != m_pPage->GridForm()) return 0;
  // The one-argument form reads the Ctrl key, so the key counts as it is when the message is
  // handled, not when the point was selected.
  m_pPage->PointSelected(m_pPoint.get());
  return 0;
}

// ---- control states ----

RouteControlStates RouteControlStatesOf(bool loaded, bool editing, bool routeMap, bool hasRoutes, LONG deviceKind) {
  // A pure function of its five inputs, so the rules can be read in one place. With a loaded,
  // editable page that has routes and shows the grid, everything but the print and point buttons
  // is on; with the route map shown, the route and model commands go off, printing comes on, and
  // the report button stays on.
  RouteControlStates s{};
  s.routesCombo = loaded && hasRoutes;
  s.newRoute = loaded && editing && !routeMap;
  s.renameRoute = s.deleteRoute = loaded && hasRoutes && editing && !routeMap;
  s.makeReport = loaded && hasRoutes;
  s.printReport = loaded && hasRoutes && routeMap;
  // Off for every input, so each UpdateControls call disables the four point buttons.
  s.pointButtons = false;
  s.editModels = loaded && editing && !routeMap;
  // Depends neither on the load nor on the route map, unlike the buttons above.
  s.manualInputs = editing && hasRoutes;
  s.uncheckManualInputs = !hasRoutes;
  s.synchroHint = editing && deviceKind == kDeviceDRK740;
  return s;
}

// ---- the page ----

TCollectorRouteEditor::TCollectorRouteEditor(IUnknown* outer) : TPointsGrid(outer) {
  // The page is bound to a device, but what the grid edits is a route below it, hence the data
  // class set here.
  m_DataClass = CLSID_RouteNode;
  m_clsidPage = CLSID_CollectorRouteEditor;
  m_bOpenDataStorage = 0;
  // The sink gets a plain pointer to the page. The destructor has to detach it, since the grid may
  // hold the sink longer than the page lives.
  auto sink = qx::makeObject<ME_callback_obj_Routes>(this);
  m_pCallback = sink.get();
}

// Everything that points back to the page is cut loose before the members go: first the report,
// then the sink, then the posted operations.
TCollectorRouteEditor::~TCollectorRouteEditor() {
  CloseReport();
  // The casts are unchecked and rely on the constructor, which puts an ME_callback_obj_Routes into
  // m_pCallback.
  if (auto* sink = static_cast<ME_callback_obj_Routes*>(static_cast<ME_callback_obj*>(m_pCallback.get())))
    sink->Detach();
  // Forgetting comes before deleting: an operation that still knew the page would call OpDone on
  // it from its own destructor.
  for (TMEPointSelectedOp* op : m_pendingOps) op->Forget();
  // Operations whose form is gone are never delivered: they go with the page.
  std::set<TMEPointSelectedOp*> pending;
  // The set is emptied by the swap first, so the loop walks a local copy that no call on the page
  // can change.
  pending.swap(m_pendingOps);
  for (TMEPointSelectedOp* op : pending) delete op;
}

HRESULT TCollectorRouteEditor::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  return TPointsGrid::BindToObject(pContainer, pObjid, dwReserved);
}

HRESULT TCollectorRouteEditor::UnbindFromObject() {
  // The route state is cleared before the base unbinds. A remembered route or index would
  // otherwise be carried into the next device, where FillGrid uses both to choose the route to
  // show.
  CloseReport();
  m_bRouteMap = false;
  m_currentRoute = INVALID_OBJID;
  m_routes.clear();
  m_nCurrentRoute = -1;
  m_pFirstPoint.reset();
  return TPointsGrid::UnbindFromObject();
}

OBJID TCollectorRouteEditor::GetGridEditedOBJID() {
  // With no current route the bound device itself is returned. The loading methods open their
  // route interfaces on this identifier and skip their step when the object does not offer them.
  return m_currentRoute != INVALID_OBJID ? m_currentRoute : m_objid;
}

TPointsGridForm* TCollectorRouteEditor::CreateGridForm() {
  auto* form = new TCollectorRouteEditorForm(nullptr);
  m_pRouteForm = form;
  // The activated signal comes from a choice by the user only, so setting the index in code does
  // not start a route change.
  QObject::connect(form->RoutesComboBox, qOverload<int>(&QComboBox::activated), form, [this](int) { RouteSelected(); });
  QObject::connect(form->InspPathCheckBox, &QCheckBox::clicked, form, [this] {
    // The folder controls follow the box at once while editing; LoadInspectionSettings applies the
    // same rule after a load.
    if (!m_bEditing || !m_pRouteForm) return;
    const bool on = m_pRouteForm->InspPathCheckBox->isChecked();
    m_pRouteForm->InspPathEdit->setEnabled(on);
    m_pRouteForm->DirSelectButton->setEnabled(on);
  });
  QObject::connect(form->chkManualRotationsInput, &QCheckBox::clicked, form,
                   [this] { DataChanged(m_pRouteForm ? m_pRouteForm->chkManualRotationsInput : nullptr); });
  QObject::connect(form->chkManualRegimeParamsInput, &QCheckBox::clicked, form,
                   [this] { DataChanged(m_pRouteForm ? m_pRouteForm->chkManualRegimeParamsInput : nullptr); });
  // The signal is sent from the QObject destructor, when the form's own part is already gone, so
  // the pointer may be compared but not used. The comparison matters when a newer form has taken
  // its place: the late end of the old one must not clear the new state.
  QObject::connect(form, &QObject::destroyed, [this, form] {
    if (m_pRouteForm != form) return;
    m_pRouteForm = nullptr;
    CloseReport();
    m_bRouteMap = false;
  });
  // The commands reload the page, which rebuilds the form whose button was clicked: they run
  // once the click has been handled.
  auto command = [this, form](QAbstractButton* button, void (TCollectorRouteEditor::*run)()) {
    // One helper wires all seven command buttons: the member function pointer travels in the
    // lambda to the queued call.
    QObject::connect(button, &QAbstractButton::clicked, form, [this, run] { Defer([this, run] { (this->*run)(); }); });
  };
  command(form->NewRouteButton, &TCollectorRouteEditor::NewRouteCommand);
  command(form->EditRouteNameButton, &TCollectorRouteEditor::RenameRouteCommand);
  command(form->DeleteRouteButton, &TCollectorRouteEditor::DeleteRouteCommand);
  command(form->MakeRouteReport, &TCollectorRouteEditor::RouteMapCommand);
  command(form->PrintRouteReport, &TCollectorRouteEditor::PrintRouteMapCommand);
  command(form->EditTransducerModels, &TCollectorRouteEditor::TransducerModelsCommand);
  command(form->DirSelectButton, &TCollectorRouteEditor::FolderCommand);
  // Fills m_header, from which the three labels below are set.
  ComputeHeaderTexts();
  form->CollectorNameLabel->setText(m_header.deviceType + u' ' + m_header.serialNumber);
  form->PlantPathLabel->setText(m_header.plantPath);
  form->SegmentNameLabel->setText(m_header.shopName);
  for (QLabel* l : {form->CollectorNameLabel, form->PlantPathLabel, form->SegmentNameLabel}) l->adjustSize();
  InstallRouteDockDrop(form, this);
  // Decided anew for each form, so a change of the container's mode shows when the form is
  // rebuilt.
  m_bEditing = DecideEditing();
  form->InspPathCheckBox->setEnabled(m_bEditing);
  form->DirSelectButton->setVisible(m_bEditing);
  // A first setting: for a DRK device the load narrows it later to the state of the folder box.
  form->DirSelectButton->setEnabled(m_bEditing);
  form->InspPathEdit->setEnabled(m_bEditing);
  form->SetEditRegime(m_bEditing);
  form->SetPointActions(m_bEditing);
  return form;
}

// Read-only is the exception: each step that fails or finds nothing answers true, and only a mode
// that was read and equals 1 answers false.
bool TCollectorRouteEditor::DecideEditing() {
  // Without a plants root the container is not asked for its mode: the page edits.
  if (!m_pContainer) return true;
  OBJID root = INVALID_OBJID;
  if (FAILED(m_pContainer->GetRootObject(&root))) return true;
  qx::ObjInfoHolder roots;
  // Compared with S_OK and not just tested for success, so S_FALSE counts as no plants root.
  if (m_pContainer->FindSubChildren(&root, &CLSID_PlantRootNode, nullptr, 0, F_OBJINFO_OBJID, roots.get()) != S_OK ||
      roots->nCount == 0)
    return true;
  qx::ComPtr<IContainerMode> mode;
  DWORD value = 0;
  if (FAILED(m_pContainer->QueryInterface(IID_IContainerMode, mode.put_void())) || !mode ||
      FAILED(mode->getMode(&value)))
    return true;
  return value != 1;  // 1 is the analysis mode
}

void TCollectorRouteEditor::UpdateControls() {
  if (!m_pRouteForm) return;
  // The whole set of states is worked out anew from the page's fields, so a caller changes the
  // fields first and calls this afterwards.
  const RouteControlStates s =
      RouteControlStatesOf(m_bLoaded, m_bEditing, m_bRouteMap, !m_routes.empty(), DeviceType());
  TCollectorRouteEditorForm* f = m_pRouteForm;
  f->RoutesComboBox->setEnabled(s.routesCombo);
  f->NewRouteButton->setEnabled(s.newRoute);
  f->EditRouteNameButton->setEnabled(s.renameRoute);
  f->DeleteRouteButton->setEnabled(s.deleteRoute);
  f->MakeRouteReport->setEnabled(s.makeReport);
  f->PrintRouteReport->setEnabled(s.printReport);
  for (QToolButton* b : {f->MovePointUp, f->MovePointDown, f->DeletePoint, f->DeleteAllPoints})
    b->setEnabled(s.pointButtons);
  f->EditTransducerModels->setEnabled(s.editModels);
  for (QCheckBox* c : {f->chkManualRotationsInput, f->chkManualRegimeParamsInput}) {
    c->setEnabled(s.manualInputs);
    // Clearing the box in code sends no clicked signal, so it does not count as a change by the
    // user.
    if (s.uncheckManualInputs) c->setChecked(false);
  }
  f->lblSynchroPointsHint->setVisible(s.synchroHint);
}

// The base load comes first, then the transducers, rotation sources and pairs that the route
// stores are laid over the points now in the grid. The result is that of the base load; failures
// of the later steps do not change it.
HRESULT TCollectorRouteEditor::LoadData() {
  // The point chosen for pairing was a row of the grid that the load replaces.
  m_pFirstPoint.reset();
  const HRESULT hr = TPointsGrid::LoadData();
  LoadRouteTransducers();
  if (m_pRouteForm && m_pContainer) {
    // Without a current route the boxes stay as the route list left them.
    const OBJID route = GetGridEditedOBJID();
    qx::ComPtr<IRouteSynchroPoints> sync;
    // An object without this interface leaves both boxes alone.
    if (SUCCEEDED(m_pContainer->OpenObject(&route, nullptr, IID_IRouteSynchroPoints, sync.put_void(), 0)) && sync) {
      LONG value = 0;
      // The boxes are wired to clicked, which setChecked does not send, so showing the stored
      // values does not mark the data as changed.
      if (SUCCEEDED(sync->GetCustomRotationRreq(&value))) m_pRouteForm->chkManualRotationsInput->setChecked(value != 0);
      value = 0;
      if (SUCCEEDED(sync->GetCustomRegimeParams(&value)))
        m_pRouteForm->chkManualRegimeParamsInput->setChecked(value != 0);
    }
  }
  if (!m_pContainer) return hr;
  // A DRK device whose template cannot be read leaves the route controls disabled.
  if (!LoadInspectionSettings()) return hr;
  // FillGrid clears this flag and it is set again only here, after all steps, so the controls stay
  // off during the load.
  m_bLoaded = true;
  UpdateControls();
  return hr;
}

// Three outcomes: S_OK with both pointers filled, S_FALSE when the object is no DRK device or its
// class cannot be read, and an error when a DRK device does not give up its template. Callers have
// to tell S_FALSE from S_OK, since both pass a plain success test.
HRESULT TCollectorRouteEditor::OpenInspectionTemplate(qx::ComPtr<IDataStorage>& storage,
                                                      qx::ComPtr<IQXPLPortableDevTemplate3>& device) {
  GUID clsid{};
  if (FAILED(m_pContainer->GetObjectClass(&m_objid, &clsid))) return S_FALSE;
  if (clsid != CLSID_CollectorDRK210 && clsid != CLSID_CollectorDRK220 && clsid != CLSID_CollectorDRK740) return S_FALSE;
  HRESULT hr = m_pContainer->OpenObject(&m_objid, nullptr, IID_IDataStorage, storage.put_void(), 0);
  if (FAILED(hr)) return hr;
  // A call that succeeds without giving a pointer is turned into an error, so S_OK means usable
  // pointers.
  if (!storage) return E_NOINTERFACE;
  hr = storage->GetDataTemplate(IID_IQXPLPortableDevTemplate3, device.put_void());
  if (FAILED(hr)) return hr;
  return device ? S_OK : E_NOINTERFACE;
}

// False means only that a DRK template could not be read. A device without such settings answers
// true, as does a page without a form, and LoadData then goes on to enable the controls.
bool TCollectorRouteEditor::LoadInspectionSettings() {
  qx::ComPtr<IDataStorage> storage;
  qx::ComPtr<IQXPLPortableDevTemplate3> device;
  const HRESULT hr = OpenInspectionTemplate(storage, device);
  if (hr == S_FALSE) return true;
  if (FAILED(hr)) return false;
  if (!m_pRouteForm) return true;
  TCollectorRouteEditorForm* f = m_pRouteForm;
  f->InspPathCheckBox->setChecked(device->GetIsInspToFile() != 0);
  // The path is read up to its terminating zero; a null pointer shows as an empty field.
  const auto* folder = reinterpret_cast<const char16_t*>(device->GetInspFilePath());
  f->InspPathEdit->setText(folder ? QString::fromUtf16(folder) : QString());
  if (!m_bEditing) {
    f->InspPathEdit->setEnabled(false);
  } else {
    // While editing, path and folder button are usable only with the box ticked, the same rule as
    // in the click handler.
    const bool on = f->InspPathCheckBox->isChecked();
    f->InspPathEdit->setEnabled(on);
    f->DirSelectButton->setEnabled(on);
  }
  return true;
}

// Rebuilds the route list and the combo box, chooses the route to show, and only then lets the
// base fill the grid, because the base works on the route that GetGridEditedOBJID names.
void TCollectorRouteEditor::FillGrid(bool loadRotationNumbers) {
  m_bLoaded = false;
  UpdateControls();
  // Saved before the reset below, as it is needed further down to find the same route in the new
  // list.
  const OBJID shownBefore = m_currentRoute;
  m_currentRoute = INVALID_OBJID;
  if (!m_pContainer) return;
  qx::ObjInfoHolder found;
  // Without routes the base still fills the grid, now with the device as edited object, and the
  // controls are set for an empty list.
  if (m_pContainer->FindSubChildren(&m_objid, &CLSID_RouteNode, nullptr, 0, F_OBJINFO_OBJID, found.get()) != S_OK ||
      found->nCount == 0) {
    m_routes.clear();
    m_nCurrentRoute = -1;
    TPointsGrid::FillGrid(loadRotationNumbers);
    UpdateControls();
    return;
  }
  // A route whose name cannot be read is left out of the list and the combo box alike, so that
  // item i of the combo box is always route i.
  std::vector<OBJID> routes;
  std::vector<QString> names;
  for (DWORD i = 0; i < found->nCount; ++i) {
    QString name;
    if (!ReadObjectName(m_pContainer, found->aObjectId[i], &name)) continue;
    routes.push_back(found->aObjectId[i]);
    names.push_back(name);
  }
  m_routes = routes;
  if (!m_pRouteForm) return;
  QComboBox* combo = m_pRouteForm->RoutesComboBox;
  {
    // Clearing and filling a combo box moves its current index; the blocker keeps these steps from
    // any listener.
    const QSignalBlocker block(combo);
    combo->clear();
    for (const QString& n : names) combo->addItem(n);
  }
  UpdateControls();
  if (combo->count() > 0) {
    // The route shown before stays shown while it is there (routes made or deleted elsewhere move
    // the others in the list); else a remembered index beyond the routes falls back to the first.
    const auto kept = std::find(m_routes.begin(), m_routes.end(), shownBefore);
    // Say C of A, B, C is shown at index 2. If A is deleted elsewhere, C is found again at index 1
    // and stays shown. If C itself is deleted, index 2 lies beyond the two routes left, and the
    // first one is shown.
    if (shownBefore != INVALID_OBJID && kept != m_routes.end())
      m_nCurrentRoute = static_cast<int>(kept - m_routes.begin());
    else if (m_nCurrentRoute < 0 || m_nCurrentRoute >= combo->count())
      m_nCurrentRoute = 0;
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(m_nCurrentRoute);
    m_currentRoute = m_routes[static_cast<size_t>(m_nCurrentRoute)];
    // The grid is about to be filled from the stored route, so nothing in it is unsaved.
    m_pCallback->SetChanged(FALSE);
  } else {
    m_nCurrentRoute = -1;
  }
  // The models go into the grid before the points that refer to them. If they cannot be published,
  // the grid is not filled. They are also the list in which LoadRouteTransducers looks up each
  // stored transducer.
  if (SUCCEEDED(PublishTransducerModels(true))) TPointsGrid::FillGrid(loadRotationNumbers);
}

// Runs the call from the event loop, after the present handler has returned. The calls are bound
// to the m_deferred object, and Qt drops those still waiting when it is destroyed, so none reaches
// a page that has gone.
void TCollectorRouteEditor::Defer(std::function<void()> call) {
  if (!m_deferred) m_deferred = std::make_unique<QObject>();
  QMetaObject::invokeMethod(m_deferred.get(), std::move(call), Qt::QueuedConnection);
}

void TCollectorRouteEditor::RouteSelected() {
  if (!m_pRouteForm) return;
  QComboBox* combo = m_pRouteForm->RoutesComboBox;
  // The fields are cleared before the fill, so the base works on the device and not on a route
  // that is no longer listed.
  if (combo->count() == 0) {
    m_nCurrentRoute = -1;
    m_currentRoute = INVALID_OBJID;
    ClearGrid();
    TPointsGrid::FillGrid(true);
    return;
  }
  // Only a busy page (a route command switching routes itself) lets the selection go on unsaved;
  // a failed save or a declined discard keeps the current route.
  if (!m_bBusy && FAILED(SaveData())) {
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(m_nCurrentRoute);
    return;
  }
  const int index = combo->currentIndex();
  m_nCurrentRoute = index;
  if (index < 0 || static_cast<size_t>(index) >= m_routes.size()) {
    m_currentRoute = INVALID_OBJID;
    return;
  }
  // Set before the load, whose fill looks for this very route and so keeps the selection.
  m_currentRoute = m_routes[static_cast<size_t>(index)];
  LoadData();
  // A pair the load had to drop stays a change, so that the next save writes the route without it.
  m_pCallback->SetChanged(m_bPairsCorrected ? TRUE : FALSE);
}

// Works on a grid already filled: joins the stored pairs, then gives each route point its rotation
// source and each channel its transducer. Transducers whose unit no longer fits the signal are
// reset and reported in a single message.
void TCollectorRouteEditor::LoadRouteTransducers() {
  if (!m_pContainer || !GridForm() || !GridForm()->HasControlObject()) return;
  qx::ComPtr<IRigEditorGrid> grid = GridForm()->get_grid();
  if (!grid) return;
  // The lists of units and rotation choices are kept for one load only, so changes to the
  // reference data or a machine model show at the next one.
  ForgetRotationChoices();
  // Done before the points are walked: joining turns two rows into one with two channels, and the
  // loop below reads a transducer for each channel.
  LoadSynchroPairs();
  qx::ComPtr<IElementArray> elements;
  LONG n = 0;
  if (!grid || FAILED(grid->GetElementsArray(elements.put())) || !elements || FAILED(elements->GetSize(&n)) || n <= 0)
    return;
  const OBJID route = GetGridEditedOBJID();
  qx::ComPtr<IRouteTransducer> transducers;
  qx::ComPtr<IRouteRotate> rotate;
  if (FAILED(m_pContainer->OpenObject(&route, nullptr, IID_IRouteTransducer, transducers.put_void(), 0)) ||
      !transducers || FAILED(transducers->QueryInterface(IID_IRouteRotate, rotate.put_void())) || !rotate)
    return;
  m_resetTransducers.clear();
  std::u16string resetList;
  struct ObjidOrder {
    bool operator()(const OBJID& a, const OBJID& b) const { return qx::objidLess(a, b); }
  };
  // An empty value stands for a source that was queried and has no tag; it is remembered too. With
  // 200 points on one tachometer the container is asked once and the other 199 are answered from
  // here.
  std::map<OBJID, std::optional<DWORD>, ObjidOrder> sourceTags;
  for (LONG e = 0; e < n; ++e) {
    qx::ComPtr<IElement> element;
    if (FAILED(elements->GetAt(e, element.put())) || !element) break;
    qx::ComPtr<IPointArray> points;
    if (FAILED(element->GetPoints(points.put())) || !points) continue;
    // The element gets its list of choices before its points get a tag from it. A failure here
    // does not stop the points from being loaded.
    FillRotationChoices(element.get());
    LONG np = 0;
    points->GetSize(&np);
    for (LONG i = 0; i < np; ++i) {
      qx::ComPtr<IPoint> point;
      RoutePointKey key;
      // Only S_OK lets a point through; one without a readable route key is passed over.
      if (FAILED(points->GetAt(i, point.put())) || !point || ReadRoutePointKey(point.get(), &key) != S_OK) continue;
      OBJID source = INVALID_OBJID;
      rotate->GetRotatePoint(key.row, &source);
      // No stored source shows as "no rotation source" (0); the tag of a source is looked up
      // once per load, many points share one tachometer.
      std::optional<DWORD> tag;
      if (source == INVALID_OBJID) {
        tag = 0;
      } else if (auto known = sourceTags.find(source); known != sourceTags.end()) {
        tag = known->second;
      } else {
        qx::ObjInfoHolder info;
        // A failed query skips the whole point, its transducers included. The failure is not
        // remembered, so the next point with this source asks again.
        if (FAILED(m_pContainer->GetObjectsInfo(&source, 1, F_OBJINFO_TAG, info.get()))) continue;
        if (info->nCount > 0 && info->aTag) tag = info->aTag[0];
        sourceTags.emplace(source, tag);
      }
      // Without a tag the rotation is left as it is and the transducers are still loaded.
      if (tag && FAILED(point->put_Rotation(*tag))) continue;
      for (ULONG c = 0; c < key.channels; ++c) {
        ROUTE_TRANSDUCER_tag record{};
        ULONG modelId = 0xFFFFFFFFu;
        float sensitivity = 0, displacement = 0;
        LONG modelUnit = 0;
        const bool read = SUCCEEDED(transducers->GetTransducer(key.channel[c], &record));
        // Sensitivity and offset come from the route record even when the model is not in the
        // list; the model number then stays at its all-ones start value.
        if (read && record.transducer != INVALID_OBJID) {
          sensitivity = record.transducer_sense;
          displacement = record.transducer_offset;
          if (const tagPointTrsModel* m = m_models.FindByObjid(record.transducer)) {
            modelId = static_cast<ULONG>(m->nModelId);
            modelUnit = m->nUnit;
          }
        }
        // A model unit of 0 never resets, so the signal is read only for a model with a unit.
        ULONG signalUnit = 0;
        if (modelUnit != 0) {
          qx::ComPtr<ISignal> signal;
          if (SUCCEEDED(point->Signal(signal.put())) && signal) signal->get_UnitType(&signalUnit);
        }
        // A model in unit 3 on a signal in unit 4 is reset, a model in unit 0 fits every signal. A
        // signal that cannot be read leaves signalUnit at 0, which differs from any model unit
        // tested here and so resets as well.
        if (modelUnit != 0 && static_cast<ULONG>(modelUnit) != signalUnit) {
          qx::Bstr en, pn;
          element->get_Name(en.put());
          point->get_Name(pn.put());
          resetList += u"\n\"" + std::u16string(en.view()) + u" \\ " + std::u16string(pn.view()) + u"\"";
          // In the analysis mode the grid shows the reset and the route stays as stored.
          if (m_bEditing) {
            record.transducer = INVALID_OBJID;
            transducers->SetTransducer(key.channel[c], &record);
            if (key.channels == 2) transducers->SetTransducer(key.channel[1], &record);
          }
          // Leaves the channel loop, so a point appears in the message once at the most.
          break;
        }
        qx::ComPtr<ITransducer> t;
        if (FAILED(point->Transducer(c, t.put())) || !t) continue;
        t->put_ModelID(modelId);
        t->put_SensitivityVal(sensitivity);
        t->put_DisplacementVal(displacement);
        // A serial number may fill its field with no terminating zero, so the length is counted up
        // to the field size and handed on explicitly.
        size_t len = 0;
        while (len < qx::route::kSerialChars && record.transducer_ser_num[len]) ++len;
        t->put_SerialNumber(qx::Bstr(reinterpret_cast<const char16_t*>(record.transducer_ser_num), static_cast<UINT>(len)).get());
      }
    }
  }
  // One message for the whole load, with one line for each reset point.
  if (!resetList.empty()) {
    m_resetTransducers = QString::fromStdU16String(resetList).toStdString();
    const std::u16string text = std::u16string(TResLoader().w(17808).view()) + resetList;
    const QString routeName = m_pRouteForm ? m_pRouteForm->RoutesComboBox->currentText() : QString();
    const std::u16string caption =
        std::u16string(TResLoader().w(17100).view()) + u" '" + routeName.toStdU16String() + u"'";
    LangMessageBox(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING, 0, nullptr, nullptr, 0);
  }
  // Shows all values put above in one go, after the last point.
  grid->Refill();
}

namespace {
inline constexpr UINT IDS_INVALID_SYNCHRO_PAIR = 17829;
inline constexpr LONG kFrequencyUnitGroup = 13;

// The two "%s" of a resource text replaced in order, without a format call.
std::u16string fillTwoNames(std::u16string text, const std::u16string& first, const std::u16string& second) {
  // The search goes on behind the inserted name, so a "%s" inside a name is left alone: "%s and
  // %s" with "A%s" and "B" gives "A%s and B". A text with fewer places simply takes fewer names.
  size_t at = 0;
  for (const std::u16string* name : {&first, &second}) {
    at = text.find(u"%s", at);
    if (at == std::u16string::npos) break;
    text.replace(at, 2, *name);
    at += name->size();
  }
  return text;
}

std::u16string nameOfPoint(IPoint* p) {
  qx::Bstr b;
  if (FAILED(p->get_Name(b.put()))) return {};
  return std::u16string(b.view());
}
}  // namespace

// The route stores which points belong together, while the filled grid shows them as separate
// rows. This finds both rows of each pair and joins them as a Ctrl selection would. A pair that no
// longer can be joined is reported and marked as a change.
void TCollectorRouteEditor::LoadSynchroPairs() {
  m_bPairsCorrected = false;
  if (!m_pContainer || !GridForm() || !GridForm()->HasControlObject()) return;
  const OBJID route = GetGridEditedOBJID();
  qx::ComPtr<IRouteSynchroPoints> sync;
  qx::ComPtr<IObjectRefCollection> refs;
  if (FAILED(m_pContainer->OpenObject(&route, nullptr, IID_IRouteSynchroPoints, sync.put_void(), 0)) || !sync ||
      FAILED(sync->QueryInterface(IID_IObjectRefCollection, refs.put_void())) || !refs)
    return;
  qx::ComPtr<IRigEditorGrid> grid = GridForm()->get_grid();
  qx::ComPtr<IElementArray> elements;
  if (!grid || FAILED(grid->GetElementsArray(elements.put())) || !elements) return;
  // The grid's single-channel route points in grid order, read once.
  struct Single {
    OBJID id;
    qx::ComPtr<IPoint> point;
  };
  // Each entry holds its own reference to the point, so it stays valid when JoinPoints deletes the
  // row from the grid.
  std::vector<Single> singles;
  LONG n = 0;
  elements->GetSize(&n);
  for (LONG e = 0; e < n; ++e) {
    qx::ComPtr<IElement> element;
    qx::ComPtr<IPointArray> points;
    if (FAILED(elements->GetAt(e, element.put())) || !element || FAILED(element->GetPoints(points.put())) || !points)
      continue;
    LONG np = 0;
    points->GetSize(&np);
    for (LONG i = 0; i < np; ++i) {
      qx::ComPtr<IPoint> point;
      RoutePointKey key;
      // A key of one identifier marks a single-channel row; a joined row carries two and is left
      // out.
      if (SUCCEEDED(points->GetAt(i, point.put())) && point && ReadRoutePointKey(point.get(), &key) == S_OK &&
          key.length == sizeof(OBJID))
        singles.push_back({key.row, point});
    }
  }
  auto find = [&](const OBJID& id) {
    return std::find_if(singles.begin(), singles.end(), [&](const Single& s) { return s.id == id; });
  };
  const DWORD count = refs->Count();
  for (DWORD i = 0; i < count; ++i) {
    OBJID id = INVALID_OBJID, partner = INVALID_OBJID;
    if (FAILED(refs->GetObjid(i, &id)) || sync->GetSynchroPoint(id, &partner) != S_OK) continue;
    const auto first = find(id);
    const auto second = find(partner);
    // A pair whose points are not both in the grid is skipped.
    if (first == singles.end() || second == singles.end()) continue;
    // Copied out of the list because the entries are erased below.
    const qx::ComPtr<IPoint> a = first->point, b = second->point;
    // A point paired with itself is never joined and takes the path of the invalid pair. The
    // joining is silent about differing settings, as this method shows its own message with both
    // names.
    if (a != b && JoinPoints(a.get(), b.get(), true)) {
      // The joined row and the removed one take part in no other pair.
      singles.erase(std::max(first, second));
      // The order of the two erasures matters: removing an entry invalidates vector iterators from
      // that position on. With entries 2 and 5, taking out 5 first leaves the iterator to 2
      // usable.
      singles.erase(std::min(first, second));
      continue;
    }
    m_pCallback->SetChanged(TRUE);
    // Remembered apart from the change flag, because RouteSelected sets that flag anew after the
    // load and takes its value from here.
    m_bPairsCorrected = true;
    const std::u16string text =
        fillTwoNames(std::u16string(TResLoader().w(IDS_INVALID_SYNCHRO_PAIR).view()), nameOfPoint(a.get()),
                     nameOfPoint(b.get()));
    const QString routeName = m_pRouteForm ? m_pRouteForm->RoutesComboBox->currentText() : QString();
    const std::u16string caption =
        std::u16string(TResLoader().w(17100).view()) + u" '" + routeName.toStdU16String() + u"'";
    LangMessageBox(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING, 0, nullptr, nullptr, 0);
  }
}

// LoadRouteTransducers calls this at the start of each load; within a load the lists are read once
// and reused.
void TCollectorRouteEditor::ForgetRotationChoices() {
  m_frequencyUnits.clear();
  m_bFrequencyUnitsRead = false;
  m_rotationChoices.clear();
}

HRESULT TCollectorRouteEditor::FrequencyUnits(const std::vector<LONG>** units) {
  *units = &m_frequencyUnits;
  // The caller gets a pointer into the page's own list, good until ForgetRotationChoices clears
  // it.
  if (m_bFrequencyUnitsRead) return S_OK;
  qx::ComPtr<IObjectContainerGlobals> globals;
  qx::ComPtr<IQueryRefData> refData;
  qx::ComPtr<IIntArray> filter;
  if (FAILED(m_pContainer->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) || !globals ||
      FAILED(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void())) || !refData ||
      FAILED(CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_ALL, IID_IIntArray, filter.put_void())) || !filter ||
      FAILED(filter->Add(kFrequencyUnitGroup)))
    return E_FAIL;
  // The reference data serve the unit types as a table of id, description, short name and
  // symbol; the answer is asked for that layout, so another layout gives no units.
  IUnknown* raw = nullptr;
  if (FAILED(refData->QueryRefData(TResLoader().Language(), 1, filter.get(), REFDATA_UNIT_TYPES,
                                   reinterpret_cast<void**>(&raw))) ||
      !raw)
    return E_FAIL;
  // Takes over the reference that came with the raw pointer, so the answer is released on every
  // way out.
  auto answer = qx::ComPtr<IUnknown>::attach(raw);
  qx::ComPtr<IODRefDataDescShortSymbol> table;
  if (FAILED(answer->QueryInterface(IID_IODRefDataDescShortSymbol, table.put_void())) || !table) return E_FAIL;
  m_frequencyUnits.clear();
  const ULONG n = table->GetCount();
  for (ULONG i = 0; i < n; ++i) m_frequencyUnits.push_back(table->GetId(i));
  // Set last, so a failed attempt is repeated at the next call. An answer without units is a
  // success and is kept.
  m_bFrequencyUnitsRead = true;
  return S_OK;
}

// Offers, as rotation sources for an element, the points of its machine model whose retention
// parameter is measured in a frequency unit. The machine model is found by going up from the
// element's first point, and its choices are kept for other elements of the same model.
HRESULT TCollectorRouteEditor::FillRotationChoices(IElement* element) {
  if (!m_pContainer) return S_FALSE;
  if (!element) return E_INVALIDARG;
  qx::ComPtr<INameIDArray> list;
  HRESULT hr = element->GetRotationTypes(list.put());
  if (FAILED(hr)) return hr;
  if (!list) return E_FAIL;
  const std::vector<LONG>* units = nullptr;
  if (FAILED(FrequencyUnits(&units))) return E_FAIL;
  qx::ComPtr<IPointArray> points;
  qx::ComPtr<IPoint> first;
  LONG n = 0;
  if (FAILED(element->GetPoints(points.put())) || !points || FAILED(points->GetSize(&n)) || n <= 0 ||
      FAILED(points->GetAt(0, first.put())) || !first)
    return E_FAIL;
  RoutePointKey key;
  hr = ReadRoutePointKey(first.get(), &key);
  // S_FALSE is handed on as well, so success here does not always mean that the list was filled.
  if (hr != S_OK) return hr;
  OBJID model = INVALID_OBJID;
  if (!FindAncestorOfClass(key.row, CLSID_MachineModelNode, &model) || model == INVALID_OBJID) return E_FAIL;
  auto add = [&](const RotationChoice& c, bool firstChoice) {
    // An empty entry with tag 0, the value for "no rotation source", goes in front of the first
    // real choice. An element without real choices does not get it.
    if (firstChoice) list->Add(0, qx::Bstr(u"").get());
    list->Add(c.tag, qx::Bstr(c.name.data(), static_cast<UINT>(c.name.size())).get());
  };
  // A model already worked out gives its kept choices to this element's list without another
  // search.
  for (const ModelChoices& m : m_rotationChoices)
    if (m.model == model) {
      for (size_t i = 0; i < m.choices.size(); ++i) add(m.choices[i], i == 0);
      return S_OK;
    }
  // Worked out once per machine model; what was found before a failure stays in the list.
  std::vector<RotationChoice> found;
  std::vector<OBJID> modelPoints;
  CollectChildrenOfClass(model, CLSID_PointNode, modelPoints, true);
  std::vector<OBJID> parameters;
  for (const OBJID& p : modelPoints) {
    parameters.clear();
    // Points without a retention parameter are no candidates. Of several parameters only the first
    // is judged.
    if (!CollectChildrenOfClass(p, CLSID_RetentionParam, parameters, false)) continue;
    if (parameters[0] == INVALID_OBJID) return E_FAIL;
    qx::ComPtr<IDataStorage> storage;
    hr = m_pContainer->OpenObject(&parameters[0], nullptr, IID_IDataStorage, storage.put_void(), 0);
    if (FAILED(hr)) return hr;
    if (!storage) return E_FAIL;
    qx::ComPtr<IParamTemplate> t;
    if (storage->GetDataTemplate(IID_IParamTemplate, t.put_void()) != S_OK || !t) continue;
    const PARAMREC_tag* rec = t->GetPtr();
    // The unit decides: a parameter whose unit is not among the frequency units rules the point
    // out.
    if (!rec || std::find(units->begin(), units->end(), rec->unit_type_id) == units->end()) continue;
    qx::ObjInfoHolder info;
    hr = m_pContainer->GetObjectsInfo(&p, 1, F_OBJINFO_NAME | F_OBJINFO_TAG, info.get());
    if (FAILED(hr)) return hr;
    if (info->nCount == 0 || !info->aTag) continue;
    const std::vector<std::u16string> names = info.names();
    found.push_back({info->aTag[0], names.empty() ? std::u16string() : names[0]});
    // The entry has just been added, so a size of 1 marks the first choice, the one that brings
    // the empty entry with it.
    add(found.back(), found.size() == 1);
  }
  // Reached only after a complete search. An error returns earlier and leaves nothing behind, so
  // the next element tries again; an empty result is kept like any other.
  m_rotationChoices.push_back({model, std::move(found)});
  return S_OK;
}

bool TCollectorRouteEditor::IsParameterShown(const OBJID& parameter) {
  // Only measured parameters are shown; one whose storage or template cannot be read is not.
  if (!m_pContainer) return false;
  qx::ComPtr<IDataStorage> storage;
  if (FAILED(m_pContainer->OpenObject(&parameter, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage)
    return false;
  qx::ComPtr<IParamTemplate> t;
  if (storage->GetDataTemplate(IID_IParamTemplate, t.put_void()) != S_OK || !t) return false;
  const PARAMREC_tag* rec = t->GetPtr();
  // Bit 0 of the attributes marks a measured parameter. A missing record counts as not shown.
  return rec && (rec->Attributes & 1) != 0;
}

// Loads the transducer models and copies them into the grid's own list. No form is a success with
// nothing to do, while a form whose grid cannot be reached is an error, on which FillGrid gives
// up. With refill the old entries go first; without it the models are added to those present.
HRESULT TCollectorRouteEditor::PublishTransducerModels(bool refill) {
  if (!GridForm()) return S_OK;
  m_models.Load(m_pContainer);
  qx::ComPtr<IRigEditorGrid> grid;
  qx::ComPtr<IRigEditor> editor = GridForm()->HasControlObject() ? GridForm()->get_editor() : nullptr;
  if (!editor || FAILED(editor->GetGrid(grid.put())) || !grid) return E_INVALIDARG;
  qx::ComPtr<ITransModelArray> array;
  if (FAILED(grid->GetTransducers(array.put())) || !array) return E_INVALIDARG;
  if (refill) {
    LONG n = 0;
    if (SUCCEEDED(array->GetSize(&n)))
      for (LONG i = n - 1; i >= 0; --i) array->DeleteAt(i);
  }
  for (size_t i = 0; i < m_models.Count(); ++i) {
    const tagPointTrsModel* m = m_models.At(i);
    qx::ComPtr<ITransModel> t;
    if (FAILED(array->Add(t.put())) || !t) continue;
    // The same number that LoadRouteTransducers puts into a point's transducer, which is how the
    // point finds its model in this list.
    t->put_ModelID(static_cast<ULONG>(m->nModelId));
    t->put_TypeName(qx::Bstr(m->sName.data(), static_cast<UINT>(m->sName.size())).get());
    t->put_SensitivityUnit(static_cast<ULONG>(m->nUnit));
    t->put_SensorUnit(static_cast<ULONG>(m->nOutputUnit));
    t->put_SensitivityDef(0.0f);
    t->put_DisplacementDef(0.0f);
  }
  return S_OK;
}

void TCollectorRouteEditor::PointSelected(IPoint* point) {
  PointSelected(point, (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0);
}

namespace {
inline constexpr UINT IDS_SYNCHRO_CAPTION = 17821;
inline constexpr UINT IDS_SYNCHRO_NO_FIRST = 17822;
inline constexpr UINT IDS_SYNCHRO_FIRST_NOT_SINGLE = 17823;
inline constexpr UINT IDS_SYNCHRO_SAME_POINT = 17824;
inline constexpr UINT IDS_SYNCHRO_NOT_SINGLE = 17825;
inline constexpr UINT IDS_SYNCHRO_OTHER_MACHINE = 17826;
inline constexpr UINT IDS_SYNCHRO_SETTINGS = 17827;
inline constexpr UINT IDS_SYNCHRO_DESCRIPTION = 17828;

void synchroMessage(UINT id) {
  ResMessageBox(nullptr, id, IDS_SYNCHRO_CAPTION, 0, nullptr, MB_OK | MB_ICONINFORMATION);
}

ULONG channelsOf(IPoint* p) {
  ULONG n = 0;
  // A failed read gives 0, which is not 1, so such a point is refused as not single-channel.
  return SUCCEEDED(p->get_Channels(&n)) ? n : 0;
}

// Two points can share one measurement only with equal settings. A value that cannot be read on
// either side counts as a difference.
bool sameSignals(IPoint* a, IPoint* b) {
  qx::ComPtr<ISignal> sa, sb;
  if (FAILED(a->Signal(sa.put())) || !sa || FAILED(b->Signal(sb.put())) || !sb) return false;
  using Get = HRESULT (STDMETHODCALLTYPE ISignal::*)(ULONG*);
  // The getters share one signature, so they are walked as member pointers; a further setting to
  // compare is one more entry.
  for (Get g : {&ISignal::get_SignalType, &ISignal::get_UnitType, &ISignal::get_Samples}) {
    ULONG x = 0, y = 0;
    if (FAILED(((*sa).*g)(&x)) || FAILED(((*sb).*g)(&y)) || x != y) return false;
  }
  using GetF = HRESULT (STDMETHODCALLTYPE ISignal::*)(FLOAT*);
  for (GetF g : {&ISignal::get_HighFrequency, &ISignal::get_LowFrequency}) {
    FLOAT x = 0, y = 0;
    // Band limits may differ by up to 0.5: 1000 and 1000.5 match, 1000 and 1001 do not.
    if (FAILED(((*sa).*g)(&x)) || FAILED(((*sb).*g)(&y)) || std::fabs(double(x) - double(y)) > 0.5) return false;
  }
  for (Get g : {&ISignal::get_AverageType, &ISignal::get_AverageSync, &ISignal::get_AverageCount}) {
    ULONG x = 0, y = 0;
    if (FAILED(((*sa).*g)(&x)) || FAILED(((*sb).*g)(&y)) || x != y) return false;
  }
  return true;
}
}  // namespace

// Pairing takes two selections: a plain one remembers the point, and one with Ctrl joins the
// remembered point with the new one. It works only while editing and only for the DRK740.
void TCollectorRouteEditor::PointSelected(IPoint* point, bool ctrl) {
  if (!point || !m_bEditing || DeviceType() != kDeviceDRK740) return;
  bool joined = false;
  if (ctrl) {
    // The tests run in order and the first that fails gives the message, so the later ones can
    // count on a remembered single-channel point.
    if (!m_pFirstPoint)
      synchroMessage(IDS_SYNCHRO_NO_FIRST);
    else if (channelsOf(m_pFirstPoint.get()) != 1)
      synchroMessage(IDS_SYNCHRO_FIRST_NOT_SINGLE);
    else if (m_pFirstPoint.get() == point)
      synchroMessage(IDS_SYNCHRO_SAME_POINT);
    else if (channelsOf(point) != 1)
      synchroMessage(IDS_SYNCHRO_NOT_SINGLE);
    else
      joined = JoinPoints(m_pFirstPoint.get(), point, false);
  }
  // After a join nothing is remembered, so the next pair starts afresh. Otherwise the point just
  // selected becomes the first one, even after a refused Ctrl selection.
  if (joined)
    m_pFirstPoint.reset();
  else
    m_pFirstPoint = point;
}

// Makes the first row a two-channel one that stands for both points and takes the second row out
// of the grid. All tests come before the first change, so a refusal leaves both rows as they were.
bool TCollectorRouteEditor::JoinPoints(IPoint* first, IPoint* second, bool silent) {
  RoutePointKey ka, kb;
  // Both keys must hold exactly one valid identifier, which also keeps a row that is already
  // joined from being joined again.
  if (ReadRoutePointKey(first, &ka) != S_OK || ReadRoutePointKey(second, &kb) != S_OK || ka.length != sizeof(OBJID) ||
      kb.length != sizeof(OBJID) || ka.row == INVALID_OBJID || kb.row == INVALID_OBJID || !m_pContainer)
    return false;
  OBJID ma = INVALID_OBJID, mb = INVALID_OBJID;
  // Both channels must belong to the same machine, so the machine above each point is looked up
  // and compared.
  if (m_pContainer->FindSubParent(&ka.row, &CLSID_MachineNode, nullptr, &ma) != S_OK ||
      m_pContainer->FindSubParent(&kb.row, &CLSID_MachineNode, nullptr, &mb) != S_OK)
    return false;
  if (ma != mb) {
    synchroMessage(IDS_SYNCHRO_OTHER_MACHINE);
    return false;
  }
  if (!sameSignals(first, second)) {
    if (!silent) synchroMessage(IDS_SYNCHRO_SETTINGS);
    return false;
  }
  // Both names are read before the first row is renamed, as the description needs them too. Points
  // "1V" and "1H" become "1V + 1H".
  const std::u16string a = nameOfPoint(first);
  const std::u16string b = nameOfPoint(second);
  const std::u16string name = a + u" + " + b;
  const std::u16string description =
      std::u16string(TResLoader().w(IDS_SYNCHRO_DESCRIPTION).view()) + u"'" + a + u"', '" + b + u"'";
  first->put_Name(qx::Bstr(name.data(), static_cast<UINT>(name.size())).get());
  first->put_Description(qx::Bstr(description.data(), static_cast<UINT>(description.size())).get());
  // The row gets its second channel before channel 1 takes over the direction of the second point.
  first->put_Channels(2);
  ULONG direction = 0;
  if (SUCCEEDED(second->GetDirection(0, &direction))) first->SetDirection(1, direction);
  // The joined row's key: first its own identifier, then that of its partner. Its length of two
  // identifiers is what tells it from a single row when keys are read again.
  OBJID key[2] = {ka.row, kb.row};
  first->SetUserData(reinterpret_cast<const BYTE*>(key), sizeof(key));
  qx::ComPtr<IRigEditorGrid> grid = GridForm() && GridForm()->HasControlObject() ? GridForm()->get_grid() : nullptr;
  qx::ComPtr<IElementArray> elements;
  if (grid && SUCCEEDED(grid->GetElementsArray(elements.put())) && elements) {
    LONG n = 0;
    elements->GetSize(&n);
    bool removed = false;
    for (LONG e = 0; e < n && !removed; ++e) {
      qx::ComPtr<IElement> element;
      qx::ComPtr<IPointArray> points;
      if (FAILED(elements->GetAt(e, element.put())) || !element || FAILED(element->GetPoints(points.put())) || !points)
        continue;
      LONG np = 0;
      points->GetSize(&np);
      // The row is found by comparing interface pointers. Once it is deleted both loops end, since
      // the indexes after it have shifted.
      for (LONG i = np - 1; i >= 0; --i) {
        qx::ComPtr<IPoint> p;
        if (SUCCEEDED(points->GetAt(i, p.put())) && p.get() == second) {
          points->DeleteAt(i);
          removed = true;
          break;
        }
      }
    }
    grid->Refill();
  }
  // Also set when a load joins the stored pairs, which is no change by the user; RouteSelected
  // puts the flag right after its load.
  m_pCallback->SetChanged(TRUE);
  return true;
}

}  // namespace pageviewers
