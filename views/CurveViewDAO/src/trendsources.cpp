/*
 * Builds the lists of trend sources that belong to a node of an object container, each as an array
 * of COM references. The point source returns bare object references: the bands, the phases whose
 * settings have stored values in the database, and the machine model's retention parameters with a
 * known unit. The children source returns richer items that carry a name, an icon text and the
 * database key of the object. SetContainer must come first, since both list calls answer
 * E_UNEXPECTED without a container. Results grow in a local array and reach the caller only at the
 * end, so a failure midway hands out nothing.
 */
#include <algorithm>

#include "QX_CurveViewDO/QX_CurveViewDO.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "curveviewdao.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qxclass/qxclass.h"
#include "qxdao/polarview.h"
#include "qxdao/statement.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/dbservices.h"
#include "qxdatcls/refdata.h"

namespace {

// OpenFrequencyUnits asks for this group alone, so finding a unit in the returned list is the
// whole test that GetPointTrends applies to a retention parameter.
constexpr LONG kFrequencyUnitGroup = 13;
// The searches already filter by class, so only the object ids are requested from them.
constexpr DWORD kSearchMask = F_OBJINFO_OBJID;
// Only the tag array of such an answer is read; its first entry serves as the object's database
// key.
constexpr DWORD kKeyMask = F_OBJINFO_CLSID | F_OBJINFO_TAG;                     // 0x202
constexpr DWORD kPointKeyMask = F_OBJINFO_CLSID | F_OBJINFO_TAG | F_OBJINFO_STATE;  // 0xA02

// Phase settings of the point with stored values, while the point has events at the machine.
// Both conditions are tested on their own (EXISTS), so no row of values is paired with every
// event of the point before the grouping.
constexpr const char16_t* kPhaseKeys =
    u"SELECT phs.PHASE_SETTING_ID FROM TPHASE_SETTINGS_EX phs, TPARAM_SETTINGS ps "
    u"WHERE (phs.PHASE_SETTING_ID = ps.PARAM_SETTING_ID) AND (ps.POINT_SETTING_ID = :p1) "
    u"AND EXISTS (SELECT 1 FROM TPARAM_VALUES pv WHERE pv.PARAM_SETTING_ID = ps.PARAM_SETTING_ID) "
    u"AND EXISTS (SELECT 1 FROM TPOINT_EVENTS pe WHERE pe.POINT_SETTING_ID = ps.POINT_SETTING_ID "
    u"AND pe.MACHINE_ID = :p2) "
    u"GROUP BY phs.PHASE_SETTING_ID";

// A successful call that yields no pointer is turned into E_NOINTERFACE, so after S_OK callers may
// use the array without another null test.
HRESULT NewArray(qx::ComPtr<IZeltCommon_ObjectRefArray>& array) {
  HRESULT hr = CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                                array.put_void());
  if (FAILED(hr)) return hr;
  return array ? S_OK : E_NOINTERFACE;
}

// Appends a reference object holding the OBJID.
HRESULT AppendReference(const OBJID& id, IZeltCommon_ObjectRefArray* result) {
  // A new object is made for each entry, so the array does not depend on the search answer the id
  // came from.
  qx::ComPtr<IQXPL_ValueObjects_OBJID> reference;
  HRESULT hr = CoCreateInstance(CLSID_QXPL_ValueObjects_OBJID, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IQXPL_ValueObjects_OBJID, reference.put_void());
  if (FAILED(hr)) return hr;
  if (!reference) return E_NOINTERFACE;
  if (FAILED(hr = reference->Set(id))) return hr;
  qx::ComPtr<IUnknown> unknown;
  if (FAILED(hr = reference->QueryInterface(IID_IUnknown, unknown.put_void()))) return hr;
  return result->Add(unknown.get());
}

// Walks from the container to its globals, from there to the reference data object, and queries
// that with a one-entry group array. The output is touched only by the last call, so an earlier
// failure leaves it as the caller passed it in.
HRESULT OpenFrequencyUnits(IObjectContainer* container, DWORD language, qx::ComPtr<IODRefDataDescShortSymbol>& units) {
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IQueryRefData> refData;
  if (FAILED(hr = globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void()))) return hr;
  if (!refData) return E_NOINTERFACE;
  qx::ComPtr<IIntArray> groups;
  hr = CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, groups.put_void());
  if (FAILED(hr)) return hr;
  if (!groups) return E_NOINTERFACE;
  if (FAILED(hr = groups->Add(kFrequencyUnitGroup))) return hr;
  // The fixed S_OK below folds other success codes such as S_FALSE into one, and the pointer is
  // not tested here. That is why GetPointTrends checks m_frequencyUnits before using it.
  if (FAILED(hr = refData->QueryRefData(language, 1, groups.get(), REFDATA_UNIT_TYPES, units.put_void()))) return hr;
  return S_OK;
}

}  // namespace

