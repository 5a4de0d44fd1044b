/*
 * Builds a trend family from a list of source objects: a header, one trend per source and the axis
 * limits of each unit. SetContainer loads the unit names and builds the sample filter, so it must
 * run before PrepareTrendSets. That method takes the header names from the first source's
 * ancestors, calls BuildTrend for each usable reference and merges the returned ranges by unit.
 * BuildTrend also leaves the source's database key in m_sourceKey, which is read right after the
 * call, before the next source overwrites it. A source that cannot be read is skipped and does not
 * fail the family.
 */
#include <cmath>
#include <cstdio>
#include <map>

#include "TrendSets/TrendSets.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "curveviewdao.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/qxclass.h"
#include "qxdao/timewindow.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "qxdatcls/refdata.h"

namespace {

constexpr LONG kBatch = 128;
constexpr DWORD kTrendKind = 6;
constexpr DWORD kTrendKeyMask = F_OBJINFO_CLSID | F_OBJINFO_TAG;
// Limit on the different units in one family; only units for which a sample range was found count.
constexpr size_t kMaxUnits = 4;

// Creates an object in this process or a local server. A success that delivers no pointer becomes
// E_NOINTERFACE, so after S_OK the pointer can be used without another test.
template <class I>
HRESULT Make(REFCLSID clsid, qx::ComPtr<I>& out) {
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, qx::InterfaceId<I>::value,
                                out.put_void());
  if (FAILED(hr)) return hr;
  return out ? S_OK : E_NOINTERFACE;
}

// Cut to the field, always terminated (tag and family names 254 units, unit names 31).
template <size_t N>
void CopyName(char16_t (&to)[N], std::u16string_view from) {
  // One place is kept for the terminator: a field of 32 takes at most 31 units of a 40-unit text,
  // with the zero at index 31.
  const size_t n = std::min(from.size(), N - 1);
  std::copy_n(from.data(), n, to);
  to[n] = 0;
}

// The name of the nearest ancestor of that class; false without one.
bool AncestorName(IObjectContainer* container, const OBJID& start, const CLSID& clsid, char16_t (&to)[kTrendNameLength]) {
  OBJID found{};
  // Only S_OK counts as found. On any other code the target field is left untouched, so the caller
  // can write its own fallback.
  if (container->FindSubParent(&start, &clsid, nullptr, &found) != S_OK) return false;
  char16_t buffer[kTrendNameLength] = {};
  DWORD length = 0;
  if (FAILED(container->GetObjectName(&found, kTrendNameLength, buffer, &length))) return false;
  // The buffer is next read up to its terminator, so one is forced in for a name that fills it
  // completely.
  buffer[kTrendNameLength - 1] = 0;
  CopyName(to, buffer);
  return true;
}

// Units whose axis starts at 0 while its top still comes from the samples. The ranges have gaps:
// 121 and 123 belong, 122 does not.
bool IsZeroBasedUnit(LONG code) {
  return (code >= 101 && code <= 104) || (code >= 111 && code <= 113) || code == 121 || code == 123 ||
         (code >= 201 && code <= 205);
}

}  // namespace

TQXPL_TrendSetsPreparationDAO::TQXPL_TrendSetsPreparationDAO(IUnknown* pUnkOuter,
                                                             const CurveViewServerContext& context)
    : TUnknownT(pUnkOuter), context_(context) {}

