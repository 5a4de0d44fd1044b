// The reader and the writer of inspection values over the database layer's connection, command
// and record set.
#include "shuttle.h"

#include <cstring>
#include <memory>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/syserror.h"

namespace shuttle {

namespace {

// The flag that asks for no recordset is added to the command type: for text 1 | 128 = 129, for
// the procedures below 4 | 128 = 132.
constexpr LONG kTextNoRecords = LONG{adCmdText} | LONG{adExecuteNoRecords};
constexpr LONG kProcNoRecords = LONG{adCmdStoredProc} | LONG{adExecuteNoRecords};
// ERROR_INVALID_DATA is 13, so this is 0x8007000D, a code of its own for a stored blob of the
// wrong length.
const HRESULT kInvalidData = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// A failed database call: its error object is read and let go, its code answered.
HRESULT dropError(HRESULT hr) {
  // GetErrorInfo takes the error object off the thread and hands over its reference, so it must be
  // released here. Left in place, it could be taken for the cause of a later, unrelated failure.
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info) info->Release();
  return hr;
}

// The result holds a plain number and owns nothing, so callers may pass it as a temporary and
// never clear it.
VARIANT i4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

// Passing the open connection object, not a connection string, keeps the command in the same
// session. The temporary tables can be seen from that session alone.
HRESULT setConnectionOf(_Command* cmd, Connection15* conn) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = conn;  // borrowed: the command takes its own reference
  return cmd->put_ActiveConnection(v);
}

HRESULT setText(_Command* cmd, const char16_t* text) {
  qx::Bstr b(text);
  if (!b) return E_OUTOFMEMORY;
  return cmd->put_CommandText(b.get());
}

// The lists of the reader: the table and the statement that reads one inspection's values of it.
// The tables are connection-local; the value tables' columns are those of the measurement schema.
struct List {
  // Dropping with IF EXISTS before creating lets clearInspData run on a fresh connection and again
  // on one that already has the tables.
  const char16_t* drop;
  const char16_t* create;
  // SETTINGS_ID is the primary key, so inserting an id that is already listed fails, and
  // RegisterDbObject passes that failure on.
  const char16_t* insert;
  const char16_t* remove;
  // ReadFromDb takes the columns by position: 0 is the value, 1 the setting, 2 the sub-machine.
  // The single ? is the machine event. A reordered select list would break the reader without an
  // SQL error.
  const char16_t* select;
};

