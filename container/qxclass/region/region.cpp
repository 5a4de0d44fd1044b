// TParamRegionBase: classification, the region value of every data event, the current state and
// the state words above the region.
#include "region/region.h"


#include "ZeltValueObjects/ZeltValueObjects.h"
#include "nodes/nodeids.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/trendstorage.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/nodes.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/conthelper.h"
#include "qxutilcls/textcoder.h"
#include "retention/kindtext.h"
#include "retention/retention.h"
#include "template/streamstore.h"

namespace qxclass {

namespace {

// A time_interval above this many seconds was once taken in ticks; every interval is seconds now.
constexpr LONGLONG kRgnTicksPerSecond = 10'000'000;

}  // namespace

// ---- hooks ----

const CLSID& TParamRegionBase::GetTemplateClsid() { return CLSID_ParamRegionTemplate; }
const IID& TParamRegionBase::GetTemplateIid() { return IID_IParamRegionTemplate; }
const CLSID& TParamRegionBase::GetSourceTemplateClsid() { return CLSID_ParamTemplate; }
const IID& TParamRegionBase::GetSourceTemplateIid() { return IID_IParamTemplate; }
// The inspection value is an integer because it is a state word: setInspData reads it through this
// interface and sets it as the region's state.
const CLSID& TParamRegionBase::GetInspDataClsid() { return CLSID_IntScalar; }
const IID& TParamRegionBase::GetInspDataIid() { return IID_IIntScalar; }
const CLSID* TParamRegionBase::GetDataStorageClsid() { return &CLSID_TrendStorageRegion; }
const CLSID& TParamRegionBase::GetDbObjectClsid() { return CLSID_DBParamRegion; }

// Null while there is no template, so callers test it. The pointer leads into the live record, and
// the calculation and text methods hold TemplateLock as long as they use it.
PARAMREGIONREC_tag* TParamRegionBase::Record() const { return m_pRegion ? m_pRegion->GetPtr() : nullptr; }

// Gives -1 when there is no source parameter or it has no record.
LONG TParamRegionBase::SourcePointSettingId() const {
  return m_pParam && m_pParam->GetPtr() ? m_pParam->GetPtr()->point_setting_id : -1;
}

// Clears the record and then marks the ids as unset with -1, because 0 could pass for an id. The
// region kinds call this first and then put their own type id in place of the -1.
HRESULT TParamRegionBase::SetDefaults() {
  PARAMREGIONREC_tag* r = Record();
  if (!r) return E_FAIL;
  *r = PARAMREGIONREC_tag{};
  r->param_region_id = -1;
  r->param_setting_id = -1;
  r->param_region_type_id = -1;
  r->spare = 1;
  r->alarm_group_id = -1;
  r->alarm_enum_id = -1;
  return S_OK;
}

HRESULT TParamRegionBase::MakeOutputData(ITrendStorageConfig* pConfig, IUnknown** ppOutput) {
  if (!pConfig || !ppOutput) return E_POINTER;
  *ppOutput = nullptr;
  {
    // The ids are read and handed over under one lock, so they belong to the same state of the
    // record. An unset id of -1 goes out as the DWORD 0xFFFFFFFF.
    std::lock_guard<std::recursive_mutex> lock(TemplateLock());
    const PARAMREGIONREC_tag* r = Record();
    if (!r) return E_FAIL;
    pConfig->ConfigureArchive(CLSID_DBParamRegionValue, static_cast<DWORD>(r->param_region_id),
                              static_cast<DWORD>(SourcePointSettingId()), static_cast<DWORD>(MachineId()),
                              static_cast<DWORD>(SubMachineId()));
  }
  // Each output is a set of three members, found by the last id of each row. Convert fills the
  // region id and the alarm state and leaves the comment member as it is.
  return SetTrendPrototype(pConfig,
                           {{&CLSID_IntScalar, &IID_IIntScalar, &IID_IDbParamRegionId},
                            {&CLSID_IntScalar, &IID_IIntScalar, &IID_IDbAlarmId},
                            {&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment}},
                           ppOutput);
}

// ---- classification ----

DWORD TParamRegionBase::Classify(const PARAMREGIONREC_tag& r, float v) { return qx::regionState(r, v); }

// Widened before multiplying, since 32 bits would overflow soon: 3600 seconds are already
// 36,000,000,000 ticks.
LONGLONG TParamRegionBase::BaseIntervalTicks(LONG seconds) {
  return static_cast<LONGLONG>(seconds) * kRgnTicksPerSecond;
}

bool TParamRegionBase::DataTime(IUnknown* pOutput, LONGLONG* pTime) {
  *pTime = 0;
  // The time is put together from its two halves: a high part of 1 and a low part of 5 give
  // 4294967301. If the attributes cannot be read the result is false and the time stays 0.
  qx::ComPtr<IDataAttr> part;
  DATAATTR_tag attr = qx::defaultDataAttr();
  if (!pOutput || FAILED(pOutput->QueryInterface(IID_IDataAttr, part.put_void())) || !part ||
      FAILED(part->GetAttr(&attr)))
    return false;
  *pTime = static_cast<LONGLONG>(static_cast<ULONGLONG>(attr.time.dwHighDateTime) << 32 | attr.time.dwLowDateTime);
  return true;
}

// ---- the calculation ----

HRESULT TParamRegionBase::Convert(IUnknown*, IDataEventHandler* pHandler, IUnknown* pOutput) {
  // Turns the latest source value into a state: the value is transformed by the region's kind,
  // classified against the levels and written to the output set with the region's id. If the data
  // is the newest of its point, the state also becomes the region's current one. No exception
  // leaves this method; each becomes a result code.
  try {
    if (!pHandler || !pOutput || !m_pParam) return E_INVALIDARG;
    // The value comes from the source's last data, not from the handler passed in. Having none yet
    // is no error, so the answer is S_FALSE and the output stays untouched.
    IUnknown* last = LastSourceData();
    if (!last) return S_FALSE;
    qx::ComPtr<IObjectSet> source;
    qx::ComPtr<IFloatScalar> value;
    if (FAILED(last->QueryInterface(IID_IObjectSet, source.put_void())) || !source ||
        FAILED(source->GetMember(&IID_IDbParamData, IID_IFloatScalar, value.put_void())) || !value)
      return S_FALSE;
    // Data without attributes reads as time 0.
    LONGLONG time = 0;
    DataTime(pOutput, &time);
    const float v = value->GetValue();
    // Called before the lock is taken, because the difference kinds ask the database here.
    const float compared = TransformValue(&v, pOutput);
    DWORD state = kRegionPassive;
    LONG regionId = -1;
    {
      // All levels are read under one lock, so a change of settings cannot mix old and new levels
      // in one classification. The id is copied out for use after the lock ends.
      std::lock_guard<std::recursive_mutex> lock(TemplateLock());
      const PARAMREGIONREC_tag* r = Record();
      if (!r) return E_INVALIDARG;
      state = Classify(*r, compared);
      regionId = r->param_region_id;
    }
    qx::ComPtr<IObjectSet> out;
    XCHECK::CHECK(pOutput->QueryInterface(IID_IObjectSet, out.put_void()), nodeids::kMsgQuery, nodeids::kCatCom, 0);
    qx::ComPtr<IIntScalar> alarm, region;
    XCHECK::CHECK(out->GetMember(&IID_IDbAlarmId, IID_IIntScalar, alarm.put_void()), nodeids::kMsgQuery,
                  nodeids::kCatCom, 0);
    alarm->SetValue(state);
    XCHECK::CHECK(out->GetMember(&IID_IDbParamRegionId, IID_IIntScalar, region.put_void()), nodeids::kMsgQuery,
                  nodeids::kCatCom, 0);
    region->SetValue(static_cast<ULONG>(regionId));

    // Older data, such as a recalculated value, gets its state in the output only and must not
    // replace the current one.
    if (IsCurrent(time)) {
      // The state goes to the region's stream, then to the container's state word, and last the
      // model is told, so that the model finds the new word when it looks.
      m_dwState = state;
      SaveState();
      const CREATEDATA_tag* cd = GetCreationData();
      auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
      if (!cd || !container) XCHECK::CHECK(E_UNEXPECTED, nodeids::kMsgCall, nodeids::kCatObject, 0);
      qx::ComPtr<IObjectState> states;
      XCHECK::CHECK(container->QueryInterface(IID_IObjectState, states.put_void()), nodeids::kMsgQuery,
                    nodeids::kCatCom, 0);
      XCHECK::CHECK(states->SetState(&cd->objid, state), nodeids::kMsgCall, nodeids::kCatObject, 0);
      XCHECK::CHECK(NotifyModel(), nodeids::kMsgCall, nodeids::kCatObject, 0);
    }
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Compares the data's time with the latest measurement of the point. With a latest time of 100,
// data of 100 is current and data of 99 is not. Errors give false, so a failed lookup leaves the
// current state alone.
bool TParamRegionBase::IsCurrent(LONGLONG time) {
  try {
    // Created at the first use and then kept. The member is set only after the connection
    // succeeded, so a failed attempt is made again at the next value.
    if (!m_pTimes) {
      qx::ComPtr<IUnknown> archive;
      XCHECK::CHECK(QueryGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void()), nodeids::kMsgCall,
                    nodeids::kCatObject, 0);
      qx::ComPtr<IMeasTimeRange> times;
      XCHECK::CHECK(CoCreateInstance(CLSID_DBInspTimeRange, nullptr, CLSCTX_INPROC_SERVER, IID_IMeasTimeRange,
                                     times.put_void()),
                    nodeids::kMsgCall, nodeids::kCatObject, 0);
      qx::ComPtr<IDBConnectableObject> connect;
      XCHECK::CHECK(times->QueryInterface(IID_IDBConnectableObject, connect.put_void()), nodeids::kMsgCall,
                    nodeids::kCatObject, 0);
      XCHECK::CHECK(connect->SetSource(archive.get()), nodeids::kMsgCall, nodeids::kCatObject, 0);
      m_pTimes = times.detach();
    }
    // The point is set before each question because the answer depends on it.
    XCHECK::CHECK(m_pTimes->SetMeasPoint(PointId(), SubMachineId(), MachineId()), nodeids::kMsgCall,
                  nodeids::kCatObject, 0);
    LONGLONG latest = 0;
    const HRESULT hr =
        XCHECK::CHECK(m_pTimes->GetMaxMeasTime(&latest), nodeids::kMsgCall, nodeids::kCatObject, 0);
    // No measurement yet: current.
    return hr != S_OK || time >= latest;
  } catch (const XCHECK::TXCheck& e) {
    e.WriteError(Evt(), 0);
    return false;
  } catch (...) {
    return false;
  }
}

// Tells the machine model above the region that its state has changed. S_FALSE counts as success
// for the callers, so a region without a model works like any other.
HRESULT TParamRegionBase::NotifyModel() {
  const CREATEDATA_tag* cd = GetCreationData();
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!cd || !container) return E_UNEXPECTED;
  OBJID model = INVALID_OBJID;
  HRESULT hr = FindSubParent(CLSID_MachineModelNode, IID_IUnknown, nullptr, &model);
  if (FAILED(hr)) return hr;
  // A region with no model above it has nobody to tell.
  if (hr != S_OK) return S_FALSE;
  qx::ComPtr<INodeStateChangedNotify> notify;
  hr = container->OpenObject(&model, nullptr, IID_INodeStateChangedNotify, notify.put_void(), 0);
  // Failing to open the model is logged here with the failed step, and the code still goes to the
  // caller.
  if (FAILED(hr)) {
    LogError(nodeids::kMsgOpen, hr, nodeids::kCatContainer);
    return hr;
  }
  return notify->NodeStateChanged(&cd->objid);
}

// ---- streams ----

HRESULT TParamRegionBase::LoadState() {
  // The base class reads its part first, and its failure ends the load before this region's stream
  // is opened.
  HRESULT hr = TBaseConverter::LoadState();
  if (FAILED(hr)) return hr;
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  qx::ComPtr<IStream> s;
  if (FAILED(hr = OpenOrCreateStream(storage.get(), kRegionStream, s))) return hr;
  BYTE b[4] = {};
  ULONG got = 0;
  if (FAILED(hr = s->Read(b, sizeof b, &got))) return hr;
  // A stream with fewer than four bytes, such as one just created, leaves m_dwState at the value
  // it had. The bytes are stored low byte first, so the result does not depend on the machine's
  // byte order.
  if (got == sizeof b)
    m_dwState = static_cast<DWORD>(b[0]) | static_cast<DWORD>(b[1]) << 8 | static_cast<DWORD>(b[2]) << 16 |
                static_cast<DWORD>(b[3]) << 24;
  return S_OK;
}

HRESULT TParamRegionBase::SaveState() {
  HRESULT hr = TBaseConverter::SaveState();
  if (FAILED(hr)) return hr;
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  qx::ComPtr<IStream> s;
  if (FAILED(hr = OpenOrCreateStream(storage.get(), kRegionStream, s))) return hr;
  // The counterpart of LoadState: a state of 0x0102 is written as 02 01 00 00. The order has to
  // stay the same in both.
  const BYTE b[4] = {static_cast<BYTE>(m_dwState), static_cast<BYTE>(m_dwState >> 8),
                     static_cast<BYTE>(m_dwState >> 16), static_cast<BYTE>(m_dwState >> 24)};
  ULONG done = 0;
  hr = s->Write(b, sizeof b, &done);
  // Write can succeed with fewer bytes than asked, and that counts as a failure here. The stream
  // is truncated only after all four bytes went out.
  if (SUCCEEDED(hr) && done != sizeof b) hr = STG_E_WRITEFAULT;
  if (SUCCEEDED(hr)) TruncateHere(s.get());
  return hr;
}

// ---- template ----

HRESULT TParamRegionBase::InitTemplateFromContainer() {
  CreateDbObject();
  IStructTemplate* t = Template();
  const CREATEDATA_tag* cd = GetCreationData();
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!t || !cd || !container) return E_FAIL;
  // Name and id come from the object itself, while the parent's id has to be fetched from the
  // parent's template below.
  t->SetName(ObjectName().c_str());
  t->SetId(Tag());
  qx::ComPtr<IDataStorage> parent;
  HRESULT hr = container->OpenObject(&cd->parentId, nullptr, IID_IDataStorage, parent.put_void(), 0);
  if (FAILED(hr) || !parent) {
    // A success code without an object is turned into E_NOINTERFACE, so the caller does not take
    // it for success.
    hr = FAILED(hr) ? hr : E_NOINTERFACE;
    LogError(nodeids::kMsgOpen, hr, nodeids::kCatContainer, u"Parent object");
    return hr;
  }
  qx::ComPtr<IStructTemplate> parentTemplate;
  if (FAILED(hr = parent->GetDataTemplate(IID_IStructTemplate, parentTemplate.put_void())) || !parentTemplate)
    return FAILED(hr) ? hr : E_NOINTERFACE;
  // The parent is opened by its object id, but what gets stored is the id of its template.
  return t->SetParentId(parentTemplate->GetId());
}