HRESULT TQXPL_TrendSetsPreparationDAO::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IQXPL_RazAdid_TrendSetsPreparation)
    return ReturnInterface(static_cast<IQXPL_RazAdid_TrendSetsPreparation*>(this), ppv);
  if (ppv && riid == IID_IObjectInterfaceInit) return ReturnInterface(static_cast<IObjectInterfaceInit*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// Releases only what this object holds references to. The container, the object and the reserved
// pointer were stored without AddRef and so are not released.
void TQXPL_TrendSetsPreparationDAO::FinalRelease() {
  m_filter.reset();
  m_units.reset();
  TUnknownT::FinalRelease();
}

HRESULT TQXPL_TrendSetsPreparationDAO::SetObject(IUnknownContainerObject* pObject) {
  if (!pObject) return E_INVALIDARG;
  m_pObject = pObject;
  return S_OK;
}

HRESULT TQXPL_TrendSetsPreparationDAO::SetReserved(IUnknown* pReserved) {
  // The first call decides, even with a null pointer, hence a flag and not a test of the pointer.
  // Later calls succeed without effect.
  if (!m_reservedSet) {
    m_reserved = pReserved;
    m_reservedSet = true;
  }
  return S_OK;
}

// Collects the conditions for reading samples in one object set: an order value in every case, a
// time window only when one applies. Each step must return exactly S_OK; m_filter is filled only
// by the last one.
HRESULT TQXPL_TrendSetsPreparationDAO::BuildFilter() {
  qx::ComPtr<IObjectSet> set;
  HRESULT hr = Make(CLSID_ObjectSet, set);
  if (hr != S_OK) return hr;
  // The integer is registered under the order filter's id, and the next call fetches it by that
  // id, not by its own interface.
  if ((hr = set->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IOrderTrendFilter)) != S_OK) return hr;
  qx::ComPtr<IIntScalar> order;
  if ((hr = set->GetMember(&IID_IOrderTrendFilter, IID_IIntScalar, order.put_void())) != S_OK) return hr;
  if (!order) return E_NOINTERFACE;
  if ((hr = order->SetValue(1)) != S_OK) return hr;

  // Read once, when the container is set: a window changed later takes effect only after another
  // SetContainer.
  const qx::dao::TimeWindow window = qx::dao::ReadTimeWindow(m_pContainer);
  if (window.applies) {
    if ((hr = set->AddSchema(&CLSID_TimeTrendFilter, &IID_ITimeTrendFilter, nullptr)) != S_OK) return hr;
    qx::ComPtr<ITimeTrendFilter> time;
    if ((hr = set->GetMember(&IID_ITimeTrendFilter, IID_ITimeTrendFilter, time.put_void())) != S_OK) return hr;
    if (!time) return E_NOINTERFACE;
    if ((hr = time->SetEndTime(window.end.dwLowDateTime, window.end.dwHighDateTime)) != S_OK) return hr;
    if ((hr = time->SetBeginTime(window.start.dwLowDateTime, window.start.dwHighDateTime)) != S_OK) return hr;
    if ((hr = time->SetFilterValue(1)) != S_OK) return hr;
  }
  return set->QueryInterface(IID_IUnknown, m_filter.put_void());
}

// Succeeds even when the unit list or the filter could not be had. Missing units show up as
// bracketed codes, a missing filter as the result of PrepareTrendSets.
HRESULT TQXPL_TrendSetsPreparationDAO::SetContainer(IObjectContainer* pContainer) {
  if (!pContainer) return E_INVALIDARG;
  m_pContainer = pContainer;
  // Drops the list of an earlier container first, so that its names are not used if the new one
  // has no reference data.
  m_units.reset();
  qx::ComPtr<IObjectContainerGlobals> globals;
  qx::ComPtr<IQueryRefData> refData;
  if (SUCCEEDED(pContainer->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) &&
      SUCCEEDED(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void())) && refData)
    refData->QueryRefData(ReferenceLanguage(context_), 1, nullptr, REFDATA_UNIT_TYPES, m_units.put_void());

  m_filter.reset();
  m_filterResult = BuildFilter();
  // PrepareTrendSets returns m_filterResult when there is no filter, and its own S_FALSE means a
  // family without samples. A stopped build must therefore be stored as a failure.
  if (m_filterResult != S_OK) {
    m_filter.reset();
    if (m_filterResult == S_FALSE) m_filterResult = E_FAIL;  // a step that stopped the building
  }
  return S_OK;
}

std::u16string TQXPL_TrendSetsPreparationDAO::UnitName(LONG code) const {
  if (m_units) {
    const ULONG row = m_units->FindId(code);
    // A row at or past the count means the code is not in the list. A listed code without a text
    // gives an empty name, not the bracketed code.
    if (row < m_units->GetCount()) {
      LPCWSTR text = m_units->GetShort(row);
      return text ? std::u16string(text) : std::u16string();
    }
  }
  // Large enough for any 32-bit code: "[-2147483648]" takes 13 characters and the terminator, 14
  // of the 16. Code 77 without an entry becomes "[77]".
  char narrow[16];
  std::snprintf(narrow, sizeof narrow, "[%d]", static_cast<int>(code));
  return std::u16string(narrow, narrow + std::char_traits<char>::length(narrow));
}

