// Parameter, phase and parameter-region values.
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "datavalue.h"
#include "qxdatcls/scalars.h"
#include "values.h"

namespace qxdbobj {
namespace {

// ---- statement texts ----

const TValueTexts kParamValueTexts{
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   pv.param_value_id AS data_id,   "
    u"pv.comment AS comment FROM tpoint_events pe JOIN tparam_values pv ON pe.point_event_id = pv.point_event_id",
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   pv.param_value_id AS data_id,   "
    u"pv.param_value AS data,   pv.comment AS comment FROM tpoint_events pe JOIN tparam_values pv ON "
    u"pe.point_event_id = pv.point_event_id",
    u" SELECT   pv.point_event_id AS event_id,   pv.param_value_id AS data_id,   pv.param_value AS data FROM "
    u"TPOINT_EVENTS pe INNER JOIN TPARAM_VALUES pv ON   pe.point_event_id = pv.point_event_id %s",
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   me.event_time,   "
    u"me.machine_event_id AS machine_event_id,   pv.param_value_id AS data_id,   pv.comment FROM TPOINT_EVENTS pe "
    u"INNER JOIN TPARAM_VALUES pv ON   pe.point_event_id = pv.point_event_id %s %s JOIN TMACHINE_POINT_EVENT_LINKS "
    u"mpe ON   pv.point_event_id = mpe.point_event_id %s JOIN TMACHINE_EVENTS me ON   mpe.machine_event_id = "
    u"me.machine_event_id",
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   pv.param_value_id AS data_id,   "
    u"me.event_time,   me.machine_event_id AS machine_event_id,   pv.param_value AS data,   pv.comment AS comment "
    u"FROM TPOINT_EVENTS pe INNER JOIN TPARAM_VALUES pv ON   pe.point_event_id = pv.point_event_id %s %s JOIN "
    u"TMACHINE_POINT_EVENT_LINKS mpe ON   pv.point_event_id = mpe.point_event_id %s JOIN TMACHINE_EVENTS me ON   "
    u"mpe.machine_event_id = me.machine_event_id",
    u"pv.param_value_id",
    u" pv.param_setting_id "};

// The members are filled by position, so the order must stay the same in all three tables: events
// without the value, with it, the short form with event and data numbers, the two forms joined to
// machine events, then the identity column and the setting column. The iterators read by column
// name, so the aliases event_id, data_id and data are fixed too. The short form has one %s, the
// machine forms have three, of which the last two stand directly before a JOIN; keep their number
// and order when changing a text.
const TValueTexts kPhaseValueTexts{
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   pv.phase_value_id AS data_id,   "
    u"pv.comment AS comment FROM tpoint_events pe JOIN tphase_values pv ON pe.point_event_id = pv.point_event_id",
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   pv.phase_value_id AS data_id,   "
    u"pv.phase_value AS data,   pv.comment AS comment FROM tpoint_events pe JOIN tphase_values pv ON "
    u"pe.point_event_id = pv.point_event_id",
    u" SELECT   pv.point_event_id AS event_id,   pv.phase_value_id AS data_id,   pv.phase_value AS data FROM "
    u"TPOINT_EVENTS pe INNER JOIN TPHASE_VALUES pv ON   pe.point_event_id = pv.point_event_id %s",
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   me.event_time,   "
    u"me.machine_event_id AS machine_event_id,   pv.phase_value_id AS data_id,   pv.comment FROM TPOINT_EVENTS pe "
    u"INNER JOIN TPHASE_VALUES pv ON   pe.point_event_id = pv.point_event_id %s %s JOIN TMACHINE_POINT_EVENT_LINKS "
    u"mpe ON   pv.point_event_id = mpe.point_event_id %s JOIN TMACHINE_EVENTS me ON   mpe.machine_event_id = "
    u"me.machine_event_id",
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   pv.phase_value_id AS data_id,   "
    u"me.event_time,   me.machine_event_id AS machine_event_id,   pv.phase_value AS data,   pv.comment AS comment "
    u"FROM TPOINT_EVENTS pe INNER JOIN TPHASE_VALUES pv ON   pe.point_event_id = pv.point_event_id %s %s JOIN "
    u"TMACHINE_POINT_EVENT_LINKS mpe ON   pv.point_event_id = mpe.point_event_id %s JOIN TMACHINE_EVENTS me ON   "
    u"mpe.machine_event_id = me.machine_event_id",
    u"pv.phase_value_id",
    u" pv.phase_setting_id "};

// Here the value under the alias data is alarm_enum_id, an integer, which is why the iterator
// needs its region switch. The last member names the region itself, as this table has no setting
// column in its place. Both closing column names use the alias prv, so they fit only statements
// that call the table by it.
const TValueTexts kRegionValueTexts{
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,  prv.param_region_value_id AS data_id,  "
    u"prv.comment AS comment FROM tpoint_events pe JOIN tparam_region_values prv ON pe.point_event_id = "
    u"prv.point_event_id",
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   prv.param_region_value_id AS data_id, "
    u"  prv.alarm_enum_id AS data,   prv.comment AS comment FROM tpoint_events pe JOIN tparam_region_values prv ON "
    u"pe.point_event_id = prv.point_event_id",
    u" SELECT   prv.point_event_id AS event_id,   prv.param_region_value_id AS data_id,   prv.alarm_enum_id AS data "
    u"FROM TPOINT_EVENTS pe INNER JOIN tparam_region_values prv ON   pe.point_event_id = prv.point_event_id %s",
    u" SELECT    pe.point_event_id AS event_id,   pe.point_event_time AS time,   me.event_time,   "
    u"me.machine_event_id AS machine_event_id,   prv.param_region_value_id AS data_id,   prv.comment AS comment FROM "
    u"TPOINT_EVENTS pe INNER JOIN tparam_region_values prv ON   pe.point_event_id = prv.point_event_id %s %s JOIN "
    u"TMACHINE_POINT_EVENT_LINKS mpe ON   prv.point_event_id = mpe.point_event_id %s JOIN TMACHINE_EVENTS me ON   "
    u"mpe.machine_event_id = me.machine_event_id",
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   prv.param_region_value_id AS data_id, "
    u"  me.event_time,   me.machine_event_id AS machine_event_id,   prv.alarm_enum_id AS data,   prv.comment AS "
    u"comment FROM TPOINT_EVENTS pe INNER JOIN tparam_region_values prv ON   pe.point_event_id = prv.point_event_id "
    u"%s %s JOIN TMACHINE_POINT_EVENT_LINKS mpe ON   prv.point_event_id = mpe.point_event_id %s JOIN "
    u"TMACHINE_EVENTS me ON   mpe.machine_event_id = me.machine_event_id",
    u"prv.param_region_value_id",
    u"prv.param_region_id"};

// ---- iterators ----

// Parameter and phase values: the value is a float scalar under IDbParamData. Region values:
// the alarm state, an integer scalar under IDbParamRegionId.
class TScalarValueIterator final : public TDBDataValueIterator {
 public:
  // The switch is fixed at construction because the columns laid out by defineData and the reads
  // in readData both depend on it.
  explicit TScalarValueIterator(bool region) : TDBDataValueIterator(nullptr), m_region(region) {}