// ---- text ----

HRESULT TParamRegionBase::GetTextProperty(ITextEncoder* e) {
  if (!e) return E_POINTER;
  {
    // The record is written out under the lock, which is released before the base class adds its
    // part.
    std::lock_guard<std::recursive_mutex> lock(TemplateLock());
    if (const PARAMREGIONREC_tag* r = Record()) {
      // The levels with every digit of their float, so that an import gives back the stored
      // thresholds (two decimals turned 0.157 in/s into 0.16).
      constexpr const char16_t* kLevelFormat = u".9g";
      // Written for the reader of the text only: SetTextProperty does not take it back, so an
      // import leaves the region's parameter id unchanged.
      e->AddValueLong(u"param_setting_id", r->param_setting_id);
      e->AddValueLong(u"param_region_type_id", r->param_region_type_id);
      e->AddValueLong(u"is_active", r->is_active);
      e->AddValueLong(u"time_delay", r->time_delay);
      // This spelling belongs to the text format. SetTextProperty looks for the same key, so
      // correcting it on one side would lose the value.
      e->AddValueLong(u"life_remaning", r->life_remaning);
      e->AddValueLong(u"alarm_group_id", r->alarm_group_id);
      e->AddValueLong(u"alarm_enum_id", r->alarm_enum_id);
      e->AddComment(u"Optional");
      e->AddValueDword(u"Flags", r->Flags);
      e->AddValueFloat(u"high_alarm_level", r->high_alarm_level, kLevelFormat);
      e->AddValueFloat(u"high_warning_level", r->high_warning_level, kLevelFormat);
      e->AddValueFloat(u"low_alarm_level", r->low_alarm_level, kLevelFormat);
      e->AddValueFloat(u"low_warning_level", r->low_warning_level, kLevelFormat);
      e->AddValueLong(u"time_interval", r->time_interval);
    }
  }
  return TBaseConverter::GetTextProperty(e);
}