// The rows are indexed by Kind, so their order has to match the enumeration: waves, spectra,
// parameters, regions.
const List kLists[kKinds] = {
    {u"DROP TABLE IF EXISTS WAVE_DBID", u"CREATE TEMPORARY TABLE WAVE_DBID (SETTINGS_ID INTEGER NOT NULL PRIMARY KEY)",
     u"INSERT INTO WAVE_DBID (SETTINGS_ID) VALUES (?)", u"DELETE FROM WAVE_DBID WHERE SETTINGS_ID = ?",
     u"SELECT wd.WAVE_DATA, dbid.SETTINGS_ID, pe.SUB_MACHINE_ID FROM TMACHINE_EVENTS me, WAVE_DBID dbid, TPOINT_EVENTS pe, "
     u"TMACHINE_POINT_EVENT_LINKS mpe, TWAVE_VALUES wv, TWAVE_DATA wd WHERE ( me.MACHINE_EVENT_ID = ? ) AND "
     u"( me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND "
     u"( mpe.POINT_EVENT_ID = wv.POINT_EVENT_ID ) AND ( wv.WAVE_DATA_ID = wd.WAVE_DATA_ID ) AND "
     u"( wv.WAVE_SETTING_ID = dbid.SETTINGS_ID )"},
    // A spectrum value names its data row by SPECTRUM_DATA_ID.
    {u"DROP TABLE IF EXISTS SPECTRUM_DBID",
     u"CREATE TEMPORARY TABLE SPECTRUM_DBID (SETTINGS_ID INTEGER NOT NULL PRIMARY KEY)",
     u"INSERT INTO SPECTRUM_DBID (SETTINGS_ID) VALUES (?)", u"DELETE FROM SPECTRUM_DBID WHERE SETTINGS_ID = ?",
     u"SELECT sd.SPECTRUM_DATA, dbid.SETTINGS_ID, pe.SUB_MACHINE_ID FROM TMACHINE_EVENTS me, SPECTRUM_DBID dbid, TPOINT_EVENTS pe, "
     u"TMACHINE_POINT_EVENT_LINKS mpe, TSPECTRUM_VALUES sv, TSPECTRUM_DATA sd WHERE ( me.MACHINE_EVENT_ID = ? ) AND "
     u"( me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND "
     u"( mpe.POINT_EVENT_ID = sv.POINT_EVENT_ID ) AND ( sv.SPECTRUM_DATA_ID = sd.SPECTRUM_DATA_ID ) AND "
     u"( sv.SPECTRUM_SETTING_ID = dbid.SETTINGS_ID )"},
    {u"DROP TABLE IF EXISTS PARAMS_DBID",
     u"CREATE TEMPORARY TABLE PARAMS_DBID (SETTINGS_ID INTEGER NOT NULL PRIMARY KEY)",
     u"INSERT INTO PARAMS_DBID (SETTINGS_ID) VALUES (?)", u"DELETE FROM PARAMS_DBID WHERE SETTINGS_ID = ?",
     u"SELECT pv.PARAM_VALUE, dbid.SETTINGS_ID, pe.SUB_MACHINE_ID FROM TMACHINE_EVENTS me, PARAMS_DBID dbid, TPOINT_EVENTS pe, "
     u"TMACHINE_POINT_EVENT_LINKS mpe, TPARAM_VALUES pv WHERE ( me.MACHINE_EVENT_ID = ? ) AND "
     u"( me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND "
     u"( mpe.POINT_EVENT_ID = pv.POINT_EVENT_ID ) AND ( pv.param_setting_id = dbid.SETTINGS_ID )"},
    {u"DROP TABLE IF EXISTS REGIONS_DBID",
     u"CREATE TEMPORARY TABLE REGIONS_DBID (SETTINGS_ID INTEGER NOT NULL PRIMARY KEY)",
     u"INSERT INTO REGIONS_DBID (SETTINGS_ID) VALUES (?)", u"DELETE FROM REGIONS_DBID WHERE SETTINGS_ID = ?",
     u"SELECT prv.ALARM_ENUM_ID, dbid.SETTINGS_ID, pe.SUB_MACHINE_ID FROM TMACHINE_EVENTS me, REGIONS_DBID dbid, TPOINT_EVENTS pe, "
     u"TMACHINE_POINT_EVENT_LINKS mpe, TPARAM_REGION_VALUES prv WHERE ( me.MACHINE_EVENT_ID = ? ) AND "
     u"( me.MACHINE_EVENT_ID = mpe.MACHINE_EVENT_ID ) AND ( mpe.POINT_EVENT_ID = pe.POINT_EVENT_ID ) AND "
     u"( mpe.POINT_EVENT_ID = prv.POINT_EVENT_ID ) AND ( prv.param_region_id = dbid.SETTINGS_ID )"},
};

// The interface id is taken from the type of the out pointer, so the two cannot disagree.
template <class I>
HRESULT createInProc(REFCLSID clsid, qx::ComPtr<I>& out) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, qx::InterfaceId<I>::value, out.put_void());
}

