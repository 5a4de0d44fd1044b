// The values store: the procedure of the data type for the values and levels, then the history
// of each parameter that asks for a prognosis. Every value is a bound parameter.
#include "inspresultsvalues.h"

#include <vector>

#include "frame/arverrorinfo.h"
#include "lsalin.h"
#include "qx/com.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxdbobj/dbobjects.h"

namespace {

using ARV::ThrowComError;

// Newest first is a requirement, not a convenience: BuildPrognosis takes a growing run from the
// front of the arrays as its windows widen. Both time limits are inclusive, so the reference
// measurement itself is part of the history. The join through the machine's events keeps out
// points that are not linked to machine p1.
const char16_t kHistory[] =
    u"SELECT pv.PARAM_VALUE, pe.POINT_EVENT_TIME FROM TMACHINE_EVENTS me, TMACHINE_POINT_EVENT_LINKS pel, "
    u"TPOINT_EVENTS pe, TPARAM_VALUES pv WHERE me.MACHINE_ID = :p1 AND pel.MACHINE_EVENT_ID = me.MACHINE_EVENT_ID "
    u"AND pe. POINT_EVENT_ID = pel.POINT_EVENT_ID AND pv. POINT_EVENT_ID = pe. POINT_EVENT_ID AND pv. "
    u"PARAM_SETTING_ID = :p2 AND pe. POINT_EVENT_TIME <= :p3 AND pe. POINT_EVENT_TIME >= :p4 "
    u"ORDER BY POINT_EVENT_TIME DESC";

FILETIME toFiletime(uint64_t t) { return {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }
// The high half is widened before the shift, because shifting a 32-bit DWORD by 32 is undefined.
// High 1 and low 2 give 0x100000002, which toFiletime splits back into the same halves.
uint64_t fromFiletime(FILETIME t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

void check(HRESULT hr, IUnknown* obj, REFIID iid) { ThrowComError(hr, obj, iid); }

// A getter: S_OK with the value, S_FALSE on NULL (the value untouched); failures throw.
template <class T, class F>
bool get(IARVDataSet* ds, F getter, const char16_t* column, T& out) {
  const HRESULT hr = (ds->*getter)(column, &out);
  check(hr, ds, IID_IARVDataSet);
  return hr == S_OK;
}

// On NULL the caller's value stays as it was preset, because the column is read into a local
// first.
bool getTime(IARVDataSet* ds, const char16_t* column, uint64_t& out) {
  FILETIME ft{};
  if (!get(ds, &IARVDataSet::GetAsDateTime, column, ft)) return false;
  out = fromFiletime(ft);
  return true;
}

void bindTime(IARVDataSet* ds, const char16_t* name, uint64_t t) {
  check(ds->SetParamAsDateTime(name, toFiletime(t), FALSE), ds, IID_IARVDataSet);
}
void bindLong(IARVDataSet* ds, const char16_t* name, LONG v) {
  check(ds->SetParamAsLong(name, v, FALSE), ds, IID_IARVDataSet);
}

qx::ComPtr<IARVDataSet> newQuery(IARVTransaction* t, const char16_t* sql) {
  qx::ComPtr<IARVDataSet> ds;
  check(t->NewQuery(sql, ds.put()), t, IID_IARVTransaction);
  // A success code without an object becomes E_FAIL here, so callers use the result without a test
  // of their own.
  if (!ds) throw ARV::TCoException(E_FAIL);
  return ds;
}

// Prognose gives this to every entry before it decides anything, so an entry it passes over
// differs both from a made prognosis (Status 2) and from the all-zero record that SelectParameter
// leaves.
const TInspRep_Prognosis_tag kNoPrognosis{1, 0, 0, 0, 0};

}  // namespace

// Walks from the container to its globals, the archive object, the connection source and the
// connection. Members are set only by the last call, so a failure on the way leaves an earlier
// binding as it was.
void InspResultsValues::Bind(IObjectContainer* container, int32_t dataType, FILETIME start, FILETIME end) {
  if (!container) throw ARV::TCoException(E_INVALIDARG);
  qx::ComPtr<IObjectContainerGlobals> globals;
  check(container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), container,
        IID_IObjectContainer);
  qx::ComPtr<IUnknown> archive;
  check(globals->OpenGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void()), globals.get(),
        IID_IObjectContainerGlobals);
  qx::ComPtr<IDBConnectionSource> source;
  check(archive->QueryInterface(IID_IDBConnectionSource, source.put_void()), archive.get(), IID_IUnknown);
  qx::ComPtr<IARVConnection> connection;
  check(source->GetConnection(connection.put()), source.get(), IID_IDBConnectionSource);
  Bind(connection.get(), dataType, start, end);
}