namespace curveview {

// False covers three cases: the call failed, the object was not returned, or the answer has no
// tags. The key is written only on true, and callers turn false into E_FAIL. The container must
// not be null.
bool DatabaseKey(IObjectContainer* container, const OBJID& object, DWORD* key) {
  qx::ObjInfoHolder info;
  if (FAILED(container->GetObjectsInfo(&object, 1, kKeyMask, info.get())) || info->nCount == 0 || !info->aTag)
    return false;
  *key = info->aTag[0];
  return true;
}

// The object's second name takes precedence, and the class icon is looked up only when that name
// is empty and an enumerator exists. Of the chosen text, what follows the first comma is returned:
// "icons,motor" gives "motor", "a,b,c" gives "b,c", "band" stays whole, and "icons," gives an
// empty text.
std::u16string IconTextOf(IClassEnumerator* classes, const CLSID& clsid, const std::u16string& secondName) {
  std::u16string text = secondName;
  if (text.empty() && classes) {
    // Zeroed so that the three frees below receive null, which CoTaskMemFree ignores, for strings
    // that the call did not fill.
    CLASSINFO_tag ci{};
    if (SUCCEEDED(classes->GetClassInfo(clsid, F_ENUMCLASS_ICON, &ci)) && ci.pszIcon) text = ci.pszIcon;
    // The strings are freed whether or not the lookup succeeded; the icon has been copied into
    // text by then.
    CoTaskMemFree(ci.pszName);
    CoTaskMemFree(ci.pszIcon);
    CoTaskMemFree(ci.pszLocaleDll);
  }
  const size_t comma = text.find(u',');
  return comma == std::u16string::npos ? text : text.substr(comma + 1);
}

// Reads class and second name of one object and leaves the choice between them to IconTextOf. The
// icon is cleared first, so it is empty on any failure. An object without class information is an
// error, while one without a second name is not.
HRESULT IconText(IObjectContainer* container, IClassEnumerator* classes, const OBJID& object, std::u16string& icon) {
  icon.clear();
  qx::ObjInfoHolder info;
  HRESULT hr = container->GetObjectsInfo(&object, 1, F_OBJINFO_CLSID | F_OBJINFO_NOTE, info.get());
  if (FAILED(hr)) return hr;
  if (info->nCount == 0 || !info->aClassId) return E_FAIL;
  std::u16string note;
  // The notes come as one block of consecutive strings, split by length and object count. One
  // object was asked for, so only the first string matters; an empty one lets IconTextOf fall back
  // to the class icon.
  if (info->pszNotes && info->nNotesLength) {
    const std::vector<std::u16string> notes = qx::splitMultiString(info->pszNotes, info->nNotesLength, info->nCount);
    if (!notes.empty()) note = notes[0];
  }
  icon = IconTextOf(classes, info->aClassId[0], note);
  return S_OK;
}

}  // namespace curveview

// ---- Point trend source ----

TQXPL_PointTrendsSourceDAO::TQXPL_PointTrendsSourceDAO(IUnknown* pUnkOuter, const CurveViewServerContext& context)
    : TUnknownT(pUnkOuter), context_(context) {}