// The value object of a stored value (not null), or a failure with nothing made.
HRESULT valueObject(Kind kind, const VARIANT& v, qx::ComPtr<IUnknown>& out) {
  // Waves and spectra become float arrays, parameters a float scalar, and what is left, the
  // regions, an integer scalar. A value of an unusable type gives E_POINTER, the same code valueOf
  // gives for a missing value.
  switch (kind) {
    case kWaves:
    case kSpectra: {
      if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray) return E_POINTER;
      // These starting bounds describe an empty array, so size is 0 if neither bound can be read.
      // Bounds 0 to 4095 give 4096 bytes, which makes 1024 floats.
      LONG lo = 0, hi = -1;
      SafeArrayGetLBound(v.parray, 1, &lo);
      SafeArrayGetUBound(v.parray, 1, &hi);
      size_t size = hi >= lo ? static_cast<size_t>(hi - lo + 1) : 0;
      // Floats of 4 bytes each: a length that is not a multiple of 4 is not such a value.
      if (size % 4 != 0) return kInvalidData;
      qx::ComPtr<IFloatArray> a;
      HRESULT hr = createInProc(CLSID_FloatArray, a);
      if (FAILED(hr)) return hr;
      // An empty blob is not an error: the caller gets an array object on which Alloc was never
      // called.
      if (size > 0) {
        if (FAILED(hr = a->Alloc(static_cast<ULONG>(size / 4)))) return hr;
        FLOAT* dst = a->Ary();
        // The copy below writes size bytes through a raw pointer, so both the buffer and its
        // element count are checked first, even after Alloc succeeded.
        if (!dst || a->GetCount() != size / 4) return E_OUTOFMEMORY;
        // The bytes are copied as they are, with no conversion, so the stored floats must already
        // be in this machine's format and byte order.
        std::memcpy(dst, v.parray->pvData, size);
      }
      // QueryInterface gives the caller a reference of its own; the local pointer drops the first
      // one on return.
      return a->QueryInterface(IID_IUnknown, out.put_void());
    }
    case kParams: {
      double d = 0;
      // A double is taken directly; other column types go through VariantChangeType. The converted
      // variant holds a plain number and needs no clearing.
      if (v.vt == VT_R8) {
        d = v.dblVal;
      } else {
        VARIANT x;
        VariantInit(&x);
        if (FAILED(VariantChangeType(&x, &v, 0, VT_R8))) return E_POINTER;
        d = x.dblVal;
      }
      qx::ComPtr<IFloatScalar> s;
      HRESULT hr = createInProc(CLSID_FloatScalar, s);
      // The scalar holds a FLOAT, so a double loses precision here: a stored 0.1 comes out as
      // about 0.100000001.
      if (FAILED(hr) || FAILED(hr = s->SetValue(static_cast<FLOAT>(d)))) return hr;
      return s->QueryInterface(IID_IUnknown, out.put_void());
    }
    default: {
      // The column is 32 bits: handed out whole.
      LONG l = 0;
      if (v.vt == VT_I4) {
        l = v.lVal;
      } else {
        VARIANT x;
        VariantInit(&x);
        if (FAILED(VariantChangeType(&x, &v, 0, VT_I4))) return E_POINTER;
        l = x.lVal;
      }
      qx::ComPtr<IIntScalar> s;
      HRESULT hr = createInProc(CLSID_IntScalar, s);
      // The cast keeps the bit pattern: a stored -1 is handed out as 4294967295.
      if (FAILED(hr) || FAILED(hr = s->SetValue(static_cast<ULONG>(l)))) return hr;
      return s->QueryInterface(IID_IUnknown, out.put_void());
    }
  }
}

// The key of a setting's value at one sub-machine.
int64_t subKey(LONG setting, LONG subMachine) {
  return static_cast<int64_t>((uint64_t{static_cast<uint32_t>(setting)} << 32) | static_cast<uint32_t>(subMachine));
}

}  // namespace

// Several classes share a kind and with it one list: an id registered as CLSID_CalcPhase is also
// found under CLSID_CalcBand. On false, kind is left unset, so callers must test the result before
// using it.
bool kindOf(const CLSID* cls, Kind& kind) {
  if (!cls) return false;
  const CLSID& c = *cls;
  if (c == CLSID_RetentionWave) {
    kind = kWaves;
  } else if (c == CLSID_RetentionSpectrum) {
    kind = kSpectra;
  } else if (c == CLSID_CalcPhase || c == CLSID_CalcBand || c == CLSID_RetentionParam) {
    kind = kParams;
  } else if (c == CLSID_ParamRegionAbsVal || c == CLSID_ParamRegionAbsDiff || c == CLSID_ParamRegionRelDiff) {
    kind = kRegions;
  } else {
    return false;
  }
  return true;
}

// ---- both ----

template <class Itf>
HRESULT TInspectionDataLinkT<Itf>::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The common link interface is answered with the same pointer as the specific one, Itf.
  if (riid == IID_IQXPL_InspectionDataLink || riid == QX_UUIDOF(Itf))
    return TUnknown::ReturnInterface(static_cast<Itf*>(this), ppv);
  return Base::NondelegatingQueryInterface(riid, ppv);
}

// reset is implemented by the derived classes, so it has to run here, while the derived part of
// the object still exists. A base destructor would be too late.
template <class Itf>
void TInspectionDataLinkT<Itf>::FinalRelease() {
  reset();
  Base::FinalRelease();
}