// The data type is stored unchecked; LoadValues throws E_INVALIDARG for one outside 1 to 3. The
// period matters only to type 3.
void InspResultsValues::Bind(IARVConnection* connection, int32_t dataType, FILETIME start, FILETIME end) {
  if (!connection) throw ARV::TCoException(E_INVALIDARG);
  connection_ = connection;
  dataType_ = dataType;
  start_ = fromFiletime(start);
  end_ = fromFiletime(end);
}

// Drops the selection together with the old values, so it has to come before the SelectParameter
// calls for the machine.
void InspResultsValues::SetMachine(uint32_t machine) {
  machine_ = machine;
  entries_.clear();
}

// The keys entered here decide which result rows LoadValues takes in. Selecting a key again resets
// its entry, including a value already loaded.
void InspResultsValues::SelectParameter(uint32_t key, bool wantsPrognosis) {
  ParamData& d = entries_[key];
  d = ParamData{};
  d.WantsPrognosis = wantsPrognosis;
}

// The order is fixed: Prognose needs the HasValue flags, the high alarm levels and the newest
// point event time that LoadValues collects.
void InspResultsValues::Load() {
  if (!connection_) throw ARV::TCoException(E_UNEXPECTED);
  LoadValues();
  Prognose();
}

void InspResultsValues::LoadValues() {
  const char16_t* text = nullptr;
  const char16_t* prepare = nullptr;
  switch (dataType_) {
    case 1:
      // This type has no preparation, so prepare stays null and the transaction is not begun
      // explicitly below.
      text = u"get_machine_last_Param_Inspection :p1";
      break;
    case 2:
      text = u"get_machine_last_Param_Measurements :p1";
      prepare = u"get_machine_last_Param_Measurements_Prepare :p1";
      break;
    case 3:
      text = u"get_machine_last_Param_Measurements_Time :p1, :p2, :p3";
      prepare = u"get_machine_last_Param_Measurements_Time_Prepare :p1, :p2, :p3";
      break;
    default:
      throw ARV::TCoException(E_INVALIDARG);
  }
  // The preparations fill a work table of the connection: a write transaction, never committed.
  // The connection is the container's, shared by every build on it: the transaction is begun, so
  // that this thread holds the connection from the preparation to the last row read, and no other
  // build's preparation replaces the work table in between.
  qx::ComPtr<IARVTransaction> t;
  check(connection_->StartTransaction(t.put()), connection_.get(), IID_IARVConnection);
  if (prepare) {
    qx::ComPtr<IARVTransaction3> explicitTransaction;
    if (SUCCEEDED(t->QueryInterface(IID_IARVTransaction3, explicitTransaction.put_void())) && explicitTransaction)
      check(explicitTransaction->Begin(), t.get(), IID_IARVTransaction3);
  }
  auto ds = newQuery(t.get(), text);
  const LONG machine = static_cast<LONG>(machine_);
  auto bindAll = [&](IARVDataSet* set) {
    bindLong(set, u"p1", machine);
    // Only the texts of type 3 contain p2 and p3; the others know p1 alone.
    if (dataType_ == 3) {
      bindTime(set, u"p2", start_);
      bindTime(set, u"p3", end_);
    }
  };
  // The preparation runs on the same transaction and before the read is opened, because the read
  // takes its rows from the work table it fills.
  if (prepare) {
    auto prep = newQuery(t.get(), prepare);
    bindAll(prep.get());
    check(prep->Execute(), prep.get(), IID_IARVDataSet);
  }
  bindAll(ds.get());
  check(ds->Open(), ds.get(), IID_IARVDataSet);

  // Opposite extremes let the first accepted row set all four through max and min. If no row
  // matches a selected parameter they stay, and the time getters then return 0 for the newest and
  // all bits set for the oldest.
  newestPointEvent_ = newestEvent_ = 0;
  oldestPointEvent_ = oldestEvent_ = ~0ull;
  for (;;) {
    const HRESULT eof = ds->EndOfFile();
    check(eof, ds.get(), IID_IARVDataSet);
    // S_OK means the end has been reached; a failure has already thrown, so it cannot pass for
    // another row.
    if (eof == S_OK) break;
    LONG setting = 0;
    get(ds.get(), &IARVDataSet::GetAsLONG, u"PARAM_SETTING_ID", setting);
    // Rows of parameters that were not selected are skipped whole, so they do not move the newest
    // and oldest times either.
    const auto it = entries_.find(static_cast<uint32_t>(setting));
    if (it != entries_.end()) {
      ParamData& d = it->second;
      float value = 0;
      const bool hasValue = get(ds.get(), &IARVDataSet::GetAsFloat, u"PARAM_VALUE", value);
      LONG pointEvent = 0, regionType = -1;
      get(ds.get(), &IARVDataSet::GetAsLONG, u"POINT_EVENT_ID", pointEvent);
      uint64_t pointEventTime = 0, eventTime = 0;
      getTime(ds.get(), u"POINT_EVENT_TIME", pointEventTime);
      get(ds.get(), &IARVDataSet::GetAsLONG, u"PARAM_REGION_TYPE_ID", regionType);
      getTime(ds.get(), u"EVENT_TIME", eventTime);
      // A parameter may come in several rows, one for each region type. The first value that is
      // not NULL stays, and later rows still add their levels.
      if (hasValue && !d.HasValue) {
        d.Value = value;
        d.HasValue = true;
      }
      d.MeasurementTime = static_cast<int64_t>(pointEventTime);
      d.PointEvent = pointEvent;
      newestPointEvent_ = std::max(newestPointEvent_, pointEventTime);
      oldestPointEvent_ = std::min(oldestPointEvent_, pointEventTime);
      newestEvent_ = std::max(newestEvent_, eventTime);
      oldestEvent_ = std::min(oldestEvent_, eventTime);
      // The region type picks the block that takes the levels. A row with NULL (-1) or another
      // type still counts for the value and the times.
      Region* region = regionType == 1 ? &d.AbsVal : regionType == 2 ? &d.AbsDiff : regionType == 3 ? &d.RelDiff
                                                                                                     : nullptr;
      if (regionType != -1) {
        // For these two columns -1 stands for NULL, since get leaves the preset alone. The levels
        // cannot use such a marker, as any float may be a real level, so their presence is kept in
        // has.
        LONG alarm = -1, interval = -1;
        float levels[4] = {};
        get(ds.get(), &IARVDataSet::GetAsLONG, u"ALARM_ENUM_ID", alarm);
        const bool has[4] = {get(ds.get(), &IARVDataSet::GetAsFloat, u"HIGH_ALARM_LEVEL", levels[0]),
                             get(ds.get(), &IARVDataSet::GetAsFloat, u"LOW_ALARM_LEVEL", levels[1]),
                             get(ds.get(), &IARVDataSet::GetAsFloat, u"HIGH_WARNING_LEVEL", levels[2]),
                             get(ds.get(), &IARVDataSet::GetAsFloat, u"LOW_WARNING_LEVEL", levels[3])};
        get(ds.get(), &IARVDataSet::GetAsLONG, u"TIME_INTERVAL", interval);
        if (region) {
          if (alarm != -1) {
            region->State = alarm;
            region->Flags |= kState;
          }
          // The order of fields, bits, has and levels must stay the same: high alarm, low alarm,
          // high warning, low warning. A high alarm of 8 and a high warning of 5 with both low
          // levels NULL add 0x02 and 0x08, so Flags gains 0x0A. A level of 0 thus remains distinct
          // from a missing one.
          float* fields[4] = {&region->HighAlarm, &region->LowAlarm, &region->HighWarning, &region->LowWarning};
          const uint32_t bits[4] = {kHighAlarm, kLowAlarm, kHighWarning, kLowWarning};
          for (int i = 0; i < 4; ++i) {
            if (!has[i]) continue;
            *fields[i] = levels[i];
            region->Flags |= bits[i];
          }
          if (interval != -1) {
            region->TimeInterval = interval;
            region->Flags |= kTimeInterval;
          }
        }
      }
    }
    check(ds->Next(), ds.get(), IID_IARVDataSet);
  }
  ds->Close();
  t->Rollback();  // nothing is written; the connection is free again
}

