// The four statements of a segment's report data and how their rows fill the report objects.
//
// The texts are the report's statements in the SQL both engines accept: no schema prefix, no
// table hint (the index on segment and period is there), COALESCE, the machine code read as its
// text (its number is taken in readCode), and the alarm filter as a subquery of the flagged
// machines. The only text put into a statement is that
// fixed subquery with one of three fixed filter clauses; every value is a bound parameter.
#include <cstdint>
#include <cstring>

#include "findingsrepdao.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/textfit.h"
#include "qxdatcls/textcode.h"

namespace frdao {
namespace {

constexpr HRESULT kCancelled = QX_E_REPORT_CANCELLED;

// The rows of the segment's reports in the interval (alias m1 for the data statement's columns,
// the others' too): kept by the filter through the join m2 of the machines' own rows.
const char16_t kInner[] =
    u"    FROM"
    u"    ("
    u"        SELECT rep.DATETIME_FROM, rep.REPORT_DATA_ID, dat.MACHINE_ID%s"
    u"        FROM TSEGMENT_REPORT_DATA AS rep"
    u"        JOIN TSEGMENT_REPORT_MACHINE_DATA AS dat ON dat.REPORT_DATA_ID = rep.REPORT_DATA_ID"
    u"        WHERE rep.SEGMENT_ID = :p1 AND rep.DATETIME_TO >= :p2 AND rep.DATETIME_FROM <= :p3"
    u"    ) AS m1 ";

// The machines' own rows of the interval (m2): a filter keeps the machines that have a flagged
// row among them. It stands as a subquery of the machines' identifiers, which keeps the same rows
// as a join of m1 and m2 with DISTINCT without making their product.
const char16_t kFlagged[] =
    u"WHERE m1.MACHINE_ID IN ("
    u"        SELECT m2.MACHINE_ID FROM"
    u"        ("
    u"            SELECT dat.MACHINE_ID, dat.ALARM, dat.WARNING"
    u"            FROM TSEGMENT_REPORT_DATA AS rep"
    u"            JOIN TSEGMENT_REPORT_MACHINE_DATA AS dat ON dat.REPORT_DATA_ID = rep.REPORT_DATA_ID"
    u"            WHERE rep.SEGMENT_ID = :p1 AND rep.DATETIME_TO >= :p2 AND rep.DATETIME_FROM <= :p3"
    u"        ) AS m2 %s"
    u"    )";

const char16_t* const kFilters[4] = {u"", u"WHERE m2.ALARM = 1", u"WHERE m2.WARNING = 1",
                                     u"WHERE m2.ALARM = 1 OR m2.WARNING = 1"};

std::u16string replaceOnce(std::u16string s, std::u16string_view what, std::u16string_view with) {
  const size_t at = s.find(what);
  if (at != std::u16string::npos) s.replace(at, what.size(), with);
  return s;
}

// The inner part of the three report statements: the distinct rows of m1 with its columns.
std::u16string innerPart(std::u16string_view distinctColumns, std::u16string_view extraInner, DWORD filter) {
  std::u16string s = u"(     SELECT DISTINCT ";
  s += distinctColumns;
  s += replaceOnce(kInner, u"%s", extraInner);
  if (filter & 3) s += replaceOnce(kFlagged, u"%s", kFilters[filter & 3]);
  s += u" ) AS dat";
  return s;
}

// The text of a column, at most n - 1 characters, zero-filled; a NULL column leaves it empty.
template <size_t N>
HRESULT readText(IARVDataSet* ds, const char16_t* column, char16_t (&out)[N]) {
  WSTRING_tag w{0, nullptr};
  const HRESULT hr = ds->GetAsString(column, &w);
  std::memset(out, 0, sizeof out);
  if (hr == S_OK && w.pszText) {
    size_t len = 0;
    while (len < w.nLength && w.pszText[len]) ++len;
    const size_t n = qx::fittingLength(std::u16string_view(w.pszText, len), N - 1);
    std::memcpy(out, w.pszText, n * sizeof(char16_t));
  }
  CoTaskMemFree(w.pszText);
  return FAILED(hr) ? hr : S_OK;
}

// A NULL column leaves the value as it was.
HRESULT readLong(IARVDataSet* ds, const char16_t* column, LONG* v) {
  const HRESULT hr = ds->GetAsLONG(column, v);
  return FAILED(hr) ? hr : S_OK;
}

// A machine code is the user's text, read as text (PostgreSQL refuses to cast a text that is no
// number) and taken by the rule of every code (qxdatcls/textcode.h), the same on both engines:
// its number, or 0 for a code that is no number or NULL, which never fails the report.
HRESULT readCode(IARVDataSet* ds, const char16_t* column, LONG* v) {
  WSTRING_tag w{0, nullptr};
  const HRESULT hr = ds->GetAsString(column, &w);
  DWORD n = 0;
  if (hr == S_OK && w.pszText) {
    std::u16string_view text(w.pszText, w.nLength);
    text = text.substr(0, text.find(u'\0'));
    if (FAILED(qx::textCodeNumber(text, &n))) n = 0;
  }
  CoTaskMemFree(w.pszText);
  if (FAILED(hr)) return hr;
  *v = static_cast<LONG>(n);  // the record's code field holds the 32 bits
  return S_OK;
}

template <class I>
HRESULT create(REFCLSID clsid, qx::ComPtr<I>& out) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), out.put_void());
}

