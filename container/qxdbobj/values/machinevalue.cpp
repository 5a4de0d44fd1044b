// Machine values: the machine events of one machine written with the value conventions and read
// as trends, either as the event list or as the inspections with the number of point
// measurements linked to each.
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "bulkvalues.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/bulkvalues.h"

namespace qxdbobj {
namespace {

// Writes the events of a machine and reads them back as rows, either event by event or summed up
// per inspection. OpenIterator turns the caller's filter object into a TMachineFilter,
// BuildMachineQuery makes the statement, its parameters and its lists from that, and the opened
// data set is attached to a TMachineValueIterator, which lays out and fills the columns. The
// number 6 or 7 given as nKind travels the whole way: it picks the statement, then becomes the
// iterator's mode. SetMachineId has to come before Insert or OpenIterator, since both take the
// machine from the object.
constexpr const char16_t* kMachineEventList =
    u"SELECT agent_id, event_time, enum_id, enum_group_id, comment FROM tmachine_events ";
// The inner join drops events without a linked point measurement, so a count is at least 1. The
// conditions go between this head and the GROUP BY tail.
constexpr const char16_t* kInspectionSummaryHead =
    u" SELECT  me.event_time,  me.comment,  COUNT( mpe.point_event_id) AS count_measurements FROM TMACHINE_EVENTS me "
    u"INNER JOIN TMACHINE_POINT_EVENT_LINKS mpe ON  (mpe.machine_event_id = me.machine_event_id) ";
constexpr const char16_t* kInspectionSummaryTail = u" GROUP BY me.event_time, me.comment";
// Insert binds these markers by name, so the names must match there; the order of the bind calls
// does not matter.
constexpr const char16_t* kMachineEventInsert =
    u" INSERT INTO tmachine_events(  machine_id,  enum_group_id,  enum_id,  event_time,  agent_id,  comment) VALUES "
    u"(:p2,:p3,:p4,:p5,:p6,:p7)";
constexpr const char16_t* kMachineCommentUpdate = u" UPDATE tmachine_events SET comment = ?p1 WHERE machine_event_id = ?p2";

// A filter without the interface key gives an empty list, which BuildMachineQuery takes as no
// restriction.
std::vector<LONG> intList(IUnknown* filter, const GUID& key) {
  std::vector<LONG> out;
  qx::ComPtr<IIntArray> a;
  if (FAILED(filter->QueryInterface(key, a.put_void())) || !a) return out;
  const ULONG n = a->GetCount();
  const ULONG* v = n ? a->Ary() : nullptr;
  for (ULONG i = 0; v && i < n; ++i) out.push_back(static_cast<LONG>(v[i]));
  return out;
}

// DefineRow and ReadRow must agree for each mode: every key ReadRow fills has to be a column that
// DefineRow added.
class TMachineValueIterator final : public TDBDataValueIterator {
 public:
  TMachineValueIterator() : TDBDataValueIterator(nullptr) {}

 protected:
  bool DefineRow(LONG mode, IObjectArray* a) override {
    if (mode == 6) {
      AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbAgent);
      AddColumn(a, CLSID_TimeScalar, IID_ITimeScalar, IID_IDbTime);
      AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbMachineEnum);
      AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbMachineGroup);
      AddColumn(a, CLSID_IntEnum, IID_IIntEnum, IID_IDbComment);
      return true;
    }
    if (mode == 7) {
      AddColumn(a, CLSID_TimeScalar, IID_ITimeScalar, IID_IDbTime);
      AddColumn(a, CLSID_IntEnum, IID_IIntEnum, IID_IDbComment);
      AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IIntScalar);
      return true;
    }
    // Refusing other modes here is what lets ReadRow treat everything but 6 as mode 7.
    return false;
  }
  HRESULT ReadRow(LONG mode, IObjectArray* a, DWORD row) override {
    HRESULT hr;
    if (mode == 6) {
      if (FAILED(hr = SetLong(a, row, IID_IDbAgent, u"agent_id"))) return hr;
      if (FAILED(hr = SetLong(a, row, IID_IDbMachineEnum, u"enum_id"))) return hr;
      if (FAILED(hr = SetLong(a, row, IID_IDbMachineGroup, u"enum_group_id"))) return hr;
      if (FAILED(hr = SetTime(a, row, IID_IDbTime, u"event_time"))) return hr;
      return SetComment(a, row, u"comment");
    }
    if (FAILED(hr = SetTime(a, row, IID_IDbTime, u"event_time"))) return hr;
    if (FAILED(hr = SetComment(a, row, u"comment"))) return hr;
    return SetLong(a, row, IID_IIntScalar, u"count_measurements");
  }
};

