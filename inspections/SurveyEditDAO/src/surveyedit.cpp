// The data access of the inspections editor.
//
// Binding keeps the container, the archive's connection and the two unit lists of the reference
// data (the units of key 13 and every unit), then the machine's identity and database id. The
// listing reads the machine's inspections in the time window and remembers their times; reading
// parameters builds one parameter object per parameter setting of the machine's points and reads
// their values in the inspection (one statement, its rows picked by setting); writing stores
// every value in one transaction (a new value's point event, link and row together, or nothing)
// and then recalculates the inspection, answering the recalculation's outcome.
#include "surveyedit.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_set>

#include "SurveyDataRecalcDAO/SurveyDataRecalcDAO.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/resource.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxcont/records.h"
#include "qxdao/statement.h"
#include "qxdao/timewindow.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/registry.h"

using qx::dao::Statement;

namespace surveyedit {

namespace {

constexpr LONG kFirstUnitGroup = 13;
constexpr LONG kValueLinkType = 4;
constexpr DWORD kKeyMask = F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_TAG;

constexpr const char16_t* kList =
    u"select me.MACHINE_EVENT_ID,me.event_time AS event_time, me.comment FROM TMACHINE_EVENTS me WHERE  "
    u"me.machine_id = :p2 ";
constexpr const char16_t* kListOrder = u"ORDER BY me.event_time  DESC";
// The values of one inspection: the inspection as :p1. The settings are not named in the text: the
// rows of the settings read are picked by their id as they come.
constexpr const char16_t* kValues =
    u"select pv.param_setting_id,  pv.param_value FROM TMACHINE_EVENTS me, TPOINT_EVENTS pe, "
    u"TMACHINE_POINT_EVENT_LINKS mpe, TPARAM_VALUES pv WHERE ( me.MACHINE_EVENT_ID = :p1 ) AND ( "
    u"me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND ( "
    u"mpe.POINT_EVENT_ID = pv.POINT_EVENT_ID )";
constexpr const char16_t* kFindValue =
    u"select pv.PARAM_VALUE_ID as data_id FROM TMACHINE_EVENTS me, TPOINT_EVENTS pe, TMACHINE_POINT_EVENT_LINKS mpe, "
    u"TPARAM_VALUES pv WHERE ( me.MACHINE_EVENT_ID = :p1 ) AND ( me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( "
    u"mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pv.POINT_EVENT_ID ) AND ( "
    u"pv.param_setting_id  = :p2 )";
constexpr const char16_t* kUpdateValue =
    u"UPDATE tparam_values SET param_value = :p1 ,comment = :p2  WHERE param_value_id = :p3 ";
constexpr const char16_t* kInsertValue =
    u" INSERT INTO tparam_values ( param_setting_id, point_event_id,  param_group_index, param_value, comment ) "
    u"VALUES( :p2, :p3, :p4, :p5, :p6 )";
// A plain UPDATE: "UPDATE ... FROM TMACHINE_EVENTS" is a join in the other dialects.
constexpr const char16_t* kSetComment = u"UPDATE TMACHINE_EVENTS SET comment = :p1 WHERE MACHINE_EVENT_ID = :p2 ";
// The inspection a comment is for: one of this machine's.
constexpr const char16_t* kFindInspection =
    u"SELECT MACHINE_EVENT_ID FROM TMACHINE_EVENTS WHERE MACHINE_EVENT_ID = :p2 AND machine_id = :p3";

template <class I>
HRESULT Create(REFCLSID clsid, qx::ComPtr<I>& out) {
  out.reset();
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, qx::InterfaceId<I>::value, out.put_void());
  if (SUCCEEDED(hr) && !out) hr = E_NOINTERFACE;
  return hr;
}

// The class factory of a class, for making many objects of it in one call.
HRESULT ClassFactory(REFCLSID clsid, qx::ComPtr<IClassFactory>& out) {
  out.reset();
  HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, out.put_void());
  if (SUCCEEDED(hr) && !out) hr = E_NOINTERFACE;
  return hr;
}

template <class I>
HRESULT Create(IClassFactory* factory, qx::ComPtr<I>& out) {
  out.reset();
  HRESULT hr = factory->CreateInstance(nullptr, qx::InterfaceId<I>::value, out.put_void());
  if (SUCCEEDED(hr) && !out) hr = E_NOINTERFACE;
  return hr;
}

