// Editing routes on the collector route editor page: writing the route back, dropping plant
// objects on the grid, and judging which dropped points the route's device may take.
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLineEdit>

#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "collroute.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcollectors/portabledev.h"
#include "qxcont/records.h"
#include "qxcontsup/route.h"
#include "qxdatcls/templates_model.h"
#include "qxfw/conthelper.h"
#include "qxfw/registry.h"
#include "qxfwui/dragdrop.h"
#include "qxfwui/msgbox.h"
#include "routetrs.h"

namespace pageviewers {

namespace {

// Hashed, so that the duplicate checks of a drop stay linear.
using RouteObjidSet = std::unordered_set<OBJID, qx::ObjidHash>;

// The levels at which the climb in AddPointsToRoute stops. The first match on the way up wins, so
// a device below a segment serves that segment and not the whole plant.
bool isHomeNodeClass(const GUID& c) {
  return c == CLSID_SegmentNode || c == CLSID_DivisionNode || c == CLSID_StationNode || c == CLSID_PlantNode;
}

// The text is copied into an owned string because the loader is a temporary that is gone when the
// statement ends; a view of its text must not be returned.
std::u16string routeText(UINT id) { return std::u16string(TResLoader().w(id).view()); }

// True when the look-up below the object finds at least one object of the class.
bool hasChildOfClass(IObjectContainer* c, const OBJID& object, const GUID& clsid) {
  // A look-up that fails gives the same answer as one that finds nothing, so callers cannot tell
  // the two apart.
  qx::ObjInfoHolder found;
  return SUCCEEDED(c->FindSubChildren(&object, &clsid, nullptr, 0, F_OBJINFO_OBJID, found.get())) &&
         found->nCount > 0;
}

}  // namespace

// ---- writing the route back ----

HRESULT TCollectorRouteEditor::SaveData() {
  // 1 is S_FALSE, a success code: callers that test FAILED(SaveData()) go on when there is nothing
  // to save. Only E_PENDING and real errors hold them back.
  if (!m_pContainer) return 1;
  // A busy page refuses to save. That is why the commands call SaveData first and take their
  // RouteBusyScope afterwards; the other way round they would block themselves.
  if (m_bBusy) return E_PENDING;
  if (!m_pRouteForm || !GridForm() || !GridForm()->HasControlObject()) return 1;
  qx::ComPtr<IRigEditorGrid> grid = GridForm()->get_grid();
  if (!grid) return 1;
  // The grid is checked before anything is written: a discard or a Cancel leaves the container
  // as it was, the route flags and the device's folder settings included.
  const bool changed = m_pCallback->GetChanged() != FALSE;
  // Commit runs only for a changed grid, and any answer but S_OK, S_FALSE included, counts as a
  // grid that cannot be stored.
  if (changed && grid->Commit() != S_OK) {
    const int answer =
        ResMessageBox(nullptr, IDS_ROUTE_BAD_GRID, IDS_ROUTES, 0, nullptr, MB_OKCANCEL | MB_ICONWARNING) & 0xFFFF;
    // OK lets the caller go on without saving and Cancel stops it with E_PENDING. Neither answer
    // clears the changed flag.
    return answer == IDOK ? S_OK : E_PENDING;
  }
  const OBJID route = GetGridEditedOBJID();
  qx::ComPtr<IRouteSynchroPoints> sync;
  // The two check boxes are written even when the grid is unchanged. An edited object that does
  // not offer this interface has no such flags, and the save goes on without them.
  if (SUCCEEDED(m_pContainer->OpenObject(&route, nullptr, IID_IRouteSynchroPoints, sync.put_void(), 0)) && sync) {
    HRESULT hr = sync->SetCustomRotationRreq(m_pRouteForm->chkManualRotationsInput->isChecked() ? 1 : 0);
    if (FAILED(hr)) return hr;
    hr = sync->SetCustomRegimeParams(m_pRouteForm->chkManualRegimeParamsInput->isChecked() ? 1 : 0);
    if (FAILED(hr)) return hr;
  }
  if (m_bEditing) {
    const HRESULT hr = SaveInspectionSettings();
    if (FAILED(hr)) return hr;
  }
  if (!changed) return S_OK;
  const HRESULT hr = WriteRoutePoints(route, grid.get());
  // After a failure the grid stays marked changed: the page stays modified and is written again.
  if (FAILED(hr)) return hr;
  m_pCallback->SetChanged(FALSE);
  return S_OK;
}

// Stores the inspection-to-file switch and its folder in the device template. The template is
// changed in memory first; SetDataTemplate at the end is what stores it.
HRESULT TCollectorRouteEditor::SaveInspectionSettings() {
  qx::ComPtr<IDataStorage> storage;
  qx::ComPtr<IQXPLPortableDevTemplate3> device;
  const HRESULT hr = OpenInspectionTemplate(storage, device);
  // A success code other than S_OK means there is no template to fill, which is no failure of the
  // save. Real errors are passed on.
  if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
  device->SetIsInspToFile(m_pRouteForm->InspPathCheckBox->isChecked() ? 1 : 0);
  const std::u16string folder = m_pRouteForm->InspPathEdit->text().toStdU16String();
  device->SetInspFilePath(folder.c_str());
  // A store that fails is the save's failure: the folder setting is not kept.
  return storage->SetDataTemplate(device.get());
}

// Works in a fixed order: replace the route's point list, read back what the route kept, write the
// settings of those rows, then add the channel pairs. The rows are filtered by the list read back,
// so the list has to be set first.
HRESULT TCollectorRouteEditor::WriteRoutePoints(const OBJID& route, IRigEditorGrid* grid) {
  qx::ComPtr<IObjectRefCollectionInit> refs;
  HRESULT hr = m_pContainer->OpenObject(&route, nullptr, IID_IObjectRefCollectionInit, refs.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!refs) return E_NOINTERFACE;
  std::vector<OBJID> list;
  // The list is collected before SetData, so a grid that cannot be read leaves the stored points
  // untouched.
  if (CollectGridPointObjids(list) != 0) return E_FAIL;
  {
    // The route's points in grid order: one zero flag each, no names.
    mconthelper::TObjRefCollectionData data;
    const size_t n = list.size();
    data.nCount = static_cast<DWORD>(n);
    // For an empty grid one element is still requested, so a null pointer means out of memory
    // whatever n is. nCount stays 0, and the route is then given an empty list.
    data.aFlags = static_cast<DWORD*>(CoTaskMemAlloc(sizeof(DWORD) * (n ? n : 1)));
    data.aObjectId = static_cast<OBJID*>(CoTaskMemAlloc(sizeof(OBJID) * (n ? n : 1)));
    if (!data.aFlags || !data.aObjectId) return E_OUTOFMEMORY;
    std::memset(data.aFlags, 0, sizeof(DWORD) * (n ? n : 1));
    if (n) std::memcpy(data.aObjectId, list.data(), sizeof(OBJID) * n);
    hr = refs->SetData(&data);
    if (FAILED(hr)) return hr;
  }
  // The points the route took: a row whose point went from the tree while the page was shown
  // (or that the route refuses) has nothing to write its settings to and is passed over.
  RouteObjidSet taken;
  {
    OBJREF_COLLECTION_DATA_tag stored{};
    hr = refs->GetData(&stored);
    if (FAILED(hr)) return hr;
    // The ids are copied into the set before the arrays of the collection are freed below.
    if (stored.aObjectId) taken.insert(stored.aObjectId, stored.aObjectId + stored.nCount);
    qx::freeObjRefCollectionData(&stored);
  }
  qx::ComPtr<IRouteTransducer> transducers;
  qx::ComPtr<IRouteRotate> rotate;
  hr = m_pContainer->OpenObject(&route, nullptr, IID_IRouteTransducer, transducers.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!transducers) return E_NOINTERFACE;
  // Asked from the transducer object and not opened anew, so both interfaces passed to the row
  // writer belong to the same route object.
  hr = transducers->QueryInterface(IID_IRouteRotate, rotate.put_void());
  if (FAILED(hr)) return hr;
  // Every point is written even when one fails; the first failure is answered.
  HRESULT first = S_OK;
  // Keeps the earliest failure only: for the results S_OK, E_FAIL, E_OUTOFMEMORY the function
  // answers E_FAIL. Success codes never replace it.
  auto note = [&first](HRESULT r) {
    if (FAILED(r) && SUCCEEDED(first)) first = r;
  };
  SaveToRouteTransducer save(transducers.get(), rotate.get(), &m_models, m_pContainer);
  std::vector<RoutePointKey> pairs;
  qx::ComPtr<IElementArray> elements;
  LONG ne = 0;
  if (SUCCEEDED(grid->GetElementsArray(elements.put())) && elements && SUCCEEDED(elements->GetSize(&ne))) {
    ULONG written = 0;
    for (LONG e = 0; e < ne; ++e) {
      qx::ComPtr<IElement> element;
      if (FAILED(elements->GetAt(e, element.put())) || !element) break;
      qx::ComPtr<IPointArray> points;
      if (FAILED(element->GetPoints(points.put())) || !points) continue;
      LONG np = 0;
      points->GetSize(&np);
      for (LONG i = 0; i < np; ++i) {
        qx::ComPtr<IPoint> point;
        if (FAILED(points->GetAt(i, point.put())) || !point) continue;
        RoutePointKey key;
        const bool keyed = ReadRoutePointKey(point.get(), &key) == S_OK;
        // A key of two ids describes a channel pair, and its second channel must have been kept by
        // the route too. A row whose key cannot be read is not filtered and goes to the writer as
        // it is.
        if (keyed && (!taken.count(key.row) || (key.length == 2 * sizeof(OBJID) && !taken.count(key.channel[1]))))
          continue;
        note(save(point.get(), &written));
        if (keyed && key.length == 2 * sizeof(OBJID)) pairs.push_back(key);
      }
    }
  }
  // Pairs are added only after all rows are written, and the interface is opened only if there are
  // any. A failure here is noted like a row's, so an earlier row failure is still the one
  // answered.
  if (!pairs.empty()) {
    qx::ComPtr<IRouteSynchroPoints> sync;
    hr = m_pContainer->OpenObject(&route, nullptr, IID_IRouteSynchroPoints, sync.put_void(), 0);
    if (FAILED(hr) || !sync) {
      note(FAILED(hr) ? hr : E_NOINTERFACE);
    } else {
      for (const RoutePointKey& k : pairs) note(sync->AddSynchroPoint(k.channel[0], k.channel[1]));
    }
  }
  return first;
}

// ---- judging dropped points ----

HRESULT TCollectorRouteEditor::DeviceKindOfMachine(const OBJID& machine, LONG* kind) {
  // Answers S_OK with the kind, or S_FALSE when the kind is unknown: no container, no model below
  // the machine, or a template without a record. An error comes back only once a model was found
  // but could not be opened or read.
  if (!m_pContainer) return S_FALSE;
  qx::ObjInfoHolder models;
  if (FAILED(m_pContainer->FindSubChildren(&machine, &CLSID_MachineModelNode, nullptr, 0, F_OBJINFO_OBJID,
                                           models.get())) ||
      models->nCount == 0)
    return S_FALSE;
  qx::ComPtr<IDataStorage> storage;
  HRESULT hr = m_pContainer->OpenObject(&models->aObjectId[0], nullptr, IID_IDataStorage, storage.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!storage) return E_NOINTERFACE;
  qx::ComPtr<IModelTemplate> t;
  hr = storage->GetDataTemplate(IID_IModelTemplate, t.put_void());
  if (FAILED(hr)) return hr;
  const MODELREC_tag* record = t ? t->GetPtr() : nullptr;
  if (!record) return S_FALSE;
  if (kind) *kind = record->data_source;
  return S_OK;
}

// Filters the candidates into accepted. S_FALSE means the drop could not be judged, E_FAIL that a
// point lies outside the device's area. With E_FAIL, accepted may already hold the points judged
// before that one, so callers must check the result before using the list.
HRESULT TCollectorRouteEditor::AddPointsToRoute(const std::vector<OBJID>& current, const std::vector<OBJID>& candidates,
                                                std::vector<OBJID>& accepted) {
  accepted.clear();
  if (candidates.empty()) return S_FALSE;
  const OBJID edited = GetGridEditedOBJID();
  if (edited == INVALID_OBJID || !m_pContainer) return S_FALSE;
  GUID editedClass{};
  HRESULT hr = m_pContainer->GetObjectClass(&edited, &editedClass);
  if (FAILED(hr)) return hr;
  // The route's device kind: through the route's ancestors, or the device's own class.
  LONG routeKind = 0;
  if (editedClass == CLSID_RouteNode) {
    // The kinds are tried in table order, and the first whose class occurs among the route's
    // ancestors decides.
    for (const DeviceClassKind& d : kDeviceClassKinds) {
      OBJID device = INVALID_OBJID;
      if (m_pContainer->FindSubParent(&edited, d.clsid, nullptr, &device) == S_OK) {
        routeKind = d.kind;
        break;
      }
    }
  } else {
    routeKind = DeviceKindOfClass(editedClass);
  }
  if (routeKind == 0) return S_FALSE;
  // The plant node the device serves.
  OBJID home = edited;
  for (;;) {
    OBJID parent = INVALID_OBJID;
    // The test for a parent equal to the object itself ends the climb at a root that is its own
    // parent; without it the loop would not end.
    if (m_pContainer->GetParent(&home, &parent) != S_OK || parent == INVALID_OBJID || parent == home) return S_FALSE;
    GUID c{};
    hr = m_pContainer->GetObjectClass(&parent, &c);
    if (FAILED(hr)) return hr;
    home = parent;
    if (isHomeNodeClass(c)) break;
  }
  // An empty route has no shop of its own yet, so the first candidate is compared with itself and
  // passes. The area test in the loop below then decides alone.
  const OBJID& reference = current.empty() ? candidates.front() : current.front();
  OBJID referenceShop = INVALID_OBJID, candidateShop = INVALID_OBJID;
  if (m_pContainer->FindSubParent(&reference, &CLSID_SegmentNode, nullptr, &referenceShop) != S_OK ||
      m_pContainer->FindSubParent(&candidates.front(), &CLSID_SegmentNode, nullptr, &candidateShop) != S_OK)
    return S_FALSE;
  bool otherShop = referenceShop != candidateShop;
  bool otherKind = false;
  if (!otherShop) {
    // Two sets catch two sorts of duplicates: points already in the route, and points repeated
    // within the drop. With A in the route, the candidates A, B, B give just B.
    const RouteObjidSet inRoute(current.begin(), current.end());
    RouteObjidSet taken;
    // The kind of a machine is read once per drop.
    std::unordered_map<OBJID, std::optional<LONG>, qx::ObjidHash> machineKinds;
    for (const OBJID& candidate : candidates) {
      // One candidate outside the home node refuses the whole drop, unlike a wrong device kind,
      // which costs only that candidate.
      if (m_pContainer->IsParentOf(&home, &candidate) != S_OK) {
        otherShop = true;
        break;
      }
      // A candidate without a machine, or whose machine has no model, is left out; the others
      // are still judged.
      OBJID machine = INVALID_OBJID;
      if (m_pContainer->FindSubParent(&candidate, &CLSID_MachineNode, nullptr, &machine) != S_OK) continue;
      // The listener's route (the general type) takes the points of a machine of any device type.
      if (routeKind == kDeviceGeneral) {
        if (!inRoute.count(candidate) && taken.insert(candidate).second) accepted.push_back(candidate);
        continue;
      }
      auto known = machineKinds.find(machine);
      if (known == machineKinds.end()) {
        LONG kind = 0;
        hr = DeviceKindOfMachine(machine, &kind);
        if (FAILED(hr)) return hr;
        // A machine without a model is remembered as an empty value, so its further points are
        // left out without another look-up.
        known = machineKinds.emplace(machine, hr == S_OK ? std::optional<LONG>(kind) : std::nullopt).first;
      }
      if (!known->second) continue;
      if (*known->second != routeKind) {
        otherKind = true;
        continue;
      }
      if (inRoute.count(candidate) || !taken.insert(candidate).second) continue;
      accepted.push_back(candidate);
    }
  }
  if (otherKind) RouteMessage(routeText(IDS_ROUTE_OTHER_KIND), MB_ICONINFORMATION);
  if (otherShop) {
    RouteMessage(routeText(IDS_ROUTE_ADD_FAILED) + u"\n" + routeText(IDS_ROUTE_OTHER_SHOP), MB_ICONWARNING);
    return E_FAIL;
  }
  // S_OK does not promise points: when all candidates were left out, accepted is empty, which
  // DragDrop tests separately.
  return S_OK;
}

// ---- dropping plant objects ----

HRESULT CheckDropClass(IObjectContainer* container, const OBJID& object) {
  // S_OK for a class that may be dropped, S_FALSE for any other. A route passes here although
  // CollectDroppedPoints takes nothing from it.
  if (!container) return E_INVALIDARG;
  GUID c{};
  const HRESULT hr = container->GetObjectClass(&object, &c);
  if (FAILED(hr)) return hr;
  for (const GUID* accepted : {&CLSID_PointNode, &CLSID_MultiChanelPointNode, &CLSID_MachineModelNode,
                               &CLSID_MachineNode, &CLSID_ElemModelNode, &CLSID_SegmentNode, &CLSID_RouteNode})
    if (c == *accepted) return S_OK;
  return S_FALSE;
}

// S_OK means the point is a channel of a multi-channel point, S_FALSE that it stands by itself.
// The parent is filled in both cases, but only with S_OK is it the object to put on the route.
HRESULT StandalonePointTest(IObjectContainer* container, const OBJID& point, OBJID* parent) {
  if (!container || !parent) return E_INVALIDARG;
  HRESULT hr = container->GetParent(&point, parent);
  if (FAILED(hr)) return hr;
  GUID c{};
  hr = container->GetObjectClass(parent, &c);
  if (FAILED(hr)) return hr;
  return c == CLSID_MultiChanelPointNode ? S_OK : S_FALSE;
}

// A retention wave qualifies a point for any device; for the PCX-45 a spectrum or an envelope
// spectrum is enough.
bool PointHasRouteMeasurement(IObjectContainer* container, const OBJID& point, bool pcx45) {
  if (hasChildOfClass(container, point, CLSID_RetentionWave)) return true;
  return pcx45 && (hasChildOfClass(container, point, CLSID_RetentionSpectrum) ||
                   hasChildOfClass(container, point, CLSID_RetentionEnvSpectrum));
}

// Turns the dragged objects into candidate points. Two channels of one multi-channel point add
// their parent twice; the repeats are removed later by AddPointsToRoute.
HRESULT CollectDroppedPoints(IObjectContainer* container, IEditObjectDragDrop* dragDrop, std::vector<OBJID>& candidates,
                             const GUID& boundClass) {
  if (!container || !dragDrop) return E_INVALIDARG;
  qx::ComPtr<IDragOBJID> objects;
  const HRESULT hr = dragDrop->QueryData(IID_IDragOBJID, objects.put_void());
  if (FAILED(hr)) return hr;
  if (!objects) return E_FAIL;
  const bool pcx45 = boundClass == CLSID_CollectorPCX45;
  // A point by itself and a point found below a dropped object are judged alike.
  auto addPoint = [&](const OBJID& point) {
    OBJID parent = INVALID_OBJID;
    // When the parent test fails with an error, the point is judged by its own measurements, as a
    // point standing alone.
    if (StandalonePointTest(container, point, &parent) == S_OK)
      candidates.push_back(parent);
    else if (PointHasRouteMeasurement(container, point, pcx45))
      candidates.push_back(point);
  };
  const LONG n = objects->GetCount();
  for (LONG i = 0; i < n; ++i) {
    const OBJID* id = objects->GetObjid(i);
    if (!id) continue;
    const OBJID object = *id;
    GUID c{};
    if (FAILED(container->GetObjectClass(&object, &c))) continue;
    if (c == CLSID_PointNode) {
      addPoint(object);
    } else if (c == CLSID_MultiChanelPointNode) {
      // A multi-channel point dropped as such is taken without looking for measurements.
      candidates.push_back(object);
    } else if (c == CLSID_RouteNode) {
      // a route adds nothing
    } else {
      qx::ObjInfoHolder points;
      if (FAILED(container->FindSubChildren(&object, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, points.get())))
        continue;
      for (DWORD k = 0; k < points->nCount; ++k) addPoint(points->aObjectId[k]);
    }
  }
  return S_OK;
}

// May return an empty pointer when the slot does not offer the interface, so both callers test it.
qx::ComPtr<IEditObjectDragDrop> TCollectorRouteEditor::DragDropService() {
  qx::ComPtr<IEditObjectDragDrop> service;
  if (m_pDragDrop) {
    service = m_pDragDrop;
    return service;
  }
  // Without a frame the library's own slot, which every slot object of the library shares.
  auto slot = qx::ComPtr<TEditObjectDragDrop>::attach(new TEditObjectDragDrop(nullptr));
  slot->NondelegatingQueryInterface(IID_IEditObjectDragDrop, service.put_void());
  return service;
}

bool TCollectorRouteEditor::DragOver(const QPoint& dockPoint) {
  if (!m_pRouteForm || !m_pContainer) return false;
  qx::ComPtr<IEditObjectDragDrop> service = DragDropService();
  qx::ComPtr<IDragOBJID> objects;
  if (!service || FAILED(service->QueryData(IID_IDragOBJID, objects.put_void())) || !objects) return false;
  // Only the first dragged object is checked while hovering; the full list is judged at the drop.
  if (objects->GetCount() < 1 || !objects->GetObjid(0) || CheckDropClass(m_pContainer, *objects->GetObjid(0)) != S_OK)
    return false;
  // The grid's bounds count as inside.
  QWidget* target = m_pRouteForm->ctrOleContainer;
  QWidget* dock = m_pRouteForm->pnlEditorDock;
  QWidget* parent = target->parentWidget();
  // geometry() is relative to the container's parent, while the point is relative to the dock, so
  // the point is converted through global coordinates first.
  const QPoint at = parent ? parent->mapFromGlobal(dock->mapToGlobal(dockPoint)) : dockPoint;
  const QRect g = target->geometry();
  // The far edges are included: with left 5 and width 100, x from 5 to 105 is accepted, one more
  // than QRect::contains would allow.
  return at.x() >= g.left() && at.x() <= g.left() + g.width() && at.y() >= g.top() && at.y() <= g.top() + g.height();
}

void TCollectorRouteEditor::DragDrop(const QPoint&) {
  if (!m_pRouteForm || !m_pContainer) return;
  TWaitCursor cursor;
  GUID bound{};
  if (FAILED(m_pContainer->GetObjectClass(&m_objid, &bound))) return;
  std::vector<OBJID> candidates;
  qx::ComPtr<IEditObjectDragDrop> service = DragDropService();
  if (!service || FAILED(CollectDroppedPoints(m_pContainer, service.get(), candidates, bound))) return;
  if (candidates.empty()) {
    RouteMessage(routeText(IDS_ROUTE_NO_POINTS), MB_ICONINFORMATION);
    return;
  }
  std::vector<OBJID> current;
  CollectGridPointObjids(current);
  std::vector<OBJID> accepted;
  const HRESULT hr = AddPointsToRoute(current, candidates, accepted);
  if (FAILED(hr) || accepted.empty()) return;
  if (!m_routes.empty()) {
    AppendAcceptedPoints(accepted);
    return;
  }
  if (!CreateFirstRoute()) return;
  // The new route reloads the page, which rebuilds the form whose dock raised this drop: the
  // reload and the points wait until the drop handler has returned.
  Defer([this, accepted] {
    // Time has passed since the drop, so form and container are tested again. The accepted points
    // are captured by value because the drop's own vector no longer exists.
    if (!m_pRouteForm || !m_pContainer) return;
    RouteSelected();
    // The points are added only if the reload left a route selected.
    if (m_currentRoute != INVALID_OBJID) AppendAcceptedPoints(accepted);
  });
}

// Any failure to create the route is reported as a bad name, and the drop then ends without adding
// points.
bool TCollectorRouteEditor::CreateFirstRoute() {
  const std::u16string name = routeText(IDS_ROUTE) + u" 1";
  OBJID created = INVALID_OBJID;
  if (FAILED(m_pContainer->CreateObject(&m_objid, name.c_str(), &CLSID_RouteNode, INVALID_GUID, &created))) {
    RouteMessage(FillName(routeText(IDS_ROUTE_BAD_NAME), name), MB_ICONWARNING);
    return false;
  }
  // AppendRoute selects the new entry with the combo's signals blocked, so the current route is
  // set by hand here. The reload follows from the deferred RouteSelected.
  m_nCurrentRoute = AppendRoute(created, QString::fromStdU16String(name));
  m_currentRoute = created;
  m_bLoaded = true;
  m_pRouteForm->RoutesComboBox->setEnabled(true);
  return true;
}

// Adds the points to the grid and fills the rotation choices of just the elements that received
// them, found by comparing the element count before and after.
void TCollectorRouteEditor::AppendAcceptedPoints(const std::vector<OBJID>& accepted) {
  if (!GridForm() || !GridForm()->HasControlObject()) return;
  qx::ComPtr<IRigEditorGrid> grid = GridForm()->get_grid();
  qx::ComPtr<IElementArray> elements;
  if (!grid || FAILED(grid->GetElementsArray(elements.put())) || !elements) return;
  LONG before = 0;
  elements->GetSize(&before);
  // An empty last element takes the first points: it counts as added.
  LONG first = before;
  // With 3 elements of which the last is empty, first becomes 2, and a count of 4 afterwards fills
  // elements 2 and 3. If the last one holds points, first stays 3 and only element 3 is filled.
  if (before > 0) {
    qx::ComPtr<IElement> last;
    qx::ComPtr<IPointArray> points;
    LONG np = 0;
    if (SUCCEEDED(elements->GetAt(before - 1, last.put())) && last && SUCCEEDED(last->GetPoints(points.put())) &&
        points && SUCCEEDED(points->GetSize(&np)) && np == 0)
      first = before - 1;
  }
  AddPointsToGrid(accepted);
  LONG after = 0;
  elements->GetSize(&after);
  for (LONG e = first; e < after; ++e) {
    qx::ComPtr<IElement> element;
    if (SUCCEEDED(elements->GetAt(e, element.put())) && element) FillRotationChoices(element.get());
  }
  grid->Refill();
}

// ---- the dock's drag events ----

namespace {
// Forwards the dock's drag events to the page and consumes them by returning true; other events
// take the normal path. The page is not owned and must outlive the dock.
class RouteDockDropFilter final : public QObject {
 public:
  RouteDockDropFilter(QObject* parent, TCollectorRouteEditor* page) : QObject(parent), m_page(page) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        // One cast serves both events because QDragEnterEvent derives from QDragMoveEvent.
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (m_page->DragOver(e->position().toPoint()))
          e->acceptProposedAction();
        else
          e->ignore();
        return true;
      }
      case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        // The drop is accepted before the points are judged, so the drag source sees it accepted
        // even when no point is taken.
        e->acceptProposedAction();
        m_page->DragDrop(e->position().toPoint());
        return true;
      }
      default:
        return QObject::eventFilter(watched, event);
    }
  }

 private:
  TCollectorRouteEditor* m_page;
};
}  // namespace

// The filter is a child of the dock and is deleted with it. Each call installs another one, so
// call this once per form; a second filter would handle nothing but still stay attached.
void InstallRouteDockDrop(TCollectorRouteEditorForm* form, TCollectorRouteEditor* page) {
  form->pnlEditorDock->setAcceptDrops(true);
  form->pnlEditorDock->installEventFilter(new RouteDockDropFilter(form->pnlEditorDock, page));
}

}  // namespace pageviewers