// Ends with the object either fully connected and prepared or fully reset. The old connection is
// let go first, so a failure does not bring it back.
template <class Itf>
HRESULT TInspectionDataLinkT<Itf>::setConnection(IUnknown* source) {
  // Tested before reset, so a null source leaves an existing connection working.
  if (!source) return E_INVALIDARG;
  reset();
  HRESULT hr = source->QueryInterface(IID_IARV_ADODB_Factory, factory_.put_void());
  if (SUCCEEDED(hr)) hr = factory_->CreateConnection(IID_Connection15, conn_.put_void());
  if (FAILED(hr)) {
    dropError(hr);
  } else {
    // prepareStatements drops the error objects of its own failed calls, which is why dropError is
    // called in the other branch alone.
    hr = prepareStatements();
  }
  if (FAILED(hr)) reset();
  return hr;
}

// Called last by both reset methods, after they have released the commands and record sets that
// use this connection.
template <class Itf>
void TInspectionDataLinkT<Itf>::disconnect() {
  // Close can also answer a success code other than S_OK. dropError is called here just to clear
  // the error object; its result is not used.
  if (conn_ && conn_->Close() != S_OK) dropError(S_OK);  // the temporary tables end with it
  conn_ = nullptr;
  factory_ = nullptr;
}

// The member templates are defined in this source file, so the two interfaces in use are
// instantiated here for other units to link against.
template class TInspectionDataLinkT<IQXPL_InspectionDataReader2>;
template class TInspectionDataLinkT<IQXPL_InspectionDataWriter>;

// ---- reader ----

void CInspectionDataReader_Impl::reset() {
  // Record sets, values, parameters and commands go before the connection they depend on, which
  // disconnect closes at the end.
  for (int k = 0; k < kKinds; ++k) {
    read_[k] = nullptr;
    values_[k].clear();
    subValues_[k].clear();
    eventId_[k] = nullptr;
    select_[k] = nullptr;
  }
  disconnect();
}

// Runs one statement that returns no rows, on a new command each time. A null settingsId means the
// statement has no parameter.
HRESULT CInspectionDataReader_Impl::exec(const char16_t* sql, const LONG* settingsId) {
  if (!factory_ || !conn_) return E_ABORT;
  qx::ComPtr<_Command> cmd;
  HRESULT hr = factory_->CreateCommand(IID__Command, cmd.put_void());
  if (FAILED(hr)) return dropError(hr);
  if (FAILED(hr = setConnectionOf(cmd.get(), conn_.get())) || FAILED(hr = setText(cmd.get(), sql)))
    return dropError(hr);
  if (settingsId) {
    qx::ComPtr<_Parameter> p;
    qx::Bstr name(u"SETTINGS_ID");
    qx::ComPtr<Parameters> ps;
    if (FAILED(hr = cmd->CreateParameter(name.get(), adInteger, adParamInput, 4, i4(*settingsId), p.put())) ||
        FAILED(hr = cmd->get_Parameters(ps.put())) || FAILED(hr = ps->Append(p.get())))
      return dropError(hr);
  }
  if (FAILED(hr = cmd->Execute(nullptr, nullptr, kTextNoRecords, nullptr))) return dropError(hr);
  return S_OK;
}

// Builds the command once and keeps its parameter, so ReadFromDb has just to set the event id and
// execute. Nothing is executed here, so the list tables need not exist yet.
HRESULT CInspectionDataReader_Impl::prepareSelection(Kind k) {
  qx::ComPtr<_Command> cmd;
  HRESULT hr = factory_->CreateCommand(IID__Command, cmd.put_void());
  if (FAILED(hr)) return dropError(hr);
  qx::ComPtr<_Parameter> p;
  qx::ComPtr<Parameters> ps;
  qx::Bstr name(u"MACHINE_EVENT_ID");
  if (FAILED(hr = setConnectionOf(cmd.get(), conn_.get())) || FAILED(hr = setText(cmd.get(), kLists[k].select)) ||
      FAILED(hr = cmd->put_Prepared(VARIANT_TRUE)) ||
      FAILED(hr = cmd->CreateParameter(name.get(), adInteger, adParamInput, 4, i4(0), p.put())) ||
      FAILED(hr = cmd->get_Parameters(ps.put())) || FAILED(hr = ps->Append(p.get())))
    return dropError(hr);
  // The members are set after all steps have succeeded, so a failure leaves no half-built command
  // behind.
  select_[k] = std::move(cmd);
  eventId_[k] = std::move(p);
  return S_OK;
}