HRESULT TParamRegionBase::SetTextProperty(ITextDecoder* d) {
  if (!d) return E_POINTER;
  // A read-only region ignores the text with S_FALSE, and the base class does not see it either.
  if (IsReadOnly()) return S_FALSE;
  {
    std::lock_guard<std::recursive_mutex> lock(TemplateLock());
    PARAMREGIONREC_tag* r = Record();
    if (!r || !m_pRegion) return E_FAIL;
    using kindtext::ReadFloat;
    using kindtext::ReadLong;
    // Starts from the bits already set, so changes not yet saved stay marked. They are collected
    // over all keys and written back once at the end.
    ULONG w = m_pRegion->GetChanged();
    ReadLong(d, u"param_region_type_id", r->param_region_type_id, CH_PARAMREGION_param_region_type_id, w);
    ReadLong(d, u"is_active", r->is_active, CH_PARAMREGION_is_active, w);
    ReadFloat(d, u"high_alarm_level", r->high_alarm_level, CH_PARAMREGION_high_alarm_level, w);
    ReadFloat(d, u"high_warning_level", r->high_warning_level, CH_PARAMREGION_high_warning_level, w);
    ReadFloat(d, u"low_warning_level", r->low_warning_level, CH_PARAMREGION_low_warning_level, w);
    ReadFloat(d, u"low_alarm_level", r->low_alarm_level, CH_PARAMREGION_low_alarm_level, w);
    ReadLong(d, u"time_interval", r->time_interval, CH_PARAMREGION_time_interval, w);
    ReadLong(d, u"time_delay", r->time_delay, CH_PARAMREGION_time_delay, w);
    ReadLong(d, u"life_remaning", r->life_remaning, CH_PARAMREGION_life_remaning, w);
    ReadLong(d, u"alarm_group_id", r->alarm_group_id, CH_PARAMREGION_alarm_group_id, w);
    ReadLong(d, u"alarm_enum_id", r->alarm_enum_id, CH_PARAMREGION_alarm_enum_id, w);
    // The switches are replaced as written, without a modification bit.
    DWORD flags = 0;
    // Without the key the present switches stay; a missing entry does not mean 0.
    if (d->GetValueDword(u"Flags", &flags) == S_OK) r->Flags = flags;
    m_pRegion->SetChanged(w);
  }
  return TBaseConverter::SetTextProperty(d);
}

