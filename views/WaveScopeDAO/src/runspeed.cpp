// Writing a rotation speed read off a measurement: the value of a tachometer point's
// rotation-speed parameter at one machine event, then a recalculation request for that event.
// A new value's point event, link and value are written in one transaction: all or nothing.
#include "signalquery.h"

#include "qx/com.h"
#include "qxdao/statement.h"
#include "qxdao/wavescope.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/qxdbobj.h"

using qx::dao::Statement;

namespace wavescope {

namespace {

constexpr const char16_t* kFindValue =
    u"select pv.PARAM_VALUE_ID as data_id FROM TMACHINE_EVENTS me, TPOINT_EVENTS pe, TMACHINE_POINT_EVENT_LINKS mpe, "
    u"TPARAM_VALUES pv WHERE ( me.MACHINE_EVENT_ID = :p1 ) AND ( me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( "
    u"mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pv.POINT_EVENT_ID ) AND ( "
    u"pv.param_setting_id  = :p2 )";
constexpr const char16_t* kInsertValue =
    u" INSERT INTO tparam_values ( param_setting_id, point_event_id,  param_group_index, param_value, comment ) "
    u"VALUES( :p2, :p3, :p4, :p5, :p6 )";
constexpr const char16_t* kUpdateValue =
    u"UPDATE tparam_values SET param_value = :p1 ,comment = :p2  WHERE param_value_id = :p3 ";
// Takes the machine event's row for the write transaction (it changes nothing): a second writer
// of the same event waits until the first has committed.
constexpr const char16_t* kTakeEvent =
    u"UPDATE TMACHINE_EVENTS SET MACHINE_ID = MACHINE_ID WHERE MACHINE_EVENT_ID = :p1";
constexpr LONG kRunSpeedLinkType = 4;

// One statement on an open write transaction.
HRESULT RunOnTransaction(IARVTransaction* tx, const char16_t* sql,
                         const std::function<HRESULT(IARVDataSet*)>& bind) {
  qx::ComPtr<IARVDataSet> ds;
  HRESULT hr = tx->NewQuery(sql, ds.put());
  if (FAILED(hr)) return hr;
  if (!ds) return E_FAIL;
  if (FAILED(hr = bind(ds.get()))) return hr;
  return ds->Execute();
}

// The key of a value of the setting at a point event linked to the machine event, on an open
// transaction: S_OK with *valueKey, S_FALSE for none.
HRESULT FindValueOnTransaction(IARVTransaction* tx, LONG eventKey, LONG settingKey, LONG* valueKey) {
  *valueKey = -1;
  qx::ComPtr<IARVDataSet> ds;
  HRESULT hr = tx->NewQuery(kFindValue, ds.put());
  if (FAILED(hr)) return hr;
  if (!ds) return E_FAIL;
  if (FAILED(hr = ds->SetParamAsLong(u"p1", eventKey, FALSE))) return hr;
  if (FAILED(hr = ds->SetParamAsLong(u"p2", settingKey, FALSE))) return hr;
  if (FAILED(hr = ds->Open())) return hr;
  hr = ds->EndOfFile();
  if (FAILED(hr)) return hr;
  if (hr == S_OK) return S_FALSE;
  hr = ds->GetAsLONG(u"data_id", valueKey);
  ds->Close();
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace

HRESULT SignalListQuery::FindExistingRunSpeedValue(LONG eventKey, LONG pointNumber, LONG* valueKey) {
  if (!valueKey) return E_POINTER;
  *valueKey = -1;
  auto setting = settingOfPointNumber_.find(pointNumber);
  if (setting == settingOfPointNumber_.end()) return E_INVALIDARG;
  Statement st;
  HRESULT hr = st.begin(connection_.get(), Statement::Access::Read);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = st.prepare(kFindValue))) return hr;
  if (FAILED(hr = st.bindLong(u"p1", eventKey))) return hr;
  if (FAILED(hr = st.bindLong(u"p2", setting->second))) return hr;
  if (FAILED(hr = st.open())) return hr;
  bool hasRow = false;
  if (FAILED(hr = st.atFirstRow(&hasRow))) return hr;
  if (!hasRow) return S_FALSE;
  st.getLong(u"data_id", valueKey);
  return S_OK;
}

HRESULT SignalListQuery::SetRunSpeed(LONG eventKey, LONG pointNumber, float value) {
  auto setting = settingOfPointNumber_.find(pointNumber);
  if (setting == settingOfPointNumber_.end()) return E_FAIL;
  const LONG settingKey = setting->second;
  HRESULT hr;
  auto unit = unitOfParameter_.find(settingKey);
  if (unit != unitOfParameter_.end() && unit->second != kUnitHz)
    if (FAILED(hr = ConvertValue(value, kUnitHz, unit->second, &value))) return hr;
  if (FAILED(hr = WriteRunSpeed(eventKey, pointNumber, settingKey, value))) return hr;
  return RequestRecalculation(eventKey);
}

HRESULT SignalListQuery::WriteRunSpeed(LONG eventKey, LONG pointNumber, LONG settingKey, float value) {
  qx::ComPtr<IARVTransaction> tx;
  if (!connection_) return E_UNEXPECTED;
  HRESULT hr = connection_->StartTransaction(tx.put());
  if (FAILED(hr)) return hr;
  if (!tx) return E_FAIL;
  qx::ComPtr<IARVTransaction3> explicitTx;
  if (FAILED(hr = tx->QueryInterface(IID_IARVTransaction3, explicitTx.put_void()))) return hr;
  if (FAILED(hr = explicitTx->Begin())) return hr;

  // The value is looked for on the write transaction once the event's row is taken: a value another
  // writer of the event committed meanwhile is updated, not doubled by a second point event.
  LONG valueKey = -1;
  bool exists = false;
  int64_t time = 0;
  LONG pointKey = 0, subMachineKey = 0;
  auto find = [&]() -> HRESULT {
    HRESULT h = RunOnTransaction(tx.get(), kTakeEvent,
                                 [&](IARVDataSet* ds) { return ds->SetParamAsLong(u"p1", eventKey, FALSE); });
    if (FAILED(h)) return h;
    if (FAILED(h = FindValueOnTransaction(tx.get(), eventKey, settingKey, &valueKey))) return h;
    exists = h == S_OK;
    if (exists) return S_OK;
    auto t = eventTimes_.find(eventKey);
    auto p = pointKeyOfNumber_.find(pointNumber);
    auto s = subMachineOfNumber_.find(pointNumber);
    if (t == eventTimes_.end() || p == pointKeyOfNumber_.end() || s == subMachineOfNumber_.end()) return E_FAIL;
    time = t->second;
    pointKey = p->second;
    subMachineKey = s->second;
    return S_OK;
  };

  auto write = [&]() -> HRESULT {
    if (exists) {
      return RunOnTransaction(tx.get(), kUpdateValue, [&](IARVDataSet* ds) {
        HRESULT h = ds->SetParamAsFloat(u"p1", value, FALSE);
        if (SUCCEEDED(h)) h = ds->SetParamAsString(u"p2", nullptr, TRUE);
        if (SUCCEEDED(h)) h = ds->SetParamAsLong(u"p3", valueKey, FALSE);
        return h;
      });
    }
    // The point event and its link, through the database objects (they join the transaction).
    qx::ComPtr<IDBPointEvent> pointEvent;
    HRESULT h = Create(CLSID_DBPointEvent, pointEvent);
    if (FAILED(h)) return h;
    qx::ComPtr<IDBConnectableObject> connectable;
    if (FAILED(h = pointEvent->QueryInterface(IID_IDBConnectableObject, connectable.put_void()))) return h;
    if (FAILED(h = connectable->SetSource(connectionSource_.get()))) return h;
    pointEvent->SetEventPoint(pointKey, machineKey_, subMachineKey);
    qx::ComPtr<IDBEventLink> link;
    if (FAILED(h = Create(CLSID_DBEventLink, link))) return h;
    connectable.reset();
    if (FAILED(h = link->QueryInterface(IID_IDBConnectableObject, connectable.put_void()))) return h;
    if (FAILED(h = connectable->SetSource(connectionSource_.get()))) return h;
    LONG pointEventKey = -1;
    if (FAILED(h = pointEvent->InsertEvent(time, -1, 0, nullptr, &pointEventKey))) return h;
    if (FAILED(h = link->LinkMachinePointEvents(pointEventKey, eventKey, kRunSpeedLinkType, nullptr, nullptr)))
      return h;
    return RunOnTransaction(tx.get(), kInsertValue, [&](IARVDataSet* ds) {
      HRESULT b = ds->SetParamAsLong(u"p2", settingKey, FALSE);
      if (SUCCEEDED(b)) b = ds->SetParamAsLong(u"p3", pointEventKey, FALSE);
      if (SUCCEEDED(b)) b = ds->SetParamAsLong(u"p4", 0, TRUE);
      if (SUCCEEDED(b)) b = ds->SetParamAsFloat(u"p5", value, FALSE);
      if (SUCCEEDED(b)) b = ds->SetParamAsString(u"p6", nullptr, TRUE);
      return b;
    });
  };
  hr = find();
  if (SUCCEEDED(hr)) hr = write();
  if (FAILED(hr)) {
    tx->Rollback();
    return hr;
  }
  return tx->Commit();
}

HRESULT SignalListQuery::RequestRecalculation(LONG eventKey) {
  qx::ComPtr<IIntArray> events;
  HRESULT hr = Create(CLSID_IntArray, events, CLSCTX_ALL);
  if (FAILED(hr)) return hr;
  events->Add(static_cast<ULONG>(eventKey));
  qx::ComPtr<IObjectInterface> machine;
  if (FAILED(hr = container_->OpenObject(&machine_, nullptr, IID_IObjectInterface, machine.put_void(), 0))) return hr;
  if (!machine) return E_FAIL;
  qx::ComPtr<IQXPL_InspectionDataRecalculating> recalc;
  hr = machine->GetObjectInterface(CLSID_SurveyDataRecalcDAO, IID_IQXPL_InspectionDataRecalculating,
                                   recalc.put_void());
  if (FAILED(hr)) return hr;
  if (!recalc) return E_FAIL;
  recalc->Recalculate_MachineEvents(events.get());  // its result is not looked at
  return S_OK;
}

}  // namespace wavescope