HRESULT CInspectionDataReader_Impl::prepareStatements() {
  HRESULT hr = S_OK;
  // The loop ends at the first failure, and the list tables are then not created.
  for (int k = 0; k < kKinds && SUCCEEDED(hr); ++k) hr = prepareSelection(static_cast<Kind>(k));
  if (SUCCEEDED(hr)) hr = clearInspData();
  return hr;
}

// Empties the lists as well as the values read: all four tables are dropped and made anew, so
// settings must be registered again before the next ReadFromDb.
HRESULT CInspectionDataReader_Impl::clearInspData() {
  if (!conn_) return E_ABORT;
  for (int k = 0; k < kKinds; ++k) {
    read_[k] = nullptr;
    values_[k].clear();
    subValues_[k].clear();
  }
  for (const List& l : kLists) {
    HRESULT hr = exec(l.drop, nullptr);
    if (FAILED(hr) || FAILED(hr = exec(l.create, nullptr))) return hr;
  }
  return S_OK;
}

// Adds the id to its kind's list, which the select statement joins with. It takes effect at the
// next ReadFromDb; values already read do not change.
HRESULT CInspectionDataReader_Impl::RegisterDbObject(const CLSID* cls, LONG settingsId) {
  Kind k;
  if (!kindOf(cls, k)) return E_INVALIDARG;
  return exec(kLists[k].insert, &settingsId);
}

// Removing an id that is not listed deletes no row and still succeeds. A value already read stays
// available until the next read or clear.
HRESULT CInspectionDataReader_Impl::UnregisterDbObject(const CLSID* cls, LONG settingsId) {
  Kind k;
  if (!kindOf(cls, k)) return E_INVALIDARG;
  return exec(kLists[k].remove, &settingsId);
}

// Runs the four selections for one machine event and copies the values needed into maps, from
// which getData and getSubMachineData answer without going back to the database.
HRESULT CInspectionDataReader_Impl::ReadFromDb(LONG machineEventId) {
  if (!conn_) return E_ABORT;
  // Set before the selections run, because a record set takes its cursor location from the
  // connection when it is opened. A client cursor holds the rows on this side.
  HRESULT hr = conn_->put_CursorLocation(adUseClient);
  if (FAILED(hr)) return dropError(hr);
  for (int k = 0; k < kKinds; ++k) {
    // Cleared before the query, so a failure in this kind leaves it without values instead of with
    // those of the previous event.
    read_[k] = nullptr;
    values_[k].clear();
    subValues_[k].clear();
    if (FAILED(hr = eventId_[k]->put_Value(i4(machineEventId)))) return dropError(hr);
    qx::ComPtr<_Recordset> rs;
    if (FAILED(hr = select_[k]->Execute(nullptr, nullptr, adCmdText, rs.put()))) return dropError(hr);
    // One pass over the rows: each setting's first value, found by its id from then on.
    qx::ComPtr<Fields> fields;
    qx::ComPtr<Field> value, setting, subMachine;
    if (FAILED(hr = rs->get_Fields(fields.put())) || FAILED(hr = fields->get_Item(i4(0), value.put())) ||
        FAILED(hr = fields->get_Item(i4(1), setting.put())) || FAILED(hr = fields->get_Item(i4(2), subMachine.put())))
      return dropError(hr);
    auto& map = values_[k];
    auto& subMap = subValues_[k];
    VARIANT_BOOL eof = VARIANT_FALSE;
    // For rows (setting 5, sub-machine 7), (5, 7), (5, 8): the first goes to values_ under 5 with
    // an empty entry for (5, 7), the second is skipped, and the third is stored under (5, 8). The
    // statement has no ORDER BY, so first means first as returned.
    while (SUCCEEDED(hr = rs->get_EOF(&eof)) && !eof) {
      OwnedVariant id, sub, v;
      if (FAILED(hr = setting->get_Value(&id.v)) || FAILED(hr = subMachine->get_Value(&sub.v))) break;
      if (id.v.vt == VT_I4) {
        const bool first = map.find(id.v.lVal) == map.end();
        // The key 0 is a filler for a sub-machine that is not a VT_I4; firstOfSub is then false
        // and the key is not used.
        const int64_t key = sub.v.vt == VT_I4 ? subKey(id.v.lVal, sub.v.lVal) : 0;
        const bool firstOfSub = sub.v.vt == VT_I4 && subMap.find(key) == subMap.end();
        // The value column is fetched just for rows that will be kept, which avoids copying wave
        // and spectrum blobs for nothing.
        if (first || firstOfSub) {
          if (FAILED(hr = value->get_Value(&v.v))) break;
          // The setting's first value stands for its sub-machine's as well (an empty entry).
          if (first) {
            map.emplace(id.v.lVal, std::move(v));
            // The empty entry saves a second copy of the blob. It cannot be confused with a
            // database NULL, which arrives as VT_NULL; getSubMachineData follows it back to
            // values_.
            if (firstOfSub) subMap.emplace(key, OwnedVariant());
          } else {
            subMap.emplace(key, std::move(v));
          }
        }
      }
      if (FAILED(hr = rs->MoveNext())) break;
    }
    // Also reached when get_EOF itself fails, since that ends the loop with hr set. Partly filled
    // maps are discarded.
    if (FAILED(hr)) {
      map.clear();
      subMap.clear();
      return dropError(hr);
    }
    // A held record set marks this kind as read: valueOf refuses to answer while read_ is null.
    read_[k] = std::move(rs);
  }
  return S_OK;
}