// A null ppv skips both comparisons and is left for the base class to answer.
HRESULT TQXPL_PointTrendsSourceDAO::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IQXPL_RazAdid_PointTrendsSource)
    return ReturnInterface(static_cast<IQXPL_RazAdid_PointTrendsSource*>(this), ppv);
  if (ppv && riid == IID_IObjectInterfaceInit) return ReturnInterface(static_cast<IObjectInterfaceInit*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// The connection was obtained from m_connectionSource, so it is let go before its source.
void TQXPL_PointTrendsSourceDAO::FinalRelease() {
  m_connection.reset();
  m_connectionSource.reset();
  m_frequencyUnits.reset();
  TUnknownT::FinalRelease();
}

// The container is stored before the units are opened. If opening them fails, the error is
// returned but the container stays set, and GetPointTrends then leaves out the retention
// parameters when it has no unit list.
HRESULT TQXPL_PointTrendsSourceDAO::SetContainer(IObjectContainer* pContainer) {
  if (!pContainer) return E_INVALIDARG;
  m_pContainer = pContainer;
  // Units read through the previous container must not survive a failed reload.
  m_frequencyUnits.reset();
  return OpenFrequencyUnits(pContainer, ReferenceLanguage(context_), m_frequencyUnits);
}

HRESULT TQXPL_PointTrendsSourceDAO::SetObject(IUnknownContainerObject* pObject) {
  if (!pObject) return E_INVALIDARG;
  m_pObject = pObject;
  return S_OK;
}

// The first call wins, even when it passes null: the flag records that a call was made, which a
// null test on m_reserved could not tell. Later calls succeed without effect.
HRESULT TQXPL_PointTrendsSourceDAO::SetReserved(IUnknown* pReserved) {
  if (!m_reservedSet) {
    m_reserved = pReserved;
    m_reservedSet = true;
  }
  return S_OK;
}

const char16_t* TQXPL_PointTrendsSourceDAO::PhaseKeysQuery() { return kPhaseKeys; }

// Fills m_phaseKeys with the phase setting ids that kPhaseKeys returns for the point and the
// machine above it. The list is emptied first, so an error before the first row leaves it empty,
// and an error between rows leaves the keys read so far. m_pContainer must be set, which
// GetPointTrends checks beforehand.
HRESULT TQXPL_PointTrendsSourceDAO::ReadPhaseKeys(const OBJID& point) {
  m_phaseKeys.clear();
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = m_pContainer->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUnknown> archive;
  if (FAILED(hr = globals->OpenGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void()))) return hr;
  if (!archive) return E_NOINTERFACE;
  // Each call fetches a new connection; the old pair is released in the same order as in
  // FinalRelease.
  m_connection.reset();
  m_connectionSource.reset();
  if (FAILED(hr = archive->QueryInterface(IID_IDBConnectionSource, m_connectionSource.put_void()))) return hr;
  if (FAILED(hr = m_connectionSource->GetConnection(m_connection.put()))) return hr;
  if (!m_connection) return E_FAIL;

  OBJID machine{};
  if (FAILED(hr = m_pContainer->FindSubParent(&point, &CLSID_MachineNode, nullptr, &machine))) return hr;
  // The point's key is read from its link source, whereas the machine's key is read from the
  // machine node itself.
  OBJID pointSource{};
  if (FAILED(hr = m_pContainer->GetLinkSource(&point, &pointSource, 0))) return hr;
  DWORD machineKey = 0, pointKey = 0;
  {
    qx::ObjInfoHolder info;
    if (FAILED(hr = m_pContainer->GetObjectsInfo(&machine, 1, kKeyMask, info.get()))) return hr;
    if (info->nCount == 0 || !info->aTag) return E_FAIL;
    machineKey = info->aTag[0];
  }
  {
    qx::ObjInfoHolder info;
    if (FAILED(hr = m_pContainer->GetObjectsInfo(&pointSource, 1, kPointKeyMask, info.get()))) return hr;
    if (info->nCount == 0 || !info->aTag) return E_FAIL;
    pointKey = info->aTag[0];
  }

  qx::dao::Statement query;
  if (FAILED(hr = query.begin(m_connection.get(), qx::dao::Statement::Access::Read))) return hr;
  if (FAILED(hr = query.prepare(kPhaseKeys))) return hr;
  // p1 is compared with POINT_SETTING_ID and p2 with MACHINE_ID. Both keys are plain DWORDs, so
  // the compiler would not notice if they were swapped; the query would just match other rows.
  if (FAILED(hr = query.bindLong(u"p1", static_cast<LONG>(pointKey)))) return hr;
  if (FAILED(hr = query.bindLong(u"p2", static_cast<LONG>(machineKey)))) return hr;
  if (FAILED(hr = query.open())) return hr;
  bool hasRow = false;
  // No row at all is a normal result: the loop is skipped, the list stays empty and no phase is
  // offered.
  if (FAILED(hr = query.atFirstRow(&hasRow))) return hr;
  while (hasRow) {
    // The cast back to DWORD reverses the one made when binding, so keys compare equal to the
    // container's tags even with the top bit set. GROUP BY in the query makes each id appear once.
    LONG key = 0;
    if (FAILED(hr = query.getLong(u"PHASE_SETTING_ID", &key))) return hr;
    m_phaseKeys.push_back(static_cast<DWORD>(key));
    if (FAILED(hr = query.next(&hasRow))) return hr;
  }
  return S_OK;
}