class SegmentReader {
 public:
  SegmentReader(LONG segmentId, const ReadRequest& req, const std::atomic<bool>* stop)
      : segment_(segmentId), req_(req), stop_(stop) {}

  Failure run(IARVConnection* conn, IFindingsRep_Machines** out) {
    qx::ComPtr<IARVTransaction> t;
    if (HRESULT hr = conn->GetSharedReadOnlyTransaction(t.put()); FAILED(hr)) return {hr, 1116, {}};
    if (HRESULT hr = create(CLSID_FindingsRep_Machines, machines_); FAILED(hr)) return {hr, 1118, {}};
    Failure f = machineRows(t.get());
    if (!f) f = dataRows(t.get());
    if (!f) f = seriesRows(t.get(), 2);
    if (!f) f = seriesRows(t.get(), 3);
    if (f) return f;
    *out = machines_.get();
    (*out)->AddRef();
    return {};
  }

 private:
  bool stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

  // The data set of statement `which`, bound and opened.
  Failure open(IARVTransaction* t, int which, qx::ComPtr<IARVDataSet>& ds) {
    if (stopped()) return {kCancelled, 1111, {}};
    const std::u16string sql = statementText(which, req_.filter);
    HRESULT hr = t->NewQuery(sql.c_str(), ds.put());
    if (SUCCEEDED(hr)) hr = ds->SetParamAsLong(u"p1", segment_, FALSE);
    if (SUCCEEDED(hr) && which > 0) hr = ds->SetParamAsDateTime(u"p2", req_.start, FALSE);
    if (SUCCEEDED(hr) && which > 0) hr = ds->SetParamAsDateTime(u"p3", req_.end, FALSE);
    if (SUCCEEDED(hr) && which == 1) hr = ds->SetParamAsULong(u"p4", req_.locale, FALSE);
    if (SUCCEEDED(hr)) hr = ds->Open();
    if (FAILED(hr)) return {hr, 1118, {}};
    return {};
  }

  // Steps through the rows: fn(ds) for each; the stop flag is checked at each row.
  template <class Fn>
  Failure rows(IARVDataSet* ds, Fn fn) {
    for (HRESULT hr = ds->EndOfFile(); hr != S_OK; hr = ds->EndOfFile()) {
      if (FAILED(hr)) return {hr, 1118, {}};
      if (stopped()) return {kCancelled, 1111, {}};
      if (Failure f = fn(ds)) return f;
      hr = ds->Next();
      if (FAILED(hr)) return {hr, 1118, {}};
      if (hr == S_FALSE) break;
    }
    ds->Close();
    return {};
  }

  Failure recordOf(LONG machineId, FindingsRep_Machine_tag** rec) {
    const long at = index_.find(machineId);
    if (at < 0) return {E_FAIL, 1118, {}};
    *rec = machines_->Ary() + at;
    return {};
  }