// One statement on an open write transaction.
HRESULT RunOnTransaction(IARVTransaction* tx, const char16_t* sql, const std::function<HRESULT(IARVDataSet*)>& bind) {
  qx::ComPtr<IARVDataSet> ds;
  HRESULT hr = tx->NewQuery(sql, ds.put());
  if (FAILED(hr)) return hr;
  if (!ds) return E_FAIL;
  if (FAILED(hr = bind(ds.get()))) return hr;
  return ds->Execute();
}

// The unit of a setting as the reference data name it: the abbreviation, else the name.
std::u16string UnitName(IODRefDataDescShortSymbol* units, LONG code) {
  if (!units) return {};
  const ULONG row = units->FindId(code);
  if (row == 0xFFFFFFFFu || row >= units->GetCount()) return {};
  const LPCWSTR shortName = units->GetShort(row);
  if (shortName && *shortName) return shortName;
  const LPCWSTR name = units->GetDesc(row);
  return name ? std::u16string(name) : std::u16string();
}

}  // namespace

std::u16string ListStatement(bool withWindow) {
  std::u16string sql = kList;
  if (withWindow) sql += u" AND ( me.event_time >=:t1)  AND ( me.event_time <=:t2) ";
  sql += kListOrder;
  return sql;
}

CMachineInspectionsDAO::CMachineInspectionsDAO(IUnknown* outer) : TUnknownT(outer) {}

HRESULT CMachineInspectionsDAO::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IQXPL_SurveyEdit_MachineInspectionsDAO)
    return ReturnInterface(static_cast<IQXPL_SurveyEdit_MachineInspectionsDAO*>(this), ppv);
  if (riid == IID_IObjectInterfaceInit) return ReturnInterface(static_cast<IObjectInterfaceInit*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void CMachineInspectionsDAO::FinalRelease() {
  settings_.clear();
  firstUnits_.reset();
  allUnits_.reset();
  connection_.reset();
  connectionSource_.reset();
  container_.reset();
  TUnknownT::FinalRelease();
}

HRESULT CMachineInspectionsDAO::SetContainer(IObjectContainer* container) {
  if (!container) return E_INVALIDARG;
  qx::ComPtr<IObjectContainer> c;
  HRESULT hr = container->QueryInterface(IID_IObjectContainer, c.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IObjectContainerGlobals> globals;
  if (FAILED(hr = c->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()))) return hr;
  qx::ComPtr<IUnknown> archive;
  if (FAILED(hr = globals->OpenGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void()))) return hr;
  if (!archive) return E_FAIL;
  qx::ComPtr<IDBConnectionSource> source;
  if (FAILED(hr = archive->QueryInterface(IID_IDBConnectionSource, source.put_void()))) return hr;
  qx::ComPtr<IARVConnection> conn;
  if (FAILED(hr = source->GetConnection(conn.put()))) return hr;
  if (!conn) return E_FAIL;

  qx::ComPtr<IQueryRefData> refData;
  if (FAILED(hr = globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void()))) return hr;
  if (!refData) return E_FAIL;
  const DWORD language = TResLoader().Language();
  qx::ComPtr<IIntArray> group;
  if (FAILED(hr = Create(CLSID_IntArray, group))) return hr;
  if (FAILED(hr = group->Add(kFirstUnitGroup))) return hr;
  qx::ComPtr<IODRefDataDescShortSymbol> first, all;
  if (FAILED(hr = refData->QueryRefData(language, 1, group.get(), REFDATA_UNIT_TYPES, first.put_void()))) return hr;
  if (FAILED(hr = refData->QueryRefData(language, 1, nullptr, REFDATA_UNIT_TYPES, all.put_void()))) return hr;
  if (!first || !all) return E_FAIL;

  container_ = std::move(c);
  connectionSource_ = std::move(source);
  connection_ = std::move(conn);
  firstUnits_ = std::move(first);
  allUnits_ = std::move(all);
  return S_OK;
}

HRESULT CMachineInspectionsDAO::SetObject(IUnknownContainerObject* object) {
  if (!object) return E_INVALIDARG;
  qx::ComPtr<IUnknownContainerObject> o;
  if (FAILED(object->QueryInterface(IID_IUnknownContainerObject, o.put_void())) || !o) return E_NOTIMPL;
  qx::ObjInfoHolder info;
  HRESULT hr = o->GetObjectInfo(kKeyMask, info.get());
  if (FAILED(hr)) return hr;
  if (!info->nCount || !info->aObjectId || !info->aClassId || info->aClassId[0] != CLSID_MachineNode)
    return E_NOTIMPL;
  machine_ = info->aObjectId[0];
  machineKey_ = info->aTag ? static_cast<LONG>(info->aTag[0]) : 0;
  bound_ = true;
  eventTimes_.clear();
  settings_.clear();
  return S_OK;
}

