// The values of calculated parameters: one row of TCALCULATED_PARAM_VALUES per point event, read
// as trends like the parameter values. The joined reads take the join word of the join mode for
// the link join too, so join mode 0 keeps values without an inspection; they carry the
// inspection's time but not its identity.
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "classes.h"
#include "qxdatcls/scalars.h"

namespace formuladb {
namespace {

using qxdbobj::TDBDataValueIterator;

// The column aliases are a contract with ReadRow(), which fetches event_id, data_id, data and
// event_time by name; me.event_time has no alias and keeps its own name. In the two inspection
// texts the first %s follows the ON condition and can extend it, while the other two stand
// directly before JOIN and take the join words. Keep the number and order of the placeholders when
// editing.
const qxdbobj::TValueTexts kCalculatedValueTexts{
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   cpv.CALCULATED_PARAM_VALUE_ID AS "
    u"data_id,   cpv.COMMENT AS comment FROM tpoint_events pe JOIN TCALCULATED_PARAM_VALUES cpv ON pe.point_event_id "
    u"= cpv.point_event_id",
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   cpv.CALCULATED_PARAM_VALUE_ID AS "
    u"data_id,   cpv.CALCULATED_PARAM_VALUE AS data,   cpv.COMMENT AS comment FROM tpoint_events pe JOIN "
    u"TCALCULATED_PARAM_VALUES cpv ON pe.point_event_id = cpv.point_event_id",
    u" SELECT   cpv.POINT_EVENT_ID AS event_id,   cpv.CALCULATED_PARAM_VALUE_ID AS data_id,   "
    u"cpv.CALCULATED_PARAM_VALUE AS data FROM TPOINT_EVENTS pe INNER JOIN TCALCULATED_PARAM_VALUES cpv ON   "
    u"pe.point_event_id = cpv.point_event_id %s",
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   me.event_time,   "
    u"cpv.CALCULATED_PARAM_VALUE_ID AS data_id,   cpv.COMMENT  AS comment FROM TPOINT_EVENTS pe INNER JOIN "
    u"TCALCULATED_PARAM_VALUES cpv ON   pe.point_event_id = cpv.point_event_id %s %s JOIN TMACHINE_POINT_EVENT_LINKS "
    u"mpe ON   cpv.point_event_id = mpe.point_event_id %s JOIN TMACHINE_EVENTS me ON   mpe.machine_event_id = "
    u"me.machine_event_id",
    u" SELECT   pe.point_event_id AS event_id,   pe.point_event_time AS time,   cpv.CALCULATED_PARAM_VALUE_ID AS "
    u"data_id,   me.event_time,   cpv.CALCULATED_PARAM_VALUE AS data,   cpv.COMMENT AS comment FROM TPOINT_EVENTS pe "
    u"INNER JOIN TCALCULATED_PARAM_VALUES cpv ON   pe.point_event_id = cpv.point_event_id %s %s JOIN "
    u"TMACHINE_POINT_EVENT_LINKS mpe ON   cpv.point_event_id = mpe.point_event_id %s JOIN TMACHINE_EVENTS me ON   "
    u"mpe.machine_event_id = me.machine_event_id",
    u"cpv.CALCULATED_PARAM_VALUE_ID",
    u"cpv.CALCULATED_PARAM_SETTING_ID"};

// Parameters are bound by name, so the gaps in the numbering (no p1 or p4) do no harm. The value
// id is not among the columns; write() asks for it afterwards.
constexpr const char16_t* kCalculatedInsert =
    u" INSERT INTO TCALCULATED_PARAM_VALUES (  CALCULATED_PARAM_SETTING_ID,  POINT_EVENT_ID,  CALCULATED_PARAM_VALUE, "
    u" COMMENT ) VALUES( :p2, :p3, :p5, :p6 )";
// Comment and value have separate statements so that Update() can leave the stored comment alone
// when it is given none.
constexpr const char16_t* kCalculatedCommentUpdate =
    u"UPDATE TCALCULATED_PARAM_VALUES  SET COMMENT = ?p1 WHERE CALCULATED_PARAM_VALUE_ID = ?p2";
constexpr const char16_t* kCalculatedValueUpdate =
    u"UPDATE TCALCULATED_PARAM_VALUES  SET CALCULATED_PARAM_VALUE = ?p1 WHERE CALCULATED_PARAM_VALUE_ID = ?p2";

// Describes and fills one result row for each read mode. DefineRow() creates the columns, each
// tagged with an IID, and ReadRow() fills them by that same IID from the named dataset field. The
// two switches must therefore agree mode by mode: a column filled in one has to be defined in the
// other. Modes not listed go to the base class in both.
class CCalculatedObjects_DBValueIterator final : public TDBDataValueIterator {
 public:
  CCalculatedObjects_DBValueIterator() : TDBDataValueIterator(nullptr) {}

