// The rows of one segment report: the report row, then per machine its run hours, recommendation
// and machine row (with the two identities), the changed regime samples with their links and the
// changed state samples with theirs (a sample is written at the first and the last index and
// whenever it differs from the last one written). The agent of every row is 5.
//
// Everything is checked before the first row, and all rows go in one explicit transaction, so a
// report that fails leaves nothing written.
#include <memory>

#include "findingsrepdao.h"
#include "qx/comptr.h"

namespace frdao {
namespace {

constexpr LONG kAgent = 5;
constexpr uint64_t kTicksPerSecond = 10'000'000;

const char16_t kReportRow[] =
    u"INSERT INTO TSEGMENT_REPORT_DATA ( SEGMENT_ID, DATETIME_FROM, DATETIME_TO, DATETIME_UPDATE ) "
    u"VALUES ( :p1, :p2, :p3, :p4 )";
const char16_t kRunHoursRow[] =
    u"INSERT INTO TMACHINE_RUNHOURS ( AGENT_ID, MACHINE_ID, DATETIME_RUNHOURS, RUN_HOURS ) "
    u"VALUES ( :p1, :p2, :p3, :p4 )";
const char16_t kRecomRow[] =
    u"INSERT INTO TMACHINE_RECOM ( AGENT_ID, MACHINE_ID, DATETIME_RECOM, ENUM_ID ) VALUES ( :p1, :p2, :p3, :p4 )";
const char16_t kMachineRow[] =
    u"INSERT INTO TSEGMENT_REPORT_MACHINE_DATA ( REPORT_DATA_ID, MACHINE_ID, ALARM, WARNING, RUNHOURS_ID, "
    u"RECOM_ID ) VALUES ( :p1, :p2, :p3, :p4, :p5, :p6 )";
const char16_t kRegimeRow[] =
    u"INSERT INTO TMACHINE_REGIME ( AGENT_ID, MACHINE_ID, DATETIME_REGIME, ENUM_ID ) VALUES ( :p1, :p2, :p3, :p4 )";
const char16_t kRegimeLink[] =
    u"INSERT INTO TSEGMENT_REPORT_MACHINE_REGIME ( REPORT_DATA_ID, MACHINE_ID, REGIME_ID ) VALUES ( :p1, :p2, :p3 )";
const char16_t kStateRow[] =
    u"INSERT INTO TMACHINE_STATE ( AGENT_ID, MACHINE_ID, DATETIME_STATE, ENUM_ID ) VALUES ( :p1, :p2, :p3, :p4 )";
const char16_t kStateLink[] =
    u"INSERT INTO TSEGMENT_REPORT_MACHINE_STATE ( REPORT_DATA_ID, MACHINE_ID, STATE_ID ) VALUES ( :p1, :p2, :p3 )";
const char16_t kIdentity[] = u"SELECT @@IDENTITY AS LASTID";

FILETIME plusSeconds(const FILETIME& t, uint64_t seconds) {
  const uint64_t v = (uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime) + seconds * kTicksPerSecond;
  return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// A parameter of a row: an integer, a flag or a time.
struct Param {
  enum Kind { Long, Flag, Time } kind;
  LONG value;
  FILETIME time;
};
Param num(LONG v) { return {Param::Long, v, {}}; }
Param flag(DWORD v) { return {Param::Flag, v ? 1 : 0, {}}; }
Param at(const FILETIME& t) { return {Param::Time, 0, t}; }

// Rolls the explicit transaction back unless it was committed.
class AutoRollbackTransaction {
 public:
  explicit AutoRollbackTransaction(IARVTransaction* t) : t_(t) {}
  ~AutoRollbackTransaction() {
    if (t_) t_->Rollback();
  }
  HRESULT commit() {
    const HRESULT hr = t_->Commit();
    if (SUCCEEDED(hr)) t_ = nullptr;
    return hr;
  }

 private:
  IARVTransaction* t_;
};

class RowWriter {
 public:
  explicit RowWriter(IARVTransaction* t) : t_(t) {}

  HRESULT prepare(const char16_t* sql, qx::ComPtr<IARVDataSet>& ds) { return t_->NewQuery(sql, ds.put()); }

  // Binds p1.., executes and closes; with identity, reads the row's identity.
  HRESULT row(IARVDataSet* ds, std::initializer_list<Param> params, LONG* identity = nullptr) {
    static const char16_t* const kNames[] = {u"p1", u"p2", u"p3", u"p4", u"p5", u"p6"};
    HRESULT hr = S_OK;
    size_t i = 0;
    for (const Param& p : params) {
      const char16_t* name = kNames[i++];
      if (p.kind == Param::Long) hr = ds->SetParamAsLong(name, p.value, FALSE);
      if (p.kind == Param::Flag) hr = ds->SetParamAsBool(name, p.value, FALSE);
      if (p.kind == Param::Time) hr = ds->SetParamAsDateTime(name, p.time, FALSE);
      if (FAILED(hr)) return hr;
    }
    if (FAILED(hr = ds->Execute())) return hr;
    ds->Close();
    if (!identity) return S_OK;
    if (!id_ && FAILED(hr = prepare(kIdentity, id_))) return hr;
    if (FAILED(hr = id_->Open())) return hr;
    *identity = 0;
    hr = id_->GetAsLONG(u"LASTID", identity);
    id_->Close();
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;  // no identity: the row was not made
    return S_OK;
  }

 private:
  IARVTransaction* t_;
  qx::ComPtr<IARVDataSet> id_;
};

// The machine of an entry: its identifier, scanning the pairs from the last backwards; -1 none.
long machineIndex(const std::vector<MachinePair>& pairs, LONG code) {
  for (size_t i = pairs.size(); i-- > 0;)
    if (pairs[i].code == code) return static_cast<long>(i);
  return -1;
}

bool holdsSamples(IByteArray* a, uint32_t n) { return a && a->GetCount() == n && a->Ary(); }

}  // namespace

Failure writeSegmentReport(IARVConnection* conn, const WriteInput& in, const FILETIME& now,
                           std::vector<Warning>* warnings) {
  const FindingsRep_WriteReport_tag* r = in.record;
  if (!conn || !r) return {E_FAIL, 1104, {}};
  if (r->Step == 0 || r->Length % r->Step != 0 || r->Length / r->Step < 2) return {E_FAIL, 1120, {}};
  const uint32_t n = r->Length / r->Step;
  const FILETIME last = plusSeconds(r->Start, uint64_t{r->Length} - r->Step);

  // The entries to write (their machine identifiers), each checked before the first row.
  struct Entry {
    const FindingsRep_WriteMachine_tag* e;
    LONG machineId;
  };
  std::vector<Entry> entries;
  const ULONG count = r->Machines ? r->Machines->GetCount() : 0;
  const FindingsRep_WriteMachine_tag* ary = count ? r->Machines->Ary() : nullptr;
  if (count && !ary) return {E_FAIL, 1104, {}};
  for (ULONG i = 0; i < count; ++i) {
    const FindingsRep_WriteMachine_tag& e = ary[i];
    const long at = machineIndex(in.machines, static_cast<LONG>(e.MachineCode));
    if (at < 0) {
      if (warnings) warnings->push_back({1108, static_cast<LONG>(e.MachineCode)});
      continue;
    }
    if (!holdsSamples(e.Regimes, n) || !holdsSamples(e.States, n)) return {E_FAIL, 1120, {}};
    entries.push_back({&e, in.machines[static_cast<size_t>(at)].id});
  }

  qx::ComPtr<IARVTransaction> t;
  HRESULT hr = conn->StartTransaction(t.put());
  if (FAILED(hr)) return {hr, 1116, {}};
  qx::ComPtr<IARVTransaction3> t3;
  if (FAILED(hr = t->QueryInterface(IID_IARVTransaction3, t3.put_void()))) return {hr, 1116, {}};
  if (FAILED(hr = t3->Begin())) return {hr, 1116, {}};
  AutoRollbackTransaction guard(t.get());

  RowWriter w(t.get());
  qx::ComPtr<IARVDataSet> report;
  LONG reportId = 0;
  if (FAILED(hr = w.prepare(kReportRow, report)) ||
      FAILED(hr = w.row(report.get(), {num(in.segmentId), at(r->Start), at(last), at(now)}, &reportId)))
    return {hr, 1119, {}};

  if (!entries.empty()) {
    qx::ComPtr<IARVDataSet> hours, recom, machine, regime, regimeLink, state, stateLink;
    if (FAILED(hr = w.prepare(kRunHoursRow, hours)) || FAILED(hr = w.prepare(kRecomRow, recom)) ||
        FAILED(hr = w.prepare(kMachineRow, machine)) || FAILED(hr = w.prepare(kRegimeRow, regime)) ||
        FAILED(hr = w.prepare(kRegimeLink, regimeLink)) || FAILED(hr = w.prepare(kStateRow, state)) ||
        FAILED(hr = w.prepare(kStateLink, stateLink)))
      return {hr, 1119, {}};
    // The changed samples of one array with their links.
    auto samples = [&](IByteArray* a, IARVDataSet* rows, IARVDataSet* links, LONG machineId) -> HRESULT {
      const BYTE* b = a->Ary();
      int lastWritten = -1;
      for (uint32_t i = 0; i < n; ++i) {
        if (i != 0 && i != n - 1 && b[i] == lastWritten) continue;
        LONG id = 0;
        HRESULT h = w.row(rows, {num(kAgent), num(machineId), at(plusSeconds(r->Start, uint64_t{i} * r->Step)),
                                 num(b[i])},
                          &id);
        if (SUCCEEDED(h)) h = w.row(links, {num(reportId), num(machineId), num(id)});
        if (FAILED(h)) return h;
        lastWritten = b[i];
      }
      return S_OK;
    };
    for (const Entry& en : entries) {
      const FindingsRep_WriteMachine_tag& e = *en.e;
      LONG hoursId = 0, recomId = 0;
      if (FAILED(hr = w.row(hours.get(), {num(kAgent), num(en.machineId), at(last), num(static_cast<LONG>(e.RunHours))},
                            &hoursId)) ||
          FAILED(hr = w.row(recom.get(),
                            {num(kAgent), num(en.machineId), at(last), num(static_cast<LONG>(e.Recommendation))},
                            &recomId)) ||
          FAILED(hr = w.row(machine.get(), {num(reportId), num(en.machineId), flag(e.Alarm), flag(e.Warning),
                                            num(hoursId), num(recomId)})) ||
          FAILED(hr = samples(e.Regimes, regime.get(), regimeLink.get(), en.machineId)) ||
          FAILED(hr = samples(e.States, state.get(), stateLink.get(), en.machineId)))
        return {hr, 1119, {}};
    }
  }
  if (FAILED(hr = guard.commit())) return {hr, 1119, {}};
  return {};
}

}  // namespace frdao