 protected:
  // Adds just the value column. DefineRow hands this to DefineValueRow as a callback, so the
  // layout around the value is shared with the other value classes.
  void defineData(IObjectArray* a) {
    if (m_region) AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbParamRegionId);
    else AddColumn(a, CLSID_FloatScalar, IID_IFloatScalar, IID_IDbParamData);
  }
  // The counterpart of defineData: key and scalar type must match the column added there. The
  // source column is called data in both cases, thanks to the alias in the statement texts.
  HRESULT readData(IObjectArray* a, DWORD row) {
    return m_region ? SetLong(a, row, IID_IDbParamRegionId, u"data") : SetFloat(a, row, IID_IDbParamData, u"data");
  }
  // The base class layout is tried only when DefineValueRow does not take the mode.
  bool DefineRow(LONG mode, IObjectArray* a) override {
    return DefineValueRow(mode, a, [this](IObjectArray* r) { defineData(r); }) ||
           TDBDataValueIterator::DefineRow(mode, a);
  }
  // The modes select how much of a row is filled, and each must fit the columns of the statement
  // it runs on. The first failing read ends the row and its code is returned.
  HRESULT ReadRow(LONG mode, IObjectArray* a, DWORD row) override {
    HRESULT hr = S_OK;
    switch (mode) {
      case 6:
      // Mode 257 is mode 6 plus the machine event that ReadInspection adds at the end.
      case 257:
        // The value first: a row whose value cannot be read gets no column set.
        if (FAILED(hr = readData(a, row))) return hr;
        if (FAILED(hr = ReadBase(a, row))) return hr;
        return mode == 257 ? ReadInspection(a, row) : S_OK;
      // The short form: its statement selects neither time nor comment, so the two numbers are set
      // one by one here instead of through ReadBase.
      case 2:
        if (FAILED(hr = SetLong(a, row, IID_IDbEventId, u"event_id"))) return hr;
        if (FAILED(hr = SetLong(a, row, IID_IDbDataId, u"data_id"))) return hr;
        return readData(a, row);
      default:
        return TDBDataValueIterator::ReadRow(mode, a, row);
    }
  }