bool CMachineInspectionsDAO::DatabaseKey(const OBJID& id, LONG* key, bool ownKey) const {
  OBJID source = id;
  OBJID linked{};
  if (!ownKey && container_->GetLinkSource(&id, &linked, FALSE) == S_OK) source = linked;
  qx::ObjInfoHolder info;
  if (container_->GetObjectsInfo(&source, 1, kKeyMask, info.get()) != S_OK || !info->nCount || !info->aTag)
    return false;
  *key = static_cast<LONG>(info->aTag[0]);
  return true;
}

// ---- listing ----

HRESULT CMachineInspectionsDAO::GetInspections(REFIID riid, void** ppInspections) {
  if (!ppInspections) return E_POINTER;
  *ppInspections = nullptr;
  if (!container_ || !connection_ || !bound_) return E_FAIL;
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  HRESULT hr = Create(CLSID_ObjectRefArray, list);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IClassFactory> attributesClass, commentClass;
  if (FAILED(hr = CoGetClassObject(CLSID_DataAttributes, CLSCTX_SERVER, nullptr, IID_IClassFactory,
                                   attributesClass.put_void())))
    return hr;
  if (FAILED(hr = CoGetClassObject(CLSID_IntEnum, CLSCTX_SERVER, nullptr, IID_IClassFactory, commentClass.put_void())))
    return hr;

  const qx::dao::TimeWindow window = qx::dao::ReadTimeWindow(container_.get());
  const std::u16string sql = ListStatement(window.applies);
  Statement st;
  if (FAILED(hr = st.begin(connection_.get(), Statement::Access::Read))) return hr;
  if (FAILED(hr = st.prepare(sql))) return hr;
  if (FAILED(hr = st.bindLong(u"p2", machineKey_))) return hr;
  if (window.applies) {
    if (FAILED(hr = st.bindTime(u"t1", window.start))) return hr;
    if (FAILED(hr = st.bindTime(u"t2", window.end))) return hr;
  }
  if (FAILED(hr = st.open())) return hr;
  // Room for as many inspections as the last listing had.
  const size_t lastCount = eventTimes_.size();
  eventTimes_.clear();
  eventTimes_.reserve(lastCount);
  if (lastCount && FAILED(hr = list->Alloc(static_cast<ULONG>(lastCount)))) return hr;
  bool hasRow = false;
  if (FAILED(hr = st.atFirstRow(&hasRow))) return hr;
  // The row's three columns (identity, time, comment, in the text's order) in one call, each next
  // row's with the move to it; the comment's room is kept from row to row.
  ARV_CELL cells[3];
  if (hasRow && FAILED(hr = st.cells(0, 3, cells))) return hr;
  qx::ComPtr<IZeltCommon_ObjectRefArrayTake> taker;
  list->QueryInterface(IID_IZeltCommon_ObjectRefArrayTake, taker.put_void());
  std::u16string comment;
  while (hasRow) {
    FILETIME time{};
    LONG id = 0;
    if (FAILED(hr = qx::dao::cellLong(cells[0], &id)) ||
        FAILED(hr = qx::dao::cellTime(cells[1], &time)) || FAILED(hr = qx::dao::cellText(cells[2], comment)))
      return hr;
    eventTimes_.emplace_back(id, time);
    qx::ComPtr<IZeltDict_DataAttributes> attributes;
    if (FAILED(hr = attributesClass->CreateInstance(nullptr, IID_IZeltDict_DataAttributes, attributes.put_void())))
      return hr;
    // The comment's object as the attributes take it; one with a comment gets its description
    // first (a new object's is empty already).
    qx::ComPtr<IDispatch> userDispatch;
    if (comment.empty()) {
      if (FAILED(hr = commentClass->CreateInstance(nullptr, IID_IDispatch, userDispatch.put_void()))) return hr;
    } else {
      qx::ComPtr<IIntEnum> userData;
      if (FAILED(hr = commentClass->CreateInstance(nullptr, IID_IIntEnum, userData.put_void()))) return hr;
      if (!userData) return E_NOINTERFACE;
      if (FAILED(hr = userData->SetDescription(comment.data()))) return hr;
      if (FAILED(hr = userData->QueryInterface(IID_IDispatch, userDispatch.put_void()))) return hr;
    }
    if (!attributes || !userDispatch) return E_NOINTERFACE;
    attributes->put_DataTime(qx::dao::OleDateOf(time));
    attributes->put_EventId(id);
    if (FAILED(hr = attributes->put_UserData(userDispatch.get()))) return hr;
    // The list takes the listing's reference (when it can: a list of another make counts its own).
    if (FAILED(hr = taker ? taker->AddTaken(attributes.detach()) : list->Add(attributes.get()))) return hr;
    if (FAILED(hr = st.nextCells(0, 3, cells, &hasRow))) return hr;
  }
  return list->QueryInterface(riid, ppInspections);
}