// ---- life cycle and the interfaces ----

HRESULT TParamRegionBase::ReleaseContainer() {
  const HRESULT hr = TBaseConverter::ReleaseContainer();
  // A region outside a machine has machine id -1 and no model to tell. A failed notice is only
  // logged, because the result belongs to the release itself.
  if (MachineId() != -1 && SUCCEEDED(hr)) {
    const HRESULT told = NotifyModel();
    if (FAILED(told)) LogError(nodeids::kMsgCall, told, nodeids::kCatObject);
  }
  return hr;
}

void TParamRegionBase::FinalRelease() {
  // Given back before the base class releases its own parts; null when IsCurrent never got as far
  // as creating it.
  if (m_pTimes) m_pTimes->Release();
  m_pTimes = nullptr;
  TBaseConverter::FinalRelease();
}

HRESULT TParamRegionBase::DeleteAllData(DWORD dwFlags) {
  HRESULT hr = TBaseConverter::DeleteAllData(dwFlags);
  // Only a full deletion resets the state. Any flag, or a base result other than S_OK, returns
  // here with the state unchanged.
  if (dwFlags != 0 || hr != S_OK) return hr;
  // The reset follows the order of a new value: the stream first, then the state word, and the
  // model last.
  m_dwState = kRegionPassive;
  if (FAILED(hr = SaveState())) return hr;
  // The state word follows, or the model would raise the path to the deleted state again.
  if (FAILED(hr = SetOwnState(kRegionPassive))) return hr;
  return NotifyModel();
}