// Appends bands, then phases, then retention parameters, and callers see them in that order. A
// search that does not return S_OK counts as having found nothing, but a failure while handling a
// found object ends the call, and the partly filled array is released with its local pointer.
HRESULT TQXPL_PointTrendsSourceDAO::GetPointTrends(IQXPL_ValueObjects_OBJID* pPoint,
                                                   IZeltCommon_ObjectRefArray** ppTrends) {
  if (!pPoint || !ppTrends) return E_INVALIDARG;
  *ppTrends = nullptr;
  if (!m_pContainer) return E_UNEXPECTED;
  const OBJID* given = pPoint->Get();
  if (!given) return E_INVALIDARG;
  // Copied, so the calls below do not rely on memory owned by pPoint.
  const OBJID p = *given;

  qx::ComPtr<IZeltCommon_ObjectRefArray> result;
  HRESULT hr = NewArray(result);
  if (FAILED(hr)) return hr;

  {
    qx::ObjInfoHolder bands;
    // Bands are taken without any check for stored values, unlike the phases further down.
    if (m_pContainer->FindSubChildren(&p, &CLSID_CalcBand, nullptr, 0, kSearchMask, bands.get()) == S_OK &&
        bands->aObjectId) {
      for (DWORD i = 0; i < bands->nCount; ++i)
        if (FAILED(hr = AppendReference(bands->aObjectId[i], result.get()))) return hr;
    }
  }

  // ReadPhaseKeys clears the list too, but it does not run when no point is found. Without this
  // line the keys of an earlier call would then let phases through.
  m_phaseKeys.clear();
  // The point itself, or the point the object lies below.
  OBJID point{};
  CLSID pClass{};
  if (SUCCEEDED(m_pContainer->GetObjectClass(&p, &pClass)) && pClass == CLSID_PointNode)
    ReadPhaseKeys(p);  // a failed query leaves the list as it stands
  else if (m_pContainer->FindSubParent(&p, &CLSID_PointNode, nullptr, &point) == S_OK)
    ReadPhaseKeys(point);

  {
    qx::ObjInfoHolder phases;
    // The search starts at the given object, not at the point found above it. For an object below
    // a point the keys cover the whole point, while only phases under that object are candidates.
    if (m_pContainer->FindSubChildren(&p, &CLSID_CalcPhase, nullptr, 0, kSearchMask, phases.get()) == S_OK &&
        phases->aObjectId) {
      for (DWORD i = 0; i < phases->nCount; ++i) {
        const OBJID phase = phases->aObjectId[i];
        OBJID source{};
        // The key belongs to the object the phase links to. A link or key that cannot be read ends
        // the call instead of skipping the phase.
        if (FAILED(hr = m_pContainer->GetLinkSource(&phase, &source, 0))) return hr;
        DWORD key = 0;
        if (!curveview::DatabaseKey(m_pContainer, source, &key)) return E_FAIL;
        // With keys {11, 14}, a phase whose source has key 14 is added and one with key 12 is left
        // out silently. The reference added is the phase's own id, not that of its source.
        if (std::find(m_phaseKeys.begin(), m_phaseKeys.end(), key) != m_phaseKeys.end())
          if (FAILED(hr = AppendReference(phase, result.get()))) return hr;
      }
    }
  }

  OBJID model{};
  // Retention parameters are looked up from the machine model above the object, so objects under
  // the same model get the same ones.
  if (m_frequencyUnits && m_pContainer->FindSubParent(&p, &CLSID_MachineModelNode, nullptr, &model) == S_OK) {
    qx::ObjInfoHolder parameters;
    if (m_pContainer->FindSubChildren(&model, &CLSID_RetentionParam, nullptr, 0, kSearchMask, parameters.get()) ==
            S_OK &&
        parameters->aObjectId) {
      for (DWORD i = 0; i < parameters->nCount; ++i) {
        const OBJID parameter = parameters->aObjectId[i];
        qx::ComPtr<IDataStorage> storage;
        hr = m_pContainer->OpenObject(&parameter, nullptr, IID_IDataStorage, storage.put_void(), 0);
        if (FAILED(hr)) return hr;
        if (!storage) return E_NOINTERFACE;
        qx::ComPtr<IParamTemplate> settings;
        // A parameter without a template is passed over, whereas storage that cannot be opened is
        // an error for the whole call.
        if (storage->GetDataTemplate(IID_IParamTemplate, settings.put_void()) != S_OK || !settings) continue;
        const PARAMREC_tag* record = settings->GetPtr();
        // An index at or beyond the count means the unit is not in the list: with 4 units, 0 to 3
        // pass and 4 does not.
        if (record && m_frequencyUnits->FindId(record->unit_type_id) < m_frequencyUnits->GetCount())
          if (FAILED(hr = AppendReference(parameter, result.get()))) return hr;
      }
    }
  }

  *ppTrends = result.detach();
  // The caller now owns the reference given up by detach. An array without entries is also a
  // success.
  return S_OK;
}