// Fills the tag header first, then reads the samples through the filter. A missing description,
// unit or set of limits is tolerated, but without a database key the result is E_FAIL. The trend
// pointer is set only at the very end, so an early return leaves it null.
HRESULT TQXPL_TrendSetsPreparationDAO::BuildTrend(const OBJID& o, REFIID, ITrend** ppTrend, LONG* unit,
                                                  float* smallest, float* largest) {
  *ppTrend = nullptr;
  *unit = 0;
  *smallest = 1;
  *largest = 0;  // no sample yet
  qx::ComPtr<IData1_1_Array> samples;
  qx::ComPtr<ITrend> trend;
  qx::ComPtr<ITagHeader> tag;
  HRESULT hr;
  if (FAILED(hr = Make(CLSID_Data1_1_Array, samples))) return hr;
  if (FAILED(hr = Make(CLSID_Trend, trend))) return hr;
  if (FAILED(hr = Make(CLSID_TagHeader, tag))) return hr;
  // Points at the tag's own data: the writes below fill the tag directly, which must stay alive
  // meanwhile.
  tTagHeader* header = tag->getDataPtr();
  if (!header) return E_POINTER;

  std::u16string tagName;
  CLSID clsid{};
  if (SUCCEEDED(m_pContainer->GetObjectClass(&o, &clsid))) {
    qx::ComPtr<IDataStorage> storage;
    qx::ComPtr<IZeltDict_ParamProp> props;
    if (SUCCEEDED(m_pContainer->OpenObject(&o, nullptr, IID_IDataStorage, storage.put_void(), 0)) && storage &&
        SUCCEEDED(storage->GetDataTemplate(IID_IZeltDict_ParamProp, props.put_void())) && props) {
      qx::ComPtr<IZeltDict_Description> description;
      qx::Bstr visible;
      if (SUCCEEDED(props->get_Description(description.put())) && description &&
          SUCCEEDED(description->get_VisibleName(visible.put())) && visible.get())
        tagName.assign(visible.get(), visible.length());
      qx::ComPtr<IEN_UNIT_TYPES> unitType;
      ULONG value = 0;
      if (SUCCEEDED(props->get_UnitType(unitType.put())) && unitType && SUCCEEDED(unitType->OLE_GetValue(&value)))
        header->fUnitID = value;
    }
  }

  {
    qx::ObjInfoHolder info;
    if (FAILED(m_pContainer->GetObjectsInfo(&o, 1, kTrendKeyMask, info.get())) || info->nCount == 0 || !info->aTag)
      return E_FAIL;
    header->fTagID = info->aTag[0];
    // Also kept in the object because the method has no parameter for it; PrepareTrendSets adds it
    // to the bands list when the source is a CLSID_CalcBand object.
    m_sourceKey = info->aTag[0];
    CopyName(header->fTagName, tagName);
  }
  LONG currentUnit = 0;
  // Code 0 means no unit was found. The trend is still built, but PrepareTrendSets leaves out a
  // trend whose unit is 0.
  if (header->fUnitID != 0) {
    currentUnit = static_cast<LONG>(header->fUnitID);
    CopyName(header->fUnitName, UnitName(currentUnit));
  }

  {
    qx::ObjInfoHolder children;
    if (SUCCEEDED(m_pContainer->EnumChildren(&o, F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get())) &&
        children->aClassId && children->aObjectId) {
      for (DWORD i = 0; i < children->nCount; ++i) {
        if (children->aClassId[i] != CLSID_ParamRegionAbsVal) continue;
        qx::ComPtr<IDataStorage> storage;
        qx::ComPtr<IParamRegionTemplate> region;
        if (SUCCEEDED(m_pContainer->OpenObject(&children->aObjectId[i], nullptr, IID_IDataStorage,
                                               storage.put_void(), 0)) &&
            storage && SUCCEEDED(storage->GetDataTemplate(IID_IParamRegionTemplate, region.put_void())) && region) {
          if (const PARAMREGIONREC_tag* r = region->GetPtr()) {
            // All four levels are copied whether or not they are in force; the mask built below
            // says which ones count. Flags of 5 (1 + 4), for example, mark the high alarm and the
            // low warning level.
            header->fAlarmLevelHigh = r->high_alarm_level;
            header->fWarningLevelHigh = r->high_warning_level;
            header->fWarningLevelLow = r->low_warning_level;
            header->fAlarmLevelLow = r->low_alarm_level;
            WORD fields = 0;
            if (r->Flags & 1) fields |= E_TAGHEADER_FIELD_ALARM_LEVEL_HIGH;
            if (r->Flags & 2) fields |= E_TAGHEADER_FIELD_WARNING_LEVEL_HIGH;
            if (r->Flags & 4) fields |= E_TAGHEADER_FIELD_WARNING_LEVEL_LOW;
            if (r->Flags & 8) fields |= E_TAGHEADER_FIELD_ALARM_LEVEL_LOW;
            header->fields = fields;
          }
        }
        break;  // the first such child only
      }
    }
  }

  qx::ComPtr<IUnknown> tagUnknown;
  if (FAILED(hr = tag->QueryInterface(IID_IUnknown, tagUnknown.put_void()))) return hr;
  if ((hr = trend->setHeader(IID_ITagHeader, tagUnknown.get())) != S_OK) return hr;

  qx::ComPtr<ITrendStorage> storage;
  hr = m_pContainer->OpenObject(&o, nullptr, IID_ITrendStorage, storage.put_void(), 0);
  // A success code other than S_OK is turned into a failure here, since returning S_FALSE would
  // read as a trend without samples.
  if (hr != S_OK) return FAILED(hr) ? hr : E_NOINTERFACE;
  if (!storage) return E_NOINTERFACE;

  ULONG count = 0;
  if (m_filter) {
    qx::ComPtr<ITrendDataIterator> it;
    hr = storage->OpenTrend(u"ARCH", m_filter.get(), kTrendKind, IID_ITrendDataIterator, it.put_void());
    // S_FALSE at this point leaves the trend pointer null, so PrepareTrendSets skips the source.
    // The S_FALSE at the end differs: it comes with a trend that has no samples.
    if (FAILED(hr) || hr == S_FALSE) return hr;
    if (!it) return E_NOINTERFACE;
    bool first = true;
    for (;;) {
      // Declared inside the loop so that each batch is released before the next one is asked for.
      qx::ComPtr<IObjectArray> batch;
      if (it->Next(kBatch, IID_IObjectArray, batch.put_void()) != S_OK || !batch) break;
      const DWORD rows = batch->GetCount();
      for (DWORD i = 0; i < rows; ++i) {
        qx::ComPtr<ITimeScalar> time;
        // A row without a time, or with time 0, is passed over. A row without a value, further
        // down, ends the whole trend with an error.
        if (FAILED(batch->GetMember(i, &IID_IDbTime, IID_ITimeScalar, time.put_void())) || !time) continue;
        const uint64_t ticks = time->GetValue();
        if (ticks == 0) continue;
        // The time as its calendar form gives it back: whole milliseconds; a value without a
        // calendar date (2^63 and above) ends the trend.
        if (ticks >= (1ull << 63)) return E_FAIL;
        // Ticks are 100 ns, so 10000 make a millisecond: 123456789 is cut to 123450000. The result
        // is then split into the two halves of a FILETIME.
        const uint64_t whole = ticks - ticks % 10000;
        tData1_1 sample{};
        sample.fArg.dwLowDateTime = static_cast<DWORD>(whole);
        sample.fArg.dwHighDateTime = static_cast<DWORD>(whole >> 32);
        qx::ComPtr<IFloatScalar> value;
        if (FAILED(hr = batch->GetMember(i, &IID_IDbParamData, IID_IFloatScalar, value.put_void()))) return hr;
        if (!value) return E_NOINTERFACE;
        sample.fData = static_cast<float>(value->GetValue());
        // The range starts from the first sample, so any value finds its true range; a value
        // that is not finite (the chart leaves it out) has no place in it.
        if (std::isfinite(sample.fData)) {
          if (first || sample.fData < *smallest) *smallest = sample.fData;
          if (first || sample.fData > *largest) *largest = sample.fData;
          first = false;
        }
        // A value that is not finite is still added and counted. A trend of such values alone
        // returns S_OK with smallest 1 above largest 0, and so brings no range to its unit.
        if (FAILED(hr = samples->add(&sample))) return hr;
        ++count;
      }
    }
  }

  qx::ComPtr<IUnknown> dataUnknown;
  if (FAILED(hr = samples->QueryInterface(IID_IUnknown, dataUnknown.put_void()))) return hr;
  // Set even when the array is empty, so a source without samples can still appear in the family.
  if (FAILED(hr = trend->setData(IID_IData1_1_Array, dataUnknown.get()))) return hr;
  *unit = currentUnit;
  *ppTrend = trend.detach();
  return count ? S_OK : S_FALSE;
}