 private:
  bool m_region;
};

// ---- value classes ----

enum class ValueKind { Param, Phase, Region };

// The float of IDbParamData, or the QueryInterface code.
HRESULT paramData(IUnknown* data, float* v) {
  // On every failure *v is left as it was, so a caller can preset it; Update relies on that only
  // for its starting 0.
  if (!data) return E_POINTER;
  qx::ComPtr<IFloatScalar> f;
  HRESULT hr = data->QueryInterface(IID_IDbParamData, f.put_void());
  if (FAILED(hr)) return hr;
  // Guards against a success code that comes with no pointer, before the value is read.
  if (!f) return E_NOINTERFACE;
  *v = f->GetValue();
  return S_OK;
}

// One data object can carry several integer scalars, told apart by the key: a region value has its
// region number under one and its alarm under another. The result codes are those of paramData.
HRESULT intMember(IUnknown* data, const GUID& key, LONG* v) {
  if (!data) return E_POINTER;
  qx::ComPtr<IIntScalar> s;
  HRESULT hr = data->QueryInterface(key, s.put_void());
  if (FAILED(hr)) return hr;
  if (!s) return E_NOINTERFACE;
  *v = static_cast<LONG>(s->GetValue());
  return S_OK;
}

// Setting null to true stores a database null in place of v. Failures are thrown, not returned, so
// call it between QX_DB_METHOD_BEGIN and QX_DB_METHOD_END as the methods below do.
void bindLong(IARVDataSet* ds, const char16_t* name, LONG v, bool null = false) {
  ARV::ThrowComError(ds->SetParamAsLong(name, v, null), ds, IID_IARVDataSet);
}

// One class serves parameters, phases and regions; m_kind picks the table, the columns, the
// statement texts and the iterator. Both insert methods go through write, while Update builds its
// own statements. A new kind would need a branch in each of these places, since the last branch of
// each choice takes whatever is left over as a region or, in valueCol, as a phase.
class TScalarValue final : public TDBDataValue {
 public:
  TScalarValue(IUnknown* outer, ValueKind kind) : TDBDataValue(outer), m_kind(kind) {}

  const TValueTexts& Texts() const override {
    return m_kind == ValueKind::Param ? kParamValueTexts
                                      : m_kind == ValueKind::Phase ? kPhaseValueTexts : kRegionValueTexts;
  }