// ---- Children trend source ----

TQXPL_ChildrenTrendsSourceDAO::TQXPL_ChildrenTrendsSourceDAO(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) {}

HRESULT TQXPL_ChildrenTrendsSourceDAO::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IQXPL_RazAdid_ChildrenTrendsSource)
    return ReturnInterface(static_cast<IQXPL_RazAdid_ChildrenTrendsSource*>(this), ppv);
  if (ppv && riid == IID_IObjectInterfaceInit) return ReturnInterface(static_cast<IObjectInterfaceInit*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TQXPL_ChildrenTrendsSourceDAO::FinalRelease() {
  m_classes.reset();
  TUnknownT::FinalRelease();
}

HRESULT TQXPL_ChildrenTrendsSourceDAO::SetContainer(IObjectContainer* pContainer) {
  if (!pContainer) return E_INVALIDARG;
  m_pContainer = pContainer;
  // Dropped before the query, so a container without an enumerator does not go on using the
  // previous one's.
  m_classes.reset();
  pContainer->QueryInterface(IID_IClassEnumerator, m_classes.put_void());  // without one, icons come from names
  return S_OK;
}

HRESULT TQXPL_ChildrenTrendsSourceDAO::SetObject(IUnknownContainerObject* pObject) {
  if (!pObject) return E_INVALIDARG;
  m_pObject = pObject;
  return S_OK;
}

// Builds one item from a tag object (id plus database key), the icon text and the visible name,
// and adds it as the very last step. S_FALSE therefore means that nothing was added, and since
// callers test with FAILED they carry on with the next object. A missing database key is a real
// error and ends the whole list.
HRESULT TQXPL_ChildrenTrendsSourceDAO::AppendTagged(const OBJID& object, const std::u16string& icon,
                                                    IZeltCommon_ObjectRefArray* result) {
  DWORD key = 0;
  if (!curveview::DatabaseKey(m_pContainer, object, &key)) return E_FAIL;

  qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> item;
  HRESULT hr = CoCreateInstance(CLSID_QXPL_ValueObjects_ContainerObjectID, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IQXPL_ValueObjects_ContainerObjectID, item.put_void());
  if (FAILED(hr)) return hr;
  if (!item) return E_NOINTERFACE;
  qx::ComPtr<IQXPL_RazAdid_TadObjidDO> tag;
  hr = CoCreateInstance(CLSID_QX_TagObjid, nullptr, CLSCTX_INPROC_SERVER, IID_IQXPL_RazAdid_TadObjidDO,
                        tag.put_void());
  if (FAILED(hr)) return hr;
  if (!tag) return E_NOINTERFACE;
  if (FAILED(hr = tag->SetObjid(object))) return hr;
  if (FAILED(hr = tag->SetTag(key))) return hr;
  qx::Bstr iconText(icon.c_str(), static_cast<UINT>(icon.size()));
  if (FAILED(hr = item->SetInfo(iconText.get()))) return hr;
  qx::ComPtr<IUnknown> tagUnknown;
  if (FAILED(hr = tag->QueryInterface(IID_IUnknown, tagUnknown.put_void()))) return hr;
  if (FAILED(hr = item->SetObject(tagUnknown.get()))) return hr;

  qx::ComPtr<IDataStorage> storage;
  if (FAILED(hr = m_pContainer->OpenObject(&object, nullptr, IID_IDataStorage, storage.put_void(), 0))) return hr;
  if (!storage) return E_NOINTERFACE;
  // Without its properties or description the source is not listed; the others still are.
  qx::ComPtr<IZeltDict_ParamProp> props;
  if (storage->GetDataTemplate(IID_IZeltDict_ParamProp, props.put_void()) != S_OK || !props) return S_FALSE;
  qx::ComPtr<IZeltDict_Description> description;
  if (FAILED(props->get_Description(description.put())) || !description) return S_FALSE;
  qx::Bstr name;
  if (FAILED(description->get_VisibleName(name.put())) || name.length() == 0) return S_FALSE;
  if (FAILED(hr = item->SetName(name.get()))) return hr;
  qx::ComPtr<IUnknown> itemUnknown;
  if (FAILED(hr = item->QueryInterface(IID_IUnknown, itemUnknown.put_void()))) return hr;
  return result->Add(itemUnknown.get());
}

// Adds the found objects of one class under the parent. The icon is worked out once, from the
// first object, and shared by all: if the second names are "icons,a" and "icons,b", both items
// show "a".
HRESULT TQXPL_ChildrenTrendsSourceDAO::AppendGroup(const OBJID& parent, const CLSID& clsid,
                                                   IZeltCommon_ObjectRefArray* result) {
  qx::ObjInfoHolder found;
  // Nothing found and a failed search are treated alike, as an empty group.
  if (m_pContainer->FindSubChildren(&parent, &clsid, nullptr, 0, kSearchMask, found.get()) != S_OK ||
      found->nCount == 0 || !found->aObjectId)
    return S_OK;
  std::u16string icon;
  HRESULT hr = curveview::IconText(m_pContainer, m_classes.get(), found->aObjectId[0], icon);
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < found->nCount; ++i)
    if (FAILED(hr = AppendTagged(found->aObjectId[i], icon, result))) return hr;
  return S_OK;
}