// Sets only the region's own word in the container. The objects above are left to
// calculateInspData or the model.
HRESULT TParamRegionBase::SetOwnState(DWORD dwState) {
  const CREATEDATA_tag* cd = GetCreationData();
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!cd || !container) return E_UNEXPECTED;
  qx::ComPtr<IObjectState> states;
  const HRESULT hr = container->QueryInterface(IID_IObjectState, states.put_void());
  if (FAILED(hr)) return hr;
  return states->SetState(&cd->objid, dwState);
}

HRESULT TParamRegionBase::setInspData(IUnknown* pValue) {
  // The base class takes the value first; the state word is set only if it accepted it.
  HRESULT hr = TBaseConverter::setInspData(pValue);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IIntScalar> value;
  if (FAILED(hr = pValue->QueryInterface(IID_IIntScalar, value.put_void()))) return hr;
  return SetOwnState(static_cast<DWORD>(value->GetValue()));
}

HRESULT TParamRegionBase::calculateInspData(IUnknown*) {
  const CREATEDATA_tag* cd = GetCreationData();
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!cd || !container) return E_UNEXPECTED;
  qx::ComPtr<IObjectState> states;
  HRESULT hr = container->QueryInterface(IID_IObjectState, states.put_void());
  if (FAILED(hr)) return hr;
  // The region's own word is the lower limit for the objects above it.
  DWORD own = 0;
  if (FAILED(hr = states->GetState(&cd->objid, &own))) return hr;
  // The ancestors, nearest first, each raised to the region's word, up to the first machine.
  mconthelper::TObjectInfo path;
  // The nearest come first because the loop ends at the first machine; in the opposite order it
  // would also raise objects above that machine.
  if (FAILED(hr = container->EnumParents(&cd->objid, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_STATE |
                                                         F_OBJINFO_NEAR_FIRST,
                                         &path)))
    return hr;
  // The three arrays are tested because a missing one would be read through null; with no parents
  // the loop does nothing.
  for (DWORD i = 0; i < path.nCount && path.aObjectId && path.aClassId && path.aState; ++i) {
    // States are raised and never lowered. With an own state of 3, parents at 1, 3 and 2 end at 3,
    // and the middle one is not written. A failure stops here and leaves the nearer parents
    // already raised.
    if (path.aState[i] < own && FAILED(hr = states->SetState(&path.aObjectId[i], own))) return hr;
    // The test comes after the raise, so the machine itself is included.
    if (path.aClassId[i] == CLSID_MachineNode) break;
  }
  return S_OK;
}

}  // namespace qxclass