// ---- reading parameters ----

struct CMachineInspectionsDAO::Reading {
  qx::ComPtr<IClassFactory> paramProp, pointProp, parameter, unitType, description;
  // A unit: its name and whether it belongs in the first array.
  struct Unit {
    qx::Bstr name;
    bool inFirst = false;
  };
  std::unordered_map<LONG, Unit> units;
  // The settings are mostly met in id order (made one after the other): while they are, a new id
  // is above the largest so far and the list stays in order. From the first that is not,
  // the ids met are also kept in a set, for the look-up of a setting met twice.
  LONG largest = std::numeric_limits<LONG>::min();
  bool inOrder = true;
  std::unordered_set<LONG> met;

  // Whether the setting was met already in this reading (settings: those read so far).
  bool Met(LONG id, const std::vector<Setting>& settings) {
    if (inOrder && id > largest) return false;
    if (inOrder) {
      inOrder = false;
      for (const Setting& s : settings) met.insert(s.id);
    }
    return met.count(id) != 0;
  }
  // A setting added to the reading's list.
  void Add(LONG id) {
    if (!inOrder) met.insert(id);
    largest = std::max(largest, id);
  }
};

HRESULT CMachineInspectionsDAO::GetInspectionParams(LONG inspectionId, REFIID riid1, void** ppParams1, REFIID riid2,
                                                    void** ppParams2) {
  if (!ppParams1 || !ppParams2) return E_POINTER;
  *ppParams1 = *ppParams2 = nullptr;
  if (!container_ || !connection_ || !bound_) return E_FAIL;
  qx::ComPtr<IZeltCommon_ObjectRefArray> first, second;
  HRESULT hr = Create(CLSID_ObjectRefArray, first);
  if (SUCCEEDED(hr)) hr = Create(CLSID_ObjectRefArray, second);
  if (FAILED(hr)) return hr;
  const size_t lastCount = settings_.size();
  settings_.clear();
  settings_.reserve(lastCount);
  // Room for as many parameters as the last reading put in each array.
  if ((lastCounts_[0] && FAILED(hr = first->Alloc(lastCounts_[0]))) ||
      (lastCounts_[1] && FAILED(hr = second->Alloc(lastCounts_[1]))))
    return hr;
  Reading reading;
  if (FAILED(hr = ClassFactory(CLSID_ParamProp, reading.paramProp)) ||
      FAILED(hr = ClassFactory(CLSID_PointProp, reading.pointProp)) ||
      FAILED(hr = ClassFactory(CLSID_Parameter, reading.parameter)) ||
      FAILED(hr = ClassFactory(CLSID_EN_UNIT_TYPES, reading.unitType)) ||
      FAILED(hr = ClassFactory(CLSID_Description, reading.description)))
    return hr;
  qx::ObjInfoHolder points;
  hr = container_->FindSubChildren(&machine_, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, points.get());
  if (FAILED(hr)) return hr;
  const DWORD n = hr == S_OK && points->aObjectId ? points->nCount : 0;
  for (DWORD i = 0; i < n && SUCCEEDED(hr); ++i)
    hr = ReadPoint(points->aObjectId[i], reading, first.get(), second.get());
  // In id order for the look-ups, also when the reading stopped halfway (a write then knows the
  // settings read so far, as it did before).
  if (!reading.inOrder)
    std::sort(settings_.begin(), settings_.end(), [](const Setting& a, const Setting& b) { return a.id < b.id; });
  if (FAILED(hr)) return hr;
  if (!settings_.empty() && FAILED(hr = ReadValues(inspectionId))) return hr;
  lastCounts_[0] = first->GetCount();
  lastCounts_[1] = second->GetCount();
  qx::ComPtr<IUnknown> out1, out2;
  if (FAILED(hr = first->QueryInterface(riid1, out1.put_void()))) return hr;
  if (FAILED(hr = second->QueryInterface(riid2, out2.put_void()))) return hr;
  *ppParams1 = out1.detach();
  *ppParams2 = out2.detach();
  return S_OK;
}