// The node's class decides what is listed. A point gives its bands with their phases, then
// calculated and retention parameters; a monitoring formulas node gives calculated parameters
// only; another class gives an empty array with S_OK.
HRESULT TQXPL_ChildrenTrendsSourceDAO::GetChildrenTrends(IQXPL_ValueObjects_OBJID* pNode,
                                                         IZeltCommon_ObjectRefArray** ppTrends) {
  if (!pNode || !ppTrends) return E_INVALIDARG;
  *ppTrends = nullptr;
  if (!m_pContainer) return E_UNEXPECTED;
  const OBJID* given = pNode->Get();
  if (!given) return E_INVALIDARG;
  const OBJID n = *given;
  CLSID c{};
  HRESULT hr = m_pContainer->GetObjectClass(&n, &c);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IZeltCommon_ObjectRefArray> result;
  if (FAILED(hr = NewArray(result))) return hr;

  if (c == CLSID_PointNode) {
    qx::ObjInfoHolder bands;
    if (m_pContainer->FindSubChildren(&n, &CLSID_CalcBand, nullptr, 0, kSearchMask, bands.get()) == S_OK &&
        bands->nCount > 0 && bands->aObjectId) {
      // As in AppendGroup, the first band's icon is used for all bands. The loop is written out
      // here because each band is followed directly by its phase.
      std::u16string bandIcon;
      if (FAILED(hr = curveview::IconText(m_pContainer, m_classes.get(), bands->aObjectId[0], bandIcon))) return hr;
      for (DWORD i = 0; i < bands->nCount; ++i) {
        const OBJID band = bands->aObjectId[i];
        if (FAILED(hr = AppendTagged(band, bandIcon, result.get()))) return hr;
        qx::ObjInfoHolder phases;
        // Only the first phase of a band is listed. Two bands with two phases each give band,
        // phase, band, phase: four items, not six.
        if (m_pContainer->FindSubChildren(&band, &CLSID_CalcPhase, nullptr, 0, kSearchMask, phases.get()) == S_OK &&
            phases->nCount > 0 && phases->aObjectId) {
          std::u16string phaseIcon;
          if (FAILED(hr = curveview::IconText(m_pContainer, m_classes.get(), phases->aObjectId[0], phaseIcon)))
            return hr;
          if (FAILED(hr = AppendTagged(phases->aObjectId[0], phaseIcon, result.get()))) return hr;
        }
      }
    }
    if (FAILED(hr = AppendGroup(n, CLSID_CalculatedParam, result.get()))) return hr;
    if (FAILED(hr = AppendGroup(n, CLSID_RetentionParam, result.get()))) return hr;
  } else if (c == CLSID_MonitoringFormulas) {
    if (FAILED(hr = AppendGroup(n, CLSID_CalculatedParam, result.get()))) return hr;
  }
  // This adds a reference for the caller; the local pointer releases its own on return.
  return result->QueryInterface(IID_IZeltCommon_ObjectRefArray, reinterpret_cast<void**>(ppTrends));
}