// Fits a trend through the history of each parameter that asked for it and has a value. One query
// is prepared and then bound and opened afresh for each key; a database failure throws and ends
// the whole load, while a failed fit costs only that parameter its prognosis.
void InspResultsValues::Prognose() {
  qx::ComPtr<IARVTransaction> t;
  check(connection_->GetSharedReadOnlyTransaction(t.put()), connection_.get(), IID_IARVConnection);
  auto ds = newQuery(t.get(), kHistory);
  lsalin::PrognosisSettings settings;
  lsalin::DefaultPrognosisSettings(settings);
  std::vector<int64_t> times;
  std::vector<double> values;
  for (auto& [key, d] : entries_) {
    d.Prognosis = kNoPrognosis;
    if (!d.WantsPrognosis || !d.HasValue) continue;
    // The reference is shared by the whole machine: the end of the period for type 3, otherwise
    // the newest point event among the selected parameters. A parameter last measured earlier is
    // therefore still forecast from the machine's newest time, not from its own.
    const uint64_t reference = dataType_ == 3 ? end_ : newestPointEvent_;
    // A reference within the first 363 days of the time scale starts the history at 0.
    const uint64_t base = static_cast<uint64_t>(lsalin::kBaseInterval);
    // The times are unsigned, so a plain difference below zero would wrap to a lower limit far
    // above the upper one.
    const uint64_t from = reference > base ? reference - base : 0;
    bindLong(ds.get(), u"p1", static_cast<LONG>(machine_));
    bindLong(ds.get(), u"p2", static_cast<LONG>(key));
    bindTime(ds.get(), u"p3", reference);
    bindTime(ds.get(), u"p4", from);
    check(ds->Open(), ds.get(), IID_IARVDataSet);
    times.clear();
    values.clear();
    for (;;) {
      const HRESULT eof = ds->EndOfFile();
      check(eof, ds.get(), IID_IARVDataSet);
      if (eof == S_OK) break;
      float v = 0;
      uint64_t when = 0;
      // A missing value is left out of the fit (read as 0 it pulled the line down, or had the fit
      // refused and the parameter lost its prognosis).
      if (get(ds.get(), &IARVDataSet::GetAsFloat, u"PARAM_VALUE", v)) {
        getTime(ds.get(), u"POINT_EVENT_TIME", when);
        // Value and time are appended together, so one index names the same measurement in both
        // arrays.
        values.push_back(v);
        times.push_back(static_cast<int64_t>(when));
      }
      check(ds->Next(), ds.get(), IID_IARVDataSet);
    }
    // The data set is closed before the next key binds new parameters and opens it again.
    ds->Close();
    // A line fit needs three points. With fewer, the entry keeps kNoPrognosis.
    if (times.size() < 3) continue;
    // Only the absolute region's high alarm serves as the target. Without it the level is 0, which
    // makes the allowed residual 0 as well, so FitLinearModel then accepts nothing but a fit
    // without any deviation.
    const double level = (d.AbsVal.Flags & kHighAlarm) ? d.AbsVal.HighAlarm : 0.0;
    lsalin::MachAlrm_Progn_res res;
    bool made = false;
    try {
      made = prognosis(settings, static_cast<int64_t>(reference), level, times.data(), values.data(),
                       static_cast<uint32_t>(times.size()), res, nullptr);
    } catch (...) {
      made = false;  // this parameter goes without a prognosis; the report goes on
    }
    if (!made) continue;
    const int64_t ticksPerDay = lsalin::kTicksPerSecond * 86400;
    d.Prognosis.Status = 2;
    d.Prognosis.HasFirst = res.First != -1;
    d.Prognosis.HasSecond = res.Second != -1;
    // The integer division comes before the cast, so only whole days are reported: a forecast of
    // 36 hours becomes 1. A result of 0 means the level is already reached and still counts as
    // present; -1 alone means none, shown as 0 with its Has flag off.
    d.Prognosis.First = res.First != -1 ? static_cast<float>(res.First / ticksPerDay) : 0.0f;
    d.Prognosis.Second = res.Second != -1 ? static_cast<float>(res.Second / ticksPerDay) : 0.0f;
  }
}