  Failure machineRows(IARVTransaction* t) {
    qx::ComPtr<IARVDataSet> ds;
    if (Failure f = open(t, 0, ds)) return f;
    return rows(ds.get(), [&](IARVDataSet* d) -> Failure {
      LONG id = 0, code = 0;
      FindingsRep_Machine_tag rec{};
      HRESULT hr = readLong(d, u"MACHINE_ID", &id);
      if (SUCCEEDED(hr)) hr = readCode(d, u"MACHINE_CODE", &code);
      if (SUCCEEDED(hr)) hr = readText(d, u"MACHINE_NAME", rec.MachineName);
      if (SUCCEEDED(hr)) hr = readText(d, u"MODEL_NAME", rec.ModelName);
      if (FAILED(hr)) return {hr, 1118, {}};
      rec.MachineCode = code;
      qx::ComPtr<IFindingsRep_TndItemsArray> states, regimes;
      if (FAILED(hr = create(CLSID_FindingsRep_TndItemsArray, states)) ||
          FAILED(hr = create(CLSID_FindingsRep_TndItemsArray, regimes)))
        return {hr, 1118, {}};
      try {
        index_.push(id);
      } catch (const std::bad_alloc&) {
        return {E_OUTOFMEMORY, 1118, {}};
      }
      rec.States = states.get();
      rec.Regimes = regimes.get();
      states->AddRef();
      regimes->AddRef();
      if (FAILED(hr = machines_->Add(&rec))) return {hr, 1118, {}};  // the list released them
      return {};
    });
  }

  Failure dataRows(IARVTransaction* t) {
    qx::ComPtr<IARVDataSet> ds;
    if (Failure f = open(t, 1, ds)) return f;
    return rows(ds.get(), [&](IARVDataSet* d) -> Failure {
      LONG id = 0, alarm = 0, warning = 0, hours = 0;
      HRESULT hr = readLong(d, u"MACHINE_ID", &id);
      if (SUCCEEDED(hr)) hr = readLong(d, u"ALARM", &alarm);
      if (SUCCEEDED(hr)) hr = readLong(d, u"WARNING", &warning);
      if (SUCCEEDED(hr)) hr = readLong(d, u"RUNHOURS", &hours);
      if (FAILED(hr)) return {hr, 1118, {}};
      FindingsRep_Machine_tag* rec = nullptr;
      if (Failure f = recordOf(id, &rec)) return f;
      if (alarm) rec->Alarm = alarm;
      if (warning) rec->Warning = warning;
      rec->RunHours = hours;
      if (FAILED(hr = readText(d, u"RECOM", rec->Recommendation))) return {hr, 1118, {}};
      return {};
    });
  }

  // Regime (2) or state (3) rows, grouped by consecutive (report, machine) into one series each.
  Failure seriesRows(IARVTransaction* t, int which) {
    qx::ComPtr<IARVDataSet> ds;
    if (Failure f = open(t, which, ds)) return f;
    const char16_t* valueColumn = which == 2 ? u"REGIME" : u"STATE";
    LONG report = 0, machine = 0;
    FindingsRep_Machine_tag* rec = nullptr;
    qx::ComPtr<IFindingsRep_TndItems> items;
    auto finish = [&]() -> Failure {
      if (!items) return {};
      IFindingsRep_TndItemsArray* target = which == 2 ? rec->Regimes : rec->States;
      IFindingsRep_TndItems* handed = items.get();
      handed->AddRef();  // the array takes over this reference, also when it fails
      items.reset();
      const HRESULT hr = target->Add(handed);
      return FAILED(hr) ? Failure{hr, 1118, {}} : Failure{};
    };
    Failure f = rows(ds.get(), [&](IARVDataSet* d) -> Failure {
      LONG r = 0, m = 0, value = 0;
      FindingsRep_TndItem_tag item{};
      HRESULT hr = readLong(d, u"REPORT_DATA_ID", &r);
      if (SUCCEEDED(hr)) hr = readLong(d, u"MACHINE_ID", &m);
      if (SUCCEEDED(hr)) hr = d->GetAsDateTime(u"TIME", &item.Time);
      if (SUCCEEDED(hr)) hr = readLong(d, valueColumn, &value);
      if (FAILED(hr)) return {hr, 1118, {}};
      item.Value = value;
      if (!items || r != report || m != machine) {
        if (Failure g = finish()) return g;
        if (Failure g = recordOf(m, &rec)) return g;
        if (FAILED(hr = create(CLSID_FindingsRep_TndItems, items))) return {hr, 1118, {}};
        report = r;
        machine = m;
      }
      if (FAILED(hr = items->Add(&item))) return {hr, 1118, {}};
      return {};
    });
    if (!f) f = finish();
    return f;
  }

  LONG segment_;
  const ReadRequest& req_;
  const std::atomic<bool>* stop_;
  qx::ComPtr<IFindingsRep_Machines> machines_;
  CachingVector index_;
};

}  // namespace

