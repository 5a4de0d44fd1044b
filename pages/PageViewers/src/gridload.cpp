// Loading the plant model into the points grid: the container queries and the user-data records
// of grid points and parameters, the elements and points, rotation numbers, and each channel's
// measurement settings, bands and set points. Every failure goes through the check; a step whose
// input could not be had is skipped, so no unset OBJID, record or text is used.
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "devicecap.h"
#include "pointsgrid.h"
#include "pointsgridform.h"
#include "qx/oleauto.h"
#include "qxclass/classids.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"

namespace pageviewers {

// Walks the container's object tree and copies what it finds into the grid's elements, points,
// signals and parameters. LoadElements and GetOrCreateGridElement start the walk, LoadElement
// turns point nodes into grid points, and LoadPointMeasurement chooses which measurement kind
// fills a channel. The OBJIDs behind points and bands are kept as raw bytes in the grid objects'
// user data, in blocks of 20, 40 or 60 bytes, so the readers tell the layouts apart by length
// alone. In a two-channel point, channel 0 has to load first, because the bands of channel 1
// attach to parameters that channel 0 created.
static_assert(sizeof(OBJID) == 20, "an OBJID is 20 bytes in user data");

namespace {

qx::Bstr gridText(const std::u16string& s) { return qx::Bstr(s.data(), static_cast<UINT>(s.size())); }

// The record of a template interface that answers GetPtr; null (reported) when there is none.
template <class T>
auto gridRecordOf(T* t) -> decltype(t->GetPtr()) {
  auto* rec = t ? t->GetPtr() : nullptr;
  if (!rec) HRCHECK(E_POINTER);
  return rec;
}

// A null input gives a null result without a report, so the result of OpenTemplate can be passed
// straight in: a failed open has had its chance to be reported there. The returned pointer holds
// its own reference and stays valid after the temporary passed in is released.
template <class T>
qx::ComPtr<T> gridQueryTemplate(const qx::ComPtr<IUnknown>& unk, REFIID iid) {
  qx::ComPtr<T> t;
  if (unk) HRCHECK(unk->QueryInterface(iid, t.put_void()));
  return t;
}

}  // namespace

// ---- container queries ----

GUID TPointsGrid::ObjectClass(const OBJID& object) {
  GUID clsid{};
  // On failure the result is an empty GUID, not a partly written one, so callers can compare it
  // with a node class directly and simply get no match.
  if (FAILED(HRCHECK(m_pContainer ? m_pContainer->GetObjectClass(&object, &clsid) : E_POINTER))) return GUID{};
  return clsid;
}

bool TPointsGrid::FindAncestorOfClass(const OBJID& object, const GUID& clsid, OBJID* found) {
  OBJID f = INVALID_OBJID;
  // S_OK means an ancestor was found and S_FALSE means there is none, which is a normal answer and
  // not reported. Any other success code is treated as a broken reply. The output is written only
  // on S_OK, so a caller may pass an uninitialised OBJID as long as it reads it only after true.
  const HRESULT hr = HRCHECK(m_pContainer ? m_pContainer->FindSubParent(&object, &clsid, nullptr, &f) : E_POINTER);
  if (FAILED(hr)) return false;
  if (hr == S_OK) {
    *found = f;
    return true;
  }
  if (hr != S_FALSE) HRCHECK(kHrBadFormat);
  return false;
}

// Appends to the list without clearing it, and returns true only if this call added something, so
// callers may use front() after true when they started with an empty list. A deep search asks the
// container for descendants of the class; a shallow one enumerates the direct children and filters
// them by class here.
bool TPointsGrid::CollectChildrenOfClass(const OBJID& object, const GUID& clsid, std::vector<OBJID>& out, bool deep) {
  if (!m_pContainer) return false;
  qx::ObjInfoHolder info;
  const HRESULT hr = deep ? HRCHECK(m_pContainer->FindSubChildren(&object, &clsid, nullptr, 0, F_OBJINFO_OBJID, info.get()))
                          : HRCHECK(m_pContainer->EnumChildren(&object, F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get()));
  if (FAILED(hr) || hr == S_FALSE) return false;
  if (hr != S_OK) {
    HRCHECK(kHrBadFormat);
    return false;
  }
  const size_t before = out.size();
  for (DWORD i = 0; i < info->nCount; ++i)
    if (deep || info->aClassId[i] == clsid) out.push_back(info->aObjectId[i]);
  return out.size() > before;
}

// Unlike CollectChildrenOfClass, this replaces the contents of both lists. They are filled from
// the same reply and stay parallel: classes[i] is the class of ids[i], which LoadElement relies
// on. On failure both are left empty.
bool TPointsGrid::CollectChildren(const OBJID& object, std::vector<OBJID>& ids, std::vector<GUID>* classes) {
  ids.clear();
  if (classes) classes->clear();
  if (!m_pContainer) return false;
  qx::ObjInfoHolder info;
  const HRESULT hr = HRCHECK(m_pContainer->EnumChildren(&object, F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get()));
  if (FAILED(hr) || hr == S_FALSE) return false;
  if (hr != S_OK) {
    HRCHECK(kHrBadFormat);
    return false;
  }
  ids.assign(info->aObjectId, info->aObjectId + info->nCount);
  if (classes) classes->assign(info->aClassId, info->aClassId + info->nCount);
  return !ids.empty();
}

std::u16string TPointsGrid::GetObjectNameBstr(const OBJID& object) {
  if (!m_pContainer) return {};
  std::u16string buffer(512, u'\0');
  DWORD length = 0;
  if (FAILED(HRCHECK(m_pContainer->GetObjectName(&object, static_cast<DWORD>(buffer.size()), buffer.data(), &length))))
    return {};
  // The reported length is compared with the buffer even though the call succeeded, because a name
  // that does not fit is signalled by the length and not by an error code.
  if (length > buffer.size()) {
    // A longer name: read again into a buffer of the reported length.
    buffer.assign(length, u'\0');
    if (FAILED(HRCHECK(m_pContainer->GetObjectName(&object, static_cast<DWORD>(buffer.size()), buffer.data(), &length))))
      return {};
    // The second read used exactly the length reported by the first, so a still larger value means
    // the name no longer matches that report. An empty name is returned instead of a cut one.
    if (length > buffer.size()) {
      HRCHECK(kHrBufferOverflow);
      return {};
    }
  }
  // The length counts the terminating null, which must not stay in the string: for "N1" the length
  // is 3 and the string is cut to 2 characters. The test for 0 keeps the unsigned subtraction from
  // wrapping to a huge size.
  buffer.resize(length ? length - 1 : 0);
  return buffer;
}

qx::ComPtr<IUnknown> TPointsGrid::OpenTemplate(const OBJID& object, REFIID iid, bool check) {
  // With check off, failures are returned without being reported. LoadPointHeader uses this for
  // the link template, which a point may lack.
  auto verify = [check](HRESULT hr) { return check ? HRCHECK(hr) : hr; };
  if (!m_pContainer) return {};
  qx::ComPtr<IDataStorage> storage;
  if (FAILED(verify(m_pContainer->OpenObject(&object, nullptr, IID_IDataStorage, storage.put_void(), 0))) || !storage)
    return {};
  qx::ComPtr<IUnknown> t;
  if (FAILED(verify(storage->GetDataTemplate(iid, t.put_void())))) return {};
  return t;
}

// ---- user data ----

bool TPointsGrid::GetParameterObjid(IParameter* parameter, ULONG slot, OBJID* objid) {
  if (slot > 1) {
    HRCHECK(E_INVALIDARG);
    return false;
  }
  BYTE data[2 * sizeof(OBJID)] = {};
  ULONG cb = sizeof(data);
  const HRESULT hr = parameter->GetUserData(data, &cb);
  // No stored data is an ordinary state, so it is answered with false and no report.
  if (hr == S_FALSE || (SUCCEEDED(hr) && cb == 0)) return false;
  // A failure that reports a size above the buffer is let through to the length test below, so
  // oversized data is reported as a bad length and other failures keep their own code.
  if (FAILED(hr) && cb <= sizeof(data)) {
    HRCHECK(hr);
    return false;
  }
  if (cb != sizeof(data)) {
    HRCHECK(kHrBadLength);
    return false;
  }
  OBJID id;
  std::memcpy(&id, data + slot * sizeof(OBJID), sizeof(OBJID));
  // An empty OBJID marks a slot that was never filled, such as slot 1 of a band that has no
  // partner in the second channel. It counts as absent, and the output stays untouched.
  if (id == kEmptyObjid) return false;
  *objid = id;
  return true;
}

// Reads the stored pair, replaces one slot and writes both back, so the other channel's OBJID
// survives. Storing A in slot 0 of a new parameter gives {A, empty}; storing B in slot 1 later
// gives {A, B}. If the existing data cannot be read or is not exactly 40 bytes, nothing is
// written, since the other slot would be lost.
void TPointsGrid::SetParameterObjid(IParameter* parameter, const OBJID& objid, ULONG slot) {
  if (slot > 1) {
    HRCHECK(E_INVALIDARG);
    return;
  }
  OBJID pairIds[2] = {kEmptyObjid, kEmptyObjid};
  ULONG cb = sizeof(pairIds);
  const HRESULT hr = parameter->GetUserData(reinterpret_cast<BYTE*>(pairIds), &cb);
  if (hr == S_FALSE || (SUCCEEDED(hr) && cb == 0)) {
    // The buffer is reset because the call may have touched it even when it reported no data.
    pairIds[0] = pairIds[1] = kEmptyObjid;
  } else if (FAILED(hr) && cb <= sizeof(pairIds)) {
    HRCHECK(hr);
    return;
  } else if (cb != sizeof(pairIds)) {
    HRCHECK(kHrBadLength);
    return;
  }
  pairIds[slot] = objid;
  HRCHECK(parameter->SetUserData(reinterpret_cast<const BYTE*>(pairIds), sizeof(pairIds)));
}

// The caller's array must have room for three OBJIDs whatever the point type. The count follows
// from the byte length: 20 bytes give 1, as LoadPoint stores, and 60 give 3, as
// LoadMultiChannelPoint stores. A length that is not 20, 40 or 60 is reported and gives 0, in
// which case the array must not be used.
ULONG TPointsGrid::PointObjidCount(IPoint* point, OBJID ids[3]) {
  ULONG cb = 3 * sizeof(OBJID);
  const HRESULT hr = point->GetUserData(reinterpret_cast<BYTE*>(ids), &cb);
  if (hr == S_FALSE || (SUCCEEDED(hr) && cb == 0)) return 0;
  if (FAILED(hr) && cb <= 3 * sizeof(OBJID)) {
    HRCHECK(hr);
    return 0;
  }
  if (cb != sizeof(OBJID) && cb != 2 * sizeof(OBJID) && cb != 3 * sizeof(OBJID)) {
    HRCHECK(kHrBadLength);
    return 0;
  }
  return cb / sizeof(OBJID);
}

// ---- structure ----

qx::ComPtr<IElement> TPointsGrid::LoadElement(IElementArray* elements, const OBJID& elemModel, bool withPoints) {
  qx::ComPtr<IStructTemplate> t = gridQueryTemplate<IStructTemplate>(OpenTemplate(elemModel, IID_IModelTemplate),
                                                                 IID_IStructTemplate);
  const std::u16string name = GetObjectNameBstr(elemModel);
  qx::ComPtr<IElement> element;
  if (FAILED(HRCHECK(elements->Add(element.put()))) || !element) return {};
  HRCHECK(element->put_Name(gridText(name).get()));
  if (t) HRCHECK(element->put_Description(gridText(t->GetComment()).get()));
  if (!withPoints) return element;
  std::vector<OBJID> children;
  std::vector<GUID> classes;
  CollectChildren(elemModel, children, &classes);
  for (size_t i = 0; i < children.size(); ++i) {
    if (classes[i] == CLSID_PointNode)
      LoadPoint(element.get(), children[i]);
    else if (classes[i] == CLSID_MultiChanelPointNode)
      LoadMultiChannelPoint(element.get(), children[i]);
  }
  return element;
}

void TPointsGrid::LoadElements(IElementArray* elements, const OBJID& parent) {
  std::vector<OBJID> models;
  CollectChildrenOfClass(parent, CLSID_ElemModelNode, models, false);
  for (const OBJID& m : models) {
    // The class is asked for again object by object. A failed query gives an empty GUID and ends
    // here too, so such an object is reported and skipped while the rest still load.
    if (ObjectClass(m) != CLSID_ElemModelNode) {
      HRCHECK(kHrBadEnvironment);
      continue;
    }
    LoadElement(elements, m, true);
  }
}

// Chooses the element that the grid's rows belong to. If the edited object is an element model, it
// is loaded with its points; if it lies below one, that ancestor is loaded without points. In both
// cases there is one known element, so the element column is hidden. Otherwise a blank element is
// added and the column is left as it was.
qx::ComPtr<IElement> TPointsGrid::GetOrCreateGridElement(IElementArray* elements) {
  const OBJID shown = GetGridEditedOBJID();
  OBJID ancestor;
  if (ObjectClass(shown) == CLSID_ElemModelNode) {
    qx::ComPtr<IElement> e = LoadElement(elements, shown, true);
    if (m_pGridForm) m_pGridForm->SetShowElementColumn(false);
    return e;
  }
  if (FindAncestorOfClass(shown, CLSID_ElemModelNode, &ancestor)) {
    qx::ComPtr<IElement> e = LoadElement(elements, ancestor, false);
    if (m_pGridForm) m_pGridForm->SetShowElementColumn(false);
    return e;
  }
  qx::ComPtr<IElement> e;
  if (FAILED(HRCHECK(elements->Add(e.put())))) return {};
  return e;
}

namespace {
// The count of points of an element, the new point's position after an Add.
ULONG gridPointCount(IElement* element) {
  qx::ComPtr<IPointArray> points;
  LONG n = 0;
  if (FAILED(HRCHECK(element->GetPoints(points.put()))) || !points || FAILED(HRCHECK(points->GetSize(&n)))) return 0;
  return static_cast<ULONG>(n);
}

qx::ComPtr<IPoint> gridAddPoint(IElement* element) {
  qx::ComPtr<IPointArray> points;
  if (FAILED(HRCHECK(element->GetPoints(points.put()))) || !points) return {};
  qx::ComPtr<IPoint> point;
  if (FAILED(HRCHECK(points->Add(point.put()))) || !point) return {};
  return point;
}

// A number of 0xFFFFFFFF stands for "not numbered" and is replaced by the point's position. The
// point is already in the array at this time, so the count includes it: the third point gets 3. A
// stored 0 is kept as it is.
void gridNumberByPosition(IPoint* point, IElement* element) {
  ULONG number = 0;
  if (SUCCEEDED(HRCHECK(point->get_PointNumber(&number))) && number == 0xFFFFFFFFu)
    HRCHECK(point->put_PointNumber(gridPointCount(element)));
}
}  // namespace

qx::ComPtr<IPoint> TPointsGrid::LoadPoint(IElement* element, const OBJID& object) {
  qx::ComPtr<IPoint> point = gridAddPoint(element);
  if (!point) return {};
  HRCHECK(point->put_Channels(1));
  HRCHECK(point->put_Name(gridText(GetObjectNameBstr(object)).get()));
  LoadPointHeader(point.get(), 0, object);
  LoadPointMeasurement(point.get(), object, 0);
  gridNumberByPosition(point.get(), element);
  HRCHECK(point->SetUserData(reinterpret_cast<const BYTE*>(&object), sizeof(OBJID)));
  // Clearing the changed flag comes last, after the final write to the point, so that a freshly
  // loaded point does not count as edited by the user.
  HRCHECK(point->SetChanged(0));
  return point;
}

// Exactly two point nodes are needed below the object. With any other number the point still
// appears with its name, but no channel is loaded and both channel OBJIDs are stored as empty. The
// user data keeps a fixed order: channel 0, channel 1, then the multi-channel object itself.
qx::ComPtr<IPoint> TPointsGrid::LoadMultiChannelPoint(IElement* element, const OBJID& object) {
  std::vector<OBJID> ids;
  CollectChildrenOfClass(object, CLSID_PointNode, ids, false);
  const bool both = ids.size() == 2;
  if (!both) ids.assign(2, kEmptyObjid);
  qx::ComPtr<IPoint> point = gridAddPoint(element);
  if (!point) return {};
  HRCHECK(point->put_Channels(2));
  HRCHECK(point->put_Name(gridText(GetObjectNameBstr(object)).get()));
  if (both) {
    LoadPointHeader(point.get(), 0, ids[0]);
    LoadPointMeasurement(point.get(), ids[0], 0);
    LoadPointHeader(point.get(), 1, ids[1]);
    LoadPointMeasurement(point.get(), ids[1], 1);
  }
  gridNumberByPosition(point.get(), element);
  // The object's own OBJID becomes the third entry. The list has exactly two entries before this
  // in both cases, which the fixed 60-byte write below depends on.
  ids.push_back(object);
  HRCHECK(point->SetUserData(reinterpret_cast<const BYTE*>(ids.data()), 3 * sizeof(OBJID)));
  HRCHECK(point->SetChanged(0));
  return point;
}

void TPointsGrid::LoadPointHeader(IPoint* point, ULONG channel, const OBJID& object) {
  qx::ComPtr<IUnknown> unk = OpenTemplate(object, IID_IPointTemplate);
  qx::ComPtr<IPointTemplate> t = gridQueryTemplate<IPointTemplate>(unk, IID_IPointTemplate);
  if (!t) return;
  const POINTREC_tag* rec = gridRecordOf(t.get());
  // Number, label and description exist once per point and are taken from channel 0; only the
  // direction is set per channel. A point without a readable link template gets number 0.
  if (channel == 0) {
    ULONG number = 0;
    qx::ComPtr<IUnknown> linkUnk = OpenTemplate(object, IID_IPtLinkTemplate, false);
    qx::ComPtr<IPtLinkTemplate> link;
    if (linkUnk && SUCCEEDED(linkUnk->QueryInterface(IID_IPtLinkTemplate, link.put_void())) && link && link->GetPtr())
      number = static_cast<ULONG>(link->GetPtr()->point_number);
    HRCHECK(point->put_PointNumber(number));
    HRCHECK(point->put_Label(gridText(t->GetTextCode()).get()));
    HRCHECK(point->put_Description(gridText(t->GetComment()).get()));
  }
  if (rec) HRCHECK(point->SetDirection(channel, static_cast<ULONG>(rec->direction_type_id)));
}

// Looks at the start object itself, then at its ancestors, then below it, where the first match is
// taken even if there are several. The output is set only when true is returned; finding nothing
// is reported as an error.
bool TPointsGrid::FindElementModel(const OBJID& start, OBJID* model) {
  if (ObjectClass(start) == CLSID_ElemModelNode) {
    *model = start;
    return true;
  }
  if (FindAncestorOfClass(start, CLSID_ElemModelNode, model)) return true;
  std::vector<OBJID> below;
  if (CollectChildrenOfClass(start, CLSID_ElemModelNode, below, true)) {
    *model = below.front();
    return true;
  }
  HRCHECK(kHrFileNotFound);
  return false;
}

void TPointsGrid::LoadRotationNumbers() {
  if (IsReadOnly() || !m_pGridForm) return;
  OBJID model;
  if (!FindElementModel(GetGridEditedOBJID(), &model)) return;
  qx::ComPtr<IRigEditorGrid> grid = m_pGridForm->get_grid();
  qx::ComPtr<IDWordArray> numbers;
  if (!grid || FAILED(HRCHECK(grid->GetCentFreqArr(numbers.put()))) || !numbers) return;
  std::vector<OBJID> vars;
  CollectChildrenOfClass(model, CLSID_ModelVariableNode, vars, false);
  for (const OBJID& v : vars) {
    qx::ComPtr<IStructTemplate> t =
        gridQueryTemplate<IStructTemplate>(OpenTemplate(v, IID_IModelVariableTemplate), IID_IStructTemplate);
    ULONG k = 0;
    if (t && ParseRotationName(t->GetName(), &k)) HRCHECK(numbers->Add(k));
  }
}

// Finds the highest rotation number in use and creates the variables from the next number up to
// count. Gaps below the highest are not filled: with N1 and N4 present, a count of 6 creates N5
// and N6, and a count of 3 creates nothing.
void TPointsGrid::EnsureModelVariables(ULONG count) {
  if (IsReadOnly() || !m_pContainer) return;
  OBJID model;
  if (!FindElementModel(m_objid, &model)) return;
  qx::ObjInfoHolder info;
  const HRESULT hr =
      HRCHECK(m_pContainer->EnumChildren(&model, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME, info.get()));
  if (FAILED(hr)) return;
  ULONG largest = 0;
  // S_FALSE is not handled as a failure: a model without children leaves the highest number at 0,
  // so creation starts at N1.
  if (hr == S_OK) {
    const std::vector<std::u16string> names = info.names();
    for (DWORD i = 0; i < info->nCount && i < names.size(); ++i) {
      ULONG k = 0;
      if (info->aClassId[i] == CLSID_ModelVariableNode && ParseRotationName(names[i], &k) && k > largest) largest = k;
    }
  }
  for (ULONG i = largest + 1; i <= count; ++i) {
    const std::u16string name = u"N" + std::u16string(QString::number(i).toStdU16String());
    OBJID created;
    // Creation stops at the first failure, so the numbers made so far stay consecutive and a later
    // call can go on from the highest one.
    if (FAILED(HRCHECK(m_pContainer->CreateObject(&model, name.c_str(), &CLSID_ModelVariableNode, INVALID_GUID,
                                                  &created))))
      return;
  }
}

// ---- measurement settings ----

void TPointsGrid::LoadPointMeasurement(IPoint* point, const OBJID& object, ULONG channel) {
  // The order is a priority: the first kind that has an object below the point decides, and later
  // kinds are not looked at. The switch below works on positions in this table, where 3 is the
  // envelope spectrum, so reordering the table means changing the switch as well.
  static const GUID* const kOrder[] = {&CLSID_RetentionWave, &CLSID_RetentionParam, &CLSID_RetentionSpectrum,
                                       &CLSID_RetentionEnvSpectrum};
  for (size_t kind = 0; kind < std::size(kOrder); ++kind) {
    std::vector<OBJID> found;
    if (!CollectChildrenOfClass(object, *kOrder[kind], found, true)) continue;
    if (found.size() > 1) return;  // ambiguous: nothing is shown for this channel
    const OBJID& m = found.front();
    switch (kind) {
      case 0:
        // Waveform and spectrum settings are written from channel 0 alone, because the point has a
        // single signal that both channels share.
        if (channel == 0) LoadWaveSignal(point, m);
        LoadBandParameters(point, m, channel);
        break;
      case 1:
        // The signal must be filled before the level parameter is added, since AddLevelParameter
        // reads its unit back from the signal.
        LoadParamSignal(point, m);
        AddLevelParameter(point, m);
        break;
      default:
        if (channel == 0) LoadSpectrumSignal(point, m, kind == 3);
        LoadBandParameters(point, m, channel);
        break;
    }
    return;
  }
  HRCHECK(E_NOTIMPL);
}

void TPointsGrid::LoadWaveSignal(IPoint* point, const OBJID& wave) {
  qx::ComPtr<ISignal> signal;
  if (FAILED(HRCHECK(point->Signal(signal.put()))) || !signal) return;
  qx::ComPtr<IWaveTemplate> t = gridQueryTemplate<IWaveTemplate>(OpenTemplate(wave, IID_IWaveTemplate), IID_IWaveTemplate);
  const WAVEREC_tag* rec = t ? gridRecordOf(t.get()) : nullptr;
  if (!rec) return;
  HRCHECK(signal->put_SignalType(EN_SIGNAL_WAVE));
  HRCHECK(signal->put_UnitType(static_cast<ULONG>(rec->unit_type_id)));
  HRCHECK(signal->put_Samples(static_cast<ULONG>(rec->samples)));
  HRCHECK(signal->put_HighFrequency(rec->high_frequency));
  HRCHECK(signal->put_AverageType(static_cast<ULONG>(rec->average_type_id)));
  HRCHECK(signal->put_AverageCount(static_cast<ULONG>(rec->average_number)));
  HRCHECK(signal->put_AverageSync(static_cast<ULONG>(rec->average_sync_type_id)));
  // The spectrum cells come from the waveform's calculated bands set, when it has one.
  qx::ObjInfoHolder sets;
  // This result is not reported, because a waveform without a calculated bands set is normal. The
  // signal then keeps the waveform settings written above, and its spectrum properties are not
  // touched.
  if (FAILED(m_pContainer->FindSubChildren(&wave, &CLSID_CalcBandsSet, nullptr, 0, F_OBJINFO_OBJID, sets.get())) ||
      sets->nCount == 0)
    return;
  qx::ComPtr<ISpectrumTemplate> st =
      gridQueryTemplate<ISpectrumTemplate>(OpenTemplate(sets->aObjectId[0], IID_ISpectrumTemplate), IID_ISpectrumTemplate);
  const SPECTRUMREC_tag* srec = st ? gridRecordOf(st.get()) : nullptr;
  if (!srec) return;
  HRCHECK(signal->put_LowFrequency(srec->low_frequency));
  HRCHECK(signal->put_SpectrumWindow(static_cast<ULONG>(srec->window_type_id)));
  HRCHECK(signal->put_SpectrumAveraging(static_cast<ULONG>(srec->average_type_id)));
  HRCHECK(signal->put_SpectrumSync(static_cast<ULONG>(srec->average_sync_type_id)));
  HRCHECK(signal->put_Lines(static_cast<ULONG>(srec->lines)));
  HRCHECK(signal->put_OverlapPercent(static_cast<ULONG>(srec->overlap_value)));
}

void TPointsGrid::LoadSpectrumSignal(IPoint* point, const OBJID& spectrum, bool envelope) {
  qx::ComPtr<ISignal> signal;
  if (FAILED(HRCHECK(point->Signal(signal.put()))) || !signal) return;
  qx::ComPtr<ISpectrumTemplate> t =
      gridQueryTemplate<ISpectrumTemplate>(OpenTemplate(spectrum, IID_ISpectrumTemplate), IID_ISpectrumTemplate);
  const SPECTRUMREC_tag* rec = t ? gridRecordOf(t.get()) : nullptr;
  if (!rec) return;
  HRCHECK(signal->put_SignalType(envelope ? EN_SIGNAL_ESPECTRUM : EN_SIGNAL_SPECTRUM));
  HRCHECK(signal->put_Samples(static_cast<ULONG>(rec->lines)));
  HRCHECK(signal->put_LowFrequency(rec->low_frequency));
  HRCHECK(signal->put_UnitType(static_cast<ULONG>(rec->unit_type_id)));
  HRCHECK(signal->put_HighFrequency(rec->high_frequency));
  HRCHECK(signal->put_AverageType(static_cast<ULONG>(rec->average_type_id)));
  HRCHECK(signal->put_AverageCount(static_cast<ULONG>(rec->average_number)));
  HRCHECK(signal->put_AverageSync(static_cast<ULONG>(rec->average_sync_type_id)));
  // The filter depends on the measuring device, so it is left to the capability object of the
  // current device type. If there is none for that type, the signal stays without this step.
  if (envelope && rec->is_envelope != 0) {
    if (mes_device::IDeviceCap* cap = mes_device::GetDeviceCap(static_cast<ULONG>(m_DeviceType))) cap->ApplyEnvelopeFilter(rec, signal.get());
  }
}

void TPointsGrid::LoadParamSignal(IPoint* point, const OBJID& parameter) {
  qx::ComPtr<ISignal> signal;
  if (FAILED(HRCHECK(point->Signal(signal.put()))) || !signal) return;
  qx::ComPtr<IParamTemplate> t =
      gridQueryTemplate<IParamTemplate>(OpenTemplate(parameter, IID_IParamTemplate), IID_IParamTemplate);
  const PARAMREC_tag* rec = t ? gridRecordOf(t.get()) : nullptr;
  if (!rec) return;
  HRCHECK(signal->put_SignalType(EN_SIGNAL_PARAMETER));
  HRCHECK(signal->put_UnitType(static_cast<ULONG>(rec->unit_type_id)));
}

void TPointsGrid::AddLevelParameter(IPoint* point, const OBJID& parameter) {
  qx::ComPtr<IParameterArray> control;
  if (FAILED(HRCHECK(point->Control(control.put()))) || !control) return;
  qx::ComPtr<IParameter> p;
  if (FAILED(HRCHECK(control->Add(p.put()))) || !p) return;
  HRCHECK(p->put_BandParam(EN_BP_PARAM));
  qx::ComPtr<ISignal> signal;
  ULONG unit = 0;
  if (SUCCEEDED(HRCHECK(point->Signal(signal.put()))) && signal && SUCCEEDED(HRCHECK(signal->get_UnitType(&unit))))
    HRCHECK(p->put_UnitType(unit));
  qx::Bstr name;
  if (SUCCEEDED(HRCHECK(point->get_Name(name.put())))) HRCHECK(p->put_Name(name.get()));
  ApplySetpointRegions(p.get(), parameter);
  HRCHECK(p->SetChanged(0));
}

void TPointsGrid::LoadBandParameters(IPoint* point, const OBJID& measurement, ULONG channel) {
  qx::ObjInfoHolder bands;
  const HRESULT hr = HRCHECK(m_pContainer->FindSubChildren(&measurement, &CLSID_CalcBand, nullptr, 0,
                                                           F_OBJINFO_OBJID | F_OBJINFO_NAME, bands.get()));
  if (FAILED(hr) || hr == S_FALSE) return;
  if (hr != S_OK) {
    HRCHECK(kHrBadFormat);
    return;
  }
  if (bands->nCount == 0) return;
  qx::ComPtr<IParameterArray> control;
  if (FAILED(HRCHECK(point->Control(control.put()))) || !control) return;
  const std::vector<std::u16string> names = bands.names();
  // Channel 0 creates one parameter per accepted band. Channel 1 never adds parameters: a band
  // whose name matches nothing from channel 0 is skipped.
  if (channel == 0) {
    for (DWORD i = 0; i < bands->nCount; ++i) {
      if (!IsObjectAccepted(bands->aObjectId[i])) continue;
      qx::ComPtr<IParameter> p;
      if (FAILED(HRCHECK(control->Add(p.put()))) || !p) continue;
      LoadBandParameter(p.get(), bands->aObjectId[i], 0);
    }
    return;
  }
  // The second channel's bands fill the first channel's parameters of the same name (the last
  // of equal names).
  std::unordered_map<std::u16string, qx::ComPtr<IParameter>> byName;
  LONG n = 0;
  if (FAILED(HRCHECK(control->GetSize(&n)))) return;
  for (LONG i = 0; i < n; ++i) {
    qx::ComPtr<IParameter> p;
    qx::Bstr name;
    if (FAILED(HRCHECK(control->GetAt(i, p.put()))) || !p || FAILED(HRCHECK(p->get_Name(name.put())))) continue;
    // The key is the name that LoadBandParameter stored from the container, and the lookup below
    // uses names from the container as well, so the two sides are compared as the same kind of
    // text.
    byName[std::u16string(name.view())] = p;
  }
  for (DWORD i = 0; i < bands->nCount && i < names.size(); ++i) {
    auto it = byName.find(names[i]);
    if (it == byName.end() || !IsObjectAccepted(bands->aObjectId[i])) continue;
    LoadBandParameter(it->second.get(), bands->aObjectId[i], 1);
  }
}

// For channel 0 the band's settings, name and set points are copied; for channel 1 only its OBJID
// is added, in slot 1, and the settings of channel 0 stay. If the channel 0 record cannot be read,
// the function leaves before the OBJID is stored.
void TPointsGrid::LoadBandParameter(IParameter* parameter, const OBJID& band, ULONG channel) {
  if (channel == 0) {
    qx::ComPtr<IParamTemplate> t = gridQueryTemplate<IParamTemplate>(OpenTemplate(band, IID_IParamTemplate), IID_IParamTemplate);
    const PARAMREC_tag* rec = t ? gridRecordOf(t.get()) : nullptr;
    if (!rec) return;
    HRCHECK(parameter->put_BandParam(EN_BP_BAND));
    HRCHECK(parameter->put_UnitType(static_cast<ULONG>(rec->unit_type_id)));
    switch (rec->band_type_id) {
      case 1:
        HRCHECK(parameter->put_BandRangesType(E_BAND_RANGES_ABSOLUTE_HZ));
        HRCHECK(parameter->put_CentralFreqType(E_CENTRAL_FREQ_NOTSET));
        break;
      case 2:
        HRCHECK(parameter->put_BandRangesType(E_BAND_RANGES_ABSDEVIATION_HZ));
        break;
      case 3:
        HRCHECK(parameter->put_BandRangesType(E_BAND_RANGES_RELDEVIATION_COEF));
        break;
      case 5:
        HRCHECK(parameter->put_BandRangesType(E_BAND_RANGES_PEAKPEAK));
        break;
      case 6:
        HRCHECK(parameter->put_BandRangesType(E_BAND_RANGES_PEAK));
        break;
      default:
        HRCHECK(kHrBadFormat);
        break;
    }
    // Type 1 gives its range in absolute hertz and needs no centre. For the other types the centre
    // is parsed from text: either a plain frequency, or a rotation number together with a value.
    // Text that fits neither form sets the rotation number to 0.
    if (rec->band_type_id != 1) {
      float value = 0;
      ULONG rotation = 0;
      const std::u16string text = t->GetBandCentralFrequency();
      switch (ParseCentralFrequency(text, &value, &rotation)) {
        case static_cast<int>(E_CENTRAL_FREQ_HZ):
          HRCHECK(parameter->put_CentralFreqType(E_CENTRAL_FREQ_HZ));
          HRCHECK(parameter->put_CentralFrequency(value));
          break;
        case static_cast<int>(E_CENTRAL_FREQ_ROTOR):
          HRCHECK(parameter->put_CentralFreqType(E_CENTRAL_FREQ_ROTOR));
          HRCHECK(parameter->put_CentralFrequencyN(rotation));
          HRCHECK(parameter->put_CentralFrequency(value));
          break;
        default:
          HRCHECK(parameter->put_CentralFrequencyN(0));
          break;
      }
    }
    HRCHECK(parameter->put_HighFrequency(rec->band_high_range));
    // The parameter takes the size of the lower limit without its sign, so a stored -5 becomes 5.
    HRCHECK(parameter->put_LowFrequency(std::fabs(rec->band_low_range)));
    HRCHECK(parameter->put_Calculated((rec->Attributes & SETTING_ATTR_measured) ? 0 : 1));
    HRCHECK(parameter->put_Name(gridText(GetObjectNameBstr(band)).get()));
    HRCHECK(parameter->put_Description(gridText(t->GetComment()).get()));
    ApplySetpointRegions(parameter, band);
  }
  SetParameterObjid(parameter, band, channel);
  HRCHECK(parameter->SetChanged(0));
}

// Uses the first region of the class found at any depth. The record is copied out because the
// template that supplies it is released on return. On false the caller's record is unchanged.
bool TPointsGrid::ReadRegionRecord(const OBJID& object, const GUID& regionClass, PARAMREGIONREC_tag* record) {
  std::vector<OBJID> regions;
  if (!CollectChildrenOfClass(object, regionClass, regions, true)) return false;
  qx::ComPtr<IParamRegionTemplate> t = gridQueryTemplate<IParamRegionTemplate>(
      OpenTemplate(regions.front(), IID_IParamRegionTemplate), IID_IParamRegionTemplate);
  const PARAMREGIONREC_tag* rec = t ? gridRecordOf(t.get()) : nullptr;
  if (!rec) return false;
  *record = *rec;
  return true;
}

// Levels are written only when their flag is set, so an absent level leaves the parameter's value
// alone instead of overwriting it with 0. The record variable is reused for the three region
// classes, which works because a successful read replaces it completely.
void TPointsGrid::ApplySetpointRegions(IParameter* parameter, const OBJID& object) {
  PARAMREGIONREC_tag r{};
  if (ReadRegionRecord(object, CLSID_ParamRegionAbsVal, &r)) {
    if (r.Flags & PARAMREGION_FLAG_high_alarm_level) HRCHECK(parameter->put_HighAlarmLevel(r.high_alarm_level));
    if (r.Flags & PARAMREGION_FLAG_low_alarm_level) HRCHECK(parameter->put_LowAlarmLevel(r.low_alarm_level));
    if (r.Flags & PARAMREGION_FLAG_high_warning_level) HRCHECK(parameter->put_HighWarningLevel(r.high_warning_level));
    if (r.Flags & PARAMREGION_FLAG_low_warning_level) HRCHECK(parameter->put_LowWarningLevel(r.low_warning_level));
  }
  // Rounds seconds to the nearest day by adding half a day first: 129600 seconds (1.5 days) give
  // 2, and 129599 give 1. Less than half a day gives 0. The sum is made in 64 bits so that values
  // near the top of LONG do not overflow.
  auto days = [](LONG seconds) { return static_cast<ULONG>((static_cast<int64_t>(seconds) + 43200) / 86400); };
  if (ReadRegionRecord(object, CLSID_ParamRegionAbsDiff, &r)) {
    if (r.Flags & PARAMREGION_FLAG_high_alarm_level) HRCHECK(parameter->put_LevelD(r.high_alarm_level));
    if (r.Flags & PARAMREGION_FLAG_high_warning_level) HRCHECK(parameter->put_LevelD(r.high_warning_level));
    if (r.Flags & PARAMREGION_FLAG_time_interval) HRCHECK(parameter->put_TimeInterval(days(r.time_interval)));
  }
  if (ReadRegionRecord(object, CLSID_ParamRegionRelDiff, &r)) {
    if (r.Flags & PARAMREGION_FLAG_high_alarm_level) HRCHECK(parameter->put_LevelS(r.high_alarm_level));
    if (r.Flags & PARAMREGION_FLAG_high_warning_level) HRCHECK(parameter->put_LevelS(r.high_warning_level));
    // Both difference regions write the same interval property, so when both carry an interval,
    // this later one remains.
    if (r.Flags & PARAMREGION_FLAG_time_interval) HRCHECK(parameter->put_TimeInterval(days(r.time_interval)));
  }
}

}  // namespace pageviewers
