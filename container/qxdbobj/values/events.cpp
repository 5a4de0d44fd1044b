// Point events, machine events and the links between events.
#include "frame/dbframe.h"
#include "qxdbobj/qxdbobj.h"
#include "values.h"

namespace qxdbobj {
namespace {

// Splits the 64-bit time into the two halves of a FILETIME: 0x0000000100000002 gives dwLowDateTime
// 2 and dwHighDateTime 1.
FILETIME toFileTime(LONGLONG t) {
  return FILETIME{static_cast<DWORD>(uint64_t(t)), static_cast<DWORD>(uint64_t(t) >> 32)};
}

// A negative number is stored as NULL, while 0 is kept as a value. The event classes start their
// identities at -1, so one that was not set goes into the table as NULL, and a caller can pass -1
// for an index, enum or agent that it does not have.
void bindLongOrNull(IARVDataSet* ds, const char16_t* name, LONG v) {
  ARV::ThrowComError(ds->SetParamAsLong(name, v, v < 0), ds, IID_IARVDataSet);
}

// Inserts events for a point chosen beforehand. SetEventPoint keeps three identities in the object
// and InsertEvent uses them until they are set again, so one call serves a series of inserts.
// Without it the events carry NULL in all three columns.
class TDBPointEvent final : public TUnknownT<TDBConnectableObject, IDBPointEvent> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    // A null ppv goes on to the base together with the IIDs not handled here.
    if (ppv && riid == IID_IDBPointEvent) return ReturnInterface(static_cast<IDBPointEvent*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IDBPointEvent ? S_OK : TUnknownT::InterfaceSupportsErrorInfo(riid);
  }

  STDMETHOD(SetEventPoint)(LONG nPointSettingId, LONG nMachineId, LONG nSubMachineId) override {
    m_pointSetting = nPointSettingId;
    m_machine = nMachineId;
    m_subMachine = nSubMachineId;
    return S_OK;
  }
  STDMETHOD(InsertEvent)(LONGLONG time, LONG nGroupIndex, LONG nSyncIndex, LPCWSTR pszComment,
                         LONG* pEventId) override {
    QX_DB_METHOD_BEGIN
    IARVConnection* c = Connection();
    // The insert and the query for its identity go through this one transaction, so GetIdentity is
    // asked where the row was written.
    qx::ComPtr<IARVTransaction> t;
    ARV::ThrowComError(c->StartTransaction(t.put()), c, IID_IARVConnection);
    qx::ComPtr<IARVDataSet> ds;
    // The markers start at :p2, and each is matched by name with a bind call below. A column added
    // here needs its marker and its bind call as well.
    ARV::ThrowComError(t->NewQuery(u"INSERT INTO tpoint_events ( point_setting_id, machine_id, sub_machine_id, "
                                   u"point_event_time, point_event_group_index, point_event_synchro_index, comment ) "
                                   u"VALUES ( :p2, :p3, :p4, :p5, :p6, :p7, :p8 )",
                                   ds.put()),
                       t.get(), IID_IARVTransaction);
    bindLongOrNull(ds.get(), u"p2", m_pointSetting);
    bindLongOrNull(ds.get(), u"p3", m_machine);
    bindLongOrNull(ds.get(), u"p4", m_subMachine);
    ARV::ThrowComError(ds->SetParamAsDateTime(u"p5", toFileTime(time), FALSE), ds.get(), IID_IARVDataSet);
    bindLongOrNull(ds.get(), u"p6", nGroupIndex);
    bindLongOrNull(ds.get(), u"p7", nSyncIndex);
    // Only a null pointer is flagged as NULL; an empty comment is passed on as text.
    ARV::ThrowComError(ds->SetParamAsString(u"p8", pszComment, pszComment == nullptr), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
    // The identity is asked for only after Execute has written the row, and only when the caller
    // gave a place for it.
    if (pEventId) *pEventId = GetIdentity(t.get());
    return S_OK;
    QX_DB_METHOD_END(IID_IDBPointEvent)
  }

 private:
  LONG m_pointSetting = -1, m_machine = -1, m_subMachine = -1;
};

// Works like the point event, but keeps only the machine between calls. The enum group, the enum
// and the agent come with each insert, and a negative one is stored as NULL.
class TDBMachineEvent final : public TUnknownT<TDBConnectableObject, IDBMachineEvent> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IDBMachineEvent) return ReturnInterface(static_cast<IDBMachineEvent*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IDBMachineEvent ? S_OK : TUnknownT::InterfaceSupportsErrorInfo(riid);
  }