HRESULT InspResultsValues::LookupValue(uint32_t key, bool* hasValue, float* value, Region* absVal, Region* absDiff,
                                       Region* relDiff) const {
  if (!hasValue || !value || !absVal || !absDiff || !relDiff) return E_INVALIDARG;
  const auto it = entries_.find(key);
  // This is a success code, so callers must compare with S_OK; SUCCEEDED would also accept an
  // absent key, for which the out arguments are not written. S_OK with hasValue false is a
  // selected parameter for which no value was read.
  if (it == entries_.end()) return 1;
  *hasValue = it->second.HasValue;
  *value = it->second.Value;
  *absVal = it->second.AbsVal;
  *absDiff = it->second.AbsDiff;
  *relDiff = it->second.RelDiff;
  return S_OK;
}

// An absent key is an error here, unlike in LookupValue. Before Load a selected key yields the
// all-zero record.
HRESULT InspResultsValues::LookupPrognosis(uint32_t key, TInspRep_Prognosis_tag* out) const {
  const auto it = entries_.find(key);
  if (!out || it == entries_.end()) return E_INVALIDARG;
  *out = it->second.Prognosis;
  return S_OK;
}

// The four times describe all accepted rows of the machine together, not one parameter, and are
// renewed by each Load.
HRESULT InspResultsValues::GetOldestPointEventTime(FILETIME* out) const {
  if (!out) return E_INVALIDARG;
  *out = toFiletime(oldestPointEvent_);
  return S_OK;
}
HRESULT InspResultsValues::GetNewestPointEventTime(FILETIME* out) const {
  if (!out) return E_INVALIDARG;
  *out = toFiletime(newestPointEvent_);
  return S_OK;
}
HRESULT InspResultsValues::GetOldestEventTime(FILETIME* out) const {
  if (!out) return E_INVALIDARG;
  *out = toFiletime(oldestEvent_);
  return S_OK;
}