  // The -1 passed as group index means that there is none. *pValueId is also -1 until write
  // succeeds, so a failed call leaves a number that is no identity.
  STDMETHOD(Insert)(LONG nPointEventId, IUnknown* pData, LPCWSTR pszComment, LONG* pValueId) override {
    if (!pValueId) return E_POINTER;
    *pValueId = -1;
    return write(nPointEventId, pData, -1, pszComment, pValueId);
  }
  // Only parameters store nGroupIndex; the other two kinds ignore it. With a null last argument
  // write does not ask for the new identity.
  STDMETHOD(InsertValue)(LONG nPointEventId, IUnknown* pData, LONG nGroupIndex, LPCWSTR pszComment) override {
    return write(nPointEventId, pData, nGroupIndex, pszComment, nullptr);
  }
  // What is written depends on what was passed. A comment with a readable value goes out in one
  // statement; a comment alone or a value alone in its own; with neither, only the existence check
  // runs. For a region pData is ignored, so its alarm state cannot be changed this way. The second
  // argument is unused in all cases.
  STDMETHOD(Update)(IUnknown* pData, LONG, LONG nValueId, LPCWSTR pszComment) override {
    QX_DB_METHOD_BEGIN
    const char16_t* table = m_kind == ValueKind::Param   ? u"tparam_values"
                            : m_kind == ValueKind::Phase ? u"tphase_values"
                                                         : u"tparam_region_values";
    const char16_t* idCol = m_kind == ValueKind::Param   ? u"param_value_id"
                            : m_kind == ValueKind::Phase ? u"phase_value_id"
                                                         : u"param_region_value_id";
    // An identity that names no value is a failure, not a quiet update of nothing.
    {
      // Table and column names come from the fixed choices above, and the identity is bound as a
      // parameter. For phase values the text reads "SELECT phase_value_id FROM tphase_values WHERE
      // phase_value_id = ?p1".
      const std::u16string check =
          u"SELECT " + std::u16string(idCol) + u" FROM " + table + u" WHERE " + idCol + u" = ?p1";
      auto ds = ReadQuery(check.c_str());
      bindLong(ds.get(), u"p1", nValueId);
      ARV::ThrowComError(ds->Open(), ds.get(), IID_IARVDataSet);
      // EndOfFile giving S_OK right after Open means that no row matched. The enclosing block also
      // releases this read query before the writes begin.
      if (ds->EndOfFile() == S_OK) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    // The value of a parameter or phase; a data object without one still gets its comment and
    // then fails.
    float v = 0;
    // This says that a value was offered, valueRead that it could be read. A parameter object
    // without a float has the first true and the second false: it skips the joint statement, gets
    // its comment in the second, and ends with E_FAIL in the third.
    const bool hasValue = m_kind != ValueKind::Region && pData;
    const bool valueRead = hasValue && SUCCEEDED(paramData(pData, &v));
    // For a region this holds the phase column, which does no harm, as both uses below need
    // hasValue and that is false for regions.
    const std::u16string valueCol = m_kind == ValueKind::Param ? u"param_value" : u"phase_value";
    if (pszComment && valueRead) {
      // Comment and value in one statement: one write transaction rather than two.
      std::u16string sql = u"UPDATE " + std::u16string(table) + u" SET comment = ?p1, " + valueCol +
                           u" = ?p2 WHERE " + idCol + u" = ?p3";
      auto ds = WriteQuery(sql.c_str());
      ARV::ThrowComError(ds->SetParamAsString(u"p1", pszComment, FALSE), ds.get(), IID_IARVDataSet);
      ARV::ThrowComError(ds->SetParamAsFloat(u"p2", v, FALSE), ds.get(), IID_IARVDataSet);
      bindLong(ds.get(), u"p3", nValueId);
      ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
      return S_OK;
    }
    // Reached when there is a comment but no value to go with it: a region, a null pData or an
    // object whose value could not be read.
    if (pszComment) {
      std::u16string sql = m_kind == ValueKind::Region
                               ? u"UPDATE tparam_region_values  SET comment = ?p1 WHERE param_region_value_id = ?p2"
                               : u"UPDATE " + std::u16string(table) + u"              SET comment = ?p1             WHERE " +
                                     idCol + u" = ?p2";
      auto ds = WriteQuery(sql.c_str());
      ARV::ThrowComError(ds->SetParamAsString(u"p1", pszComment, FALSE), ds.get(), IID_IARVDataSet);
      bindLong(ds.get(), u"p2", nValueId);
      ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
    }
    // A joint update has already returned, so a value is not written twice.
    if (hasValue) {
      if (!valueRead) return E_FAIL;
      std::u16string sql = u"UPDATE " + std::u16string(table) + u"              SET " + valueCol +
                           u" = ?p1             WHERE " + idCol + u" = ?p2";
      auto ds = WriteQuery(sql.c_str());
      ARV::ThrowComError(ds->SetParamAsFloat(u"p1", v, FALSE), ds.get(), IID_IARVDataSet);
      bindLong(ds.get(), u"p2", nValueId);
      ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
    }
    return S_OK;
    QX_DB_METHOD_END(IID_IDBDataValue)
  }

 protected:
  // Parameters and phases share the float layout; regions alone get the integer one. A failed
  // allocation returns null.
  TDBDataValueIterator* CreateIterator() override {
    return new (std::nothrow) TScalarValueIterator(m_kind == ValueKind::Region);
  }

 private:
  // Shared by Insert and InsertValue. It reads the data object, opens a transaction, binds the
  // statement of the kind and, if newId is given, returns the new identity. Since the object is
  // read first, a missing member is reported before any transaction is started.
  HRESULT write(LONG pointEvent, IUnknown* data, LONG groupIndex, LPCWSTR comment, LONG* newId) {
    QX_DB_METHOD_BEGIN
    float value = 0;
    LONG region = 0, alarm = 0;
    HRESULT hr;
    if (m_kind == ValueKind::Region) {
      // When writing, IDbParamRegionId holds the region number and IDbAlarmId the alarm. A row
      // from the iterator uses the first key for the alarm state instead, so it cannot be passed
      // back in as it is.
      if (FAILED(hr = intMember(data, IID_IDbParamRegionId, &region))) return hr;
      if (FAILED(hr = intMember(data, IID_IDbAlarmId, &alarm))) return hr;
    } else if (FAILED(hr = paramData(data, &value))) {
      return hr;
    }
    IARVConnection* c = Connection();
    qx::ComPtr<IARVTransaction> t;
    ARV::ThrowComError(c->StartTransaction(t.put()), c, IID_IARVConnection);
    // The three statements share marker names: p2 is the setting or region, p3 the point event, p6
    // the comment. The one with two meanings is p4, the group index for a parameter and the alarm
    // for a region. Phases have no p4 and regions no p5, so the binding below must leave out the
    // same ones.
    const char16_t* sql =
        m_kind == ValueKind::Param
            ? u" INSERT INTO tparam_values (  param_setting_id,  point_event_id,  param_group_index,  param_value,  "
              u"comment ) VALUES( :p2, :p3, :p4, :p5, :p6 )"
        : m_kind == ValueKind::Phase
            ? u" INSERT INTO tphase_values (  phase_setting_id,  point_event_id,  phase_value,  comment ) VALUES( :p2, "
              u":p3, :p5, :p6 )"
            // The comment is stored like the other classes'.
            : u" INSERT INTO tparam_region_values ( param_region_id, point_event_id, alarm_enum_id, comment ) VALUES( "
              u":p2, :p3, :p4, :p6 )";
    qx::ComPtr<IARVDataSet> ds;
    ARV::ThrowComError(t->NewQuery(sql, ds.put()), t.get(), IID_IARVTransaction);
    if (m_kind == ValueKind::Region) {
      bindLong(ds.get(), u"p2", region);
      bindLong(ds.get(), u"p3", pointEvent);
      bindLong(ds.get(), u"p4", alarm);
    } else {
      // The setting is not part of the data object; it comes from the selection made on this
      // object beforehand. A region names its target in the data object and does not use the
      // selection here.
      bindLong(ds.get(), u"p2", Selection().setting);
      bindLong(ds.get(), u"p3", pointEvent);
      // The index -1 is stored as null: Insert therefore writes null, while InsertValue with index
      // 2 writes 2.
      if (m_kind == ValueKind::Param) bindLong(ds.get(), u"p4", groupIndex, groupIndex == -1);
      ARV::ThrowComError(ds->SetParamAsFloat(u"p5", value, FALSE), ds.get(), IID_IARVDataSet);
    }
    ARV::ThrowComError(ds->SetParamAsString(u"p6", comment, comment == nullptr), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
    // Asked for in the transaction of the insert, directly after it, so that the number belongs to
    // this row.
    if (newId) *newId = GetIdentity(t.get());
    return S_OK;
    QX_DB_METHOD_END(IID_IDBDataValue)
  }

  ValueKind m_kind;
};

// The kind is a template argument so that each create function below has the plain signature with
// outer object and result. *obj is set to null when the allocation fails.
template <ValueKind K>
HRESULT createValue(IUnknown* outer, TUnknown** obj) {
  if (!obj) return E_POINTER;
  auto* p = new (std::nothrow) TScalarValue(outer, K);
  *obj = p;
  return p ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// These give code outside this file access to the tables, which are local to it. The references
// stay valid as long as the program runs.
const TValueTexts& ParamValueTexts() { return kParamValueTexts; }
const TValueTexts& PhaseValueTexts() { return kPhaseValueTexts; }
const TValueTexts& ParamRegionValueTexts() { return kRegionValueTexts; }

HRESULT CreateDBParamValue(IUnknown* o, TUnknown** p) { return createValue<ValueKind::Param>(o, p); }
HRESULT CreateDBPhaseValue(IUnknown* o, TUnknown** p) { return createValue<ValueKind::Phase>(o, p); }
HRESULT CreateDBParamRegionValue(IUnknown* o, TUnknown** p) { return createValue<ValueKind::Region>(o, p); }

}  // namespace qxdbobj