HRESULT CMachineInspectionsDAO::ReadPoint(const OBJID& point, Reading& reading, IZeltCommon_ObjectRefArray* first,
                                          IZeltCommon_ObjectRefArray* second) {
  LONG pointKey = 0;
  if (!DatabaseKey(point, &pointKey)) return E_FAIL;
  // The point's events name the element as it is in this machine (its sub-machine), not the
  // element model it was linked from; a point outside any element has none (NULL). So the
  // collectors write them and the point's trends select them.
  LONG subMachine = -1;
  OBJID element{};
  if (container_->FindSubParent(&point, &CLSID_ElemModelNode, nullptr, &element) == S_OK &&
      !DatabaseKey(element, &subMachine, true))
    return E_FAIL;
  WCHAR name[260] = {};
  HRESULT hr = container_->GetObjectName(&point, 260, name, nullptr);
  if (FAILED(hr)) return hr;
  // The point's own settings: a point that cannot be opened as a settings object fails the reading.
  {
    qx::ComPtr<IDataStorage> settings;
    if (FAILED(container_->OpenObject(&point, nullptr, IID_IDataStorage, settings.put_void(), 0)) || !settings)
      return E_FAIL;
  }
  const qx::Bstr pointName(name);
  qx::ObjInfoHolder params;
  // The children with their tags in one call: a child that is no link needs no call more for its
  // database id.
  hr = container_->FindSubChildren(&point, &CLSID_RetentionParam, nullptr, 0, F_OBJINFO_OBJID | F_OBJINFO_TAG,
                                   params.get());
  if (FAILED(hr)) return hr;
  const DWORD n = hr == S_OK && params->aObjectId ? params->nCount : 0;
  for (DWORD i = 0; i < n; ++i) {
    const OBJID& object = params->aObjectId[i];
    LONG setting = 0;
    OBJID linked{};
    if (!params->aTag || container_->GetLinkSource(&object, &linked, FALSE) == S_OK) {
      if (!DatabaseKey(object, &setting)) return E_FAIL;
    } else {
      setting = static_cast<LONG>(params->aTag[i]);
    }
    if (reading.Met(setting, settings_)) continue;  // two links of one setting: listed once
    qx::ComPtr<IDataStorage> storage;
    if (FAILED(hr = container_->OpenObject(&object, nullptr, IID_IDataStorage, storage.put_void(), 0))) return hr;
    if (!storage) return E_FAIL;
    qx::ComPtr<IParamTemplate> t;
    if (FAILED(hr = storage->GetDataTemplate(IID_IParamTemplate, t.put_void()))) return hr;
    const PARAMREC_tag* record = t ? t->GetPtr() : nullptr;
    if (!record) return E_FAIL;
    const LONG unitCode = record->unit_type_id;

    // The unit and the point's description are objects of the classes the two property objects
    // would make for them, filled in and put (which marks them assigned): the defaults are never
    // made only to be filled in.
    qx::ComPtr<IZeltDict_ParamProp> paramProp;
    qx::ComPtr<IZeltDict_PointProp> pointProp;
    qx::ComPtr<IZeltDict_Parameter> parameter;
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    qx::ComPtr<IZeltDict_Description> description;
    if (FAILED(hr = Create(reading.paramProp.get(), paramProp)) ||
        FAILED(hr = Create(reading.pointProp.get(), pointProp)) ||
        FAILED(hr = Create(reading.parameter.get(), parameter)) || FAILED(hr = Create(reading.unitType.get(), unit)) ||
        FAILED(hr = Create(reading.description.get(), description)))
      return hr;
    auto known = reading.units.find(unitCode);
    if (known == reading.units.end()) {
      Reading::Unit u{qx::Bstr(UnitName(allUnits_.get(), unitCode).c_str()),
                      firstUnits_->FindId(unitCode) < firstUnits_->GetCount()};
      known = reading.units.emplace(unitCode, std::move(u)).first;
    }
    if (FAILED(hr = unit->OLE_SetValue(static_cast<ULONG>(unitCode)))) return hr;
    if (FAILED(hr = unit->OLE_SetDescription(known->second.name.get()))) return hr;
    if (FAILED(hr = paramProp->put_UnitType(unit.get()))) return hr;
    if (FAILED(hr = description->put_Name(pointName.get()))) return hr;
    if (FAILED(hr = description->put_Description(pointName.get()))) return hr;
    if (FAILED(hr = description->put_Ident(setting))) return hr;
    if (FAILED(hr = pointProp->put_Description(description.get()))) return hr;
    // Both property interfaces are dual: each is the IDispatch the parameter takes.
    if (FAILED(hr = parameter->put_Point(pointProp.get()))) return hr;
    if (FAILED(hr = parameter->put_ParamProperties(paramProp.get()))) return hr;
    if (FAILED(hr = (known->second.inFirst ? first : second)->Add(parameter.get()))) return hr;
    settings_.push_back(Setting{setting, pointKey, subMachine, std::move(parameter)});
    reading.Add(setting);
  }
  return S_OK;
}