class TDBMachineValue final : public TUnknownT<TDBConnectableObject, IDBMachineValue> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IDBMachineValue) return ReturnInterface(static_cast<IDBMachineValue*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IDBMachineValue ? S_OK : TUnknownT::InterfaceSupportsErrorInfo(riid);
  }

  STDMETHOD(GetMachineId)(LONG* pId) override {
    if (!pId) return E_POINTER;
    *pId = m_machine;
    return S_OK;
  }
  // The number is stored unchecked. Zero makes OpenIterator read the events of all machines, while
  // Insert would bind the zero as it stands.
  STDMETHOD(SetMachineId)(LONG nId) override {
    m_machine = nId;
    return S_OK;
  }

  // All four members are fetched before the transaction starts, so an incomplete data object
  // returns its QueryInterface code without touching the database. *pEventId stays -1 until the
  // row is in.
  STDMETHOD(Insert)(IUnknown* pData, LPCWSTR pszComment, LONG* pEventId) override {
    if (!pEventId) return E_POINTER;
    *pEventId = -1;
    if (!pData) return E_POINTER;
    QX_DB_METHOD_BEGIN
    qx::ComPtr<IIntScalar> group, value, agent;
    qx::ComPtr<ITimeScalar> time;
    HRESULT hr;
    if (FAILED(hr = pData->QueryInterface(IID_IDbMachineGroup, group.put_void()))) return hr;
    if (FAILED(hr = pData->QueryInterface(IID_IDbMachineEnum, value.put_void()))) return hr;
    if (FAILED(hr = pData->QueryInterface(IID_IDbTime, time.put_void()))) return hr;
    if (FAILED(hr = pData->QueryInterface(IID_IDbAgent, agent.put_void()))) return hr;
    if (!group || !value || !time || !agent) return E_NOINTERFACE;
    IARVConnection* c = Connection();
    qx::ComPtr<IARVTransaction> t;
    ARV::ThrowComError(c->StartTransaction(t.put()), c, IID_IARVConnection);
    qx::ComPtr<IARVDataSet> ds;
    ARV::ThrowComError(t->NewQuery(kMachineEventInsert, ds.put()), t.get(), IID_IARVTransaction);
    auto check = [&](HRESULT r) { ARV::ThrowComError(r, ds.get(), IID_IARVDataSet); };
    check(ds->SetParamAsLong(u"p2", m_machine, FALSE));
    check(ds->SetParamAsLong(u"p3", static_cast<LONG>(group->GetValue()), FALSE));
    check(ds->SetParamAsLong(u"p4", static_cast<LONG>(value->GetValue()), FALSE));
    check(ds->SetParamAsLong(u"p6", static_cast<LONG>(agent->GetValue()), FALSE));
    // FILETIME holds the 64-bit time as two halves, low one first: 0x0000000200000005 becomes low
    // 5 and high 2.
    const uint64_t v = time->GetValue();
    check(ds->SetParamAsDateTime(u"p5", FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}, FALSE));
    // A null comment is stored as a database null; an empty one is still bound as text.
    check(ds->SetParamAsString(u"p7", pszComment, pszComment == nullptr));
    check(ds->Execute());
    // The finished statement is released first, then the new identity is asked for in the same
    // transaction that ran the insert.
    ds = nullptr;
    *pEventId = GetIdentity(t.get());
    return S_OK;
    QX_DB_METHOD_END(IID_IDBMachineValue)
  }

  STDMETHOD(OpenIterator)(IUnknown* pFilter, LONG nKind, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    QX_DB_METHOD_BEGIN
    TTrendQuery q;
    // An unsupported nKind comes back as E_NOTIMPL here, before any query is made.
    HRESULT hr = BuildMachineQuery(m_machine, nKind, ReadMachineFilter(pFilter), &q);
    if (FAILED(hr)) return hr;
    qx::ComPtr<IARVDataSet> ds = ReadQuery(q.sql.c_str());
    BindTrendParams(ds.get(), q);
    ARV::ThrowComError(ds->Open(), ds.get(), IID_IARVDataSet);
    auto* it = new (std::nothrow) TMachineValueIterator();
    if (!it) return E_OUTOFMEMORY;
    // The first reference is held through inner. QueryInterface adds the caller's own, and the
    // Release below gives up the first, so after a failure nothing keeps the iterator alive.
    IUnknown* inner = it->GetNondelegatingUnknown();
    hr = it->Attach(ds.get(), q.mode);
    if (SUCCEEDED(hr)) hr = inner->QueryInterface(riid, ppv);
    inner->Release();
    return hr;
    QX_DB_METHOD_END(IID_IDBMachineValue)
  }

  // A null comment means leave it alone and succeeds at once. The row is found by event number
  // only, so the machine set on the object plays no part.
  STDMETHOD(Update)(LONG, LONG nEventId, LPCWSTR pszComment) override {
    if (!pszComment) return S_OK;
    QX_DB_METHOD_BEGIN
    auto ds = WriteQuery(kMachineCommentUpdate);
    ARV::ThrowComError(ds->SetParamAsString(u"p1", pszComment, FALSE), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->SetParamAsLong(u"p2", nEventId, FALSE), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
    return S_OK;
    QX_DB_METHOD_END(IID_IDBMachineValue)
  }

 private:
  LONG m_machine = 0;
};

}  // namespace

