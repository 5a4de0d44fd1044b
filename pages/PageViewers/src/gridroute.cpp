// Route points in the points grid: a list of container points appended to the grid as runs of
// consecutive points per machine element ("machine \ element"), and the grid read back into a
// list of OBJIDs in grid order.
#include "pointsgrid.h"
#include "pointsgridform.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"

namespace pageviewers {

// Returns S_OK only when both ancestors were found. Any other result of the machine lookup, a
// success code such as S_FALSE included, is passed on at once, without the element lookup being
// tried.
HRESULT TPointsGrid::FindMachineAndElement(const OBJID& object, OBJID* machine, OBJID* element) {
  if (!m_pContainer) return E_POINTER;
  HRESULT hr = m_pContainer->FindSubParent(&object, &CLSID_MachineNode, nullptr, machine);
  if (hr != S_OK) return hr;
  return m_pContainer->FindSubParent(&object, &CLSID_ElemModelNode, nullptr, element);
}

std::u16string TPointsGrid::MachineElementName(const OBJID& machine, const OBJID& element) {
  QString m;
  QString e;
  if (!m_pContainer || !ReadObjectName(m_pContainer, machine, &m) || !ReadObjectName(m_pContainer, element, &e))
    return {};
  return (m + QStringLiteral(" \\ ") + e).toStdU16String();
}

// `cm` and `ce` hold the machine and element of the run being filled, and a point opens a new run
// when its own pair differs from them. Only neighbours are compared, so points of A, A, B, A give
// three runs: A, B, A.
HRESULT TPointsGrid::AddPointsToGrid(const std::vector<OBJID>& points) {
  qx::ComPtr<IRigEditorGrid> grid = m_pGridForm ? m_pGridForm->get_grid() : qx::ComPtr<IRigEditorGrid>();
  qx::ComPtr<IElementArray> elements;
  if (!grid || FAILED(grid->GetElementsArray(elements.put())) || !elements) return E_POINTER;
  OBJID cm = INVALID_OBJID;
  OBJID ce = INVALID_OBJID;
  qx::ComPtr<IElement> element;
  auto nameElement = [&]() {
    const std::u16string name = MachineElementName(cm, ce);
    HRCHECK(element->put_Name(qx::Bstr(name.data(), static_cast<UINT>(name.size())).get()));
  };
  auto pointsOf = [](IElement* e, LONG* count) {
    qx::ComPtr<IPointArray> pts;
    if (FAILED(e->GetPoints(pts.put())) || !pts) return qx::ComPtr<IPointArray>();
    if (count && FAILED(pts->GetSize(count))) *count = 0;
    return pts;
  };
  LONG n = 0;
  // A grid that already has rows is continued: the pair of its last point seeds `cm` and `ce`, so
  // a first new point of the same machine element joins that run. A last element without points
  // leaves both invalid and is taken over by the first run below.
  if (SUCCEEDED(elements->GetSize(&n)) && n > 0) {
    if (FAILED(elements->GetAt(n - 1, element.put())) || !element) return E_POINTER;
    LONG np = 0;
    qx::ComPtr<IPointArray> pts = pointsOf(element.get(), &np);
    if (!pts) return E_POINTER;
    if (np > 0) {
      qx::ComPtr<IPoint> last;
      if (FAILED(pts->GetAt(np - 1, last.put())) || !last) return E_POINTER;
      OBJID ids[3];
      const ULONG count = PointObjidCount(last.get(), ids);
      if (count == 0) return E_INVALIDARG;
      // With three OBJIDs the first two are the channels and the third is the multi-channel point
      // above them, so the search starts from the point itself.
      const HRESULT hr = FindMachineAndElement(count == 3 ? ids[2] : ids[0], &cm, &ce);
      if (FAILED(hr)) return hr;
      nameElement();
    }
  }
  for (const OBJID& o : points) {
    if (o == INVALID_OBJID) continue;
    qx::ComPtr<IUnknown> opened;
    // The opened pointer is not used further; a successful open is the test that the object can
    // still be reached. Objects that fail it are passed over and the rest of the list goes on.
    if (FAILED(m_pContainer->OpenObject(&o, nullptr, IID_IUnknown, opened.put_void(), 0))) continue;
    OBJID m = INVALID_OBJID;
    OBJID el = INVALID_OBJID;
    if (FindMachineAndElement(o, &m, &el) != S_OK) continue;
    if (m != cm || el != ce) {
      LONG np = 0;
      // An element that got no points, for example because its object was of neither point class,
      // is renamed and filled, so no empty run stays between two others.
      const bool reuse = element && pointsOf(element.get(), &np) && np == 0;
      if (!reuse) {
        element.reset();
        if (FAILED(HRCHECK(elements->Add(element.put()))) || !element) return E_POINTER;
      }
      cm = m;
      ce = el;
      nameElement();
    }
    const GUID clsid = ObjectClass(o);
    if (clsid == CLSID_PointNode)
      LoadPoint(element.get(), o);
    else if (clsid == CLSID_MultiChanelPointNode)
      LoadMultiChannelPoint(element.get(), o);
  }
  if (!points.empty()) m_pCallback->SetChanged(TRUE);
  return S_OK;
}

// Returns 0 on success and 1 on failure. A failure part way leaves the OBJIDs collected so far in
// `points`.
int TPointsGrid::CollectGridPointObjids(std::vector<OBJID>& points) {
  points.clear();
  qx::ComPtr<IRigEditorGrid> grid = m_pGridForm ? m_pGridForm->get_grid() : qx::ComPtr<IRigEditorGrid>();
  qx::ComPtr<IElementArray> elements;
  if (!grid || FAILED(grid->GetElementsArray(elements.put())) || !elements) return 1;
  LONG n = 0;
  if (FAILED(elements->GetSize(&n))) return 1;
  for (LONG i = 0; i < n; ++i) {
    qx::ComPtr<IElement> element;
    qx::ComPtr<IPointArray> pts;
    if (FAILED(elements->GetAt(i, element.put())) || !element || FAILED(element->GetPoints(pts.put())) || !pts) return 1;
    LONG np = 0;
    if (FAILED(pts->GetSize(&np))) return 1;
    for (LONG j = 0; j < np; ++j) {
      qx::ComPtr<IPoint> point;
      if (FAILED(pts->GetAt(j, point.put())) || !point) continue;
      OBJID ids[3];
      // Three OBJIDs stand for one multi-channel point, so only the parent is given and its
      // channels are left out. A new point has no OBJID yet and adds nothing.
      switch (PointObjidCount(point.get(), ids)) {
        case 1:
          points.push_back(ids[0]);
          break;
        case 2:
          points.push_back(ids[0]);
          points.push_back(ids[1]);
          break;
        case 3:
          points.push_back(ids[2]);
          break;
        default:
          break;
      }
    }
  }
  return 0;
}

void TPointsGrid::CollectRouteObjects(std::vector<OBJID>& out) {
  // The route node's own point list is its reference collection (the route point collection it
  // aggregates); the route interfaces hold the transducers, rotations and pairs of those points.
  const OBJID shown = GetGridEditedOBJID();
  qx::ComPtr<IObjectRefCollectionInit> refs;
  if (FAILED(HRCHECK(m_pContainer->OpenObject(&shown, nullptr, IID_IObjectRefCollectionInit, refs.put_void(), 0))) ||
      !refs)
    return;
  OBJREF_COLLECTION_DATA_tag data{};
  if (FAILED(HRCHECK(refs->GetData(&data)))) return;
  if (data.aObjectId) out.insert(out.end(), data.aObjectId, data.aObjectId + data.nCount);
  // The array that GetData filled is released only after its OBJIDs were copied into `out`.
  qx::freeObjRefCollectionData(&data);
}

}  // namespace pageviewers