const CMachineInspectionsDAO::Setting* CMachineInspectionsDAO::FindSetting(LONG id) const {
  const auto it = std::lower_bound(settings_.begin(), settings_.end(), id,
                                   [](const Setting& s, LONG key) { return s.id < key; });
  return it != settings_.end() && it->id == id ? &*it : nullptr;
}

HRESULT CMachineInspectionsDAO::ReadValues(LONG inspectionId) {
  // The rows come by point event and then setting, so a row's setting is mostly the one after the
  // last row's (settings made one after the other): looked at first, else sought. A row of a
  // setting that was not read (a setting no longer in the container) sets nothing.
  size_t next = 0;  // the setting after the last row's
  auto parameterOf = [&](LONG id) -> IZeltDict_Parameter* {
    if (next < settings_.size() && settings_[next].id == id) return settings_[next++].parameter.get();
    const Setting* s = FindSetting(id);
    if (!s) return nullptr;
    next = static_cast<size_t>(s - settings_.data()) + 1;
    return s->parameter.get();
  };
  // One statement over the inspection's values: its text binds the inspection only, so it is the
  // same text every reading and the connection keeps it prepared.
  Statement st;
  HRESULT hr = st.begin(connection_.get(), Statement::Access::Read);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = st.prepare(kValues))) return hr;
  if (FAILED(hr = st.bindLong(u"p1", inspectionId))) return hr;
  if (FAILED(hr = st.open())) return hr;
  bool hasRow = false;
  if (FAILED(hr = st.atFirstRow(&hasRow))) return hr;
  ARV_CELL cells[2];  // the setting and the value, in the text's order; each next row's with the move
  if (hasRow && FAILED(hr = st.cells(0, 2, cells))) return hr;
  while (hasRow) {
    LONG setting = 0;
    float value = 0;
    if (FAILED(hr = qx::dao::cellLong(cells[0], &setting)) || FAILED(hr = qx::dao::cellFloat(cells[1], &value)))
      return hr;
    // A NULL value (one that was not a number, as SQLite keeps it) is no value: read as 0 it
    // would be shown as 0 and written back as 0.
    if (cells[1].kind != ARV_CELL_NULL)
      if (IZeltDict_Parameter* parameter = parameterOf(setting))
        if (FAILED(hr = parameter->put_ParamData(value))) return hr;
    if (FAILED(hr = st.nextCells(0, 2, cells, &hasRow))) return hr;
  }
  return S_OK;
}

// ---- writing parameters ----

HRESULT CMachineInspectionsDAO::CollectValues(IUnknown* params, std::vector<Value>& values) {
  if (!params) return E_INVALIDARG;
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  HRESULT hr = params->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void());
  if (FAILED(hr)) return hr;
  const ULONG n = list->GetCount();
  for (ULONG i = 0; i < n; ++i) {
    qx::ComPtr<IZeltDict_Parameter> parameter;
    if (FAILED(hr = list->getAt(i, IID_IZeltDict_Parameter, parameter.put_void()))) return hr;
    if (!parameter) return E_FAIL;
    float value = 0;
    if (FAILED(hr = parameter->get_ParamData(&value))) return hr;
    if (hr != S_OK) continue;  // no value
    qx::ComPtr<IDispatch> point;
    if (FAILED(hr = parameter->get_Point(point.put()))) return hr;
    qx::ComPtr<IZeltDict_PointProp> pointProp;
    if (!point || FAILED(point->QueryInterface(IID_IZeltDict_PointProp, pointProp.put_void()))) return E_FAIL;
    qx::ComPtr<IZeltDict_Description> description;
    if (FAILED(hr = pointProp->get_Description(description.put()))) return hr;
    if (!description) return E_FAIL;
    LONG setting = 0;
    if (FAILED(hr = description->get_Ident(&setting))) return hr;
    values.push_back({setting, value});
  }
  return S_OK;
}