// A setting with no value in the last read reaches valueOf as a null pointer and is answered with
// E_POINTER. Bad arguments give E_INVALIDARG.
HRESULT CInspectionDataReader_Impl::getData(const CLSID* cls, LONG settingsId, IUnknown** value) {
  Kind k;
  if (!cls || !value || !kindOf(cls, k)) return E_INVALIDARG;
  const auto it = values_[k].find(settingsId);
  return valueOf(k, it == values_[k].end() ? nullptr : &it->second, value);
}

HRESULT CInspectionDataReader_Impl::getSubMachineData(const CLSID* cls, LONG settingsId, LONG subMachineId,
                                                      IUnknown** value) {
  Kind k;
  if (!cls || !value || !kindOf(cls, k)) return E_INVALIDARG;
  const auto it = subValues_[k].find(subKey(settingsId, subMachineId));
  // A pair without an entry gives no value; it does not fall back on the setting's value from
  // another sub-machine.
  if (it == subValues_[k].end()) return valueOf(k, nullptr, value);
  // An empty entry means that this sub-machine's value is the setting's first one, held in
  // values_.
  if (it->second.v.vt != VT_EMPTY) return valueOf(k, &it->second, value);
  const auto first = values_[k].find(settingsId);
  return valueOf(k, first == values_[k].end() ? nullptr : &first->second, value);
}

// Makes a new object on each call, and the caller owns the reference. *value is written on success
// alone, so after a failure it still holds what the caller put there.
HRESULT CInspectionDataReader_Impl::valueOf(Kind k, const OwnedVariant* read, IUnknown** value) {
  // No value of this setting in the inspection read last.
  if (!read_[k] || !read || read->v.vt == VT_NULL) return E_POINTER;
  qx::ComPtr<IUnknown> made;
  HRESULT hr = valueObject(k, read->v, made);
  if (FAILED(hr)) return hr;
  *value = made.detach();
  return S_OK;
}

HRESULT CInspectionDataReader_Impl::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  // A null ppv skips this test and reaches the base method, which answers it with E_POINTER.
  if (ppv && riid == IID_IQXPL_InspectionDataReader)
    return TUnknown::ReturnInterface(static_cast<IQXPL_InspectionDataReader*>(this), ppv);
  return TInspectionDataLinkT::NondelegatingQueryInterface(riid, ppv);
}

// ---- writer ----