  STDMETHOD(SetEventMachine)(LONG nMachineId) override {
    m_machine = nMachineId;
    return S_OK;
  }
  STDMETHOD(InsertEvent)(LONGLONG time, LPCWSTR pszComment, LONG nEnumGroup, LONG nEnumId, LONG nAgent,
                         LONG* pEventId) override {
    QX_DB_METHOD_BEGIN
    IARVConnection* c = Connection();
    qx::ComPtr<IARVTransaction> t;
    ARV::ThrowComError(c->StartTransaction(t.put()), c, IID_IARVConnection);
    qx::ComPtr<IARVDataSet> ds;
    ARV::ThrowComError(t->NewQuery(u"INSERT INTO tmachine_events (machine_id, enum_group_id, enum_id, event_time, "
                                   u"agent_id, comment ) VALUES ( :p2,:p3,:p4,:p5,:p6,:p7 );",
                                   ds.put()),
                       t.get(), IID_IARVTransaction);
    bindLongOrNull(ds.get(), u"p2", m_machine);
    bindLongOrNull(ds.get(), u"p3", nEnumGroup);
    bindLongOrNull(ds.get(), u"p4", nEnumId);
    ARV::ThrowComError(ds->SetParamAsDateTime(u"p5", toFileTime(time), FALSE), ds.get(), IID_IARVDataSet);
    bindLongOrNull(ds.get(), u"p6", nAgent);
    ARV::ThrowComError(ds->SetParamAsString(u"p7", pszComment, pszComment == nullptr), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->Open(), ds.get(), IID_IARVDataSet);
    if (pEventId) *pEventId = GetIdentity(t.get());
    return S_OK;
    QX_DB_METHOD_END(IID_IDBMachineEvent)
  }

 private:
  LONG m_machine = -1;
};

// Stores links between two events. The public methods differ in their table and in how they order
// the two events, while link does the checking and binding for them. Each statement therefore has
// to use ?p1 and ?p2 for the events, ?p3 for the link type and ?p4 for the comment.
class TDBEventLink final : public TUnknownT<TDBConnectableObject, IDBEventLink> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IDBEventLink) return ReturnInterface(static_cast<IDBEventLink*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IDBEventLink ? S_OK : TUnknownT::InterfaceSupportsErrorInfo(riid);
  }

  STDMETHOD(LinkMachineEvents)(LONG nCause, LONG nConsequence, LONG nLinkType, LPCWSTR pszComment,
                               LONG* pLinkId) override {
    return link(u"INSERT INTO tmachine_event_links(cause_machine_event_id, conseq_machine_event_id,link_type_id, "
                u"comment ) VALUES(?p1, ?p2, ?p3, ?p4)",
                nCause, nConsequence, nLinkType, pszComment, pLinkId);
  }
  STDMETHOD(LinkPointEvents)(LONG nCause, LONG nConsequence, LONG nLinkType, LPCWSTR pszComment,
                             LONG* pLinkId) override {
    return link(u"INSERT INTO tpoint_event_links(cause_point_event_id, conseq_point_event_id,link_type_id, comment "
                u") VALUES(?p1, ?p2, ?p3, ?p4)",
                nCause, nConsequence, nLinkType, pszComment, pLinkId);
  }
  // The point event comes first here and second in the table.
  STDMETHOD(LinkMachinePointEvents)(LONG nPointEvent, LONG nMachineEvent, LONG nLinkType, LPCWSTR pszComment,
                                    LONG* pLinkId) override {
    // The two events change places so that they match the column order: a call with point event 7
    // and machine event 42 binds 42 to ?p1 and 7 to ?p2. Passed straight through, each number
    // would be taken for an event of the other table.
    return link(u"INSERT INTO tmachine_point_event_links (machine_event_id, point_event_id,link_type_id, comment ) "
                u"VALUES(?p1, ?p2, ?p3, ?p4)",
                nMachineEvent, nPointEvent, nLinkType, pszComment, pLinkId);
  }

 private:
  // Unlike the event inserts, this binds its numbers as given: a negative link type is passed as
  // that number and not as NULL. An event identity of 0 passes the check and is left to the
  // database. The check comes before WriteQuery, so a refused link prepares no statement.
  HRESULT link(const char16_t* sql, LONG p1, LONG p2, LONG type, LPCWSTR comment, LONG* out) {
    QX_DB_METHOD_BEGIN
    // Event identities come from the database and are positive: a negative one names no event,
    // and the link tables keep only links between events that exist (their rows go with the
    // events). Refused here with a reason rather than by the backend's constraint message.
    if (p1 < 0 || p2 < 0)
      throw ARV::TException(E_INVALIDARG, u"An event link needs two existing events; a negative event id names none");
    auto ds = WriteQuery(sql);
    ARV::ThrowComError(ds->SetParamAsLong(u"p1", p1, FALSE), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->SetParamAsLong(u"p2", p2, FALSE), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->SetParamAsLong(u"p3", type, FALSE), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->SetParamAsString(u"p4", comment, comment == nullptr), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
    if (out) *out = -1;
    return S_OK;
    QX_DB_METHOD_END(IID_IDBEventLink)
  }
};

}  // namespace

// The classes are in an unnamed namespace, so code in other sources creates them through these
// functions and works with them by interface.
HRESULT CreateDBPointEvent(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBPointEvent>(o, p); }
HRESULT CreateDBMachineEvent(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBMachineEvent>(o, p); }
HRESULT CreateDBEventLink(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBEventLink>(o, p); }

}  // namespace qxdbobj