HRESULT CMachineInspectionsDAO::SetInspectionParams(LONG inspectionId, IUnknown* pParams1, IUnknown* pParams2) {
  if (!container_ || !connection_ || !bound_) return E_FAIL;
  std::vector<Value> values;
  HRESULT hr = CollectValues(pParams1, values);
  if (SUCCEEDED(hr)) hr = CollectValues(pParams2, values);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = StoreValues(inspectionId, values))) return hr;
  return Recalculate(inspectionId);
}

HRESULT CMachineInspectionsDAO::StoreValues(LONG inspectionId, const std::vector<Value>& values) {
  if (values.empty()) return S_OK;
  // Checks that need no database first: nothing is written for an unlisted inspection or a
  // parameter that was not read.
  // One look through the listing for the one inspection a write is about.
  const auto time = std::find_if(eventTimes_.begin(), eventTimes_.end(),
                                 [&](const auto& listed) { return listed.first == inspectionId; });
  if (time == eventTimes_.end()) return E_FAIL;
  for (const Value& v : values)
    if (!FindSetting(v.setting)) return E_FAIL;

  qx::ComPtr<IARVTransaction> tx;
  HRESULT hr = connection_->StartTransaction(tx.put());
  if (FAILED(hr)) return hr;
  if (!tx) return E_FAIL;
  qx::ComPtr<IARVTransaction3> explicitTx;
  if (FAILED(hr = tx->QueryInterface(IID_IARVTransaction3, explicitTx.put_void()))) return hr;
  if (FAILED(hr = explicitTx->Begin())) return hr;

  auto findValue = [&](LONG setting, LONG* valueKey) -> HRESULT {
    qx::ComPtr<IARVDataSet> ds;
    HRESULT h = tx->NewQuery(kFindValue, ds.put());
    if (FAILED(h)) return h;
    if (!ds) return E_FAIL;
    if (FAILED(h = ds->SetParamAsLong(u"p1", inspectionId, FALSE)) ||
        FAILED(h = ds->SetParamAsLong(u"p2", setting, FALSE)) || FAILED(h = ds->Open()))
      return h;
    if (ds->EndOfFile() != S_FALSE) return S_FALSE;
    return ds->GetAsLONG(u"data_id", valueKey);
  };
  auto write = [&](const Value& v) -> HRESULT {
    LONG valueKey = -1;
    HRESULT h = findValue(v.setting, &valueKey);
    if (FAILED(h)) return h;
    if (h == S_OK) {
      return RunOnTransaction(tx.get(), kUpdateValue, [&](IARVDataSet* ds) {
        HRESULT b = ds->SetParamAsFloat(u"p1", v.value, FALSE);
        if (SUCCEEDED(b)) b = ds->SetParamAsString(u"p2", nullptr, TRUE);
        if (SUCCEEDED(b)) b = ds->SetParamAsLong(u"p3", valueKey, FALSE);
        return b;
      });
    }
    const Setting& setting = *FindSetting(v.setting);
    // The point event and its link through the database objects (they join the transaction).
    qx::ComPtr<IDBPointEvent> pointEvent;
    if (FAILED(h = Create(CLSID_DBPointEvent, pointEvent))) return h;
    qx::ComPtr<IDBConnectableObject> connectable;
    if (FAILED(h = pointEvent->QueryInterface(IID_IDBConnectableObject, connectable.put_void()))) return h;
    if (FAILED(h = connectable->SetSource(connectionSource_.get()))) return h;
    if (FAILED(h = pointEvent->SetEventPoint(setting.point, machineKey_, setting.subMachine))) return h;
    qx::ComPtr<IDBEventLink> link;
    if (FAILED(h = Create(CLSID_DBEventLink, link))) return h;
    connectable.reset();
    if (FAILED(h = link->QueryInterface(IID_IDBConnectableObject, connectable.put_void()))) return h;
    if (FAILED(h = connectable->SetSource(connectionSource_.get()))) return h;
    const LONGLONG ticks = static_cast<LONGLONG>((static_cast<uint64_t>(time->second.dwHighDateTime) << 32) |
                                                 time->second.dwLowDateTime);
    LONG pointEventKey = -1;
    if (FAILED(h = pointEvent->InsertEvent(ticks, -1, 0, nullptr, &pointEventKey))) return h;
    if (FAILED(h = link->LinkMachinePointEvents(pointEventKey, inspectionId, kValueLinkType, nullptr, nullptr)))
      return h;
    return RunOnTransaction(tx.get(), kInsertValue, [&](IARVDataSet* ds) {
      HRESULT b = ds->SetParamAsLong(u"p2", v.setting, FALSE);
      if (SUCCEEDED(b)) b = ds->SetParamAsLong(u"p3", pointEventKey, FALSE);
      if (SUCCEEDED(b)) b = ds->SetParamAsLong(u"p4", 0, TRUE);
      if (SUCCEEDED(b)) b = ds->SetParamAsFloat(u"p5", v.value, FALSE);
      if (SUCCEEDED(b)) b = ds->SetParamAsString(u"p6", nullptr, TRUE);
      return b;
    });
  };
  for (const Value& v : values) {
    if (FAILED(hr = write(v))) {
      tx->Rollback();
      return hr;
    }
  }
  return tx->Commit();
}