void CachingVector::push(LONG id) {
  ids_.push_back(id);
  lastId_ = id;
  lastPos_ = static_cast<long>(ids_.size()) - 1;
}

long CachingVector::find(LONG id) const {
  if (lastPos_ >= 0 && id == lastId_) return lastPos_;
  for (size_t i = ids_.size(); i-- > 0;)
    if (ids_[i] == id) return static_cast<long>(i);
  return -1;
}

std::u16string statementText(int which, DWORD filter) {
  switch (which) {
    case 0:
      return u"SELECT mch.MACHINE_ID, mch.MACHINE_CODE, mch.MACHINE_NAME, "
             u"mod.MODEL_NAME FROM TMACHINES AS mch LEFT OUTER JOIN TMODELS AS mod ON mod.MODEL_ID = mch.MODEL_ID "
             u"WHERE mch.SEGMENT_ID = :p1 ORDER BY mch.MACHINE_ID";
    case 1:
      return u"SELECT dat.MACHINE_ID, dat.ALARM, dat.WARNING, COALESCE(run.RUN_HOURS, 0) AS RUNHOURS, "
             u"COALESCE(enu.ENUM_NAME, ' ') AS RECOM FROM " +
             innerPart(u"m1.DATETIME_FROM, m1.REPORT_DATA_ID, m1.MACHINE_ID, m1.ALARM, m1.WARNING, m1.RUNHOURS_ID, "
                       u"m1.RECOM_ID",
                       u", dat.ALARM, dat.WARNING, dat.RUNHOURS_ID, dat.RECOM_ID", filter) +
             u" LEFT OUTER JOIN TMACHINE_RUNHOURS AS run ON run.RUNHOURS_ID = dat.RUNHOURS_ID"
             u" LEFT OUTER JOIN TMACHINE_RECOM AS rec ON rec.RECOM_ID = dat.RECOM_ID"
             u" LEFT OUTER JOIN TENUM_TYPES AS enu ON enu.ENUM_ID = rec.ENUM_ID"
             u" AND enu.ENUM_GROUP_ID = rec.ENUM_GROUP_ID AND enu.LOCALE_ID = :p4"
             u" ORDER BY dat.DATETIME_FROM, dat.REPORT_DATA_ID, dat.MACHINE_ID";
    case 2:
      return u"SELECT dat.REPORT_DATA_ID, dat.MACHINE_ID, reg.DATETIME_REGIME AS TIME, reg.ENUM_ID AS REGIME FROM " +
             innerPart(u"m1.DATETIME_FROM, m1.REPORT_DATA_ID, m1.MACHINE_ID", u"", filter) +
             u" JOIN TSEGMENT_REPORT_MACHINE_REGIME AS lnk ON lnk.REPORT_DATA_ID = dat.REPORT_DATA_ID"
             u" AND lnk.MACHINE_ID = dat.MACHINE_ID JOIN TMACHINE_REGIME AS reg ON reg.REGIME_ID = lnk.REGIME_ID"
             u" ORDER BY dat.DATETIME_FROM, dat.REPORT_DATA_ID, dat.MACHINE_ID, reg.DATETIME_REGIME";
    default:
      return u"SELECT dat.REPORT_DATA_ID, dat.MACHINE_ID, sta.DATETIME_STATE AS TIME, sta.ENUM_ID AS STATE FROM " +
             innerPart(u"m1.DATETIME_FROM, m1.REPORT_DATA_ID, m1.MACHINE_ID", u"", filter) +
             u" JOIN TSEGMENT_REPORT_MACHINE_STATE AS lnk ON lnk.REPORT_DATA_ID = dat.REPORT_DATA_ID"
             u" AND lnk.MACHINE_ID = dat.MACHINE_ID JOIN TMACHINE_STATE AS sta ON sta.STATE_ID = lnk.STATE_ID"
             u" ORDER BY dat.DATETIME_FROM, dat.REPORT_DATA_ID, dat.MACHINE_ID, sta.DATETIME_STATE";
  }
}

Failure readSegment(IARVConnection* conn, LONG segmentId, const ReadRequest& req, const std::atomic<bool>* stop,
                    IFindingsRep_Machines** out) {
  if (!conn || !out) return {E_INVALIDARG, 1116, {}};
  *out = nullptr;
  return SegmentReader(segmentId, req, stop).run(conn, out);
}

}  // namespace frdao