 protected:
  bool DefineRow(LONG mode, IObjectArray* a) override {
    switch (mode) {
      case 256:
        // Mode 256 is the base column set plus the inspection time; it has no value column.
        DefineBase(a);
        AddColumn(a, CLSID_TimeScalar, IID_ITimeScalar, IID_IDbInspectionTime);
        return true;
      case 6:
      case 257:
        // Spelled out instead of calling DefineBase() so that the value column sits between the
        // data id and the comment. Mode 6 gives five columns, and mode 257 the same five with the
        // inspection time as a sixth.
        AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbEventId);
        AddColumn(a, CLSID_TimeScalar, IID_ITimeScalar, IID_IDbTime);
        AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbDataId);
        AddColumn(a, CLSID_FloatScalar, IID_IFloatScalar, IID_IDbParamData);
        AddColumn(a, CLSID_IntEnum, IID_IIntEnum, IID_IDbComment);
        if (mode == 257) AddColumn(a, CLSID_TimeScalar, IID_ITimeScalar, IID_IDbInspectionTime);
        return true;
      case 2:
        // The short row has no time and no comment, so ReadRow() fills its three columns one by
        // one and does not call ReadBase().
        AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbEventId);
        AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbDataId);
        AddColumn(a, CLSID_FloatScalar, IID_IFloatScalar, IID_IDbParamData);
        return true;
      default:
        return TDBDataValueIterator::DefineRow(mode, a);
    }
  }
  HRESULT ReadRow(LONG mode, IObjectArray* a, DWORD row) override {
    HRESULT hr = S_OK;
    switch (mode) {
      case 256:
        if (FAILED(hr = ReadBase(a, row))) return hr;
        return SetTime(a, row, IID_IDbInspectionTime, u"event_time");
      case 6:
      case 257:
        // The value first: a row whose value cannot be read gets no column set.
        if (FAILED(hr = SetFloat(a, row, IID_IDbParamData, u"data"))) return hr;
        // ReadBase() serves these modes too, although their columns were not made by DefineBase(),
        // because the columns carry the IIDs of the base set.
        if (FAILED(hr = ReadBase(a, row))) return hr;
        return mode == 257 ? SetTime(a, row, IID_IDbInspectionTime, u"event_time") : S_OK;
      case 2:
        if (FAILED(hr = SetLong(a, row, IID_IDbEventId, u"event_id"))) return hr;
        if (FAILED(hr = SetLong(a, row, IID_IDbDataId, u"data_id"))) return hr;
        return SetFloat(a, row, IID_IDbParamData, u"data");
      default:
        return TDBDataValueIterator::ReadRow(mode, a, row);
    }
  }
};

// Extracts the number from a data object. The object has to answer to IID_IDbParamData, and the
// pointer it returns is used as an IFloatScalar, so a plain float scalar without that tag is
// refused. On failure *v is left untouched. Callers check data for null first.
HRESULT calculatedData(IUnknown* data, float* v) {
  qx::ComPtr<IFloatScalar> f;
  HRESULT hr = data->QueryInterface(IID_IDbParamData, f.put_void());
  if (FAILED(hr)) return hr;
  if (!f) return E_NOINTERFACE;
  *v = f->GetValue();
  return S_OK;
}

// Stores and changes single values of the selected setting, and supplies the statement texts and
// the row iterator that the base class uses for reading. Both insert methods end in write();
// Update() works on an existing row by its value id.
class CCalculatedObjects_DBValue_Impl final : public qxdbobj::TDBDataValue {
 public:
  explicit CCalculatedObjects_DBValue_Impl(IUnknown* outer) : TDBDataValue(outer) {}

  const qxdbobj::TValueTexts& Texts() const override { return kCalculatedValueTexts; }