HRESULT CMachineInspectionsDAO::Recalculate(LONG inspectionId) {
  qx::ComPtr<IIntArray> events;
  HRESULT hr = Create(CLSID_IntArray, events);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = events->Add(static_cast<ULONG>(inspectionId)))) return hr;
  qx::ComPtr<IObjectInterface> machine;
  if (FAILED(hr = container_->OpenObject(&machine_, nullptr, IID_IObjectInterface, machine.put_void(), 0))) return hr;
  if (!machine) return E_FAIL;
  qx::ComPtr<IQXPL_InspectionDataRecalculating> recalc;
  if (FAILED(hr = machine->GetObjectInterface(CLSID_SurveyDataRecalcDAO, IID_IQXPL_InspectionDataRecalculating,
                                              recalc.put_void())))
    return hr;
  if (!recalc) return E_FAIL;
  if (FAILED(hr = recalc->Recalculate_MachineEvents(events.get()))) return hr;
  // The call answers S_OK whatever the run's outcome: the status tells.
  BOOL succeeded = FALSE;
  HRESULT result = E_FAIL;
  qx::ComPtr<IUnknown> status;
  if (FAILED(hr = recalc->GetStatus(&succeeded, &result, IID_IUnknown, status.put_void()))) return hr;
  if (!succeeded) return FAILED(result) ? result : E_FAIL;
  return S_OK;
}

// ---- comment ----

HRESULT CMachineInspectionsDAO::SetInspectionComment(LONG inspectionId, BSTR comment) {
  if (!container_ || !connection_) return E_FAIL;
  Statement st;
  HRESULT hr = st.begin(connection_.get(), Statement::Access::Write);
  if (FAILED(hr)) return hr;
  // A comment for an inspection that is gone, or is another machine's, is stored nowhere: the
  // caller is told rather than shown it as saved.
  if (FAILED(hr = st.prepare(kFindInspection))) return hr;
  if (FAILED(hr = st.bindLong(u"p2", inspectionId)) || FAILED(hr = st.bindLong(u"p3", machineKey_))) return hr;
  if (FAILED(hr = st.open())) return hr;
  bool found = false;
  if (FAILED(hr = st.atFirstRow(&found))) return hr;
  if (!found) return E_FAIL;
  if (FAILED(hr = st.prepare(kSetComment))) return hr;
  if (FAILED(hr = st.bindText(u"p1", comment ? comment : u""))) return hr;
  if (FAILED(hr = st.bindLong(u"p2", inspectionId))) return hr;
  return st.execute();
}

// ---- class table ----

namespace {

const tagFactoryData kClassTable[] = {
    {&CLSID_QXPL_SurveyEdit_MachineInspectionsDAO, &CreateFrameworkObject<CMachineInspectionsDAO>,
     u"SurveyEdit Data Access Objects", nullptr, u"Both", {0, 1}, u"QXPL_SurveyEdit_MachineInspectionsDAO", nullptr,
     nullptr, 0, nullptr, nullptr, 0, 0},
};

}  // namespace

std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace surveyedit