// Works in a fixed order: header, bands list, one trend per source, then the unit array made from
// the collected ranges. Both outputs are cleared before the remaining arguments are tested, so a
// refused call leaves no stale pointer in them.
HRESULT TQXPL_TrendSetsPreparationDAO::PrepareTrendSets(LONG familyId, LPCWSTR name,
                                                        IZeltCommon_ObjectRefArray* trends, IIntArray** ppBands,
                                                        REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (ppBands) *ppBands = nullptr;
  if (!trends || !ppBands) return E_INVALIDARG;
  if (!m_pContainer) return E_UNEXPECTED;

  qx::ComPtr<ITrendSets> family;
  qx::ComPtr<IFamilyHeader> familyHeader;
  HRESULT hr;
  if (FAILED(hr = Make(CLSID_TrendSets, family))) return hr;
  if (FAILED(hr = Make(CLSID_FamilyHeader, familyHeader))) return hr;
  tFamilyHeader* h = familyHeader->getDataPtr();
  if (!h) return E_POINTER;
  h->fFamilyID = static_cast<ULONG>(familyId);
  CopyName(h->fFamilyName, name ? name : u"");
  const ULONG count = trends->GetCount();
  if (count > 0) {
    qx::ComPtr<IQXPL_ValueObjects_OBJID> first;
    // The place names in the header come from the first source alone; later sources may lie
    // elsewhere without changing them. Without a readable first reference the names are not filled
    // in.
    if (SUCCEEDED(trends->getAt(0, IID_IQXPL_ValueObjects_OBJID, first.put_void())) && first && first->Get()) {
      const OBJID s = *first->Get();
      AncestorName(m_pContainer, s, CLSID_PlantNode, h->fCompanyName);
      // Only the station gets a dash when there is no such ancestor; the other names stay as the
      // new header had them.
      if (!AncestorName(m_pContainer, s, CLSID_StationNode, h->fPlantName)) CopyName(h->fPlantName, u"-");
      AncestorName(m_pContainer, s, CLSID_SegmentNode, h->fShopName);
      AncestorName(m_pContainer, s, CLSID_MachineModelNode, h->fModelName);
      AncestorName(m_pContainer, s, CLSID_MachineNode, h->fMachineName);
    }
  }
  h->fDataHeader.fDataFormatID = 1;
  h->fDataHeader.fArgTypeID = 1;
  // 1049 is the Windows language id of Russian; with any other language the time axis is labelled
  // in English.
  CopyName(h->fDataHeader.fArgTag.fUnitName, context_.language == 1049 ? u"время" : u"time");
  {
    qx::ComPtr<IUnknown> headerUnknown;
    if (FAILED(hr = familyHeader->QueryInterface(IID_IUnknown, headerUnknown.put_void()))) return hr;
    if ((hr = family->setHeader(IID_IFamilyHeader, headerUnknown.get())) != S_OK) return hr;
  }

  qx::ComPtr<IIntArray> bands;
  if (FAILED(hr = Make(CLSID_IntArray, bands))) return hr;
  // This second reference is the caller's. The local pointer keeps its own, so taking the caller's
  // back on failure does not destroy the list while it is still in use here.
  bands->AddRef();
  *ppBands = bands.get();
  // A failure hands nothing out: the bands list is taken back.
  struct TakeBack {
    // The destructor looks at hr, not at the value being returned. That is why the returns below
    // are written "return hr = ...": a bare failure code would leave the bands list with the
    // caller.
    IIntArray** out;
    HRESULT* result;
    ~TakeBack() {
      if (FAILED(*result) && *out) {
        (*out)->Release();
        *out = nullptr;
      }
    }
  } takeBack{ppBands, &hr};

  // Without a filter no sample can be read: the reason is the answer, not an empty family.
  if (!m_filter) return hr = m_filterResult;

  struct Range {
    float smallest, largest;
  };
  // Keyed and sorted by unit code, so the unit array comes out in ascending order of code,
  // whatever the order of the sources.
  std::map<LONG, Range> ranges;
  bool hasData = false;
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<IQXPL_ValueObjects_OBJID> reference;
    if (FAILED(trends->getAt(i, IID_IQXPL_ValueObjects_OBJID, reference.put_void())) || !reference ||
        !reference->Get())
      continue;
    const OBJID o = *reference->Get();
    qx::ComPtr<ITrend> trend;
    LONG unit = 0;
    float smallest = 1, largest = 0;
    // Kept apart from hr: the failure of one source only skips it and must not make the guard take
    // the bands list back.
    const HRESULT r = BuildTrend(o, IID_ITrend, trend.put(), &unit, &smallest, &largest);
    if (FAILED(r) || unit == 0 || !trend) continue;
    if (r == S_OK) hasData = true;
    qx::ComPtr<IUnknown> trendUnknown;
    if (FAILED(trend->QueryInterface(IID_IUnknown, trendUnknown.put_void())) ||
        FAILED(family->AddTrend(IID_ITrend, trendUnknown.get())))
      continue;
    CLSID clsid{};
    // m_sourceKey still belongs to this source because BuildTrend has just run for it; this must
    // stay ahead of the next call.
    if (SUCCEEDED(m_pContainer->GetObjectClass(&o, &clsid)) && clsid == CLSID_CalcBand)
      bands->Add(static_cast<LONG>(m_sourceKey));
    // The trend itself stays in the family; only its unit gains nothing from it.
    if (largest < smallest) continue;  // no samples
    // The first trend of a unit sets the range and later ones widen it: 2 to 5 followed by 3 to 9
    // gives 2 to 9.
    auto [it, inserted] = ranges.try_emplace(unit, Range{smallest, largest});
    if (!inserted) {
      it->second.smallest = std::min(it->second.smallest, smallest);
      it->second.largest = std::max(it->second.largest, largest);
    }
  }
  // S_FALSE is not a failure, so the guard leaves the bands list with the caller, while no family
  // is handed out.
  if (!hasData) return hr = S_FALSE;

  qx::ComPtr<IUnitHeaderArray> units;
  if (FAILED(hr = Make(CLSID_UnitHeaderArray, units))) return hr;
  size_t n = 0;
  for (const auto& [code, range] : ranges) {
    // The count is raised before the test, so four units pass and the fifth ends the call with the
    // error.
    if (++n > kMaxUnits) return hr = TRENDSETS_E_TOOMANYUNITS;
    tUnitHeader u{};
    u.fUnitID = static_cast<ULONG>(code);
    CopyName(u.fUnitName, UnitName(code));
    u.fUnitMin = range.smallest;
    u.fUnitMax = range.largest;
    // Codes 502 and 501 get fixed axes, 0 to 360 and 0 to 6, whatever the samples say. The field
    // bits mark the limits set here by rule; limits taken from samples carry no bit.
    if (code == 502) {
      u.fUnitMin = 0, u.fUnitMax = 360, u.fields = E_UNITHEADER_FIELD_UNIT_MIN | E_UNITHEADER_FIELD_UNIT_MAX;
    } else if (code == 501) {
      u.fUnitMin = 0, u.fUnitMax = 6, u.fields = E_UNITHEADER_FIELD_UNIT_MIN | E_UNITHEADER_FIELD_UNIT_MAX;
    } else if (IsZeroBasedUnit(code)) {
      u.fUnitMin = 0, u.fields = E_UNITHEADER_FIELD_UNIT_MIN;
    }
    // Forcing the minimum to 0 can put it above the maximum: a zero-based unit with samples from
    // -5 to -1 would run from 0 to -1, and gets 0 to 1 instead.
    if (code != 501 && code != 502 && u.fUnitMax < u.fUnitMin) u.fUnitMin = 0, u.fUnitMax = 1;
    // Equal limits would give an axis without height, so samples that are all 7 get the range 7 to
    // 8.
    if (std::fabs(static_cast<double>(u.fUnitMax) - u.fUnitMin) <= 1e-12) u.fUnitMax = u.fUnitMin + 1;
    if (FAILED(hr = units->add(&u))) return hr;
  }
  qx::ComPtr<IUnknown> unitsUnknown;
  if (FAILED(hr = units->QueryInterface(IID_IUnknown, unitsUnknown.put_void()))) return hr;
  if ((hr = family->setUnitArray(IID_IUnitHeaderArray, unitsUnknown.get())) != S_OK) return hr;
  // The result goes through hr as well, so an interface the family does not support also takes the
  // bands list back.
  return hr = family->QueryInterface(riid, ppv);
}