HRESULT CInspectionDataWriter_Impl::runOnce(const char16_t* procedure) {
  // The pointers are not tested here: callers must have both the factory and the connection.
  qx::ComPtr<_Command> cmd;
  HRESULT hr = factory_->CreateCommand(IID__Command, cmd.put_void());
  if (FAILED(hr) || FAILED(hr = setConnectionOf(cmd.get(), conn_.get())) ||
      FAILED(hr = setText(cmd.get(), procedure)) || FAILED(hr = cmd->put_CommandType(adCmdStoredProc)) ||
      FAILED(hr = cmd->put_Prepared(VARIANT_TRUE)) ||
      FAILED(hr = cmd->Execute(nullptr, nullptr, kProcNoRecords, nullptr)))
    return dropError(hr);
  return S_OK;
}

void CInspectionDataWriter_Impl::reset() {
  // Has to run while the connection is still open, so before disconnect. On an object that was
  // never connected it is skipped.
  if (conn_ && factory_) runOnce(u"usp_recalc_delete_param_values_tmp");  // a failure changes nothing here
  clear_ = insert_ = save_ = regions_ = register_ = nullptr;
  insertSetting_ = insertValue_ = insertPoint_ = saveEvent_ = regionsEvent_ = registerSetting_ = nullptr;
  disconnect();
}

// Prepares a stored procedure and hands out the parameters named. names and params run in parallel
// and must have the same length and order, as the n-th parameter found goes into the n-th slot.
HRESULT CInspectionDataWriter_Impl::prepare(const char16_t* procedure, qx::ComPtr<_Command>& out,
                                            std::initializer_list<const char16_t*> names,
                                            std::initializer_list<qx::ComPtr<_Parameter>*> params) {
  // A command that is already held is refused, so preparing again requires a reset first.
  if (!factory_ || !conn_ || out) return E_ABORT;
  qx::ComPtr<_Command> cmd;
  qx::ComPtr<Parameters> ps;
  HRESULT hr = factory_->CreateCommand(IID__Command, cmd.put_void());
  if (FAILED(hr) || FAILED(hr = setConnectionOf(cmd.get(), conn_.get())) ||
      FAILED(hr = setText(cmd.get(), procedure)) || FAILED(hr = cmd->put_CommandType(adCmdStoredProc)) ||
      FAILED(hr = cmd->put_Prepared(VARIANT_TRUE)) || FAILED(hr = cmd->get_Parameters(ps.put())) ||
      FAILED(hr = ps->Refresh()))
    return dropError(hr);
  // The parameters are collected here first; if one name is not found, the members stay as they
  // were.
  std::vector<qx::ComPtr<_Parameter>> taken;
  for (const char16_t* n : names) {
    // The parameter is looked up by name, so the index is a string variant that owns its BSTR.
    VARIANT index;
    VariantInit(&index);
    index.vt = VT_BSTR;
    index.bstrVal = SysAllocString(n);
    if (!index.bstrVal) return E_OUTOFMEMORY;
    qx::ComPtr<_Parameter> p;
    hr = ps->get_Item(index, p.put());
    // Cleared before hr is tested, so the string is freed on both paths.
    VariantClear(&index);
    if (FAILED(hr)) return dropError(hr);
    taken.push_back(std::move(p));
  }
  size_t i = 0;
  for (qx::ComPtr<_Parameter>* slot : params) *slot = std::move(taken[i++]);
  out = std::move(cmd);
  return S_OK;
}

// The create procedure runs before the others are prepared. The chain stops at the first failure,
// and hr carries that code to setConnection, which resets the object.
HRESULT CInspectionDataWriter_Impl::prepareStatements() {
  HRESULT hr;
  if (SUCCEEDED(hr = runOnce(u"usp_recalc_create_param_values_tmp")) &&
      SUCCEEDED(hr = prepare(u"usp_recalc_clear_param_values_tmp", clear_, {}, {})) &&
      SUCCEEDED(hr = prepare(u"usp_recalc_save_param_values_tmp", save_, {u"@MACHINE_EVENT_ID"},
                             {std::addressof(saveEvent_)})) &&
      SUCCEEDED(hr = prepare(u"usp_recalc_register_param_values_tmp", register_, {u"@PARAM_SETTING_ID"},
                             {std::addressof(registerSetting_)})) &&
      SUCCEEDED(hr = prepare(u"usp_recalc_param_regions", regions_, {u"@MACHINE_EVENT_ID"},
                             {std::addressof(regionsEvent_)}))) {
    hr = prepare(u"usp_recalc_insert_param_values_tmp", insert_, {u"@PARAM_SETTING_ID", u"@PARAM_VALUE", u"@POINT_ID"},
                 {std::addressof(insertSetting_), std::addressof(insertValue_), std::addressof(insertPoint_)});
  }
  return hr;
}