  STDMETHOD(Insert)(LONG nPointEventId, IUnknown* pData, LPCWSTR pszComment, LONG* pValueId) override {
    // Set before the arguments are checked, so a caller that passed a pointer sees -1 after any
    // failure that comes before the new id is known.
    if (pValueId) *pValueId = -1;
    if (!pData || !pValueId) return E_INVALIDARG;
    return write(nPointEventId, pData, pszComment, pValueId);
  }
  // Same insert without reporting the new id: the null pointer makes write() skip the identity
  // query. The unnamed LONG is ignored.
  STDMETHOD(InsertValue)(LONG nPointEventId, IUnknown* pData, LONG, LPCWSTR pszComment) override {
    if (!pData) return E_INVALIDARG;
    return write(nPointEventId, pData, pszComment, nullptr);
  }
  // Only the row id selects what is changed; the unnamed LONG is ignored. A null comment keeps the
  // stored one, while an empty string overwrites it.
  STDMETHOD(Update)(IUnknown* pData, LONG, LONG nValueId, LPCWSTR pszComment) override {
    if (!pData) return E_INVALIDARG;
    QX_DB_METHOD_BEGIN
    if (pszComment) {
      auto ds = WriteQuery(kCalculatedCommentUpdate);
      ARV::ThrowComError(ds->SetParamAsString(u"p1", pszComment, FALSE), ds.get(), IID_IARVDataSet);
      ARV::ThrowComError(ds->SetParamAsLong(u"p2", nValueId, FALSE), ds.get(), IID_IARVDataSet);
      ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
    }
    float v = 0;
    // Any reason for an unreadable value is reported as E_FAIL here, whereas write() passes the
    // original code on.
    if (FAILED(calculatedData(pData, &v))) return E_FAIL;
    auto ds = WriteQuery(kCalculatedValueUpdate);
    ARV::ThrowComError(ds->SetParamAsFloat(u"p1", v, FALSE), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->SetParamAsLong(u"p2", nValueId, FALSE), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
    return S_OK;
    QX_DB_METHOD_END(IID_IDBDataValue)
  }

 protected:
  // With nothrow, running out of memory gives a null pointer here and not an exception.
  TDBDataValueIterator* CreateIterator() override { return new (std::nothrow) CCalculatedObjects_DBValueIterator(); }

 private:
  HRESULT write(LONG pointEvent, IUnknown* data, LPCWSTR comment, LONG* newId) {
    QX_DB_METHOD_BEGIN
    float v = 0;
    // The value is read before the transaction starts, so data of the wrong kind returns early
    // without touching the connection.
    HRESULT hr = calculatedData(data, &v);
    if (FAILED(hr)) return hr;
    IARVConnection* c = Connection();
    qx::ComPtr<IARVTransaction> t;
    ARV::ThrowComError(c->StartTransaction(t.put()), c, IID_IARVConnection);
    qx::ComPtr<IARVDataSet> ds;
    ARV::ThrowComError(t->NewQuery(kCalculatedInsert, ds.put()), t.get(), IID_IARVTransaction);
    auto check = [&](HRESULT r) { ARV::ThrowComError(r, ds.get(), IID_IARVDataSet); };
    // The setting is not an argument: it comes from the current selection, which must name the
    // intended calculated parameter before an insert is made.
    check(ds->SetParamAsLong(u"p2", Selection().setting, FALSE));
    check(ds->SetParamAsLong(u"p3", pointEvent, FALSE));
    check(ds->SetParamAsFloat(u"p5", v, FALSE));
    // A null comment sets the flag that the other parameters leave FALSE, so it is told apart from
    // an empty text.
    check(ds->SetParamAsString(u"p6", comment, comment == nullptr));
    check(ds->Execute());
    // Releases the finished insert before another request is made on the same transaction.
    ds = nullptr;
    // Must follow Execute() and use the transaction that ran the insert, since the identity asked
    // for is the one that insert produced.
    if (newId) *newId = GetIdentity(t.get());
    return S_OK;
    QX_DB_METHOD_END(IID_IDBDataValue)
  }
};

}  // namespace

// Gives code outside this file the same table that Texts() returns, so the statements exist only
// once.
const qxdbobj::TValueTexts& CalculatedValueTexts() { return kCalculatedValueTexts; }

HRESULT CreateCalculatedValue(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<CCalculatedObjects_DBValue_Impl>(o, p);
}

}  // namespace formuladb