// Parts the filter does not offer are not errors: the field keeps its starting value. A null
// filter gives a TMachineFilter with nothing set.
TMachineFilter ReadMachineFilter(IUnknown* filter) {
  TMachineFilter f;
  if (!filter) return f;
  qx::ComPtr<IIntScalar> group;
  if (SUCCEEDED(filter->QueryInterface(IID_IGroupIdTrendFilter, group.put_void())) && group)
    f.group = static_cast<LONG>(group->GetValue());
  ReadTimeOrderFilter(filter, f);
  f.agents = intList(filter, IID_IAgentIdTrendFilter);
  f.enums = intList(filter, IID_IEnumIdTrendFilter);
  return f;
}

// Each active condition adds its text to w and its value to params or lists under the same marker
// name. Machine 5 with agents 1 and 2 and kind 6 gives " WHERE machine_id = :p1 AND agent_id IN
// (:agents)", with p1 = 5 in params and {1, 2} in lists.
HRESULT BuildMachineQuery(LONG machine, LONG kind, const TMachineFilter& f, TTrendQuery* q) {
  if (kind != 6 && kind != 7) return E_NOTIMPL;
  // The inspection statement joins two tables and names the events "me", so its columns need the
  // prefix; the event list has no alias.
  const std::u16string p = kind == 7 ? u"me." : u"";
  // A query object used before must not carry its old markers into the new text.
  q->params.clear();
  q->lists.clear();
  std::u16string w;
  auto cond = [&](const std::u16string& c) {
    // An empty w marks the first condition, which opens with WHERE; later ones follow with AND.
    w += w.empty() ? u" WHERE " : u" AND ";
    w += c;
  };
  // A list is one list marker, whatever its length.
  auto list = [&](const char16_t* column, const char16_t* marker, const std::vector<LONG>& values) {
    cond(p + column + u" IN (:" + marker + u")");
    q->lists.emplace_back(marker, values);
  };
  // Zero stands for no restriction, for the machine as for the group below.
  if (machine != 0) {
    cond(p + u"machine_id = :p1");
    q->params.push_back(TTrendParam{u"p1", false, machine, false});
  }
  if (f.group != 0) {
    cond(p + u"enum_group_id = :p2");
    q->params.push_back(TTrendParam{u"p2", false, f.group, false});
  }
  if (!f.agents.empty()) list(u"agent_id", u"agents", f.agents);
  if (!f.enums.empty()) list(u"enum_id", u"enums", f.enums);
  if (f.hasT1) {
    // Both time limits are inclusive: an event exactly at t1 or t2 is returned.
    cond(p + u"event_time >= :t1");
    q->params.push_back(TTrendParam{u"t1", true, static_cast<int64_t>(f.t1), false});
  }
  if (f.hasT2) {
    cond(p + u"event_time <= :t2");
    q->params.push_back(TTrendParam{u"t2", true, static_cast<int64_t>(f.t2), false});
  }
  q->sql = kind == 6 ? kMachineEventList + w : kInspectionSummaryHead + w + kInspectionSummaryTail;
  // Order 0 leaves the rows unsorted, 1 sorts oldest first and any other value newest first. This
  // has to come last, after the GROUP BY of kind 7.
  if (f.order != 0) q->sql += f.order == 1 ? u" ORDER BY event_time ASC" : u" ORDER BY event_time DESC";
  q->mode = kind;
  return S_OK;
}

HRESULT CreateDBMachineValue(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBMachineValue>(o, p); }

}  // namespace qxdbobj