// The shared path of the calls that take one number or none. Tests against S_OK are stricter than
// FAILED: another success code also ends the call and is returned.
HRESULT CInspectionDataWriter_Impl::runWith(_Command* cmd, _Parameter* param, LONG value) {
  // A missing parameter is accepted for clear_ alone. For the other commands, and before a
  // connection is set, the answer is E_ABORT.
  if (!cmd || (!param && cmd != clear_.get())) return E_ABORT;
  HRESULT hr = S_OK;
  if (param && (hr = param->put_Value(i4(value))) != S_OK) return dropError(hr);
  if ((hr = cmd->Execute(nullptr, nullptr, kProcNoRecords, nullptr)) != S_OK) return dropError(hr);
  return S_OK;
}

HRESULT CInspectionDataWriter_Impl::clearInspData() {
  // Without a connection this answers E_INVALIDARG, unlike the other calls, which give E_ABORT.
  if (!clear_) return E_INVALIDARG;
  return runWith(clear_.get(), nullptr, 0);
}

// The procedure gets the setting id alone; the class and the last argument are ignored.
HRESULT CInspectionDataWriter_Impl::RegisterDbObject(const CLSID*, LONG settingsId, LONG) {
  return runWith(register_.get(), registerSetting_.get(), settingsId);
}

// Does not touch the database: a setting registered before stays registered.
HRESULT CInspectionDataWriter_Impl::UnregisterDbObject(const CLSID*, LONG, LONG) { return S_OK; }

HRESULT CInspectionDataWriter_Impl::WriteToDb(LONG machineEventId) {
  return runWith(save_.get(), saveEvent_.get(), machineEventId);
}

HRESULT CInspectionDataWriter_Impl::RecalcRegions(LONG machineEventId) {
  return runWith(regions_.get(), regionsEvent_.get(), machineEventId);
}

// Executes the insert procedure once per call. The parameters belong to the prepared command and
// keep their last values, so all three are set before each execution.
HRESULT CInspectionDataWriter_Impl::setData(const CLSID*, LONG settingsId, LONG pointId, IUnknown* value) {
  if (!insert_ || !insertSetting_ || !insertValue_ || !insertPoint_) return E_ABORT;
  if (!value) return E_INVALIDARG;
  qx::ComPtr<IFloatScalar> scalar;
  // Just objects offering IFloatScalar can be written; for others the QueryInterface failure is
  // returned and nothing is inserted.
  HRESULT hr = value->QueryInterface(IID_IFloatScalar, scalar.put_void());
  if (FAILED(hr)) return hr;
  VARIANT f;
  VariantInit(&f);
  f.vt = VT_R4;
  f.fltVal = scalar->GetValue();
  if ((hr = insertSetting_->put_Value(i4(settingsId))) != S_OK || (hr = insertValue_->put_Value(f)) != S_OK ||
      (hr = insertPoint_->put_Value(i4(pointId))) != S_OK)
    return dropError(hr);
  if ((hr = insert_->Execute(nullptr, nullptr, kProcNoRecords, nullptr)) != S_OK) return dropError(hr);
  return S_OK;
}

// ---- class table ----

namespace {

// The fields are filled by position, so a change to tagFactoryData's layout has to be followed
// here.
#define SHUTTLE_ROW(clsid, create, name) \
  {&clsid, &create, name, nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}

// Links each class id to the function that creates its object; a new class needs a row here to be
// listed by classTable.
const tagFactoryData kClassTable[] = {
    SHUTTLE_ROW(CLSID_QXPL_InspectionDataWriter, CreateFrameworkObject<CInspectionDataWriter_Impl>,
                u"CInspectionDataWriter_Impl"),
    SHUTTLE_ROW(CLSID_QXPL_InspectionDataReader, CreateFrameworkObject<CInspectionDataReader_Impl>,
                u"CInspectionDataReader_Impl"),
};
#undef SHUTTLE_ROW

}  // namespace

// The span refers to a static array, so it stays valid as long as this module is loaded, and the
// caller frees nothing.
std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace shuttle
